#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer and LeakSanitizer on), replays the kept regression inputs, then
# fuzzes each target for FUZZ_SECONDS (60 by default) from a seed corpus made
# here from tiny generated clips and from small files shaped as real ones
# are (phones, packagers, browsers, broadcast). Any crash, leak, timeout or
# broken promise fails the script; the input that caused it is left in
# build/fuzz/artifacts.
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

# The later-input target: a first input per shape, and later inputs of the
# same shape coded otherwise (other parameter sets, other audio
# configurations), so both the "joined as it is" and the "handed in-band" or
# "refused" answers start in the corpus. The first byte of a corpus file
# picks the shape, in the order of fuzz/later_input_fuzz.cpp.
later_shapes=(h264-avcc.mp4 h264-annexb.ts hevc.mkv aac.m4a vorbis.mka opus.mka flac.mka)
source_clip() { # name, lavfi source, then ffmpeg output options
    local name=$1 source=$2
    shift 2
    [ -s "$build/clips/$name" ] && return
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" "$@" "$build/clips/$name"
}
video=testsrc=size=64x48:rate=10:duration=0.3
audio=sine=frequency=440:sample_rate=48000:duration=0.3
x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -bf 1 -g 3)
# Other parameter sets, with the same B-frame delay (a deeper one makes the
# muxer refuse the second input's first decoding timestamps).
x264_other=(-c:v libx264 -preset medium -profile:v high -pix_fmt yuv420p -bf 1 -g 5 -refs 2)
x265=(-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none)
x265_other=(-c:v libx265 -preset medium -pix_fmt yuv420p -x265-params log-level=none:bframes=2)
source_clip later-h264-avcc.mp4 $video "${x264[@]}"
source_clip later-h264-avcc.mp4.1 $video "${x264_other[@]}" -f mp4
source_clip later-h264-annexb.ts $video "${x264[@]}"
source_clip later-h264-annexb.ts.1 $video "${x264_other[@]}" -f mpegts
source_clip later-hevc.mkv $video "${x265[@]}"
source_clip later-hevc.mkv.1 $video "${x265_other[@]}" -f matroska
source_clip later-aac.m4a $audio -c:a aac -ac 2
source_clip later-aac.m4a.1 $audio -c:a aac -ac 2 -profile:a aac_main -strict -2 -f ipod
source_clip later-vorbis.mka $audio -c:a libvorbis -ac 2 -q:a 3
source_clip later-vorbis.mka.1 $audio -c:a libvorbis -ac 2 -q:a 8 -f matroska
source_clip later-opus.mka $audio -c:a libopus -ac 2 -b:a 48k
source_clip later-opus.mka.1 $audio -c:a libopus -ac 2 -b:a 96k -frame_duration 10 -f matroska
source_clip later-flac.mka $audio -c:a flac -ac 2
source_clip later-flac.mka.1 $audio -c:a flac -ac 2 -compression_level 0 -frame_size 1152 -f matroska

