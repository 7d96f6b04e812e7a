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
and its texts copied before the next call can rewrite them. The reports are
dicts, typed for type checkers as ProbeReport, CheckReport, ProgressReport
and ResultReport.
"""

from __future__ import annotations

import os
import threading
from typing import List, Optional, Sequence, Union

from . import _log
from ._paths import PathLike
from ._reports import (CheckReport, Difference, PlannedStream, ProbeReport, ProgressReport,
                       ResultReport, StreamReport)
from .errors import (BadArgumentsError, IncompatibleInputsError, JobCancelledError, JobError,
                     JobFailedError, KestrinError, LibraryNotFoundError, NoFreeSlotError,
                     NoSpaceError, NoThreadError, OutputExistsError, ProbeError, StartError,
                     UnreadableInputError)
from ._log import LogCallback, LogLevel
from .job import Job, JobState, ProgressCallback
from .library import Library

__version__ = "1.0.0"

__all__ = [
    "BadArgumentsError", "CheckReport", "Difference", "IncompatibleInputsError", "Job",
    "JobCancelledError", "JobError", "JobFailedError", "JobState", "KestrinError", "Library",
    "LibraryNotFoundError", "LogCallback", "LogLevel", "NoFreeSlotError", "NoSpaceError",
    "NoThreadError", "OutputExistsError", "PathLike", "PlannedStream", "ProbeError", "ProbeReport",
    "ProgressCallback", "ProgressReport", "ResultReport", "StartError", "StreamReport",
    "UnreadableInputError", "check", "default_library", "get_log_level", "join", "load",
    "probe", "set_log_callback", "set_log_level", "version",
]


def __dir__() -> List[str]:
    # The API, not the modules and names this one imports to build it.
    return sorted(__all__ + ["__version__"])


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


def probe(path: PathLike) -> ProbeReport:
    """The probe report of one media file as a dict (see Library.probe);
    FileNotFoundError for a file that does not exist, ProbeError for one
    the library cannot describe."""
    return default_library().probe(path)


def check(paths: Sequence[PathLike], out: Optional[PathLike] = None) -> CheckReport:
    """The compatibility verdict for any number of paths as a dict, with
    every file refused listed in "differences"; with out, also what a join
    into it would write (see Library.check)."""
    return default_library().check(paths, out)


def join(paths: Sequence[PathLike], out: PathLike, on_progress: Optional[ProgressCallback] = None,
         poll: float = 0.1, slot_timeout: Optional[float] = None, *, chapters: str = "keep",
         title: Optional[str] = None, overwrite: bool = False) -> ResultReport:
    """Joins paths into out and returns the result report.

    paths are the inputs in joining order (str, bytes or path objects); the
    extension of out picks the container. An existing out is refused with
    OutputExistsError (a FileExistsError) unless overwrite is true, as the
    command refuses it without --force; with overwrite=True it is replaced
    once the join completes, and left as it was by a join that does not
    complete.

    When all four job slots are taken, join
    waits for one to come free, for at most slot_timeout seconds when that
    is given (then NoFreeSlotError), so any number of threads may join at
    once.

    on_progress, when given, is called with each progress report (a dict)
    about every poll seconds and once more at the end; returning False from
    it cancels the job. A refused start raises a StartError subclass (its
    ``reason`` says why; for inputs that differ or cannot be read,
    ``difference`` names the file, both values and what would help), a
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
                                  slot_timeout=slot_timeout, chapters=chapters, title=title,
                                  overwrite=overwrite)


def set_log_level(level: Union[int, str]) -> Union[LogLevel, int]:
    """Sets how much FFmpeg prints: a LogLevel, FFmpeg's own number, or a
    level's name ("quiet", "error", "warning", "info", "debug", ...).
    Returns the level it replaces. FFmpeg's level is the process's: every
    job and thread shares it, and other code using FFmpeg in the process
    too. By default FFmpeg prints at "info" to standard error."""
    return _log.set_log_level(default_library(), level)


def get_log_level() -> Union[LogLevel, int]:
    """FFmpeg's log level now (see set_log_level)."""
    return _log.get_log_level(default_library())


def set_log_callback(log: Optional[LogCallback]) -> None:
    """Sends FFmpeg's messages to log(level, text) instead of standard
    error, those at or above the log level (see set_log_level); None sends
    them back to FFmpeg's own printing. log is called on whichever thread
    FFmpeg speaks from (a join's worker too) and must not call kestrin
    itself; an exception it raises is dropped. Like the level, this is
    the process's. FFmpeg calls it for messages below the level too, which
    it then skips: at a low level a join may run a little slower."""
    _log.set_log_callback(default_library(), log)
