"""One background join, from kestrin_start to kestrin_free."""

from __future__ import annotations

import asyncio
import enum
import os
import threading
import time
import weakref
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, cast

from . import _native, _paths, _refusals, _slots
from ._reports import ProgressReport, ResultReport
from .errors import (START_ERRORS, START_WORDS, IncompatibleInputsError, JobCancelledError,
                     KestrinError, NoFreeSlotError, StartError, failed_join)

if TYPE_CHECKING:
    from .library import Library

Report = Dict[str, Any]
# Called with each progress report; returning False cancels the job.
ProgressCallback = Callable[[ProgressReport], Optional[bool]]


class JobState(enum.IntEnum):
    """The state codes of kestrin_status and of every report's "state", as
    kestrin.h names them: 0 JOB_PENDING, 2 JOB_RUNNING, 3 JOB_DONE,
    4 JOB_CANCELLED, 5 JOB_FAILED (no state has the number 1)."""

    PENDING = 0
    RUNNING = 2
    DONE = 3
    CANCELLED = 4
    FAILED = 5


FINAL_STATES = (JobState.DONE, JobState.CANCELLED, JobState.FAILED)

CHAPTER_CHOICES = ("keep", "inputs", "both")
_TITLE_BYTES = 1023


def options_text(chapters: str = "keep", title: Optional[str] = None) -> bytes:
    """The options text of kestrin_start_with; ValueError for a choice it
    does not take (the library would only answer "bad arguments")."""
    if chapters not in CHAPTER_CHOICES:
        raise ValueError(f"chapters must be one of {', '.join(CHAPTER_CHOICES)}, not {chapters!r}")
    text = f"chapters={chapters}\n".encode()
    if title is not None:
        encoded = title.encode("utf-8", "surrogateescape")
        if b"\n" in encoded or b"\r" in encoded:
            raise ValueError("the title cannot hold a line break")
        if len(encoded) > _TITLE_BYTES:
            raise ValueError(f"the title is longer than {_TITLE_BYTES} bytes")
        text += b"title=" + encoded + b"\n"
    return text


def verdict_error(library: Library, code: int, verdict: Report,
                  entries: Sequence[bytes]) -> StartError:
    """The StartError of a start refused for an unreadable (-3) or a
    differing (-5) input, from the check's verdict on the same list: its
    reason, and the file it names with both values and what would help."""
    words = START_WORDS[code]
    why = verdict.get("reason") or verdict.get("error") or ""
    difference = _refusals.verdict_difference(library, verdict, entries)
    message = f"{words}: {why}" if why else words
    if difference is not None:
        message += ": " + _refusals.in_words(difference, os.fsdecode(entries[0]))
    return START_ERRORS[code](message, why, difference)


def _same_place(a: bytes, b: bytes) -> bool:
    """Whether two paths name one file, as kestrin_start judges it: the same
    text, the same file, or one name in one folder."""
    if a == b:
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        pass

    def place(path: bytes) -> bytes:
        folder, name = os.path.split(path)
        return os.path.join(os.path.realpath(folder or b"."), name)

    return place(a) == place(b)


# The jobs of this package not yet freed, for the reason of a refused output.
_live_jobs: "weakref.WeakSet[Job]" = weakref.WeakSet()


def bad_arguments_reason(entries: Sequence[bytes], out: bytes) -> str:
    """Why kestrin_start refuses these arguments (its -1), as it judges them."""
    shown = os.fsdecode(out)
    if not out:
        return "the output path is empty"
    if len(out) > _paths.MAX_OUTPUT_BYTES:
        return f"the output path is longer than {_paths.MAX_OUTPUT_BYTES} bytes"
    if len(entries) < 2:
        return f"need at least 2 input files (got {len(entries)})"
    if any(_same_place(out, entry) for entry in entries):
        return f"the output {shown} is one of the inputs"
    for job in list(_live_jobs):
        if job.freed or job._state_now() in FINAL_STATES:
            continue
        if _same_place(out, job._out):
            return f"the output {shown} is the output of another unfinished job"
        if any(_same_place(out, entry) for entry in job._entries):
            return f"the output {shown} is an input of another unfinished job"
    return f"the output {shown} is the output or an input of another unfinished job"


def _start_error(library: Library, code: int, entries: List[bytes], out: bytes,
                 slot_timeout: Optional[float]) -> StartError:
    words = START_WORDS.get(code, f"unknown start result {code}")
    # The start result does not say which file or why; the check does.
    if code in (-3, -5):
        verdict = _native.decode_report(
            library._native.call("kestrin_check", b"\n".join(entries)))
        return verdict_error(library, code, verdict, entries)
    if code == -1:
        reason = bad_arguments_reason(entries, out)
        return START_ERRORS[code](f"{words}: {reason}", reason)
    if code == NoFreeSlotError.code and slot_timeout is not None:
        words = f"{words} within {slot_timeout:g} s"
    return START_ERRORS.get(code, StartError)(words, words)


def _output_refusal(native: _native.Native, job_id: int) -> Optional[str]:
    """The reason of a job kestrin_start refused before any file was opened
    (an output whose format cannot store the first input's streams, or that
    no format writes), or None."""
    if native.call("kestrin_status", job_id) != JobState.FAILED:
        return None
    result = _native.decode_report(native.call("kestrin_result", job_id))
    return result.get("error", "refused") if result.get("refused") else None


