import os
import subprocess
import sys

import pytest

from runaway_recursion import lines_by_stack_size, runner_code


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


@pytest.fixture(scope="session")
def run_runaway_recursion(tmp_path_factory):
    """Runs `setup` (defining recurse() and after()) in a fresh interpreter,
    in the main thread (stack size 0) or in threads with stacks of each of
    `stack_sizes` bytes, one after the other, and returns the lines printed
    for `stack_size` after checking that the child exited cleanly. The child
    runs once for all its stack sizes."""
    outputs = {}

    def run(setup, stack_size, stack_sizes):
        key = (setup, tuple(stack_sizes))
        if key not in outputs:
            result = run_interpreter(tmp_path_factory.mktemp("recursion"), "-c", runner_code(setup, stack_sizes))
            assert result.returncode == 0, f"{result.stdout[-1000:]}\n{result.stderr[-2000:]}"
            outputs[key] = lines_by_stack_size(result.stdout)
        return outputs[key][stack_size]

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


# Test files that depend on neither the interpreter nor the platform (the
# command line's texts, ./dev, the docs, the package's layout, the stubs):
# CI runs them in one stage only.
INTERPRETER_INDEPENDENT = {"test_cli.py", "test_dev.py", "test_docs.py", "test_package.py", "test_typing.py"}


def file_name(item):
    # Node.path is pytest 7's; the boards' Debian pytest has fspath alone.
    return os.path.basename(str(getattr(item, "path", None) or item.fspath))


def runs_at_length_in_hardening(item):
    """The short passes of the checks that CI's hardening stage runs at full
    length: the leak checks, the fuzzing, the queue's soak and the flooded
    programs' exits."""
    name = file_name(item)
    return name in ("test_leaks.py", "test_fuzz.py") or "soak" in item.name or (
        name == "test_interpreter_exit.py" and "flooded" in item.name
    )


def pytest_configure(config):
    config.addinivalue_line("markers", "interpreter_independent: the same on every interpreter and platform")
    config.addinivalue_line("markers", "hardening: a short pass of a check that CI's hardening stage runs at length")


def pytest_collection_modifyitems(config, items):
    for item in items:
        if file_name(item) in INTERPRETER_INDEPENDENT:
            item.add_marker(pytest.mark.interpreter_independent)
        if runs_at_length_in_hardening(item):
            item.add_marker(pytest.mark.hardening)
