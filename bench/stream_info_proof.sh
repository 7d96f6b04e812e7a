#!/usr/bin/env bash
# Proof that the library reads stream information as it did, over clips
# shaped like the test suites' fixtures, shapes headers may leave unsaid (4K
# HEVC 10-bit, AV1, 10-bit, interlaced, odd sizes) and the benchmark's clips:
#  1. stream_info_proof compares, file by file, a read by read_stream_info
#     with the check's read and with what a join's worker makes of the
#     check's read (result, messages, every field, every packet), and what
#     the check compares and the probe prints after such a read with what
#     read_stream_signature, which decodes no picture, gives;
#  2. this tree's library and main's (built from `git archive main` into
#     build/main-baseline, or the one BASELINE_LIB names) give the same probe
#     reports, check verdicts and joined files byte for byte.
# Writes its findings to OUT (default build/bench-data/proof.txt). READS_ONLY=1
# runs the first part alone: where main does not build (another FFmpeg, in a
# chroot of scripts/chroot_test.sh) there is nothing to compare with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench
fixtures=build/bench-data/fixtures
out=${1:-build/bench-data/proof.txt}
ffmpeg_tool() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# What most fixtures are made from: a second of tone, a second of pictures.
tone="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1"
picture="-f lavfi -i testsrc=size=320x240:rate=25:duration=1"

# Shapes of the test suites' clips (tiny, H.264 with B-frames and AAC unless
# said otherwise), plus the containers and codecs a user may bring.
# Shapes that stress what a header may leave unsaid: 4K HEVC 10-bit tagged
# hvc1 as phones write it, AV1, 10-bit H.264, interlaced pictures and sizes
# that are not a multiple of the codec's block.
make_more_fixtures() {
    local a=$tone s=$picture
    local x264="-c:v libx264 -preset ultrafast -bf 2 -g 25"
    local x265="-c:v libx265 -preset ultrafast -x265-params log-level=none"
    # shellcheck disable=SC2086
    {
        ffmpeg_tool -f lavfi -i testsrc2=size=3840x2160:rate=60:duration=0.5 $a -t 0.5 $x265 \
            -pix_fmt yuv420p10le -tag:v hvc1 -c:a aac "$fixtures/hevc_4k_10bit.mp4"
        ffmpeg_tool -i "$fixtures/hevc_4k_10bit.mp4" -c copy "$fixtures/hevc_4k_10bit.mkv"
        ffmpeg_tool $s $a $x265 -pix_fmt yuv420p -c:a aac "$fixtures/hevc.mkv"
        ffmpeg_tool $s $a -c:v libsvtav1 -preset 12 -pix_fmt yuv420p -c:a libopus "$fixtures/av1_svt.mkv" 2>/dev/null
        ffmpeg_tool -i "$fixtures/av1_svt.mkv" -c:v copy -c:a aac "$fixtures/av1_svt.mp4"
        ffmpeg_tool $s -c:v libaom-av1 -cpu-used 8 -row-mt 1 -pix_fmt yuv420p10le "$fixtures/av1_aom_10bit.webm"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p10le -c:a aac "$fixtures/h264_10bit.mp4"
        ffmpeg_tool -i "$fixtures/h264_10bit.mp4" -c copy "$fixtures/h264_10bit.mkv"
        for ext in mp4 mkv ts; do
            ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -flags +ilme+ildct -x264-params tff=1 -c:a aac \
                "$fixtures/interlaced.$ext"
        done
        # Interlaced through the frames themselves: FFmpeg 9 has no -top.
        ffmpeg_tool $s -c:v mpeg2video -flags +ilme+ildct -vf setfield=tff "$fixtures/interlaced_mpeg2.mkv"
        ffmpeg_tool -f lavfi -i testsrc=size=161x121:rate=25:duration=1 $x264 -pix_fmt yuv444p \
            "$fixtures/odd_444.mp4"
        ffmpeg_tool -i "$fixtures/odd_444.mp4" -c copy "$fixtures/odd_444.mkv"
        ffmpeg_tool -f lavfi -i testsrc=size=1918x1078:rate=30:duration=0.5 $x264 -pix_fmt yuv420p \
            "$fixtures/odd_1918x1078.mkv"
        ffmpeg_tool -f lavfi -i testsrc=size=322x178:rate=25:duration=1 $x265 -pix_fmt yuv420p \
            "$fixtures/odd_hevc.mp4"
        ffmpeg_tool $s $a -c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a aac "$fixtures/no_bframes.mkv"
        ffmpeg_tool $s $a -c:v mpeg4 -c:a mp3 "$fixtures/mpeg4.mkv"
        ffmpeg_tool $a -c:a aac "$fixtures/a.mka"
        ffmpeg_tool $s $a -c:v libvpx -deadline realtime -c:a libvorbis "$fixtures/vp8_vorbis.webm"
        ffmpeg_tool $s $a -c:v libvpx-vp9 -deadline realtime -pix_fmt yuv420p10le -c:a libopus "$fixtures/vp9_10bit.webm"
        ffmpeg_tool $s -c:v libvpx-vp9 -deadline realtime -vf scale=317:239 "$fixtures/vp9_odd.webm"
    }
}

