// Every exported function fed what a careless or hostile caller might pass:
// null pointers, empty and very long strings, ids out of range or freed,
// bytes that are not UTF-8, quotes, backslashes and line feeds. Each answer
// must be the documented one, and JSON wherever the library promises JSON.
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

extern "C" {
#include <libavformat/version.h>
#include <libavutil/error.h>
}

namespace kestrin::test {
namespace {

// 0xff and 0xfe never occur in UTF-8, 0xc3 opens a two-byte sequence that "(" cannot finish, and
// 0x80 is a continuation byte with nothing before it. None of the five is a slash, a zero or below
// 0x20, so they can stand in a file name and without_controls keeps them all.
const std::string non_utf8 = "\xff\xfe\xc3(\x80";
// The double backslash is one backslash followed by the letter t. The real tab is at index 8 and
// the line feed at index 11, so this text is one path for kestrin_probe but would be two entries
// in a list.
const std::string specials = "q\"u'o\\te\tnl\nend";

// Takes the wording from libavutil itself, so the expected texts follow the library and platform
// the test runs with instead of being spelled out here.
std::string strerror_text(int code) {
    char text[128];
    av_strerror(code, text, sizeof text);
    return text;
}

// What json_escape keeps of a text: everything but the control bytes.
std::string without_controls(const std::string &text) {
    std::string kept;
    // Without the cast, a byte such as 0xff would be negative where char is signed, and would be
    // dropped as if it were a control byte. "a\tb\nc.mkv" becomes "abc.mkv"; a zero byte is kept.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\0')
            kept += c;
    return kept;
}

// The fixtures the cases draw on, made once for the suite.
struct fixtures {
    tiny_clips clips;
    // Only builds a path and creates nothing, so opening it is expected to fail with ENOENT.
    std::string missing(const std::string &tail) const { return clips.scratch("none-" + tail); }
};

// Base of the parameterized suites. GoogleTest runs the two static functions once around each
// derived suite, so every suite gets its own fixtures, while the cases within one suite share the
// same folder and must remove what they write.
class BadInput : public testing::Test {
  protected:
    static void SetUpTestSuite() { shared_ = new fixtures; }
    static void TearDownTestSuite() {
        delete shared_;
        // The next derived suite sets the same pointer again, so it must not keep the deleted
        // address in between.
        shared_ = nullptr;
    }
    static fixtures *shared_;
};
fixtures *BadInput::shared_ = nullptr;

// ---- kestrin_probe -------------------------------------------------------

struct probe_case {
    // Becomes part of the GoogleTest test name, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char *name;
    // A function rather than a string, because the cases are built before SetUpTestSuite has made
    // the fixtures; the path can be worked out only inside the running test.
    std::function<std::optional<std::string>(fixtures &)> path; // nullopt: a null pointer
    std::string error;                                          // the expected "error"
};
// GoogleTest finds this overload by argument-dependent lookup and shows the case name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const probe_case &c, std::ostream *os) {
    *os << c.name;
}

class ProbeBadPath : public BadInput, public testing::WithParamInterface<probe_case> {};

TEST_P(ProbeBadPath, AnswersTheDocumentedError) {
    const probe_case &c = GetParam();
    // Held in a local because c_str() must stay valid through the call. An empty optional becomes
    // a null pointer, which keeps "null" apart from "empty".
    const std::optional<std::string> path = c.path(*shared_);
    const char *text = kestrin_probe(path ? path->c_str() : nullptr);
    ASSERT_NE(text, nullptr);
    const nlohmann::json doc = parse_bytes_json(text);
    // Compares the whole document, so an extra field fails the test just as a wrong value does;
    // the order of the keys does not matter.
    EXPECT_EQ(doc, (nlohmann::json{{"ok", false}, {"error", c.error}})) << text;
}

// Expected when a path passes the argument checks but names nothing, as in "open: No such file or
// directory".
const std::string no_file = "open: " + strerror_text(AVERROR(ENOENT));

// Null and empty share one answer without the "open: " prefix; the other cases get that prefix and
// the error text of the failed open. The 300-byte name is over the usual limit of 255 bytes for a
// single name.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProbeBadPath,
    testing::Values(
        probe_case{"null", [](fixtures &) { return std::nullopt; }, "empty path"},
        probe_case{"empty", [](fixtures &) { return std::string(); }, "empty path"},
        probe_case{"missing", [](fixtures &f) { return f.missing("plain"); }, no_file},
        probe_case{"quotes_backslashes_feeds", [](fixtures &f) { return f.missing(specials); },
                   no_file},
        probe_case{"not_utf8", [](fixtures &f) { return f.missing(non_utf8); }, no_file},
        // A single path is used as given: a trailing space or line feed is no
        // list syntax here, so the clip is not found under that name.
        probe_case{"clip_with_trailing_space",
                   [](fixtures &f) { return f.clips.get("av.mkv") + " "; }, no_file},
        probe_case{"clip_with_trailing_feed",
                   [](fixtures &f) { return f.clips.get("av.mkv") + "\n"; }, no_file},
        probe_case{"name_too_long",
                   [](fixtures &f) { return f.clips.scratch(std::string(300, 'n')); },
                   "open: " + strerror_text(AVERROR(ENAMETOOLONG))},
        probe_case{"path_of_100000_bytes",
                   [](fixtures &) {
                       std::string p;
                       // Each turn adds 9 bytes, so the loop ends after 11112 turns at 100008
                       // bytes. Every component is only 8 bytes long, so it is the length of the
                       // whole path that is refused, not that of a name.
                       while (p.size() < 100000)
                           p += "/abcdefgh";
                       return p;
                   },
                   "open: " + strerror_text(AVERROR(ENAMETOOLONG))},
        probe_case{"root_folder", [](fixtures &) { return std::string("/"); },
                   "open: " + strerror_text(AVERROR(EISDIR))},
        // Only local files may be opened: other protocols are refused, not
        // reached.
        probe_case{"network_url",
                   [](fixtures &) { return std::string("http://127.0.0.1:9/a.mp4"); },
                   "open: " + strerror_text(AVERROR(EINVAL))},
        probe_case{"standard_input", [](fixtures &) { return std::string("pipe:0"); },
                   "open: " + strerror_text(AVERROR(EINVAL))},
        probe_case{"concatenation", [](fixtures &f) { return "concat:" + f.clips.get("av.mkv"); },
                   "open: " + strerror_text(AVERROR(EINVAL))}),
    [](const testing::TestParamInfo<probe_case> &info) { return std::string(info.param.name); });

