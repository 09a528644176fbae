"""Print the requirements a board's root installs from PyPI, one per line.

Run by .ci/target-board inside the root, from the project's directory, with
the root's Python and `tomli` and `packaging` installed:

    python board-reqs.py build     # [build-system] requires
    python board-reqs.py backend   # what scikit-build-core asks for on top
    python board-reqs.py test      # the "test" extra

numpy and OpenCV come from Debian's packages in the root: PyPI has no armv7l
wheels for them, and building them under emulation would take hours. They
are left out, with a note of the version the root has.
"""

import sys
from importlib.metadata import PackageNotFoundError, version

import tomli
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

FROM_DEBIAN = {"numpy", "opencv-python", "opencv-python-headless"}


def from_pypi(requirements, what):
    for text in requirements:
        req = Requirement(text)
        if req.marker is not None and not req.marker.evaluate({"extra": ""}):
            continue
        if canonicalize_name(req.name) in FROM_DEBIAN:
            try:
                have = version(req.name)
            except PackageNotFoundError:
                have = "not installed"
            print(f"board-reqs: {what} requirement {text!r} is left to the root's Debian package ({have})", file=sys.stderr)
            continue
        yield text


def backend_requirements():
    from scikit_build_core import build

    return build.get_requires_for_build_wheel(None)


def main():
    what = sys.argv[1] if len(sys.argv) == 2 else ""
    with open("pyproject.toml", "rb") as f:
        project = tomli.load(f)
    if what == "build":
        reqs = project["build-system"]["requires"]
    elif what == "backend":
        reqs = backend_requirements()
    elif what == "test":
        reqs = project["project"]["optional-dependencies"]["test"]
    else:
        sys.exit("usage: board-reqs.py build|backend|test")
    for line in from_pypi(reqs, what):
        print(line)


if __name__ == "__main__":
    main()
