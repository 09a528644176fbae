"""Loggers of the package, as loggers of the standard ``logging`` package.

``get_logger(name)`` returns ``logging.getLogger("norla_sdk." + channel)``,
where the channel is the name without surrounding spaces and colons: "RQ: "
becomes ``norla_sdk.RQ`` and "ARCHSENSE" ``norla_sdk.ARCHSENSE``. The callers
use "RQ: " as a message prefix in spirit; a logger name carries that
information better, because applications filter and format by logger name
with ordinary logging configuration (``logging.getLogger("norla_sdk")``
covers every channel at once, ``%(name)s`` puts it in each line).
"""

import logging as _logging

__all__ = ["get_logger", "ROOT_LOGGER_NAME"]

ROOT_LOGGER_NAME = "norla_sdk"

# A library leaves handlers to the application; without one configured,
# nothing is printed (the standard advice for libraries).
_logging.getLogger(ROOT_LOGGER_NAME).addHandler(_logging.NullHandler())


def get_logger(name: str) -> _logging.Logger:
    """Return the standard logger for the channel ``name``.

    Loggers are shared and safe to use from any thread; calling this from
    several threads at once returns the same object for the same name.
    """
    channel = name.strip(": ")
    if not channel:
        return _logging.getLogger(ROOT_LOGGER_NAME)
    return _logging.getLogger(f"{ROOT_LOGGER_NAME}.{channel}")
