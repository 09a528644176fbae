"""Logging in an application that uses norla_sdk.

The package logs through standard `logging` loggers below `norla_sdk`
(`norla_sdk.RQ` for the queue, `norla_sdk.ARCHSENSE` for model
architectures) and prints nothing until the application configures logging.
`get_logger("APP")` gives the application a logger of its own in the same
tree, `norla_sdk.APP`, so one configuration covers the package and the
application; `logging.getLogger(__name__)` works as well, outside the tree.

    python examples/application_logging.py
"""

import logging

from norla_sdk.detection import archsense
from norla_sdk.logging import get_logger
from norla_sdk.structures.spillq import SpillQueue

log = get_logger("APP")


def main():
    # The standard way: once, at the start of the application (here to
    # standard error, with the logger's name in each line).
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    log.info("logging through %s", log.name)

    # A queue built with debug=True warns for every element it throws away.
    frames = SpillQueue(2, debug=True)
    for number in range(3):
        frames.put(f"frame-{number}")

    # Architecture detection reports what it falls back to.
    archsense.detect_model_architecture("mask_rcnn.pth")

    # Each channel is an ordinary logger: quieten the queue alone.
    logging.getLogger("norla_sdk.RQ").setLevel(logging.ERROR)
    frames.put("frame-3")
    log.info("the queue holds %s; its discards are no longer logged", list(frames.queue))


if __name__ == "__main__":
    main()
