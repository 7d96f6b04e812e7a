#!/usr/bin/env bash
# Makes the benchmark's inputs once into DIR (kept between runs):
#   mp4/    8 clips of SECONDS s, 1920x1080 at 30 fps, H.264 with B-frames at
#           about 7 Mbit/s and stereo AAC, tagged BT.709 as HD cameras do
#   ts/     the same clips as MPEG-TS; mkv/ the first 4 as Matroska
#   vp9/    4 clips of SECONDS s at 1080p in Matroska, VP9 at about 5 Mbit/s
#           and stereo Opus, the shape a browser-made or web video has
#   m4a/    their audio alone
#   small/  32 clips of 2 s at 640x360, same codecs
#   4k/     4 clips of 10 s (5 s when SECONDS is below 10) at 3840x2160 and
#           60 fps, HEVC 10-bit at about 40 Mbit/s tagged hvc1 and stereo AAC
#           in MP4, the shape of a phone's 4K60 files
#   tscam/  8 clips of SECONDS s at 1080p, H.264 at 7 Mbit/s with an 8 Mbit/s
#           peak and a 14 Mbit buffer, 3 B-frames, no scene cuts or colour
#           tags, remuxed from MP4 into MPEG-TS: a camera's or broadcast's
#           shape, whose first picture is larger than the 200 KiB the TS
#           demuxer hands over in one packet
set -euo pipefail
dir=$1
seconds=$2
stamp="$dir/.made-$seconds-v2"
stamp_4k="$dir/4k/.made-$seconds-v1"
stamp_cam="$dir/tscam/.made-$seconds-v1"

encode() { # out size seconds bitrate frequency
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=$2:rate=30,noise=alls=10:allf=t" \
        -f lavfi -i "sine=frequency=$5:sample_rate=48000" -t "$3" \
        -c:v libx264 -preset veryfast -b:v "$4" -maxrate "$4" -bufsize "$4" -bf 3 -g 60 \
        -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
        -c:a aac -b:a 128k -ac 2 "$1"
}

# Realtime settings keep four 1080p clips to a minute or so of encoding; the
# join copies packets, so how well they compress does not matter.
encode_vp9() { # out seconds frequency
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=10:allf=t" \
        -f lavfi -i "sine=frequency=$3:sample_rate=48000" -t "$2" \
        -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -threads 2 \
        -b:v 5M -g 60 -pix_fmt yuv420p -c:a libopus -b:a 128k -ac 2 "$1"
}

# Kept apart from the other sets, so adding it remade none of them.
make_4k() {
    [ -e "$stamp_4k" ] && return 0
    rm -rf "$dir/4k"
    mkdir -p "$dir/4k"
    local length=10
    [ "$seconds" -ge 10 ] || length=5
    echo "making the 4K inputs in $dir/4k (once)"
    for i in 0 1 2 3; do
        ffmpeg -nostdin -hide_banner -loglevel error -y \
            -f lavfi -i "testsrc2=size=3840x2160:rate=60" \
            -f lavfi -i "sine=frequency=$((300 + 60 * i)):sample_rate=48000" -t "$length" \
            -c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=60 -b:v 40M \
            -pix_fmt yuv420p10le -tag:v hvc1 -c:a aac -b:a 192k -ac 2 "$dir/4k/clip$i.mp4" &
        if [ $((i % 2)) = 1 ]; then wait; fi
    done
    wait
    touch "$stamp_4k"
}

make_tscam() {
    [ -e "$stamp_cam" ] && return 0
    rm -rf "$dir/tscam"
    mkdir -p "$dir/tscam"
    echo "making the camera-shaped MPEG-TS inputs in $dir/tscam (once)"
    for i in 0 1 2 3 4 5 6 7; do
        (
            ffmpeg -nostdin -hide_banner -loglevel error -y \
                -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=10:allf=t" \
                -f lavfi -i "sine=frequency=$((300 + 60 * i)):sample_rate=48000" -t "$seconds" \
                -c:v libx264 -preset veryfast -b:v 7M -maxrate 8M -bufsize 14M -sc_threshold 0 \
                -bf 3 -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 "$dir/tscam/clip$i.tmp.mp4"
            ffmpeg -nostdin -hide_banner -loglevel error -y -i "$dir/tscam/clip$i.tmp.mp4" \
                -map 0 -c copy "$dir/tscam/clip$i.ts"
            rm "$dir/tscam/clip$i.tmp.mp4"
        ) &
        if [ $((i % 4)) = 3 ]; then wait; fi
    done
    wait
    touch "$stamp_cam"
}

if [ -e "$stamp" ]; then
    make_4k
    make_tscam
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"/{mp4,ts,mkv,vp9,m4a,small}

echo "making benchmark inputs in $dir (once)"
for i in 0 1 2 3 4 5 6 7; do
    encode "$dir/mp4/clip$i.mp4" 1920x1080 "$seconds" 7M $((300 + 60 * i)) &
    if [ $((i % 4)) = 3 ]; then wait; fi
done
wait
for i in 0 1 2 3; do
    encode_vp9 "$dir/vp9/clip$i.mkv" "$seconds" $((300 + 60 * i)) &
done
wait
for i in $(seq -w 0 31); do
    encode "$dir/small/clip$i.mp4" 640x360 2 1M $((300 + 10 * 10#$i)) &
    if [ $((10#$i % 8)) = 7 ]; then wait; fi
done
wait
for i in 0 1 2 3 4 5 6 7; do
    remux() { ffmpeg -nostdin -hide_banner -loglevel error -y -i "$dir/mp4/clip$i.mp4" "$@"; }
    remux -map 0 -c copy "$dir/ts/clip$i.ts"
    remux -map 0:a -c copy "$dir/m4a/clip$i.m4a"
    if [ "$i" -lt 4 ]; then remux -map 0 -c copy "$dir/mkv/clip$i.mkv"; fi
done
touch "$stamp"
make_4k
make_tscam