// ---- kestrin_check -------------------------------------------------------

struct check_case {
    const char *name;
    std::function<std::optional<std::string>(fixtures &)> list; // nullopt: a null pointer
    // The expected "error", given the list (the open text names a path).
    std::function<std::string(const std::string &list)> error;
};
void PrintTo(const check_case &c, std::ostream *os) {
    *os << c.name;
}

class CheckBadList : public BadInput, public testing::WithParamInterface<check_case> {};

TEST_P(CheckBadList, AnswersTheDocumentedError) {
    const check_case &c = GetParam();
    const std::optional<std::string> list = c.list(*shared_);
    // The optional outlives the call and is used again below, where the expected error may be
    // derived from the same list.
    const char *text = kestrin_check(list ? list->c_str() : nullptr);
    ASSERT_NE(text, nullptr);
    const nlohmann::json doc = parse_bytes_json(text);
    // Stops here for anything but an object, since value() throws on other JSON types.
    ASSERT_TRUE(doc.is_object()) << text;
    // Together with the next two checks this pins the answer to exactly "ok" and "error".
    EXPECT_EQ(doc.size(), 2u) << text;
    // The default is true, so a missing "ok" fails as well.
    EXPECT_EQ(doc.value("ok", true), false) << text;
    // Compared as bytes because the message may quote a path that is not UTF-8. A null list is
    // handed on as an empty string, which the null case's function ignores.
    EXPECT_EQ(bytes_of(doc["error"]), c.error(list.value_or(""))) << text;
}

std::string fixed(const char *text) {
    return text;
}

// "open %s: %s" for the list's first entry, cut at 255 bytes, then escaped.
std::string first_missing(const std::string &list) {
    // Without a line feed, find gives npos and substr takes the whole list.
    std::string path = list.substr(0, list.find('\n'));
    // Entries are expected to lose trailing spaces and carriage returns, so a list with "\r\n"
    // line ends names the path without its "\r". The empty check comes first because back() needs
    // at least one character.
    while (!path.empty() && (path.back() == ' ' || path.back() == '\r'))
        path.pop_back();
    const std::string open_text = "open " + path + ": " + strerror_text(AVERROR(ENOENT));
    // The order matters: the 255 bytes are counted while control bytes are still in the text. If a
    // tab lies within the first 255 bytes of a longer text, 254 bytes remain, not 255.
    return without_controls(open_text.substr(0, 255));
}