# Small files of the shapes real files have and generated clips miss: Opus
# in MP4 (plain and fragmented) and Matroska, ALAC, DTS and E-AC-3, Vorbis
# in WebM and Ogg, raw FLAC, fragmented MP4 video, an MP4 part cut by a
# segmenter (an edit list, audio before the first picture), covers in M4A,
# MP3 and Matroska, and an MPEG-TS whose first picture is larger than the
# demuxer's largest PES piece (200 KiB: noise coded losslessly). Each
# also seeds the later-input target under the shape whose first input it
# can follow or be refused by.
real_dir=$build/clips/real
mkdir -p $real_dir
real_clip() { # name, then ffmpeg arguments after the inputs
    local name=$1
    shift
    [ -s "$real_dir/$name" ] && return
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$video" -f lavfi -i "$audio" "$@" \
        "$real_dir/$name"
}
real_clip opus.mp4 -map 1 -c:a libopus -b:a 32k
real_clip opus-frag.mp4 -map 1 -c:a libopus -b:a 32k -movflags +frag_keyframe+empty_moov
real_clip opus.mkv -map 0 -map 1 "${x264[@]}" -c:a libopus -b:a 32k
real_clip alac.m4a -map 1 -c:a alac
real_clip alac.mkv -map 1 -c:a alac
real_clip dts.mkv -map 1 -c:a dca -strict -2
real_clip eac3.mp4 -map 0 -map 1 "${x264[@]}" -c:a eac3 -b:a 96k
real_clip eac3.mkv -map 1 -c:a eac3 -b:a 96k
real_clip vorbis.webm -map 1 -c:a libvorbis -q:a 2
real_clip vorbis.ogg -map 1 -c:a libvorbis -q:a 2
real_clip tone.flac -map 1 -c:a flac
real_clip h264-frag.mp4 -map 0 -map 1 "${x264[@]}" -c:a aac -movflags +frag_keyframe+empty_moov
if [ ! -s "$real_dir/part.mp4" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "${video/duration=0.3/duration=1}" \
        -f lavfi -i "${audio/duration=0.3/duration=1}" "${x264[@]}" -bf 2 -g 5 -c:a aac \
        "$real_dir/whole.tmp.mp4"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$real_dir/whole.tmp.mp4" -f segment \
        -segment_time 0.5 -c copy -map 0 -reset_timestamps 1 "$real_dir/part%d.tmp.mp4"
    mv "$real_dir/part1.tmp.mp4" "$real_dir/part.mp4"
    rm -f "$real_dir"/*.tmp.mp4
fi
[ -s "$real_dir/cover.png" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc=size=32x32:duration=0.1 -frames:v 1 "$real_dir/cover.png"
for cover in cover.m4a:aac cover.mp3:libmp3lame cover.mka:aac; do
    [ -s "$real_dir/${cover%%:*}" ] && continue
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$audio" -i "$real_dir/cover.png" \
        -map 0 -map 1 -c:a "${cover#*:}" -c:v:0 png -disposition:v:0 attached_pic "$real_dir/${cover%%:*}"
done
[ -s "$real_dir/large-first-picture.ts" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "nullsrc=size=448x320:rate=10,geq=random(1)*255:128:128" -frames:v 1 \
    -c:v libx264 -preset ultrafast -qp 0 -f mpegts "$real_dir/large-first-picture.ts"
# The later-input shape each real file seeds (the index into later_shapes).
real_later=(part.mp4:0 h264-frag.mp4:0 eac3.mp4:0 large-first-picture.ts:1 opus.mkv:2 alac.m4a:3
    cover.m4a:3 vorbis.webm:4 vorbis.ogg:4 opus.mp4:5 opus-frag.mp4:5 opus.mkv:5 tone.flac:6
    alac.mkv:6 dts.mkv:6 eac3.mkv:6 cover.mka:6 cover.mp3:3)

rm -rf $build/corpus $build/artifacts
mkdir -p $build/corpus/path_list $build/corpus/media_file $build/corpus/later_input \
    $build/artifacts
cp $build/clips/[a-h].* $real_dir/*.* $build/corpus/media_file/
rm $build/corpus/media_file/cover.png
for i in "${!later_shapes[@]}"; do
    for variant in "" .1; do
        { printf "\\$(printf %o "$i")"; cat "$build/clips/later-${later_shapes[$i]}$variant"; } \
            >"$build/corpus/later_input/${later_shapes[$i]}$variant"
    done
done
for pair in "${real_later[@]}"; do
    { printf "\\$(printf %o "${pair##*:}")"; cat "$real_dir/${pair%%:*}"; } \
        >"$build/corpus/later_input/real-${pair%%:*}"
done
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
# Room for the MPEG-TS seed whose first picture (220 KB) is larger than the
# demuxer's largest PES piece.
run media_file 262144 30
run later_input 262144 30
