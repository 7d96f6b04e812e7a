// The check and the probe report read MP4 and Matroska files without
// decoding a picture. What they compare and print must still be what
// FFmpeg's whole stream-information read finds: codecs, sizes, audio
// formats, rates, bit rates, durations, configurations and dispositions.
#include "ffmpeg_owners.h"
#include "inspect/inspect.h"
#include "inspect/media_shelf.h"
#include "worker/rotation.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kestrin::test {
namespace {

// One row of the table. The name and the file together make the clip's path and the test's name,
// so two rows may share a name as long as their files differ, as both h264_bframes rows do.
struct signature_case {
    const char *name;
    const char *file;
    clip_spec shape;
};
// GoogleTest finds this overload through the argument's namespace and prints the row's name;
// without it a failure would show the struct as raw bytes.
void PrintTo(const signature_case &c, std::ostream *os) {
    *os << c.name;
}

// Builds the clip description for a row. Each clip lasts 0.6 seconds, and an empty video codec, as
// in the audio_only row, asks for sound alone.
clip_spec shaped(std::string video, std::string audio, std::vector<std::string> extra) {
    clip_spec shape;
    shape.seconds = 0.6;
    shape.video_codec = std::move(video);
    shape.audio_codec = std::move(audio);
    shape.extra_args = std::move(extra);
    return shape;
}

// What the check compares and the probe prints, after one of the two reads.
std::string seen(const std::string &path, bool signature) {
    input_context input;
    if (open_local_input(path.c_str(), input) < 0)
        return "cannot open";
    // Each call opens its own context before it reads, so neither read can profit from stream
    // details the other has already filled in.
    const int rc = signature ? read_stream_signature(input.get())
                             : avformat_find_stream_info(input.get(), nullptr);
    std::ostringstream out;
    // Success may be any value from 0 up, so those are folded to 0 and cannot cause a difference.
    // A negative code is printed as it is and must match in both reads.
    out << "rc " << (rc < 0 ? rc : 0) << " duration " << input->duration << "\n";
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *st = input->streams[i];
        const AVCodecParameters *p = st->codecpar;
        // The configuration is binary and may hold zero bytes, so the string is built from pointer
        // and length; a C string would stop at the first zero and hide later differences.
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

class SignatureRead : public shelf_test<testing::TestWithParam<signature_case>> {};

TEST_P(SignatureRead, SeesWhatAWholeReadSees) {
    const signature_case &c = GetParam();
    const std::string path = shelf_->scratch(std::string(c.name) + "-" + c.file);
    ASSERT_TRUE(make_clip(path, c.shape));
    // Comparing the two texts whole makes a failure print both, so the field that differs can be
    // read off directly.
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
                    signature_case{"rotated", "a.mp4",
                                   shaped("libx264", "aac", {"-metadata:s:v", "rotate=90"})},
                    signature_case{"audio_only", "a.m4a", shaped("", "aac", {})}),
    [](const testing::TestParamInfo<signature_case> &info) {
        // Test names may hold only letters, digits and underscores and must be unique within the
        // suite. The file is therefore part of the name and its dot is replaced: "rotated" with
        // "a.mp4" becomes "rotated_a_mp4".
        std::string name = std::string(info.param.name) + "_" + info.param.file;
        for (char &ch : name)
            if (ch == '.')
                ch = '_';
        return name;
    });

} // namespace
} // namespace kestrin::test
