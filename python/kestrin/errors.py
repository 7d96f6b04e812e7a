# mypy: no-warn-unused-ignores
"""Exceptions raised by the kestrin binding."""

from __future__ import annotations

import errno
import os
from typing import TYPE_CHECKING, Any, Optional

if TYPE_CHECKING:
    from ._reports import Difference, ResultReport


class KestrinError(Exception):
    """Base of every error the binding raises on the library's behalf."""


class LibraryNotFoundError(KestrinError, OSError):
    """The shared object could not be loaded."""


class StartError(KestrinError):
    """kestrin_start refused the job; ``code`` is its negative result.

    ``reason`` says why in a few words ("need at least 2 input files (got
    1)", the check's "audio format mismatch: file 2"), and ``difference``,
    where the refusal is about one file of the list, names it with the
    values compared and what would help (the shape of an entry of a
    check's "differences"); None otherwise."""

    code = 0
    reason: str
    difference: Optional[Difference]

    def __init__(self, message: str, reason: str = "",
                 difference: Optional[Difference] = None) -> None:
        super().__init__(message)
        self.reason = reason
        self.difference = difference


class BadArgumentsError(StartError):
    """Fewer than two inputs, a path too long, or an output that is an input
    or a file another unfinished job uses; ``reason`` says which (e.g. "the
    output b.mp4 is one of the inputs")."""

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
    cannot store their streams as they are, or no format writes the output's
    name (the message then gives the library's reason, e.g. "the mp4 format
    cannot store stream 1 (pcm_s16be)", "cannot create output")."""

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
        self.errno = errno.ENOSPC
        self.strerror = os.strerror(errno.ENOSPC)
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

    def __init__(self, message: str, result: ResultReport) -> None:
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
# failed in JobFailedError): here it is always ENOSPC. mypy before 1.4
# (Debian 12's) reports the two as conflicting, later ones do not, hence the
# file's no-warn-unused-ignores.
class _DiskFullError(NoSpaceError, JobFailedError):  # type: ignore[misc]
    """A job that failed writing because the disk is full."""

    def __init__(self, message: str, result: ResultReport, filename: str) -> None:
        JobFailedError.__init__(self, message, result)
        self.errno = errno.ENOSPC
        self.strerror = os.strerror(errno.ENOSPC)
        self.filename = filename


def failed_join(result: ResultReport, out: str) -> JobFailedError:
    """The exception for a failed job's result report: the library's error
    text, and, where a system call failed, the output and the reason;
    NoSpaceError (a JobFailedError too) for a full disk."""
    message = f"join failed: {result.get('error', '')}"
    if result.get("os_error"):
        message += f": {out}: {result['os_error']}"
    if result.get("errno") == errno.ENOSPC:
        return _DiskFullError(message, result, out)
    return JobFailedError(message, result)


class JobCancelledError(JobError):
    """The job was cancelled; its partial output has been removed."""


class OutputExistsError(StartError, FileExistsError):
    """kestrin.join was asked to write an output that exists, without
    overwrite=True; nothing was started. ``filename`` is the output."""

    def __init__(self, path: str) -> None:
        reason = f"{path} exists; pass overwrite=True to replace it"
        FileExistsError.__init__(self, errno.EEXIST, reason, path)
        self.reason = reason
        self.difference = None

    def __str__(self) -> str:
        return self.reason


class ProbeError(KestrinError):
    """kestrin.probe could not describe the file: ``error`` is the library's
    text ("open: Permission denied", "no stream info"), ``path`` the file.
    A file that does not exist raises FileNotFoundError instead."""

    def __init__(self, path: str, error: str) -> None:
        super().__init__(f"cannot probe {path}: {error}")
        self.path = path
        self.error = error


def probe_failure(path: str, error: str) -> Exception:
    """The exception for a probe report's error: FileNotFoundError where the
    open failed for want of the file, else ProbeError."""
    if error == "open: " + os.strerror(errno.ENOENT):
        return FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), path)
    return ProbeError(path, error)
