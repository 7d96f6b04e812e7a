// What kestrin_start answers for each kind of argument, and what it leaves
// behind: a refused start takes no slot and writes nothing, and a start
// refused for its arguments opens no file at all.
#include "inspect/open_watch.h"
#include "jobs/job_support.h"

#include "kestrin.h"

#include <cstring>
#include <filesystem>
#include <functional>

namespace kestrin::test {
namespace {

struct start_case {
    const char *name;
    // The list and the output, with {short}, {mpeg4}, {missing}, {junk},
    // {entry1200}, {out}, {out1198}, {out1199} and {dir} standing for paths
    // the test makes and {thirty-two} and {thirty-three} for that many lines
    // of {short}; a null pointer is passed as such.
    const char *list;
    const char *out;
    int32_t expected;
    int files = 0; // inputs of a job that starts
    int32_t ends_in = JOB_DONE;
};

void PrintTo(const start_case &c, std::ostream *os) {
    *os << c.name;
}

class StartResult : public job_test<testing::TestWithParam<start_case>> {
  protected:
    // Makes only what the text names, so that each case pays for its own
    // clips alone.
    std::string expand(std::string text) {
        const std::map<std::string, std::function<std::string()>> names{
            {"{short}", [this] { return clip("short.mp4"); }},
            {"{mpeg4}", [this] { return clip("short_mpeg4.mp4"); }},
            {"{missing}", [this] { return scratch("missing.mp4"); }},
            {"{junk}", [this] { return junk(); }},
            {"{entry1200}", [] { return std::string(1200, 'x'); }},
            {"{out}", [this] { return scratch("out.mkv"); }},
            {"{out1198}", [this] { return path_of_length(work_.path(), 1198, ".mkv"); }},
            {"{out1199}", [this] { return path_of_length(work_.path(), 1199, ".mkv"); }},
            {"{dir}", [this] { return work_.path(); }},
            {"{thirty-two}", [this] { return path_list(copies(clip("short.mp4"), 32)); }},
            {"{thirty-three}", [this] { return path_list(copies(clip("short.mp4"), 33)); }},
        };
        for (const auto &[name, make] : names)
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), make());
        return text;
    }

    // The clips a list names, watched for opens.
    std::vector<std::string> named_clips(const char *list) {
        std::vector<std::string> paths;
        if (list && (std::strstr(list, "{short}") || std::strstr(list, "{thirty")))
            paths.push_back(clip("short.mp4"));
        if (list && std::strstr(list, "{mpeg4}"))
            paths.push_back(clip("short_mpeg4.mp4"));
        return paths;
    }

    std::string junk() {
        const std::string path = scratch("junk.mp4");
        if (!file_exists(path))
            write_file(path, std::string(4096, 'j'));
        return path;
    }
};

TEST_P(StartResult, AnswersAndLeavesTheTableAsItShould) {
    const start_case &c = GetParam();
    const std::string list = c.list ? expand(c.list) : "";
    const std::string out = c.out ? expand(c.out) : "";
    open_watch watch(named_clips(c.list));

    const int32_t id =
        kestrin_start(c.list ? list.c_str() : nullptr, c.out ? out.c_str() : nullptr);
    ASSERT_EQ(id, c.expected);

    if (c.expected == KESTRIN_BAD_ARGS) {
        EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << "arguments are tested first";
    }
    if (c.expected < 0) {
        EXPECT_TRUE(all_slots_free());
        for (int32_t slot = 0; slot < MAX_SESSIONS; ++slot)
            EXPECT_EQ(kestrin_status(slot), -1);
        if (!out.empty()) {
            EXPECT_FALSE(file_exists(out));
        }
        return;
    }
    ASSERT_EQ(wait_final(id), c.ends_in) << kestrin_result(id);
    const nlohmann::json result = parse_json(kestrin_result(id));
    if (c.ends_in == JOB_FAILED) {
        // The output path is used as given: with a space after its
        // extension no muxer claims it, and the trimmed name stays unwritten.
        EXPECT_EQ(result.value("error", ""), "cannot create output");
        EXPECT_FALSE(file_exists(out));
        EXPECT_FALSE(file_exists(out.substr(0, out.find_last_not_of(' ') + 1)));
        return;
    }
    EXPECT_EQ(result.value("out_path", ""), out);
    EXPECT_EQ(result.value("files_merged", 0), c.files);
    ASSERT_TRUE(file_exists(out));
    EXPECT_EQ(result.value("out_size_bytes", -1),
              static_cast<int64_t>(std::filesystem::file_size(out)));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartResult,
    testing::Values(
        start_case{"null_list", nullptr, "{out}", KESTRIN_BAD_ARGS},
        start_case{"empty_list", "", "{out}", KESTRIN_BAD_ARGS},
        start_case{"null_output", "{short}\n{short}", nullptr, KESTRIN_BAD_ARGS},
        start_case{"empty_output", "{short}\n{short}", "", KESTRIN_BAD_ARGS},
        start_case{"null_list_and_output", nullptr, nullptr, KESTRIN_BAD_ARGS},
        start_case{"output_of_1199_bytes", "{short}\n{short}", "{out1199}", KESTRIN_BAD_ARGS},
        start_case{"output_of_1199_bytes_before_unreadable_inputs", "{missing}\n{missing}",
                   "{out1199}", KESTRIN_BAD_ARGS},
        start_case{"entry_of_1200_bytes_after_three_joinable",
                   "{short}\n{short}\n{short}\n{entry1200}", "{out}", KESTRIN_BAD_ARGS},
        start_case{"entry_of_1200_bytes_first", "{entry1200}\n{short}\n{short}", "{out}",
                   KESTRIN_BAD_ARGS},
        start_case{"one_input", "{short}", "{out}", KESTRIN_BAD_ARGS},
        start_case{"one_input_among_blank_lines", "\n{short}\r\n  \n\n", "{out}", KESTRIN_BAD_ARGS},
        start_case{"only_blank_lines", "\n\n  \r\n", "{out}", KESTRIN_BAD_ARGS},
        start_case{"one_unreadable_input", "{missing}", "{out}", KESTRIN_BAD_ARGS},
        start_case{"missing_second_input", "{short}\n{missing}", "{out}", KESTRIN_UNREADABLE},
        start_case{"missing_first_input", "{missing}\n{short}", "{out}", KESTRIN_UNREADABLE},
        start_case{"input_not_media", "{short}\n{junk}", "{out}", KESTRIN_UNREADABLE},
        start_case{"different_codecs", "{short}\n{mpeg4}", "{out}", KESTRIN_INCOMPATIBLE},
        start_case{"different_codecs_later", "{short}\n{short}\n{mpeg4}", "{out}",
                   KESTRIN_INCOMPATIBLE},
        start_case{"output_of_1198_bytes", "{short}\n{short}", "{out1198}", 0, 2},
        start_case{"output_kept_with_trailing_space", "{short}\n{short}", "{dir}/out.mkv ", 0, 2,
                   JOB_FAILED},
        start_case{"list_with_carriage_returns_and_blanks", "{short}\r\n\n  \n{short}  \n{short}",
                   "{out}", 0, 3},
        start_case{"thirty_two_inputs", "{thirty-two}", "{out}", 0, 32},
        // Refused whole rather than joined as its first 32.
        start_case{"thirty_three_inputs", "{thirty-three}", "{out}", KESTRIN_BAD_ARGS}),
    [](const testing::TestParamInfo<start_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
