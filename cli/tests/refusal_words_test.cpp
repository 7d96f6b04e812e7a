/*
 * Checks how a refusal text of the library becomes words for the user. explain_difference takes
 * the text, the refused file's number, the user's paths and the probe reports of the first and the
 * refused file; facts_words, difference_lines and difference_json then print the difference it
 * returns. The table sets file 3 against file 1 for a range of refusals. The tests after it cover
 * a file that cannot be opened and the finding of file and stream numbers in a text.
 */
#include "refusal_words.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

// Video and audio entries carry the same keys, with 0 where a key does not apply, so code that
// reads a report finds each key on either kind.
nlohmann::json video(int index, const char *codec, int width, int height) {
    return {{"index", index}, {"type", "video"}, {"codec", codec}, {"width", width},
            {"height", height}, {"channels", 0},  {"sample_rate", 0}};
}

nlohmann::json audio(int index, const char *codec, int rate, int channels) {
    return {{"index", index}, {"type", "audio"}, {"codec", codec}, {"width", 0},
            {"height", 0},   {"channels", channels}, {"sample_rate", rate}};
}

nlohmann::json report(std::vector<nlohmann::json> streams) {
    return {{"ok", true}, {"streams", streams}};
}

// Files are numbered from 1 in the texts, so file 3 is paths[2], "day/c.mp4".
const std::vector<std::string> paths = {"day/a.mp4", "day/b.mp4", "day/c.mp4"};
// The reference the cases are measured against; a case's own report changes just what its refusal
// is about.
const nlohmann::json first = report({video(0, "h264", 320, 240), audio(1, "aac", 48000, 2)});

struct refusal_case {
    const char *name;
    std::string reason;
    // The refused file's report. Where a case passes `first` here, both reports are equal, so any
    // values in the facts can come only from the text's parentheses: "(90 vs 0)" gives 90 to file
    // 3 and 0 to file 1.
    nlohmann::json other;
    // -1 when the refusal concerns the file as a whole and not one stream.
    int64_t stream;
    // Empty when there are no values to set side by side.
    std::string facts;
    std::string advice;
};

void PrintTo(const refusal_case &c, std::ostream *os) {
    *os << c.name;
}

class RefusalWordsTest : public testing::TestWithParam<refusal_case> {};

TEST_P(RefusalWordsTest, NamesBothFilesTheirValuesAndWhatWouldHelp) {
    const refusal_case &c = GetParam();
    // The file number is passed apart from the text, so the path is "day/c.mp4" even for
    // no_packets, whose text says file 1. The false tells that the file could be read.
    const difference d = explain_difference(c.reason, false, 3, paths, first, c.other);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.path, "day/c.mp4");
    EXPECT_EQ(d.stream, c.stream);
    EXPECT_EQ(facts_words(d), c.facts);
    EXPECT_EQ(d.advice, c.advice);
}

