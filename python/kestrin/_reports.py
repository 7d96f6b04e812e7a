"""The library's JSON reports as typed dicts: the keys each one has, with
their types, for type checkers; at run time they are plain dicts."""

from __future__ import annotations

from typing import List, TypedDict


class StreamReport(TypedDict):
    """One stream of a probe report."""

    index: int
    type: str  # "video", "audio", "subtitle" or "other"
    codec: str
    width: int
    height: int
    fps: float
    channels: int
    sample_rate: int
    bitrate: int


class ProbeReport(TypedDict):
    """What kestrin.probe returns for a file it could read."""

    ok: bool
    duration_ms: int
    format: str
    streams: List[StreamReport]


class _DifferenceKeys(TypedDict):
    file: int  # from 1, as the list given numbers it
    path: str
    advice: str


class Difference(_DifferenceKeys, total=False):
    """A file the check refuses: the library's reason (or its error, for a
    file it cannot read), the stream and the values of this file and of the
    first file where the check compared them, and what would help."""

    reason: str
    error: str
    stream: int
    value: str
    first_value: str


class _PlannedKeys(TypedDict):
    index: int
    type: str
    codec: str


class PlannedStream(_PlannedKeys, total=False):
    """A stream of the first input in a dry run: the "output" stream it is
    written as, or why it is "left_out"."""

    output: int
    left_out: str


class _CheckKeys(TypedDict):
    ok: bool


class CheckReport(_CheckKeys, total=False):
    """What kestrin.check returns: "ok" False with an "error" when the list
    was not judged; else "compatible", with "files" and "total_duration_ms"
    or a "reason"; where files are refused, "differences" lists each. A dry
    run (check with out) adds the output's "format" and "refused" or
    "streams"."""

    compatible: bool
    files: int
    total_duration_ms: int
    reason: str
    error: str
    differences: List[Difference]
    format: str
    refused: str
    streams: List[PlannedStream]


class ProgressReport(TypedDict):
    """A job's progress, as on_progress receives it and Job.progress returns it."""

    state: int  # a JobState
    percent: float
    current_file: int
    total_files: int
    processed_ms: int
    total_ms: int
    packets: int


class _EndedEarlyKeys(TypedDict):
    file: int  # from 1, as the list given numbers it
    ended_ms: int
    duration_ms: int


class EndedEarly(_EndedEarlyKeys, total=False):
    """An input whose packets ended before the length its container
    declares, and FFmpeg's text where a read error stopped it."""

    read_error: str


class LeftOut(TypedDict):
    """A stream a completed join left out: its input's number (from 1) and
    index, kind, codec, tag and whether it is a cover, and why: "not_stored"
    (the format cannot store it), "chapter_track" (its chapters are kept) or
    "first_input_only" (a later input's cover or attached file)."""

    file: int
    stream: int
    type: str
    codec: str
    tag: str
    cover: bool
    reason: str


class _ResultKeys(TypedDict):
    state: int  # a JobState
    ok: bool


class ResultReport(_ResultKeys, total=False):
    """A job's result: all but "error" once done (what kestrin.join returns),
    with the length written ("written_ms") and the inputs that "ended_early";
    "error" (and, where a system call failed, "os_error" and "errno") once
    failed; "removed" names the temporary files of stopped joins it took
    away; "left_out" the streams a completed join left out; "refused" is
    True where the start refused the job before any file was opened."""

    out_path: str
    out_size_bytes: int
    files_merged: int
    duration_ms: int
    packets_written: int
    elapsed_ms: int
    written_ms: int
    ended_early: List[EndedEarly]
    removed: List[str]
    left_out: List[LeftOut]
    error: str
    os_error: str
    errno: int
    refused: bool
