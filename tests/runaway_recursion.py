"""Runaway recursion through native callables, run in a child interpreter so
that a stack overflow is a failing exit status, not the end of the test run.

The child's code defines `recurse()`, which runs away, and `after()`, a normal
call that must work again once the error has unwound.
"""

RECURSION_RUNNER = """
import threading
{setup}
def attempt():
    try:
        recurse()
    except RecursionError as exc:
        print("RecursionError:", exc)
    else:
        print("no error")
    print("after:", after())
if {stack_size}:
    threading.stack_size({stack_size})
    worker = threading.Thread(target=attempt)
    worker.start()
    worker.join()
else:
    attempt()
"""

# A thread with a stack this small overflows long before the interpreter's
# recursion count runs out.
SMALL_THREAD_STACK = 256 * 1024


def assert_ended_in_recursion_error(lines, after):
    assert len(lines) == 2, lines
    assert lines[0].startswith("RecursionError: maximum recursion depth exceeded"), lines
    assert lines[1] == f"after: {after}", lines
