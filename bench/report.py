#!/usr/bin/env python3
"""Turns one benchmark run into a table of ratios on standard output and into
the benchmarks page with its plot.

usage: report.py RESULTS MODE RUNS HAVE_COMMAND PAGE PLOT
       report.py --sync SYNC_TABLE PAGE   (rewrites the sync section of PAGE alone)
"""
import datetime
import json
import os
import platform
import re
import subprocess
import sys

SYNC_HEADING = "## Audio/video sync over 12 joins"
# Where the sync section goes in a page that has none yet.
SYNC_BEFORE = "## Stream information: read_stream_info against the plain call"


def sync_section(table_path):
    """The page's sync section, ending in a blank line; empty without a table."""
    if not os.path.exists(table_path):
        return ""
    with open(table_path) as f:
        table = f.read().rstrip()
    # The library measured is what src/ and include/ held, committed or not.
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True).stdout.strip() or "?"
        if subprocess.run(["git", "status", "--porcelain", "--", "src", "include"],
                          capture_output=True, text=True).stdout.strip():
            commit += " with uncommitted changes"
    except OSError:
        commit = "?"
    return f"""{SYNC_HEADING}

`bench/sync_drift.cpp` makes three 2 s marker clips: 320x240 25 fps H.264 with two
B-frames, black with one white frame at 1.0 s, and 48 kHz audio, silent but for a
60 ms 1 kHz tone at 1.0 s; the audio is AAC in MP4, Opus in Matroska and AAC in
MPEG-TS. Twelve copies of a clip are joined by the library (`kestrin_start`) and by
`ffmpeg -f concat -safe 0 -i LIST -map 0 -c copy`, and each output is decoded as a
player does (`tests/worker/marker_probe.cpp`: video frames at their timestamps,
audio samples one after another from the first audio frame's time). A copy's offset
is its tone onset minus its white frame.

- drift: the largest |offset of a copy - offset of the single clip| over the 12
  copies, with its sign (positive: the tone comes later against its frame than in
  the clip) and the copy where it is. Half an AAC frame at 48 kHz is 10.7 ms.
- spread: largest minus smallest offset of the 12 copies. A drift with a spread near
  0 is the same shift in every copy; a spread as large as the drift grows with the
  joins.

Measured on {datetime.date.today().isoformat()}, library at `{commit}`; `bench/bench.sh sync` runs this part alone.

{table}

"""


def splice_sync(page, section):
    """Replaces the sync section of a page (or adds it) and leaves the rest as it is."""
    with open(page) as f:
        lines = f.read().splitlines(keepends=True)
    start = next((i for i, l in enumerate(lines) if l.rstrip("\n") == SYNC_HEADING), None)
    if start is None:
        start = next((i for i, l in enumerate(lines) if l.rstrip("\n") == SYNC_BEFORE), len(lines))
        end = start
    else:
        end, fenced = start + 1, False
        while end < len(lines):
            if lines[end].startswith("```"):
                fenced = not fenced
            elif not fenced and lines[end].startswith("## "):
                break
            end += 1
    with open(page, "w") as f:
        f.write("".join(lines[:start]) + section + "".join(lines[end:]))


if len(sys.argv) == 4 and sys.argv[1] == "--sync":
    splice_sync(sys.argv[3], sync_section(sys.argv[2]))
    print(f"wrote the sync section of {sys.argv[3]}")
    sys.exit(0)

results, mode, runs, have_cli, page, plot = sys.argv[1:7]
mp4box_version = sys.argv[7] if len(sys.argv) > 7 else ""
have_cli = have_cli == "yes"
SETS = [("mp4", "8 x 1080p MP4"), ("ts", "8 x 1080p MPEG-TS"),
        ("tscam", "8 x 1080p MPEG-TS, 8M peak"), ("mkv", "4 x 1080p MKV"),
        ("vp9", "4 x 1080p VP9+Opus MKV"), ("small", "32 x 360p MP4"), ("m4a", "8 x AAC M4A"),
        ("4k", "4 x 4K60 HEVC 10-bit MP4")]