# H.264 shapes whose first pictures' fields the check derives from the
# configuration record instead of decoding (src/streams/sequence_header.cpp),
# and shapes it leaves to a full read (monochrome; High 10 Intra, whose SPS
# gives no reordering delay; an SEI giving another transfer). Values where a
# field read from the wrong place shows: an aspect ratio outside the table
# (5:4, idc 255), HDR10 (primaries 9, transfer 16, matrix 9), 8-bit 4:2:2,
# pictures cropped at their left and top (neither the coded size nor the
# container's).
shapes="h264_sar h264_yuvj h264_pc_range h264_422_10bit h264_444_10bit h264_rgb h264_chroma_top
    h264_bt709 h264_bff h264_pyramid h264_no_pyramid h264_baseline h264_intra h264_cqm
    h264_repeat_headers h264_1918x1078 h264_two_video hevc_sar hevc_yuvj h264_gray
    h264_intra_10bit h264_sar_extended h264_hdr10 h264_422 h264_alt_transfer h264_crop_left_top"
hdr10_x264="colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"
make_shape_fixtures() {
    [ -e "$fixtures/.made-shapes-v4" ] && return
    local a=$tone s=$picture
    local x264="-c:v libx264 -preset ultrafast -bf 2 -g 25 -c:a aac"
    local x265="-c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac"
    # shellcheck disable=SC2086
    {
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -vf setsar=4/3 "$fixtures/h264_sar.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuvj420p "$fixtures/h264_yuvj.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -color_range pc "$fixtures/h264_pc_range.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv422p10le "$fixtures/h264_422_10bit.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv444p10le "$fixtures/h264_444_10bit.mp4"
        ffmpeg_tool $s $a -c:v libx264rgb -preset ultrafast -bf 2 -g 25 -c:a aac "$fixtures/h264_rgb.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -x264-params chromaloc=2 "$fixtures/h264_chroma_top.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 \
            -colorspace bt709 "$fixtures/h264_bt709.mov"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -flags +ilme+ildct -x264-params bff=1 "$fixtures/h264_bff.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -bf 3 -x264-params b-pyramid=normal "$fixtures/h264_pyramid.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -bf 3 -x264-params b-pyramid=none "$fixtures/h264_no_pyramid.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -profile:v baseline "$fixtures/h264_baseline.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -g 1 "$fixtures/h264_intra.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -x264-params cqm=jvt "$fixtures/h264_cqm.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -x264-params repeat-headers=1 "$fixtures/h264_repeat_headers.mp4"
        ffmpeg_tool -f lavfi -i testsrc=size=1918x1078:rate=30:duration=0.3 $x264 -pix_fmt yuv420p \
            "$fixtures/h264_1918x1078.mp4"
        ffmpeg_tool $s $a -map 0 -map 0 -map 1 $x264 -pix_fmt yuv420p "$fixtures/h264_two_video.mp4"
        ffmpeg_tool $s $a $x265 -pix_fmt yuv420p -vf setsar=4/3 "$fixtures/hevc_sar.mp4"
        ffmpeg_tool $s $a $x265 -pix_fmt yuvj420p "$fixtures/hevc_yuvj.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt gray "$fixtures/h264_gray.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p10le -g 1 "$fixtures/h264_intra_10bit.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -bsf:v h264_metadata=sample_aspect_ratio=5/4 \
            "$fixtures/h264_sar_extended.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p10le -x264-params "$hdr10_x264" "$fixtures/h264_hdr10.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv422p "$fixtures/h264_422.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -x264-params transfer=bt709:alternative-transfer=arib-std-b67 \
            "$fixtures/h264_alt_transfer.mp4"
        ffmpeg_tool $s $a $x264 -pix_fmt yuv420p -bsf:v h264_metadata=crop_left=16:crop_top=8 \
            "$fixtures/h264_crop_left_top.mp4"
    }
    touch "$fixtures/.made-shapes-v4"
}

# VP9 shapes whose first packet's frame header gives the fields the decoder
# would report (src/inspect/frame_header.cpp): profiles 0 to 3, full range,
# RGB, colour tags, odd sizes, alternative reference frames (hidden, in the
# superframes after the key frame), VP9 in MP4 and Matroska, beside VP8 or
# AV1 (whose decoders set their fields when they open); one left to a full
# read (cut after its key frame: the first packet is an inter frame); and
# VP8's own: alternative reference frames, token partitions, error
# resilience, sharpness, alpha, odd sizes.
vp9_shapes="vp9_444 vp9_422 vp9_440 vp9_444_10bit vp9_12bit vp9_pc_range vp9_rgb vp9_bt709
    vp9_hdr10 vp9_1918x1078 vp9_alt_ref vp9_alt_ref_10bit vp9_lossless vp9_odd_444 vp9_mkv vp9_mp4
    vp9_alt_ref_mp4 vp9_vp8 vp9_two_video vp9_av1 vp8_alt_ref vp8_slices vp8_error_resilient
    vp8_sharp vp8_alpha vp8_odd vp8_1918x1078 vp8_mkv vp8_pc_range vp9_first_inter
    vp9_first_inter_10bit vp9_first_inter_444"
