"""Runaway recursion through native callables, run in a child interpreter so
that a stack overflow is a failing exit status, not the end of the test run.
One child tries every stack size of a case in turn: a child costs seconds
under emulation.

The child's code defines `recurse()`, which runs away, and `after()`, a normal
call that must work again once the error has unwound.
"""

import sys
import threading

RECURSION_RUNNER = """
import threading
{setup}
def attempt():
    try:
        recurse()
    except RecursionError as exc:
        print("RecursionError:", exc, flush=True)
    else:
        print("no error", flush=True)
    try:
        print("after:", after(), flush=True)
    except RecursionError:
        print("after: RecursionError", flush=True)
for stack_size in {stack_sizes!r}:
    print({stack_mark!r}, stack_size, flush=True)
    if stack_size:
        threading.stack_size(stack_size)
        worker = threading.Thread(target=attempt)
        worker.start()
        worker.join()
    else:
        attempt()
"""

# Starts each stack size's lines in the runner's output.
STACK_MARK = "== stack size"


def runner_code(setup, stack_sizes):
    """The child's program: `setup`, then a runaway in each stack size."""
    return RECURSION_RUNNER.format(setup=setup, stack_sizes=list(stack_sizes), stack_mark=STACK_MARK)


def lines_by_stack_size(output):
    """The runner's output split at its marks: {stack size: its lines}."""
    sections = {}
    lines = None
    for line in output.splitlines():
        if line.startswith(STACK_MARK + " "):
            lines = sections[int(line[len(STACK_MARK) + 1 :])] = []
        elif lines is not None:
            lines.append(line)
    return sections


# A thread with a stack this small overflows long before the interpreter's
# recursion count runs out.
SMALL_THREAD_STACK = 256 * 1024


def smallest_thread_stack():
    """The smallest stack threading.stack_size() accepts: 32 KiB up to CPython
    3.13, more from 3.14 on (a whole native level needs a good part of it)."""
    previous = threading.stack_size()
    try:
        for size in range(32 * 1024, 1024 * 1024, 4096):
            try:
                threading.stack_size(size)
                return size
            except ValueError:
                continue
        raise AssertionError("no thread stack size under 1 MiB is accepted")
    finally:
        threading.stack_size(previous)


SMALLEST_THREAD_STACK = smallest_thread_stack()

# The main thread (0), the smallest thread stack and a small one: where a
# runaway through a native call is tried.
RUNAWAY_STACKS = [0, SMALLEST_THREAD_STACK, SMALL_THREAD_STACK]

# Thread stacks from the smallest up to twice the size at which a cycle that
# skipped the stack check still overflowed (1 MiB on CPython 3.9 and 3.13).
THREAD_STACKS = [SMALLEST_THREAD_STACK, SMALL_THREAD_STACK, 512 * 1024, 1024 * 1024, 2048 * 1024]


def stack_id(stack_size):
    """A test id for a thread stack size (0: the main thread)."""
    return f"{stack_size // 1024}k-thread" if stack_size else "main-thread"


# From CPython 3.14 on the interpreter measures the C stack too, and in the
# smallest threads its own check may be the one that fires.
RECURSION_ERRORS = ("RecursionError: maximum recursion depth exceeded",) + (
    ("RecursionError: Stack overflow (used ",) if sys.version_info >= (3, 14) else ()
)


# Native calls keep at least this much of a thread's stack in reserve (one
# numpy call can take most of it): a thread with no more than this raises
# RecursionError on any native call, the normal one after the runaway too.
SMALLEST_RESERVE = 32 * 1024


def assert_ended_in_recursion_error(lines, after, stack_size):
    assert len(lines) == 2, lines
    assert lines[0].startswith(RECURSION_ERRORS), lines
    if 0 < stack_size <= SMALLEST_RESERVE:
        assert lines[1] in (f"after: {after}", "after: RecursionError"), lines
    else:
        assert lines[1] == f"after: {after}", lines
