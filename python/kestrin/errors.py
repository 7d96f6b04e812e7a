"""Exceptions raised by the kestrin binding."""

import errno as _errno
import os as _os
from typing import Any, Dict, Optional


class KestrinError(Exception):
    """Base of every error the binding raises on the library's behalf."""


class LibraryNotFoundError(KestrinError, OSError):
    """The shared object could not be loaded."""


class StartError(KestrinError):
    """kestrin_start refused the job; ``code`` is its negative result."""

    code = 0

    def __init__(self, message):
        super().__init__(message)


class BadArgumentsError(StartError):
    """Fewer than two inputs, a path too long, or an output that is an input
    or a file another unfinished job uses."""

    code = -1


class NoFreeSlotError(StartError):
    """All four job slots are taken."""

    code = -2


class UnreadableInputError(StartError):
    """An input cannot be opened or read."""

    code = -3


class NoThreadError(StartError):
    """The worker thread could not be started."""

    code = -4


class IncompatibleInputsError(StartError):
    """The inputs cannot be joined without re-encoding, or the output's format
    cannot store their streams (the message then gives the library's reason,
    e.g. "the mp4 format cannot store stream 1 (pcm_s16be)")."""

    code = -5


class NoSpaceError(StartError, OSError):
    """No room for the output: the output's folder has too little free space
    for a join in rounds (intermediate files and the output: about twice the
    inputs), found before anything is written; or a join, of any number of
    files, failed writing because the disk is full (then it is a
    JobFailedError too, with the result report in ``result``). An OSError
    whose ``errno`` is ENOSPC and whose ``filename`` is the output."""

    def __init__(self, message: str, filename: Optional[str] = None) -> None:
        super().__init__(message)
        self.errno = _errno.ENOSPC
        self.strerror = _os.strerror(_errno.ENOSPC)
        self.filename = filename

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


START_ERRORS = {
    cls.code: cls
    for cls in (BadArgumentsError, NoFreeSlotError, UnreadableInputError, NoThreadError,
                IncompatibleInputsError)
}

START_WORDS = {
    -1: "bad arguments",
    -2: "no free job slot",
    -3: "an input cannot be read",
    -4: "the worker thread could not be started",
    -5: "inputs differ",
}


class JobError(KestrinError):
    """A started job did not complete; ``result`` is its result report."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


class JobFailedError(JobError):
    """The job stopped on an error, which ``result["error"]`` holds. Where a
    system call on the output failed (opening, writing, renaming it),
    ``os_error`` is the operating system's reason and ``errno`` its number,
    else both are None."""

    os_error: Optional[str]
    errno: Optional[int]

    def __init__(self, message: str, result: Any) -> None:
        super().__init__(message, result)
        self.os_error = result.get("os_error") if isinstance(result, dict) else None
        self.errno = result.get("errno") if isinstance(result, dict) else None


# Both bases have an errno (an int in OSError, None where no system call
# failed in JobFailedError): here it is always ENOSPC.
class _DiskFullError(NoSpaceError, JobFailedError):  # type: ignore[misc]
    """A job that failed writing because the disk is full."""

    def __init__(self, message: str, result: Dict[str, Any], filename: str) -> None:
        JobFailedError.__init__(self, message, result)
        self.errno = _errno.ENOSPC
        self.strerror = _os.strerror(_errno.ENOSPC)
        self.filename = filename


def failed_join(result: Dict[str, Any], out: str) -> JobFailedError:
    """The exception for a failed job's result report: the library's error
    text, and, where a system call failed, the output and the reason;
    NoSpaceError (a JobFailedError too) for a full disk."""
    message = f"join failed: {result.get('error', '')}"
    if result.get("os_error"):
        message += f": {out}: {result['os_error']}"
    if result.get("errno") == _errno.ENOSPC:
        return _DiskFullError(message, result, out)
    return JobFailedError(message, result)


class JobCancelledError(JobError):
    """The job was cancelled; its partial output has been removed."""
