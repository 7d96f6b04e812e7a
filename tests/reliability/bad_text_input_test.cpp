// kestrin_probe and kestrin_check fed what a careless or hostile caller might
// pass: null pointers, empty and very long strings, bytes that are not UTF-8,
// quotes, backslashes and line feeds, protocol prefixes. Each answer must be
// the documented JSON text.
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

namespace kestrin::test {
namespace {

const std::string specials = "q\"u'o\\te\tnl\nend";

// The suite's scratch folder.
tiny_clips *clips = nullptr;

std::string missing(const std::string &tail) {
    return clips->scratch("none-" + tail);
}

class BadText : public testing::Test {
  protected:
    static void SetUpTestSuite() { clips = new tiny_clips; }
    static void TearDownTestSuite() {
        delete clips;
        clips = nullptr;
    }
};

// Makes an argument; a null maker stands for a null pointer.
using maker = std::string (*)();

const char *as_argument(maker make, std::string &holder) {
    if (!make)
        return nullptr;
    holder = make();
    return holder.c_str();
}

// ---- kestrin_probe -------------------------------------------------------

struct probe_case {
    const char *name;
    maker path;
    int code; // the FFmpeg code whose text follows "open: "
};
void PrintTo(const probe_case &c, std::ostream *os) {
    *os << c.name;
}

class ProbeBadPath : public BadText, public testing::WithParamInterface<probe_case> {};

TEST_P(ProbeBadPath, AnswersTheDocumentedError) {
    const probe_case &c = GetParam();
    std::string path;
    const char *text = kestrin_probe(as_argument(c.path, path));
    ASSERT_NE(text, nullptr);
    const std::string error = "open: " + ffmpeg_error_text(c.code);
    EXPECT_EQ(parse_bytes_json(text), (nlohmann::json{{"ok", false}, {"error", error}})) << text;
}

std::string long_path() {
    std::string p;
    while (p.size() < 100000)
        p += "/abcdefgh";
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProbeBadPath,
    // A null or empty path and a missing file are in tests/inspect/probe_test.cpp;
    // protocol prefixes, a path with a trailing space or line feed, and
    // "pipe:N" of a real pipe in tests/inspect/input_paths_test.cpp.
    testing::Values(
        probe_case{"quotes_backslashes_feeds", [] { return missing(specials); }, AVERROR(ENOENT)},
        probe_case{"not_utf8", [] { return missing(not_utf8); }, AVERROR(ENOENT)},
        probe_case{"name_too_long", [] { return missing(std::string(300, 'n')); },
                   AVERROR(ENAMETOOLONG)},
        probe_case{"path_of_100000_bytes", long_path, AVERROR(ENAMETOOLONG)},
        probe_case{"root_folder", [] { return std::string("/"); }, AVERROR(EISDIR)},
        // Standard input is not read either.
        probe_case{"standard_input", [] { return std::string("pipe:0"); }, AVERROR(EINVAL)}),
    [](const testing::TestParamInfo<probe_case> &info) { return std::string(info.param.name); });

// ---- kestrin_check -------------------------------------------------------

struct check_case {
    const char *name;
    maker list;
    maker error;
};
void PrintTo(const check_case &c, std::ostream *os) {
    *os << c.name;
}

class CheckBadList : public BadText, public testing::WithParamInterface<check_case> {};

// The list's first entry is not there.
std::string not_found(const std::string &path) {
    return "open " + path + ": " + ffmpeg_error_text(AVERROR(ENOENT));
}

TEST_P(CheckBadList, AnswersTheDocumentedError) {
    const check_case &c = GetParam();
    std::string list;
    const char *text = kestrin_check(as_argument(c.list, list));
    ASSERT_NE(text, nullptr);
    const nlohmann::json doc = parse_bytes_json(text);
    ASSERT_TRUE(doc.is_object()) << text;
    EXPECT_EQ(doc.size(), 2u) << text;
    EXPECT_EQ(doc.value("ok", true), false) << text;
    EXPECT_EQ(bytes_of(doc["error"]), c.error()) << text;
}

std::string lines(int count, const std::string &line) {
    std::string list;
    for (int i = 0; i < count; ++i)
        list += line + "\n";
    return list;
}

std::string quotes_path_list() {
    const std::string path = "/" + std::string(1198, '"');
    return path + "\n" + path;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CheckBadList,
    testing::Values(
        // A null or empty list, blank lines, a single entry and an overlong
        // entry are in tests/inspect/check_test.cpp.
        check_case{"megabyte_of_feeds", [] { return std::string(1 << 20, '\n'); },
                   [] { return std::string("need at least 2 files (got 0)"); }},
        // The tab, a control byte, is left out of the text.
        check_case{"missing_paths_with_specials",
                   [] { return missing("a\"b\\c\td") + "\n" + missing("e"); },
                   [] { return not_found(missing("a\"b\\cd")); }},
        // The carriage return ends the line; the bytes that are not UTF-8 stay.
        check_case{"missing_paths_not_utf8",
                   [] { return missing(not_utf8) + "\r\n" + missing("e"); },
                   [] { return not_found(missing(not_utf8)); }},
        // Cut at 255 bytes: "open " and 250 bytes of the path.
        check_case{"missing_path_of_1199_bytes", quotes_path_list,
                   [] { return "open /" + std::string(249, '"'); }},
        // Longer than a list may be: refused whole before any file is opened.
        check_case{"forty_missing_paths", [] { return lines(40, missing("many")); },
                   [] { return std::string("too many files: 40 (at most 32)"); }},
        check_case{"megabyte_list", [] { return lines(50000, missing("big")); },
                   [] { return std::string("too many files: 50000 (at most 32)"); }}),
    [](const testing::TestParamInfo<check_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
