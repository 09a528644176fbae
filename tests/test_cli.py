"""The command line, end to end: python -m norla_sdk in a fresh process."""

import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys

import numpy as np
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


def test_arch_help_says_that_only_the_file_name_counts(cli):
    result = cli("arch", "--help")
    assert "without the folders above it" in " ".join(result.stdout.split())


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


# Environments made by a folder first on the module path: (file, its text).
WITHOUT_OPENCV = "without OpenCV"
BROKEN_OPENCV = "with an OpenCV that cannot load"
ENVIRONMENTS = {
    # The base install without any binding.
    WITHOUT_OPENCV: ("sitecustomize.py", "import sys\nsys.modules['cv2'] = None\n"),
    # A binding whose shared libraries are missing.
    BROKEN_OPENCV: ("cv2.py", "raise ImportError('libGL.so.1: cannot open shared object file')\n"),
}


def environment(tmp_path, name):
    """The environment addition that sets up ENVIRONMENTS[name]."""
    folder = tmp_path / "module-path"
    folder.mkdir()
    file_name, text = ENVIRONMENTS[name]
    (folder / file_name).write_text(text)
    return {"PYTHONPATH": os.pathsep.join([str(folder), os.environ.get("PYTHONPATH", "")])}


# (arguments, files to create in the working folder or a name of
# ENVIRONMENTS, exit status, words of the one error line)
FAILURES = [
    ([], {}, 2, "required: COMMAND"),
    (["--bogus"], {}, 2, "norla-sdk: error: unrecognized arguments: --bogus"),
    (["--bogus", "env"], {}, 2, "norla-sdk: error: unrecognized arguments: --bogus (see norla-sdk --help)"),
    (["frob"], {}, 2, "invalid choice: 'frob'"),
    (["demo", "--frob"], {}, 2, "unrecognized arguments: --frob"),
    (["env", "--create", "yes"], {}, 2, "env: error: unrecognized arguments: yes (see norla-sdk env --help)"),
    (["arch"], {}, 2, "arch: error: the following arguments are required: MODEL_NAME (see norla-sdk arch --help)"),
    (["arch", "yolov5s.pt", "--config"], {}, 2, "expected one argument"),
    (["arch", "yolov5s.pt", "--config", "missing.json"], {}, 2, "cannot read missing.json: No such file"),
    (["arch", "yolov5s.pt", "--config", "folder"], {"folder/": ""}, 2, "cannot read folder: Is a directory"),
    (["arch", "yolov5s.pt", "--config", "binary.json"], {"binary.json": b"\xff\xfe{}"}, 2, "not UTF-8"),
    (["arch", "yolov5s.pt", "--config", "bad.json"], {"bad.json": '{"base_model": yolov5}'}, 2, "not valid JSON"),
    (["arch", "yolov5s.pt", "--config", "empty.json"], {"empty.json": ""}, 2, "not valid JSON"),
    (["arch", "yolov5s.pt", "--config", "list.json"], {"list.json": '["yolov5"]'}, 2, "JSON object, not list"),
    (
        ["arch", "yolov5s.pt", "--config", "num.json"],
        {"num.json": '{"base_model": 5}'},
        2,
        'num.json: "base_model" must be a string such as "yolov5", not 5',
    ),
    (
        ["arch", "yolov5s.pt", "--config", "nested.json"],
        {"nested.json": '{"base_model": ["yolov5"]}'},
        2,
        '"base_model" must be a string such as "yolov5", not ["yolov5"]',
    ),
    # A subcommand's own mistakes point at its own --help.
    (["demo", "-o", "x.png"], {}, 2, "demo: error: unrecognized arguments: -o x.png (see norla-sdk demo --help)"),
    # An empty path would mean the current folder: ./unknown_ for an empty root.
    (["env", "--create", "--root", ""], {}, 2, "env: error: argument --root: must not be empty"),
    (["demo", "--root", ""], {}, 2, "demo: error: argument --root: must not be empty"),
    (["demo", "--output", ""], {}, 2, "demo: error: argument --output: must not be empty"),
    (["arch", "yolov5s.pt", "--config", ""], {}, 2, "arch: error: argument --config: must not be empty"),
    (["demo", "--output", "no/such/folder/demo.png"], {}, 2, "cannot write the picture"),
    (["demo", "--output", "/proc/demo.png"], {}, 2, "cannot write the picture to /proc/demo.png"),
    # Directories that cannot be created: found before the picture is written.
    (["demo", "--root", "file/norla"], {"file": ""}, 1, "demo: error: cannot create file/norla: Not a directory"),
    (["demo", "--root", "/proc/norla"], {}, 1, "demo: error: cannot create /proc/norla: No such file"),
    (["env", "--create", "--root", "file/norla"], {"file": ""}, 1, "cannot create file/norla: Not a directory"),
    (["demo"], WITHOUT_OPENCV, 1, 'demo: error: OpenCV\'s Python binding (cv2) is not installed: pip install "norla_sdk[opencv]"'),
    (["demo"], BROKEN_OPENCV, 1, "demo: error: OpenCV's Python binding (cv2) cannot be imported: libGL.so.1"),
]


