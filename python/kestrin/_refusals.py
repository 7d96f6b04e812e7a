"""Refusals of the check in the user's words, as the kestrin command gives
them: the library's reason as it stands, both files' names, the values the
check compared (from the library's probe reports of the two files: its
reading of them) and what would let the join go ahead.

A reason the binding does not know passes through, with the files named
and the values it gives itself at its end ("(A vs B)").
"""

from __future__ import annotations

import os
import re
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, cast

from . import _native, _paths
from ._reports import Difference

if TYPE_CHECKING:
    from .library import Library

Report = Dict[str, Any]

_FILE = re.compile(r"(?:^|[^A-Za-z])file (\d{1,9})")
_STREAM = re.compile(r"file \d{1,9} stream (\d{1,9})")
_BOTH_VALUES = re.compile(r"\(([^()]+) vs ([^()]+)\)$")
# A stream FFmpeg cannot describe, whatever the first file holds.
_ALONE = ("unknown codec:", "no sample rate:", "no channel count:", "no picture size:")


def named_file(text: str) -> int:
    found = _FILE.search(text)
    return int(found.group(1)) if found else 0


def named_stream(text: str) -> int:
    found = _STREAM.search(text)
    return int(found.group(1)) if found else -1


def _file_name(number: int, path: str) -> str:
    return f"file {number} ({path})"


def _streams(report: Report) -> List[Report]:
    streams = report.get("streams")
    return [s for s in streams if isinstance(s, dict)] if isinstance(streams, list) else []


def _stream(report: Report, index: int) -> Optional[Report]:
    return next((s for s in _streams(report) if s.get("index") == index), None)


def _channels(n: int) -> str:
    return f"{n} channel{'' if n == 1 else 's'}"


def _size(stream: Report) -> str:
    return f"{stream.get('width', 0)}x{stream.get('height', 0)}"


def _audio(stream: Report) -> str:
    return f"{stream.get('sample_rate', 0)} Hz, {_channels(stream.get('channels', 0))}"


def _stream_words(stream: Optional[Report]) -> str:
    """"video h264 160x120", "audio aac 48000 Hz 1 channel", "subtitle mov_text"."""
    if stream is None:
        return "no such stream"
    kind = stream.get("type", "other")
    words = f"{kind} {stream.get('codec', '?')}"
    if kind == "video":
        words += " " + _size(stream)
    elif kind == "audio":
        words += f" {stream.get('sample_rate', 0)} Hz {_channels(stream.get('channels', 0))}"
    return words


def _all_streams(report: Report) -> str:
    return ", ".join(_stream_words(s) for s in _streams(report)) or "no streams"


def _first_differing(first: Report, other: Report, kind: str,
                     differ: Callable[[Report, Report], bool]) -> int:
    for mine in _streams(other):
        theirs = _stream(first, mine.get("index", -1))
        if (theirs is not None and mine.get("type") == kind == theirs.get("type")
                and differ(mine, theirs)):
            return int(mine["index"])
    return -1


def _or_without(help_: str) -> str:
    return help_ + ", or join the others without it"


def explain(reason: str, unreadable: bool, number: int, paths: Sequence[str], first: Report,
            other: Report) -> Difference:
    """The difference for file `number` (from 1) of `paths`, refused with
    `reason` (the library's error when `unreadable`)."""
    path = paths[number - 1] if 0 < number <= len(paths) else ""
    if unreadable:
        return {"file": number, "path": path, "error": reason,
                "advice": _or_without(f"make {_file_name(number, path)} readable")}
    n = f"file {number}"
    stream = named_stream(reason)
    mine, theirs = _stream(other, stream), _stream(first, stream)
    kind = theirs.get("type", "stream") if theirs else "stream"
    value = first_value = ""
    if reason.startswith("stream count mismatch:"):
        value, first_value = _all_streams(other), _all_streams(first)
        advice = f"give {n} the streams file 1 has, in its order"
    elif reason.startswith("codec mismatch:"):
        value, first_value = _stream_words(mine), _stream_words(theirs)
        if mine is not None and theirs is not None and mine.get("type") == theirs.get("type"):
            advice = f"re-encode {n}'s {kind} to {theirs.get('codec', '?')}"
        else:
            advice = f"give {n} the streams file 1 has, in its order"
    elif reason.startswith("audio format mismatch:"):
        stream = _first_differing(first, other, "audio", lambda a, b: _audio(a) != _audio(b))
        a, b = _stream(other, stream), _stream(first, stream)
        if a is not None and b is not None:
            value, first_value = _audio(a), _audio(b)
            target = []
            if a.get("sample_rate") != b.get("sample_rate"):
                target.append(f"{b.get('sample_rate', 0)} Hz")
            if a.get("channels") != b.get("channels"):
                target.append(_channels(b.get("channels", 0)))
            advice = f"re-encode {n}'s audio to {' and '.join(target)}"
        else:
            advice = f"re-encode {n}'s audio as file 1's is"
    elif reason.startswith("resolution mismatch:"):
        stream = _first_differing(first, other, "video", lambda a, b: _size(a) != _size(b))
        sizes = _BOTH_VALUES.search(reason)
        advice = (f"scale {n}'s video to {sizes.group(2)} (re-encoding it)" if sizes
                  else f"scale {n}'s video as file 1's is (re-encoding it)")
    elif reason.startswith("rotation mismatch:"):
        degrees = _BOTH_VALUES.search(reason)
        if degrees:
            value, first_value = f"rotation {degrees.group(1)}", f"rotation {degrees.group(2)}"
        advice = f"give {n}'s video the rotation of file 1's"
    elif reason.startswith("codec parameters mismatch:"):
        value, first_value = _stream_words(mine), _stream_words(theirs)
        advice = f"re-encode {n}'s {kind} with the settings of file 1's"
    elif reason.startswith(_ALONE):
        advice = f"re-encode or remux {n}"
    elif reason.startswith("no packets:"):
        advice = "no file of the list holds a packet FFmpeg can read; join files that do"
    else:
        advice = (f"re-encode {n}'s {kind} as file 1's is" if stream >= 0
                  else f"re-encode {n} as file 1 is")
    given = _BOTH_VALUES.search(reason)
    if not value and given:
        value, first_value = given.group(1), given.group(2)
    # In the order the command gives them.
    entry: Report = {"file": number, "path": path, "reason": reason}
    if stream >= 0:
        entry["stream"] = stream
    if value and first_value:
        entry["value"], entry["first_value"] = value, first_value
    # No file of the list holding a packet, leaving files out cannot help.
    entry["advice"] = advice if reason.startswith("no packets:") else _or_without(advice)
    return cast(Difference, entry)


