import queue as queue
from collections.abc import Callable, Generator
from typing import Any as Any, TypeVar, overload

from norla_sdk.logging import get_logger as get_logger

_T = TypeVar("_T")

class SpillQueue(queue.Queue[Any]):
    """
    thread safe rolling queue
    """

    debug: Any
    logger: Any  # present only when built with a truthy debug
    def __init__(self, batch_size: int, debug: Any = False) -> None: ...
    def put(self, item: Any, block: bool = True, timeout: float | None = None) -> None: ...
    @overload
    def drain_fast(self, max_items: int, *, adjust_unfinished: Any = True) -> list[Any]: ...
    @overload
    def drain_fast(
        self,
        max_items: int,
        *,
        dest_factory: Callable[[Generator[Any, None, None]], _T],
        adjust_unfinished: Any = True,
    ) -> _T: ...
