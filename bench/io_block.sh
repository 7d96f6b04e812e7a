#!/usr/bin/env bash
# Measures a join against the size of the blocks the library reads and writes
# (KESTRIN_FILE_BLOCK in src/file_io.h): builds the library once per size, joins
# the inputs with each, and writes one line per size to RESULT: the size in
# bytes, the median wall and worker milliseconds (the worker being the join
# after kestrin_start returned), and the read, write and lseek calls of one run.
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
: >"$result"
for size in 32768 65536 131072 262144 1048576 4194304; do
    dir=build/io-block/$size
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_TESTS=OFF \
        -DCMAKE_CXX_FLAGS="-DKESTRIN_FILE_BLOCK=$size" >/dev/null
    cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target kestrin >/dev/null
    cc -O2 -std=c11 -Wall -Wextra -Werror -Iinclude bench/kbench.c -L"$dir/src" -lkestrin \
        -Wl,-rpath,"$root/$dir/src" -o "$dir/kbench"
    "$dir/kbench" join "$work/out.$ext" "$@" >/dev/null 2>&1 # warm-up
    walls=() workers=()
    for _ in $(seq "$runs"); do
        line=$("$dir/kbench" join "$work/out.$ext" "$@" 2>&1 >/dev/null | grep '^kbench: ')
        wall=$(sed -E 's/.* in ([0-9.]+) ms, of which.*/\1/' <<<"$line")
        start=$(sed -E 's/.* of which ([0-9.]+) ms .*/\1/' <<<"$line")
        walls+=("$wall")
        workers+=("$(awk -v w="$wall" -v s="$start" 'BEGIN {printf "%.1f", w - s}')")
    done
    median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
    strace -f -c -o "$work/strace.txt" "$dir/kbench" join "$work/out.$ext" "$@" >/dev/null 2>&1
    calls=$(awk '$NF == "read" || $NF == "write" || $NF == "lseek" { n[$NF] = $4 }
                 END { printf "%d %d %d", n["read"], n["write"], n["lseek"] }' "$work/strace.txt")
    echo "$size $(median "${walls[@]}") $(median "${workers[@]}") $calls" | tee -a "$result"
done
