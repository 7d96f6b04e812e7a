#!/usr/bin/env bash
# Measures kestrin's join, probe and check side by side with the tools a user
# would otherwise reach for, checks every output it makes, and writes
# docs/benchmarks.md with a plot. Run by hand (`make bench`), never by CI.
#
#   QUICK=1   5 s clips instead of 30 s ones (same sets, same measurements)
#   RUNS=N    timed runs per command (default 5, after one warm-up)
#   BENCH_BUILD=DIR  build folder of the library measured (default build/bench)
#   JOBS=N    parallel compile jobs (default: the cores)
#   MP4BOX=PATH  the MP4Box to compare with; by default one on PATH, else none
#             (its column is then skipped with a message)
#
# Besides wall time, CPU and memory it counts system calls per MB (strace),
# measures the I/O block size (bench/io_block.sh) and, where perf can sample
# here, splits the library's time by thread and library.
#
#   bench/bench.sh sync   only the audio/video sync over 12 joins; rewrites
#                         that section of docs/benchmarks.md and nothing else
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
only=${1:-}
case "$only" in
"" | sync) ;;
*) echo "usage: bench/bench.sh [sync]" >&2; exit 2 ;;
esac
quick=${QUICK:-0}
runs=${RUNS:-5}
[ "$runs" -ge 5 ] || { echo "RUNS must be at least 5" >&2; exit 2; }
if [ "$quick" = 1 ]; then mode=quick; long_s=5; else mode=full; long_s=30; fi
build=${BENCH_BUILD:-build/bench}
data=build/bench-data/$mode
work=build/bench-data/$mode-run
results=$work/results

scripts/deps.sh hyperfine mkvtoolnix gnuplot-nox time strace linux-perf

# The library in an optimised build of its own, and the driver against it.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_TESTS=OFF >/dev/null
jobs=${JOBS:-$(nproc)}
if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
    # The command may be half-built by someone else; the library alone still serves.
    cmake --build "$build" -j "$jobs" --target kestrin >/dev/null
    echo "note: full build failed (see $build/build.log); measuring without the command" >&2
fi
cc -O2 -std=c11 -Wall -Wextra -Werror -Iinclude bench/kbench.c -L"$build/src" -lkestrin \
    -Wl,-rpath,"$root/$build/src" -o "$build/kbench"
kbench=$root/$build/kbench
cli=$(find "$build/cli" -maxdepth 2 -type f -name kestrin -perm -u+x 2>/dev/null | head -n1 || true)
if [ -n "$cli" ]; then cli=$root/$cli; fi
mp4box=${MP4BOX:-$(command -v MP4Box || true)}
if [ -z "$mp4box" ]; then
    echo "note: no MP4Box (GPAC is not packaged for Debian bookworm; set MP4BOX to one you" \
        "built from GPAC's source release): its column is left out" >&2
fi

# Marker clips joined 12 times by the library and by ffmpeg concat, decoded as
# a player does; the probe is the one the sync tests use, compiled from its
# place. Writes the Markdown table to $1.
sync_drift() {
    local table=$1 sync_work=build/bench-data/sync-run
    # shellcheck disable=SC2046
    g++ -std=c++20 -O2 -Wall -Wextra -Werror -Iinclude -Isrc -Itests \
        bench/sync_drift.cpp tests/worker/marker_probe.cpp tests/support/test_support.cpp src/file_io.cpp \
        $(pkg-config --cflags --libs libavformat libavcodec libavutil) -lgtest -pthread \
        -L"$build/src" -lkestrin -Wl,-rpath,"$root/$build/src" -o "$build/sync_drift" || return 1
    rm -rf "$sync_work"
    mkdir -p "$sync_work"
    "$build/sync_drift" "$sync_work" >"$table" || { cat "$table"; return 1; }
    cat "$table"
}

if [ "$only" = sync ]; then
    echo "== audio/video sync over 12 joins"
    sync_results=build/bench-data/sync-results
    mkdir -p "$sync_results"
    sync_drift "$sync_results/sync.md"
    python3 bench/report.py --sync "$sync_results/sync.md" docs/benchmarks.md
    exit 0
fi

bench/make_inputs.sh "$data" "$long_s"

rm -rf "$work"
mkdir -p "$results" "$work/out"
out=$work/out
cp /proc/loadavg "$results/loadavg-start.txt"

