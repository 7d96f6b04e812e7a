#!/usr/bin/env bash
# Proof that read_stream_info changes nothing anyone relies on, over clips
# shaped like the test suites' fixtures and over the benchmark's clips, in
# every container the benchmark uses:
#  1. stream_info_proof compares the plain call and read_stream_info on each
#     file (result, messages, every stream field, every packet);
#  2. the library is built a second time with the plain call, and its probe
#     reports, check verdicts and joined files are compared byte for byte.
# Writes its findings to OUT (default build/bench-data/proof.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench
fixtures=build/bench-data/fixtures
out=${1:-build/bench-data/proof.txt}
ffmpeg_tool() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Shapes of the test suites' clips (tiny, H.264 with B-frames and AAC unless
# said otherwise), plus the containers and codecs a user may bring.
make_fixtures() {
    mkdir -p "$fixtures"
    [ -e "$fixtures/.made-v1" ] && return
    local v="-f lavfi -i testsrc=size=160x120:rate=25:duration=1"
    local tiny="-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4"
    local a="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1"
    local x264="-c:v libx264 -pix_fmt yuv420p -preset ultrafast -bf 2 -g 25"
    # shellcheck disable=SC2086
    {
        for ext in mp4 mkv ts mov; do ffmpeg_tool $v $a $x264 -c:a aac -ac 2 "$fixtures/av.$ext"; done
        ffmpeg_tool $v $x264 "$fixtures/v.mp4"
        ffmpeg_tool $v $a -c:v mpeg4 -pix_fmt yuv420p -c:a aac "$fixtures/av_mpeg4.mp4"
        ffmpeg_tool $v $a $x264 -c:a aac -map 0 -map 1 -map 1 "$fixtures/ava.mp4"
        ffmpeg_tool $v $a $x264 -c:a aac -t 0.4 -map 0 $(for _ in 1 2 3 4 5 6 7 8 9; do printf -- '-map 1 '; done) "$fixtures/v9a.mkv"
        ffmpeg_tool $v $a $x264 -c:a aac -t 0.4 -map 0 $(for _ in 1 2 3 4 5 6 7 8 9; do printf -- '-map 1 '; done) -c:a:8 mp2 "$fixtures/v9a_mp2.mkv"
        ffmpeg_tool $tiny -f lavfi -i sine=sample_rate=44100:duration=0.4 $x264 -c:a aac "$fixtures/av_44k.mp4"
        ffmpeg_tool $tiny -f lavfi -i sine=duration=0.4 $x264 -c:a aac -ac 1 "$fixtures/av_mono.mp4"
        ffmpeg_tool $tiny $x264 -r 12.5 "$fixtures/video_12_5.mkv"
        ffmpeg_tool $v $a -c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p -c:a aac "$fixtures/hevc.mp4"
        ffmpeg_tool $v $a -c:v libvpx-vp9 -deadline realtime -c:a libopus "$fixtures/vp9.webm"
        ffmpeg_tool $v $a -c:v mpeg2video -c:a mp2 "$fixtures/mpeg2.mpg"
        ffmpeg_tool $v $x264 -f h264 "$fixtures/raw.h264"
        ffmpeg_tool $a -c:a aac "$fixtures/a.m4a"
        ffmpeg_tool $a -c:a aac -f adts "$fixtures/a.aac"
        ffmpeg_tool $a -c:a libmp3lame "$fixtures/a.mp3"
        ffmpeg_tool $a -c:a flac "$fixtures/a.flac"
        ffmpeg_tool $a -c:a libopus "$fixtures/a.opus"
        ffmpeg_tool -f lavfi -i sine=sample_rate=44100:duration=0.4 -c:a pcm_s16le -ac 1 "$fixtures/a.wav"
        printf '1\n00:00:00,000 --> 00:00:00,500\nhello\n\n2\n00:00:00,500 --> 00:00:01,000\nworld\n' >"$fixtures/s.srt"
        ffmpeg_tool -i "$fixtures/s.srt" -i "$fixtures/s.srt" -map 0 -map 1 -c:s srt "$fixtures/subs2.mkv"
        ffmpeg_tool -i "$fixtures/av.mkv" -i "$fixtures/s.srt" -map 0 -map 1 -c copy -c:s srt "$fixtures/av_subs.mkv"
        rm "$fixtures/s.srt"
    }
    head -c 4096 /dev/urandom >"$fixtures/garbage.mp4"
    : >"$fixtures/empty.mp4"
    head -c "$(($(stat -c %s "$fixtures/av.mp4") / 2))" "$fixtures/av.mp4" >"$fixtures/truncated.mp4"
    head -c 376 "$fixtures/av.ts" >"$fixtures/no_stream_info.ts"
    touch "$fixtures/.made-v1"
}