def _free_slot(native: _native.Native, job_id: int, lock: threading.Lock) -> None:
    with lock:
        native.call("kestrin_free", job_id)
    _slots.slot_freed()


class Job:
    """A join running in the background in one of the library's four slots.

    Job(paths, out) starts the join of paths (a sequence of str, bytes or
    path objects, in joining order) into out and returns at once. When all
    four slots are taken it raises NoFreeSlotError, unless wait_for_slot is
    true: then it waits until a slot comes free, for at most slot_timeout
    seconds when that is given (None waits as long as it takes).

    chapters and title are the join's options: chapters "keep" (every
    input's own chapters, the default), "inputs" (one chapter per input at
    its start, titled from its title tag or file name) or "both" (those and
    the inputs' own); title the output's title tag in place of the first
    input's ("" for none). ValueError for a value outside those.

    Like the library, a Job replaces an existing file at out once the join
    completes (kestrin.join refuses one unless given overwrite=True).

    Use it as a context manager, or call free(): until then the slot stays
    taken, even after the job has finished. Freeing a job that still runs
    cancels it, waits for its worker and removes the partial output; a job
    that is garbage-collected unfreed is freed then.
    """

    id: int
    _entries: List[bytes]
    _out: bytes

    def __init__(self, paths: Sequence[_paths.PathLike], out: _paths.PathLike,
                 library: Optional[Library] = None, *, wait_for_slot: bool = False,
                 slot_timeout: Optional[float] = None, chapters: str = "keep",
                 title: Optional[str] = None) -> None:
        if library is None:
            from . import default_library
            library = default_library()
        self._library = library
        native = library._native
        encoded_list = _paths.encode_list(paths)
        encoded_out = _paths.encode_path(out)
        options = options_text(chapters, title)
        self._entries = encoded_list.split(b"\n") if encoded_list else []
        self._out = encoded_out

        def start() -> int:
            return int(native.call("kestrin_start_with", encoded_list, encoded_out, options))

        code = _slots.start_when_free(start, slot_timeout) if wait_for_slot else start()
        if code < 0:
            raise _start_error(library, code, self._entries, encoded_out,
                               slot_timeout if wait_for_slot else None)
        self.id = code
        self._free_lock = threading.Lock()
        self._finalizer = weakref.finalize(self, _free_slot, native, code, self._free_lock)
        refusal = _output_refusal(native, code)
        if refusal:
            self.free()
            raise IncompatibleInputsError(f"the output cannot take the inputs: {refusal}",
                                          refusal)
        _live_jobs.add(self)

    def _call(self, name: str) -> Any:
        with self._free_lock:
            if not self._finalizer.alive:
                raise KestrinError(f"job {self.id} is already freed")
            return self._library._native.call(name, self.id)

    def status(self) -> JobState:
        """The job's JobState."""
        return JobState(self._call("kestrin_status"))

    def _state_now(self) -> int:
        """The state, or -1 once freed (never raises)."""
        try:
            return int(self._call("kestrin_status"))
        except KestrinError:
            return -1

    def progress(self) -> ProgressReport:
        """The progress report as a dict (state, percent, files, times, packets)."""
        return cast(ProgressReport, _native.decode_report(self._call("kestrin_progress")))

    def result(self) -> ResultReport:
        """The result report as a dict; final once status() is final."""
        return cast(ResultReport, _native.decode_report(self._call("kestrin_result")))

    def cancel(self) -> None:
        """Asks the job to stop at its next packet; a finished job is not affected."""
        self._call("kestrin_cancel")

    @property
    def freed(self) -> bool:
        """Whether free() has released the slot."""
        return not self._finalizer.alive

    def free(self) -> None:
        """Releases the slot, cancelling and waiting for the job if it still runs.
        Freeing twice does nothing."""
        self._finalizer()

    def _look(self, on_progress: Optional[ProgressCallback]) -> JobState:
        """One poll: the state, and the callback's word on cancelling."""
        state = self.status()
        if on_progress is not None and on_progress(self.progress()) is False:
            self.cancel()
        return state

    def _final_result(self, state: JobState) -> ResultReport:
        result = self.result()
        if state == JobState.FAILED:
            raise failed_join(result, os.fsdecode(self._out))
        if state == JobState.CANCELLED:
            raise JobCancelledError("join cancelled", result)
        return result

    def wait(self, on_progress: Optional[ProgressCallback] = None,
             poll: float = 0.1) -> ResultReport:
        """Waits for the job to end and returns its result report.

        on_progress is called as in Library.join; returning False cancels.
        Raises JobFailedError or JobCancelledError when the job does not
        complete; the job stays unfreed either way.
        """
        while True:
            state = self._look(on_progress)
            if state in FINAL_STATES:
                return self._final_result(state)
            time.sleep(poll)

    async def wait_async(self, on_progress: Optional[ProgressCallback] = None,
                         poll: float = 0.1) -> ResultReport:
        """wait() for asyncio programs: polls every poll seconds with
        asyncio.sleep, so the event loop runs other tasks meanwhile.

        Each poll is a short call into the library (it never waits for the
        worker); on_progress runs on the loop's thread. Cancelling the
        awaiting task leaves the job running and unfreed, like any other
        exception out of wait().
        """
        while True:
            state = self._look(on_progress)
            if state in FINAL_STATES:
                return self._final_result(state)
            await asyncio.sleep(poll)

    def __enter__(self) -> Job:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.free()

    def __repr__(self) -> str:
        return f"<kestrin.Job {self.id}{' freed' if self.freed else ''}>"
