"""The developer's entry point lists its tasks without building anything."""

import subprocess
from pathlib import Path

import pytest

DEV = Path(__file__).resolve().parent.parent / "dev"

pytestmark = pytest.mark.skipif(not DEV.exists(), reason="the tests were copied without the repository")

TASKS = ["demo", "test", "bench", "board", "wheel", "help"]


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
