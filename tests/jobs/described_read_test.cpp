// kestrin_start reads H.264 in MP4 and Matroska without decoding a picture
// where the configuration record gives what a decoder would report, in
// MPEG-TS where its first packet's parameter sets do, and VP9 where its
// first frame's header does. A join's output must still carry the header
// fields a remux by the ffmpeg tool (which decodes the first pictures)
// writes; shapes the record or header cannot describe are read in full.
#include "inspect/inspect.h"
#include "jobs/h264_edit.h"
#include "jobs/job_support.h"

#include <kestrin.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

namespace kestrin::test {
namespace {

struct described_case {
    const char *name;
    std::vector<std::string> encode; // ffmpeg arguments for the video
    bool derived;                    // read without a decoded picture
    const char *container = "mp4";
    const char *video_codec = "libx264";
    const char *audio_codec = "aac";
    // ffmpeg output arguments that cut the clip once made (its first packet)
    std::vector<std::string> cut = {};
    int width = 160, height = 120;
    // Bytes the first picture must be larger than for the case to show
    // what it is about, as ffprobe counts them.
    int first_picture_over = 0;    // An edit of the stream's parameter sets (edited_clip), for H.264
    // without audio
    enum edit_kind { no_edit, scaling_lists, second_sps, pps_names_other_sps } edit = no_edit;
    // An MP4's pasp box made a free one and its video track's display size
    // the coded one, so that only the stream's SPS gives the aspect ratio
    bool drop_pasp = false;
    // Whether the read for a join takes everything from the header and the
    // first packets, with no stream-information read at all; unset where a
    // row does not say
    std::optional<bool> from_header = std::nullopt;
    // The sound AAC-LC at 24 kHz, mono, whose first frame carries SBR and
    // parametric stereo that its configuration leaves unsaid
    bool implicit_sbr = false;
    // What the clip is made into once made (and cut): the second part of
    // the segment muxer's cut at its key frames, or the clip given a
    // chapter or an attached file
    enum finish_kind { as_made, segment_part, with_chapter, with_attachment } finish = as_made;
};

// libvpx's VP9 encoder, fast; the pixel format given after the default wins.
std::vector<std::string> vp9(std::vector<std::string> more) {
    std::vector<std::string> args = {"-deadline", "realtime", "-cpu-used", "8"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
described_case vp9_case(const char *name, std::vector<std::string> more, bool derived,
                        const char *container = "webm", std::vector<std::string> cut = {}) {
    return {name, vp9(std::move(more)), derived, container, "libvpx-vp9", "libopus", cut};
}
// VP9 and Opus in WebM, read from the header and the first packets alone:
// the first frame's header gives the pictures' fields, Opus's first frame
// its own.
described_case vp9_header_case(const char *name, std::vector<std::string> more) {
    described_case c = vp9_case(name, std::move(more), true);
    c.from_header = true;
    return c;
}
// H.264 and AAC in MPEG-TS.
described_case ts_case(const char *name, std::vector<std::string> encode, bool derived,
                       std::vector<std::string> cut = {}) {
    return {name, std::move(encode), derived, "ts", "libx264", "aac", std::move(cut)};
}
// A 1080p camera's shape: its first IDR picture is larger than the 200 KiB
// the MPEG-TS demuxer hands over in one packet, so it comes in pieces.
described_case ts_large_first_picture(const char *name) {
    described_case c = ts_case(name,
                               {"-vf", "noise=alls=10:allf=t", "-preset", "veryfast", "-b:v", "7M",
                                "-maxrate", "8M", "-bufsize", "14M", "-sc_threshold", "0", "-bf",
                                "3", "-g", "60"},
                               true);
    c.width = 1920;
    c.height = 1080;
    c.first_picture_over = 200 * 1024;
    return c;
}
// H.264 in MP4 or MPEG-TS with its parameter sets edited: every SPS given
// scaling lists, or followed by a second one (id 1, of a clip with another
// aspect ratio) that no PPS names, or that every PPS names, so that the
// pictures are the second's.
described_case edited_case(const char *name, described_case::edit_kind edit, const char *container) {
    described_case c{name, {}, false, container};
    c.audio_codec = "";
    c.edit = edit;
    return c;
}
// An aspect ratio outside H.264's table (aspect_ratio_idc 255), in MP4
// whose container says none: only the SPS gives it.
described_case sar_only_in_the_sps(const char *name) {
    described_case c{name, {"-vf", "setsar=5/4"}, true};
    c.drop_pasp = true;
    return c;
}
// H.264 and AAC in MP4 or MOV, whose header describes every stream: the
// read for a join needs no stream-information read where the header gives
// both frame rates and the pictures are progressive, AAC's first frame
// giving the rest (the SBR or parametric stereo a configuration may leave
// implicit shows only there).
described_case header_case(const char *name, std::vector<std::string> encode, bool from_header,
                           const char *container = "mp4", const char *video_codec = "libx264") {
    described_case c{name, std::move(encode), true, container, video_codec};
    c.from_header = from_header;
    return c;
}
// H.264 and AAC (or Opus) in Matroska, whose CodecPrivate and
// DefaultDuration describe every stream as MP4's sample entries do; its chapters and
// attachments leave the read to the path it took before.
described_case matroska_header_case(const char *name, std::vector<std::string> encode,
                                    bool from_header,
                                    described_case::finish_kind finish = described_case::as_made,
                                    const char *audio_codec = "aac") {
    described_case c = header_case(name, std::move(encode), from_header, "mkv");
    c.finish = finish;
    c.audio_codec = audio_codec;
    // A stream other than sound and pictures (the attached file) leaves
    // the file to the join's own read.
    c.derived = finish != described_case::with_attachment;
    return c;
}
described_case implicit_sbr_case(const char *name, const char *container) {
    described_case c = header_case(name, {}, true, container);
    c.implicit_sbr = true;
    return c;
}
void PrintTo(const described_case &c, std::ostream *os) {
    *os << c.name;
}

// The header fields of the first video stream as ffprobe reads them: from
// the container's header alone, from the container when its decoder skips
// every picture (VP9's still reads the first frame's header), or with what
// the first pictures say over it.
enum class view { header, skipped, decoded };
std::string video_header(const std::string &path, view how) {
    std::string out;
    const char *options = how == view::header    ? "-nofind_stream_info "
                          : how == view::skipped ? "-skip_frame all "
                                                 : "";
    const int rc = run_command(
        std::string("ffprobe -v error ") + options +
            "-select_streams v:0 -show_entries "
            "stream=codec_name,profile,level,width,height,pix_fmt,sample_aspect_ratio,field_order,"
            "color_range,color_space,color_transfer,color_primaries,chroma_location,has_b_frames "
            "-of default=noprint_wrappers=1 " +
            shell_quote(path),
        &out);
    return rc == 0 ? out : "ffprobe failed";
}

// The size of the first video packet as ffprobe reads it (whole pictures).
long first_picture_size(const std::string &path) {
    std::string out;
    const int rc = run_command("ffprobe -v error -select_streams v:0 -show_entries packet=size "
                               "-read_intervals %+#1 -of csv=p=0 " +
                                   shell_quote(path),
                               &out);
    return rc == 0 ? std::strtol(out.c_str(), nullptr, 10) : -1;
}

// What a stream-information read leaves in a file's context: the
// container's figures and every field of every stream.
std::string read_fields(const AVFormatContext *ctx) {
    std::ostringstream out;
    out << "duration " << ctx->duration << " start " << ctx->start_time << " bit_rate "
        << ctx->bit_rate << " streams " << ctx->nb_streams << "\n";
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        const AVCodecParameters *p = st->codecpar;
        out << i << ": type " << p->codec_type << " codec " << p->codec_id << " tag "
            << p->codec_tag << " extradata " << p->extradata_size << " format " << p->format
            << " bit_rate " << p->bit_rate << " bits " << p->bits_per_coded_sample << "/"
            << p->bits_per_raw_sample << " profile " << p->profile << " level " << p->level
            << " size " << p->width << "x" << p->height << " sar "
            << p->sample_aspect_ratio.num << "/" << p->sample_aspect_ratio.den << " field "
            << p->field_order << " color " << p->color_range << "/" << p->color_primaries << "/"
            << p->color_trc << "/" << p->color_space << " chroma " << p->chroma_location
            << " delay " << p->video_delay << " channels " << p->ch_layout.nb_channels
            << " rate " << p->sample_rate << " layout " << p->ch_layout.order << "/"
            << (p->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? p->ch_layout.u.mask : 0)
            << " frame " << p->frame_size << " padding "
            << p->initial_padding << " time_base " << st->time_base.num << "/"
            << st->time_base.den << " start " << st->start_time << " duration " << st->duration
            << " frames " << st->nb_frames << " avg " << st->avg_frame_rate.num << "/"
            << st->avg_frame_rate.den << " real " << st->r_frame_rate.num << "/"
            << st->r_frame_rate.den << " disposition " << st->disposition;
#if LIBAVCODEC_VERSION_MAJOR >= 61
        out << " codec_rate " << p->framerate.num << "/" << p->framerate.den;
#endif
        out << "\n";
    }
    return out.str();
}

// The same after FFmpeg's own read, which decodes the first pictures.
std::string full_read_fields(const std::string &path) {
    input_context input;
    if (open_local_input(path.c_str(), input) < 0)
        return "cannot open";
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return "cannot read";
    return read_fields(input.get());
}

// An MP4 file's box as written: VP9's vpcC carries the bit depth and chroma
// subsampling from the stream's pixel format, which no probe report shows.
std::string mp4_box(const std::string &path, const std::string &tag) {
    const std::string bytes = read_file(path);
    const std::size_t at = bytes.find(tag);
    if (at == std::string::npos || at < 4)
        return "no " + tag;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at - 4;
    const std::size_t size = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 |
                             std::size_t{p[2]} << 8 | p[3];
    return bytes.substr(at - 4, size);
}

// Writes the edited shape of `c` at `path`, from raw streams in `folder`.
bool edited_clip(const described_case &c, const std::string &path, const std::string &folder) {
    auto encode = [&](const std::string &raw, const std::string &filter) {
        return run_ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=0.6 -vf " + filter +
                          " -c:v libx264 -profile:v high -pix_fmt yuv420p -bf 0 -g 5 -f h264 " +
                          shell_quote(raw));
    };
    const std::string raw = folder + "/raw.h264", other = folder + "/other.h264",
                      edited = folder + "/edited.h264";
    if (!encode(raw, "setsar=4/3") || !encode(other, "setsar=2/1"))
        return false;
    std::string other_sps;
    for (const std::string &unit : annexb_units(read_file(other)))
        if (other_sps.empty() && (unit[0] & 0x1f) == 7)
            other_sps = sps_with_id(unit, 1);
    write_file(edited, edit_annexb(read_file(raw), [&](const std::string &nal) {
                   const int type = nal[0] & 0x1f;
                   switch (c.edit) {
                   case described_case::no_edit:
                       break;
                   case described_case::scaling_lists:
                       if (type == 7)
                           return std::vector<std::string>{sps_with_scaling_lists(nal)};
                       break;
                   case described_case::second_sps:
                       if (type == 7)
                           return std::vector<std::string>{nal, other_sps};
                       break;
                   case described_case::pps_names_other_sps:
                       if (type == 7)
                           return std::vector<std::string>{nal, other_sps};
                       if (type == 8)
                           return std::vector<std::string>{pps_naming(nal, 1)};
                       break;
                   }
                   return std::vector<std::string>{nal};
               }));
    return run_ffmpeg("-framerate 25 -i " + shell_quote(edited) + " -c copy " + shell_quote(path));
}

// Bits as text, most significant first.
std::string as_bits(const std::string &bytes) {
    std::string bits;
    for (const unsigned char byte : bytes)
        for (int i = 7; i >= 0; --i)
            bits += (byte >> i & 1) ? '1' : '0';
    return bits;
}
std::string as_bytes(std::string bits) {
    bits.resize((bits.size() + 7) / 8 * 8, '0');
    std::string bytes;
    for (std::size_t i = 0; i < bits.size(); i += 8)
        bytes += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    return bytes;
}

// Writes at `path` a clip of pictures and of AAC-LC sound at 24 kHz, mono,
// whose first frame is given a fill element of SBR data (ISO 14496-3: an
// extension payload of type 13, a header, zeroed data) before its closing
// element: a decoder of that frame finds SBR and parametric stereo, 48 kHz
// in two channels, that the configuration does not signal.
bool implicit_sbr_clip(const std::string &path, const std::string &folder) {
    const std::string adts = folder + "/lc.aac", edited = folder + "/sbr.aac";
    if (!run_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=24000:duration=0.6 -c:a aac -ac 1 "
                    "-f adts " +
                    shell_quote(adts)))
        return false;
    std::string stream = read_file(adts);
    const auto *h = reinterpret_cast<const unsigned char *>(stream.data());
    if (stream.size() < 7 || (h[1] & 1) == 0) // one frame, no CRC, first
        return false;
    const std::size_t length = std::size_t{h[3] & 3u} << 11 | std::size_t{h[4]} << 3 | h[5] >> 5;
    std::string bits = as_bits(stream.substr(7, length - 7));
    bits.erase(bits.find_last_of('1') + 1); // up to the end element, ID_END '111'
    if (bits.size() < 3 || bits.compare(bits.size() - 3, 3, "111") != 0)
        return false;
    bits.erase(bits.size() - 3);
    // bs_header_flag, amp_res, start_freq 5, stop_freq, xover_band,
    // reserved, no extra headers; then zeros for the channel's data.
    std::string payload = "1101" + std::string("1") + "0" + "0101" + "0000" + "000" + "00" + "00" +
                          std::string(40, '0');
    payload.resize((payload.size() + 7) / 8 * 8, '0');
    const std::size_t count = payload.size() / 8; // below 15: no escape count
    bits += "110"; // ID_FIL
    for (int i = 3; i >= 0; --i)
        bits += (count >> i & 1) ? '1' : '0';
    bits += payload + "111";
    std::string frame = stream.substr(0, 7) + as_bytes(bits);
    const std::size_t size = frame.size();
    frame[3] = static_cast<char>((h[3] & ~3u) | (size >> 11));
    frame[4] = static_cast<char>(size >> 3 & 0xff);
    frame[5] = static_cast<char>((h[5] & 0x1f) | (size & 7) << 5);
    write_file(edited, frame + stream.substr(length));
    return run_ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=0.6 -i " +
                      shell_quote(edited) +
                      " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a copy " +
                      shell_quote(path));
}

