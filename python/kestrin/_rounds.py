"""Lists of more files than one library call takes.

The check runs in groups that each start with the first file, so every file
is judged against it as a single check would judge it. The join runs in
rounds: groups of at most 32 in list order, at most four jobs at once, into
intermediate files beside the output, then those into the output; up to
32 * 32 files every byte is copied at most twice. Progress is one report
for the whole, in the library's shape.
"""

from __future__ import annotations

import fcntl
import os
import re
import tempfile
import time
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple, cast

from . import _native, _paths
from ._reports import EndedEarly, LeftOut, ProgressReport, ResultReport
from .errors import (START_ERRORS, START_WORDS, BadArgumentsError, JobCancelledError,
                     NoSpaceError, StartError, failed_join)

if TYPE_CHECKING:
    from .job import Job, ProgressCallback, Report
    from .library import Library

MAX_INPUTS = _paths.MAX_INPUTS
JOB_SLOTS = 4
_DONE, _CANCELLED, _FAILED, _RUNNING = 3, 4, 5, 2


@dataclass
class Group:
    """One job of a round: items [first_item, first_item + items) of the
    round's inputs, standing for the user's files [first_file, first_file + files)."""

    first_item: int
    items: int
    first_file: int = 0
    files: int = 0


def plan_rounds(n: int) -> List[List[Group]]:
    """The rounds that join n files; a group never holds a single item (a
    lone last item is joined with the one before it)."""
    plan: List[List[Group]] = []
    items: List[Tuple[int, int]] = [(i, 1) for i in range(n)]
    while True:
        round_ = [Group(at, min(MAX_INPUTS, len(items) - at))
                  for at in range(0, len(items), MAX_INPUTS)]
        if len(round_) > 1 and round_[-1].items == 1:
            round_[-2].items -= 1
            round_[-1].first_item -= 1
            round_[-1].items += 1
        for g in round_:
            g.first_file = items[g.first_item][0]
            g.files = sum(items[g.first_item + i][1] for i in range(g.items))
        plan.append(round_)
        if len(round_) <= 1:
            return plan
        items = [(g.first_file, g.files) for g in round_]


def check_groups(n: int) -> List[List[int]]:
    """The user's 0-based indexes of each group of the check of n files."""
    if n <= MAX_INPUTS:
        return [list(range(n))]
    return [[0] + list(range(at, min(n, at + MAX_INPUTS - 1)))
            for at in range(1, n, MAX_INPUTS - 1)]


def files_name(first_file: int, files: int) -> str:
    """"file 7" for one of the user's files, "files 33-64" for a round's output."""
    if files == 1:
        return f"file {first_file + 1}"
    return f"files {first_file + 1}-{first_file + files}"


_FILE_NUMBER = re.compile(r"(?<![A-Za-z])file (\d{1,9})")


def in_users_words(text: str, names: Sequence[str], paths: Sequence[str] = (),
                   users_files: bool = True) -> str:
    """A library text about one list with each "file N" (counting that list
    from 1) given as the user's file(s), and each path it names given its
    place in the user's list (users_files) or replaced by the files an
    intermediate holds."""

    def renumber(match: "re.Match[str]") -> str:
        number = int(match.group(1))
        return names[number - 1] if 1 <= number <= len(names) else match.group(0)

    text = _FILE_NUMBER.sub(renumber, text)
    for path, name in zip(paths, names):
        if path:
            label = f"{path} ({name})" if users_files else name
            text = re.sub(re.escape(path) + r"(?! \()" if users_files else re.escape(path),
                          lambda _: label, text)
    return text


