"""Runaway recursion through SpillQueue's calls ends in RecursionError,
in the main thread and in threads with small stacks."""

import pytest

from runaway_recursion import (
    RUNAWAY_STACKS,
    THREAD_STACKS,
    assert_ended_in_recursion_error,
    stack_id,
)


RUNAWAY_DRAINS = {
    # A dest_factory that drains the next queue with itself as the factory.
    "dest_factory": """
from norla_sdk.structures.spillq import SpillQueue
def filled():
    q = SpillQueue(1)
    q.put("x")
    return q
def drain_next(source):
    return filled().drain_fast(1, dest_factory=drain_next)
def recurse():
    filled().drain_fast(1, dest_factory=drain_next)
def after():
    return filled().drain_fast(1, dest_factory=list)
""",
    # A store whose popleft drains another such store: the element source's
    # __next__ is on every level.
    "element_source": """
import collections
from norla_sdk.structures.spillq import SpillQueue
class Store(collections.deque):
    def popleft(self):
        q = SpillQueue(1)
        q.queue = Store(["x"])
        return q.drain_fast(1)
def recurse():
    q = SpillQueue(1)
    q.queue = Store(["x"])
    q.drain_fast(1)
def after():
    q = SpillQueue(1)
    q.put("x")
    return q.drain_fast(1, dest_factory=list)
""",
}


@pytest.mark.parametrize("stack_size", RUNAWAY_STACKS, ids=stack_id)
@pytest.mark.parametrize("route", sorted(RUNAWAY_DRAINS))
def test_runaway_recursion_through_drains_raises_recursion_error(run_runaway_recursion, route, stack_size):
    lines = run_runaway_recursion(RUNAWAY_DRAINS[route], stack_size, RUNAWAY_STACKS)
    assert_ended_in_recursion_error(lines, "['x']", stack_size)


# Arguments whose conversion (__int__, __float__, __bool__, or a keyword's
# __eq__) calls the method again: conversions run when the call is bound,
# which must count as the call's level of depth and pass its stack check
# like the body.
CONVERSION_QUEUE = """
from norla_sdk.structures.spillq import SpillQueue
q = SpillQueue(3)
def after():
    q.put("x", True, 1.0)
    return q.drain_fast(1)
"""

RUNAWAY_CONVERSIONS = {
    "max_items": """
class Count:
    def __int__(self):
        q.drain_fast(Count())
        return 1
def recurse():
    q.drain_fast(Count())
""",
    "batch_size": """
class Size:
    def __int__(self):
        SpillQueue(Size())
        return 3
def recurse():
    SpillQueue(Size())
""",
    "timeout": """
class Seconds:
    def __float__(self):
        q.put("x", True, Seconds())
        return 1.0
def recurse():
    q.put("x", True, Seconds())
""",
    "block": """
class Flag:
    def __bool__(self):
        q.put("x", Flag())
        return True
def recurse():
    q.put("x", Flag())
""",
    # A keyword that is a str subclass is matched to its parameter by ==.
    "keyword": """
class Key(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        q.drain_fast(**{Key("max_items"): 1})
        return str.__eq__(self, other)
def recurse():
    q.drain_fast(**{Key("max_items"): 1})
""",
}


CONVERSION_STACKS = [0, *THREAD_STACKS]


@pytest.mark.parametrize("stack_size", CONVERSION_STACKS, ids=stack_id)
@pytest.mark.parametrize("conversion", sorted(RUNAWAY_CONVERSIONS))
def test_runaway_recursion_through_argument_conversions_raises_recursion_error(
    run_runaway_recursion, conversion, stack_size
):
    setup = CONVERSION_QUEUE + RUNAWAY_CONVERSIONS[conversion]
    lines = run_runaway_recursion(setup, stack_size, CONVERSION_STACKS)
    assert_ended_in_recursion_error(lines, "['x']", stack_size)
