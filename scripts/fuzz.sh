#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer and LeakSanitizer on), replays the kept regression inputs, then
# fuzzes each target for FUZZ_SECONDS (60 by default) from a seed corpus made
# here from tiny generated clips. Any crash, leak, timeout or broken promise
# fails the script; the input that caused it is left in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/fuzz
seconds=${FUZZ_SECONDS:-60}

scripts/deps.sh
CXX=clang++-14 cmake -S fuzz -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build $build -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Tiny clips: the join's usual shapes, each a few kilobytes.
clip() { # name, then ffmpeg output options
    local name=$1
    shift
    [ -s "$build/clips/$name" ] && return
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc=size=32x24:rate=10:duration=0.3 \
        -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.3 "$@" "$build/clips/$name"
}
mkdir -p $build/clips
h264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 1 -g 3 -c:a aac -ac 1)
clip a.mkv "${h264[@]}"
clip b.mkv "${h264[@]}"
clip c.mp4 "${h264[@]}" -movflags +faststart
clip d.ts "${h264[@]}"
clip e.avi -c:v mpeg4 -c:a mp2 -ac 1
clip f.flv -c:v flv1 -c:a mp3 -ac 1 -ar 11025
clip g.mp4 "${h264[@]}"
clip h.h264 -an -c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 1 -g 3 -f h264

rm -rf $build/corpus $build/artifacts
mkdir -p $build/corpus/path_list $build/corpus/media_file $build/artifacts
cp $build/clips/* $build/corpus/media_file/
printf 'a.mkv\nb.mkv' >$build/corpus/path_list/two
printf 'a.mkv\r\n\n  \nb.mkv  \0joined.mkv' >$build/corpus/path_list/trimmed
printf 'a.mkv\nc.mp4\0out.mp4' >$build/corpus/path_list/mixed
printf 'q"u\\o\te\n\xff\xfe\n' >$build/corpus/path_list/specials
head -c 1300 /dev/zero | tr '\0' x >$build/corpus/path_list/long

summary=$build/summary.txt
: >$summary
run() { # target, max input length, time limit per input
    local target=$1 max_len=$2 per_input=$3
    local regressions=(fuzz/regressions/$target/*)
    if [ -e "${regressions[0]}" ]; then
        echo "== $target: replaying ${#regressions[@]} regression inputs"
        (cd $build/artifacts && KESTRIN_FUZZ_CLIPS=$root/$build/clips \
            "$root/$build/fuzz_$target" -timeout="$per_input" "${regressions[@]/#/$root/}")
    fi
    echo "== $target: fuzzing for $seconds s"
    local log=$build/$target.log dict=()
    [ -f fuzz/$target.dict ] && dict=(-dict="$root/fuzz/$target.dict")
    local status=0
    KESTRIN_FUZZ_CLIPS=$root/$build/clips "$build/fuzz_$target" "${dict[@]}" \
        -max_total_time="$seconds" -timeout="$per_input" -max_len="$max_len" -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$root/$build/artifacts/$target-" \
        "$root/$build/corpus/$target" >"$log" 2>&1 || status=$?
    local runs corpus
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    corpus=$(find "$build/corpus/$target" -type f | wc -l)
    echo "$target: ${runs:-?} runs in $seconds s, corpus $corpus inputs, exit $status" | tee -a $summary
    if [ $status -ne 0 ]; then
        tail -n 60 "$log"
        echo "fuzzing $target failed; inputs kept in $build/artifacts" >&2
        exit 1
    fi
}
run path_list 4096 10
run media_file 65536 30