make_vp9_fixtures() {
    [ -e "$fixtures/.made-vp9-v4" ] && return
    local a=$tone s=$picture
    local rt="-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus"
    local alt="-c:v libvpx-vp9 -deadline good -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 25 -c:a libopus"
    # shellcheck disable=SC2086
    {
        ffmpeg_tool $s $a $rt -pix_fmt yuv444p "$fixtures/vp9_444.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv422p "$fixtures/vp9_422.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv440p "$fixtures/vp9_440.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv444p10le "$fixtures/vp9_444_10bit.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv420p12le "$fixtures/vp9_12bit.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv420p -color_range pc "$fixtures/vp9_pc_range.webm"
        ffmpeg_tool $s $a $rt -pix_fmt gbrp "$fixtures/vp9_rgb.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 \
            -colorspace bt709 "$fixtures/vp9_bt709.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 \
            -colorspace bt2020nc "$fixtures/vp9_hdr10.webm"
        ffmpeg_tool -f lavfi -i testsrc=size=1918x1078:rate=30:duration=0.3 $rt -pix_fmt yuv420p \
            "$fixtures/vp9_1918x1078.webm"
        ffmpeg_tool $s $a $alt -pix_fmt yuv420p "$fixtures/vp9_alt_ref.webm"
        ffmpeg_tool $s $a $alt -pix_fmt yuv420p10le "$fixtures/vp9_alt_ref_10bit.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv420p -lossless 1 "$fixtures/vp9_lossless.webm"
        ffmpeg_tool -f lavfi -i testsrc=size=161x121:rate=25:duration=1 $rt -pix_fmt yuv444p \
            "$fixtures/vp9_odd_444.webm"
        ffmpeg_tool $s $a $rt -pix_fmt yuv420p "$fixtures/vp9_mkv.mkv"
        ffmpeg_tool $s $a $rt -pix_fmt yuv420p "$fixtures/vp9_mp4.mp4"
        ffmpeg_tool -i "$fixtures/vp9_alt_ref.webm" -c copy "$fixtures/vp9_alt_ref_mp4.mp4"
        ffmpeg_tool $s $a -map 0 -map 0 -map 1 -c:v:0 libvpx-vp9 -deadline realtime -c:v:1 libvpx \
            -deadline realtime -c:a libopus "$fixtures/vp9_vp8.webm"
        ffmpeg_tool $s $a -map 0 -map 0 -map 1 $rt -pix_fmt yuv420p "$fixtures/vp9_two_video.webm"
        ffmpeg_tool $s $a -map 0 -map 0 -map 1 $rt -pix_fmt yuv420p -c:v:1 libsvtav1 -preset:v:1 12 \
            "$fixtures/vp9_av1.mkv" 2>/dev/null
        local vp8="-c:v libvpx -deadline realtime -cpu-used 8 -c:a libvorbis"
        ffmpeg_tool $s $a -c:v libvpx -deadline good -cpu-used 4 -auto-alt-ref 1 -lag-in-frames 16 \
            -c:a libvorbis "$fixtures/vp8_alt_ref.webm"
        ffmpeg_tool $s $a $vp8 -slices 8 "$fixtures/vp8_slices.webm"
        ffmpeg_tool $s $a $vp8 -error-resilient partitions "$fixtures/vp8_error_resilient.webm"
        ffmpeg_tool $s $a $vp8 -sharpness 7 "$fixtures/vp8_sharp.webm"
        ffmpeg_tool $s $a $vp8 -auto-alt-ref 0 -pix_fmt yuva420p "$fixtures/vp8_alpha.webm"
        ffmpeg_tool -f lavfi -i testsrc=size=161x121:rate=25:duration=1 $vp8 "$fixtures/vp8_odd.webm"
        ffmpeg_tool -f lavfi -i testsrc=size=1918x1078:rate=30:duration=0.3 $vp8 \
            "$fixtures/vp8_1918x1078.webm"
        ffmpeg_tool $s $a $vp8 "$fixtures/vp8_mkv.mkv"
        ffmpeg_tool $s $a $vp8 -color_range pc "$fixtures/vp8_pc_range.webm"
        # Cut after the key frame, in formats other than the 8-bit 4:2:0
        # the read stands in with until a frame header is read.
        for cut in first_inter:yuv420p first_inter_10bit:yuv420p10le first_inter_444:yuv444p; do
            ffmpeg_tool $s $a $rt -pix_fmt "${cut#*:}" -g 5 "$fixtures/vp9_gop5.tmp.webm"
            ffmpeg_tool -i "$fixtures/vp9_gop5.tmp.webm" -ss 0.1 -c copy -copyinkf \
                "$fixtures/vp9_${cut%%:*}.webm"
        done
        rm "$fixtures/vp9_gop5.tmp.webm"
    }
    touch "$fixtures/.made-vp9-v4"
}

# What the Matroska and MPEG-TS shapes are made from: two seconds of
# 320x240 pictures and of tone, H.264 with two B-frames.
shape_video="-f lavfi -i testsrc=size=320x240:rate=25:duration=2"
shape_audio="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2"
shape_x264="-c:v libx264 -preset ultrafast -g 25 -bf 2"

# The shapes both are made in, as EXT (the prefix of their names): B-frame
# pyramids, none, two B-frames, High 10, 4:2:2 and open GOPs. Takes $s, $a,
# $x and $f from the caller.
h264_shapes() {
    local ext=$1
    # shellcheck disable=SC2086
    {
        ffmpeg_tool $s $a -c:v libx264 -preset ultrafast -bf 3 -x264-params b-pyramid=normal -g 25 \
            -pix_fmt yuv420p -c:a aac "$f/${ext}_pyramid.$ext"
        ffmpeg_tool $s $a -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p -c:a aac \
            "$f/${ext}_no_bframes.$ext"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a aac "$f/${ext}_bf2.$ext"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p10le -c:a aac "$f/${ext}_high10.$ext"
        ffmpeg_tool $s $a $x -pix_fmt yuv422p -c:a aac "$f/${ext}_422.$ext"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -x264-params open-gop=1:keyint=12 -c:a aac \
            "$f/${ext}_open_gop.$ext"
    }
}

