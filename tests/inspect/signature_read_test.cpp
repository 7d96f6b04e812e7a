// The check and the probe report read MP4 and Matroska files without
// decoding a picture. What they compare and print must still be what
// FFmpeg's whole stream-information read finds: codecs, sizes, audio
// formats, rates, bit rates, durations, configurations and dispositions,
// and for the check the pictures' and samples' declared fields.
#include "ffmpeg_owners.h"
#include "inspect/declared_fields.h"
#include "inspect/inspect.h"
#include "inspect/media_shelf.h"
#include "streams/rotation.h"

#include <gtest/gtest.h>

#include <sstream>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kestrin::test {
namespace {

// One clip to make and read. The name and the file together identify a case, so one name may recur
// with another container, as h264_bframes does with a.mp4 and a.mkv.
struct signature_case {
    const char *name;
    const char *file;
    clip_spec shape;
};
void PrintTo(const signature_case &c, std::ostream *os) {
    *os << c.name;
}

// Sets the length, the codecs and the extra encoder arguments; the other fields of clip_spec keep
// their defaults. The short 0.6 seconds keeps each encode small.
clip_spec shaped(std::string video, std::string audio, std::vector<std::string> extra) {
    clip_spec shape;
    shape.seconds = 0.6;
    shape.video_codec = std::move(video);
    shape.audio_codec = std::move(audio);
    shape.extra_args = std::move(extra);
    return shape;
}

// Works on its own copy and returns it, so it can wrap a call to shaped, as the 161 by 121 VP8
// case does.
clip_spec sized(clip_spec shape, int width, int height) {
    shape.width = width;
    shape.height = height;
    return shape;
}

// What the check compares and the probe prints, after one of the two reads.
std::string seen(const std::string &path, bool signature) {
    // Each call opens the file afresh, so nothing that one read filled in can help the other.
    input_context input;
    if (open_local_input(path.c_str(), input) < 0)
        return "cannot open";
    // The flag picks the read under test or FFmpeg's full one; everything after this line is
    // shared, so a difference in the text can only come from the read.
    const int rc = signature ? read_stream_signature(input.get())
                             : avformat_find_stream_info(input.get(), nullptr);
    std::ostringstream out;
    // avformat_find_stream_info may return any value from 0 up on success, so those are folded to
    // 0, while error codes are kept and compared exactly. The duration is the container's, in
    // AV_TIME_BASE units, without rounding.
    out << "rc " << (rc < 0 ? rc : 0) << " duration " << input->duration << "\n";
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *st = input->streams[i];
        const AVCodecParameters *p = st->codecpar;
        // Rates are printed as numerator and denominator, so 25/1 and 50/2 would count as
        // different. The configuration is appended as raw bytes with an explicit length because it
        // may hold zero bytes, and a size that is not positive becomes 0 before the cast to an
        // unsigned type.
        out << i << ": " << p->codec_type << " " << avcodec_get_name(p->codec_id) << " " << p->width
            << "x" << p->height << " fps " << st->avg_frame_rate.num << "/"
            << st->avg_frame_rate.den << " ch " << p->ch_layout.nb_channels << " sr "
            << p->sample_rate << " br " << p->bit_rate << " disp " << st->disposition << " rot "
            << stream_rotation(st) << " config "
            << std::string(reinterpret_cast<const char *>(p->extradata),
                           static_cast<std::size_t>(p->extradata_size > 0 ? p->extradata_size : 0))
            << "\n";
    }
    return out.str();
}

// Makes the test name from both parts of the case, since the name alone repeats and GoogleTest
// requires unique ones. "h264_bframes" with "a.mp4" becomes "h264_bframes_a_mp4"; the dot is
// replaced because it is not allowed in a test name.
std::string case_name(const testing::TestParamInfo<signature_case> &info) {
    std::string name = std::string(info.param.name) + "_" + info.param.file;
    for (char &ch : name)
        if (ch == '.')
            ch = '_';
    return name;
}

class SignatureRead : public shelf_test<testing::TestWithParam<signature_case>> {};