// Every entry ends in a line feed, the last one included; a count of zero gives an empty list.
std::string lines(int count, const std::string &line) {
    std::string list;
    for (int i = 0; i < count; ++i)
        list += line + "\n";
    return list;
}

// Blank lines are not counted as entries, whether empty or made of spaces and carriage returns, so
// a non-empty list can still report "got 0". However long a list of missing paths is, the error
// names its first entry.
INSTANTIATE_TEST_SUITE_P(
    Lists, CheckBadList,
    testing::Values(
        check_case{"null", [](fixtures &) { return std::nullopt; },
                   [](const std::string &) { return fixed("empty input"); }},
        check_case{"empty", [](fixtures &) { return std::string(); },
                   [](const std::string &) { return fixed("empty input"); }},
        check_case{"only_blank_lines", [](fixtures &) { return std::string("\n \r\n  \n\r"); },
                   [](const std::string &) { return fixed("need at least 2 files (got 0)"); }},
        check_case{"one_entry", [](fixtures &f) { return f.clips.get("av.mkv") + "\n\n"; },
                   [](const std::string &) { return fixed("need at least 2 files (got 1)"); }},
        check_case{"overlong_entry_after_good_ones",
                   [](fixtures &f) {
                       const std::string &clip = f.clips.get("av.mkv");
                       // The 1200-byte entry makes the count 0 although two good clips come before
                       // it, so one overlong entry voids the whole list. An entry of 1199 bytes,
                       // as in a case below, still gets as far as being opened.
                       return clip + "\n" + clip + "\n" + std::string(1200, 'x');
                   },
                   [](const std::string &) { return fixed("need at least 2 files (got 0)"); }},
        check_case{"megabyte_of_feeds", [](fixtures &) { return std::string(1 << 20, '\n'); },
                   [](const std::string &) { return fixed("need at least 2 files (got 0)"); }},
        check_case{"missing_paths_with_specials",
                   [](fixtures &f) { return f.missing("a\"b\\c\td") + "\n" + f.missing("e"); },
                   first_missing},
        check_case{"missing_paths_not_utf8",
                   [](fixtures &f) { return f.missing(non_utf8) + "\r\n" + f.missing("e"); },
                   first_missing},
        check_case{"missing_path_of_1199_bytes",
                   [](fixtures &) {
                       // One slash and 1198 quotes make 1199 bytes. The message keeps "open ", the
                       // slash and 249 quotes, 5 + 1 + 249 = 255, so the reason is cut off
                       // entirely and it does not matter that first_missing assumes ENOENT. Each
                       // kept quote must then be escaped.
                       const std::string path = "/" + std::string(1198, '"');
                       return path + "\n" + path;
                   },
                   first_missing},
        check_case{"forty_missing_paths", [](fixtures &f) { return lines(40, f.missing("many")); },
                   first_missing},
        check_case{"megabyte_list", [](fixtures &f) { return lines(50000, f.missing("big")); },
                   first_missing}),
    [](const testing::TestParamInfo<check_case> &info) { return std::string(info.param.name); });

// ---- kestrin_start -------------------------------------------------------

struct start_case {
    const char *name;
    std::function<std::optional<std::string>(fixtures &)> list; // nullopt: a null pointer
    std::function<std::optional<std::string>(fixtures &)> out;  // nullopt: a null pointer
    // In the cases below, -1 stands for a bad argument, -3 for an input that cannot be opened as
    // media and -5 for inputs that do not fit together.
    int32_t result;
};
void PrintTo(const start_case &c, std::ostream *os) {
    *os << c.name;
}

class StartRefused : public BadInput, public testing::WithParamInterface<start_case> {};

// A refused start takes no slot, starts no thread, and leaves every file of
// the clips' folder as it was, the inputs included.
TEST_P(StartRefused, ReturnsTheCodeAndTouchesNothing) {
    const start_case &c = GetParam();
    const std::optional<std::string> list = c.list(*shared_);
    const std::optional<std::string> out = c.out(*shared_);
    // Taken after both arguments are built, so files made while building them do not count as
    // changes by kestrin_start.
    const folder_picture before = picture_of(shared_->clips.scratch(""));
    const int threads = thread_count();
    EXPECT_EQ(kestrin_start(list ? list->c_str() : nullptr, out ? out->c_str() : nullptr),
              c.result);
    EXPECT_EQ(thread_count(), threads);
    // Expects -1 from all four slots, so it also relies on no job being left over from an earlier
    // test.
    for (int32_t id = 0; id < 4; ++id)
        EXPECT_EQ(kestrin_status(id), -1) << "slot " << id;
    EXPECT_EQ(changed_entries(before, picture_of(shared_->clips.scratch(""))),
              std::vector<std::string>{});
}

