#!/usr/bin/env bash
# The main job on sample clips: makes three short clips, checks that they can
# be joined, joins them with the progress bar, and describes the result.
set -euo pipefail
build=$(realpath "${1:-build/release}")
kestrin=$build/cli/kestrin
work=build/demo
mkdir -p "$work"
cd "$work"

# Shows a command as typed, then runs it.
run() {
    printf '\n$ kestrin %s\n' "$*"
    "$kestrin" "$@"
}

echo "Making three 8-second sample clips (H.264 video, AAC audio) in $work ..."
for i in 1 2 3; do
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=320x240:rate=25:duration=8" \
        -f lavfi -i "sine=frequency=$((220 * i)):sample_rate=48000:duration=8" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 96k "clip$i.mp4"
done

rm -f joined.mp4
run check clip1.mp4 clip2.mp4 clip3.mp4
run join -o joined.mp4 clip1.mp4 clip2.mp4 clip3.mp4
run probe joined.mp4

# An independent decoder reads every frame of the result.
if ffmpeg -nostdin -hide_banner -v error -xerror -i joined.mp4 -f null - 2>/dev/null; then
    printf '\n%s/joined.mp4 decodes cleanly; play it with: ffplay %s/joined.mp4\n' "$work" "$work"
else
    echo "$work/joined.mp4 does not decode cleanly" >&2
    exit 1
fi