def case_name(args, setup):
    return " ".join(args) + (" " + setup if isinstance(setup, str) else "")


@pytest.mark.parametrize("args, setup, status, words", FAILURES, ids=[case_name(*case[:2]) for case in FAILURES])
def test_every_failure_is_one_error_line_and_its_status(cli, tmp_path, args, setup, status, words):
    env = None
    if isinstance(setup, str):
        env = environment(tmp_path, setup)
    else:
        for name, content in setup.items():
            if name.endswith("/"):
                (tmp_path / name).mkdir()
            elif isinstance(content, bytes):
                (tmp_path / name).write_bytes(content)
            else:
                (tmp_path / name).write_text(content)
    result = cli(*args, env=env)
    assert result.returncode == status
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("norla-sdk") and "error: " in lines[0]
    assert words in lines[0]
    # Nothing written: no picture, no directories below an empty root.
    made = {path.name for path in tmp_path.iterdir()}
    assert made == ({"module-path"} if isinstance(setup, str) else {name.rstrip("/") for name in setup})


NO_SPACE = "norla-sdk: error: cannot write to standard output: No space left on device\n"
BAD_DESCRIPTOR = "norla-sdk: error: cannot write to standard output: Bad file descriptor\n"

# (what standard output is, exit status, standard error). A reader gone
# (norla-sdk demo | head -1) ends quietly, as Python's documentation
# recommends; a descriptor closed at the start (>&-) asked for no output;
# any other failed write is one line and status 1.
STANDARD_OUTPUTS = [
    ("reader gone", 1, ""),
    ("closed at the start", 0, ""),
    ("full device", 1, NO_SPACE),
    ("read-only descriptor", 1, BAD_DESCRIPTOR),
]


