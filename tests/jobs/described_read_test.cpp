// kestrin_start reads H.264 in MP4 without decoding a picture where the
// configuration record gives what a decoder would report. A join's output
// must still carry the header fields a remux by the ffmpeg tool (which
// decodes the first pictures) writes; shapes the record cannot describe are
// read in full.
#include "inspect/inspect.h"
#include "jobs/job_support.h"

#include <kestrin.h>

#include <gtest/gtest.h>

namespace kestrin::test {
namespace {

struct described_case {
    const char *name;
    std::vector<std::string> encode; // ffmpeg arguments for the video
    bool derived;                    // read without a decoded picture
};
void PrintTo(const described_case &c, std::ostream *os) {
    *os << c.name;
}

// The header fields of the first video stream as ffprobe reads them: from
// the container alone when its decoder skips every picture, otherwise with
// what the first pictures say over it.
std::string video_header(const std::string &path, bool container_only) {
    std::string out;
    const int rc = run_command(
        std::string("ffprobe -v error ") + (container_only ? "-skip_frame all " : "") +
        "-select_streams v:0 -show_entries "
        "stream=codec_name,profile,level,width,height,pix_fmt,sample_aspect_ratio,field_order,"
        "color_range,color_space,color_transfer,color_primaries,chroma_location,has_b_frames "
        "-of default=noprint_wrappers=1 " +
            shell_quote(path),
        &out);
    return rc == 0 ? out : "ffprobe failed";
}

class DescribedRead : public job_test<testing::TestWithParam<described_case>> {};

TEST_P(DescribedRead, JoinWritesTheHeaderARemuxWrites) {
    const described_case &c = GetParam();
    const std::string in = scratch("in.mp4");
    clip_spec shape;
    shape.seconds = 0.6;
    shape.width = 160;
    shape.height = 120;
    shape.extra_args = c.encode;
    ASSERT_TRUE(make_clip(in, shape));

    check_read read;
    ASSERT_EQ(read_for_check(in.c_str(), true, read), 0);
    ASSERT_GE(read.read_rc, 0);
    EXPECT_EQ(read.derived, c.derived);

    for (const char *ext : {"mp4", "mkv"}) {
        SCOPED_TRACE(ext);
        const std::string joined = scratch(std::string("joined.") + ext);
        const std::string remuxed = scratch(std::string("remuxed.") + ext);
        const int32_t id = kestrin_start(path_list(copies(in, 2)).c_str(), joined.c_str());
        ASSERT_GE(id, 0);
        ASSERT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
        kestrin_free(id);
        ASSERT_TRUE(run_ffmpeg("-i " + shell_quote(in) + " -map 0 -c copy " + shell_quote(remuxed)));
        EXPECT_EQ(video_header(joined, true), video_header(remuxed, true));
        EXPECT_EQ(video_header(joined, false), video_header(remuxed, false));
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
        // High 10 Intra: the SPS gives no reordering delay, which the
        // decoder then learns from the pictures.
        described_case{"intra_10bit", {"-pix_fmt", "yuv420p10le", "-g", "1"}, false},
        described_case{"monochrome", {"-pix_fmt", "gray"}, false}),
    [](const testing::TestParamInfo<described_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