# Join targets against ffmpeg concat: at most half its time on every set.
FFMPEG_TARGET = 0.5


def timings(name):
    """Median wall seconds and mean user+system seconds per command name."""
    with open(os.path.join(results, name + ".json")) as f:
        data = json.load(f)
    out = {}
    for r in data["results"]:
        out[r["command"]] = (r["median"], r["user"] + r["system"])
    return out


def memory():
    peaks = {}
    with open(os.path.join(results, "memory.txt")) as f:
        for line in f:
            a, b, kib = line.split()
            peaks[(a, b)] = int(kib)
    return peaks


def tool_version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "?"


ratio_rows = []  # (what, kestrin figure, peer figure, ratio, target, met)


def ratio(what, mine, peer, target, unit, fmt="{:.3f}"):
    r = mine / peer if peer else float("nan")
    met = "yes" if target is None or r <= target else "NO"
    ratio_rows.append((what, fmt.format(mine) + unit, fmt.format(peer) + unit, f"{r:.2f}",
                       "" if target is None else f"<= {target}", met if target else ""))


cores = os.cpu_count()
join = {s: timings("join-" + s) for s, _ in SETS}
mem = memory()
probe = timings("probe")
check = timings("check")
conc = timings("concurrent")
conc_new = timings("concurrent-new")


def breakdown():
    """Per set: (wall ms, ms in kestrin_start) of one join, from the C driver's line."""
    rows = {}
    with open(os.path.join(results, "breakdown.txt")) as f:
        # FFmpeg's own messages may stand between a set's name and the driver's line.
        for m in re.finditer(r"^(\w+) (?:.*\n)*?kbench: (\d) join\(s\) in ([\d.]+) ms, of which "
                             r"([\d.]+) ms in kestrin_start", f.read(), re.M):
            rows[m.group(1)] = (float(m.group(3)), float(m.group(4)))
    return rows


split = breakdown()

for s, label in SETS:
    t = join[s]
    k = t["kbench"][0]
    ratio(f"join {label}: library vs ffmpeg concat", k, t["ffmpeg"][0], FFMPEG_TARGET, " s")
    if have_cli and "kestrin" in t:
        ratio(f"join {label}: command vs ffmpeg concat", t["kestrin"][0], t["ffmpeg"][0],
              FFMPEG_TARGET, " s")
    if "mkvmerge" in t:
        ratio(f"join {label}: library vs mkvmerge", k, t["mkvmerge"][0], 1.0, " s")
    if "mp4box" in t:
        ratio(f"join {label}: library vs MP4Box -cat", k, t["mp4box"][0], 1.0, " s")
    ratio(f"join {label}: library vs cat", k, t["cat"][0], 2.0 if s == "mp4" else None, " s")
    if s in split:
        wall_ms, start_ms = split[s]
        ratio(f"join {label}: the copy (worker, one run) vs cat", (wall_ms - start_ms) / 1e3,
              t["cat"][0], None, " s")
for s, label in SETS:
    ratio(f"CPU {label}: library vs ffmpeg concat", join[s]["kbench"][1], join[s]["ffmpeg"][1], 1.0,
          " s")
for s, label in SETS:
    ratio(f"peak memory {label}: library vs ffmpeg concat", mem[(s, "kbench")] / 1024,
          mem[(s, "ffmpeg")] / 1024, 1.0, " MiB", "{:.1f}")
ratio("peak memory, 32 vs 2 small clips (library)", mem[("growth", "32")] / 1024,
      mem[("growth", "2")] / 1024, 1.1, " MiB", "{:.1f}")
