// The compatibility verdict, byte for byte, and the comparison behind it.
#include "inspect/independent_view.h"
#include "inspect/inspect.h"
#include "inspect/media_shelf.h"
#include "inspect/open_watch.h"
#include "kestrin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/error.h>
}

namespace {

using kestrin::test::media_shelf;
using kestrin::test::open_watch;
using kestrin::test::shelf_test;

// Asks FFmpeg for the wording of an error code, so the expected verdicts follow the linked
// library's messages. For a code it has no text for, av_strerror still writes a generic message,
// so the result is a terminated string either way.
std::string av_text(int code) {
    char text[128];
    av_strerror(code, text, sizeof text);
    return text;
}

// A file's own duration in whole milliseconds, as an independent reader gives it.
int64_t duration_ms(const std::string &path) {
    const int64_t us = kestrin::test::ffprobe_duration_us(path);
    // A negative answer from the reader counts as zero and adds nothing to an expected total. The
    // division drops the fraction: 1,999 us gives 1 ms.
    return us < 0 ? 0 : us / 1000;
}

// Puts a line feed between entries and none after the last. The separator depends on whether the
// text so far is empty, so an empty first entry would leave no blank line behind it.
std::string lines(std::initializer_list<std::string> entries) {
    std::string list;
    for (const std::string &e : entries)
        list += (list.empty() ? "" : "\n") + e;
    return list;
}

// The number is the count the check arrives at, not the lines given: a list of blank lines gives
// 0, and so does any list in the table with an overlong entry.
std::string too_few(int got) {
    return "{\"ok\":false,\"error\":\"need at least 2 files (got " + std::to_string(got) + ")\"}";
}
// A difference is still "ok":true, since the check ran and "compatible" is its answer. The reason
// goes in unescaped, so it must hold no quote or backslash.
std::string differ(const std::string &reason) {
    return "{\"ok\":true,\"compatible\":false,\"reason\":\"" + reason + "\"}";
}
// The error is pasted in without JSON escaping, so the comparison holds only for paths and
// messages without characters that JSON escapes.
std::string unreadable(const std::string &error) {
    return "{\"ok\":false,\"error\":\"" + error + "\"}";
}
std::string match(int files, int64_t total_ms) {
    return "{\"ok\":true,\"compatible\":true,\"files\":" + std::to_string(files) +
           ",\"total_duration_ms\":" + std::to_string(total_ms) + "}";
}

// One entry of 1,200 bytes without a line feed. The tests expect it to void the whole list, with a
// count of 0, wherever it stands.
const std::string overlong(1200, 'x');

// Both columns are functions of the shelf and not finished strings: GoogleTest builds the table
// before any test runs, while paths and durations are to be had only from the shelf of a running
// fixture.
struct check_case {
    const char *name;
    std::function<std::string(media_shelf &)> list;
    std::function<std::string(media_shelf &)> verdict;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// check_case. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const check_case &c, std::ostream *os) {
    *os << c.name;
}

// shelf_test takes the GoogleTest base class as its argument, which gives this fixture both the
// shelf and GetParam.
class Check : public shelf_test<testing::TestWithParam<check_case>> {};

TEST_P(Check, GivesTheVerdictText) {
    const std::string list = GetParam().list(*shelf_);
    const std::string expected = GetParam().verdict(*shelf_);
    // The std::string on the right makes this a comparison of contents; two char pointers would be
    // compared by address.
    EXPECT_EQ(kestrin_check(list.c_str()), expected);
}

// Names the shelf entries so the table reads as lists of files.
auto files(std::initializer_list<const char *> names) {
    // An initializer_list does not own its elements, and the returned function runs long after the
    // table's expression has ended, so the names are copied into a vector that the lambda keeps.
    std::vector<std::string> keep(names.begin(), names.end());
    return [keep](media_shelf &s) {
        std::string list;
        for (const std::string &n : keep)
            list += (list.empty() ? "" : "\n") + s.get(n);
        return list;
    };
}
auto reason(const char *text) {
    // Only the pointer is captured, so the text must outlive the tests, as the table's string
    // literals do.
    return [text](media_shelf &) { return differ(text); };
}
auto joinable(std::initializer_list<const char *> names) {
    std::vector<std::string> keep(names.begin(), names.end());
    return [keep](media_shelf &s) {
        int64_t total = 0;
        // Each file is cut to whole milliseconds before it is added, as the check is expected to
        // do: two files of 400,900 us make 800 ms here, where cutting their sum would make 801.
        for (const std::string &n : keep)
            total += duration_ms(s.get(n));
        return match(static_cast<int>(keep.size()), total);
    };
}

// The lambda at the end turns each case's name into the test's name, so names must be unique and
// hold only letters, digits and underscores. In the reasons, the file's own value comes first and
// the expected one after "vs" or in parentheses; files are counted from 1 and streams from 0.
INSTANTIATE_TEST_SUITE_P(
    Lists, Check,
    testing::Values(
        check_case{"one_entry", files({"av"}), [](media_shelf &) { return too_few(1); }},
        check_case{"one_entry_among_blank_lines",
                   [](media_shelf &s) { return "\n\n" + s.get("av") + "\n \r\n"; },
                   [](media_shelf &) { return too_few(1); }},
        check_case{"only_line_feeds", [](media_shelf &) { return std::string("\n\n\n"); },
                   [](media_shelf &) { return too_few(0); }},
        check_case{"only_blank_lines", [](media_shelf &) { return std::string("\n \r\n  \n\r"); },
                   [](media_shelf &) { return too_few(0); }},
        check_case{"overlong_after_two",
                   [](media_shelf &s) {
                       // The two clips before the long entry match each other, so a check that
                       // merely skipped it would answer "compatible" and fail this case.
                       return lines({s.get("av"), s.get("av"), overlong});
                   },
                   [](media_shelf &) { return too_few(0); }},
        check_case{"only_entry_overlong", [](media_shelf &) { return "\n" + overlong + "\n"; },
                   [](media_shelf &) { return too_few(0); }},
        check_case{"two_alike", files({"av", "av"}), joinable({"av", "av"})},
        check_case{"stream_count_two_then_three", files({"subs2", "subs3"}),
                   reason("stream count mismatch: file 2 has 3 streams (expected 2)")},
        check_case{"stream_count_three_then_two", files({"subs3", "subs2"}),
                   reason("stream count mismatch: file 2 has 2 streams (expected 3)")},
        check_case{"resolution_after_blank_lines",
                   [](media_shelf &s) { return s.get("av") + "\n\n\n" + s.get("av_small"); },
                   reason("resolution mismatch: file 2 (48x32 vs 64x48)")},
        check_case{"resolution_third_file", files({"av", "av", "av_small"}),
                   reason("resolution mismatch: file 3 (48x32 vs 64x48)")},
        check_case{"sample_rate", files({"av", "av_44k"}), reason("audio format mismatch: file 2")},
        check_case{"channel_count", files({"av", "av_mono"}),
                   reason("audio format mismatch: file 2")},
        check_case{"bit_depth", files({"av", "av_10bit"}),
                   reason("picture format mismatch: file 2 stream 0 (yuv420p10le vs yuv420p)")},
        check_case{"chroma_format", files({"av", "av_444"}),
                   reason("picture format mismatch: file 2 stream 0 (yuv444p vs yuv420p)")},
        check_case{"sample_aspect", files({"av_aspect_2", "av"}),
                   reason("aspect mismatch: file 2 stream 0 (1:1 vs 2:1)")},
        check_case{"field_order", files({"av", "av", "av_top_first"}),
                   reason("field order mismatch: file 3 stream 0 (tt vs progressive)")},
        check_case{"colour_primaries", files({"av_bt709", "av_hdr10"}),
                   reason("colour primaries mismatch: file 2 stream 0 (bt2020 vs bt709)")},
        check_case{"colour_declared_against_none", files({"av", "av_bt709"}),
                   reason("colour primaries mismatch: file 2 stream 0 (bt709 vs unknown)")},
        check_case{"flac_bits_per_sample", files({"flac_24", "flac_16"}),
                   reason("sample format mismatch: file 2 stream 0 (s16, 16 bits vs s32, 24 bits)")},
        check_case{"channel_layout", files({"flac_5_1", "flac_5_1_side"}),
                   reason("channel layout mismatch: file 2 stream 0 (5.1(side) vs 5.1)")},
        check_case{"no_packets", files({"av_init_segment", "av_init_segment"}),
                   reason("no packets: file 1")},
        check_case{"no_packets_before_a_clip", files({"av_init_segment", "av"}),
                   joinable({"av_init_segment", "av"})},
        check_case{"profiles_and_levels", files({"av_baseline", "av_high_4", "av"}),
                   joinable({"av_baseline", "av_high_4", "av"})},
        check_case{"mpegh_without_channel_count", files({"av_mpegh", "av_mpegh"}),
                   joinable({"av_mpegh", "av_mpegh"})},
        check_case{"mpeg2_read_as_0x0", files({"mpeg2_unsized", "mpeg2_unsized"}),
                   joinable({"mpeg2_unsized", "mpeg2_unsized"})},
        check_case{"mpeg2_sized_then_0x0", files({"mpeg2", "mpeg2_unsized"}),
                   reason("no picture size: file 2 stream 0 (mpeg2video)")},
        check_case{"video_codec", files({"av", "av_mpeg4"}),
                   reason("codec mismatch: file 2 stream 0")},
        check_case{"second_stream_kind", files({"subs2", "subs_attachment"}),
                   reason("codec mismatch: file 2 stream 1")},
        check_case{"ten_and_ten_compared_on_eight", files({"subs10", "subs10_ass8"}),
                   joinable({"subs10", "subs10_ass8"})},
        check_case{"three_then_twelve_counts_eight", files({"subs3", "subs12"}),
                   reason("stream count mismatch: file 2 has 8 streams (expected 3)")},
        check_case{"twelve_then_nine_not_told_apart", files({"subs12", "subs9_ass8"}),
                   joinable({"subs12", "subs9_ass8"})},
        check_case{"streamless_pair", files({"streamless_a", "streamless_b"}),
                   [](media_shelf &) { return match(2, 0); }},
        check_case{"pcm_durations_truncated_each", files({"wav_a", "wav_b"}),
                   [](media_shelf &) { return match(2, 800); }},
        check_case{"missing_third_file",
                   [](media_shelf &s) {
                       // The first two files are alike, so nothing ends the check before it comes
                       // to the third.
                       return lines({s.get("av"), s.get("av"), s.scratch("gone.mp4")});
                   },
                   [](media_shelf &s) {
                       // The path is asked for again here, so the case relies on scratch giving
                       // the same path for the same name.
                       return unreadable("open " + s.scratch("gone.mp4") + ": " +
                                         av_text(AVERROR(ENOENT)));
                   }},
        check_case{"garbage_first", files({"garbage", "av"}),
                   [](media_shelf &s) {
                       // The file is there, so the expected error is FFmpeg's for data it cannot
                       // make out, unlike the system's error for the missing file above.
                       return unreadable("open " + s.get("garbage") + ": " +
                                         av_text(AVERROR_INVALIDDATA));
                   }},
        check_case{"empty_second", files({"av", "empty"}),
                   [](media_shelf &s) {
                       // An empty file is expected to fail as invalid data, the same as garbage,
                       // and not as an end of file.
                       return unreadable("open " + s.get("empty") + ": " +
                                         av_text(AVERROR_INVALIDDATA));
                   }},
        check_case{"truncated_second", files({"av", "truncated"}),
                   [](media_shelf &s) {
                       // This file already fails at opening, while the next case gets past that
                       // and fails at the stream information.
                       return unreadable("open " + s.get("truncated") + ": " +
                                         av_text(AVERROR_INVALIDDATA));
                   }},
        check_case{"no_stream_info_second", files({"av", "no_stream_info"}),
                   [](media_shelf &s) {
                       // A failure at this later step has its own prefix and gives the path alone,
                       // with no FFmpeg message after it.
                       return unreadable("no stream info: " + s.get("no_stream_info"));
                   }},
        // The first difference ends the check: the missing file after it,
        // whose read fails at once, is not what the verdict tells.
        check_case{"stops_at_first_difference",
                   [](media_shelf &s) {
                       return lines({s.get("av"), s.get("av_small"), s.scratch("gone.mp4")});
                   },
                   reason("resolution mismatch: file 2 (48x32 vs 64x48)")},
        // Files are read side by side, but the one told is the first in list
        // order, however soon the others fail.
        check_case{"first_of_several_unreadable",
                   [](media_shelf &s) {
                       return lines({s.get("av"), s.get("garbage"), s.scratch("gone.mp4"),
                                     s.get("empty")});
                   },
                   [](media_shelf &s) {
                       // Garbage and empty files fail with the same FFmpeg text, so it is the path
                       // that shows file 2 was the one reported.
                       return unreadable("open " + s.get("garbage") + ": " +
                                         av_text(AVERROR_INVALIDDATA));
                   }},
        check_case{"unreadable_third_among_later_failures",
                   [](media_shelf &s) {
                       // File 3 has to be opened before it can fail, while files 4 and 5 fail at
                       // the opening itself. Reporting whichever failure came first in time could
                       // name one of those.
                       return lines({s.get("av"), s.get("av"), s.get("no_stream_info"),
                                     s.scratch("gone.mp4"), s.get("garbage")});
                   },
                   [](media_shelf &s) {
                       return unreadable("no stream info: " + s.get("no_stream_info"));
                   }},
        check_case{"unreadable_before_a_difference",
                   [](media_shelf &s) {
                       // The reverse of the case that stops at a difference: file 2 cannot be read
                       // and file 3 has another size, so list order makes the read failure the
                       // answer.
                       return lines({s.get("av"), s.get("truncated"), s.get("av_small")});
                   },
                   [](media_shelf &s) {
                       return unreadable("open " + s.get("truncated") + ": " +
                                         av_text(AVERROR_INVALIDDATA));
                   }},
        check_case{"difference_before_an_unreadable_first_in_time",
                   [](media_shelf &s) {
                       // File 2 differs, and the unreadable files stand fourth and fifth. Their
                       // failures may be known before the comparison is made, yet must not replace
                       // it.
                       return lines({s.get("av"), s.get("av_mpeg4"), s.get("av"),
                                     s.get("garbage"), s.scratch("gone.mp4")});
                   },
                   reason("codec mismatch: file 2 stream 0")}),
    [](const auto &info) { return std::string(info.param.name); });

class CheckShelf : public shelf_test<> {};

// The shapes the table's declared fields rest on, as ffprobe reads them.
TEST_F(CheckShelf, DeclaredShapesAreWhatTheTableSays) {
    using kestrin::test::ffprobe_field;
    // Each row is a fixture, an ffprobe field and the value expected of it. A fixture that comes
    // out with another shape fails here, which tells a changed fixture from a changed verdict.
    const std::pair<const char *, std::pair<const char *, const char *>> fields[] = {
        {"av", {"pix_fmt", "yuv420p"}},
        {"av", {"profile", "Main"}},
        {"av", {"field_order", "progressive"}},
        {"av", {"color_range", ""}},
        {"av_10bit", {"pix_fmt", "yuv420p10le"}},
        {"av_444", {"pix_fmt", "yuv444p"}},
        {"av_aspect_2", {"sample_aspect_ratio", "2:1"}},
        {"av_top_first", {"field_order", "tt"}},
        {"av_bt709", {"color_range", "tv"}},
        {"av_bt709", {"color_primaries", "bt709"}},
        {"av_hdr10", {"color_primaries", "bt2020"}},
        {"av_baseline", {"profile", "Constrained Baseline"}},
        {"av_baseline", {"level", "21"}},
        {"av_high_4", {"profile", "High"}},
        {"av_high_4", {"level", "40"}},
        {"flac_16", {"bits_per_raw_sample", "16"}},
        {"flac_24", {"bits_per_raw_sample", "24"}},
        {"flac_5_1", {"channel_layout", "5.1"}},
        {"flac_5_1_side", {"channel_layout", "5.1(side)"}},
        {"mpeg2_unsized", {"width", "0"}},
        {"mpeg2", {"width", "64"}},
    };
    // EXPECT lets the loop go on, so one run lists every field that is off. The added text is
    // needed because all rows fail on the same source line.
    for (const auto &[name, field] : fields)
        EXPECT_EQ(ffprobe_field(media(name), field.first), field.second)
            << name << " " << field.first;
    // The no_packets cases rest on these two counts: a pair without packets is refused, while one
    // such file before a clip with packets is accepted.
    EXPECT_EQ(kestrin::test::ffprobe_packet_count(media("av_init_segment")), 0);
    EXPECT_GT(kestrin::test::ffprobe_packet_count(media("av")), 0);
    std::string text;
    kestrin::test::run_command("ffprobe -v error -select_streams a -show_entries "
                               "stream=codec_name,channels -of csv=p=0 " +
                                   kestrin::test::shell_quote(media("av_mpegh")),
                               &text);
    // The fields come in the order codec, channels. The 0 is what makes the mpegh case worthwhile:
    // neither file states a channel count, and the pair must still be taken as joinable.
    EXPECT_EQ(text, "mpegh_3d_audio,0\n");
}

class CheckList : public shelf_test<> {};

TEST_F(CheckList, NullAndEmptyListGiveTheEmptyInputText) {
    const char *first = kestrin_check(nullptr);
    EXPECT_STREQ(first, "{\"ok\":false,\"error\":\"empty input\"}");
    // Both sides are char pointers, so this compares addresses and not texts. A verdict therefore
    // lasts only until the next call, and a caller who wants to keep it must copy it first.
    EXPECT_EQ(kestrin_check(""), first) << "one buffer for every verdict";
    EXPECT_STREQ(first, "{\"ok\":false,\"error\":\"empty input\"}");
}

TEST_F(CheckList, OverlongEntryOpensNoFile) {
    const std::string &av = media("av");
    // The clip is fetched before the watch begins, so whatever the shelf does to provide it is not
    // counted as an open by the check.
    open_watch watch({av});
    // The list is a temporary that lives until the end of this statement, by which time the check
    // has returned.
    EXPECT_EQ(kestrin_check(lines({av, av, overlong}).c_str()), too_few(0));
    EXPECT_TRUE(watch.opened().empty());
}

// A list longer than the library takes is refused whole: judging the first
// 32 and saying "compatible" would hide the rest. No file is opened.
TEST_F(CheckList, MoreThanThirtyTwoFilesAreRefused) {
    const std::string &av = media("av");
    open_watch watch({av});
    // 33 is the smallest count refused; 40 shows that the message gives the real count and does
    // not stop at one past the limit.
    for (const int n : {33, 40}) {
        std::string list;
        // Two line feeds after each path leave a blank line between entries. The message must
        // still say 33 and not 66, so blank lines do not count towards the limit.
        for (int i = 0; i < n; ++i)
            list += av + "\n\n";
        EXPECT_EQ(kestrin_check(list.c_str()), "{\"ok\":false,\"error\":\"too many files: " +
                                                    std::to_string(n) + " (at most 32)\"}");
    }
    // Read before the list of 32 below, which is accepted and does open the clip.
    EXPECT_TRUE(watch.opened().empty());
    std::string thirty_two;
    // The largest list that is accepted. The line feed after the last path must not count as a
    // thirty-third entry.
    for (int i = 0; i < 32; ++i)
        thirty_two += av + "\n";
    EXPECT_EQ(kestrin_check(thirty_two.c_str()), match(32, 32 * duration_ms(av)));
}

TEST_F(CheckList, PcmFixturesTellTruncationApart) {
    // Summing before truncating would give another total for the pair.
    const int64_t us = kestrin::test::ffprobe_duration_us(media("wav_a"));
    ASSERT_EQ(us / 1000, 400);
    // This holds only when the part beyond 400 ms is at least half a millisecond: 400,500 us
    // doubled gives 801, but 400,499 us doubled still gives 800 and would tell nothing.
    ASSERT_NE(2 * us / 1000, 800);
}

// In each row the 5 bytes of "open ", path_kept and the length of tail add up to 255: 5 + 247 + 3,
// 5 + 248 + 2 and 5 + 250 + 0.
struct long_path_case {
    const char *name;
    // Length of the whole path, with the shelf's folder and the slash included.
    std::size_t path_bytes;
    std::size_t path_kept; // bytes of the path left in the error
    const char *tail;      // what follows them
};

void PrintTo(const long_path_case &c, std::ostream *os) {
    *os << c.name;
}

class CheckLongPath : public shelf_test<testing::TestWithParam<long_path_case>> {};

// The open text is cut at 255 bytes before it is escaped into the verdict.
TEST_P(CheckLongPath, OpenTextIsCutAt255Bytes) {
    const long_path_case &c = GetParam();
    std::string path = shelf_->folder() + "/";
    // Pads the path to its exact length, whatever the folder's own length. The subtraction is
    // unsigned, so folder and slash together must not be longer than path_bytes, 247 in the
    // shortest row, or it wraps round to a huge count.
    path += std::string(c.path_bytes - path.size(), 'p');
    const std::string expected = "open " + path.substr(0, c.path_kept) + c.tail;
    // Checks the table row itself: one whose numbers do not add up stops here, before the library
    // is called.
    ASSERT_EQ(expected.size(), 255u);
    // A readable clip goes first, so the list has its two entries and the long path is the one
    // whose failure is told.
    const std::string verdict = kestrin_check(lines({media("av"), path}).c_str());
    EXPECT_EQ(verdict, unreadable(expected));
    // Measured after parsing, so the limit is shown to apply to the message itself and not to its
    // escaped form in the JSON.
    EXPECT_EQ(kestrin::test::parse_json(verdict.c_str()).value("error", "").size(), 255u);
}

// At 247 only the first letter of FFmpeg's message fits, and at 248 none does. At 300 the cut
// falls inside the path, so it does not matter there which error the opening gave.
INSTANTIATE_TEST_SUITE_P(
    Lengths, CheckLongPath,
    testing::Values(long_path_case{"one_letter_of_ffmpeg_text_at_247", 247, 247, ": N"},
                    long_path_case{"no_ffmpeg_text_at_248", 248, 248, ": "},
                    long_path_case{"cut_inside_the_path_at_300", 300, 250, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Calls compat_check directly, without the list parsing and the JSON around it. It returns 1 for
// files alike, 0 for a difference and -1 for a file that cannot be read; for the last two, msg
// holds the reason.
class CompatCheck : public shelf_test<> {
  protected:
    // Fills the fields as split_paths would.
    static int run(std::initializer_list<std::string> entries, int64_t *total, char *msg) {
        // Static storage keeps the whole table of paths off the stack. Slots past n may still hold
        // paths of an earlier call, so n alone says how many count.
        static kestrin::path_field fields[kestrin::MAX_FILES];
        int n = 0;
        // Nothing here checks n against the table, so callers pass at most MAX_FILES entries. A
        // path too long for its slot would be cut by snprintf.
        for (const std::string &e : entries)
            std::snprintf(fields[n++], kestrin::PATH_SLOT, "%s", e.c_str());
        return kestrin::compat_check(fields, n, total, msg);
    }
};

TEST_F(CompatCheck, TotalStaysWhenTheFirstFileIsUnreadable) {
    // A starting value other than 0 shows that the total is left alone and not merely reset.
    int64_t total = 77;
    char msg[512];
    const std::string gone = shelf_->scratch("gone.mp4");
    EXPECT_EQ(run({gone, media("av")}, &total, msg), -1);
    EXPECT_EQ(total, 77);
    EXPECT_EQ(std::string(msg), "open " + gone + ": " + av_text(AVERROR(ENOENT)));
}

TEST_F(CompatCheck, TotalHoldsTheFilesFoundAlikeWhenOneDiffers) {
    int64_t total = 0;
    char msg[512];
    const std::string &av = media("av");
    // The total covers files 1 and 2 only: neither the third, which differs, nor the fourth, which
    // is like the first, is added once the difference is found.
    EXPECT_EQ(run({av, av, media("av_small"), av}, &total, msg), 0);
    EXPECT_EQ(total, 2 * duration_ms(av));
    EXPECT_STREQ(msg, "resolution mismatch: file 3 (48x32 vs 64x48)");
}

TEST_F(CompatCheck, OneFileMatchesItself) {
    int64_t total = 0;
    char msg[512] = "";
    // compat_check accepts a single file, so the minimum of two that kestrin_check reports is not
    // a rule of this function.
    EXPECT_EQ(run({media("av")}, &total, msg), 1);
    EXPECT_EQ(total, duration_ms(media("av")));
}

class ReadFileinfo : public shelf_test<> {};

TEST_F(ReadFileinfo, CopiesTheFirstEightStreamsAndZeroesTheRest) {
    kestrin::fileinfo info;
    // Fills the struct with nonzero bytes, so a field that reads 0 afterwards must have been
    // written by the call.
    std::memset(&info, 0x55, sizeof info);
    char err[256];
    ASSERT_EQ(kestrin::read_fileinfo(media("av").c_str(), &info, err), 0);
    EXPECT_EQ(info.n_streams, 2);
    EXPECT_EQ(info.codec_id[0], AV_CODEC_ID_H264);
    EXPECT_EQ(info.codec_type[0], AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(info.width[0], 64);
    EXPECT_EQ(info.height[0], 48);
    EXPECT_EQ(info.codec_id[1], AV_CODEC_ID_AAC);
    EXPECT_EQ(info.codec_type[1], AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(info.sample_rate[1], 48000);
    EXPECT_EQ(info.channels[1], 2);
    EXPECT_EQ(info.duration_ms, duration_ms(media("av")));
    // The clip has two streams, so the slots from 2 on belong to none and must come back cleared.
    for (int s = 2; s < kestrin::MAX_CHECKED_STREAMS; ++s) {
        EXPECT_EQ(info.codec_id[s], 0);
        EXPECT_EQ(info.width[s], 0);
        EXPECT_EQ(info.channels[s], 0);
    }

    // The same struct is used again without clearing. The count stops at 8, which agrees with the
    // table's verdict that gives a longer file 8 streams.
    ASSERT_EQ(kestrin::read_fileinfo(media("subs12").c_str(), &info, err), 0);
    EXPECT_EQ(info.n_streams, 8);
}

TEST_F(ReadFileinfo, ExplainsFailures) {
    kestrin::fileinfo info;
    // Room for the 255 bytes the open text is cut to, and its NUL.
    char err[256];
    const std::string gone = shelf_->scratch("gone.mp4");
    EXPECT_EQ(kestrin::read_fileinfo(gone.c_str(), &info, err), -1);
    EXPECT_EQ(std::string(err), "open " + gone + ": " + av_text(AVERROR(ENOENT)));
    EXPECT_EQ(kestrin::read_fileinfo(media("no_stream_info").c_str(), &info, err), -1);
    EXPECT_EQ(std::string(err), "no stream info: " + media("no_stream_info"));
}

} // namespace