make_fixtures
# Both libraries come from the tree as it is now, so that they differ only in
# the call under test.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrin >/dev/null
cc -O2 -std=c11 -Wall -Wextra -Werror -Iinclude bench/kbench.c -L"$build/src" -lkestrin \
    -Wl,-rpath,"$root/$build/src" -o "$build/kbench"
clips=$(ls build/bench-data/quick/*/clip* build/bench-data/full/*/clip* 2>/dev/null || true)
g++ -O2 -std=c++20 -Wall -Wextra -Werror -Iinclude -Isrc bench/stream_info_proof.cpp src/file_io.cpp \
    -o "$build/stream_info_proof" $(pkg-config --cflags --libs libavformat libavcodec libavutil)

{
    echo "## 1. Plain call and read_stream_info, file by file"
    # shellcheck disable=SC2086
    "$build/stream_info_proof" "$fixtures"/* $clips || echo "DIFFERENCES FOUND"

    # The same tree built with the plain call in place of the shared one.
    plain=$build/plain-call
    rm -rf "$plain" && mkdir -p "$plain/tree"
    cp -r CMakeLists.txt include src "$plain/tree/"
    python3 - "$plain/tree/src/ffmpeg_owners.h" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
old = "return avformat_find_stream_info(ctx, options.sets.get());"
assert old in text
open(path, "w").write(text.replace(old, "return avformat_find_stream_info(ctx, nullptr);"))
PY
    cmake -S "$plain/tree" -B "$plain/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_TESTS=OFF >/dev/null
    cmake --build "$plain/build" -j "$(nproc)" --target kestrin >/dev/null
    libs=("$root/$build/src" "$root/$plain/build/src")

    echo
    echo "## 2. Library with read_stream_info and with the plain call"
    differ=0
    compare() { # label then a kbench command line; outputs named OUT
        local label=$1; shift
        local texts=() files=() views=()
        for k in 0 1; do
            local o="$plain/out$k"
            rm -rf "$o" && mkdir -p "$o"
            texts[$k]=$(cd "$o" && LD_LIBRARY_PATH=${libs[$k]} "$root/$build/kbench" "$@" 2>/dev/null |
                sed -E 's/"elapsed_ms":[0-9]+//' || true)
            files[$k]=$(cd "$o" && find . -type f -exec sha256sum {} + | sort)
            views[$k]=$(cd "$o" && for f in *; do [ -f "$f" ] && ffprobe -v error -show_format -show_streams \
                -show_packets -show_data_hash crc32 "$f" | grep -v "^filename="; done; true)
        done
        if [ "${texts[0]}" = "${texts[1]}" ] && [ "${files[0]}" = "${files[1]}" ]; then
            echo "same  $label"
        elif [ "${texts[0]}" = "${texts[1]}" ] && [ "${views[0]}" = "${views[1]}" ]; then
            # Matroska writes random identifiers into every file it makes.
            echo "same  $label (every stream field and packet; bytes differ)"
        else
            echo "DIFF  $label"; echo "  ${texts[0]}"; echo "  ${texts[1]}"; differ=1
        fi
    }
    for f in "$fixtures"/* $clips; do
        compare "probe $f" probe "$root/$f"
    done
    for set in build/bench-data/*/{mp4,ts,mkv,m4a,small}; do
        [ -d "$set" ] || continue
        ext=$(ls "$set" | head -n1); ext=${ext##*.}
        files=$(ls "$root/$set"/clip*)
        # shellcheck disable=SC2086
        compare "check $set" check $files
        # shellcheck disable=SC2086
        compare "join $set" join "joined.$ext" $files
    done
    for pair in av.mp4:av.mp4 av.mkv:av.mkv av.ts:av.ts av.mov:av.mov av_mpeg4.mp4:av_mpeg4.mp4 \
        ava.mp4:ava.mp4 v9a.mkv:v9a.mkv v9a_mp2.mkv:v9a_mp2.mkv hevc.mp4:hevc.mp4 vp9.webm:vp9.webm \
        mpeg2.mpg:mpeg2.mpg a.m4a:a.m4a a.mp3:a.mp3 a.flac:a.flac a.wav:a.wav av.mp4:av_44k.mp4 \
        av.mp4:missing.mp4; do
        a=$root/$fixtures/${pair%%:*}; b=$root/$fixtures/${pair##*:}
        compare "check ${pair}" check "$a" "$b"
        compare "join ${pair}" join "joined.${a##*.}" "$a" "$b"
    done
    [ $differ = 0 ] && echo "no difference" || echo "DIFFERENCES FOUND"
} >"$out" 2>&1
grep -E '^(##|DIFF|[0-9]+ of|no difference|DIFFERENCES)' "$out"
! grep -q DIFFERENCES "$out"