for s in ("mp4", "ts", "tscam", "mkv", "vp9", "m4a", "4k"):
    ratio(f"probe one {s} file vs ffprobe", probe["kbench-" + s][0] * 1e3,
          probe["ffprobe-" + s][0] * 1e3, 0.5, " ms", "{:.1f}")
ratio("check 32 small clips vs ffprobe of each", check["kbench-small"][0] * 1e3,
      check["ffprobe-small"][0] * 1e3, None, " ms", "{:.1f}")
ratio("check 8 1080p clips vs ffprobe of each", check["kbench-mp4"][0] * 1e3,
      check["ffprobe-mp4"][0] * 1e3, None, " ms", "{:.1f}")
ratio("check 8 1080p clips vs the probe of one (library)", check["kbench-mp4"][0] * 1e3,
      probe["kbench-mp4"][0] * 1e3, 1.0, " ms", "{:.1f}")
ratio(f"four joins at once vs one, over older outputs (8 x 1080p MP4, {cores} cores)",
      conc["four"][0], conc["one"][0], 1.3 if cores >= 4 else None, " s")
ratio(f"four joins at once vs one, into new paths (8 x 1080p MP4, {cores} cores)",
      conc_new["four"][0], conc_new["one"][0], 1.3 if cores >= 4 else None, " s")

# 200 files: the command in rounds beside the peers that take them at once.
many = timings("join-many")
if "kestrin" in many:
    for peer, name in (("ffmpeg", "ffmpeg concat"), ("mkvmerge", "mkvmerge"),
                       ("mp4box", "MP4Box -cat")):
        if peer in many:
            ratio(f"join 200 x 2 s 360p MP4: command (in rounds) vs {name}", many["kestrin"][0],
                  many[peer][0], None, " s")

headers = ("measurement", "kestrin", "peer", "ratio", "target", "met")
widths = [max(len(str(r[i])) for r in ratio_rows + [headers]) for i in range(6)]


