// Inputs whose packets carry a decoding time and no presentation time (AVI
// stores none; MPEG-PS leaves them out of some pictures) join into outputs
// that need them: every picture of every input is written and decodes where
// a player reading the inputs one after another shows it.
#include "worker/join_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace kestrin::test {
namespace {

// When each picture of the file's first video stream is shown, in seconds,
// as the ffmpeg libraries' decoder gives it (ffprobe's best-effort time).
std::vector<double> shown_at(const std::string &path) {
    std::string text;
    run_command("ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                "frame=best_effort_timestamp_time -of json " +
                    shell_quote(path) + " 2>/dev/null",
                &text);
    std::vector<double> times;
    for (const nlohmann::json &frame : parse_json(text.c_str()).value("frames", nlohmann::json()))
        times.push_back(std::stod(frame.value("best_effort_timestamp_time", "nan")));
    return times;
}

// The video's packets without a presentation time, as ffprobe reads them.
int packets_without_pts(const std::string &path) {
    int missing = 0;
    for (const probed_packet &p : probe_packets(path))
        missing += p.stream == 0 && std::isnan(p.pts) ? 1 : 0;
    return missing;
}

struct untimed_case {
    const char *name;
    const char *input; // its file name, whose extension chooses the container
    const char *codecs;
    const char *out;
    // AVI keeps no presentation times: a picture its reader knows no time
    // for in the input it knows none for in the output either.
    bool stores_times = true;
};
void PrintTo(const untimed_case &c, std::ostream *os) {
    *os << c.name;
}

class UntimedPackets : public shelf_test<testing::TestWithParam<untimed_case>> {};

TEST_P(UntimedPackets, JoinWithEveryPictureWhereItIsShown) {
    const untimed_case &c = GetParam();
    const std::string input = shelf_->scratch(c.input);
    ASSERT_TRUE(run_ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                           "sine=sample_rate=48000:duration=2 " +
                           std::string(c.codecs) + " " + shell_quote(input)));
    ASSERT_GT(packets_without_pts(input), 0) << "the recipe gives every packet its time";
    const std::vector<double> one = shown_at(input);
    ASSERT_GT(one.size(), 10u);

    const std::string out = shelf_->scratch(std::string(c.name) + "." + c.out);
    join_job job({input, input}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    // Every picture has its time in the output, strictly after the one
    // before. The first input's are where it shows them, the second's where
    // it shows its own, all moved by one span; the input's decoder knows no
    // time for its last picture, whose packet had none and no later one
    // gives it, and those are compared only where it knows them.
    const std::vector<double> joined = shown_at(out);
    ASSERT_EQ(joined.size(), 2 * one.size());
    double before = -INFINITY;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (std::isnan(joined[i])) {
            EXPECT_TRUE(!c.stores_times && std::isnan(one[i % one.size()])) << "picture " << i;
            continue;
        }
        EXPECT_GT(joined[i], before) << "picture " << i;
        before = joined[i];
    }
    const double shift = joined[one.size()] - joined.front();
    for (std::size_t i = 0; i < one.size(); ++i) {
        if (std::isnan(one[i]))
            continue;
        EXPECT_NEAR(joined[i] - joined.front(), one[i] - one.front(), 0.001) << "picture " << i;
        EXPECT_NEAR(joined[one.size() + i] - joined.front(), one[i] - one.front() + shift, 0.001)
            << "picture " << i;
    }
    const decode_report decoded = decode_all(out);
    EXPECT_EQ(decoded.exit_code, 0) << decoded.log;
    EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, UntimedPackets,
    testing::Values(
        // MPEG-4 part 2 with B-frames, as AVI files of cameras and of the
        // years of DivX hold it.
        untimed_case{"avi_into_mkv", "bframes.avi", "-c:v mpeg4 -bf 2 -c:a libmp3lame", "mkv"},
        untimed_case{"avi_into_mp4", "bframes.avi", "-c:v mpeg4 -bf 2 -c:a libmp3lame", "mp4"},
        untimed_case{"avi_into_avi", "bframes.avi", "-c:v mpeg4 -bf 2 -c:a libmp3lame", "avi",
                     false},
        untimed_case{"ps_into_mkv", "bframes.mpg", "-c:v mpeg2video -bf 2 -c:a mp2", "mkv"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
