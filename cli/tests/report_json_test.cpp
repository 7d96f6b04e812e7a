/*
 * Checks how the library's JSON reports are read without trusting their bytes or their types.
 * Bytes that are not UTF-8 are replaced before parsing, so one odd file name does not lose the
 * whole report. The field readers then give a fallback where a value is absent or of the wrong
 * type, which lets callers read a report without checking its shape first.
 */
#include "report_json.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

struct utf8_case {
    const char *name;
    std::string in;
    std::string out;
};

void PrintTo(const utf8_case &c, std::ostream *os) {
    *os << c.name;
}

class WellFormedTest : public testing::TestWithParam<utf8_case> {};

// The replacement is made per byte, not per broken sequence: a surrogate's three bytes give three
// marks, and a sequence cut after two bytes gives two.
TEST_P(WellFormedTest, KeepsValidSequencesAndReplacesStrayBytes) {
    EXPECT_EQ(well_formed_utf8(GetParam().in.c_str()), GetParam().out);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string bad = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Bytes, WellFormedTest,
    testing::Values(utf8_case{"ascii", "clip.mp4", "clip.mp4"},
                    utf8_case{"two_to_four_bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC",
                              "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
                    utf8_case{"latin1_byte", "caf\xE9.mp4", "caf" + bad + ".mp4"},
                    utf8_case{"cut_sequence_at_end", "a\xE2\x82", "a" + bad + bad},
                    utf8_case{"overlong", "\xC0\xAF", bad + bad},
                    utf8_case{"surrogate", "\xED\xA0\x80", bad + bad + bad},
                    utf8_case{"beyond_unicode", "\xF4\x90\x80\x80", bad + bad + bad + bad}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseReportTest, PathsThatAreNotUtf8StillParse) {
    // The lone byte E9 makes the text invalid for the JSON parser unless it is replaced first.
    const nlohmann::json report = parse_report("{\"ok\":true,\"out_path\":\"caf\xE9.mkv\"}");
    EXPECT_TRUE(bool_field(report, "ok"));
    EXPECT_EQ(string_field(report, "out_path"), "caf" + bad + ".mkv");
}

TEST(ParseReportTest, WrongTypesFallBack) {
    const nlohmann::json report = parse_report(R"({"state":"3","percent":12.5,"ok":1})");
    // A number inside a string does not count as a number, while 12.5 below is one and is cut to
    // 12.
    EXPECT_EQ(int_field(report, "state", -1), -1);
    EXPECT_EQ(int_field(report, "percent"), 12);
    // The number 1 is not taken for true.
    EXPECT_FALSE(bool_field(report, "ok"));
    // Text that does not parse still gives a report that can be asked for fields.
    EXPECT_EQ(string_field(parse_report("not json"), "error", "none"), "none");
}

} // namespace
} // namespace kestrin::cli
