"""The extension modules share one native core: one function type, whichever
modules are imported and in whatever order."""

import subprocess
import sys

IMPORT_ORDERS = [
    ("nms", "variables", "archsense", "spillq"),
    ("spillq", "archsense", "variables", "nms"),
]

PROBE = """
import importlib, sys
paths = {
    "nms": ("norla_sdk.detection.utils.nms", "nms"),
    "variables": ("norla_sdk.constants.variables", "get_node_id"),
    "archsense": ("norla_sdk.detection.archsense", "detect_model_architecture"),
    "spillq": ("norla_sdk.structures.spillq", "SpillQueue"),
}
functions = []
for key in sys.argv[1:]:
    module, attribute = paths[key]
    value = getattr(importlib.import_module(module), attribute)
    functions.append(value.put if key == "spillq" else value)
kinds = {type(f) for f in functions}
assert len(kinds) == 1, kinds
kind = kinds.pop()
assert kind.__name__ == "function" and kind.__module__ == "norla_sdk", kind
assert all(isinstance(f, kind) for f in functions)
"""


def test_every_module_uses_the_same_function_type(tmp_path):
    for order in IMPORT_ORDERS:
        done = subprocess.run(
            [sys.executable, "-c", PROBE, *order], capture_output=True, text=True, timeout=120, cwd=tmp_path
        )
        assert done.returncode == 0, done.stderr