// The first sound stream's rate, channels and profile as ffprobe reads them.
std::string sound_header(const std::string &path) {
    std::string out;
    const int rc = run_command("ffprobe -v error -select_streams a:0 -show_entries "
                               "stream=sample_rate,channels,profile -of csv=p=0 " +
                                   shell_quote(path),
                               &out);
    return rc == 0 ? out : "ffprobe failed";
}

class DescribedRead : public job_test<testing::TestWithParam<described_case>> {};

TEST_P(DescribedRead, JoinWritesTheHeaderARemuxWrites) {
    const described_case &c = GetParam();
    const std::string in = scratch(std::string("in.") + c.container);
    clip_spec shape;
    shape.video_codec = c.video_codec;
    shape.audio_codec = c.audio_codec;
    shape.seconds = 0.6;
    shape.width = c.width;
    shape.height = c.height;
    shape.extra_args = c.encode;
    if (c.edit != described_case::no_edit)
        ASSERT_TRUE(edited_clip(c, in, std::filesystem::path(in).parent_path()));
    else if (c.implicit_sbr)
        ASSERT_TRUE(implicit_sbr_clip(in, std::filesystem::path(in).parent_path()));
    else
        ASSERT_TRUE(make_clip(in, shape));
    if (!c.cut.empty()) {
        const std::string whole = scratch(std::string("whole.") + c.container);
        ASSERT_EQ(std::rename(in.c_str(), whole.c_str()), 0);
        std::string args = "-i " + shell_quote(whole);
        for (const std::string &arg : c.cut)
            args += " " + arg;
        ASSERT_TRUE(run_ffmpeg(args + " " + shell_quote(in)));
    }

    if (c.finish != described_case::as_made) {
        const std::string made = scratch(std::string("made.") + c.container);
        const std::string dir = std::filesystem::path(in).parent_path().string();
        ASSERT_EQ(std::rename(in.c_str(), made.c_str()), 0);
        const std::string from = "-i " + shell_quote(made);
        if (c.finish == described_case::segment_part) {
            const std::string parts = dir + "/part%d." + c.container;
            const std::string second = dir + "/part1." + c.container;
            ASSERT_TRUE(run_ffmpeg(from + " -map 0 -c copy -f segment -segment_time 0.3 "
                                          "-reset_timestamps 1 " +
                                   shell_quote(parts)));
            ASSERT_EQ(std::rename(second.c_str(), in.c_str()), 0);
        } else if (c.finish == described_case::with_chapter) {
            const std::string chapters = dir + "/chapters.txt";
            write_file(chapters,
                       ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=300\ntitle=One\n");
            ASSERT_TRUE(run_ffmpeg(from + " -i " + shell_quote(chapters) +
                                   " -map 0 -map_chapters 1 -c copy " + shell_quote(in)));
        } else {
            const std::string note = dir + "/note.txt";
            write_file(note, "a note\n");
            ASSERT_TRUE(run_ffmpeg(from + " -map 0 -c copy -attach " + shell_quote(note) +
                                   " -metadata:s:t mimetype=text/plain " + shell_quote(in)));
        }
    }

    if (c.drop_pasp) {
        std::string bytes = read_file(in);
        const std::size_t at = bytes.find("pasp");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 4, "free");
        // tkhd ends with the display width and height, 16.16 fixed point.
        const std::size_t tkhd = bytes.find("tkhd");
        ASSERT_NE(tkhd, std::string::npos);
        const std::string box = mp4_box(in, "tkhd");
        const std::size_t size_at = tkhd - 4 + box.size() - 8;
        const char display[8] = {0, static_cast<char>(shape.width), 0, 0,
                                 0, static_cast<char>(shape.height), 0, 0};
        bytes.replace(size_at, 8, display, 8);
        write_file(in, bytes);
    }

    if (c.implicit_sbr) {
        ASSERT_EQ(sound_header(in), "HE-AACv2,48000,2\n");
    }
    if (c.first_picture_over > 0) {
        ASSERT_GT(first_picture_size(in), c.first_picture_over);
    }

    // The check's read for a join; a derived one leaves every field as a
    // full read does. MPEG-TS is derived for the probe's read too.
    const std::string full = full_read_fields(in);
    for (const bool join : {true, false}) {
        SCOPED_TRACE(join ? "read for a join" : "signature read");
        check_read read;
        ASSERT_EQ(read_for_check(in.c_str(), join, read), 0);
        ASSERT_GE(read.read_rc, 0);
        if (join || std::string(c.container) == "ts") {
            EXPECT_EQ(read.derived, c.derived);
        }
        if (join && c.from_header) {
            EXPECT_EQ(read.from_header, *c.from_header);
        }
        if (join && c.derived) {
            EXPECT_EQ(read_fields(read.input.get()), full);
        }
    }

    for (const char *ext : {"mp4", "mkv"}) {
        SCOPED_TRACE(ext);
        const std::string joined = scratch(std::string("joined.") + ext);
        const std::string remuxed = scratch(std::string("remuxed.") + ext);
        const int32_t id = kestrin_start(path_list(copies(in, 2)).c_str(), joined.c_str());
        ASSERT_GE(id, 0);
        ASSERT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
        kestrin_free(id);
        // An attached file has no place in MP4; the fields compared are
        // the first video stream's.
        ASSERT_TRUE(run_ffmpeg("-i " + shell_quote(in) + " -map 0 -map -0:t? -c copy " +
                               shell_quote(remuxed)));
        for (const view how : {view::header, view::skipped, view::decoded})
            EXPECT_EQ(video_header(joined, how), video_header(remuxed, how));
        if (std::string(ext) == "mp4" && std::string(c.video_codec) == "libvpx-vp9") {
            EXPECT_EQ(mp4_box(joined, "vpcC"), mp4_box(remuxed, "vpcC"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DescribedRead,
    testing::Values(
        described_case{"sar_from_vui", {"-vf", "setsar=4/3"}, true},
        described_case{"full_range", {"-pix_fmt", "yuvj420p"}, true},
        described_case{"high422_10bit_chroma_top",
                       {"-pix_fmt", "yuv422p10le", "-x264-params", "chromaloc=2"},
                       true},
        described_case{"interlaced_bt709",
                       {"-flags", "+ilme+ildct", "-x264-params", "tff=1", "-color_primaries",
                        "bt709", "-color_trc", "bt709", "-colorspace", "bt709"},
                       true},
        described_case{"baseline_no_bframes", {"-profile:v", "baseline"}, true},
        described_case{"bframe_pyramid", {"-bf", "3", "-x264-params", "b-pyramid=normal"}, true},
        // Fields where a value read from the wrong place, or another
        // value's, shows: an aspect ratio outside the table (idc 255) whose
        // terms differ, primaries, transfer and matrix all different
        // (9, 16, 9), 8-bit 4:2:2, 4:2:0 sited top-left.
        sar_only_in_the_sps("sar_extended"),
        described_case{"hdr10",
                       {"-pix_fmt", "yuv420p10le", "-x264-params",
                        "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"},
                       true},
        described_case{"high422_8bit", {"-pix_fmt", "yuv422p"}, true},
        described_case{"chroma_top_left", {"-x264-params", "chromaloc=2"}, true},
        // Pictures cropped at their left and top: their size is the set's
        // cropped one, neither the coded size nor the container's.
        described_case{"cropped_left_and_top", {"-bsf:v", "h264_metadata=crop_left=16:crop_top=8"},
                       true},
        // x264's scaling lists are in the PPS, which leaves the fields as
        // the SPS gives them; a transfer an SEI message gives over the
        // SPS's is left to a decoder.
        described_case{"pps_scaling_lists", {"-x264-params", "cqm=jvt"}, true},
        header_case("header_b_frames_stereo", {"-bf", "3"}, true),
        header_case("header_mono_44k", {"-ac", "1", "-ar", "44100"}, true),
        header_case("header_5_1", {"-ac", "6"}, true),
        header_case("header_mov", {}, true, "mov"),
        header_case("header_sound_alone", {}, true, "m4a", ""),
        implicit_sbr_case("header_implicit_sbr", "mp4"),
        implicit_sbr_case("header_implicit_sbr_mov", "mov"),
        // Frames whose durations vary: the full read keeps the header's
        // rates. Pictures that say how they are scanned (pic_struct) may
        // say they are fields, which only their decoder tells.
        header_case("header_variable_frame_rate",
                    {"-vf", "'setpts=N/25/TB+gte(N\\,10)*0.02/TB'", "-fps_mode", "vfr"}, true),
        header_case("header_pic_struct", {"-x264-params", "pic-struct=1"}, false),
        // Matroska: each stream starts at its first packet, which the read
        // takes as a full read does, B-frames putting the picture's first
        // presentation after its sound's.
        matroska_header_case("matroska_header_b_frames_stereo", {"-bf", "3"}, true),
        matroska_header_case("matroska_header_mono_44k", {"-ac", "1", "-ar", "44100"}, true),
        matroska_header_case("matroska_header_5_1", {"-ac", "6"}, true),
        matroska_header_case("matroska_header_opus", {}, true, described_case::as_made, "libopus"),
        matroska_header_case("matroska_header_segment_part", {"-g", "5"}, true,
                             described_case::segment_part),
        matroska_header_case("matroska_header_chapter", {}, false, described_case::with_chapter),
        matroska_header_case("matroska_header_attachment", {}, false,
                             described_case::with_attachment),
        described_case{"alternative_transfer",
                       {"-x264-params", "transfer=bt709:alternative-transfer=arib-std-b67"},
                       false},
        // High 10 Intra: the SPS gives no reordering delay, which the
        // decoder then learns from the pictures.
        described_case{"intra_10bit", {"-pix_fmt", "yuv420p10le", "-g", "1"}, false},
        described_case{"monochrome", {"-pix_fmt", "gray"}, false},
        // Matroska gives no decoding timestamps: the join's opening is
        // given the read's delay to work them out.
        described_case{"matroska_bframe_pyramid",
                       {"-bf", "3", "-x264-params", "b-pyramid=normal"},
                       true,
                       "mkv"},
        described_case{"matroska_sar_full_range",
                       {"-vf", "setsar=4/3", "-pix_fmt", "yuvj420p"},
                       true,
                       "mkv"},
        // MPEG-TS carries the parameter sets in the stream: its first
        // packet's give the fields.
        ts_case("ts_bframe_pyramid", {"-bf", "3", "-x264-params", "b-pyramid=normal"}, true),
        ts_case("ts_sar_full_range", {"-vf", "setsar=4/3", "-pix_fmt", "yuvj420p"}, true),
        ts_case("ts_high422_10bit_chroma_top",
                {"-pix_fmt", "yuv422p10le", "-x264-params", "chromaloc=2"}, true),
        ts_case("ts_interlaced_bt709",
                {"-flags", "+ilme+ildct", "-x264-params", "tff=1", "-color_primaries", "bt709",
                 "-color_trc", "bt709", "-colorspace", "bt709"},
                true),
        ts_large_first_picture("ts_1080p_first_picture_in_pieces"),
        ts_case("ts_sar_extended", {"-bsf:v", "h264_metadata=sample_aspect_ratio=5/4"}, true),
        ts_case("ts_hdr10",
                {"-pix_fmt", "yuv420p10le", "-x264-params",
                 "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"},
                true),
        ts_case("ts_high422_8bit", {"-pix_fmt", "yuv422p"}, true),
        ts_case("ts_chroma_top_left", {"-x264-params", "chromaloc=2"}, true),
        ts_case("ts_cropped_left_and_top", {"-bsf:v", "h264_metadata=crop_left=16:crop_top=8"},
                true),
        ts_case("ts_alternative_transfer",
                {"-x264-params", "transfer=bt709:alternative-transfer=arib-std-b67"}, false),
        edited_case("sps_scaling_lists", described_case::scaling_lists, "mp4"),
        edited_case("ts_sps_scaling_lists", described_case::scaling_lists, "ts"),
        edited_case("ts_second_sps", described_case::second_sps, "ts"),
        edited_case("pps_names_other_sps", described_case::pps_names_other_sps, "mp4"),
        edited_case("ts_pps_names_other_sps", described_case::pps_names_other_sps, "ts"),
        // An open GOP cut at its second key frame: the first picture is
        // not an IDR one.
        ts_case("ts_first_picture_not_idr",
                {"-bf", "2", "-x264-params", "keyint=5:open-gop=1"}, false,
                {"-ss", "0.25", "-c", "copy"}),
        ts_case("ts_intra_10bit", {"-pix_fmt", "yuv420p10le", "-g", "1"}, false),
        // Cut between key frames: a full read's decoder waits for the next.
        ts_case("ts_first_packet_inter", {"-g", "5"}, false,
                {"-ss", "0.1", "-c", "copy", "-copyinkf"}),
        vp9_case("vp9", {}, true),
        vp9_case("vp9_444_full_range", {"-pix_fmt", "yuv444p", "-color_range", "pc"}, true),
        vp9_case("vp9_10bit_hdr10",
                 {"-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                  "smpte2084", "-colorspace", "bt2020nc"},
                 true),
        vp9_case("vp9_rgb_in_mp4", {"-pix_fmt", "gbrp"}, true, "mp4"),
        vp9_case("vp9_422", {"-pix_fmt", "yuv422p"}, true),
        vp9_header_case("vp9_header_10bit_opus_mono", {"-pix_fmt", "yuv420p10le", "-ac", "1"}),
        vp9_header_case("vp9_header_444_opus_5_1", {"-pix_fmt", "yuv444p", "-ac", "6"}),
        vp9_case("vp9_440", {"-pix_fmt", "yuv440p"}, true),
        // AV1's decoder sets its fields from the record when it opens.
        vp9_case("vp9_beside_av1",
                 {"-map", "0", "-map", "0", "-map", "1", "-c:v:1", "libsvtav1", "-preset:v:1", "12"},
                 true, "mkv"),
        // Cut after its first key frame: the first packet tells nothing, the
        // decoder of a full read learns the fields from the next key frame.
        vp9_case("vp9_first_packet_inter", {"-g", "5"}, false, "webm",
                 {"-ss", "0.1", "-c", "copy", "-copyinkf"}),
        // So cut, a stream whose format is not the 8-bit 4:2:0 the read
        // stands in with until the first packet's header is read.
        vp9_case("vp9_10bit_first_packet_inter", {"-g", "5", "-pix_fmt", "yuv420p10le"}, false,
                 "webm", {"-ss", "0.1", "-c", "copy", "-copyinkf"}),
        vp9_case("vp9_444_first_packet_inter", {"-g", "5", "-pix_fmt", "yuv444p"}, false, "webm",
                 {"-ss", "0.1", "-c", "copy", "-copyinkf"})),

    [](const testing::TestParamInfo<described_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