// Makes the clip, describes it after each of the two reads and compares the descriptions as text,
// so a failure prints both in full.
TEST_P(SignatureRead, SeesWhatAWholeReadSees) {
    const signature_case &c = GetParam();
    // Name and file both go into the path, so the MP4 and Matroska clips of one shape do not
    // overwrite each other in the suite's shared folder.
    const std::string path = shelf_->scratch(std::string(c.name) + "-" + c.file);
    // Has to stop the test: for a clip that was never made, both reads would return "cannot open"
    // and compare equal.
    ASSERT_TRUE(make_clip(path, c.shape));
    EXPECT_EQ(seen(path, true), seen(path, false));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SignatureRead,
    testing::Values(signature_case{"h264_bframes", "a.mp4", shaped("libx264", "aac", {})},
                    signature_case{"h264_bframes", "a.mkv", shaped("libx264", "aac", {})},
                    signature_case{"h264_interlaced", "a.mkv",
                                   shaped("libx264", "aac",
                                          {"-flags", "+ilme+ildct", "-x264-params", "tff=1"})},
                    signature_case{"h264_10bit", "a.mp4",
                                   shaped("libx264", "aac", {"-pix_fmt", "yuv420p10le"})},
                    signature_case{"hevc_10bit_hvc1", "a.mp4",
                                   shaped("libx265", "aac",
                                          {"-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
                                           "-x265-params", "log-level=none"})},
                    signature_case{"vp9_opus", "a.webm",
                                   shaped("libvpx-vp9", "libopus", {"-deadline", "realtime"})},
                    signature_case{"av1", "a.mkv",
                                   shaped("libaom-av1", "libopus", {"-cpu-used", "8"})},
                    // Odd-sized VP8, whose decoder on newer FFmpeg puts
                    // the coded size where the container's was.
                    signature_case{"vp8_odd", "a.webm", sized(shaped("libvpx", "libopus",
                                                                     {"-deadline", "realtime"}),
                                                              161, 121)},
                    signature_case{"rotated", "a.mp4",
                                   shaped("libx264", "aac", {"-metadata:s:v", "rotate=90"})},
                    signature_case{"audio_only", "a.m4a", shaped("", "aac", {})}),
    case_name);

// What a player sets its decoder and display up from, as ffprobe's whole
// read gives it for the first stream: "yuv420p10le 2:1 tt tv bt709 bt709
// bt709" for video, "s32 24 5.1(side)" for audio ("unknown" where ffprobe
// prints none).
std::string probed_declared(const std::string &path) {
    // Putting a word in place of an empty value keeps the number of fields fixed, so a missing one
    // cannot shift those after it. The word matches the one checked_declared uses.
    const auto field = [&](const char *name) {
        const std::string value = ffprobe_field(path, name);
        return value.empty() ? std::string("unknown") : value;
    };
    // The first stream alone decides which list is built. Both lists must keep the order and the
    // separators used in checked_declared, because the results are compared as whole strings.
    if (ffprobe_field(path, "codec_type") == "audio")
        return field("sample_fmt") + " " + field("bits_per_raw_sample") + " " +
               field("channel_layout");
    return field("pix_fmt") + " " + field("sample_aspect_ratio") + " " + field("field_order") +
           " " + field("color_range") + " " + field("color_space") + " " +
           field("color_transfer") + " " + field("color_primaries");
}

// The same, as the check's read for `join` or not leaves them to compare.
std::string checked_declared(const std::string &path, bool join) {
    fileinfo info;
    char err[256];
    kept_info kept;
    // A kept_info is passed only for the join, and its presence is what selects that read. On
    // failure the error text becomes the result, so the failed comparison shows why the read
    // stopped.
    if (read_fileinfo(path.c_str(), &info, err, nullptr, nullptr, join ? &kept : nullptr) != 0)
        return err;
    // FFmpeg's name functions return null for a value they do not know, and a std::string must not
    // be built from null.
    const auto named = [](const char *name) { return std::string(name ? name : "unknown"); };
    // Index 0 in these arrays is the first stream, the same one that probed_declared asks about.
    if (info.codec_type[0] == AVMEDIA_TYPE_AUDIO) {
        char layout[64];
        layout_name(info, 0, layout, sizeof layout);
        return named(av_get_sample_fmt_name(static_cast<AVSampleFormat>(info.sample_fmt[0]))) +
               " " + std::to_string(info.bits_per_sample[0]) + " " +
               (layout[0] ? layout : "unknown");
    }
    // Indexed by AVFieldOrder, so the entries must stay in that enum's order: AV_FIELD_PROGRESSIVE
    // is 1 and AV_FIELD_TT is 2, which gives "tt". The spellings are those ffprobe prints.
    const char *orders[] = {"unknown", "progressive", "tt", "bb", "tb", "bt"};
    // Turns the stored numbers back into FFmpeg's names. The aspect is printed as stored, so a
    // clip made with setsar=5/4 should read "5:4".
    return named(av_get_pix_fmt_name(static_cast<AVPixelFormat>(info.pix_fmt[0]))) + " " +
           std::to_string(info.sar_num[0]) + ":" + std::to_string(info.sar_den[0]) + " " +
           orders[info.field_order[0]] + " " +
           named(av_color_range_name(static_cast<AVColorRange>(info.color_range[0]))) + " " +
           named(av_color_space_name(static_cast<AVColorSpace>(info.color_space[0]))) + " " +
           named(av_color_transfer_name(
               static_cast<AVColorTransferCharacteristic>(info.color_trc[0]))) +
           " " +
           named(av_color_primaries_name(static_cast<AVColorPrimaries>(info.color_primaries[0])));
}

