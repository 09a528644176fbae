"""Print the Python requirements to install from PyPI in a board's root.

Run inside the root by .ci/target-board with the root's own Python, from the
project's directory, after `tomli` and `packaging` are installed:

    python board-reqs.py build     # [build-system] requires
    python board-reqs.py backend   # what the build backend asks for on top
    python board-reqs.py test      # test extras / dependency groups

One requirement is printed per line; pip then skips those that are already
satisfied (Debian's packages included). Packages that Debian provides for the
target (numpy, OpenCV) are never printed: PyPI has no wheels for them for every board (none for armv7l)
and building them under emulation would take hours. Leaving one out is noted
on stderr with the version the root has.
"""

import os
import sys

import tomli
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

try:
    from importlib.metadata import PackageNotFoundError, version
except ImportError:  # pragma: no cover - Python < 3.8
    sys.exit("board-reqs.py needs Python 3.8 or newer")

# Provided by Debian's python3-numpy / python3-opencv in the root.
SYSTEM_PACKAGES = {
    canonicalize_name(n)
    for n in (
        "numpy",
        "opencv-python",
        "opencv-python-headless",
        "opencv-contrib-python",
        "opencv-contrib-python-headless",
    )
}
SYSTEM_PACKAGES |= {
    canonicalize_name(n) for n in os.environ.get("NORLA_BOARD_SYSTEM_PYPKGS", "").split()
}

TEST_GROUPS = ("test", "tests", "testing")


def note(msg):
    print("board-reqs: " + msg, file=sys.stderr)


def load_pyproject():
    try:
        with open("pyproject.toml", "rb") as f:
            return tomli.load(f)
    except FileNotFoundError:
        return {}


def from_pypi(requirements, what):
    out = []
    for text in requirements:
        req = Requirement(text)
        if req.marker is not None and not req.marker.evaluate({"extra": ""}):
            continue
        if canonicalize_name(req.name) in SYSTEM_PACKAGES:
            try:
                have = version(req.name)
            except PackageNotFoundError:
                have = "not installed"
            note("%s requirement %r is left to the root's Debian package (%s)" % (what, text, have))
            continue
        out.append(text)
    return out


def build_requirements(data):
    system = data.get("build-system", {})
    return list(system.get("requires", ["setuptools>=40.8.0", "wheel"]))


def backend_requirements(data):
    system = data.get("build-system", {})
    backend_ref = system.get("build-backend")
    if not backend_ref:
        return []
    for path in reversed(system.get("backend-path", [])):
        sys.path.insert(0, os.path.abspath(path))
    module_name, _, obj_path = backend_ref.partition(":")
    backend = __import__(module_name, fromlist=["_"])
    for attr in filter(None, obj_path.split(".")):
        backend = getattr(backend, attr)
    hook = getattr(backend, "get_requires_for_build_wheel", None)
    if hook is None:
        return []
    return list(hook(None))


def test_requirements(data):
    reqs = []
    extras = data.get("project", {}).get("optional-dependencies", {})
    groups = data.get("dependency-groups", {})
    for key in TEST_GROUPS:
        reqs.extend(extras.get(key, []))
        for item in groups.get(key, []):
            if isinstance(item, str):  # {include-group = ...} tables are skipped
                reqs.append(item)
    return reqs


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("build", "backend", "test"):
        sys.exit("usage: board-reqs.py build|backend|test")
    what = sys.argv[1]
    data = load_pyproject()
    reqs = {
        "build": build_requirements,
        "backend": backend_requirements,
        "test": test_requirements,
    }[what](data)
    for line in from_pypi(reqs, what):
        print(line)


if __name__ == "__main__":
    main()
