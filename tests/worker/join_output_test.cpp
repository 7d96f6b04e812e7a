// Joins of real clips, each output read back by ffprobe and decoded by the
// ffmpeg tool, and compared with what the inputs say it must hold.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

namespace kestrin::test {
namespace {

struct join_case {
    const char *name;
    std::vector<std::string> clips;
    const char *out_ext;
};

void PrintTo(const join_case &c, std::ostream *os) {
    *os << c.name;
}

// Where one input's packets of one stream must land: rebased on the stream's
// first presentation time and moved to where the stream ended before.
struct stream_plan {
    std::vector<double> pts; // expected output times, sorted
    double end = 0;          // end of the stream on the output timeline
    double last_start = 0;   // latest presentation time on the output timeline
    double max_duration = 0;
    std::size_t count = 0;
};

// Adds one input's packets of a stream to the plan of that stream.
void extend_plan(stream_plan &plan, const std::vector<probed_packet> &packets) {
    double first = std::nan("");
    for (const probed_packet &p : packets)
        if (!std::isnan(p.pts)) {
            first = p.pts;
            break;
        }
    double end = 0;
    for (const probed_packet &p : packets) {
        const double duration = std::isnan(p.duration) || p.duration < 0 ? 0 : p.duration;
        const double pts = std::isnan(p.pts) ? 0 : p.pts - first;
        end = std::max(end, pts + duration);
        if (!std::isnan(p.pts)) {
            plan.pts.push_back(plan.end + p.pts - first);
            plan.last_start = std::max(plan.last_start, plan.pts.back());
        }
        plan.max_duration = std::max(plan.max_duration, duration);
    }
    plan.count += packets.size();
    plan.end += end;
}

class JoinOutput : public shelf_test<testing::TestWithParam<join_case>> {};

TEST_P(JoinOutput, ContinuesEveryStreamAcrossEachJoin) {
    const join_case &c = GetParam();
    std::vector<std::string> inputs;
    std::vector<probed_file> probed;
    for (const std::string &clip : c.clips) {
        inputs.push_back(shelf_->get(clip));
        probed.push_back(probe_file(inputs.back()));
        // The Matroska clips are here for B-frame video read back without
        // decoding times at the start of each input.
        if (clip.ends_with(".mkv")) {
            ASSERT_FALSE(probed.back().packets.empty());
            ASSERT_FALSE(probed.back().packets[0].empty());
            EXPECT_TRUE(std::isnan(probed.back().packets[0][0].dts)) << clip;
        }
    }
    ASSERT_FALSE(HasFailure());
    const std::string out = shelf_->scratch(std::string(c.name) + "." + c.out_ext);

    join_job job(inputs, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.error(), "");
    EXPECT_EQ(job.current_file(), static_cast<int>(inputs.size()));
    EXPECT_EQ(job.out_size_bytes(), static_cast<int64_t>(std::filesystem::file_size(out)));

    const int streams = probed[0].streams;
    std::vector<stream_plan> plans(static_cast<std::size_t>(streams));
    double duration_sum = 0;
    int64_t packet_sum = 0;
    double processed_s = 0; // stream 0's ends in the inputs before the last, then its last start
    for (std::size_t k = 0; k < probed.size(); ++k) {
        duration_sum += probed[k].duration;
        for (int s = 0; s < streams; ++s) {
            const auto &packets = probed[k].packets[static_cast<std::size_t>(s)];
            packet_sum += static_cast<int64_t>(packets.size());
            stream_plan &plan = plans[static_cast<std::size_t>(s)];
            extend_plan(plan, packets);
            if (s == 0)
                processed_s = k + 1 < probed.size() ? plan.end : plan.last_start;
        }
    }
    EXPECT_EQ(job.packets(), packet_sum);
    EXPECT_NEAR(static_cast<double>(job.processed_ms()), processed_s * 1000, 2.0 * inputs.size());

    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, streams);
    EXPECT_NEAR(joined.duration, duration_sum, 0.05 * inputs.size());
    for (int s = 0; s < streams; ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        const stream_plan &plan = plans[static_cast<std::size_t>(s)];
        const std::vector<double> pts = sorted_pts(joined.packets[static_cast<std::size_t>(s)]);
        EXPECT_EQ(joined.packets[static_cast<std::size_t>(s)].size(), plan.count);
        ASSERT_EQ(pts.size(), plan.pts.size());
        std::vector<double> expected = plan.pts;
        std::sort(expected.begin(), expected.end());
        // Muxers may move a whole stream (MPEG-TS starts late on purpose);
        // within it, every packet must sit where the inputs put it, give or
        // take the rounding of each input's end into the output time base.
        const double shift = pts.front() - expected.front();
        const double rounding = 0.001 * static_cast<double>(inputs.size());
        for (std::size_t i = 0; i < pts.size(); ++i) {
            ASSERT_NEAR(pts[i] - shift, expected[i], rounding) << "packet " << i;
            if (i > 0) {
                const double step = pts[i] - pts[i - 1];
                ASSERT_GT(step, 0) << "overlap at packet " << i;
                ASSERT_LE(step, plan.max_duration + rounding) << "gap at packet " << i;
            }
        }
    }
    const decode_report decoded = decode_all(out);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JoinOutput,
    testing::Values(join_case{"mp4_two_to_mp4", {"av.mp4", "av_short.mp4"}, "mp4"},
                    join_case{"mp4_three_to_mp4", {"av.mp4", "av_short.mp4", "av.mp4"}, "mp4"},
                    join_case{"mp4_three_to_mkv", {"av_short.mp4", "av.mp4", "av.mp4"}, "mkv"},
                    join_case{"mp4_two_to_ts", {"av.mp4", "av_short.mp4"}, "ts"},
                    join_case{"mp4_three_to_ts", {"av.mp4", "av.mp4", "av_short.mp4"}, "ts"},
                    join_case{"video_only_to_mkv", {"v.mp4", "v.mp4"}, "mkv"},
                    join_case{"mkv_two_to_mkv", {"av.mkv", "av_short.mkv"}, "mkv"},
                    join_case{"mkv_three_to_mp4", {"av.mkv", "av_short.mkv", "av.mkv"}, "mp4"},
                    join_case{"mkv_two_to_ts", {"av_short.mkv", "av.mkv"}, "ts"},
                    join_case{"extra_stream_dropped", {"av.mp4", "ava.mp4", "av.mp4"}, "mkv"}),
    [](const testing::TestParamInfo<join_case> &info) { return std::string(info.param.name); });

class JoinProgress : public shelf_test<> {};

// The caller's view while the worker runs: the state goes from running to
// done, and the counters only rise.
TEST_F(JoinProgress, CountersOnlyRiseWhileTheWorkerRuns) {
    const std::string a = shelf_->get("av.mp4");
    const std::string b = shelf_->get("av_short.mp4");
    const std::string out = shelf_->scratch("watched.mkv");
    join_job job({a, b, a}, out);
    session &record = job.record();

    std::thread worker(merge_thread, &record);
    int state = JOB_PENDING;
    int32_t file = 0;
    int64_t processed = 0, packets = 0;
    bool ordered = true;
    do {
        state = record.state.load(std::memory_order_acquire);
        const int32_t now_file = record.current_file.load(std::memory_order_relaxed);
        const int64_t now_processed = record.processed_ms.load(std::memory_order_relaxed);
        const int64_t now_packets = record.packets.load(std::memory_order_relaxed);
        ordered = ordered && now_file >= file && now_file <= 3 && now_processed >= processed &&
                  now_packets >= packets;
        file = now_file;
        processed = now_processed;
        packets = now_packets;
        if (!is_final_state(state)) {
            EXPECT_TRUE(state == JOB_PENDING || state == JOB_RUNNING) << state;
            std::this_thread::yield();
        }
    } while (!is_final_state(state));
    worker.join();

    EXPECT_TRUE(ordered);
    ASSERT_EQ(state, JOB_DONE) << job.error();
    EXPECT_EQ(record.current_file.load(), 3);
    EXPECT_EQ(record.out_size_bytes.load(), static_cast<int64_t>(std::filesystem::file_size(out)));
    EXPECT_GE(record.elapsed_ms.load(), 0);
    const double summed = probe_file(a).duration * 2 + probe_file(b).duration;
    EXPECT_NEAR(static_cast<double>(record.processed_ms.load()), summed * 1000, 80);
}

} // namespace
} // namespace kestrin::test