# H.264 in Matroska, whose packets the join's opening times as a full read
# does when given the check's read (src/streams/kept_info.cpp): B-frames with
# and without a pyramid, none, High 10, 4:2:2, open GOPs, 30000/1001, Opus
# and MP3 beside it, video alone, two audio streams, video starting late, a
# file mkvmerge wrote and a 1080p clip copied from MP4; and the layouts it
# leaves to a read of the join's own (audio starting late, HEVC).
mkv_shapes="mkv_pyramid mkv_no_bframes mkv_bf2 mkv_high10 mkv_422 mkv_open_gop mkv_hevc_bf4
    mkv_hevc_4k mkv_mkvmerge mkv_ntsc mkv_opus mkv_mp3 mkv_late_audio mkv_video_only
    mkv_late_video mkv_1080p mkv_two_audio"
make_mkv_fixtures() {
    [ -e "$fixtures/.made-mkv-v1" ] && return
    local s=$shape_video a=$shape_audio x=$shape_x264 f=$fixtures tmp=$fixtures/mkv.tmp
    mkdir -p "$tmp"
    # shellcheck disable=SC2086
    {
        h264_shapes mkv
        ffmpeg_tool $s $a -c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=4 \
            -pix_fmt yuv420p -c:a aac "$f/mkv_hevc_bf4.mkv"
        ffmpeg_tool -f lavfi -i testsrc2=size=3840x2160:rate=60:duration=0.5 $a -t 0.5 -c:v libx265 \
            -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p10le -c:a aac "$f/mkv_hevc_4k.mkv"
        ffmpeg_tool $s $a $x -bf 3 -pix_fmt yuv420p -c:a aac "$tmp/src.mp4"
        mkvmerge -q -o "$f/mkv_mkvmerge.mkv" "$tmp/src.mp4"
        ffmpeg_tool -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=2 $a $x -pix_fmt yuv420p \
            -c:a aac "$f/mkv_ntsc.mkv"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a libopus "$f/mkv_opus.mkv"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a mp3 "$f/mkv_mp3.mkv"
        ffmpeg_tool -i "$f/mkv_pyramid.mkv" -itsoffset 0.5 -i "$f/mkv_pyramid.mkv" -map 0:v -map 1:a \
            -c copy "$f/mkv_late_audio.mkv"
        ffmpeg_tool -i "$f/mkv_pyramid.mkv" -map 0:v -c copy "$f/mkv_video_only.mkv"
        ffmpeg_tool -itsoffset 0.3 -i "$f/mkv_pyramid.mkv" -i "$f/mkv_pyramid.mkv" -map 0:v -map 1:a \
            -c copy "$f/mkv_late_video.mkv"
        ffmpeg_tool -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=10:allf=t" \
            -f lavfi -i "sine=sample_rate=48000" -t 4 -c:v libx264 -preset veryfast -b:v 7M -maxrate 7M \
            -bufsize 7M -bf 3 -g 60 -pix_fmt yuv420p -c:a aac "$tmp/hd.mp4"
        ffmpeg_tool -i "$tmp/hd.mp4" -c copy "$f/mkv_1080p.mkv"
        ffmpeg_tool -i "$f/mkv_1080p.mkv" -i "$f/mkv_pyramid.mkv" -map 0 -map 1:a -c copy "$f/mkv_two_audio.mkv"
    }
    rm -r "$tmp"
    touch "$fixtures/.made-mkv-v1"
}

# H.264 in MPEG-TS, whose first packets' parameter sets give the fields a
# decoded picture would (src/streams/in_band_read.cpp): B-frame pyramids and
# none, High 10, 4:2:2, 4:4:4, sample aspect ratios, full range, BT.709 and
# chroma location tags, open GOPs, 1080p, 30000/1001, odd sizes, pictures
# cropped at their left and top, M2TS, AC-3, MP2 and Opus beside it, two
# audio streams, video alone, audio or video starting late; and the shapes
# it leaves to a full read: a stream cut where its first packet is no key
# frame, monochrome, High 10 Intra (no reordering bound), a second program
# (its streams are found while reading), HEVC, MPEG-2, H.264 beside MPEG-2.
ts_shapes="ts_pyramid ts_no_bframes ts_bf2 ts_high10 ts_422 ts_open_gop ts_444 ts_sar ts_full_range ts_bt709
    ts_chroma_top ts_1080p ts_ntsc ts_odd ts_m2ts ts_ac3 ts_mp2 ts_opus ts_two_audio
    ts_two_programs ts_video_only ts_late_audio ts_late_video ts_first_inter ts_gray
    ts_intra_10bit ts_hevc ts_mpeg2 ts_h264_mpeg2 ts_sar_extended ts_hdr10 ts_chroma_top_left
    ts_alt_transfer ts_crop_left_top"
