# Clips for the shell tests, made by the ffmpeg tool. Source it, then call
# make_clip PATH: one second of 160x120 H.264 video with AAC audio.
make_clip() {
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc=size=160x120:rate=25:duration=1 \
        -f lavfi -i sine=sample_rate=48000:duration=1 \
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$1"
}
