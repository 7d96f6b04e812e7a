// kestrin_plan against the real start: for a table of lists and outputs the
// dry run names the streams the join then writes (read back with ffprobe),
// the ones it leaves out, or the reason the job fails with, and creates
// nothing.
#include "jobs/job_support.h"

#include "kestrin.h"

#include <algorithm>

namespace kestrin::test {
namespace {

struct plan_case {
    const char *name;
    const char *input;  // made by the fixture, joined with itself
    const char *output; // file name in the test's folder
    // What the join writes, as ffprobe reads it back ("codec,type" of each
    // output stream the dry run names, in order), or "refused".
    std::vector<std::string> written;
};

void PrintTo(const plan_case &c, std::ostream *os) {
    *os << c.name;
}

const std::vector<std::string> PICTURE_AND_SOUND{"h264,video", "aac,audio"};
const std::vector<std::string> REFUSED{"refused"};

const plan_case PLAN_CASES[] = {
    {"mp4_into_matroska", "clip.mp4", "out.mkv", PICTURE_AND_SOUND},
    {"mov_timecode_into_matroska", "timecode.mov", "out.mkv", PICTURE_AND_SOUND},
    {"mov_timecode_into_mov", "timecode.mov", "out.mov", PICTURE_AND_SOUND},
    // A-law: no MP4 muxer stores it (FFmpeg 7.0 on stores linear PCM).
    {"alaw_mov_into_mp4", "alaw.mov", "out.mp4", REFUSED},
    {"pcm_mov_into_mov", "pcm.mov", "out.mov", {"h264,video", "pcm_s16le,audio"}},
    {"chapters_m4a_into_matroska", "chapters.m4a", "out.mka", {"aac,audio"}},
    {"clip_into_adts", "clip.mp4", "out.aac", REFUSED},
    {"unknown_extension", "clip.mp4", "out.unknownext", REFUSED},
};

class PlanTest : public job_test<testing::TestWithParam<plan_case>> {
  protected:
    static void SetUpTestSuite() {
        job_test::SetUpTestSuite();
        inputs_ = new made_files([](const std::string &name, const std::string &path) {
            const std::string src = "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                                    "-f lavfi -i sine=sample_rate=48000:duration=1 ";
            if (name == "clip.mp4")
                return run_ffmpeg(src + "-c:v libx264 -c:a aac " + shell_quote(path));
            if (name == "timecode.mov")
                return run_ffmpeg(src + "-c:v libx264 -c:a aac -timecode 10:00:00:00 " +
                                  shell_quote(path));
            if (name == "pcm.mov")
                return run_ffmpeg(src + "-c:v libx264 -c:a pcm_s16le " + shell_quote(path));
            if (name == "alaw.mov")
                return run_ffmpeg(src + "-c:v libx264 -c:a pcm_alaw " + shell_quote(path));
            if (name == "chapters.m4a") {
                const std::string meta = path + ".txt";
                write_file(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\n"
                                 "title=One\n");
                return run_ffmpeg("-f lavfi -i sine=sample_rate=48000:duration=1 -i " +
                                  shell_quote(meta) + " -map 0 -map_chapters 1 -c:a aac " +
                                  shell_quote(path));
            }
            return false;
        });
    }
    static void TearDownTestSuite() {
        delete inputs_;
        inputs_ = nullptr;
        job_test::TearDownTestSuite();
    }
    static inline made_files *inputs_ = nullptr;
};

// "codec,type" of each stream ("unknown" where JSON names no codec), from
// the file's list of streams: FFmpeg 9.0's ffprobe also lists the streams of
// each stream group, such as a MOV's video and its timecode track.
std::vector<std::string> probed_codecs(const std::string &path) {
    std::string out;
    EXPECT_EQ(run_command("ffprobe -v error -show_entries stream=codec_name,codec_type -of json " +
                              shell_quote(path),
                          &out),
              0);
    std::vector<std::string> codecs;
    for (const nlohmann::json &s : parse_json(out.c_str()).value("streams", nlohmann::json::array()))
        codecs.push_back(s.value("codec_name", "unknown") + "," + s.value("codec_type", ""));
    return codecs;
}

TEST_P(PlanTest, SaysWhatTheJoinThenDoes) {
    const plan_case &c = GetParam();
    const std::string input = inputs_->get(c.input);
    ASSERT_FALSE(input.empty());
    const std::string list = path_list({input, input});
    const std::string out = scratch(c.output);
    const std::vector<std::string> before = folder_names(work_.path());
    const nlohmann::json plan = parse_json(kestrin_plan(list.c_str(), out.c_str()));
    EXPECT_EQ(folder_names(work_.path()), before) << "the dry run made a file";
    ASSERT_TRUE(plan.value("ok", false)) << plan.dump();
    ASSERT_TRUE(plan.value("compatible", false)) << plan.dump();
    // The check's own figures, as kestrin_check gives them.
    const nlohmann::json verdict = parse_json(kestrin_check(list.c_str()));
    EXPECT_EQ(plan["files"], verdict["files"]);
    EXPECT_EQ(plan["total_duration_ms"], verdict["total_duration_ms"]);

    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    ASSERT_GE(id, 0);
    const int32_t state = wait_final(id);
    const nlohmann::json result = parse_json(kestrin_result(id));
    kestrin_free(id);
    ASSERT_EQ(plan.contains("refused"), c.written == REFUSED) << plan.dump();
    if (plan.contains("refused")) {
        EXPECT_EQ(state, JOB_FAILED);
        EXPECT_EQ(result.value("error", ""), plan["refused"].get<std::string>());
        EXPECT_FALSE(file_exists(out));
        return;
    }
    ASSERT_EQ(state, JOB_DONE) << result.dump();
    const std::vector<std::string> written = probed_codecs(out);
    ASSERT_GE(written.size(), c.written.size());
    EXPECT_EQ(std::vector<std::string>(written.begin(),
                                       written.begin() + static_cast<std::ptrdiff_t>(c.written.size())),
              c.written);
    std::size_t outputs = 0;
    // Each stream the dry run leaves out, the join's result names as left
    // out, but for a timecode track the muxer writes anew.
    std::vector<int> left_in_result;
    for (const nlohmann::json &l : result.value("left_out", nlohmann::json::array()))
        left_in_result.push_back(l.value("stream", -1));
    for (const nlohmann::json &s : plan["streams"]) {
        if (!s.contains("output")) {
            EXPECT_TRUE(s.contains("left_out")) << s.dump();
            const bool remade = s["left_out"].get<std::string>().find("timecode track") !=
                                std::string::npos;
            EXPECT_EQ(std::count(left_in_result.begin(), left_in_result.end(),
                                 s["index"].get<int>()),
                      remade ? 0 : 1)
                << s.dump() << " against " << result.dump();
            continue;
        }
        ++outputs;
        const std::size_t k = s["output"].get<std::size_t>();
        ASSERT_LT(k, written.size()) << s.dump();
        EXPECT_EQ(written[k], s["codec"].get<std::string>() + "," + s["type"].get<std::string>())
            << "output stream " << k;
    }
    // The MOV muxer makes a timecode track of its own from the video's
    // timecode tag, after the streams it is given.
    for (std::size_t k = outputs; k < written.size(); ++k)
        EXPECT_EQ(written[k], "unknown,data") << "output stream " << k << " was not named";
    EXPECT_LE(outputs, written.size());
}

INSTANTIATE_TEST_SUITE_P(Lists, PlanTest, testing::ValuesIn(PLAN_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// What the start refuses for its arguments or its inputs, the dry run
// refuses with the check's words, and it opens nothing for writing.
TEST_F(PlanTest, RefusesWhatTheStartRefuses) {
    const std::string clip_path = inputs_->get("clip.mp4");
    const std::string out = scratch("out.mkv");
    const std::string wide = scratch("wide.mp4");
    ASSERT_TRUE(run_ffmpeg("-f lavfi -i testsrc=size=96x48:rate=25:duration=1 -f lavfi -i "
                           "sine=sample_rate=48000:duration=1 -c:v libx264 -c:a aac " +
                           shell_quote(wide)));
    const struct {
        std::string list, out;
        const char *key;
        std::string text;
    } rows[] = {
        {"", out, "error", "empty input"},
        {clip_path, out, "error", "need at least 2 files (got 1)"},
        {path_list({clip_path, clip_path}), "", "error", "empty output path"},
        {path_list({clip_path, clip_path}), clip_path, "error",
         "the output is one of the inputs or a file another unfinished job uses"},
        {path_list(copies(clip_path, 33)), out, "error", "too many files: 33 (at most 32)"},
        {path_list({clip_path, wide}), out, "reason",
         parse_json(kestrin_check(path_list({clip_path, wide}).c_str()))["reason"]},
        {path_list({clip_path, scratch("missing.mp4")}), out, "error",
         "open " + scratch("missing.mp4") + ": No such file or directory"},
    };
    for (const auto &row : rows) {
        const std::vector<std::string> before = folder_names(work_.path());
        const nlohmann::json plan = parse_json(kestrin_plan(row.list.c_str(), row.out.c_str()));
        EXPECT_EQ(plan.value(row.key, ""), row.text) << plan.dump();
        EXPECT_FALSE(plan.contains("streams")) << plan.dump();
        EXPECT_EQ(folder_names(work_.path()), before);
        EXPECT_LT(kestrin_start(row.list.c_str(), row.out.c_str()), 0) << row.text;
    }
    EXPECT_EQ(parse_json(kestrin_plan(nullptr, out.c_str()))["error"], "empty input");
    EXPECT_EQ(parse_json(kestrin_plan(clip_path.c_str(), nullptr))["error"], "empty output path");
}

} // namespace
} // namespace kestrin::test