make_ts_fixtures() {
    [ -e "$fixtures/.made-ts-v5" ] && return
    local s=$shape_video a=$shape_audio x=$shape_x264 f=$fixtures tmp=$fixtures/ts.tmp
    mkdir -p "$tmp"
    # shellcheck disable=SC2086
    {
        h264_shapes ts
        ffmpeg_tool $s $a $x -pix_fmt yuv444p -c:a aac "$f/ts_444.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -vf setsar=16/11 -c:a aac "$f/ts_sar.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuvj420p -c:a aac "$f/ts_full_range.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
            -c:a aac "$f/ts_bt709.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -chroma_sample_location top -c:a aac "$f/ts_chroma_top.ts"
        ffmpeg_tool -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=10:allf=t" \
            -f lavfi -i "sine=sample_rate=48000" -t 3 -c:v libx264 -preset veryfast -b:v 7M -maxrate 7M \
            -bufsize 7M -bf 3 -g 60 -pix_fmt yuv420p -c:a aac "$f/ts_1080p.ts"
        ffmpeg_tool -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=2 $a $x -pix_fmt yuv420p \
            -c:a aac "$f/ts_ntsc.ts"
        ffmpeg_tool -f lavfi -i testsrc=size=322x178:rate=25:duration=2 $a $x -pix_fmt yuv420p \
            -c:a aac "$f/ts_odd.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a aac -mpegts_m2ts_mode 1 -f mpegts "$f/ts_m2ts.m2ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a ac3 "$f/ts_ac3.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a mp2 "$f/ts_mp2.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a libopus "$f/ts_opus.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -map 0 -map 1 -map 1 -c:a aac -c:a:1 ac3 "$f/ts_two_audio.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -c:a aac -map 0 -map 1 -map 0 -map 1 \
            -program title=one:st=0:st=1 -program title=two:st=2:st=3 "$f/ts_two_programs.ts"
        ffmpeg_tool $s $x -pix_fmt yuv420p "$f/ts_video_only.ts"
        ffmpeg_tool -i "$f/ts_pyramid.ts" -itsoffset 0.5 -i "$f/ts_pyramid.ts" -map 0:v -map 1:a \
            -c copy "$f/ts_late_audio.ts"
        ffmpeg_tool -itsoffset 0.3 -i "$f/ts_pyramid.ts" -i "$f/ts_pyramid.ts" -map 0:v -map 1:a \
            -c copy "$f/ts_late_video.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -g 10 -c:a aac "$tmp/gop10.ts"
        ffmpeg_tool -i "$tmp/gop10.ts" -ss 0.2 -c copy -copyinkf "$f/ts_first_inter.ts"
        ffmpeg_tool $s $a $x -pix_fmt gray -c:a aac "$f/ts_gray.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p10le -g 1 -c:a aac "$f/ts_intra_10bit.ts"
        ffmpeg_tool $s $a -c:v libx265 -preset ultrafast -x265-params log-level=none -pix_fmt yuv420p \
            -c:a aac "$f/ts_hevc.ts"
        ffmpeg_tool $s $a -c:v mpeg2video -c:a mp2 "$f/ts_mpeg2.ts"
        ffmpeg_tool $s $s $a -map 0 -map 1 -map 2 -c:v:0 libx264 -preset ultrafast -c:v:1 mpeg2video \
            -c:a aac "$f/ts_h264_mpeg2.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -bsf:v h264_metadata=sample_aspect_ratio=5/4 -c:a aac \
            "$f/ts_sar_extended.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p10le -x264-params "$hdr10_x264" -c:a aac "$f/ts_hdr10.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -x264-params chromaloc=2 -c:a aac "$f/ts_chroma_top_left.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -x264-params transfer=bt709:alternative-transfer=arib-std-b67 \
            -c:a aac "$f/ts_alt_transfer.ts"
        ffmpeg_tool $s $a $x -pix_fmt yuv420p -bsf:v h264_metadata=crop_left=16:crop_top=8 -c:a aac \
            "$f/ts_crop_left_top.ts"
    }
    rm -r "$tmp"
    touch "$fixtures/.made-ts-v5"
}

# H.264 in MPEG-TS whose first IDR picture is larger than the 200 KiB the
# demuxer hands over in one packet, so that it comes in pieces: a 1080p
# camera's shape (7 Mbit/s, a 14 Mbit buffer, no colour tags, remuxed from
# MP4) and a 4K one, whose first picture takes several pieces.
pieces_shapes="ts_1080p_pieces ts_4k_pieces"
make_pieces_fixtures() {
    [ -e "$fixtures/.made-pieces-v1" ] && return
    local f=$fixtures tmp=$fixtures/pieces.tmp
    mkdir -p "$tmp"
    ffmpeg_tool -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=10:allf=t" \
        -f lavfi -i "sine=sample_rate=48000" -t 2 -c:v libx264 -preset veryfast -b:v 7M -maxrate 8M \
        -bufsize 14M -sc_threshold 0 -bf 3 -g 60 -pix_fmt yuv420p -c:a aac "$tmp/hd.mp4"
    ffmpeg_tool -i "$tmp/hd.mp4" -map 0 -c copy "$f/ts_1080p_pieces.ts"
    ffmpeg_tool -f lavfi -i "testsrc2=size=3840x2160:rate=30,noise=alls=10:allf=t" \
        -f lavfi -i "sine=sample_rate=48000" -t 0.5 -c:v libx264 -preset ultrafast -b:v 40M \
        -bf 3 -g 60 -pix_fmt yuv420p -c:a aac "$tmp/uhd.mp4"
    ffmpeg_tool -i "$tmp/uhd.mp4" -map 0 -c copy "$f/ts_4k_pieces.ts"
    rm -r "$tmp"
    touch "$fixtures/.made-pieces-v1"
}

# H.264 whose parameter sets no encoder here writes, edited by
# bench/edit_sets.py: an SPS with scaling lists, a second SPS beside the
# one the PPS names, and a PPS naming that second SPS (of another aspect
# ratio), in MP4 and MPEG-TS; and an open GOP cut at its second key frame, so
# that the first picture is not an IDR one. The 8x8 transform makes the
# stream High profile, whose SPS alone can carry scaling lists.
edited_shapes="h264_sps_scaling h264_second_sps h264_pps_names_other ts_sps_scaling ts_second_sps
    ts_pps_names_other ts_first_not_idr"
