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

// The clips of the suite, made once.
tiny_clips *clips = nullptr;

std::string missing(const std::string &tail) {
    return clips->scratch("none-" + tail);
}
std::string clip() {
    return clips->get("av.mkv");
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
    int code; // 0: the missing-path text; else the open text for this FFmpeg code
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
    const std::string error = c.code ? "open: " + ffmpeg_error_text(c.code) : "empty path";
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
    testing::Values(
        probe_case{"null", nullptr, 0}, probe_case{"empty", [] { return std::string(); }, 0},
        probe_case{"missing", [] { return missing("plain"); }, AVERROR(ENOENT)},
        probe_case{"quotes_backslashes_feeds", [] { return missing(specials); }, AVERROR(ENOENT)},
        probe_case{"not_utf8", [] { return missing(not_utf8); }, AVERROR(ENOENT)},
        // A single path is used as given: a trailing space or line feed is no
        // list syntax here, so the clip is not found under that name.
        probe_case{"clip_with_trailing_space", [] { return clip() + " "; }, AVERROR(ENOENT)},
        probe_case{"clip_with_trailing_feed", [] { return clip() + "\n"; }, AVERROR(ENOENT)},
        probe_case{"name_too_long", [] { return missing(std::string(300, 'n')); },
                   AVERROR(ENAMETOOLONG)},
        probe_case{"path_of_100000_bytes", long_path, AVERROR(ENAMETOOLONG)},
        probe_case{"root_folder", [] { return std::string("/"); }, AVERROR(EISDIR)},
        // Only local files may be opened: other protocols are refused, not
        // reached.
        probe_case{"network_url", [] { return std::string("http://127.0.0.1:9/a.mp4"); },
                   AVERROR(EINVAL)},
        probe_case{"standard_input", [] { return std::string("pipe:0"); }, AVERROR(EINVAL)},
        probe_case{"concatenation", [] { return "concat:" + clip(); }, AVERROR(EINVAL)}),
    [](const testing::TestParamInfo<probe_case> &info) { return std::string(info.param.name); });

// ---- kestrin_check -------------------------------------------------------

struct check_case {
    const char *name;
    maker list;
    const char *error; // null: the open text of the list's first entry
};
void PrintTo(const check_case &c, std::ostream *os) {
    *os << c.name;
}

class CheckBadList : public BadText, public testing::WithParamInterface<check_case> {};

// "open %s: %s" for the list's first entry, cut at 255 bytes, then escaped.
std::string first_missing(const std::string &list) {
    std::string path = list.substr(0, list.find('\n'));
    while (!path.empty() && (path.back() == ' ' || path.back() == '\r'))
        path.pop_back();
    const std::string open_text = "open " + path + ": " + ffmpeg_error_text(AVERROR(ENOENT));
    return without_controls(open_text.substr(0, 255));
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
    EXPECT_EQ(bytes_of(doc["error"]), c.error ? std::string(c.error) : first_missing(list)) << text;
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
        check_case{"null", nullptr, "empty input"},
        check_case{"empty", [] { return std::string(); }, "empty input"},
        check_case{"only_blank_lines", [] { return std::string("\n \r\n  \n\r"); },
                   "need at least 2 files (got 0)"},
        check_case{"one_entry", [] { return clip() + "\n\n"; }, "need at least 2 files (got 1)"},
        check_case{"overlong_entry_after_good_ones",
                   [] { return clip() + "\n" + clip() + "\n" + std::string(1200, 'x'); },
                   "need at least 2 files (got 0)"},
        check_case{"megabyte_of_feeds", [] { return std::string(1 << 20, '\n'); },
                   "need at least 2 files (got 0)"},
        check_case{"missing_paths_with_specials",
                   [] { return missing("a\"b\\c\td") + "\n" + missing("e"); }, nullptr},
        check_case{"missing_paths_not_utf8",
                   [] { return missing(not_utf8) + "\r\n" + missing("e"); }, nullptr},
        check_case{"missing_path_of_1199_bytes", quotes_path_list, nullptr},
        check_case{"forty_missing_paths", [] { return lines(40, missing("many")); }, nullptr},
        check_case{"megabyte_list", [] { return lines(50000, missing("big")); }, nullptr}),
    [](const testing::TestParamInfo<check_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
