"""The type stubs: they match the runtime (stubtest), type real use under
mypy --strict, and their examples run as written."""

import ast
import doctest
import importlib
import os
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve().parent
USAGE = HERE / "typed_usage.py"

# Modules with a stub next to them in the installed package.
STUBBED = [
    "norla_sdk",
    "norla_sdk.detection.utils.nms",
    "norla_sdk.structures.spillq",
    "norla_sdk.detection.archsense",
    "norla_sdk.constants.variables",
]


def run(args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="session")
def mypy_cache(tmp_path_factory):
    """One cache for every mypy run of the session: numpy's stubs and ours
    are analysed once, not again in each test."""
    return tmp_path_factory.mktemp("mypy-cache")


@pytest.fixture
def mypy(tmp_path, mypy_cache):
    pytest.importorskip("mypy", reason="mypy is installed by ./dev (the typing extra)")

    def check(*args):
        return run(["-m", "mypy", "--strict", "--cache-dir", str(mypy_cache), *args], tmp_path)

    return check


def test_stubs_match_the_runtime(tmp_path):
    pytest.importorskip("mypy", reason="mypy is installed by ./dev (the typing extra)")
    # The package and every submodule below it.
    result = run(["-m", "mypy.stubtest", "norla_sdk"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_usage_passes_mypy_strict(mypy):
    result = mypy(str(USAGE))
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_queue_is_typed_by_its_elements(mypy, tmp_path):
    wrong = tmp_path / "wrong.py"
    wrong.write_text(
        "import numpy as np\n"
        "from norla_sdk.structures.spillq import SpillQueue\n"
        "frames: SpillQueue[np.ndarray] = SpillQueue(4)\n"
        "frames.put('text')\n"
        "text: str = frames.get()\n"
        "texts: list[str] = frames.drain_fast(2)\n"
        "sizes: tuple[int, ...] = frames.drain_fast(2, dest_factory=tuple)\n"
    )
    result = mypy(str(wrong))
    errors = [line.split(":")[1] for line in result.stdout.splitlines() if ": error:" in line]
    assert errors == ["4", "5", "6", "7"], result.stdout


def test_typed_usage_runs(tmp_path):
    result = run([str(USAGE)], tmp_path)
    assert result.returncode == 0, result.stderr


def stub_examples(module):
    """Doctests from the docstrings of the module's installed stub."""
    stub = Path(module.__file__).parent / (module.__name__.rsplit(".", 1)[-1] + ".pyi")
    if module.__name__ == "norla_sdk":
        stub = Path(module.__file__).with_suffix(".pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    parser = doctest.DocTestParser()
    tests = []

    def visit(node, prefix):
        for child in node.body:
            if isinstance(child, (ast.FunctionDef, ast.ClassDef)):
                doc = ast.get_docstring(child)
                if doc:
                    tests.append(parser.get_doctest(doc, {}, prefix + child.name, str(stub), child.lineno))
                if isinstance(child, ast.ClassDef):
                    visit(child, prefix + child.name + ".")

    visit(tree, module.__name__ + ".")
    return tests


@pytest.mark.parametrize("name", STUBBED[1:])
def test_stub_examples_run_as_written(name, monkeypatch):
    module = importlib.import_module(name)
    if name.endswith("variables"):
        # The examples' directories stay imaginary: a stand-in os whose
        # environment is a dict and whose makedirs creates nothing.
        fake_os = types.SimpleNamespace(
            environ={"NODE_ID": "cam01", "NODE_TYPE": "edge"}, path=os.path, makedirs=lambda *a, **k: None
        )
        monkeypatch.setattr(module, "os", fake_os)
    examples = stub_examples(module)
    assert sum(len(test.examples) for test in examples) >= 3
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    report = []
    for test in examples:
        test.globs = dict(vars(module), np=np)
        runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