make_edited_fixtures() {
    [ -e "$fixtures/.made-edited-v1" ] && return
    local s=$shape_video x=$shape_x264 f=$fixtures tmp=$fixtures/edited.tmp
    mkdir -p "$tmp"
    # shellcheck disable=SC2086
    {
        ffmpeg_tool $s $x -bf 0 -x264-params 8x8dct=1 -pix_fmt yuv420p -vf setsar=4/3 -f h264 "$tmp/sets.h264"
        ffmpeg_tool $s $x -bf 0 -x264-params 8x8dct=1 -pix_fmt yuv420p -vf setsar=2/1 -f h264 "$tmp/other.h264"
        for edit in sps_scaling:scaling_lists second_sps:second_sps pps_names_other:pps_names_1; do
            python3 bench/edit_sets.py "${edit#*:}" "$tmp/sets.h264" "$tmp/other.h264" "$tmp/edited.h264"
            ffmpeg_tool -framerate 25 -i "$tmp/edited.h264" -c copy "$f/h264_${edit%%:*}.mp4"
            ffmpeg_tool -framerate 25 -i "$tmp/edited.h264" -c copy "$f/ts_${edit%%:*}.ts"
        done
        ffmpeg_tool $s $shape_audio $x -pix_fmt yuv420p -x264-params open-gop=1:keyint=12 -c:a aac \
            "$tmp/open.ts"
        ffmpeg_tool -ss 0.6 -i "$tmp/open.ts" -c copy "$f/ts_first_not_idr.ts"
    }
    rm -r "$tmp"
    touch "$fixtures/.made-edited-v1"
}

# AAC whose first frame carries SBR and parametric stereo its configuration
# leaves unsaid (bench/aac_implicit_sbr.py): a decoder of that frame reports
# 48 kHz in two channels where the configuration says 24 kHz mono. Read
# from the header and that frame alone, as every MP4 and MOV file of H.264
# and AAC whose header gives its frame rates is. (In MOV the muxer writes
# the decoder's two channels into a channel layout box, over which the
# demuxer warns at every opening, the worker's too: the tests hold that
# shape.)
sbr_shapes="aac_implicit_sbr aac_implicit_sbr_av"
make_sbr_fixtures() {
    [ -e "$fixtures/.made-sbr-v2" ] && return
    local f=$fixtures tmp=$fixtures/sbr.tmp
    mkdir -p "$tmp"
    ffmpeg_tool -f lavfi -i sine=frequency=440:sample_rate=24000:duration=1 -c:a aac -ac 1 -f adts "$tmp/lc.aac"
    python3 bench/aac_implicit_sbr.py "$tmp/lc.aac" "$tmp/sbr.aac"
    ffmpeg_tool -i "$tmp/sbr.aac" -c copy "$f/aac_implicit_sbr.m4a"
    # shellcheck disable=SC2086
    ffmpeg_tool $picture -i "$tmp/sbr.aac" -c:v libx264 -preset ultrafast -bf 2 -g 25 \
        -pix_fmt yuv420p -c:a copy "$f/aac_implicit_sbr_av.mp4"
    rm -r "$tmp"
    touch "$fixtures/.made-sbr-v2"
}

# MP4 parts as cutting a recording leaves them, read from the header alone:
# the segment muxer's second part (its sound's first packet a priming
# frame of the cut), a copy cut between key frames (an edit list that
# starts inside the first packets) and one whose streams are offset.
cut_shapes="mp4_segment_part mp4_cut_edit_list mp4_offset_streams"
make_cut_fixtures() {
    [ -e "$fixtures/.made-cut-v1" ] && return
    local f=$fixtures tmp=$fixtures/cut.tmp
    mkdir -p "$tmp"
    # shellcheck disable=SC2086
    ffmpeg_tool -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=duration=3 \
        -c:v libx264 -preset ultrafast -bf 2 -g 25 -pix_fmt yuv420p -c:a aac "$tmp/whole.mp4"
    ffmpeg_tool -i "$tmp/whole.mp4" -c copy -f segment -segment_time 1 -reset_timestamps 1 "$tmp/part%d.mp4"
    mv "$tmp/part1.mp4" "$f/mp4_segment_part.mp4"
    ffmpeg_tool -ss 1.3 -i "$tmp/whole.mp4" -c copy "$f/mp4_cut_edit_list.mp4"
    ffmpeg_tool -itsoffset 0.5 -i "$tmp/whole.mp4" -map 0:v -map 0:a -c copy "$f/mp4_offset_streams.mp4"
    rm -r "$tmp"
    touch "$fixtures/.made-cut-v1"
}

# Matroska of H.264 and AAC read from the header alone: mono 44.1 kHz, 5.1,
# the segment muxer's second part; and, read as before, one with a chapter
# and one with an attached file.
mkv_header_shapes="mkv_mono_44k mkv_5_1 mkv_segment_part mkv_chapter mkv_attachment"
make_mkv_header_fixtures() {
    [ -e "$fixtures/.made-mkv-header-v1" ] && return
    local s=$shape_video f=$fixtures tmp=$fixtures/mkv-header.tmp x=$shape_x264
    mkdir -p "$tmp"
    # shellcheck disable=SC2086
    {
        ffmpeg_tool $s -f lavfi -i sine=sample_rate=44100:duration=2 $x -pix_fmt yuv420p -c:a aac -ac 1 \
            "$f/mkv_mono_44k.mkv"
        ffmpeg_tool $s $shape_audio $x -pix_fmt yuv420p -c:a aac -ac 6 "$f/mkv_5_1.mkv"
        ffmpeg_tool $s $shape_audio $x -pix_fmt yuv420p -c:a aac "$tmp/whole.mkv"
        ffmpeg_tool -i "$tmp/whole.mkv" -c copy -f segment -segment_time 1 -reset_timestamps 1 \
            "$tmp/part%d.mkv"
        mv "$tmp/part1.mkv" "$f/mkv_segment_part.mkv"
        printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n' >"$tmp/chapters.txt"
        ffmpeg_tool -i "$tmp/whole.mkv" -i "$tmp/chapters.txt" -map 0 -map_chapters 1 -c copy \
            "$f/mkv_chapter.mkv"
        echo "a note" >"$tmp/note.txt"
        ffmpeg_tool -i "$tmp/whole.mkv" -map 0 -c copy -attach "$tmp/note.txt" \
            -metadata:s:t mimetype=text/plain "$f/mkv_attachment.mkv"
    }
    rm -r "$tmp"
    touch "$fixtures/.made-mkv-header-v1"
}

