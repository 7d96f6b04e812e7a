"""kestrin: join video files into one without re-encoding.

A ctypes binding of libkestrin. The module functions use a library loaded on
first use (see Library for where it is looked for); load() picks one
explicitly::

    import kestrin
    print(kestrin.check(["a.mp4", "b.mp4"]))
    result = kestrin.join(["a.mp4", "b.mp4"], "joined.mkv",
                          on_progress=lambda p: print(p["percent"]))

Every call may come from any thread: calls into the library are serialised
and its texts copied before the next call can rewrite them.
"""

import threading

from .errors import (BadArgumentsError, IncompatibleInputsError, JobCancelledError, JobError,
                     JobFailedError, KestrinError, LibraryNotFoundError, NoFreeSlotError,
                     NoThreadError, StartError, UnreadableInputError)
from .job import Job, JobState
from .library import Library

__all__ = [
    "BadArgumentsError", "IncompatibleInputsError", "Job", "JobCancelledError", "JobError",
    "JobFailedError", "JobState", "KestrinError", "Library", "LibraryNotFoundError",
    "NoFreeSlotError", "NoThreadError", "StartError", "UnreadableInputError", "check",
    "default_library", "join", "load", "probe", "version",
]

_default = None
_default_lock = threading.Lock()


def load(path=None):
    """Loads the library (from path, or by the usual search) and makes it the
    one the module functions use. Returns the Library."""
    global _default
    library = Library(path)
    with _default_lock:
        _default = library
    return library


def default_library():
    """The Library the module functions use, loading it on first use."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default


def version():
    return default_library().version()


def probe(path):
    """The probe report of one media file as a dict (see Library.probe)."""
    return default_library().probe(path)


def check(paths):
    """The compatibility verdict for a sequence of paths as a dict."""
    return default_library().check(paths)


def join(paths, out, on_progress=None, poll=0.1):
    """Joins paths into out and returns the result report (see Library.join)."""
    return default_library().join(paths, out, on_progress=on_progress, poll=poll)