// The same clip twice is the smallest list with enough entries, and its inputs match each other,
// so a refusal must come from the other argument.
std::optional<std::string> two_clips(fixtures &f) {
    return path_list({f.clips.get("av.mkv"), f.clips.get("av.mkv")});
}
std::optional<std::string> out_mkv(fixtures &f) {
    return f.clips.scratch("joined.mkv");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StartRefused,
    testing::Values(
        start_case{"null_list", [](fixtures &) { return std::nullopt; }, out_mkv, -1},
        start_case{"empty_list", [](fixtures &) { return std::string(); }, out_mkv, -1},
        start_case{"null_output", two_clips, [](fixtures &) { return std::nullopt; }, -1},
        start_case{"empty_output", two_clips, [](fixtures &) { return std::string(); }, -1},
        start_case{"output_of_1199_bytes", two_clips,
                   [](fixtures &f) {
                       // The fill is what remains after the folder and the 4 bytes of ".mkv": a
                       // folder of 20 bytes gets 1175 letters, 20 + 1175 + 4 = 1199. The
                       // subtraction is unsigned, so the folder path must stay under 1195 bytes.
                       std::string out = f.clips.scratch("");
                       return out + std::string(1199 - out.size() - 4, 'o') + ".mkv";
                   },
                   -1},
        start_case{"output_of_a_megabyte", two_clips,
                   [](fixtures &) { return std::string(1 << 20, 'o'); }, -1},
        start_case{"one_entry", [](fixtures &f) { return f.clips.get("av.mkv") + "\n \n"; },
                   out_mkv, -1},
        start_case{"overlong_entry",
                   [](fixtures &f) { return *two_clips(f) + std::string(1200, 'x'); }, out_mkv, -1},
        start_case{"missing_inputs_with_specials",
                   [](fixtures &f) {
                       // The first nine bytes end with the tab and leave out the line feed at
                       // index 11, which would split the path into two list entries.
                       return path_list({f.missing(specials.substr(0, 9)), f.missing(non_utf8)});
                   },
                   out_mkv, -3},
        start_case{"directory_input",
                   [](fixtures &f) {
                       // The good clip comes first, so the refusal shows that later inputs are
                       // checked too.
                       return path_list({f.clips.get("av.mkv"), "/"});
                   },
                   out_mkv, -3},
        start_case{"incompatible_inputs",
                   [](fixtures &f) {
                       return path_list({f.clips.get("av.mkv"), f.clips.get("v.mkv")});
                   },
                   out_mkv, -5},
        // The output must not name an input, however it is spelled: the join
        // would truncate what it reads.
        start_case{"output_is_an_input", two_clips,
                   [](fixtures &f) { return f.clips.get("av.mkv"); }, -1},
        start_case{"output_is_an_input_by_another_spelling", two_clips,
                   [](fixtures &f) { return f.clips.scratch("./av.mkv"); }, -1}),
    [](const testing::TestParamInfo<start_case> &info) { return std::string(info.param.name); });

// Output names with bytes a JSON text must escape or cannot hold: the file is
// written under the exact name, and the result quotes it escaped, with the
// control bytes left out as the escaping rules say.
struct output_name_case {
    const char *name;
    std::string file_name;
};
void PrintTo(const output_name_case &c, std::ostream *os) {
    *os << c.name;
}

class StartOddOutputName : public BadInput, public testing::WithParamInterface<output_name_case> {};

