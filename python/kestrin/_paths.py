"""Paths as the library takes them: bytes, and a line-feed separated list."""

from __future__ import annotations

import os
from typing import List, Sequence, Union

# What a path may be given as: text, bytes or a path object of either.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

MAX_INPUTS = 32
MAX_INPUT_BYTES = 1199
MAX_OUTPUT_BYTES = 1198


def encode_path(path: PathLike) -> bytes:
    """One path as bytes for the file system, refusing what C cannot carry."""
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise ValueError(f"path holds a NUL byte: {path!r}")
    return raw


def encode_entries(paths: Sequence[PathLike]) -> List[bytes]:
    """A sequence of paths as the entries of path lists, in any number.

    Entries the library would split, trim or skip are refused here, so that
    the list it reads is exactly the list given.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a sequence of paths, not a single path")
    entries = [encode_path(p) for p in paths]
    for raw in entries:
        if not raw:
            raise ValueError("an input path is empty")
        if b"\n" in raw:
            raise ValueError(f"an input path holds a line feed: {raw!r}")
        if raw.endswith((b" ", b"\r")):
            raise ValueError(f"an input path ends in a space or carriage return: {raw!r}")
        if len(raw) > MAX_INPUT_BYTES:
            raise ValueError(f"an input path is longer than {MAX_INPUT_BYTES} bytes")
    return entries


def encode_list(paths: Sequence[PathLike]) -> bytes:
    """A sequence of at most MAX_INPUTS paths as one path list (see
    encode_entries); the library refuses longer lists whole."""
    entries = encode_entries(paths)
    if len(entries) > MAX_INPUTS:
        raise ValueError(f"at most {MAX_INPUTS} inputs go into one job (got {len(entries)}); "
                         "kestrin.join and kestrin.check take any number")
    return b"\n".join(entries)
