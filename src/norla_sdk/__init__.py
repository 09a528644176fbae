"""Native core for computer-vision applications on edge devices."""

__all__ = ["__version__"]


def __getattr__(name: str) -> str:
    # Looked up on first use, not at import: importing a submodule stays free
    # of metadata scans. The installed distribution's metadata carries the one
    # version number, the one pyproject.toml sets.
    if name == "__version__":
        from importlib.metadata import version

        return version("norla_sdk")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