def text_table(rows):
    lines = ["  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip() for r in rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def md_table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


print(text_table([headers] + ratio_rows))

# Join time per set, for the plot and the detail table.
tools = ((["kestrin"] if have_cli else []) + ["kbench", "ffmpeg", "mkvmerge"]
         + (["mp4box"] if mp4box_version else []) + ["cat"])
labels = {"kestrin": "kestrin join", "kbench": "library (C driver)", "ffmpeg": "ffmpeg concat -c copy",
          "mkvmerge": "mkvmerge", "mp4box": "MP4Box -cat", "cat": "cat"}
dat = os.path.join(results, "join.dat")
with open(dat, "w") as f:
    f.write("set " + " ".join(f'"{labels[t]}"' for t in tools) + "\n")
    for s, label in SETS:
        f.write(f'"{label}" ' + " ".join(
            f"{join[s][t][0]:.4f}" if t in join[s] else "-" for t in tools) + "\n")
script = f"""
set terminal pngcairo size 1280,540 font "sans,10"
set output "{plot}"
set title "Join wall time per set, median of {runs} runs ({mode} clips, {cores} cores)"
set ylabel "seconds"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set datafile missing "-"
set key top right
set grid ytics
set yrange [0:*]
plot for [c=2:{len(tools) + 1}] "{dat}" using c:xtic(1) title columnheader(c)
"""
subprocess.run(["gnuplot"], input=script, text=True, check=True)

join_rows = []
for s, label in SETS:
    join_rows.append([label] + [f"{join[s][t][0]:.3f} s / {join[s][t][1]:.3f} s" if t in join[s] else ""
                                for t in tools])
mem_rows = []
for s, label in SETS:
    mem_rows.append([label] + [f"{mem[(s, t)] / 1024:.1f}" if (s, t) in mem else ""
                               for t in tools if t != "cat"])
growth_rows = [[n, f"{mem[('growth', n)] / 1024:.1f}"] for n in ("2", "8", "32")]
probe_rows = [[s, f"{probe['kbench-' + s][0] * 1e3:.1f} / {probe['kbench-' + s][1] * 1e3:.1f}",
               f"{probe['ffprobe-' + s][0] * 1e3:.1f} / {probe['ffprobe-' + s][1] * 1e3:.1f}"]
              for s in ("mp4", "ts", "tscam", "mkv", "vp9", "m4a", "4k")]
# The overview a user comparing tools would draw up: each peer's median wall
# time, the library's, and the library against ffmpeg.
def cell(s, t):
    return f"{join[s][t][0]:.3f} s ({join[s][t][1]:.2f})" if t in join[s] else "–"


overview_rows = [[label, cell(s, "cat"), cell(s, "mkvmerge"), cell(s, "mp4box"), cell(s, "ffmpeg"),
                  cell(s, "kbench"), f"{join[s]['kbench'][0] / join[s]['ffmpeg'][0]:.2f}"]
                 for s, label in SETS]
with open(os.path.join(results, "outputs.txt")) as f:
    outputs = f.read().rstrip()

breakdown_rows = []
for s, (wall, start) in split.items():
    name = dict(SETS).get(s, s.replace("multi", "joins at once: "))
    breakdown_rows.append([name, f"{wall:.0f}", f"{start:.0f}", f"{wall - start:.0f}"])


def read_lines(name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.split() for l in f if l.strip()]


syscall_rows = []
for set_name, tool, mb, reads, writes, seeks, total in read_lines("syscalls.txt"):
    mb = float(mb)
    syscall_rows.append([dict(SETS).get(set_name, set_name), labels.get(tool, tool), f"{mb:.0f}",
                         f"{int(reads) / mb:.1f}", f"{int(writes) / mb:.1f}", f"{int(seeks) / mb:.2f}",
                         f"{int(total) / mb:.1f}"])
block_rows = [[f"{int(size) // 1024} KiB", wall, worker, cpu, reads, writes, seeks]
              for size, wall, worker, cpu, reads, writes, seeks in read_lines("io_block.txt")]
perf_text = "(not run)"
if os.path.exists(os.path.join(results, "perf.txt")):
    with open(os.path.join(results, "perf.txt")) as f:
        perf_text = f.read().rstrip()

proof = "(not run)"
proof_path = os.path.join(results, "proof.txt")
if os.path.exists(proof_path):
    with open(proof_path) as f:
        lines = f.read().splitlines()
    proof = "\n".join(l for l in lines if re.match(r"(##|\d+ of|no difference|DIFF|FALLBACK|SOME SHAPES|every shape|same  (check|join))", l))

findings = ""
findings_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "findings.md")
if os.path.exists(findings_path):
    with open(findings_path) as f:
        findings = f.read().rstrip() + "\n"

def load_average(path):
    try:
        with open(path) as f:
            return f.read().split()[0]
    except OSError:
        return "?"


load_start = load_average(os.path.join(results, "loadavg-start.txt"))
load_end = load_average(os.path.join(results, "loadavg-end.txt"))
cpu = "?"
try:
    with open("/proc/cpuinfo") as f:
        cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass

