// kestrin_start_with: which option texts it takes and which it refuses, and
// the chapters and title a join given them writes, read back with ffprobe.
#include "jobs/job_support.h"

#include "kestrin.h"

#include <cmath>

namespace kestrin::test {
namespace {

struct option_case {
    const char *name;
    const char *options; // null is passed as such
    bool starts;
};

void PrintTo(const option_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string LONG_TITLE = "title=" + std::string(1024, 't');

const option_case OPTION_CASES[] = {
    {"null", nullptr, true},
    {"empty", "", true},
    {"blank_lines", "\n\r\n", true},
    {"keep", "chapters=keep", true},
    {"inputs_crlf", "chapters=inputs\r\n", true},
    {"both_and_title", "chapters=both\ntitle=A Book", true},
    {"empty_title", "title=", true},
    {"title_with_equals", "title=a=b", true},
    {"unknown_key", "colour=red", false},
    {"no_equals", "chapters", false},
    {"unknown_value", "chapters=all", false},
    {"value_in_other_case", "chapters=Inputs", false},
    {"empty_value", "chapters=", false},
    {"key_with_space", "chapters =inputs", false},
    {"chapters_twice", "chapters=inputs\nchapters=inputs", false},
    {"title_twice", "title=a\ntitle=b", false},
    {"title_too_long", LONG_TITLE.c_str(), false},
};

class StartOptions : public job_test<testing::TestWithParam<option_case>> {};

// A refused text takes no slot and leaves the output folder as it was; a
// taken one starts a join that completes.
TEST_P(StartOptions, AreTakenOrRefusedWhole) {
    const option_case &c = GetParam();
    const std::string out = scratch("out.mkv");
    const std::vector<std::string> before = folder_names(work_.path());
    const int32_t id = kestrin_start_with(path_list(copies(clip("short.mp4"), 2)).c_str(),
                                          out.c_str(), c.options);
    if (!c.starts) {
        EXPECT_EQ(id, KESTRIN_BAD_ARGS);
        for (int32_t slot = 0; slot < 4; ++slot)
            EXPECT_EQ(kestrin_status(slot), -1) << "slot " << slot;
        EXPECT_EQ(folder_names(work_.path()), before);
        return;
    }
    ASSERT_GE(id, 0);
    EXPECT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
    kestrin_free(id);
    EXPECT_TRUE(file_exists(out));
}

INSTANTIATE_TEST_SUITE_P(Texts, StartOptions, testing::ValuesIn(OPTION_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

struct probed_chapter {
    double start;
    double end;
    std::string title;
};

std::vector<probed_chapter> probe_chapters(const std::string &path) {
    std::string out;
    EXPECT_EQ(run_command("ffprobe -v error -show_chapters -of json " + shell_quote(path), &out), 0);
    const nlohmann::json report = nlohmann::json::parse(out);
    std::vector<probed_chapter> chapters;
    for (const auto &c : report["chapters"])
        chapters.push_back({std::stod(c["start_time"].get<std::string>()),
                            std::stod(c["end_time"].get<std::string>()),
                            c.contains("tags") && c["tags"].contains("title")
                                ? c["tags"]["title"].get<std::string>()
                                : std::string()});
    return chapters;
}

std::string format_title(const std::string &path) {
    std::string out;
    EXPECT_EQ(run_command("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " +
                              shell_quote(path),
                          &out),
              0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// An audiobook's parts: AAC of 47, 94 and 70 whole frames (about 1, 2 and
// 1.5 s, so that where each part ends does not hang on how its last frame
// is trimmed), the first and last with a title tag, the second named by its
// file alone; the last has chapters of its own, one from its start and one
// 0.5 s in.
class ChaptersPerInput : public job_test<testing::TestWithParam<const char *>> {
  protected:
    void SetUp() override {
        job_test::SetUp();
        const std::string meta = scratch("meta.txt");
        write_file(meta, ";FFMETADATA1\ntitle=Epilogue\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Opening\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1500\ntitle=Closing\n");
        const struct {
            const char *name;
            int frames;
            std::string extra;
        } parts[] = {
            {"one.m4a", 47, "-metadata title=Prologue"},
            {"Second Part.m4a", 94, ""},
            {"three.m4a", 70,
             "-i " + shell_quote(meta) + " -map 0 -map_metadata 1 -map_chapters 1"}};
        for (const auto &p : parts) {
            const std::string path = scratch(p.name);
            ASSERT_TRUE(run_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 " +
                                   p.extra + " -af atrim=end_sample=" +
                                   std::to_string(p.frames * 1024) + " -c:a aac " +
                                   shell_quote(path)));
            inputs_.push_back(path);
        }
    }

    // Where each input starts in the output: the lengths of the inputs
    // before it, as ffprobe reads them.
    std::vector<double> input_starts() const {
        std::vector<double> starts{0};
        for (std::size_t k = 0; k + 1 < inputs_.size(); ++k)
            starts.push_back(starts.back() + static_cast<double>(probed_duration_ms(inputs_[k])) / 1000);
        return starts;
    }

    std::string join(const char *options) {
        const std::string out = scratch(std::string("book.") + GetParam());
        const int32_t id = kestrin_start_with(path_list(inputs_).c_str(), out.c_str(), options);
        EXPECT_GE(id, 0);
        if (id >= 0) {
            EXPECT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
            kestrin_free(id);
        }
        return out;
    }

    std::vector<std::string> inputs_;
};

// One AAC frame, and a millisecond of rounding a side.
constexpr double FRAME = 1024.0 / 48000 + 0.002;

TEST_P(ChaptersPerInput, OneChapterPerInputAtItsStartWithTheBooksTitle) {
    const std::string out = join("chapters=inputs\ntitle=The Book");
    const std::vector<double> starts = input_starts();
    const std::vector<probed_chapter> chapters = probe_chapters(out);
    ASSERT_EQ(chapters.size(), 3u);
    const char *titles[] = {"Prologue", "Second Part", "Epilogue"};
    for (std::size_t k = 0; k < chapters.size(); ++k) {
        EXPECT_EQ(chapters[k].title, titles[k]) << "chapter " << k;
        EXPECT_NEAR(chapters[k].start, starts[k], FRAME) << "chapter " << k;
        if (k + 1 < chapters.size()) {
            EXPECT_NEAR(chapters[k].end, chapters[k + 1].start, 0.0015) << "chapter " << k;
        }
    }
    EXPECT_NEAR(chapters.back().end, static_cast<double>(probed_duration_ms(out)) / 1000, FRAME);
    EXPECT_EQ(format_title(out), "The Book");
}

// With the inputs' own chapters: the last input's chapter takes its first
// own chapter's title, which starts with it, and its second follows.
TEST_P(ChaptersPerInput, BothGivesEachInputsOwnChaptersInsideIt) {
    const std::string out = join("chapters=both");
    const std::vector<double> starts = input_starts();
    const std::vector<probed_chapter> chapters = probe_chapters(out);
    ASSERT_EQ(chapters.size(), 4u);
    const char *titles[] = {"Prologue", "Second Part", "Epilogue: Opening", "Closing"};
    const double at[] = {starts[0], starts[1], starts[2], starts[2] + 0.5};
    for (std::size_t k = 0; k < chapters.size(); ++k) {
        EXPECT_EQ(chapters[k].title, titles[k]) << "chapter " << k;
        EXPECT_NEAR(chapters[k].start, at[k], FRAME) << "chapter " << k;
    }
    EXPECT_EQ(format_title(out), "Prologue");
}

// Without options the inputs' own chapters are all there is.
TEST_P(ChaptersPerInput, KeepIsThePlainJoin) {
    const std::vector<probed_chapter> chapters = probe_chapters(join("chapters=keep"));
    std::vector<std::string> titles;
    for (const probed_chapter &c : chapters)
        titles.push_back(c.title);
    // MP4 and MOV start their chapter track at 0, so the part before the
    // first chapter is named after the first input.
    const std::string ext = GetParam();
    if (ext == "mkv")
        EXPECT_EQ(titles, (std::vector<std::string>{"Opening", "Closing"}));
    else
        EXPECT_EQ(titles, (std::vector<std::string>{"Prologue", "Opening", "Closing"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, ChaptersPerInput, testing::Values("m4b", "mp4", "mov", "mkv"));

} // namespace
} // namespace kestrin::test