class DeclaredFields : public shelf_test<testing::TestWithParam<signature_case>> {};

// Whether the fields come from a record, a frame header, the parameter sets
// of the first packet or a decoded picture, the check and the start compare
// what a whole read finds.
TEST_P(DeclaredFields, AreWhatAWholeReadFindsOnBothOfTheChecksReads) {
    const signature_case &c = GetParam();
    const std::string path = shelf_->scratch(std::string(c.name) + "-" + c.file);
    ASSERT_TRUE(make_clip(path, c.shape));
    // Read once through ffprobe and used for both comparisons, so the read for the check alone and
    // the read for the join are held to the same answer.
    const std::string expected = probed_declared(path);
    EXPECT_EQ(checked_declared(path, false), expected);
    EXPECT_EQ(checked_declared(path, true), expected);
}

// An option and its value as two separate arguments. The 10-bit transport stream case places both
// by index after its pixel format, so the list must keep exactly this pair in this order.
const std::vector<std::string> hdr10 = {
    "-x264-params", "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"};

// The containers matter as much as the codecs. MP4 and Matroska store the H.264 parameter sets in
// a record of their own, while a transport stream carries them in the packets, so the .ts cases
// make the read take its fields from there.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DeclaredFields,
    testing::Values(
        signature_case{"h264", "a.mp4", shaped("libx264", "", {})},
        signature_case{"h264_10bit", "a.mkv", shaped("libx264", "", {"-pix_fmt", "yuv420p10le"})},
        signature_case{"h264_444", "a.mkv", shaped("libx264", "", {"-pix_fmt", "yuv444p"})},
        signature_case{"h264_hdr10", "a.mp4", shaped("libx264", "", hdr10)},
        signature_case{"h264_hdr10", "a.mkv", shaped("libx264", "", hdr10)},
        signature_case{"h264_hdr10_10bit", "a.ts",
                       shaped("libx264", "", {"-pix_fmt", "yuv420p10le", hdr10[0], hdr10[1]})},
        signature_case{"h264_aspect", "a.ts", shaped("libx264", "", {"-vf", "setsar=2/1"})},
        signature_case{"h264_aspect", "a.mp4", shaped("libx264", "", {"-vf", "setsar=5/4"})},
        signature_case{"h264_bottom_first", "a.mkv",
                       shaped("libx264", "", {"-flags", "+ilme+ildct", "-x264-params", "bff=1"})},
        signature_case{"hevc_hdr10", "a.mkv",
                       shaped("libx265", "",
                              {"-pix_fmt", "yuv420p10le", "-x265-params",
                               "log-level=none:colorprim=bt2020:transfer=smpte2084:"
                               "colormatrix=bt2020nc"})},
        signature_case{"vp9_422", "a.webm",
                       shaped("libvpx-vp9", "", {"-deadline", "realtime", "-pix_fmt", "yuv422p"})},
        signature_case{"mpeg4", "a.mkv", shaped("mpeg4", "", {})},
        signature_case{"mpeg2_interlaced", "a.mkv",
                       shaped("mpeg2video", "", {"-flags", "+ilme+ildct", "-vf", "setfield=tff"})},
        signature_case{"flac_24", "a.mkv", shaped("", "flac", {"-sample_fmt", "s32"})},
        signature_case{"flac_side", "a.flac",
                       shaped("", "flac", {"-ac", "6", "-channel_layout", "'5.1(side)'"})},
        signature_case{"alac_24", "a.m4a", shaped("", "alac", {"-sample_fmt", "s32p"})}),
    case_name);

} // namespace
} // namespace kestrin::test