md = f"""# Benchmarks

Figures of the last `make bench` run ({mode} mode: {"5 s" if mode == "quick" else "30 s"} clips
at 1080p; `QUICK=1` selects the short clips). Each figure is the median of {runs} runs after
one warm-up, measured side by side in the same run with hyperfine; absolute times on a
shared machine are noise, the ratios are what to read.

- Machine: {cores} cores ({cpu}), {platform.system()} {platform.release()}; {datetime.date.today().isoformat()};
  load average {load_start} when the run began and {load_end} when it ended (the machine is shared)
- Peers: {tool_version(["ffmpeg", "-version"])}; {tool_version(["mkvmerge", "--version"])};
  {mp4box_version + " (a static build from GPAC's source, outside this repository)" if mp4box_version else "no MP4Box on this machine, so its column is empty"};
  mkvmerge writes Matroska from the MP4 sets too
- "library" is `bench/kbench.c`, a small C program that calls `kestrin_start` and polls
  `kestrin_status` until the job ends (the check inside `kestrin_start` included);
  {"`kestrin join` is the command." if have_cli else "the `kestrin` command was not built when this ran."}
- Inputs are made by `bench/make_inputs.sh`: H.264 with three B-frames at about 7 Mbit/s
  and stereo AAC, 1920x1080 at 30 fps; the same clips as MPEG-TS, Matroska and audio alone;
  8 more such clips at an 8 Mbit/s peak with a 14 Mbit buffer, no scene cuts or colour tags,
  remuxed into MPEG-TS ("8M peak": a camera's shape, whose first pictures come in pieces);
  4 clips of VP9 at about 5 Mbit/s with stereo Opus in Matroska, 1920x1080 at 30 fps;
  32 clips of 2 s at 640x360; 4 clips of {"5" if mode == "quick" else "10"} s of 3840x2160 at 60 fps, HEVC 10-bit at
  about 40 Mbit/s tagged hvc1 with stereo AAC in MP4, shaped like a phone's 4K60 files.

## Side by side (median wall time, in brackets mean CPU seconds, user + system)

{md_table(["set", "cat (floor)", "mkvmerge", "MP4Box -cat", "ffmpeg concat -c copy", "kestrin", "kestrin / ffmpeg"], overview_rows)}

## Ratios (kestrin / peer)

{md_table(headers, ratio_rows)}

## Join wall time per set (median wall / mean user+system)

{md_table(["set"] + [labels[t] for t in tools], join_rows)}

![join time per set](benchmarks.png)

## Peak resident memory (MiB, `/usr/bin/time -v`, median of 3)

{md_table(["set"] + [labels[t] for t in tools if t != "cat"], mem_rows)}

Library peak as the input grows (360p clips):

{md_table(["clips", "MiB"], growth_rows)}

## Probe of one file (ms, median wall / mean user+system)

{md_table(["container", "kestrin_probe", "ffprobe -show_streams -show_format"], probe_rows)}

## Where the library's time goes (one run, ms, measured inside the C driver)

`kestrin_start` runs the compatibility check (on the caller's thread, with up to
two readers beside it) before the worker starts; the rest is the worker.

{md_table(["set", "start to final state", "in kestrin_start", "worker"], breakdown_rows)}

## System calls per MB of input (strace -f -c, one run each)

Every call the process and its threads made, divided by the inputs' size; the
library's figures include the check inside `kestrin_start`, which reads every input
once more.

{md_table(["set", "tool", "MB", "read", "write", "lseek", "all calls"], syscall_rows)}

## The block size of the library's reads and writes (4 x 4K60 HEVC MP4, `bench/io_block.sh`)

The library built once per block size, the sizes taking turns run by run; median
of {runs} joins each (wall and worker in ms, CPU seconds user + system), and the
calls of one join (check included).

{md_table(["block", "join (ms)", "worker (ms)", "CPU (s)", "read", "write", "lseek"], block_rows)}

## Where the library's CPU time goes (perf, cpu-clock samples of one join)

```
{perf_text}
```

## Outputs checked (stream count, duration against the inputs', full decode)

```
{outputs}
```

{sync_section(os.path.join(results, "sync.md"))}## Stream information: read_stream_info against the plain call

`bench/stream_info_proof.sh`: part 1 compares, file by file, a read by
read_stream_info with the check's read and with the join's use of it (the result,
FFmpeg's messages, every codec parameter and stream field and every packet read
afterwards: timestamps, flags, bytes, side data), and what the check compares and
the probe prints with what the signature read, which decodes no picture, gives;
part 2 builds main's library and compares its probe reports, check verdicts and
joined files with this tree's.

```
{proof}
```

{findings}"""
with open(page, "w") as f:
    f.write(md)
print(f"\nwrote {page} and {plot}")
