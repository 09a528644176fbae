"""SpillQueue: a bounded queue.Queue whose put never waits, plus a batch drain."""

import logging
import queue as queue
from collections.abc import Callable, Iterator
from typing import Any as Any, TypeVar, overload

from norla_sdk.logging import get_logger as get_logger

_T = TypeVar("_T")
_R = TypeVar("_R")

class SpillQueue(queue.Queue[_T]):
    """A thread-safe FIFO queue of fixed capacity that drops its oldest
    element instead of waiting for room.

    A real subclass of queue.Queue: get, get_nowait, task_done, join,
    qsize, empty and full are inherited and work on the same state (one
    lock, mutex). Generic like queue.Queue: SpillQueue[np.ndarray] is a
    queue of arrays for type checkers and works at run time too.

    Elements thrown away by put stay counted in unfinished_tasks until
    task_done() is called for them, so join() waits for them too.

    Example:
        >>> frames: SpillQueue[str] = SpillQueue(2)
        >>> for name in ["a", "b", "c"]:
        ...     frames.put(name)
        >>> frames.get(), frames.qsize(), frames.unfinished_tasks
        ('b', 1, 3)
    """

    debug: Any
    """The debug argument as passed; put reads it at each discard."""
    logger: logging.Logger
    """Logger norla_sdk.RQ; present only when built with a truthy debug."""
    def __init__(self, batch_size: int, debug: Any = False) -> None:
        """Create an empty queue holding at most batch_size elements.

        Args:
            batch_size: the capacity (the base class's maxsize). An int, or
                any number converted by int() (5.9 gives 5). 0 makes every
                put fail with IndexError; a negative size never fills, so
                nothing is ever thrown away.
            debug: when truthy, each discard logs the warning
                "Throwing away element" to the logger norla_sdk.RQ.

        Raises:
            TypeError: batch_size is not a number (names batch_size).

        Example:
            >>> SpillQueue(5.9).maxsize
            5
        """

    def put(self, item: _T, block: bool = True, timeout: float | None = None) -> None:
        """Append item; on a full queue first throw the oldest element away.

        Never waits for room and never raises queue.Full; block and
        timeout exist for compatibility with queue.Queue and change
        nothing. put_nowait(item) does the same. Wakes one thread waiting
        in get(). The thrown-away element stays counted as unfinished.
        Overrides of _qsize, _put and _get are honoured.

        Args:
            item: any object.
            block: ignored (its truth value is taken).
            timeout: ignored; None or a number (an int is accepted).

        Raises:
            TypeError: timeout is not a number or None (names timeout).
            IndexError: the queue was built with batch_size 0 (full and
                empty at once).
            AttributeError: debug was set truthy after construction without
                debug, so there is no logger.

        Example:
            >>> q: SpillQueue[int] = SpillQueue(3)
            >>> for n in range(5):
            ...     q.put(n)
            >>> list(q.queue)
            [2, 3, 4]
        """

    @overload
    def drain_fast(self, max_items: int, *, adjust_unfinished: bool = True) -> list[_T]:
        """Take up to max_items of the oldest elements in one lock acquisition.

        Much cheaper per element than get_nowait() in a loop: the lock is
        taken once per batch. Does not wait: an empty queue gives an empty
        batch.

        Args:
            max_items: how many elements to take at most (an int, or a number
                converted by int()). 0 or a negative number takes nothing.
            dest_factory: keyword only; called once, under the lock, with an
                iterator over the taken elements (oldest first); its result
                is returned. Default list; tuple or collections.deque work
                too. It must consume the iterator before returning and must
                not call back into this queue (the lock is not reentrant).
            adjust_unfinished: keyword only; when true (the default) and
                unfinished_tasks is not 0, count the taken elements as done
                in one step and wake join() when the count reaches 0. When
                false, call task_done() once per element yourself.

        Returns:
            dest_factory's result: by default a new list of the elements,
            oldest first.

        Raises:
            TypeError: max_items is not a number (names max_items), or a
                surplus positional argument.
            Whatever dest_factory raises, after the lock is released; the
            elements it had taken are not put back.

        Example:
            >>> q: SpillQueue[str] = SpillQueue(8)
            >>> for name in "abc":
            ...     q.put(name)
            >>> q.drain_fast(2), q.unfinished_tasks
            (['a', 'b'], 1)
            >>> q.drain_fast(5, dest_factory=tuple)
            ('c',)
        """

    @overload
    def drain_fast(
        self,
        max_items: int,
        *,
        dest_factory: Callable[[Iterator[_T]], _R],
        adjust_unfinished: bool = True,
    ) -> _R: ...
