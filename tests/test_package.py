"""The package as installed: what Python started in the repository's root imports."""

import os
import re
import subprocess
import sys
from importlib.metadata import version
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent

MODULES = [
    "norla_sdk",
    "norla_sdk.logging",
    "norla_sdk.detection.utils.nms",
    "norla_sdk.structures.spillq",
    "norla_sdk.detection.archsense",
    "norla_sdk.constants.variables",
]


def run_in_repo_root(*args):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return subprocess.run(
        [sys.executable, *args], cwd=REPO, env=env, capture_output=True, text=True, timeout=300
    )


def test_imports_from_the_repository_root_resolve_to_the_installed_package():
    code = (
        "import importlib, sysconfig\n"
        f"for name in {MODULES!r}:\n"
        "    print(importlib.import_module(name).__file__)\n"
        "print(sysconfig.get_paths()['platlib'])\n"
        "print(sysconfig.get_paths()['purelib'])\n"
    )
    result = run_in_repo_root("-c", code)
    assert result.returncode == 0, result.stderr
    *files, platlib, purelib = result.stdout.splitlines()
    installed = (os.path.realpath(platlib), os.path.realpath(purelib))
    for name, file in zip(MODULES, files):
        assert os.path.realpath(file).startswith(installed), f"{name} imported from {file}"


def test_the_command_line_runs_as_a_module_from_the_repository_root():
    result = run_in_repo_root("-m", "norla_sdk", "--help")
    assert result.returncode == 0, result.stderr
    assert "demo" in result.stdout



def test_version_is_the_distribution_version_from_pyproject():
    import norla_sdk

    assert norla_sdk.__version__ == version("norla_sdk")
    pyproject = REPO / "pyproject.toml"
    if pyproject.exists():  # absent where only the tests were copied next to a wheel
        declared = re.search(r'^version = "([^"]+)"', pyproject.read_text(), re.M).group(1)
        assert norla_sdk.__version__ == declared
    with pytest.raises(AttributeError, match="has no attribute 'nope'"):
        norla_sdk.nope  # noqa: B018 - the module's __getattr__ must not swallow other names


def test_metadata_names_a_home_page_the_authors_and_every_supported_cpython():
    from importlib.metadata import metadata

    meta = metadata("norla_sdk")
    assert any(url.startswith("Homepage, https://") for url in meta.get_all("Project-URL", []))
    assert meta["Author"]
    classifiers = set(meta.get_all("Classifier", []))
    supported = {f"Programming Language :: Python :: 3.{minor}" for minor in range(9, 16)}
    assert supported | {"Operating System :: POSIX :: Linux"} <= classifiers
    assert not {c for c in classifiers if c.startswith("Programming Language :: Python :: 3.")} - supported
