/*
 * Checks the wording the command prints, from single figures up to whole reports. Lengths, sizes
 * and start codes are compared as text; probe, check and result reports are given as JSON in the
 * shape the library uses, next to a few of the wrong shape. The cases for streams left out matter
 * most: they fix how input streams are paired with output streams when the muxer drops, moves or
 * adds some.
 */
#include "kestrin.h"
#include "words.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

// One span in two forms: media keeps the milliseconds, clock drops them.
struct length_case {
    const char *name;
    int64_t ms;
    const char *media;
    const char *clock;
};

void PrintTo(const length_case &c, std::ostream *os) {
    *os << c.name;
}

class LengthTest : public testing::TestWithParam<length_case> {};

TEST_P(LengthTest, ReadsAsPeopleWriteIt) {
    // Both forms cut and never round up: 59,999 ms is 59.999 s and 0:59. At 60,000 ms the media
    // form changes from seconds with a unit to 1:00.000.
    EXPECT_EQ(media_length(GetParam().ms), GetParam().media);
    EXPECT_EQ(clock_text(GetParam().ms), GetParam().clock);
}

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
    // The last size still given in bytes; 1024 starts KiB.
    EXPECT_EQ(byte_size(1023), "1023 B");
    // 86044 / 1024 is 84.03, shown with one decimal.
    EXPECT_EQ(byte_size(86044), "84.0 KiB");
    // The shift needs 64 bits: 5 GiB does not fit in an int.
    EXPECT_EQ(byte_size(int64_t{5} << 30), "5.0 GiB");
}

TEST(StartWordsTest, EveryRefusalHasItsWords) {
    EXPECT_EQ(start_words(KESTRIN_INCOMPATIBLE), "inputs differ");
    EXPECT_EQ(start_words(KESTRIN_NO_SLOT), "no free job slot");
    EXPECT_EQ(start_words(KESTRIN_UNREADABLE), "an input cannot be read");
    EXPECT_EQ(start_words(KESTRIN_NO_THREAD), "the worker thread could not be started");
    // Only the start is fixed, because the rest lists possible causes.
    EXPECT_EQ(start_words(KESTRIN_BAD_ARGS).rfind("bad arguments", 0), 0u);
    // An unknown code keeps its number, so that the user can still report it.
    EXPECT_EQ(start_words(-9), "unknown start result -9");
}

TEST(ProbeSummaryTest, OneLinePerStreamWithTheFieldsOfItsKind) {
    // The library fills fields that do not apply with zeros. The summary must pick fields by type
    // and drop a zero bitrate, as for the video stream here.
    const auto report = nlohmann::json::parse(
        R"({"ok":true,"duration_ms":62500,"format":"matroska,webm","streams":[
        {"index":0,"type":"video","codec":"h264","width":640,"height":360,"fps":29.970,
         "channels":0,"sample_rate":0,"bitrate":0},
        {"index":1,"type":"audio","codec":"aac","width":0,"height":0,"fps":0.000,
         "channels":2,"sample_rate":48000,"bitrate":128000},
        {"index":2,"type":"subtitle","codec":"ass","width":0,"height":0,"fps":0.000,
         "channels":0,"sample_rate":0,"bitrate":0}]})");
    EXPECT_EQ(probe_summary("in.mkv", report), "in.mkv: matroska,webm, 1:02.500\n"
                                               "  stream 0: video h264, 640x360, 29.97 fps\n"
                                               "  stream 1: audio aac, 48000 Hz, 2 channels, "
                                               "128 kb/s\n"
                                               "  stream 2: subtitle ass\n");
}

// A stream as the command reads it: kind, codec and tag.
stream_facts facts(const char *type, const char *codec, const char *tag) {
    // Callers mark covers and chapter text themselves.
    stream_facts f;
    f.type = type;
    f.codec = codec;
    f.tag = tag;
    return f;
}

