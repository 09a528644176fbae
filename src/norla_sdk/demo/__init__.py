"""The package's demonstration: one short section per module."""

import os
import tempfile

from norla_sdk.demo import architecture, detection, node, rolling_queue

# (title, show(root, out)) in the order they are shown.
SECTIONS = [
    ("Detection post-processing", detection.show),
    ("Drop-oldest queue with batch drain", rolling_queue.show),
    ("Model architectures", architecture.show),
    ("Node identity and directories", node.show),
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
