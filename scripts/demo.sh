#!/usr/bin/env bash
# Makes two sample clips, then shows what the library says about them.
set -euo pipefail
build=${1:-build/release}
work=build/demo
mkdir -p "$work"
for name in a b; do
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/$name.mp4"
done
python3 - "$build/src/libkestrin.so" "$work" <<'PY'
import ctypes, sys, time
lib = ctypes.CDLL(sys.argv[1])
work = sys.argv[2]
for name in ("kestrin_version", "kestrin_probe", "kestrin_check", "kestrin_progress", "kestrin_result"):
    getattr(lib, name).restype = ctypes.c_char_p
lib.kestrin_start.restype = ctypes.c_int32
print("version:", lib.kestrin_version().decode())
print("probe:  ", lib.kestrin_probe(f"{work}/a.mp4".encode()).decode())
paths = f"{work}/a.mp4\n{work}/b.mp4".encode()
print("check:  ", lib.kestrin_check(paths).decode())
job = lib.kestrin_start(paths, f"{work}/joined.mp4".encode())
if job < 0:
    sys.exit(f"start refused: {job}")
while lib.kestrin_status(job) in (0, 2):
    print("progress:", lib.kestrin_progress(job).decode())
    time.sleep(0.05)
print("progress:", lib.kestrin_progress(job).decode())
print("result: ", lib.kestrin_result(job).decode())
lib.kestrin_free(job)
print("joined: ", lib.kestrin_probe(f"{work}/joined.mp4".encode()).decode())
PY
