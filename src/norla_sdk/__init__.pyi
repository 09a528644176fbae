"""Native core for computer-vision applications on edge devices."""

__all__ = ["__version__"]

__version__: str
"""The installed distribution's version, e.g. "0.1.0"."""
