// An input cut short, joined between two whole ones: the job completes with
// what there is, and its result says what was written (the output's own
// length, as ffprobe reads it) and which input ended before the length its
// container declares, and where; the summed container durations stay what
// the check counted.
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrin::test {
namespace {

constexpr int64_t FRAME_MS = 40; // 25 fps: the longest packet of these clips

int64_t container_ms(const std::string &path) {
    std::string text;
    EXPECT_EQ(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                              shell_quote(path),
                          &text),
              0);
    return static_cast<int64_t>(std::atof(text.c_str()) * 1000.0);
}

// Where a file's packets end after its earliest start, as ffprobe reads
// them: the length a join can take from it.
int64_t packets_end_ms(const std::string &path) {
    double first = INFINITY, last = -INFINITY;
    for (const probed_packet &p : probe_packets(path)) {
        if (std::isnan(p.pts))
            continue;
        first = std::min(first, p.pts);
        last = std::max(last, p.pts + (std::isnan(p.duration) ? 0 : p.duration));
    }
    return last > first ? static_cast<int64_t>((last - first) * 1000.0) : 0;
}

struct cut_case {
    const char *name;
    const char *extension;
    std::vector<std::string> extra_args;
    std::size_t cut_on; // the cut falls on a multiple of this many bytes
    bool ends_early;    // whether the cut file's container still claims the whole length
};
void PrintTo(const cut_case &c, std::ostream *os) {
    *os << c.name;
}

class ShortInput : public testing::TestWithParam<cut_case> {
  protected:
    temp_dir work_;
};

TEST_P(ShortInput, ResultSaysWhatWasWritten) {
    const cut_case &c = GetParam();
    const std::string whole = work_.file(std::string("whole.") + c.extension);
    clip_spec shape;
    shape.seconds = 3;
    shape.extra_args = c.extra_args;
    ASSERT_TRUE(make_clip(whole, shape));
    // Half of it, as a copy that stopped halfway leaves it.
    const std::string cut = work_.file(std::string("cut.") + c.extension);
    const std::string bytes = read_file(whole);
    write_file(cut, bytes.substr(0, bytes.size() / 2 / c.cut_on * c.cut_on));

    const std::string out = work_.file("out.mkv");
    const join_outcome joined = join_to_end({whole, cut, whole}, out);
    ASSERT_EQ(joined.state, JOB_DONE) << joined.result.dump();
    const nlohmann::json &result = joined.result;

    // What the check counted, as before: the containers' durations.
    const int64_t whole_ms = container_ms(whole), cut_ms = container_ms(cut);
    EXPECT_NEAR(result.value("duration_ms", int64_t{0}), 2 * whole_ms + cut_ms, 2);
    // What was written: the output's own length.
    EXPECT_NEAR(result.value("written_ms", int64_t{0}), container_ms(out), FRAME_MS);
    const int64_t cut_end = packets_end_ms(cut);
    EXPECT_NEAR(result.value("written_ms", int64_t{0}), 2 * packets_end_ms(whole) + cut_end,
                2 * FRAME_MS);

    ASSERT_TRUE(result.contains("ended_early")) << result.dump();
    const nlohmann::json &early = result["ended_early"];
    if (!c.ends_early) {
        // The container says the cut file's own length: nothing is missing.
        EXPECT_EQ(early, nlohmann::json::array()) << result.dump();
        EXPECT_NEAR(cut_ms, cut_end, FRAME_MS);
        return;
    }
    ASSERT_EQ(early.size(), 1u) << result.dump();
    EXPECT_EQ(early[0].value("file", 0), 2);
    EXPECT_NEAR(early[0].value("ended_ms", int64_t{0}), cut_end, FRAME_MS);
    EXPECT_NEAR(early[0].value("duration_ms", int64_t{0}), cut_ms, 1);
    EXPECT_LT(early[0].value("ended_ms", int64_t{0}) + FRAME_MS, cut_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ShortInput,
    testing::Values(
        // The index first, so the cut copy still opens and still claims 3 s.
        cut_case{"mp4_index_first", "mp4", {"-movflags", "+faststart"}, 1, true},
        cut_case{"matroska", "mkv", {}, 1, true},
        // A transport stream cut at a packet boundary: FFmpeg reads its
        // length from the last timestamps there are, so it is whole as it
        // says, and shorter.
        cut_case{"mpeg_ts", "ts", {}, 188, false}),
    [](const testing::TestParamInfo<cut_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