TEST_P(StartOddOutputName, WritesThatExactFileAndQuotesItEscaped) {
    const std::string out = shared_->clips.scratch(GetParam().file_name);
    // The helper's default frees the job once it has ended, unlike the call in BadJobId that
    // passes false, so the slot is available to the next case.
    const join_outcome outcome =
        join_to_end({shared_->clips.get("av.mkv"), shared_->clips.get("av.mkv")}, out);
    ASSERT_EQ(outcome.state, JOB_DONE) << outcome.result.dump();
    // The result and the disk differ on purpose: for "a\tb\nc.mkv" the reported path ends in
    // "abc.mkv", while the next check looks for the name with its tab and line feed.
    EXPECT_EQ(bytes_of(outcome.result["out_path"]), without_controls(out));
    EXPECT_TRUE(file_exists(out));
    std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Names, StartOddOutputName,
                         testing::Values(output_name_case{"quotes_and_backslashes", "a\"b\\c'.mkv"},
                                         output_name_case{"tab_and_line_feed", "a\tb\nc.mkv"},
                                         output_name_case{"not_utf8", non_utf8 + ".mkv"}),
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

class BadJobId : public BadInput, public testing::WithParamInterface<id_case> {};

// With a finished job kept in slot 0 and a freed one behind slot 1, a bad id
// reaches neither: the finished job keeps its state, output and figures.
TEST_P(BadJobId, IsRefusedByEveryFunction) {
    const std::string clip = shared_->clips.get("av.mkv");
    const std::string kept = shared_->clips.scratch("kept.mkv");
    // Passing false keeps the job in its slot after it ends, so there is live state that a bad id
    // could damage.
    const join_outcome first = join_to_end({clip, clip}, kept, false);
    // Id 0 is given only if every earlier job was freed, which is why each case frees slot 0
    // before it ends.
    ASSERT_EQ(first.id, 0);
    ASSERT_EQ(first.state, JOB_DONE);
    const join_outcome freed = join_to_end({clip, clip}, shared_->clips.scratch("freed.mkv"));
    ASSERT_EQ(freed.id, 1);
    // Copied into a string, so the later comparison does not depend on what the library does with
    // its own buffer during the calls in between.
    const std::string kept_result = kestrin_result(0);
    const std::string kept_bytes = read_file(kept);

    const int32_t id = GetParam().id;
    const char *bad_id = "{\"error\":\"bad id\"}";
    EXPECT_EQ(kestrin_status(id), -1);
    EXPECT_STREQ(kestrin_progress(id), bad_id);
    EXPECT_STREQ(kestrin_result(id), bad_id);
    EXPECT_EQ(parse_bytes_json(kestrin_result(id)), (nlohmann::json{{"error", "bad id"}}));
    // Neither call's outcome is checked directly; the checks after them show that the id is still
    // refused and job 0 is untouched. For the "freed" case this is a second free of slot 1.
    kestrin_cancel(id);
    kestrin_free(id);
    EXPECT_EQ(kestrin_status(id), -1);

    EXPECT_EQ(kestrin_status(0), JOB_DONE);
    EXPECT_EQ(kestrin_result(0), kept_result);
    EXPECT_EQ(read_file(kept), kept_bytes);
    // Freeing gives back the slot but must leave the output file alone, so the test removes both
    // files itself.
    kestrin_free(0);
    EXPECT_TRUE(file_exists(kept));
    std::remove(kept.c_str());
    std::remove(shared_->clips.scratch("freed.mkv").c_str());
}

// Valid slots are 0 to 3, so 4 is the first id past the end. Ids 1 and 3 are in range but hold no
// job: one was freed, the other was not used in this test.
INSTANTIATE_TEST_SUITE_P(
    Ids, BadJobId,
    testing::Values(id_case{"minus_one", -1}, id_case{"four", 4}, id_case{"five", 5},
                    id_case{"int_min", INT_MIN}, id_case{"int_min_plus_one", INT_MIN + 1},
                    id_case{"int_max", INT_MAX}, id_case{"freed", 1}, id_case{"never_used", 3}),
    [](const testing::TestParamInfo<id_case> &info) { return std::string(info.param.name); });

// ---- kestrin_version -----------------------------------------------------

TEST(Version, IsTheBuiltInTextEveryTime) {
    // Built from the libavformat headers this test is compiled with, so it matches only if the
    // library reports that same version.
    const std::string expected = "1.0.0 (libavformat " + std::to_string(LIBAVFORMAT_VERSION_MAJOR) +
                                 "." + std::to_string(LIBAVFORMAT_VERSION_MINOR) + "." +
                                 std::to_string(LIBAVFORMAT_VERSION_MICRO) + ")";
    const char *first = kestrin_version();
    EXPECT_EQ(first, expected);
    // Compares addresses, not text: every call must return the same pointer.
    EXPECT_EQ(kestrin_version(), first);
}

} // namespace
} // namespace kestrin::test
