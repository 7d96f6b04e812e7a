#!/usr/bin/env python3
"""Checks every file the benchmark's joins wrote: the stream count of the
inputs, the inputs' durations added up, and a full decode without errors.

usage: check_outputs.py WORK DATA  (prints one line per output; exit 1 when one
of the library's own outputs misses)
"""
import concurrent.futures
import glob
import json
import os
import re
import subprocess
import sys

work, data = sys.argv[1], sys.argv[2]


def probe(path):
    text = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=index",
         "-of", "json", path], capture_output=True, text=True, check=True).stdout
    info = json.loads(text)
    return len(info.get("streams", [])), float(info["format"].get("duration", "nan"))


def decode_errors(path):
    # Every frame keeps its own timestamp (-enc_time_base -1): by default the
    # frames are put on a grid of the frame rate ffprobe guesses, and where
    # the joins leave gaps of less than a frame (audio a little longer than
    # the pictures in each input) two frames fall on one step of that grid,
    # which the null muxer reports although nothing failed to decode.
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0",
                          "-enc_time_base", "-1", "-f", "null", "-"],
                         capture_output=True, text=True)
    lines = [l for l in run.stderr.splitlines() if l.strip()]
    return (len(lines) if run.returncode == 0 else max(1, len(lines))), lines[:3]


def inputs_of(name):
    """The inputs that made an output, from the output's file name."""
    m = re.match(r"(mp4|tscam|ts|mkv|vp9|small|m4a|many|4k)-", name)
    if m:
        return sorted(glob.glob(os.path.join(data, m.group(1), "clip*")))
    m = re.match(r"growth-(\d+)\.", name)
    if m:
        return sorted(glob.glob(os.path.join(data, "small", "clip*")))[: int(m.group(1))]
    if name.startswith("multi"):
        return sorted(glob.glob(os.path.join(data, "mp4", "clip*")))
    return None


outputs = sorted(p for p in glob.glob(os.path.join(work, "out", "*")) if "-cat." not in p)
expected = {}
for p in outputs:
    ins = inputs_of(os.path.basename(p))
    if ins is None:
        continue
    probes = [probe(f) for f in ins]
    expected[p] = (probes[0][0], sum(d for _, d in probes), len(ins))

with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    decoded = dict(zip(expected, pool.map(decode_errors, expected)))

misses = 0
for p, (want_streams, want_duration, n_files) in expected.items():
    streams, duration = probe(p)
    errors, sample = decoded[p]
    # Every input may end up to a frame or an audio priming block apart.
    tolerance = 0.1 + 0.05 * n_files
    ok = streams == want_streams and abs(duration - want_duration) <= tolerance and errors == 0
    # A peer's flawed output is shown, but only the library's own fail the run.
    name = os.path.basename(p)
    ours = re.search(r"-(kbench|kestrin)\.", name) or name.startswith(("growth-", "multi"))
    misses += not ok and bool(ours)
    print(f"{'ok  ' if ok else 'MISS'} {os.path.basename(p):22} streams {streams}/{want_streams}"
          f"  duration {duration:8.3f}/{want_duration:8.3f} s  decode errors {errors}")
    for line in sample:
        print(f"       {line}")
sys.exit(1 if misses else 0)
