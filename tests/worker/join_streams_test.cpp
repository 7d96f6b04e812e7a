// Joins of inputs with many streams: more than eight, which the first
// presentation times are kept for only up to index 7, and more than one
// audio stream. Every stream of these clips starts at 0 and ends at 0.4 s,
// so each stream of a later input must start where that stream ended, 0.4 s
// on per input, and carry all of its packets: figures read off the inputs
// with ffprobe.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kestrin::test {
namespace {

struct streams_case {
    const char *name;
    int audio_streams;
    int inputs;
};

void PrintTo(const streams_case &c, std::ostream *os) {
    *os << c.name;
}

// H.264 without B-frames and PCM at 32 kHz, whose 1024-sample packets last
// exactly 32 ms: no stream has a delay, so all begin at 0 together, and
// the Matroska timestamps in milliseconds hold every time exactly.
clip_spec shape_of(int audio_streams) {
    clip_spec shape;
    shape.seconds = 0.4;
    shape.bframes = 0;
    shape.audio_codec = "pcm_s16le";
    shape.sample_rate = 32000;
    shape.channels = 1;
    shape.extra_args = {"-map", "0:v"};
    for (int i = 0; i < audio_streams; ++i)
        shape.extra_args.insert(shape.extra_args.end(), {"-map", "1:a"});
    return shape;
}

class JoinStreams : public shelf_test<testing::TestWithParam<streams_case>> {};

TEST_P(JoinStreams, EveryStreamContinuesWhereItEnded) {
    const streams_case &c = GetParam();
    const std::string clip = shelf_->scratch(std::string(c.name) + "-in.mkv");
    ASSERT_TRUE(make_clip(clip, shape_of(c.audio_streams)));
    const probed_file in = probe_file(clip);
    ASSERT_EQ(in.streams, 1 + c.audio_streams);

    // The premise, stream by stream: the first packet at 0, the end at 0.4 s.
    constexpr double END = 0.4;
    int64_t packets_per_input = 0;
    for (int s = 0; s < in.streams; ++s) {
        SCOPED_TRACE("input stream " + std::to_string(s));
        const std::vector<probed_packet> &packets = in.packets[static_cast<std::size_t>(s)];
        ASSERT_FALSE(packets.empty());
        const std::vector<double> pts = sorted_pts(packets);
        EXPECT_NEAR(pts.front(), 0, 1e-9);
        double end = 0;
        for (const probed_packet &p : packets)
            end = std::max(end, p.pts + p.duration);
        EXPECT_NEAR(end, END, 1e-9);
        packets_per_input += static_cast<int64_t>(packets.size());
    }
    // 10 video packets of 40 ms, and 13 audio packets per stream (12 of
    // 32 ms and one of 16 ms).
    EXPECT_EQ(packets_per_input, 10 + 13 * c.audio_streams);

    const std::string out = shelf_->scratch(std::string(c.name) + ".mkv");
    join_job job(std::vector<std::string>(static_cast<std::size_t>(c.inputs), clip), out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.packets(), c.inputs * packets_per_input);

    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, in.streams);
    EXPECT_NEAR(joined.duration, c.inputs * END, 0.002);
    for (int s = 0; s < in.streams; ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        const std::vector<double> own = sorted_pts(in.packets[static_cast<std::size_t>(s)]);
        std::vector<double> expected;
        for (int n = 0; n < c.inputs; ++n)
            for (double t : own)
                expected.push_back(t + n * END);
        const std::vector<double> pts = sorted_pts(joined.packets[static_cast<std::size_t>(s)]);
        ASSERT_EQ(pts.size(), expected.size());
        for (std::size_t i = 0; i < pts.size(); ++i)
            ASSERT_NEAR(pts[i], expected[i], 0.0005) << "packet " << i;
    }
    const decode_report decoded = decode_all(out);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, JoinStreams,
    testing::Values(streams_case{"two_audio_streams", 2, 3},
                    // Streams 8 and 9 are audio.
                    streams_case{"ten_streams", 9, 2}),
    [](const testing::TestParamInfo<streams_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
