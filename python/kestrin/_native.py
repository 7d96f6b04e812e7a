"""Loading libkestrin and calling it, one call at a time.

The library takes no lock, and its probe and check texts live in buffers
shared by the whole process. ctypes lets go of the interpreter lock during a
foreign call, so Python threads would otherwise overlap inside it: every call
here holds one lock, and the text it returns is copied into a Python bytes
object (ctypes does that for ``c_char_p`` results) before the lock goes.
"""

import ctypes
import json
import os
import threading

from .errors import LibraryNotFoundError

SONAME = "libkestrin.so.1"

_CALL_LOCK = threading.Lock()

_SIGNATURES = {
    "kestrin_probe": ([ctypes.c_char_p], ctypes.c_char_p),
    "kestrin_check": ([ctypes.c_char_p], ctypes.c_char_p),
    "kestrin_start": ([ctypes.c_char_p, ctypes.c_char_p], ctypes.c_int32),
    "kestrin_status": ([ctypes.c_int32], ctypes.c_int32),
    "kestrin_progress": ([ctypes.c_int32], ctypes.c_char_p),
    "kestrin_result": ([ctypes.c_int32], ctypes.c_char_p),
    "kestrin_cancel": ([ctypes.c_int32], None),
    "kestrin_free": ([ctypes.c_int32], None),
    "kestrin_version": ([], ctypes.c_char_p),
}


def _candidates(path):
    if path is not None:
        return [os.fsdecode(path)]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in (SONAME, "libkestrin.so")]
    # A bare name goes through the dynamic loader's own search.
    return [p for p in beside if os.path.exists(p)] + [SONAME]


def open_library(path=None):
    """The loaded shared object and the path it was found under."""
    failures = []
    for candidate in _candidates(path):
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    raise LibraryNotFoundError("cannot load the kestrin library (" + "; ".join(failures) + ")")


def decode_report(raw):
    """A JSON text of the library as a dict. Paths in it keep their bytes:
    os.fsencode gives back what the file system holds."""
    return json.loads(raw.decode("utf-8", "surrogateescape"))


class Native:
    """The nine functions of one loaded copy of the library."""

    def __init__(self, path=None):
        self._cdll, self.path = open_library(path)
        for name, (argtypes, restype) in _SIGNATURES.items():
            function = getattr(self._cdll, name)
            function.argtypes = argtypes
            function.restype = restype

    def call(self, name, *args):
        with _CALL_LOCK:
            return getattr(self._cdll, name)(*args)