TEST(LeftOutLinesTest, MatchesOutputStreamsInOrderWhateverTheMuxerAdds) {
    const stream_facts video = facts("video", "h264", "avc1"),
                       audio = facts("audio", "aac", "mp4a");
    stream_facts cover = facts("video", "png", "");
    cover.cover = true;
    const stream_facts timecode = facts("data", "none", "tmcd");
    stream_facts chapter_text = facts("data", "bin_data", "text");
    chapter_text.chapter_text = true;
    const stream_facts telemetry = facts("data", "bin_data", "gpmd");
    // Expected lines come in the order of the input streams.
    struct left_out_case {
        const char *name;
        std::vector<stream_facts> input, output;
        std::vector<std::string> lines;
    };
    // Take "timecode first, remade last": pairing the two timecodes would match one stream,
    // pairing video and audio matches two. The longer run wins, so the input's timecode is
    // reported although the output has one. In "audiobook" the chapter track is in both lists and
    // is still reported, since chapter text is never paired.
    const std::vector<left_out_case> cases = {
        {"all kept", {video, audio}, {video, audio}, {}},
        // A timecode track the muxer makes from the video's tag stands for
        // the input's.
        {"timecode remade", {video, audio, timecode}, {video, audio, timecode}, {}},
        // Made again after the tracks, it does not hide the tracks that follow
        // the input's timecode.
        {"timecode first, remade last",
         {timecode, video, audio},
         {video, audio, timecode},
         {"input stream 0 (data none 'tmcd') left out: the mp4 format cannot store it"}},
        {"timecode dropped",
         {video, timecode, audio},
         {video, audio},
         {"input stream 1 (data none 'tmcd') left out: the mp4 format cannot store it"}},
        // MP4 lists its cover after its tracks, the chapter track among them.
        {"audiobook",
         {audio, chapter_text, cover},
         {audio, chapter_text, cover},
         {"input stream 1 (data bin_data 'text') left out: a chapter text track; the chapters "
          "themselves are kept"}},
        {"other data in its place",
         {video, telemetry},
         {video, timecode},
         {"input stream 1 (data bin_data 'gpmd') left out: the mp4 format cannot store it"}},
    };
    // The name is printed on a mismatch, as the cases share one test.
    for (const left_out_case &c : cases)
        EXPECT_EQ(left_out_lines(c.input, c.output, "mp4"), c.lines) << c.name;
}

TEST(CheckWordsTest, ThreeKindsOfVerdict) {
    // A check that ran and found a difference gives a reason; a check that could not run gives an
    // error.
    EXPECT_EQ(check_words(nlohmann::json::parse(
                  R"({"ok":true,"compatible":true,"files":3,"total_duration_ms":6000})")),
              "compatible: 3 files, 6.000 s in total");
    EXPECT_EQ(check_words(nlohmann::json::parse(
                  R"({"ok":true,"compatible":false,"reason":"audio format mismatch: file 2"})")),
              "not compatible: audio format mismatch: file 2");
    EXPECT_EQ(check_words(nlohmann::json::parse(R"({"ok":false,"error":"empty input"})")),
              "cannot check: empty input");
}

TEST(ResultWordsTest, SaysHowTheJobEnded) {
    // States 3, 4 and 5 are done, cancelled and failed. The elapsed 12 ms use the same form as the
    // media length, hence 0.012 s.
    EXPECT_EQ(result_words(nlohmann::json::parse(
                  R"({"state":3,"ok":true,"out_path":"o.mkv","out_size_bytes":2048,
                  "files_merged":2,"duration_ms":4000,"packets_written":290,"elapsed_ms":12})")),
              "joined 2 files into o.mkv: 2.0 KiB, 290 packets, 4.000 s of media, in 0.012 s");
    // The length and the number of files are in the report but are not mentioned for a cancelled
    // job.
    EXPECT_EQ(result_words(nlohmann::json::parse(
                  R"({"state":4,"ok":false,"out_path":"o.mkv","out_size_bytes":0,
                  "files_merged":2,"duration_ms":4000,"packets_written":7,"elapsed_ms":0})")),
              "cancelled after 7 packets; o.mkv is left as it was");
    EXPECT_EQ(result_words(nlohmann::json::parse(
                  R"({"state":5,"ok":false,"error":"cannot open output file"})")),
              "join failed: cannot open output file");
}

TEST(ReportJsonTest, UnexpectedShapesFallBack) {
    // An array has no fields, so "ok" reads as false and the error falls back to its default.
    EXPECT_EQ(check_words(nlohmann::json::parse("[1,2]")), "cannot check: no verdict");
    // Without a state the error text is not used: the state is read as -1, which is none of the
    // three endings.
    EXPECT_EQ(result_words(nlohmann::json::parse(R"({"error":"bad id"})")),
              "job not finished (state -1)");
}

} // namespace
} // namespace kestrin::cli
