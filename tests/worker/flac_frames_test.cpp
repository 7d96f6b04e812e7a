// A raw FLAC output of several FLAC inputs reads as one stream: the
// reference decoder tests it clean, FFmpeg decodes it without an error and
// with its timestamps going forward, and its samples are the inputs', one
// after another.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kestrin::test {
namespace {

// The decoded samples of a file, as the ffmpeg tool gives them.
std::string decoded(const std::string &path) {
    std::string pcm;
    run_command("ffmpeg -nostdin -v error -i " + shell_quote(path) + " -f s16le - 2>/dev/null",
                &pcm);
    return pcm;
}

// What STREAMINFO records, as metaflac prints it: "total-samples",
// "min-blocksize", "max-blocksize"; a file metaflac cannot read fails the
// test, so that two such files never compare equal.
int64_t recorded(const std::string &path, const std::string &what) {
    std::string text;
    const int status = run_command("metaflac --show-" + what + " " + shell_quote(path), &text);
    if (status != 0 || text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos) {
        ADD_FAILURE() << "metaflac --show-" << what << " " << path << ": status " << status
                      << ", \"" << text << "\"";
        return -1;
    }
    return std::stoll(text);
}
int64_t total_samples(const std::string &path) {
    return recorded(path, "total-samples");
}

struct flac_case {
    const char *name;
    std::vector<std::string> inputs;
    std::string whole; // a file the inputs were cut from, whose samples they give back
    int rate = 44100;  // of every input
};

void PrintTo(const flac_case &c, std::ostream *os) {
    *os << c.name;
}

class FlacFrames : public testing::TestWithParam<flac_case> {
  protected:
    static bool make(const std::string &name, const std::string &path) {
        const std::string sine = "-f lavfi -i sine=sample_rate=44100:";
        // Blocks of 4608 samples, as the encoder makes them by default in
        // FFmpeg 5.1 and 7.1 (9.0's takes its input's frames of 1024).
        const std::string blocks = " -frame_size 4608 ";
        // Rates outside the header's table, coded after the frame number in
        // kHz (37000), in Hz (37801) and in tens of Hz (37800).
        if (name.starts_with("tone_"))
            return run_ffmpeg("-f lavfi -i sine=sample_rate=" + name.substr(5, name.find('_', 5) - 5) +
                              ":frequency=" + (name.ends_with("_b.flac") ? "660" : "440") +
                              ":duration=2 " + shell_quote(path));
        if (name == "a.flac")
            return run_ffmpeg(sine + "frequency=440:duration=3" + blocks + shell_quote(path));
        if (name == "b.flac")
            return run_ffmpeg(sine + "frequency=660:duration=2.5" + blocks + shell_quote(path));
        // Blocks of another size, so frame numbers and sample numbers part.
        if (name == "small_blocks.flac")
            return run_ffmpeg(sine + "frequency=550:duration=1.7 -frame_size 1152 " +
                          shell_quote(path));
        // Three parts of one recording, cut where a segmenter cuts them: the
        // later parts' frames carry the numbers they had in the whole.
        if (name.starts_with("part")) {
            const std::string pattern = files_->scratch("part%d.flac");
            return run_ffmpeg("-i " + shell_quote(files_->get("a.flac")) +
                          " -f segment -segment_times 1.1,2.2 -c copy -map 0 -reset_timestamps 1 " +
                          shell_quote(pattern)) &&
                   std::filesystem::exists(path);
        }
        ADD_FAILURE() << "no recipe for " << name;
        return false;
    }
    static void SetUpTestSuite() { files_ = new made_files(make); }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }
    static inline made_files *files_ = nullptr;
};

TEST_P(FlacFrames, JoinedFileReadsAsOneStream) {
    const flac_case &c = GetParam();
    std::vector<std::string> inputs;
    std::string samples;
    int64_t count = 0;
    for (const std::string &name : c.inputs) {
        inputs.push_back(files_->get(name));
        samples += decoded(inputs.back());
        count += total_samples(inputs.back());
    }
    const std::string out = files_->scratch(std::string(c.name) + ".flac");
    join_job job(inputs, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    std::string log;
    EXPECT_EQ(run_command("flac -t -s " + shell_quote(out) + " 2>&1", &log), 0) << log;
    const decode_report decoding = decode_all(out);
    EXPECT_EQ(decoding.exit_code, 0);
    EXPECT_EQ(decoding.error_lines, 0) << decoding.log;
    double last = -1;
    const std::vector<probed_packet> packets = probe_packets(out);
    int64_t smallest = 0, largest = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const probed_packet &p = packets[i];
        EXPECT_GT(p.pts, last);
        last = p.pts;
        const auto block = static_cast<int64_t>(std::lround(p.duration * c.rate));
        if (i + 1 < packets.size() && (smallest == 0 || block < smallest))
            smallest = block;
        largest = std::max(largest, block);
    }
    // The joined frames' block sizes, the last frame's left out of the least.
    EXPECT_EQ(recorded(out, "min-blocksize"), smallest);
    EXPECT_EQ(recorded(out, "max-blocksize"), largest);
    // A segmenter's parts keep the whole recording's length in their headers.
    EXPECT_EQ(decoded(out), c.whole.empty() ? samples : decoded(files_->get(c.whole)));
    EXPECT_EQ(total_samples(out), c.whole.empty() ? count : total_samples(files_->get(c.whole)));
}

INSTANTIATE_TEST_SUITE_P(
    Joins, FlacFrames,
    testing::Values(flac_case{"three_inputs", {"a.flac", "b.flac", "a.flac"}, ""},
                    flac_case{"blocks_of_another_size", {"a.flac", "small_blocks.flac"}, ""},
                    flac_case{"parts_of_one_recording",
                              {"part0.flac", "part1.flac", "part2.flac"},
                              "a.flac"},
                    flac_case{"rate_in_kilohertz", {"tone_37000_a.flac", "tone_37000_b.flac"}, "", 37000},
                    flac_case{"rate_in_hertz", {"tone_37801_a.flac", "tone_37801_b.flac"}, "", 37801},
                    flac_case{"rate_in_tens_of_hertz", {"tone_37800_a.flac", "tone_37800_b.flac"}, "",
                              37800}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
