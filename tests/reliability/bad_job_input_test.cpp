// The job functions and kestrin_version fed what a careless or hostile caller
// might pass: null pointers, empty and very long strings, outputs that name
// an input or hold bytes JSON must escape or cannot carry, ids out of range
// or freed. Each answer must be the documented one, and nothing may change a
// file the call was not asked to write.
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <climits>

extern "C" {
#include <libavformat/version.h>
}

namespace kestrin::test {
namespace {

// The clips of the suite, made once.
tiny_clips *clips = nullptr;

std::string clip() {
    return clips->get("av.mkv");
}

class BadJobInput : public testing::Test {
  protected:
    static void SetUpTestSuite() { clips = new tiny_clips; }
    static void TearDownTestSuite() {
        delete clips;
        clips = nullptr;
    }
};

// ---- kestrin_start -------------------------------------------------------

// Makes an argument; a null maker stands for a null pointer.
using maker = std::string (*)();

struct start_case {
    const char *name;
    maker list;
    maker out;
    int32_t result;
};
void PrintTo(const start_case &c, std::ostream *os) {
    *os << c.name;
}

class StartRefused : public BadJobInput, public testing::WithParamInterface<start_case> {};

// A refused start takes no slot, starts no thread, and leaves every file of
// the clips' folder as it was, the inputs included.
TEST_P(StartRefused, ReturnsTheCodeAndTouchesNothing) {
    const start_case &c = GetParam();
    const std::string list = c.list ? c.list() : std::string();
    const std::string out = c.out ? c.out() : std::string();
    const folder_picture before = picture_of(clips->scratch(""));
    const int threads = thread_count();
    EXPECT_EQ(kestrin_start(c.list ? list.c_str() : nullptr, c.out ? out.c_str() : nullptr),
              c.result);
    EXPECT_EQ(thread_count(), threads);
    for (int32_t id = 0; id < 4; ++id)
        EXPECT_EQ(kestrin_status(id), -1) << "slot " << id;
    EXPECT_EQ(changed_entries(before, picture_of(clips->scratch(""))), std::vector<std::string>{});
}

std::string two_clips() {
    return path_list({clip(), clip()});
}
std::string out_mkv() {
    return clips->scratch("joined.mkv");
}
std::string empty() {
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartRefused,
    testing::Values(
        start_case{"null_list", nullptr, out_mkv, KESTRIN_BAD_ARGS},
        start_case{"empty_list", empty, out_mkv, KESTRIN_BAD_ARGS},
        start_case{"null_output", two_clips, nullptr, KESTRIN_BAD_ARGS},
        start_case{"empty_output", two_clips, empty, KESTRIN_BAD_ARGS},
        start_case{"output_of_1199_bytes", two_clips,
                   [] {
                       const std::string folder = clips->scratch("");
                       return folder + std::string(1199 - folder.size() - 4, 'o') + ".mkv";
                   },
                   KESTRIN_BAD_ARGS},
        start_case{"output_of_a_megabyte", two_clips, [] { return std::string(1 << 20, 'o'); },
                   KESTRIN_BAD_ARGS},
        start_case{"one_entry", [] { return clip() + "\n \n"; }, out_mkv, KESTRIN_BAD_ARGS},
        start_case{"overlong_entry", [] { return two_clips() + std::string(1200, 'x'); }, out_mkv,
                   KESTRIN_BAD_ARGS},
        start_case{"missing_inputs_with_specials",
                   [] {
                       return path_list({clips->scratch("q\"u'o\\te\t"), clips->scratch(not_utf8)});
                   },
                   out_mkv, KESTRIN_UNREADABLE},
        start_case{"directory_input",
                   [] {
                       return path_list({clip(), "/"});
                   },
                   out_mkv, KESTRIN_UNREADABLE},
        start_case{"incompatible_inputs",
                   [] {
                       return path_list({clip(), clips->get("v.mkv")});
                   },
                   out_mkv, KESTRIN_INCOMPATIBLE},
        // The output must not name an input, however it is spelled: the join
        // would truncate what it reads.
        start_case{"output_is_an_input", two_clips, clip, KESTRIN_BAD_ARGS},
        start_case{"output_is_an_input_by_another_spelling", two_clips,
                   [] { return clips->scratch("./av.mkv"); }, KESTRIN_BAD_ARGS}),
    [](const testing::TestParamInfo<start_case> &info) { return std::string(info.param.name); });

// Output names with bytes a JSON text must escape or cannot hold: the file is
// written under the exact name, and the result quotes it escaped, with the
// control bytes left out as the escaping rules say.
struct output_name_case {
    const char *name;
    const char *file_name;
};
void PrintTo(const output_name_case &c, std::ostream *os) {
    *os << c.name;
}

class StartOddOutputName : public BadJobInput,
                           public testing::WithParamInterface<output_name_case> {};

TEST_P(StartOddOutputName, WritesThatExactFileAndQuotesItEscaped) {
    const std::string out = clips->scratch(GetParam().file_name);
    const join_outcome outcome = join_to_end({clip(), clip()}, out);
    ASSERT_EQ(outcome.state, JOB_DONE) << outcome.result.dump();
    EXPECT_EQ(bytes_of(outcome.result["out_path"]), without_controls(out));
    EXPECT_TRUE(file_exists(out));
    std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Names, StartOddOutputName,
                         testing::Values(output_name_case{"quotes_and_backslashes", "a\"b\\c'.mkv"},
                                         output_name_case{"tab_and_line_feed", "a\tb\nc.mkv"},
                                         output_name_case{"not_utf8", "\xff\xfe\xc3(\x80.mkv"}),
                         [](const testing::TestParamInfo<output_name_case> &info) {
                             return std::string(info.param.name);
                         });

// ---- job ids -------------------------------------------------------------

struct id_case {
    const char *name;
    int32_t id;
};
void PrintTo(const id_case &c, std::ostream *os) {
    *os << c.name;
}

class BadJobId : public BadJobInput, public testing::WithParamInterface<id_case> {};

// With a finished job kept in slot 0 and a freed one behind slot 1, a bad id
// reaches neither: the finished job keeps its state, output and figures.
TEST_P(BadJobId, IsRefusedByEveryFunction) {
    const std::string kept = clips->scratch("kept.mkv");
    const join_outcome first = join_to_end({clip(), clip()}, kept, false);
    ASSERT_EQ(first.id, 0);
    ASSERT_EQ(first.state, JOB_DONE);
    const join_outcome freed = join_to_end({clip(), clip()}, clips->scratch("freed.mkv"));
    ASSERT_EQ(freed.id, 1);
    const std::string kept_result = kestrin_result(0);
    const std::string kept_bytes = read_file(kept);

    const int32_t id = GetParam().id;
    const char *bad_id = "{\"error\":\"bad id\"}";
    EXPECT_EQ(kestrin_status(id), -1);
    EXPECT_STREQ(kestrin_progress(id), bad_id);
    EXPECT_STREQ(kestrin_result(id), bad_id);
    EXPECT_EQ(parse_bytes_json(kestrin_result(id)), (nlohmann::json{{"error", "bad id"}}));
    kestrin_cancel(id);
    kestrin_free(id);
    EXPECT_EQ(kestrin_status(id), -1);

    EXPECT_EQ(kestrin_status(0), JOB_DONE);
    EXPECT_EQ(kestrin_result(0), kept_result);
    EXPECT_EQ(read_file(kept), kept_bytes);
    kestrin_free(0);
    EXPECT_TRUE(file_exists(kept));
    std::remove(kept.c_str());
    std::remove(clips->scratch("freed.mkv").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Ids, BadJobId,
    testing::Values(id_case{"minus_one", -1}, id_case{"four", 4}, id_case{"five", 5},
                    id_case{"int_min", INT_MIN}, id_case{"int_min_plus_one", INT_MIN + 1},
                    id_case{"int_max", INT_MAX}, id_case{"freed", 1}, id_case{"never_used", 3}),
    [](const testing::TestParamInfo<id_case> &info) { return std::string(info.param.name); });

// ---- kestrin_version -----------------------------------------------------

TEST(Version, IsTheBuiltInTextEveryTime) {
    const std::string expected = "1.0.0 (libavformat " + std::to_string(LIBAVFORMAT_VERSION_MAJOR) +
                                 "." + std::to_string(LIBAVFORMAT_VERSION_MINOR) + "." +
                                 std::to_string(LIBAVFORMAT_VERSION_MICRO) + ")";
    const char *first = kestrin_version();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(kestrin_version(), first);
}

} // namespace
} // namespace kestrin::test