sets="mp4 ts tscam mkv vp9 small m4a 4k"
declare -A set_files set_ext
for set in $sets; do
    set_files[$set]=$(ls "$data/$set"/clip*.* | sort | tr '\n' ' ')
    set_ext[$set]=${set_files[$set]%% *}
    set_ext[$set]=${set_ext[$set]##*.}
done

concat_list() { # set -> ffmpeg concat list file
    local list=$work/$1.concat
    : >"$list"
    for f in ${set_files[$1]}; do printf "file '%s'\n" "$root/$f" >>"$list"; done
    echo "$list"
}

mkvmerge_args() { # files -> "a + b + c"
    local first=1 args=""
    for f in "$@"; do
        if [ $first = 1 ]; then args=$f; first=0; else args="$args + $f"; fi
    done
    echo "$args"
}

# Commands of one set, as "name|command" lines; every join writes $out/<set>-<name>.<ext>.
join_commands() {
    local set=$1 ext=${set_ext[$1]} files=${set_files[$1]}
    local o=$out/$set
    echo "kbench|$kbench join $o-kbench.$ext $files"
    if [ -n "$cli" ]; then echo "kestrin|$cli join --force -o $o-kestrin.$ext $files"; fi
    echo "ffmpeg|ffmpeg -nostdin -v error -y -f concat -safe 0 -i $(concat_list "$set") -map 0 -c copy $o-ffmpeg.$ext"
    # mkvmerge reads MP4 too and writes Matroska from it.
    if [ "$ext" = mkv ] || [ "$ext" = mp4 ]; then
        # shellcheck disable=SC2086
        echo "mkvmerge|mkvmerge -q -o $o-mkvmerge.mkv $(mkvmerge_args $files)"
    fi
    if [ "$ext" = mp4 ] && [ -n "$mp4box" ]; then
        local cats=""
        for f in $files; do cats="$cats -cat $f"; done
        echo "mp4box|$mp4box -quiet -tmp $work $cats -new $o-mp4box.$ext"
    fi
    echo "cat|cat $files > $o-cat.$ext"
}

run_hyperfine() { # json-name [hyperfine options...] then "name|command" lines on stdin
    local json=$1 args=()
    shift
    while IFS='|' read -r name cmd; do args+=(-n "$name" "$cmd"); done
    hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$results/$json.json" "$@" \
        "${args[@]}" >"$results/$json.log"
}

peak_kib() { # command... -> peak resident KiB (median of three runs)
    local peaks=()
    for _ in 1 2 3; do
        /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1
        peaks+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")")
    done
    printf '%s\n' "${peaks[@]}" | sort -n | sed -n 2p
}

echo "== join wall time ($mode, $runs runs + 1 warm-up)"
for set in $sets; do
    echo "   $set"
    join_commands "$set" | run_hyperfine "join-$set"
done

# Many files: 200 clips of 2 s (copies of the small set's 32, made once),
# which the command joins in rounds and the peers take at once. The library
# alone takes 32 a job, so its driver has no row here.
many_dir=$data/many
if [ ! -e "$many_dir/.made" ]; then
    mkdir -p "$many_dir"
    # shellcheck disable=SC2206
    small=(${set_files[small]})
    for i in $(seq -w 0 199); do cp "${small[$((10#$i % ${#small[@]}))]}" "$many_dir/clip$i.mp4"; done
    touch "$many_dir/.made"
fi
many_files=$(ls "$many_dir"/clip*.mp4 | sort | tr '\n' ' ')
echo "== join of 200 files"
{
    if [ -n "$cli" ]; then echo "kestrin|$cli join --force -o $out/many-kestrin.mp4 $many_files"; fi
    : >"$work/many.concat"
    for f in $many_files; do printf "file '%s'\n" "$root/$f" >>"$work/many.concat"; done
    echo "ffmpeg|ffmpeg -nostdin -v error -y -f concat -safe 0 -i $work/many.concat -map 0 -c copy $out/many-ffmpeg.mp4"
    # shellcheck disable=SC2086
    echo "mkvmerge|mkvmerge -q -o $out/many-mkvmerge.mkv $(mkvmerge_args $many_files)"
    if [ -n "$mp4box" ]; then
        cats=""
        for f in $many_files; do cats="$cats -cat $f"; done
        echo "mp4box|$mp4box -quiet -tmp $work $cats -new $out/many-mp4box.mp4"
    fi
} | run_hyperfine join-many

echo "== where the library's time goes (one run each)"
: >"$results/breakdown.txt"
for set in $sets; do
    # shellcheck disable=SC2086
    echo "$set $("$kbench" join "$out/$set-kbench.${set_ext[$set]}" ${set_files[$set]} 2>&1 >/dev/null)" \
        >>"$results/breakdown.txt"
done
for n in 1 4; do
    # shellcheck disable=SC2086
    echo "multi$n $("$kbench" multi $n "$out/multi$n" ${set_files[mp4]} 2>&1 >/dev/null)" >>"$results/breakdown.txt"
done

echo "== peak memory"
: >"$results/memory.txt"
for set in $sets; do
    while IFS='|' read -r name cmd; do
        [ "$name" = cat ] && continue
        # shellcheck disable=SC2086
        echo "$set $name $(peak_kib bash -c "$cmd")" >>"$results/memory.txt"
    done < <(join_commands "$set")
