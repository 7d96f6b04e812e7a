// The probe report: its four shapes, byte for byte.
#include "inspect/independent_view.h"
#include "inspect/media_shelf.h"
#include "kestrin.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace {

using kestrin::test::shelf_test;

// Builds the report expected when opening fails, taking the message from av_strerror so that the
// expectation follows the linked FFmpeg. AVERROR(ENOENT), for instance, gives "open: No such file
// or directory". The message goes in unescaped, so a code whose text holds a quote or a backslash
// would not give valid JSON here.
std::string open_failed(int code) {
    char text[128];
    av_strerror(code, text, sizeof text);
    return std::string("{\"ok\":false,\"error\":\"open: ") + text + "\"}";
}

class ProbeMissing : public testing::Test {};

TEST_F(ProbeMissing, NullAndEmptyPathGiveTheEmptyPathText) {
    const char *first = kestrin_probe(nullptr);
    EXPECT_STREQ(first, "{\"ok\":false,\"error\":\"empty path\"}");
    const char *second = kestrin_probe("");
    // Both sides are const char *, so EXPECT_EQ compares addresses here, not text. A caller that
    // needs a report after the next probe must copy it first.
    EXPECT_EQ(second, first) << "one buffer for every report";
    EXPECT_STREQ(second, "{\"ok\":false,\"error\":\"empty path\"}");
}

struct open_case {
    const char *name;
    const char *media; // a shelf entry, or a scratch name when `scratch` is set
    bool scratch;
    int code;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const open_case &c, std::ostream *os) {
    *os << c.name;
}

class ProbeOpenFails : public shelf_test<testing::TestWithParam<open_case>> {};

TEST_P(ProbeOpenFails, CarriesFFmpegsText) {
    const open_case &c = GetParam();
    // The scratch name "." leads to the shelf's folder itself, which is how the EISDIR case gets a
    // directory to open. "nothing.mp4" must stay a name that no test here creates.
    const std::string path = c.scratch ? shelf_->scratch(c.media) : media(c.media);
    EXPECT_EQ(kestrin_probe(path.c_str()), open_failed(c.code));
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeOpenFails,
    testing::Values(open_case{"missing", "nothing.mp4", true, AVERROR(ENOENT)},
                    open_case{"folder", ".", true, AVERROR(EISDIR)},
                    open_case{"garbage", "garbage", false, AVERROR_INVALIDDATA},
                    open_case{"empty", "empty", false, AVERROR_INVALIDDATA},
                    open_case{"truncated", "truncated", false, AVERROR_INVALIDDATA}),
    [](const auto &info) { return std::string(info.param.name); });

// Files whose report is fixed by how they were made, written out whole.
struct report_case {
    const char *name;
    const char *media;
    const char *report;
};

void PrintTo(const report_case &c, std::ostream *os) {
    *os << c.name;
}

class ProbeReport : public shelf_test<testing::TestWithParam<report_case>> {};

TEST_P(ProbeReport, IsByteForByte) {
    EXPECT_STREQ(kestrin_probe(media(GetParam().media).c_str()), GetParam().report);
}

// Adjacent literals join into one string, so key order, spacing and the three decimals of fps are
// all part of the expectation. Numeric fields without a value are printed as 0, not left out.
INSTANTIATE_TEST_SUITE_P(
    Files, ProbeReport,
    testing::Values(
        report_case{"opened_without_stream_information", "no_stream_info",
                    "{\"ok\":false,\"error\":\"no stream info\"}"},
        report_case{"streamless_container_has_an_empty_array", "streamless_a",
                    "{\"ok\":true,\"duration_ms\":0,\"format\":\"ffmetadata\",\"streams\":[]}"},
        report_case{"attachment_is_other", "subs_attachment",
                    "{\"ok\":true,\"duration_ms\":100,\"format\":\"matroska,webm\",\"streams\":["
                    "{\"index\":0,\"type\":\"subtitle\",\"codec\":\"subrip\",\"width\":0,"
                    "\"height\":0,\"fps\":0.000,\"channels\":0,\"sample_rate\":0,\"bitrate\":0},"
                    "{\"index\":1,\"type\":\"other\",\"codec\":\"ttf\",\"width\":0,\"height\":0,"
                    "\"fps\":0.000,\"channels\":0,\"sample_rate\":0,\"bitrate\":0}]}"},
        report_case{"data_stream_is_other", "klv.ts",
                    "{\"ok\":true,\"duration_ms\":0,\"format\":\"mpegts\",\"streams\":["
                    "{\"index\":0,\"type\":\"other\",\"codec\":\"klv\",\"width\":0,"
                    "\"height\":0,\"fps\":0.000,\"channels\":0,\"sample_rate\":0,\"bitrate\":0}]}"}),
    [](const auto &info) { return std::string(info.param.name); });

