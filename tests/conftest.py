import os
import subprocess
import sys

import pytest

from runaway_recursion import RECURSION_RUNNER


def run_interpreter(folder, *args, extra_path=None, env=None, unset=()):
    """This interpreter run with `args` in `folder`, output captured; `env`
    adds to the environment, `unset` names variables to leave out."""
    full_env = {k: v for k, v in os.environ.items() if k not in unset}
    if env:
        full_env.update(env)
    if extra_path:
        full_env["PYTHONPATH"] = os.pathsep.join([str(extra_path), full_env.get("PYTHONPATH", "")])
    return subprocess.run(
        [sys.executable, *args], cwd=folder, env=full_env, capture_output=True, text=True, timeout=300
    )


@pytest.fixture
def run_python(tmp_path):
    """Run code in a fresh interpreter, from a folder that shadows nothing.

    Import-time behaviour needs its own process: an extension module cannot
    be imported twice in one.
    """

    def run(code, extra_path=None, env=None):
        return run_interpreter(tmp_path, "-c", code, extra_path=extra_path, env=env)

    return run


@pytest.fixture
def run_runaway_recursion(run_python):
    """Runs `setup` (defining recurse() and after()) in a fresh interpreter,
    in the main thread or in a thread with a stack of `stack_size` bytes, and
    returns the lines it printed after checking that it exited cleanly."""

    def run(setup, stack_size=0):
        result = run_python(RECURSION_RUNNER.format(setup=setup, stack_size=stack_size))
        assert result.returncode == 0, result.stderr[-2000:]
        return result.stdout.splitlines()

    return run


@pytest.fixture
def loggers(monkeypatch):
    """The queue module's get_logger replaced; records each name asked for
    and the logger it gave."""
    from norla_sdk.structures import spillq
    from spillq_helpers import RecordingLogger

    made = []

    def get_logger(name):
        logger = RecordingLogger()
        made.append((name, logger))
        return logger

    monkeypatch.setattr(spillq, "get_logger", get_logger)
    return made