// The audio and resolution texts name no stream, so the expected 1 and 0 have to come from the
// reports. The advice asks only for what differs: the rate alone when the channels agree, rate and
// channels when both are off. Another codec of the same media type can be cured by re-encoding,
// but video where file 1 has audio cannot, so that case gets the same advice as a missing stream.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusalWordsTest,
    testing::Values(
        refusal_case{"sample_rate", "audio format mismatch: file 3",
                     report({video(0, "h264", 320, 240), audio(1, "aac", 44100, 2)}), 1,
                     "file 3 (day/c.mp4) stream 1 has 44100 Hz, 2 channels where file 1 "
                     "(day/a.mp4) has 48000 Hz, 2 channels",
                     "re-encode file 3's audio to 48000 Hz, or join the others without it"},
        refusal_case{"channels_and_rate", "audio format mismatch: file 3",
                     report({video(0, "h264", 320, 240), audio(1, "aac", 44100, 1)}), 1,
                     "file 3 (day/c.mp4) stream 1 has 44100 Hz, 1 channel where file 1 "
                     "(day/a.mp4) has 48000 Hz, 2 channels",
                     "re-encode file 3's audio to 48000 Hz and 2 channels, or join the others "
                     "without it"},
        refusal_case{"codec", "codec mismatch: file 3 stream 0",
                     report({video(0, "hevc", 320, 240), audio(1, "aac", 48000, 2)}), 0,
                     "file 3 (day/c.mp4) stream 0 has video hevc 320x240 where file 1 "
                     "(day/a.mp4) has video h264 320x240",
                     "re-encode file 3's video to h264, or join the others without it"},
        refusal_case{"media_type", "codec mismatch: file 3 stream 1",
                     report({video(0, "h264", 320, 240), video(1, "png", 32, 32)}), 1,
                     "file 3 (day/c.mp4) stream 1 has video png 32x32 where file 1 "
                     "(day/a.mp4) has audio aac 48000 Hz 2 channels",
                     "give file 3 the streams file 1 has, in its order, or join the others "
                     "without it"},
        refusal_case{"resolution", "resolution mismatch: file 3 (640x360 vs 320x240)",
                     report({video(0, "h264", 640, 360), audio(1, "aac", 48000, 2)}), 0,
                     "file 3 (day/c.mp4) stream 0 has 640x360 where file 1 (day/a.mp4) has "
                     "320x240",
                     "scale file 3's video to 320x240 (re-encoding it), or join the others "
                     "without it"},
        refusal_case{"stream_count", "stream count mismatch: file 3 has 1 streams (expected 2)",
                     report({video(0, "h264", 320, 240)}), -1,
                     "file 3 (day/c.mp4) has video h264 320x240 where file 1 (day/a.mp4) has "
                     "video h264 320x240, audio aac 48000 Hz 2 channels",
                     "give file 3 the streams file 1 has, in its order, or join the others "
                     "without it"},
        refusal_case{"rotation", "rotation mismatch: file 3 stream 0 (90 vs 0)", first, 0,
                     "file 3 (day/c.mp4) stream 0 has rotation 90 where file 1 (day/a.mp4) "
                     "has rotation 0",
                     "give file 3's video the rotation of file 1's, or join the others without "
                     "it"},
        // Leaving files out cannot help a list of which none holds a packet.
        refusal_case{"no_packets", "no packets: file 1", first, -1, "",
                     "no file of the list holds a packet FFmpeg can read; join files that do"},
        // A text the command does not know passes through, its values with it.
        refusal_case{"new_text", "pixel format mismatch: file 3 stream 0 (yuv420p10le vs yuv420p)",
                     first, 0,
                     "file 3 (day/c.mp4) stream 0 has yuv420p10le where file 1 (day/a.mp4) has "
                     "yuv420p",
                     "re-encode file 3's video as file 1's is, or join the others without it"},
        refusal_case{"new_text_without_values", "layout mismatch: file 3", first, -1, "",
                     "re-encode file 3 as file 1 is, or join the others without it"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RefusalWordsTest, UnreadableFileIsNamedWithoutValues) {
    // The true marks a file that could not be read. It has no report, so null stands in its place
    // and no values may be expected from it.
    const difference d = explain_difference("open day/c.mp4: No such file or directory", true, 3,
                                            paths, first, nullptr);
    EXPECT_EQ(facts_words(d), "");
    // The text begins with a line break and an indent, so it can be appended directly to a
    // message.
    EXPECT_EQ(difference_lines(d),
              "\n  make file 3 (day/c.mp4) readable, or join the others without it");
    const nlohmann::ordered_json entry = difference_json(d);
    // ordered_json keeps the order in which keys were added, which lets the whole dump be
    // compared. With no stream and no values to tell, those keys are left out instead of being
    // written as -1 or empty.
    EXPECT_EQ(entry.dump(), R"({"file":3,"path":"day/c.mp4","error":"open day/c.mp4: No such )"
                            R"(file or directory","advice":"make file 3 (day/c.mp4) readable, )"
                            R"(or join the others without it"})");
}

TEST(RefusalWordsTest, NamedFileAndStream) {
    EXPECT_EQ(named_file("codec mismatch: file 12 stream 3"), 12);
    EXPECT_EQ(named_stream("codec mismatch: file 12 stream 3"), 3);
    EXPECT_EQ(named_file("audio format mismatch: file 2"), 2);
    EXPECT_EQ(named_stream("audio format mismatch: file 2"), -1);
    // "profile 7" contains "file 7", so the word has to be matched from its start. Files count
    // from 1, which leaves 0 free to mean none.
    EXPECT_EQ(named_file("open profile 7.mp4: No such file or directory"), 0);
    // Streams count from 0, so none is -1 here. Neither "stream count" nor "3 streams" is a
    // stream's number, as the digits must follow the word.
    EXPECT_EQ(named_stream("stream count mismatch: file 2 has 3 streams (expected 2)"), -1);
}

} // namespace
} // namespace kestrin::cli
