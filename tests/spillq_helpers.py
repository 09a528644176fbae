"""Small queues and stand-ins shared by the SpillQueue tests."""

from norla_sdk.structures.spillq import SpillQueue


class RecordingLogger:
    def __init__(self, fail=False):
        self.messages = []
        self.fail = fail

    def warning(self, message):
        if self.fail:
            raise RuntimeError("log handler down")
        self.messages.append(("warning", message))

    def info(self, message):
        self.messages.append(("info", message))


def filled(batch_size, items, **kwargs):
    q = SpillQueue(batch_size, **kwargs)
    for item in items:
        q.put(item)
    return q


def lock_is_free(q):
    if not q.mutex.acquire(blocking=False):
        return False
    q.mutex.release()
    return True


class BadTruth:
    def __bool__(self):
        raise ZeroDivisionError


class Manager:
    """A stand-in for the mutex that records the with-statement's calls."""

    def __init__(self, lock, suppress=False):
        self.lock = lock
        self.suppress = suppress
        self.calls = []

    def __enter__(self):
        self.lock.acquire()
        self.calls.append("enter")
        return "ignored"

    def __exit__(self, exc_type, exc, tb):
        self.calls.append((exc_type, exc, tb is not None))
        self.lock.release()
        return self.suppress
