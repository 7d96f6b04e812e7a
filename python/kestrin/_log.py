"""FFmpeg's own messages: how many it prints, and where they go.

The library leaves FFmpeg's log level and callback as the process has them,
so the binding sets them in the libavutil the library itself loaded: its
functions are looked up through the library's handle, which the dynamic
loader searches together with the objects the library depends on. Both
settings are the process's, for every job and thread alike.
"""

from __future__ import annotations

import atexit
import ctypes
import enum
import threading
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Union

if TYPE_CHECKING:
    from .library import Library

# Called with FFmpeg's level of the message and its text (one line, or a
# piece of one, with its line feed where the line ends).
LogCallback = Callable[[int, str], None]

_CALLBACK_TYPE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                                  ctypes.c_void_p)
_LINE_BYTES = 2048


class LogLevel(enum.IntEnum):
    """FFmpeg's log levels (AV_LOG_*): a level shows its messages and those
    of every level above it in this list."""

    QUIET = -8
    PANIC = 0
    FATAL = 8
    ERROR = 16
    WARNING = 24
    INFO = 32
    VERBOSE = 40
    DEBUG = 48
    TRACE = 56


class _Ffmpeg:
    """libavutil's log functions as the library loaded them."""

    def __init__(self, library: Library) -> None:
        cdll: Any = library._native._cdll
        self.set_level = cdll.av_log_set_level
        self.set_level.argtypes, self.set_level.restype = [ctypes.c_int], None
        self.get_level = cdll.av_log_get_level
        self.get_level.argtypes, self.get_level.restype = [], ctypes.c_int
        self.set_callback = cdll.av_log_set_callback
        self.set_callback.argtypes, self.set_callback.restype = [ctypes.c_void_p], None
        self.format_line = cdll.av_log_format_line2
        self.format_line.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                                     ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int)]
        self.format_line.restype = ctypes.c_int
        self.default_callback = ctypes.cast(cdll.av_log_default_callback, ctypes.c_void_p)


_lock = threading.Lock()
# Every callback FFmpeg was given, kept alive: a thread may still be inside
# one after another has taken its place.
_kept: List[Any] = []
_restore_registered = False


def _level_value(level: Union[int, str]) -> int:
    if isinstance(level, str):
        try:
            return int(LogLevel[level.upper()])
        except KeyError:
            names = ", ".join(name.lower() for name in LogLevel.__members__)
            raise ValueError(f"unknown log level {level!r} (one of {names})") from None
    return int(level)


def set_log_level(library: Library, level: Union[int, str]) -> LogLevel | int:
    """Sets FFmpeg's log level; returns the one it replaces."""
    ffmpeg = _Ffmpeg(library)
    value = _level_value(level)
    with _lock:
        previous = int(ffmpeg.get_level())
        ffmpeg.set_level(value)
    return LogLevel(previous) if previous in LogLevel._value2member_map_ else previous


def get_log_level(library: Library) -> LogLevel | int:
    level = int(_Ffmpeg(library).get_level())
    return LogLevel(level) if level in LogLevel._value2member_map_ else level


def _restore_default(ffmpeg: _Ffmpeg) -> None:
    # Also at exit: FFmpeg must not call into an interpreter going away.
    with _lock:
        ffmpeg.set_callback(ffmpeg.default_callback)


def set_log_callback(library: Library, log: Optional[LogCallback]) -> None:
    """Sends FFmpeg's messages at or above its log level to log, or, with
    None, back to FFmpeg's own printing on standard error."""
    global _restore_registered
    ffmpeg = _Ffmpeg(library)
    if log is None:
        _restore_default(ffmpeg)
        return
    deliver: LogCallback = log
    print_prefix = ctypes.c_int(1)
    line = ctypes.create_string_buffer(_LINE_BYTES)
    format_lock = threading.Lock()

    def receive(context: Optional[int], level: int, fmt: Optional[bytes],
                args: Optional[int]) -> None:
        # Called on whichever thread logs, the join's workers too; the level
        # is FFmpeg's to filter, as its own printing does.
        if level > ffmpeg.get_level():
            return
        with format_lock:
            if ffmpeg.format_line(context, level, fmt, args, line, _LINE_BYTES,
                                  ctypes.byref(print_prefix)) < 0:
                return
            text = line.value.decode("utf-8", "replace")
        try:
            deliver(level, text)
        except Exception:  # an exception cannot travel back through FFmpeg
            pass

    callback = _CALLBACK_TYPE(receive)
    with _lock:
        ffmpeg.set_callback(ctypes.cast(callback, ctypes.c_void_p))
        _kept.append(callback)
        if not _restore_registered:
            atexit.register(_restore_default, ffmpeg)
            _restore_registered = True
