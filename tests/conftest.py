import os
import subprocess
import sys

import pytest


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