make_fixtures() {
    mkdir -p "$fixtures"
    [ -e "$fixtures/.made-v2" ] && return
    local v="-f lavfi -i testsrc=size=160x120:rate=25:duration=1"
    local tiny="-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4"
    local a=$tone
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
    make_more_fixtures
    head -c 4096 /dev/urandom >"$fixtures/garbage.mp4"
    : >"$fixtures/empty.mp4"
    head -c "$(($(stat -c %s "$fixtures/av.mp4") / 2))" "$fixtures/av.mp4" >"$fixtures/truncated.mp4"
    head -c 376 "$fixtures/av.ts" >"$fixtures/no_stream_info.ts"
    touch "$fixtures/.made-v2"
}

make_fixtures
make_shape_fixtures
make_vp9_fixtures
make_mkv_fixtures
make_ts_fixtures
make_pieces_fixtures
make_edited_fixtures
make_sbr_fixtures
make_cut_fixtures
make_mkv_header_fixtures
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-5}" --target kestrin >/dev/null
cc -O2 -std=c11 -Wall -Wextra -Werror -Iinclude bench/kbench.c -L"$build/src" -lkestrin \
    -Wl,-rpath,"$root/$build/src" -o "$build/kbench"
clips=$(ls build/bench-data/quick/*/clip* build/bench-data/full/*/clip* 2>/dev/null || true)
# The proof calls the library's own readers, so it links its objects and the
# output judge they call.
# shellcheck disable=SC2046
g++ -O2 -std=c++20 -Wall -Wextra -Werror -Iinclude -Isrc bench/stream_info_proof.cpp \
    $(find "$build/src/CMakeFiles/kestrin_objects.dir" -name '*.o' | sort) "$build/src/libkestrin_output_judge.a" \
    -o "$build/stream_info_proof" \
    $(pkg-config --cflags --libs libavformat libavcodec libavutil) -lpthread

# The shapes each list above leaves to a full read by design, and VP8 alone,
# whose decoder gives its fields when it opens (nothing is derived for it);
# every other shape of those lists, and every clip of the benchmark's H.264
# and VP9 sets, is meant to be read without a decoded picture ("derived").
full_read_shapes="h264_gray h264_intra_10bit hevc_sar hevc_yuvj vp9_first_inter vp8_alt_ref
    vp8_slices vp8_error_resilient vp8_sharp vp8_alpha vp8_odd vp8_1918x1078 vp8_mkv vp8_pc_range
    mkv_hevc_bf4 mkv_hevc_4k mkv_late_audio ts_first_inter ts_gray ts_intra_10bit ts_two_programs
    ts_hevc ts_mpeg2 ts_h264_mpeg2 h264_alt_transfer ts_alt_transfer vp9_first_inter_10bit
    vp9_first_inter_444 mkv_attachment"
derived_sets="mp4 ts tscam mkv vp9 small"

# From the first section's lines: for every shape and clip meant to be
# derived, whether it was (and whether from the header alone, which MP4, MOV
# and Matroska files of H.264 and AAC are), and FALLBACK where it was read in full.
derived_report() { # proof output
    local meant=" " name
    for name in $shapes $vp9_shapes $mkv_shapes $ts_shapes $pieces_shapes $sbr_shapes $cut_shapes $mkv_header_shapes; do
        case " $(echo $full_read_shapes) " in *" $name "*) ;; *) meant="$meant$name " ;; esac
    done
    awk -v meant="$meant" -v sets=" $derived_sets " '
        ($1 != "same" && $1 != "DIFF") || $0 !~ / read +[0-9.]+ ms/ { next }
        {
            path = $2; n = split(path, part, "/"); name = part[n]; sub(/\.[^.]*$/, "", name)
            set = n > 1 ? part[n - 1] : ""
            want = index(meant, " " name " ") > 0 || (name ~ /^clip/ && index(sets, " " set " ") > 0)
            got = $0 ~ / derived / ? "derived" : "full read"
            how = $0 ~ / header / ? " (from the header: no stream-information read)" : ""
            if (want && got != "derived") { print "FALLBACK " path; bad = 1 }
            else if (want) print "derived  " path how
            else print (got == "derived" ? "derived  " : "full     ") path " (read in full by design or with nothing to derive)"
        }
        END { print bad ? "SOME SHAPES MEANT TO BE DERIVED WERE READ IN FULL" : "every shape meant to be derived was" }' "$1"
}

