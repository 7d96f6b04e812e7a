"""A program using the binding as its documentation says, for a type checker
run with --strict: every call and every report key it reads is known."""

from typing import List, Optional

import kestrin


def describe(path: str) -> List[str]:
    report: kestrin.ProbeReport = kestrin.probe(path)
    lines = [f"{report['format']}: {report['duration_ms']} ms"]
    for stream in report["streams"]:
        size: int = stream["width"] * stream["height"]
        lines.append(f"{stream['index']}: {stream['type']} {stream['codec']} {size}")
    return lines


def first_refused(paths: List[str]) -> Optional[str]:
    verdict: kestrin.CheckReport = kestrin.check(paths)
    for difference in verdict.get("differences", []):
        file: int = difference["file"]
        return f"file {file}: {difference['advice']}"
    return None


def show(progress: kestrin.ProgressReport) -> bool:
    percent: float = progress["percent"]
    print(f"{percent:.1f}% of {progress['total_files']} files")
    return progress["state"] != kestrin.JobState.CANCELLED


def join(paths: List[str], out: str) -> int:
    kestrin.set_log_level(kestrin.LogLevel.ERROR)
    kestrin.set_log_callback(lambda level, text: print(level, text, end=""))
    try:
        result: kestrin.ResultReport = kestrin.join(paths, out, on_progress=show,
                                                    overwrite=True)
    except kestrin.IncompatibleInputsError as refused:
        if refused.difference is not None:
            print(refused.reason, refused.difference["path"])
        return 1
    except (FileNotFoundError, kestrin.StartError, kestrin.JobError) as error:
        print(error)
        return 2
    with kestrin.Job(paths, out) as job:
        state: kestrin.JobState = job.status()
        print(state.name, job.progress()["packets"])
    return result.get("packets_written", 0)


print(kestrin.__version__, kestrin.version())
