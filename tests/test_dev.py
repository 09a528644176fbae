"""The developer's entry point lists its tasks without building anything."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

DEV = Path(__file__).resolve().parent.parent / "dev"

pytestmark = pytest.mark.skipif(not DEV.exists(), reason="the tests were copied without the repository")

TASKS = ["demo", "test", "bench", "board", "wheel", "dist", "help"]


def listed_tasks(text):
    return [line.split()[0] for line in text.splitlines() if line.startswith("  ")]


# (arguments, exit status, the stream with the list, first line on stderr)
ASKED = [
    (["help"], 0, "stdout", None),
    (["--help"], 0, "stdout", None),
    (["-h"], 0, "stdout", None),
    ([], 2, "stderr", "usage: ./dev TASK [args...]"),
    (["frob"], 2, "stderr", "dev: unknown task 'frob'"),
]


@pytest.mark.parametrize("args, status, stream, first", ASKED)
def test_dev_lists_its_tasks_one_line_each(args, status, stream, first):
    result = subprocess.run(["bash", str(DEV), *args], capture_output=True, text=True, timeout=60)
    assert result.returncode == status
    assert listed_tasks(getattr(result, stream)) == TASKS
    if first is not None:
        assert result.stdout == "" and result.stderr.splitlines()[0] == first


@pytest.mark.skipif(shutil.which("python3") is None, reason="./dev's default interpreter, python3, is not on PATH here")
def test_dev_says_that_venv_holds_another_interpreter_than_python3(tmp_path):
    # A copy of ./dev beside a .venv of another installation, whose python
    # stops ./dev at the first step that would use it for real.
    shutil.copy(DEV, tmp_path / "dev")
    python = tmp_path / ".venv" / "bin" / "python"
    python.parent.mkdir(parents=True)
    python.write_text(
        "#!/bin/sh\n"
        'case "$1 $2" in\n'
        '  --version*) echo "Python 3.0.1" ;;\n'
        '  "-c "*sys.version*) echo "/opt/other 3.0.1" ;;\n'
        '  -c*) echo "/opt/other" ;;\n'
        "  *) exit 3 ;;\n"
        "esac\n"
    )
    python.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k != "PYTHON"}
    result = subprocess.run(["bash", str(tmp_path / "dev"), "demo"], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 3, result.stderr
    first = result.stderr.splitlines()[0]
    assert first.startswith("dev: .venv holds Python 3.0.1 (/opt/other), not python3 (Python 3."), first
    assert first.endswith("): using it; PYTHON=python3 ./dev demo makes .venv anew with python3")
    assert python.exists()
