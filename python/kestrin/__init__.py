"""kestrin: join video files into one without re-encoding.

A ctypes binding of libkestrin. The module functions use a library loaded on
first use (see Library for where it is looked for: the KESTRIN_LIBRARY
environment variable, next to this package, the loader's search path);
load() picks one explicitly::

    import kestrin
    print(kestrin.check(["a.mp4", "b.mp4"]))
    result = kestrin.join(["a.mp4", "b.mp4"], "joined.mkv",
                          on_progress=lambda p: print(p["percent"]))

In an asyncio program, start a Job and await its wait_async().

Every call may come from any thread: calls into the library are serialised
and its texts copied before the next call can rewrite them.
"""

from __future__ import annotations

import os
import threading
from typing import Optional, Sequence

from ._paths import PathLike
from .errors import (BadArgumentsError, IncompatibleInputsError, JobCancelledError, JobError,
                     JobFailedError, KestrinError, LibraryNotFoundError, NoFreeSlotError,
                     NoSpaceError, NoThreadError, StartError, UnreadableInputError)
from .job import Job, JobState, ProgressCallback, Report
from .library import Library

__all__ = [
    "BadArgumentsError", "IncompatibleInputsError", "Job", "JobCancelledError", "JobError",
    "JobFailedError", "JobState", "KestrinError", "Library", "LibraryNotFoundError",
    "NoFreeSlotError", "NoSpaceError", "NoThreadError", "StartError", "UnreadableInputError", "check",
    "default_library", "join", "load", "probe", "version",
]

_default: Optional[Library] = None
_default_lock = threading.Lock()


def load(path: Optional[os.PathLike[str] | str | bytes] = None) -> Library:
    """Loads the library (from path, or by the usual search) and makes it the
    one the module functions use. Returns the Library."""
    global _default
    library = Library(path)
    with _default_lock:
        _default = library
    return library


def default_library() -> Library:
    """The Library the module functions use, loading it on first use."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default


def version() -> str:
    """The library's version text, e.g. "1.0.0 (libavformat 59.27.100)"."""
    return default_library().version()


def probe(path: PathLike) -> Report:
    """The probe report of one media file as a dict (see Library.probe)."""
    return default_library().probe(path)


def check(paths: Sequence[PathLike], out: Optional[PathLike] = None) -> Report:
    """The compatibility verdict for any number of paths as a dict; with out,
    also what a join into it would write (see Library.check)."""
    return default_library().check(paths, out)


def join(paths: Sequence[PathLike], out: PathLike, on_progress: Optional[ProgressCallback] = None,
         poll: float = 0.1, slot_timeout: Optional[float] = None, *, chapters: str = "keep",
         title: Optional[str] = None) -> Report:
    """Joins paths into out and returns the result report.

    paths are the inputs in joining order (str, bytes or path objects); the
    extension of out picks the container. When all four job slots are taken,
    join waits for one to come free, for at most slot_timeout seconds when
    that is given (then NoFreeSlotError), so any number of threads may join
    at once.

    on_progress, when given, is called with each progress report (a dict)
    about every poll seconds and once more at the end; returning False from
    it cancels the job. A refused start raises a StartError subclass, a
    failed or cancelled job JobFailedError or JobCancelledError (with the
    result report in .result; a failure on the output names it and the
    operating system's reason, and a full disk raises NoSpaceError, an
    OSError that is a JobFailedError too). The result report has, besides
    the library's figures, "written_ms" (the output's own length) and
    "ended_early" (the inputs whose packets ended before their declared
    length). The job's slot is always freed; on an
    exception the job is cancelled first and its partial output removed.

    Any number of paths: more than 32 are joined in rounds through
    intermediate files beside out, with one progress over the whole and no
    intermediate left behind (see Library.join); NoSpaceError when there is
    not room for them.

    chapters="inputs" gives the output one chapter per input, at its start
    and titled from its title tag or file name; "both" those and the
    inputs' own chapters; "keep" (the default) the inputs' own only. title
    sets the output's title tag.
    """
    return default_library().join(paths, out, on_progress=on_progress, poll=poll,
                                  slot_timeout=slot_timeout, chapters=chapters, title=title)
