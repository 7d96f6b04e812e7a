"""The library's services as Python calls."""

from __future__ import annotations

import os
from typing import Optional, Sequence, cast

from . import _native, _paths, _refusals, _rounds
from ._reports import CheckReport, ProbeReport, ResultReport
from .errors import BadArgumentsError, OutputExistsError, probe_failure
from .job import Job, ProgressCallback, _same_place, options_text


class Library:
    """One loaded copy of libkestrin.

    With a path, that file is loaded and nothing else. Without one, the file
    the KESTRIN_LIBRARY environment variable names is loaded, and nothing
    else; without that, the shared object is looked for next to this package,
    then through the dynamic loader's search path (LD_LIBRARY_PATH, the
    system's library folders).
    """

    def __init__(self, path: Optional[os.PathLike[str] | str | bytes] = None) -> None:
        self._native = _native.Native(path)

    @property
    def path(self) -> str:
        """The path the shared object was loaded from, as given to the loader."""
        return self._native.path

    def version(self) -> str:
        """The library's version text, e.g. "1.0.0 (libavformat 59.27.100)"."""
        text: bytes = self._native.call("kestrin_version")
        return text.decode("utf-8", "surrogateescape")

    def probe(self, path: _paths.PathLike) -> ProbeReport:
        """Describes one media file: the library's probe report as a dict
        (duration, format and the streams, see ProbeReport).

        A file that does not exist raises FileNotFoundError; one that cannot
        be opened or described otherwise raises ProbeError, with the
        library's text as its ``error``.
        """
        encoded = _paths.encode_path(path)
        report = _native.decode_report(self._native.call("kestrin_probe", encoded))
        if not report.get("ok"):
            raise probe_failure(os.fsdecode(encoded), str(report.get("error", "")))
        return cast(ProbeReport, report)

    def check(self, paths: Sequence[_paths.PathLike],
              out: Optional[_paths.PathLike] = None) -> CheckReport:
        """Says whether the files can be joined: the library's verdict as a dict
        ("compatible" True or False, with a "reason" when not; "ok" False
        with an "error" when a file cannot be read or the list is unusable).

        Where files are refused, "differences" lists every file that differs
        from the first or cannot be read, in list order, each with its
        number and path, the library's reason (or error), the stream and
        both values where the check compared them, and advice: the check
        goes on past the first such file.

        Any number of paths: more than one library call takes are judged in
        groups that each start with the first file, and the texts count
        files in the list as given.

        With out, it is also a dry run of the join into out, as the start
        and the job would decide it (nothing is created): a compatible
        verdict then gives the output's "format" and either "refused" (why
        the job would fail before writing) or "streams", one entry per
        stream of the first file with the "output" stream it is written as,
        or "left_out" and why."""
        entries = _paths.encode_entries(paths)
        verdict = (_rounds.check_all(self, entries) if out is None
                   else _rounds.plan_all(self, entries, out))
        differences = _refusals.every_difference(self, verdict, entries)
        if differences:
            verdict["differences"] = differences
        return cast(CheckReport, verdict)

    def start(self, paths: Sequence[_paths.PathLike], out: _paths.PathLike, *,
              wait_for_slot: bool = False, slot_timeout: Optional[float] = None,
              chapters: str = "keep", title: Optional[str] = None) -> Job:
        """Starts a join in the background and returns its Job (see Job); an
        existing out is replaced once the join completes."""
        return Job(paths, out, library=self, wait_for_slot=wait_for_slot,
                   slot_timeout=slot_timeout, chapters=chapters, title=title)

    def join(self, paths: Sequence[_paths.PathLike], out: _paths.PathLike,
             on_progress: Optional[ProgressCallback] = None, poll: float = 0.1,
             slot_timeout: Optional[float] = None, *, chapters: str = "keep",
             title: Optional[str] = None, overwrite: bool = False) -> ResultReport:
        """Joins the files into out and returns the result report.

        paths are the inputs in joining order (str, bytes or path objects);
        the extension of out picks the container.

        An existing out is refused (OutputExistsError, a FileExistsError)
        unless overwrite is true; then the join replaces it once complete,
        and a join that does not complete leaves it as it was. An out that
        is one of the inputs is refused either way (BadArgumentsError).

        When all four job slots are taken, join waits until one comes free,
        for at most slot_timeout seconds when that is given (then it raises
        NoFreeSlotError), so any number of threads may call it at once.

        on_progress, when given, is called with each progress report (a dict)
        about every poll seconds, and once more at the end; returning False
        from it cancels the job. Raises a StartError subclass when the job is
        refused, JobFailedError or JobCancelledError when it does not
        complete (NoSpaceError, also a JobFailedError and an OSError with
        errno ENOSPC, when the disk filled up). However the call ends, the job's slot is freed; on an
        exception (KeyboardInterrupt included) the job is cancelled first and
        its partial output removed.

        Any number of paths: up to 32 go into one job; more are joined in
        rounds through intermediate files beside out (groups of at most 32,
        up to four jobs at once, then those files into out). That needs
        free space for about twice the inputs there (NoSpaceError when it
        is not), reports one progress over the whole, and leaves no
        intermediate behind however the call ends; errors name the files by
        their place in paths.

        chapters and title are the join's options (see Job): chapters
        "inputs" gives one chapter per input, "both" those and the inputs'
        own, "keep" (the default) the inputs' own only; title names the
        output.
        """
        options_text(chapters, title)
        entries = _paths.encode_entries(paths)
        encoded_out = _paths.encode_path(out)
        # The output being an input is the graver fault, whatever overwrite says.
        if any(_same_place(encoded_out, entry) for entry in entries):
            reason = f"the output {os.fsdecode(encoded_out)} is one of the inputs"
            raise BadArgumentsError(f"bad arguments: {reason}", reason)
        # A folder is no file to replace: the join's own error says so.
        if not overwrite and os.path.lexists(encoded_out) and not os.path.isdir(encoded_out):
            raise OutputExistsError(os.fsdecode(encoded_out))
        if len(entries) > _paths.MAX_INPUTS:
            return _rounds.join_in_rounds(self, entries, encoded_out, on_progress, poll,
                                          slot_timeout, chapters, title)
        with Job(entries, encoded_out, library=self, wait_for_slot=True,
                 slot_timeout=slot_timeout, chapters=chapters, title=title) as job:
            return job.wait(on_progress=on_progress, poll=poll)
