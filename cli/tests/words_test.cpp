/*
 * Pins the exact wording of the functions that turn lengths, sizes, codes and JSON reports into
 * text, so a changed space, unit or rounding step fails here. Lengths run through one table that
 * feeds each span to two formatters; the other tests pass plain numbers or JSON built in place, so
 * no job runs and no media file is opened. The tests share no state and can run in any order.
 */
#include "kestrin.h"
#include "words.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

// One span with the text expected from each formatter. GoogleTest appends `name` to the test's
// name, so it must be unique in the table and hold only letters, digits and underscores.
struct length_case {
    const char *name;
    int64_t ms;
    const char *media;
    const char *clock;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `length_case`. Without it a failure would show the struct as raw bytes.
void PrintTo(const length_case &c, std::ostream *os) {
    *os << c.name;
}

class LengthTest : public testing::TestWithParam<length_case> {};

TEST_P(LengthTest, ReadsAsPeopleWriteIt) {
    // Both formatters get the same span because they treat the milliseconds differently: 59'999 is
    // "59.999 s" as a media length but "0:59" on the clock, which cuts and never rounds up to
    // "1:00".
    EXPECT_EQ(media_length(GetParam().ms), GetParam().media);
    EXPECT_EQ(clock_text(GetParam().ms), GetParam().clock);
}

// The spans lie on both sides of the changes of form at 60 and 3600 seconds. The last one is 3600
// + 120 + 3 seconds and 4 ms, which also shows the zero padding of minutes, seconds and
// milliseconds.
INSTANTIATE_TEST_SUITE_P(Spans, LengthTest,
                         testing::Values(length_case{"zero", 0, "0.000 s", "0:00"},
                                         length_case{"under_a_second", 999, "0.999 s", "0:00"},
                                         length_case{"under_a_minute", 59'999, "59.999 s", "0:59"},
                                         length_case{"one_minute", 60'000, "1:00.000", "1:00"},
                                         length_case{"under_an_hour", 3'599'250, "59:59.250",
                                                     "59:59"},
                                         length_case{"hours", 3'723'004, "1:02:03.004", "1:02:03"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ByteSizeTest, StepsThroughUnits) {
    EXPECT_EQ(byte_size(812), "812 B");
    EXPECT_EQ(byte_size(1023), "1023 B");
    // 86044 / 1024 is 84.03, printed with one decimal; 1023 above is the last size still given in
    // bytes.
    EXPECT_EQ(byte_size(86044), "84.0 KiB");
    // The shift needs the 64-bit operand, as 5 << 30 does not fit a 32-bit int.
    EXPECT_EQ(byte_size(int64_t{5} << 30), "5.0 GiB");
}

TEST(StartWordsTest, EveryRefusalHasItsWords) {
    EXPECT_EQ(start_words(KESTRIN_INCOMPATIBLE), "inputs differ");
    EXPECT_EQ(start_words(KESTRIN_NO_SLOT), "no free job slot");
    EXPECT_EQ(start_words(KESTRIN_UNREADABLE), "an input cannot be read");
    EXPECT_EQ(start_words(KESTRIN_NO_THREAD), "the worker thread could not be started");
    // With a start position of 0, `rfind` can match only at the beginning, so this is a prefix
    // test: the explanation in parentheses may be reworded without failing it.
    EXPECT_EQ(start_words(KESTRIN_BAD_ARGS).rfind("bad arguments", 0), 0u);
    EXPECT_EQ(start_words(-9), "unknown start result -9");
}

// Each stream carries the full set of fields, with zeros where its kind has no use for them; the
// expected text shows that those zeros are not printed. The subtitle line ends after its codec.
TEST(ProbeSummaryTest, OneLinePerStreamWithTheFieldsOfItsKind) {
    const auto report = nlohmann::json::parse(
        R"({"ok":true,"duration_ms":62500,"format":"matroska,webm","streams":[
        {"index":0,"type":"video","codec":"h264","width":640,"height":360,"fps":29.970,
         "channels":0,"sample_rate":0,"bitrate":0},
        {"index":1,"type":"audio","codec":"aac","width":0,"height":0,"fps":0.000,
         "channels":2,"sample_rate":48000,"bitrate":128000},
        {"index":2,"type":"subtitle","codec":"ass","width":0,"height":0,"fps":0.000,
         "channels":0,"sample_rate":0,"bitrate":0}]})");
    // 62500 ms is 62 whole seconds and 500 ms, hence 1:02.500, and the rate 29.970 loses its last
    // zero. No stream facts are passed, so nothing follows the figures.
    EXPECT_EQ(probe_summary("in.mkv", report), "in.mkv: matroska,webm, 1:02.500\n"
                                               "  stream 0: video h264, 640x360, 29.97 fps\n"
                                               "  stream 1: audio aac, 48000 Hz, 2 channels, "
                                               "128 kb/s\n"
                                               "  stream 2: subtitle ass\n");
}

// A stream as the command reads it: kind, codec and tag.
TEST(LeftOutLinesTest, NamesEachStreamTheResultListsAndWhy) {
    // Builds one element of a "left_out" array with the keys `left_out_lines` reads. In these
    // cases `file` counts from 1 and `stream` from 0.
    auto entry = [](int file, int stream, const char *type, const char *codec, const char *tag,
                    bool cover, const char *reason) {
        return nlohmann::json{{"file", file},   {"stream", stream}, {"type", type},
                              {"codec", codec}, {"tag", tag},       {"cover", cover},
                              {"reason", reason}};
    };
    struct left_out_case {
        const char *name;
        nlohmann::json result;
        std::vector<std::string> lines;
    };
    // A result without the list and one with an empty list must both give no lines. The subtitle's
    // tag "tx3g" is missing from its expected line because tags are shown for data streams only.
    const std::vector<left_out_case> cases = {
        {"all kept", {{"state", 3}, {"ok", true}}, {}},
        {"empty list", {{"state", 3}, {"left_out", nlohmann::json::array()}}, {}},
        {"timecode",
         {{"left_out", {entry(1, 0, "data", "none", "tmcd", false, "not_stored")}}},
         {"input stream 0 (data none 'tmcd') left out: the mp4 format cannot store it"}},
        {"audiobook",
         {{"left_out", {entry(1, 1, "data", "bin_data", "text", false, "chapter_track")}}},
         {"input stream 1 (data bin_data 'text') left out: a chapter text track; the chapters "
          "themselves are kept"}},
        {"telemetry and a subtitle",
         {{"left_out",
           {entry(1, 1, "data", "bin_data", "gpmd", false, "not_stored"),
            entry(1, 3, "subtitle", "mov_text", "tx3g", false, "not_stored")}}},
         {"input stream 1 (data bin_data 'gpmd') left out: the mp4 format cannot store it",
          "input stream 3 (subtitle mov_text) left out: the mp4 format cannot store it"}},
        {"a later input's cover and attached file",
         {{"left_out",
           {entry(2, 1, "video", "png", "", true, "first_input_only"),
            entry(3, 2, "attachment", "ttf", "", false, "first_input_only")}}},
         {"input 2 stream 1 (video png, cover art) left out: only the first input's covers are "
          "written",
          "input 3 stream 2 (attachment ttf) left out: only the first input's attached files are "
          "written"}},
    };
    // The rows share one test, so the name appended here is what tells which of them failed;
    // EXPECT_EQ lets the later rows run all the same.
    for (const left_out_case &c : cases)
        EXPECT_EQ(left_out_lines(c.result, "mp4"), c.lines) << c.name;
}

TEST(CheckWordsTest, ThreeKindsOfVerdict) {
    EXPECT_EQ(check_words(nlohmann::json::parse(
                  R"({"ok":true,"compatible":true,"files":3,"total_duration_ms":6000})")),
              "compatible: 3 files, 6.000 s in total");
    EXPECT_EQ(check_words(nlohmann::json::parse(
                  R"({"ok":true,"compatible":false,"reason":"audio format mismatch: file 2"})")),
              "not compatible: audio format mismatch: file 2");
    // This report has no "compatible" field: "ok" is looked at first, so a failed check is not
    // mistaken for a mismatch.
    EXPECT_EQ(check_words(nlohmann::json::parse(R"({"ok":false,"error":"empty input"})")),
              "cannot check: empty input");
}

TEST(ResultWordsTest, SaysHowTheJobEnded) {
    // There is no "written_ms" here, so the length of media comes from "duration_ms". The states
    // 3, 4 and 5 are written as plain numbers, which ties these tests to the values of the JOB_
    // constants.
    EXPECT_EQ(result_words(nlohmann::json::parse(
                  R"({"state":3,"ok":true,"out_path":"o.mkv","out_size_bytes":2048,
                  "files_merged":2,"duration_ms":4000,"packets_written":290,"elapsed_ms":12})")),
              "joined 2 files into o.mkv: 2.0 KiB, 290 packets, 4.000 s of media, in 0.012 s");
    EXPECT_EQ(result_words(nlohmann::json::parse(
                  R"({"state":4,"ok":false,"out_path":"o.mkv","out_size_bytes":0,
                  "files_merged":2,"duration_ms":4000,"packets_written":7,"elapsed_ms":0})")),
              "cancelled after 7 packets; o.mkv is left as it was");
    // Without an "os_error" the sentence ends after the library's own text.
    EXPECT_EQ(result_words(nlohmann::json::parse(
                  R"({"state":5,"ok":false,"error":"cannot open output file"})")),
              "join failed: cannot open output file");
}

TEST(ReportJsonTest, UnexpectedShapesFallBack) {
    // An array has no fields at all, so each lookup must yield its fallback instead of throwing.
    EXPECT_EQ(check_words(nlohmann::json::parse("[1,2]")), "cannot check: no verdict");
    EXPECT_EQ(result_words(nlohmann::json::parse(R"({"error":"bad id"})")),
              "job not finished (state -1)");
}

} // namespace
} // namespace kestrin::cli
