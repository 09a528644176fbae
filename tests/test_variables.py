"""Node identity from the environment and the directory layout below the root."""

import inspect
import json
import os
import subprocess
import sys
import threading
import types

import pytest

from norla_sdk.constants import variables

FUNCTIONS = ["get_node_id", "get_node_type", "get_container_dir", "get_norla_dir", "get_log_dir"]


@pytest.fixture
def env(monkeypatch):
    for name in ("RIVO_SIMULATION", "NODE_ID", "NODE_TYPE"):
        monkeypatch.delenv(name, raising=False)

    def set_env(**values):
        for key, value in values.items():
            monkeypatch.setenv(key, value)

    return set_env


@pytest.fixture
def root(monkeypatch, tmp_path):
    """The root moved below a temporary folder: the real /norla is never touched."""
    moved = str(tmp_path / "norla")
    monkeypatch.setattr(variables, "NORLA_DIR", moved)
    return moved


def test_module_namespace_and_docstring():
    assert variables.__name__ == "norla_sdk.constants.variables"
    assert variables.__doc__ == (
        "\nEnvironment Values\n\n"
        "Note that NODE_ID and NODE_TYPE environment variables are passed from the Fleetwarden.\n\n"
        "Use these constant values in your containers to make your code simple!\n\n"
    )
    public = [name for name in vars(variables) if not name.startswith("__")]
    assert public == ["os", "NORLA_DIR", "TOKEN_FILE"] + FUNCTIONS
    assert variables.os is os
    assert variables.TOKEN_FILE == os.path.join("/norla", ".token")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_look_like_plain_functions_without_parameters(name):
    function = getattr(variables, name)
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == "norla_sdk.constants.variables"
    assert function.__doc__ is None
    assert function.__defaults__ is None and function.__kwdefaults__ is None
    assert function.__annotations__ == {}
    assert str(inspect.signature(function)) == "()"
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        function(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        function(x=1)


@pytest.mark.parametrize(
    "environment, node_id, node_type",
    [
        ({}, "", "unknown"),
        ({"NODE_ID": "cam01", "NODE_TYPE": "edge"}, "cam01", "edge"),
        ({"NODE_ID": "", "NODE_TYPE": ""}, "", ""),
        ({"RIVO_SIMULATION": "sim7", "NODE_ID": "cam01"}, "sim7", "unknown"),
        ({"RIVO_SIMULATION": "", "NODE_ID": "cam01"}, "", "unknown"),
        ({"RIVO_SIMULATION": "sim7"}, "sim7", "unknown"),
    ],
)
def test_identity_from_the_environment(env, environment, node_id, node_type):
    env(**environment)
    assert variables.get_node_id() == node_id
    assert variables.get_node_type() == node_type


def test_environment_is_read_at_every_call(env):
    env(NODE_ID="a")
    assert variables.get_node_id() == "a"
    env(NODE_ID="b")
    assert variables.get_node_id() == "b"


@pytest.mark.parametrize(
    "environment, leaf",
    [({}, "unknown_"), ({"NODE_ID": "cam01", "NODE_TYPE": "edge"}, "edge_cam01"), ({"RIVO_SIMULATION": "s"}, "unknown_s")],
)
def test_container_and_log_directories_are_created_below_the_root(env, root, environment, leaf):
    env(**environment)
    container = variables.get_container_dir()
    assert container == os.path.join(root, leaf)
    assert os.path.isdir(container)
    log_dir = variables.get_log_dir()
    assert log_dir == os.path.join(root, leaf, "logs")
    assert os.path.isdir(log_dir)
    assert variables.get_log_dir() == log_dir  # existing directories are no error


def test_rebinding_the_root_moves_everything_but_the_token_file(env, root):
    assert variables.get_norla_dir() == root
    assert not os.path.exists(root)  # get_norla_dir creates nothing
    assert variables.get_container_dir().startswith(root)
    assert variables.TOKEN_FILE == os.path.join("/norla", ".token")


def test_absolute_node_type_replaces_the_root(env, root, tmp_path):
    env(NODE_TYPE=str(tmp_path / "x"), NODE_ID="cam01")
    assert variables.get_container_dir() == str(tmp_path / "x_cam01")


def test_a_file_in_the_way_raises_file_exists_error(env, root):
    env(NODE_ID="cam01", NODE_TYPE="edge")
    os.makedirs(root)
    open(os.path.join(root, "edge_cam01"), "w").close()
    with pytest.raises(FileExistsError):
        variables.get_container_dir()
    with pytest.raises(FileExistsError):
        variables.get_log_dir()


def test_module_names_are_read_at_call_time(monkeypatch, root):
    made = []
    fake_os = types.SimpleNamespace(
        environ={"NODE_ID": "n1", "NODE_TYPE": "t1"},
        path=types.SimpleNamespace(join=lambda a, b: a + "|" + b),
        makedirs=lambda path, **kwargs: made.append((path, kwargs)),
    )
    monkeypatch.setattr(variables, "os", fake_os)
    assert variables.get_log_dir() == root + "|t1_n1|logs"
    assert made == [(root + "|t1_n1", {"exist_ok": True}), (root + "|t1_n1|logs", {"exist_ok": True})]

    made.clear()
    monkeypatch.setattr(variables, "get_node_id", lambda: 42)
    monkeypatch.setattr(variables, "get_node_type", lambda: "rebound")
    assert variables.get_container_dir() == root + "|rebound_42"


def test_results_must_be_strings(monkeypatch):
    monkeypatch.setattr(variables, "os", types.SimpleNamespace(environ={"NODE_ID": 7}))
    with pytest.raises(TypeError):
        variables.get_node_id()


def test_missing_module_name_raises_name_error(monkeypatch):
    monkeypatch.delattr(variables, "os")
    with pytest.raises(NameError, match="name 'os' is not defined"):
        variables.get_node_type()


def test_concurrent_creation_of_the_same_directories(env, root):
    env(NODE_ID="cam01", NODE_TYPE="edge")
    errors, results = [], []
    start = threading.Barrier(8)

    def worker():
        start.wait()
        try:
            results.append(variables.get_log_dir())
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    assert not errors
    assert results == [os.path.join(root, "edge_cam01", "logs")] * 8


RACER = r"""
import json, sys, threading
from norla_sdk.constants import variables

variables.NORLA_DIR = sys.argv[1]
results, errors = [], []
go = threading.Event()

def race(k):
    go.wait()
    try:
        results.append(variables.get_log_dir() if k % 2 else variables.get_container_dir())
    except Exception as error:
        errors.append(repr(error))

threads = [threading.Thread(target=race, args=(k,)) for k in range(8)]
for thread in threads:
    thread.start()
print("ready", flush=True)
sys.stdin.readline()  # the starting signal, sent to every racer at once
go.set()
for thread in threads:
    thread.join()
print(json.dumps({"results": results, "errors": errors}))
"""


def test_directory_creation_raced_from_threads_and_processes(env, tmp_path, monkeypatch):
    # A deep root, so that every level of the tree is created by a racer.
    root = str(tmp_path / "a" / "b" / "c" / "norla")
    monkeypatch.setattr(variables, "NORLA_DIR", root)
    env(NODE_ID="cam01", NODE_TYPE="edge")
    children = [
        subprocess.Popen([sys.executable, "-c", RACER, root], cwd=tmp_path, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(6)
    ]
    for child in children:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
    results, errors = [], []
    go = threading.Event()

    def race(k):
        go.wait()
        try:
            results.append(variables.get_log_dir() if k % 2 else variables.get_container_dir())
        except Exception as error:  # pragma: no cover - reported below
            errors.append(repr(error))

    threads = [threading.Thread(target=race, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for child in children:
        child.stdin.write("go\n")
        child.stdin.flush()
    go.set()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    for child in children:
        out, err = child.communicate(timeout=120)
        assert child.returncode == 0, err
        found = json.loads(out.splitlines()[-1])
        results += found["results"]
        errors += found["errors"]
    container = os.path.join(root, "edge_cam01")
    assert errors == []
    assert len(results) == 8 * 7
    assert set(results) == {container, os.path.join(container, "logs")}
    assert os.path.isdir(os.path.join(container, "logs"))


def test_import_touches_neither_environment_nor_file_system(run_python, tmp_path):
    code = (
        "import os\n"
        "calls = []\n"
        "os.makedirs = lambda *a, **k: calls.append(a)\n"
        "class Env(dict):\n"
        "    def get(self, *a):\n"
        "        calls.append(a)\n"
        "os.environ = Env()\n"
        "import norla_sdk.constants.variables as v\n"
        "assert calls == [], calls\n"
        "print(v.TOKEN_FILE)\n"
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == os.path.join("/norla", ".token")


def test_a_cycle_through_rebound_functions_raises_recursion_error(monkeypatch, root):
    monkeypatch.setattr(variables, "get_node_id", variables.get_container_dir)
    with pytest.raises(RecursionError):
        variables.get_container_dir()
