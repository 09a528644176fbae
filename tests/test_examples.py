"""The examples in examples/ run as written and do what they say."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

pytestmark = pytest.mark.skipif(not EXAMPLES.exists(), reason="the tests were copied without the repository")


def run_example(name, cwd):
    """The example run by this interpreter from an unrelated folder."""
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / name)], cwd=cwd, capture_output=True, text=True, timeout=300
    )
    assert result.returncode == 0, result.stderr
    return result.stdout, result.stderr


def test_every_example_is_run_here():
    assert sorted(path.name for path in EXAMPLES.glob("*.py")) == sorted(
        ["detection_pipeline.py", "application_logging.py", "model_architecture.py"]
    )


def test_detection_pipeline_delivers_the_newest_frame_and_stops(tmp_path):
    pytest.importorskip("cv2")  # the detection module imports OpenCV
    stdout, stderr = run_example("detection_pipeline.py", tmp_path)
    assert stderr == ""
    lines = stdout.splitlines()
    assert lines[0] == "camera   : 60 frames through multiclass_nms into SpillQueue(8)"
    # How many frames the queue throws away depends on the scheduler; that
    # none is lost or reordered does not.
    consumer = re.fullmatch(
        r"consumer : (\d+) frames in (\d+) batches of at most 4, oldest first: True; "
        r"(\d+) thrown away while it was busy",
        lines[1],
    )
    assert consumer, lines[1]
    received, batches, thrown_away = map(int, consumer.groups())
    assert received + thrown_away == 60 and 1 <= batches <= received + 1
    # The end-of-stream marker is the newest element: the last frame always arrives.
    newest = re.fullmatch(r"newest   : frame 59, (\d+) detections", lines[2])
    assert newest, lines[2]
    rows = lines[3:-1]
    assert len(rows) == int(newest.group(1)) > 0
    assert all(re.fullmatch(r"  (person|car|bicycle) +0\.\d\d  \(-?\d+, -?\d+\) - \(-?\d+, -?\d+\)", row) for row in rows)
    assert lines[-1] == "stopped  : the consumer met the end of the stream; thread alive: False"


def test_application_logging_configures_the_package_and_its_own_logger(tmp_path):
    stdout, stderr = run_example("application_logging.py", tmp_path)
    assert stdout == ""
    assert stderr.splitlines() == [
        "INFO norla_sdk.APP: logging through norla_sdk.APP",
        "WARNING norla_sdk.RQ: Throwing away element",
        "INFO norla_sdk.ARCHSENSE: Could not detect architecture from model name 'mask_rcnn.pth', defaulting to 'other'",
        "INFO norla_sdk.APP: the queue holds ['frame-2', 'frame-3']; its discards are no longer logged",
    ]


def test_model_architecture_validates_each_configured_model(tmp_path):
    stdout, stderr = run_example("model_architecture.py", tmp_path)
    assert stdout.splitlines() == [
        "yolov8n.pt               yolov8            (name: yolov8 ) post-processing: multiclass_nms",
        "yolox_s.pth              yolox_s           (name: yolox  ) post-processing: multiclass_nms",
        "people_counter.onnx      person_detection  (name: other  ) post-processing: the model's own",
        "yolov5s.pt               yolov8            (name: yolov5 ) post-processing: multiclass_nms",
        "rtdetr_l.pth             rtdetr            (name: rtdetr ) post-processing: the model's own",
        "ssd_mobilenet_v2.onnx    ssd               (name: ssd    ) post-processing: the model's own",
        "detector.onnx            skipped: base_model must be a string, not 5",
    ]
    logger = "norla_sdk.ARCHSENSE"
    assert stderr.splitlines() == [
        f"WARNING {logger}: Architecture 'person_detection' not matched to model name 'people_counter.onnx'",
        f"INFO {logger}: Could not detect architecture from model name 'people_counter.onnx', defaulting to 'other'",
        f"WARNING {logger}: Architecture 'yolov8' not matched to model name 'yolov5s.pt'",
        f"WARNING {logger}: Architecture 'other' not matched to model name 'rtdetr_l.pth'",
        f"INFO {logger}: Model architecture (other) was not defined, will try to detect from model name (rtdetr_l.pth)",
        f"INFO {logger}: Undefined model architecture 'mobilenet', will try to detect from model name "
        "(ssd_mobilenet_v2.onnx)",
    ]
