"""The logging facade hands out standard loggers under one package logger."""

import logging
import threading

import pytest

from norla_sdk.logging import get_logger


@pytest.mark.parametrize(
    "name, logger_name",
    [("RQ: ", "norla_sdk.RQ"), ("ARCHSENSE", "norla_sdk.ARCHSENSE"), ("", "norla_sdk")],
)
def test_channels_map_to_loggers_below_the_package_logger(name, logger_name):
    logger = get_logger(name)
    assert isinstance(logger, logging.Logger)
    assert logger.name == logger_name
    assert get_logger(name) is logger


def test_messages_reach_ordinary_logging_configuration(caplog):
    with caplog.at_level(logging.INFO, logger="norla_sdk"):
        get_logger("RQ: ").warning("Throwing away element")
        get_logger("ARCHSENSE").info("hello")
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("norla_sdk.RQ", "WARNING", "Throwing away element"),
        ("norla_sdk.ARCHSENSE", "INFO", "hello"),
    ]


def test_concurrent_calls_return_one_logger_per_name():
    found = []
    barrier = threading.Barrier(8)

    def worker():
        barrier.wait()
        found.append(get_logger("CONCURRENT"))

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert len(found) == 8 and len({id(logger) for logger in found}) == 1
