import os
import subprocess
import sys

import pytest


@pytest.fixture
def run_python(tmp_path):
    """Run code in a fresh interpreter, from a folder that shadows nothing.

    Import-time behaviour needs its own process: an extension module cannot
    be imported twice in one.
    """

    def run(code, extra_path=None, env=None):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        if extra_path:
            full_env["PYTHONPATH"] = os.pathsep.join([str(extra_path), full_env.get("PYTHONPATH", "")])
        return subprocess.run(
            [sys.executable, "-c", code],
            cwd=tmp_path,
            env=full_env,
            capture_output=True,
            text=True,
            timeout=300,
        )

    return run