def run_with_standard_output(tmp_path, args, kind):
    """python -m norla_sdk ARGS with standard output of the given kind:
    (exit status, standard error)."""
    env = {k: v for k, v in os.environ.items() if k not in ("NODE_ID", "NODE_TYPE", "RIVO_SIMULATION")}
    command = [sys.executable, "-m", "norla_sdk", *args]
    if kind == "reader gone":
        # The reading end is closed before the command writes, as when
        # `norla-sdk demo | head -1` has read its line.
        process = subprocess.Popen(command, cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.close()
        stderr = process.stderr.read()
        process.stderr.close()
        return process.wait(timeout=300), stderr.decode()
    if kind == "closed at the start":
        result = subprocess.run(
            command, cwd=tmp_path, env=env, capture_output=True, timeout=300, preexec_fn=lambda: os.close(1)
        )
        return result.returncode, result.stderr.decode()
    device, mode = {"full device": ("/dev/full", "wb"), "read-only descriptor": (os.devnull, "rb")}[kind]
    if not os.path.exists(device):
        pytest.skip(f"no {device} here")
    with open(device, mode) as stdout:
        result = subprocess.run(command, cwd=tmp_path, env=env, stdout=stdout, stderr=subprocess.PIPE, timeout=300)
    return result.returncode, result.stderr.decode()


@pytest.mark.parametrize("kind, status, stderr", STANDARD_OUTPUTS, ids=[case[0] for case in STANDARD_OUTPUTS])
@pytest.mark.parametrize(
    "args", [["demo"], ["env"], ["arch", "yolov5s.pt"], ["--version"], ["--help"], ["demo", "--help"]], ids=" ".join
)
def test_a_standard_output_that_cannot_be_written_is_one_line_at_most(tmp_path, args, kind, status, stderr):
    assert run_with_standard_output(tmp_path, args, kind) == (status, stderr)


def test_ctrl_c_ends_the_command_with_one_line_and_status_130(tmp_path):
    # The demo writes its picture into a pipe that holds less than the
    # picture and that nobody reads: once bytes arrive, the command is at
    # work and cannot finish, and SIGINT is what ends it.
    picture = tmp_path / "picture.png"
    os.mkfifo(picture)
    reader = os.open(picture, os.O_RDONLY | os.O_NONBLOCK)
    try:
        try:
            fcntl.fcntl(reader, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        except OSError:
            pytest.skip("a pipe's size cannot be set here")
        process = subprocess.Popen(
            [sys.executable, "-m", "norla_sdk", "demo", "--output", str(picture)],
            cwd=tmp_path,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            # A shell without job control starts background jobs with SIGINT
            # ignored, and the interpreter then leaves it ignored.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
        )
        try:
            readable, _, _ = select.select([reader], [], [], 300)
            assert readable, "the demo wrote no picture"
            process.send_signal(signal.SIGINT)
            stdout, stderr = process.communicate(timeout=300)
        finally:
            process.kill()
            process.wait()
    finally:
        os.close(reader)
    assert (process.returncode, stdout, stderr) == (130, b"", b"norla-sdk: interrupted\n")


@pytest.mark.parametrize("args, printed", [(["arch", "yolov5s.pt"], "yolov5\n"), (["env"], "node id")])
def test_arch_and_env_work_without_opencv(cli, tmp_path, args, printed):
    result = cli(*args, env=environment(tmp_path, WITHOUT_OPENCV))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith(printed)


LOGGER = "norla_sdk.ARCHSENSE"

# (model name, configuration or None, printed architecture, log lines on stderr)
ARCH = [
    ("yolov3-tiny.weights", None, "yolov3_tiny", []),
    # Only the file's own name counts, not the folders above it.
    ("/mnt/ssd/rtdetr_l.pth", None, "rtdetr", []),
    ("/home/yolo/models/rtdetr.pth", None, "rtdetr", []),
    ("models/yolov5s/", None, "yolov5", []),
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
    token = os.path.join("/norla", ".token")
    assert f"token file    : {token}  (fixed at import: does not follow --root)" in out
    assert not root.exists()


def test_env_without_root_reports_the_real_root_and_creates_nothing(cli):
    container = os.path.join("/norla", "edge_cam01")
    existed = os.path.exists(container)
    result = cli("env", env=NODE)
    assert result.returncode == 0, result.stderr
    assert f"container dir : {container}  (" in result.stdout
    assert result.stdout.endswith("token file    : " + os.path.join("/norla", ".token") + "\n")
    assert os.path.exists(container) == existed


def test_env_create_makes_the_directories(cli, tmp_path):
    root = tmp_path / "norla"
    result = cli("env", "--create", "--root", str(root), env=NODE)
    assert result.returncode == 0, result.stderr
    assert f"log dir       : {root / 'edge_cam01' / 'logs'}  (created)" in result.stdout
    assert (root / "edge_cam01" / "logs").is_dir()
    again = cli("env", "--create", "--root", str(root), env=NODE)
    assert f"log dir       : {root / 'edge_cam01' / 'logs'}  (exists)" in again.stdout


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


def test_detections_that_share_a_box_are_all_drawn(tmp_path):
    # One object kept for three classes: each needs its own outline and label.
    from norla_sdk.demo import picture

    box = (118.0, 190.0, 190.0, 265.0)
    rows = [(*box, 0.72, 2), (*box, 0.31, 0), (*box, 0.5, 1)]
    image = np.zeros((picture.HEIGHT, picture.WIDTH, 3), dtype=np.uint8)
    picture.draw_boxes(image, 0, rows)
    top = picture.TITLE_HEIGHT + picture.OFFSET + int(box[1])
    labels, outlines = image[:top], image[top:]
    for colour in CLASS_COLOURS:
        assert (labels == colour).all(axis=2).sum() > 0, colour
        assert (outlines == colour).all(axis=2).sum() > 0, colour


SHARED_BOX = [(118.0, 190.0, 190.0, 265.0, 0.72, 2), (118.0, 190.0, 190.0, 265.0, 0.31, 0), (118.0, 190.0, 190.0, 265.0, 0.5, 1)]


@pytest.mark.parametrize("panel", ["candidates", "detections", "one box, three classes"])
def test_no_label_covers_another_and_each_stays_in_its_panel(panel):
    # The candidates are near-copies of each other's boxes: their labels, put
    # at each box's corner, would cover each other.
    from norla_sdk.demo import picture

    rows = {"candidates": picture.candidates, "detections": picture.detections}.get(panel, lambda: SHARED_BOX)()
    left = picture.PANEL_WIDTH
    _, labels = picture.layout(left, rows)
    rectangles = [rectangle for _, _, rectangle, _ in labels]
    assert len(rectangles) == len(rows)
    for number, (x0, y0, x1, y1) in enumerate(rectangles):
        assert left <= x0 < x1 <= left + picture.PANEL_WIDTH
        assert picture.TITLE_HEIGHT <= y0 < y1 <= picture.HEIGHT - picture.LEGEND_HEIGHT
        for a0, b0, a1, b1 in rectangles[:number]:
            assert x1 <= a0 or a1 <= x0 or y1 <= b0 or b1 <= y0, "labels overlap"
