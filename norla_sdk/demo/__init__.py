"""The package's demonstration: one short section per module."""

import os
import tempfile

from norla_sdk.demo import detection, node

# (title, show(root, out)) in the order they are shown.
SECTIONS = [
    ("Node identity and directories", node.show),
    ("Detection post-processing", detection.show),
]


def run_demo(root=None, out=print):
    # Without an explicit root, directories go to a temporary folder that is
    # removed afterwards, so the demonstration never writes below /norla.
    with tempfile.TemporaryDirectory(prefix="norla-demo-") as scratch:
        chosen = root if root is not None else os.path.join(scratch, "norla")
        for title, show in SECTIONS:
            out(f"== {title}")
            show(chosen, out)
            out("")
    return 0
