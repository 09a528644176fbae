"""The command line, end to end: python -m norla_sdk in a fresh process."""

import json
import os
import shutil
import subprocess
import sys

import pytest
from conftest import run_interpreter

cv2 = pytest.importorskip("cv2")

# BGR colours of the demo picture's classes: person, car, bicycle.
CLASS_COLOURS = [(0, 140, 255), (255, 120, 0), (60, 200, 60)]
PICTURE_SHAPE = (406, 1320, 3)


@pytest.fixture
def cli(tmp_path):
    """Run the command line in tmp_path with the node variables unset."""

    def run(*args, env=None):
        return run_interpreter(
            tmp_path, "-m", "norla_sdk", *args, env=env, unset=("RIVO_SIMULATION", "NODE_ID", "NODE_TYPE")
        )

    return run


@pytest.mark.parametrize("command", [[], ["demo"], ["arch"], ["env"]])
def test_every_command_has_help(cli, command):
    result = cli(*command, "--help")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(" ".join(["usage: norla-sdk", *command]))
    assert "exit status" in result.stdout


@pytest.mark.parametrize("form", ["python -m norla_sdk", "norla-sdk script"])
def test_version_from_the_module_and_the_console_script(tmp_path, form):
    from norla_sdk import __version__

    if form == "python -m norla_sdk":
        command = [sys.executable, "-m", "norla_sdk"]
    else:
        script = shutil.which("norla-sdk", path=os.path.dirname(sys.executable))
        assert script, "no norla-sdk script beside " + sys.executable
        command = [script]
    result = subprocess.run([*command, "--version"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert (result.returncode, result.stdout) == (0, f"norla-sdk {__version__}\n")


# (arguments, files to create in the working folder, words of the error line)
BAD_INPUT = [
    ([], {}, "required: COMMAND"),
    (["frob"], {}, "invalid choice: 'frob'"),
    (["demo", "--frob"], {}, "unrecognized arguments: --frob"),
    (["env", "--create", "yes"], {}, "unrecognized arguments: yes"),
    (["arch"], {}, "required: MODEL_NAME"),
    (["arch", "yolov5s.pt", "--config"], {}, "expected one argument"),
    (["arch", "yolov5s.pt", "--config", "missing.json"], {}, "cannot read missing.json: No such file"),
    (["arch", "yolov5s.pt", "--config", "folder"], {"folder/": ""}, "cannot read folder: Is a directory"),
    (["arch", "yolov5s.pt", "--config", "binary.json"], {"binary.json": b"\xff\xfe{}"}, "not UTF-8"),
    (["arch", "yolov5s.pt", "--config", "bad.json"], {"bad.json": '{"base_model": yolov5}'}, "not valid JSON"),
    (["arch", "yolov5s.pt", "--config", "empty.json"], {"empty.json": ""}, "not valid JSON"),
    (["arch", "yolov5s.pt", "--config", "list.json"], {"list.json": '["yolov5"]'}, "JSON object, not list"),
    (["arch", "yolov5s.pt", "--config", "num.json"], {"num.json": '{"base_model": 5}'}, '"base_model" must be a string'),
    (["demo", "--output", "no/such/folder/demo.png"], {}, "cannot write the picture"),
]


@pytest.mark.parametrize("args, files, words", BAD_INPUT)
def test_bad_input_is_one_error_line_and_status_2(cli, tmp_path, args, files, words):
    for name, content in files.items():
        if name.endswith("/"):
            (tmp_path / name).mkdir()
        elif isinstance(content, bytes):
            (tmp_path / name).write_bytes(content)
        else:
            (tmp_path / name).write_text(content)
    result = cli(*args)
    assert result.returncode == 2
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("norla-sdk") and "error: " in lines[0]
    assert words in lines[0]


LOGGER = "norla_sdk.ARCHSENSE"

# (model name, configuration or None, printed architecture, log lines on stderr)
ARCH = [
    ("yolov3-tiny.weights", None, "yolov3_tiny", []),
    (
        "mask_rcnn.pth",
        None,
        "other",
        [f"INFO {LOGGER}: Could not detect architecture from model name 'mask_rcnn.pth', defaulting to 'other'"],
    ),
    ("yolov5s.pt", {"base_model": "yolov5"}, "yolov5", []),
    (
        "yolov8n.pt",
        {"base_model": "yolov5"},
        "yolov5",
        [f"WARNING {LOGGER}: Architecture 'yolov5' not matched to model name 'yolov8n.pt'"],
    ),
    (
        "yolov8n.pt",
        {"labels": ["person"]},
        "yolov8",
        [
            f"WARNING {LOGGER}: Architecture 'other' not matched to model name 'yolov8n.pt'",
            f"INFO {LOGGER}: Model architecture (other) was not defined, will try to detect from model name (yolov8n.pt)",
        ],
    ),
]


@pytest.mark.parametrize("model_name, config, printed, logged", ARCH)
def test_arch_prints_the_architecture_and_shows_the_log_lines(cli, tmp_path, model_name, config, printed, logged):
    args = ["arch", model_name]
    if config is not None:
        (tmp_path / "model.json").write_text(json.dumps(config))
        args += ["--config", "model.json"]
    result = cli(*args)
    assert result.returncode == 0, result.stderr
    assert result.stdout == printed + "\n"
    assert result.stderr.splitlines() == logged


NODE = {"NODE_ID": "cam01", "NODE_TYPE": "edge"}


def test_env_shows_identity_and_directories_and_creates_nothing(cli, tmp_path):
    root = tmp_path / "norla"
    result = cli("env", "--root", str(root), env=dict(NODE, RIVO_SIMULATION="sim7"))
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "node id       : 'sim7'" in out and "node type     : 'edge'" in out
    assert f"container dir : {root / 'edge_sim7'}  (missing" in out
    assert f"log dir       : {root / 'edge_sim7' / 'logs'}  (missing" in out
    assert "token file    : " + os.path.join("/norla", ".token") in out
    assert not root.exists()


def test_env_without_root_reports_the_real_root_and_creates_nothing(cli):
    container = os.path.join("/norla", "edge_cam01")
    existed = os.path.exists(container)
    result = cli("env", env=NODE)
    assert result.returncode == 0, result.stderr
    assert f"container dir : {container}  (" in result.stdout
    assert os.path.exists(container) == existed


def test_env_create_makes_the_directories(cli, tmp_path):
    root = tmp_path / "norla"
    result = cli("env", "--create", "--root", str(root), env=NODE)
    assert result.returncode == 0, result.stderr
    assert f"log dir       : {root / 'edge_cam01' / 'logs'}  (created)" in result.stdout
    assert (root / "edge_cam01" / "logs").is_dir()
    again = cli("env", "--create", "--root", str(root), env=NODE)
    assert f"log dir       : {root / 'edge_cam01' / 'logs'}  (exists)" in again.stdout


def test_env_create_failure_is_one_error_line_and_status_1(cli, tmp_path):
    (tmp_path / "file").write_text("")
    result = cli("env", "--create", "--root", str(tmp_path / "file" / "norla"), env=NODE)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        f"norla-sdk env: error: cannot create {tmp_path / 'file' / 'norla'}: Not a directory"
    ]


def test_demo_writes_the_picture_in_the_current_folder(cli, tmp_path):
    result = cli("demo")
    assert result.returncode == 0, result.stderr
    path = tmp_path / "norla-demo.png"
    assert f"wrote {path}" in result.stdout
    assert path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    image = cv2.imread(str(path))
    assert image is not None and image.shape == PICTURE_SHAPE
    half = PICTURE_SHAPE[1] // 2
    before, after = image[:, :half], image[:, half:]

    def pixels(panel, colour):
        return int((panel == colour).all(axis=2).sum())

    for colour in CLASS_COLOURS:
        assert pixels(before, colour) > 0 and pixels(after, colour) > 0
    # Suppression removes overlapping people and cars: less of their colour after it.
    assert pixels(after, CLASS_COLOURS[0]) < pixels(before, CLASS_COLOURS[0])
    assert pixels(after, CLASS_COLOURS[1]) < pixels(before, CLASS_COLOURS[1])


def test_demo_writes_png_to_the_given_path_whatever_its_extension(cli, tmp_path):
    result = cli("demo", "--output", "scene.jpg")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "scene.jpg").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert "== Detection post-processing" in result.stdout and "== Node identity" in result.stdout

