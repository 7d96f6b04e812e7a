"""Waiting for one of the library's four job slots to come free.

The library refuses a start when every slot is taken and never says when one
frees. Every Job freed through this package bumps a process-wide count and
wakes the waiters, which then try again; a slot freed by other code in the
process (C callers of the same library) is noticed by a retry every quarter
second.
"""

from __future__ import annotations

import threading
import time
from typing import Callable, Optional

NO_FREE_SLOT = -2
_RECHECK_SECONDS = 0.25

_freed = threading.Condition()
_frees = 0


def slot_freed() -> None:
    """Called after every kestrin_free of this package."""
    global _frees
    with _freed:
        _frees += 1
        _freed.notify_all()


def start_when_free(start: Callable[[], int], timeout: Optional[float]) -> int:
    """Calls start() until it gives anything but "no free slot", waiting for
    frees in between; after timeout seconds (None: no limit) the last result
    stands."""
    deadline = None if timeout is None else time.monotonic() + max(timeout, 0.0)
    while True:
        # Read before the attempt, so a free that lands between a refused
        # start and the wait below still counts as news.
        with _freed:
            seen = _frees
        code = start()
        if code != NO_FREE_SLOT:
            return code
        with _freed:
            while _frees == seen:
                pause = _RECHECK_SECONDS
                if deadline is not None:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return code
                    pause = min(pause, left)
                if not _freed.wait(pause):
                    break
