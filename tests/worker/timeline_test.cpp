// Inputs whose streams do not all start together: a camera file whose audio
// starts half a second after its video, subtitles whose first cue comes
// 0.22 s into each part, MPEG-TS whose audio leads its video. Each part of
// the join must keep its input's distances between streams, read back with
// ffprobe and compared with ffprobe's view of the input.
#include "worker/join_parts.h"
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace kestrin::test {
namespace {

constexpr int COPIES = 3;
constexpr double LATE_S = 0.5;
constexpr double AAC_FRAME_S = 1024.0 / 48000;

// Two cues inside the picture, as most subtitle files have them.
const char *const CUES = "1\n00:00:00,220 --> 00:00:00,500\none\n\n"
                         "2\n00:00:00,600 --> 00:00:00,900\ntwo\n";
// The same with a last cue that lasts past the picture and the sound.
const char *const LONG_CUES = "1\n00:00:00,220 --> 00:00:00,500\none\n\n"
                              "2\n00:00:01,500 --> 00:00:02,000\nafter the picture\n";

enum class shape { late_audio, cues, leading_audio };

struct timeline_case {
    const char *name;
    shape kind;
    const char *input;  // the fixture's file name; its extension picks the container
    const char *recipe; // ffmpeg arguments after "-i av.mp4", before the output
    const char *out_ext;
};

void PrintTo(const timeline_case &c, std::ostream *os) {
    *os << c.name;
}

class Timeline : public testing::TestWithParam<timeline_case> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        make_clip(dir_->file("av.mp4"));
        make_clip(dir_->file("av.ts"));
        write_file(dir_->file("cues.srt"), CUES);
        write_file(dir_->file("long_cues.srt"), LONG_CUES);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string make_input(const timeline_case &c) {
        const std::string path = dir_->file(c.input);
        if (c.kind == shape::leading_audio)
            return dir_->file("av.ts");
        // Fixture names in the recipe stand for the files in the suite's folder.
        std::string recipe;
        std::istringstream words(c.recipe);
        for (std::string word; words >> word;)
            recipe += " " + (word == "av.mp4" || word.ends_with(".srt")
                                 ? shell_quote(dir_->file(word))
                                 : word);
        std::string log;
        const int rc = run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                       shell_quote(dir_->file("av.mp4")) + recipe + " " +
                                       shell_quote(path) + " 2>&1",
                                   &log);
        EXPECT_EQ(rc, 0) << log;
        return path;
    }
    static temp_dir *dir_;
};
temp_dir *Timeline::dir_ = nullptr;

int first_of(const probed_file &f, bool audio) {
    for (int s = 0; s < f.streams; ++s)
        if (audio ? f.info[static_cast<std::size_t>(s)].audio
                  : f.info[static_cast<std::size_t>(s)].video)
            return s;
    return -1;
}

// The first presentation time of a stream among the packets an input hands
// over (a later input keeps back those it declares unheard).
double first_handed_over(const probed_file &f, int s, bool later) {
    double first = INFINITY;
    const auto index = static_cast<std::size_t>(s);
    for (const probed_packet &p : f.packets[index])
        if (!std::isnan(p.pts) && !(later && declared_unheard(f.info[index], p)))
            first = std::min(first, p.pts);
    return first;
}

TEST_P(Timeline, KeepsEachInputsStreamsTogether) {
    const timeline_case &c = GetParam();
    const std::string input = make_input(c);
    ASSERT_FALSE(HasFailure());
    const probed_file in = probe_file(input, true);
    const std::string out = dir_->file(std::string(c.name) + "." + c.out_ext);
    join_job job(std::vector<std::string>(COPIES, input), out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, in.streams);
    const std::vector<const probed_file *> inputs(COPIES, &in);
    EXPECT_EQ(job.packets(), handed_over(inputs, in.streams));
    const parts_view parts = expect_parts(inputs, joined, 0.0015 * COPIES);
    ASSERT_EQ(parts.shifts.size(), static_cast<std::size_t>(COPIES));
    EXPECT_NEAR(static_cast<double>(job.processed_ms()), parts.stream0_end * 1000, 2.0 * COPIES);

    const int v = first_of(in, false), a = first_of(in, true);
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    const double own = first_handed_over(in, a, false) - first_handed_over(in, v, false);
    switch (c.kind) {
    case shape::late_audio:
        // The remuxed audio starts with its priming frame, stored to the
        // millisecond: 478-479 ms after the picture.
        EXPECT_NEAR(own, LATE_S, AAC_FRAME_S + 0.001);
        break;
    case shape::leading_audio:
        EXPECT_LT(own, -0.01) << "the fixture's audio does not lead";
        break;
    case shape::cues:
        break;
    }
    // Every part keeps the input's audio-to-video distance.
    for (std::size_t k = 0; k < parts.firsts.size(); ++k) {
        const double kept = parts.firsts[k][static_cast<std::size_t>(a)] -
                            parts.firsts[k][static_cast<std::size_t>(v)];
        const double expected = first_handed_over(in, a, k > 0) - first_handed_over(in, v, k > 0);
        EXPECT_NEAR(kept, expected, 0.0015) << "part " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Timeline,
    testing::Values(
        timeline_case{"late_audio_mp4", shape::late_audio, "late.mp4",
                      "-itsoffset 0.5 -i av.mp4 -map 0:v -map 1:a -c copy", "mp4"},
        timeline_case{"late_audio_mkv", shape::late_audio, "late.mkv",
                      "-itsoffset 0.5 -i av.mp4 -map 0:v -map 1:a -c copy", "mkv"},
        timeline_case{"late_audio_ts", shape::late_audio, "late.ts",
                      "-itsoffset 0.5 -i av.mp4 -map 0:v -map 1:a -c copy", "ts"},
        timeline_case{"srt_in_mkv", shape::cues, "srt.mkv", "-i cues.srt -map 0 -map 1 -c copy",
                      "mkv"},
        timeline_case{"ass_in_mkv", shape::cues, "ass.mkv",
                      "-i cues.srt -map 0 -map 1 -c:v copy -c:a copy -c:s ass", "mkv"},
        timeline_case{"mov_text_in_mp4", shape::cues, "mov_text.mp4",
                      "-i cues.srt -map 0 -map 1 -c:v copy -c:a copy -c:s mov_text", "mp4"},
        // The last cue of each part lasts past its picture: it opens no gap
        // in picture and sound, and the next part's first cue comes just
        // after it.
        timeline_case{"cue_past_picture", shape::cues, "long.mkv",
                      "-i long_cues.srt -map 0 -map 1 -c copy", "mkv"},
        timeline_case{"ts_audio_leads", shape::leading_audio, "av.ts", "", "ts"},
        timeline_case{"ts_audio_leads_to_mkv", shape::leading_audio, "av.ts", "", "mkv"}),
    [](const testing::TestParamInfo<timeline_case> &info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace kestrin::test
