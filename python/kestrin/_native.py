"""Loading libkestrin and calling it, one call at a time.

The library takes no lock, and its probe and check texts live in buffers
shared by the whole process. ctypes lets go of the interpreter lock during a
foreign call, so Python threads would otherwise overlap inside it: every call
here holds one lock, and the text it returns is copied into a Python bytes
object (ctypes does that for ``c_char_p`` results) before the lock goes.
"""

from __future__ import annotations

import ctypes
import json
import os
import threading
from typing import Any, Dict, List, Optional, Tuple

from .errors import LibraryNotFoundError

SONAME = "libkestrin.so.1"
# Names the shared object to load when no path is given in the program.
LIBRARY_VARIABLE = "KESTRIN_LIBRARY"

_CALL_LOCK = threading.Lock()

_SIGNATURES = {
    "kestrin_probe": ([ctypes.c_char_p], ctypes.c_char_p),
    "kestrin_check": ([ctypes.c_char_p], ctypes.c_char_p),
    "kestrin_plan": ([ctypes.c_char_p, ctypes.c_char_p], ctypes.c_char_p),
    "kestrin_start": ([ctypes.c_char_p, ctypes.c_char_p], ctypes.c_int32),
    "kestrin_start_with": ([ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p], ctypes.c_int32),
    "kestrin_status": ([ctypes.c_int32], ctypes.c_int32),
    "kestrin_progress": ([ctypes.c_int32], ctypes.c_char_p),
    "kestrin_result": ([ctypes.c_int32], ctypes.c_char_p),
    "kestrin_cancel": ([ctypes.c_int32], None),
    "kestrin_free": ([ctypes.c_int32], None),
    "kestrin_version": ([], ctypes.c_char_p),
}


def _candidates(path: Optional[os.PathLike[str] | str | bytes]) -> List[str]:
    if path is not None:
        return [os.fsdecode(path)]
    # The variable is a request like an explicit path: what it names is
    # loaded or nothing is, so a mistyped value never goes unnoticed.
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in (SONAME, "libkestrin.so")]
    # A bare name goes through the dynamic loader's own search.
    return [p for p in beside if os.path.exists(p)] + [SONAME]


def open_library(path: Optional[os.PathLike[str] | str | bytes] = None
                 ) -> Tuple[ctypes.CDLL, str]:
    """The loaded shared object and the path it was found under."""
    failures = []
    for candidate in _candidates(path):
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    raise LibraryNotFoundError("cannot load the kestrin library (" + "; ".join(failures) + ")")


def decode_report(raw: bytes) -> Dict[str, Any]:
    """A JSON text of the library as a dict. Paths in it keep their bytes:
    os.fsencode gives back what the file system holds."""
    report: Dict[str, Any] = json.loads(raw.decode("utf-8", "surrogateescape"))
    return report


class Native:
    """The nine functions of one loaded copy of the library."""

    path: str

    def __init__(self, path: Optional[os.PathLike[str] | str | bytes] = None) -> None:
        self._cdll, self.path = open_library(path)
        for name, (argtypes, restype) in _SIGNATURES.items():
            function = getattr(self._cdll, name)
            function.argtypes = argtypes
            function.restype = restype

    def call(self, name: str, *args: Any) -> Any:
        with _CALL_LOCK:
            return getattr(self._cdll, name)(*args)