def facts(d: Difference, first_path: str) -> str:
    """"file 2 (b.mp4) stream 1 has 44100 Hz, 2 channels where file 1
    (a.mp4) has 48000 Hz, 1 channel", or "" without values."""
    if "value" not in d or "first_value" not in d:
        return ""
    where = _file_name(d["file"], d["path"])
    if "stream" in d:
        where += f" stream {d['stream']}"
    return f"{where} has {d['value']} where {_file_name(1, first_path)} has {d['first_value']}"


def in_words(d: Difference, first_path: str) -> str:
    """The facts (where known) and the advice, to follow the reason."""
    said = facts(d, first_path)
    return f"{said}; {d['advice']}" if said else d["advice"]


def _probe(library: Library, path: bytes) -> Report:
    return _native.decode_report(library._native.call("kestrin_probe", path))


def verdict_difference(library: Library, verdict: Report, entries: Sequence[bytes],
                       start: int = 0) -> Optional[Difference]:
    """The file, from list index `start` on, that a verdict on `entries`
    (numbered as they are) refuses; None for a list refused whole or a
    verdict that refuses nothing."""
    readable = bool(verdict.get("ok"))
    if readable and verdict.get("compatible"):
        return None
    text = verdict.get("reason" if readable else "error")
    if not isinstance(text, str) or not text:
        return None
    paths = [os.fsdecode(e) for e in entries]
    if readable:
        index = named_file(text) - 1
    else:
        index = next((i for i in range(start, len(paths))
                      if text.startswith(f"open {paths[i]}: ")
                      or text == f"no stream info: {paths[i]}"), -1)
    if index < start or index >= len(paths):
        return None
    first = _probe(library, entries[0])
    other = first if index == 0 else _probe(library, entries[index])
    return explain(text, not readable, index + 1, paths, first, other)


def every_difference(library: Library, verdict: Report,
                     entries: Sequence[bytes]) -> List[Difference]:
    """Every file of `entries` the check refuses, in list order, the first
    being the one `verdict` (on the whole list) names; after each, the files
    that follow are judged against the first again."""
    from ._rounds import in_users_words  # it imports this module
    found: List[Difference] = []
    following = verdict_difference(library, verdict, entries)
    # The library reads a group's files side by side, all of them: after a
    # difference the groups start small, in case the files after it differ
    # too, and grow while they pass.
    others = 1
    while following is not None:
        found.append(following)
        index = following["file"]
        # A first file that cannot be read or described leaves nothing to
        # judge the others by.
        if index == 1:
            break
        following = None
        while following is None and index < len(entries):
            group = [0] + list(range(index, min(len(entries), index + others)))
            start = index
            index = group[-1] + 1
            listed = _paths.encode_list([entries[i] for i in group])
            judged = _native.decode_report(library._native.call("kestrin_check", listed))
            names = [f"file {i + 1}" for i in group]
            for key in ("error", "reason"):
                if isinstance(judged.get(key), str):
                    judged[key] = in_users_words(judged[key], names)
            if judged.get("ok") and judged.get("compatible"):
                others = min(2 * others, _paths.MAX_INPUTS - 1)
                continue
            others = 1
            following = verdict_difference(library, judged, entries, start)
            if following is None:
                return found
    return found