{
    echo "## 1. A read, the check's read and the join's, file by file"
    # shellcheck disable=SC2086
    "$build/stream_info_proof" "$fixtures"/* $clips | tee "$out.reads" || echo "DIFFERENCES FOUND"
    echo
    echo "## Derived reads"
    derived_report "$out.reads"
    rm -f "$out.reads"
    if [ "${READS_ONLY:-0}" != 1 ]; then

    # main as it stands, built once.
    baseline=build/main-baseline
    if [ -z "${BASELINE_LIB:-}" ]; then
        if [ ! -e "$baseline/build/src/libkestrin.so" ]; then
            rm -rf "$baseline" && mkdir -p "$baseline/tree"
            git archive main | tar -x -C "$baseline/tree"
            cmake -S "$baseline/tree" -B "$baseline/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DKESTRIN_TESTS=OFF >/dev/null
            cmake --build "$baseline/build" -j "${JOBS:-5}" --target kestrin >/dev/null
        fi
        BASELINE_LIB=$root/$baseline/build/src
    fi
    libs=("$root/$build/src" "$BASELINE_LIB")
    plain=$build/against-main

    echo
    echo "## 2. This library and main's"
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
        # Matroska is written without the CRC-32 elements main's library
        # wrote: the sizes and the packets' positions differ, nothing else.
        local unsized=0
        if [ "$1" = join ] && [[ "$2" == *.mkv || "$2" == *.webm ]] &&
            [ "$(sed -E 's/"out_size_bytes":[0-9]+//' <<<"${texts[0]}")" = \
                "$(sed -E 's/"out_size_bytes":[0-9]+//' <<<"${texts[1]}")" ] &&
            [ "$(grep -vE '^(pos|size|bit_rate)=' <<<"${views[0]}")" = \
                "$(grep -vE '^(pos|size|bit_rate)=' <<<"${views[1]}")" ]; then
            unsized=1
        fi
        if [ "${texts[0]}" = "${texts[1]}" ] && [ "${files[0]}" = "${files[1]}" ]; then
            echo "same  $label"
        elif [ "${texts[0]}" = "${texts[1]}" ] && [ "${views[0]}" = "${views[1]}" ]; then
            # Matroska writes random identifiers into every file it makes.
            echo "same  $label (every stream field and packet; bytes differ)"
        elif [ $unsized = 1 ]; then
            echo "same  $label (every stream field and packet; sizes and positions differ)"
        else
            echo "DIFF  $label"; echo "  ${texts[0]}"; echo "  ${texts[1]}"; differ=1
        fi
    }
    for f in "$fixtures"/* $clips; do
        compare "probe $f" probe "$root/$f"
    done
    for set in build/bench-data/*/{mp4,ts,tscam,mkv,vp9,m4a,small}; do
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
        av.mp4:missing.mp4 hevc_4k_10bit.mp4:hevc_4k_10bit.mp4 hevc_4k_10bit.mkv:hevc_4k_10bit.mkv \
        hevc.mkv:hevc.mkv av1_svt.mkv:av1_svt.mkv av1_svt.mp4:av1_svt.mp4 \
        av1_aom_10bit.webm:av1_aom_10bit.webm h264_10bit.mp4:h264_10bit.mp4 \
        h264_10bit.mkv:h264_10bit.mkv interlaced.mp4:interlaced.mp4 interlaced.mkv:interlaced.mkv \
        interlaced.ts:interlaced.ts interlaced_mpeg2.mkv:interlaced_mpeg2.mkv odd_444.mp4:odd_444.mp4 \
        odd_444.mkv:odd_444.mkv odd_1918x1078.mkv:odd_1918x1078.mkv odd_hevc.mp4:odd_hevc.mp4 \
        vp8_vorbis.webm:vp8_vorbis.webm vp9_10bit.webm:vp9_10bit.webm vp9_odd.webm:vp9_odd.webm \
        mpeg4.mkv:mpeg4.mkv subs2.mkv:subs2.mkv av_subs.mkv:av_subs.mkv hevc.mp4:hevc_4k_10bit.mp4 \
        vp9.webm:vp9_10bit.webm av1_svt.mp4:av.mp4 $(for f in $shapes; do
            f=$(basename "$(ls "$fixtures/$f".*)"); echo "$f:$f"; done) \
        vp9_alt_ref.webm:vp9.webm vp9_mkv.mkv:vp9_alt_ref.webm $(for f in $vp9_shapes; do
            f=$(basename "$(ls "$fixtures/$f".*)"); echo "$f:$f"; done) \
        $(for f in $mkv_shapes; do echo "$f.mkv:$f.mkv"; done) mkv_pyramid.mkv:mkv_late_audio.mkv \
        mkv_bf2.mkv:mkv_pyramid.mkv av.mkv:mkv_bf2.mkv $(for f in $ts_shapes; do
            f=$(basename "$(ls "$fixtures/$f".* 2>/dev/null || echo missing.ts)"); echo "$f:$f"; done) \
        ts_pyramid.ts:ts_no_bframes.ts av.ts:ts_pyramid.ts ts_pyramid.ts:ts_first_inter.ts \
        $(for f in $pieces_shapes; do echo "$f.ts:$f.ts"; done) \
        $(for f in $edited_shapes $sbr_shapes $cut_shapes $mkv_header_shapes; do f=$(basename "$(ls "$fixtures/$f".*)"); echo "$f:$f"; done); do
        a=$root/$fixtures/${pair%%:*}; b=$root/$fixtures/${pair##*:}
        compare "check ${pair}" check "$a" "$b"
        compare "join ${pair}" join "joined.${a##*.}" "$a" "$b"
    done
    [ $differ = 0 ] && echo "no difference" || echo "DIFFERENCES FOUND"
    fi
} >"$out" 2>&1
grep -E '^(##|DIFF|FALLBACK|[0-9]+ of|no difference|DIFFERENCES|SOME SHAPES|every shape)' "$out"
! grep -qE 'DIFFERENCES|SOME SHAPES' "$out"