done
# shellcheck disable=SC2206
small=(${set_files[small]})
for n in 2 8 32; do
    echo "growth $n $(peak_kib "$kbench" join "$out/growth-$n.mp4" "${small[@]:0:$n}")" >>"$results/memory.txt"
done

echo "== probe and check"
{
    for set in mp4 ts tscam mkv vp9 m4a 4k; do
        f=${set_files[$set]%% *}
        echo "kbench-$set|$kbench probe $f"
        echo "ffprobe-$set|ffprobe -v error -show_streams -show_format $f"
    done
} | run_hyperfine probe
{
    echo "kbench-small|$kbench check ${set_files[small]}"
    echo "ffprobe-small|for f in ${set_files[small]}; do ffprobe -v error -show_streams -show_format \$f; done"
    echo "kbench-mp4|$kbench check ${set_files[mp4]}"
    echo "ffprobe-mp4|for f in ${set_files[mp4]}; do ffprobe -v error -show_streams -show_format \$f; done"
} | run_hyperfine check

echo "== four joins at once"
# Over the outputs of the run before (the warm-up makes them), and into new
# paths, each output removed before every run.
{
    echo "one|$kbench multi 1 $out/multi1 ${set_files[mp4]}"
    echo "four|$kbench multi 4 $out/multi4 ${set_files[mp4]}"
} | run_hyperfine concurrent
{
    echo "one|$kbench multi 1 $out/multi1 ${set_files[mp4]}"
    echo "four|$kbench multi 4 $out/multi4 ${set_files[mp4]}"
} | run_hyperfine concurrent-new --prepare "rm -f $out/multi1-0.mp4 $out/multi4-*.mp4"

echo "== system calls per MB (strace -f -c, one run each)"
: >"$results/syscalls.txt"
for set in mp4 4k; do
    # shellcheck disable=SC2086
    mb=$(du -cb ${set_files[$set]} | awk 'END {printf "%.1f", $1 / 1048576}')
    while IFS='|' read -r name cmd; do
        strace -f -c -o "$work/strace.txt" bash -c "$cmd" >/dev/null 2>&1
        # The errors column may be empty: the call count is the fourth field.
        awk -v set="$set" -v name="$name" -v mb="$mb" '
            $NF == "read" || $NF == "write" || $NF == "lseek" || $NF == "total" { n[$NF] = $4 }
            END { printf "%s %s %s %d %d %d %d\n", set, name, mb, n["read"], n["write"], n["lseek"], n["total"] }' \
            "$work/strace.txt" >>"$results/syscalls.txt"
    done < <(join_commands "$set" | grep -v '^kestrin|')
done
cat "$results/syscalls.txt"

echo "== the I/O block size"
RUNS=$runs bench/io_block.sh "$results/io_block.txt" ${set_files[4k]}

echo "== where the library's CPU time goes (perf, one run each)"
: >"$results/perf.txt"
if perf record -q -e cpu-clock -o "$work/perf.data" true >/dev/null 2>&1; then
    for set in mp4 4k; do
        # shellcheck disable=SC2086
        perf record -q -e cpu-clock -F 4000 -o "$work/perf.data" \
            "$kbench" join "$out/$set-perf.${set_ext[$set]}" ${set_files[$set]} >/dev/null 2>&1
        {
            echo "## $set: by library"
            perf report -i "$work/perf.data" --stdio --sort dso 2>/dev/null | grep -v '^#' | grep . | head -n 8
            echo "## $set: by thread (the check's readers are named kestrin-check)"
            perf report -i "$work/perf.data" --stdio --sort pid 2>/dev/null | grep -v '^#' | grep . | head -n 12
        } >>"$results/perf.txt"
        rm -f "$out/$set-perf.${set_ext[$set]}"
    done
else
    echo "perf cannot sample here" >"$results/perf.txt"
fi

outputs_ok=1
echo "== checking outputs"
python3 bench/check_outputs.py "$work" "$data" >"$results/outputs.txt" || outputs_ok=0
cat "$results/outputs.txt"

echo "== stream information: read_stream_info against the plain call"
bench/stream_info_proof.sh "$results/proof.txt" >/dev/null || outputs_ok=0
grep -E '^(##|[0-9]+ of|no difference|DIFF|FALLBACK|SOME SHAPES|every shape)' "$results/proof.txt"

echo "== audio/video sync over 12 joins"
sync_drift "$results/sync.md" || { outputs_ok=0; echo "the sync measurement failed" >&2; }

cp /proc/loadavg "$results/loadavg-end.txt"
python3 bench/report.py "$results" "$mode" "$runs" "${cli:+yes}" docs/benchmarks.md docs/benchmarks.png \
    "${mp4box:+$("$mp4box" -version 2>&1 | head -n1)}"
if [ "$outputs_ok" != 1 ]; then
    echo "some outputs failed their check (see above)" >&2
    exit 1
fi