class Probe : public shelf_test<> {};

// Probes one path twice, before and after a file exists there, so a failure kept for that path
// would show up in the second report.
TEST_F(Probe, FailureIsNotRemembered) {
    const std::string path = shelf_->scratch("appears_later.mp4");
    EXPECT_EQ(kestrin_probe(path.c_str()), open_failed(AVERROR(ENOENT)));
    std::filesystem::copy_file(media("av"), path);
    // The expectation is read from the shelf's clip, not from the copy; the two agree because the
    // bytes are the same and the report does not name its path.
    EXPECT_EQ(kestrin_probe(path.c_str()), kestrin::test::expected_report(media("av")));
}

// The report cuts its stream array after the object that took the text past
// 65023 bytes, and stays well-formed.
TEST_F(Probe, ManyStreamsAreCutAfterTheLimit) {
    const std::string report = kestrin_probe(media("many").c_str());
    const nlohmann::json doc = kestrin::test::parse_json(report.c_str());
    ASSERT_TRUE(doc.is_object());
    const auto &streams = doc["streams"];
    // The search for the last object below looks for a leading comma, which the first object
    // lacks, so at least two streams are needed.
    ASSERT_GT(streams.size(), 1u);
    ASSERT_LT(streams.size(), 700u);
    // Indices that run from 0 without a gap show that the cut dropped streams from the end only.
    for (std::size_t i = 0; i < streams.size(); ++i)
        ASSERT_EQ(streams[i]["index"], i);

    const std::string tail = "]}";
    ASSERT_EQ(report.substr(report.size() - tail.size()), tail);
    const std::size_t before_tail = report.size() - tail.size();
    // This offset equals the length of the text before the last object was added. If it were 64990
    // and the object with its comma took 150 bytes, before_tail would be 65140: the limit was
    // still unpassed at 64990 and passed at 65140, so the array ends there.
    const std::size_t last_object = report.rfind(",{\"index\":");
    ASSERT_NE(last_object, std::string::npos);
    EXPECT_GT(before_tail, 65023u) << "the last object passed the limit";
    EXPECT_LE(last_object, 65023u) << "the one before it had not";
}

struct shape_case {
    const char *name;
    const char *media;
};

void PrintTo(const shape_case &c, std::ostream *os) {
    *os << c.name;
}

// The expectation is computed from the same file at run time, since values such as the bit rate
// depend on the encoder that made the clip.
class ProbeShape : public shelf_test<testing::TestWithParam<shape_case>> {};

// Every field as an independent reader sees it, in the report's own format.
TEST_P(ProbeShape, MatchesAnIndependentReader) {
    const std::string &path = media(GetParam().media);
    EXPECT_EQ(kestrin_probe(path.c_str()), kestrin::test::expected_report(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeShape,
    testing::Values(shape_case{"video_and_audio", "av"}, shape_case{"audio_44k", "av_44k"},
                    shape_case{"mono", "av_mono"}, shape_case{"mpeg4", "av_mpeg4"},
                    shape_case{"fractional_fps", "video_12_5"}, shape_case{"pcm_wav", "wav_a"},
                    shape_case{"cropped_left_and_top", "av_cropped"},
                    shape_case{"cropped_left_and_top_mkv", "av_cropped_mkv"}),
    [](const auto &info) { return std::string(info.param.name); });

class ProbeLocale : public shelf_test<> {
  protected:
    // The locale belongs to the whole process. TearDown also runs after a skip or a failed
    // assertion, which only leave the test body, so later tests get the "C" locale back.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(ProbeLocale, FpsKeepsTheDecimalPointUnderACommaLocale) {
    // Asked for before the locale changes, so that a clip made on this first request is not made
    // under the comma locale.
    const std::string &path = media("video_12_5");
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/deps.sh adds locales-all)";
    // Proves that the locale really changes printf output; otherwise the checks below could pass
    // without testing anything.
    char sample[16];
    std::snprintf(sample, sizeof sample, "%.1f", 1.5);
    ASSERT_STREQ(sample, "1,5") << "the locale should print a decimal comma";
    const std::string report = kestrin_probe(path.c_str());
    EXPECT_NE(report.find("\"fps\":12.500,"), std::string::npos) << report;
    EXPECT_EQ(report.find("12,5"), std::string::npos) << report;
}

} // namespace
