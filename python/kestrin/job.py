"""One background join, from kestrin_start to kestrin_free."""

import enum
import threading
import time
import weakref

from . import _native, _paths
from .errors import (START_ERRORS, START_WORDS, JobCancelledError, JobFailedError, KestrinError,
                     StartError)


class JobState(enum.IntEnum):
    PENDING = 0
    RUNNING = 2
    DONE = 3
    CANCELLED = 4
    FAILED = 5


FINAL_STATES = (JobState.DONE, JobState.CANCELLED, JobState.FAILED)


def _start_error(library, code, encoded_list):
    words = START_WORDS.get(code, f"unknown start result {code}")
    # The start result does not say which file or why; the check does.
    if code in (-3, -5):
        verdict = _native.decode_report(library._native.call("kestrin_check", encoded_list))
        why = verdict.get("reason") or verdict.get("error")
        if why:
            words = f"{words}: {why}"
    return START_ERRORS.get(code, StartError)(words)


def _free_slot(native, job_id, lock):
    with lock:
        native.call("kestrin_free", job_id)


class Job:
    """A join running in the background in one of the library's four slots.

    Use it as a context manager, or call free(): until then the slot stays
    taken, even after the job has finished. Freeing a job that still runs
    cancels it, waits for its worker and removes the partial output; a job
    that is garbage-collected unfreed is freed then.
    """

    def __init__(self, paths, out, library=None):
        if library is None:
            from . import default_library
            library = default_library()
        self._library = library
        native = library._native
        encoded_list = _paths.encode_list(paths)
        code = native.call("kestrin_start", encoded_list, _paths.encode_path(out))
        if code < 0:
            raise _start_error(library, code, encoded_list)
        self.id = code
        self._free_lock = threading.Lock()
        self._finalizer = weakref.finalize(self, _free_slot, native, code, self._free_lock)

    def _call(self, name):
        with self._free_lock:
            if not self._finalizer.alive:
                raise KestrinError(f"job {self.id} is already freed")
            return self._library._native.call(name, self.id)

    def status(self):
        """The job's JobState."""
        return JobState(self._call("kestrin_status"))

    def progress(self):
        """The progress report as a dict (state, percent, files, times, packets)."""
        return _native.decode_report(self._call("kestrin_progress"))

    def result(self):
        """The result report as a dict; final once status() is final."""
        return _native.decode_report(self._call("kestrin_result"))

    def cancel(self):
        """Asks the job to stop at its next packet; a finished job is not affected."""
        self._call("kestrin_cancel")

    @property
    def freed(self):
        return not self._finalizer.alive

    def free(self):
        """Releases the slot, cancelling and waiting for the job if it still runs.
        Freeing twice does nothing."""
        self._finalizer()

    def wait(self, on_progress=None, poll=0.1):
        """Waits for the job to end and returns its result report.

        on_progress is called as in Library.join; returning False cancels.
        Raises JobFailedError or JobCancelledError when the job does not
        complete; the job stays unfreed either way.
        """
        while True:
            state = self.status()
            if on_progress is not None:
                if on_progress(self.progress()) is False:
                    self.cancel()
            if state in FINAL_STATES:
                break
            time.sleep(poll)
        result = self.result()
        if state == JobState.FAILED:
            raise JobFailedError(f"join failed: {result.get('error', '')}", result)
        if state == JobState.CANCELLED:
            raise JobCancelledError("join cancelled", result)
        return result

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.free()
        return False

    def __repr__(self):
        return f"<kestrin.Job {self.id}{' freed' if self.freed else ''}>"
