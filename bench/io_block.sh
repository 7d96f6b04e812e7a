#!/usr/bin/env bash
# Measures a join against the size of the blocks the library reads and writes
# (KESTRIN_FILE_BLOCK and KESTRIN_WRITE_BLOCK in src/file_io.h, both set to
# the size measured): builds the library once per size and
# joins the inputs with each, the sizes taking turns run by run so that a
# change in the machine's load falls on all of them alike. Writes one line per
# size to RESULT: the size in bytes, the median wall and worker milliseconds
# (the worker being the join after kestrin_start returned), the median CPU
# seconds (user + system) and the read, write and lseek calls of one run.
#
#   bench/io_block.sh RESULT IN...
#   RUNS=N (default 5), JOBS=N (parallel compile jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
result=$1
shift
runs=${RUNS:-5}
work=build/bench-data/io-block-run
rm -rf "$work"
mkdir -p "$work"
ext=${1##*.}
sizes="32768 65536 131072 262144 1048576 4194304"
for size in $sizes; do
    dir=build/io-block/$size
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_TESTS=OFF \
        -DCMAKE_CXX_FLAGS="-DKESTRIN_FILE_BLOCK=$size -DKESTRIN_WRITE_BLOCK=$size" >/dev/null
    cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target kestrin >/dev/null
    cc -O2 -std=c11 -Wall -Wextra -Werror -Iinclude bench/kbench.c -L"$dir/src" -lkestrin \
        -Wl,-rpath,"$root/$dir/src" -o "$dir/kbench"
    "$dir/kbench" join "$work/out-$size.$ext" "$@" >/dev/null 2>&1 # warm-up
done
: >"$work/times.txt"
for _ in $(seq "$runs"); do
    for size in $sizes; do
        line=$(/usr/bin/time -f "cpu %U %S" build/io-block/$size/kbench join \
            "$work/out-$size.$ext" "$@" 2>&1 >/dev/null | grep -E '^(kbench: |cpu )' | tr '\n' ' ')
        echo "$size $line" >>"$work/times.txt"
    done
done
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
: >"$result"
for size in $sizes; do
    lines=$(grep "^$size " "$work/times.txt")
    wall=$(sed -E 's/.* in ([0-9.]+) ms, of which.*/\1/' <<<"$lines" | median)
    worker=$(sed -E 's/.* in ([0-9.]+) ms, of which ([0-9.]+) ms.*/\1 \2/' <<<"$lines" |
        awk '{printf "%.1f\n", $1 - $2}' | median)
    cpu=$(sed -E 's/.*cpu ([0-9.]+) ([0-9.]+).*/\1 \2/' <<<"$lines" | awk '{printf "%.2f\n", $1 + $2}' | median)
    strace -f -c -o "$work/strace.txt" build/io-block/$size/kbench join "$work/out-$size.$ext" "$@" \
        >/dev/null 2>&1
    calls=$(awk '$NF == "read" || $NF == "write" || $NF == "lseek" { n[$NF] = $4 }
                 END { printf "%d %d %d", n["read"], n["write"], n["lseek"] }' "$work/strace.txt")
    echo "$size $wall $worker $cpu $calls" | tee -a "$result"
done