def _same_file(a: bytes, b: bytes) -> bool:
    if a == b:
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def check_all(library: Library, paths: Sequence[_paths.PathLike]) -> Report:
    """The verdict on any number of paths, as kestrin_check gives it."""
    entries = _paths.encode_entries(paths)
    call = library._native.call

    def check(indexes: Sequence[int]) -> Report:
        listed = [entries[i] for i in indexes]
        return _native.decode_report(call("kestrin_check", _paths.encode_list(listed)))

    groups = check_groups(len(entries))
    if len(groups) == 1:
        return check(groups[0])
    total = 0
    for group in groups:
        verdict = check(group)
        names = [f"file {i + 1}" for i in group]
        for key in ("error", "reason"):
            if isinstance(verdict.get(key), str):
                verdict[key] = in_users_words(verdict[key], names)
        if not verdict.get("ok") or not verdict.get("compatible"):
            return verdict
        total += verdict.get("total_duration_ms", 0)
    # Every group counted the first file; the library's own sum for it (a
    # list of it twice) takes the extra counts out.
    total -= (len(groups) - 1) * (check([0, 0]).get("total_duration_ms", 0) // 2)
    return {"ok": True, "compatible": True, "files": len(entries), "total_duration_ms": total}


def plan_all(library: Library, paths: Sequence[_paths.PathLike], out: _paths.PathLike) -> Report:
    """The library's dry run of a join of any number of paths into out: the
    streams as the first job's would be, the verdict the whole list's."""
    entries = _paths.encode_entries(paths)
    encoded_out = _paths.encode_path(out)
    plan = _native.decode_report(library._native.call(
        "kestrin_plan", _paths.encode_list(entries[:MAX_INPUTS]), encoded_out))
    if len(entries) <= MAX_INPUTS or not plan.get("ok") or not plan.get("compatible"):
        return plan
    verdict = check_all(library, entries)
    if not verdict.get("ok") or not verdict.get("compatible"):
        return verdict
    plan.update(verdict)
    return plan


def space_problem(paths: Sequence[bytes], out: bytes) -> Optional[str]:
    """Why the output's folder lacks room for the intermediates and the
    output (about twice the inputs), or None."""
    inputs = 0
    for path in paths:
        try:
            inputs += os.stat(path).st_size
        except OSError:
            pass
    folder = os.path.dirname(out) or b"."
    try:
        fs = os.statvfs(folder)
    except OSError:
        return None
    free = fs.f_bavail * fs.f_frsize
    needed = 2 * inputs
    if free >= needed:
        return None
    return (f"not enough free space in {os.fsdecode(folder)} to join {len(paths)} files in "
            f"rounds: about {needed} bytes needed (the intermediate files and the output), "
            f"{free} free")


def _hold(fd: int) -> None:
    """A shared lock on an open file, as the library takes on its temporary
    files; a file system without locks leaves it unheld."""
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
    except OSError:
        pass


def _dry_run(library: Library, path: bytes, out: bytes) -> Report:
    """The library's dry run of joining path with itself into out: the
    streams its first input would give, or a refusal."""
    return _native.decode_report(library._native.call(
        "kestrin_plan", _paths.encode_list([path, path]), out))


def _writes(stream: Any) -> bool:
    return isinstance(stream, dict) and "output" in stream


def skip_needs_mp4(library: Library, group: Sequence[bytes], out: bytes,
                   mp4_name: bytes) -> bool:
    """Matroska as FFmpeg writes it stores no start skip but Opus's: an
    intermediate of it would play the priming of its group's first file
    (AAC's 1024 samples) where the join after puts it behind another. An MP4
    file keeps the skip in its edit list, so a group after the first (whose
    priming opens the output, as in one job) goes into MP4 where the dry run
    shows that both store every stream of its first file, and where each
    item is an MP4 or QuickTime file without chapters: such a file's
    chapters are a track the dry run shows, and an MP4 intermediate's
    chapter track runs from its start, where a group that begins without
    chapters would get one of its own."""
    own = _dry_run(library, group[0], out)
    if own.get("format") != "matroska" or "streams" not in own:
        return False
    mp4 = _dry_run(library, group[0], mp4_name)
    if not mp4.get("ok") or not mp4.get("compatible") or \
            len(mp4.get("streams", [])) != len(own["streams"]):
        return False
    # Both write every stream, so that the MP4 intermediate holds the same
    # streams as a Matroska one (MP4 writes a timecode track of its own from
    # the video's tag, which Matroska leaves out).
    if not all(_writes(mine) and _writes(theirs)
               for mine, theirs in zip(own["streams"], mp4["streams"])):
        return False
    call = library._native.call
    for item in group:
        probed = _native.decode_report(call("kestrin_probe", item))
        if not str(probed.get("format", "")).startswith("mov,mp4"):
            return False
        plan = own if item == group[0] else _dry_run(library, item, out)
        if any("chapter text track" in str(stream.get("left_out", ""))
               for stream in plan.get("streams", []) if isinstance(stream, dict)):
            return False
    return True


@dataclass
class _Share:
    started: bool = False
    finished: bool = False
    processed_ms: int = 0
    total_ms: int = 0
    packets: int = 0
    current_item: int = 0


def overall_progress(plan: List[List[Group]], shares: List[List[_Share]], n_files: int,
                     total_ms: int, state: int) -> Report:
    """One progress report for a join in rounds, in the library's shape:
    each round weighs what its files last; the file counts the user's files
    begun, all of them once the first round is over (the later rounds read
    them again through the intermediates), and the packets are the user's,
    each counted once however many rounds copy it."""
    processed = packets = 0
    running = 0
    for r, round_shares in enumerate(shares):
        round_packets = 0
        for share in round_shares:
            if not share.started:
                continue
            running = r
            processed += (share.total_ms if share.finished
                          else min(max(share.processed_ms, 0), share.total_ms))
            round_packets += share.packets
        packets = max(packets, round_packets)
    whole = total_ms * len(plan)
    processed = min(processed, whole)
    file = n_files if running > 0 else 0
    if running == 0:
        for g, share in zip(plan[0], shares[0]):
            if share.finished:
                file += g.files
            elif share.started and share.current_item > 0:
                file += min(g.files, share.current_item)
    percent = 100.0 * processed / whole if whole > 0 else 0.0
    if state == _DONE:
        percent, processed = 100.0, whole
    return {"state": state, "percent": int(percent * 10) / 10, "current_file": min(file, n_files),
            "total_files": n_files, "processed_ms": processed, "total_ms": whole,
            "packets": packets}


@dataclass
class _RoundJoin:
    library: Library
    paths: List[bytes]
    out: bytes
    total_ms: int
    on_progress: Optional[ProgressCallback]
    poll: float
    slot_timeout: Optional[float]
    chapters: str = "keep"
    title: Optional[str] = None
    plan: List[List[Group]] = field(init=False)
    # Each intermediate with the descriptor that holds it (see intermediate).
    made: Dict[bytes, int] = field(default_factory=dict)
    error: Optional[str] = None
    failure: Report = field(default_factory=dict)
    cancelling: bool = False
    final: ResultReport = field(default_factory=lambda: cast(ResultReport, {}))
    ended_early: List[EndedEarly] = field(default_factory=list)
    removed: List[str] = field(default_factory=list)
    left_out: List[LeftOut] = field(default_factory=list)

    def __post_init__(self) -> None:
        self.plan = plan_rounds(len(self.paths))
        self.shares = [[_Share() for _ in r] for r in self.plan]
        self.outputs: List[bytes] = []
        self.started = time.monotonic()

    def intermediate(self, extension: Optional[bytes] = None) -> bytes:
        """An empty file beside the output, of the library's temporary kind
        with the output's extension (which picks the same format). It is held
        with a lock as the library holds its temporary files, so that another
        join into the folder leaves it alone while this one lives and removes
        it once a killed process has left it behind."""
        folder, name = os.path.split(self.out)
        suffix = b".part" + (extension or os.path.splitext(name)[1])
        fd, path = tempfile.mkstemp(suffix=suffix, prefix=b".kestrin-", dir=folder or b".")
        _hold(fd)
        self.made[path] = fd
        return path

    def hold_again(self, path: bytes) -> None:
        """Holds the file a job has just put at path (not the one made there,
        which the rename took away), before that job lets go of its own lock."""
        if path not in self.made:
            return
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return
        _hold(fd)
        os.close(self.made[path])
        self.made[path] = fd

    def remove(self, paths: Sequence[bytes]) -> None:
        # Each file goes before its lock, so no other join finds it unheld.
        for path in paths:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            fd = self.made.pop(path, None)
            if fd is not None:
                os.close(fd)

    def report(self, state: int) -> ProgressReport:
        return cast(ProgressReport, overall_progress(self.plan, self.shares, len(self.paths),
                                                     self.total_ms, state))

    def tell(self, state: int) -> None:
        if self.on_progress is not None and self.on_progress(self.report(state)) is False:
            self.cancelling = True

    def run(self) -> ResultReport:
        items = list(self.paths)
        names = [f"file {i + 1}" for i in range(len(self.paths))]
        try:
            for r, round_ in enumerate(self.plan):
                last = r + 1 == len(self.plan)
                folder = os.path.dirname(self.out)
                in_mp4 = [not last and g > 0 and skip_needs_mp4(
                    self.library, items[group.first_item:group.first_item + group.items],
                    self.out, os.path.join(folder, b".kestrin.mp4"))
                    for g, group in enumerate(round_)]
                try:
                    outputs = [self.out] if last else [
                        self.intermediate(b".mp4" if mp4 else None) for mp4 in in_mp4]
                except OSError as error:
                    self.error = (f"cannot make an intermediate file beside "
                                  f"{os.fsdecode(self.out)}: {error.strerror}")
                    break
                self.outputs = outputs
                if not self.run_round(r, items, names, outputs):
                    break
                if r > 0:
                    self.remove(items)
                items, names = outputs, [files_name(g.first_file, g.files) for g in round_]
        finally:
            self.remove(list(self.made))
        return self.ending()

    def run_round(self, r: int, items: List[bytes], names: List[str],
                  outputs: List[bytes]) -> bool:
        from .job import Job  # the module imports this one
        round_ = self.plan[r]
        running: List[Tuple[int, Job]] = []
        next_group = done = 0
        try:
            while True:
                # A cancel or a failed job stops the round: the finally
                # below frees every running job, which cancels it and waits
                # for its worker to remove its partial output.
                if self.cancelling or self.error is not None:
                    return False
                while len(running) < JOB_SLOTS and next_group < len(round_):
                    g = round_[next_group]
                    listed = items[g.first_item:g.first_item + g.items]
                    # Chapters per input are made where the inputs are the
                    # user's files and kept from there; the title is the
                    # output's alone.
                    last = r + 1 == len(self.plan)
                    try:
                        job = Job(listed, outputs[next_group], library=self.library,
                                  wait_for_slot=True, slot_timeout=self.slot_timeout,
                                  chapters=self.chapters if r == 0 else "keep",
                                  title=self.title if last else None)
                    except StartError as refused:
                        # The list was judged whole before; a refusal now
                        # (a file changed meanwhile) fails the join, as in
                        # the command.
                        own = names[g.first_item:g.first_item + g.items]
                        paths = [os.fsdecode(p) for p in listed]
                        self.error = (f"cannot start the join of "
                                      f"{files_name(g.first_file, g.files)}: "
                                      + in_users_words(str(refused), own, paths, r == 0))
                        return False
                    self.shares[r][next_group].started = True
                    running.append((next_group, job))
                    next_group += 1
                for entry in list(running):
                    if self.follow(r, entry, items, names):
                        running.remove(entry)
                        done += 1
                self.tell(_RUNNING)
                if done == len(round_):
                    return True
                if self.error is None and not self.cancelling:
                    time.sleep(self.poll)
        finally:
            # An exception (KeyboardInterrupt included) stops every job; each
            # free waits for its worker, which removes its partial output.
            for _, job in running:
                job.free()

    def follow(self, r: int, entry: Tuple[int, Job], items: List[bytes],
               names: List[str]) -> bool:
        g, job = entry
        share = self.shares[r][g]
        state = job.status()
        progress = job.progress()
        share.processed_ms = progress.get("processed_ms", 0)
        share.total_ms = progress.get("total_ms", 0)
        share.packets = progress.get("packets", 0)
        share.current_item = progress.get("current_file", 0)
        if state not in (_DONE, _CANCELLED, _FAILED):
            return False
        result = job.result()
        if state == _DONE and r + 1 < len(self.plan):
            self.hold_again(self.outputs[g])
        job.free()
        self.removed += result.get("removed", [])
        # A stopped job counts what it had done, not its whole length.
        share.finished = state == _DONE
        share.packets = result.get("packets_written", share.packets)
        if state == _DONE:
            # The first round reads the user's files: what ended early there
            # is one of theirs, numbered in their list.
            if r == 0:
                first = self.plan[0][g].first_file
                for e in result.get("ended_early", []):
                    mine = e.copy()
                    mine["file"] = first + e.get("file", 0)
                    self.ended_early.append(mine)
                # The first group's first file is the user's first; the other
                # groups' first files are alike it, and only their covers and
                # attached files, which the first has none of, are news.
                for left in result.get("left_out", []):
                    if g == 0 or left.get("reason") == "first_input_only":
                        moved = left.copy()
                        moved["file"] = first + left.get("file", 1)
                        self.left_out.append(moved)
            if r + 1 == len(self.plan):
                self.final = result
        elif state == _CANCELLED and not self.cancelling and self.error is None:
            # Cancelled by someone else (another thread holding its id): the
            # round cannot complete.
            group = self.plan[r][g]
            self.error = f"the join of {files_name(group.first_file, group.files)} was cancelled"
        elif state == _FAILED and self.error is None:
            group = self.plan[r][g]
            own = names[group.first_item:group.first_item + group.items]
            paths = [os.fsdecode(p) for p in items[group.first_item:group.first_item + group.items]]
            self.error = in_users_words(result.get("error", ""), own, paths, r == 0)
            if "os_error" in result:
                self.failure["os_error"] = result["os_error"]
            if "errno" in result:
                self.failure["errno"] = result["errno"]
        return True

    def ending(self) -> ResultReport:
        elapsed = int((time.monotonic() - self.started) * 1000)
        # The callback hears the end once, as it does from a single job.
        if self.error is not None:
            result = cast(ResultReport, {"state": _FAILED, "ok": False, "error": self.error,
                                         **self.failure})
            if self.removed:
                result["removed"] = self.removed
            self.tell(_FAILED)
            raise failed_join(result, os.fsdecode(self.out))
        packets = sum(s.packets for r in self.shares for s in r)
        if self.cancelling:
            result = {"state": _CANCELLED, "ok": False, "out_path": os.fsdecode(self.out),
                      "out_size_bytes": 0, "files_merged": 0, "duration_ms": 0,
                      "packets_written": packets, "elapsed_ms": elapsed, "written_ms": 0,
                      "ended_early": self.ended_early}
            if self.removed:
                result["removed"] = self.removed
            self.tell(_CANCELLED)
            raise JobCancelledError("join cancelled", result)
        self.tell(_DONE)
        done: ResultReport = {
            "state": _DONE, "ok": True, "out_path": os.fsdecode(self.out),
            "out_size_bytes": self.final.get("out_size_bytes", 0),
            "files_merged": len(self.paths), "duration_ms": self.final.get("duration_ms", 0),
            "packets_written": self.final.get("packets_written", 0), "elapsed_ms": elapsed,
            "written_ms": self.final.get("written_ms", 0), "ended_early": self.ended_early}
        if self.removed:
            done["removed"] = self.removed
        if self.left_out:
            done["left_out"] = sorted(self.left_out, key=lambda left: left["file"])
        return done


def join_in_rounds(library: Library, paths: Sequence[_paths.PathLike], out: _paths.PathLike,
                   on_progress: Optional[ProgressCallback], poll: float,
                   slot_timeout: Optional[float], chapters: str = "keep",
                   title: Optional[str] = None) -> ResultReport:
    """Joins more paths than one job takes into out, as Library.join."""
    entries = _paths.encode_entries(paths)
    encoded_out = _paths.encode_path(out)
    for entry in entries:
        if _same_file(entry, encoded_out):
            reason = f"the output {os.fsdecode(encoded_out)} is one of the inputs"
            raise BadArgumentsError(f"bad arguments: {reason}", reason)
    verdict = check_all(library, entries)
    if not verdict.get("ok") or not verdict.get("compatible"):
        from .job import verdict_error  # the module imports this one
        raise verdict_error(library, -3 if not verdict.get("ok") else -5, verdict, entries)
    problem = space_problem(entries, encoded_out)
    if problem:
        raise NoSpaceError(problem, os.fsdecode(encoded_out))
    return _RoundJoin(library, entries, encoded_out, verdict.get("total_duration_ms", 0),
                      on_progress, poll, slot_timeout, chapters, title).run()
