// Where a later input's audio starts: the first sample to be heard, from the
// skip its first packet declares or the codec delay, and no start at all
// moved by a skip no player could honour (a damaged file's) or declared by a
// part that goes on from an earlier one.
#include "ffmpeg_owners.h"
#include "worker/audio_trim.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace kestrin {
namespace {

constexpr int64_t no_skip = -1;

struct start_case {
    const char *name;
    int sample_rate;  // of the input stream
    AVRational time_base;
    int initial_padding;
    int64_t skip;     // skip side data's start samples, or no_skip
    int64_t pts;
    int64_t start;    // what presentation_start gives
    int64_t lead_samples;
};

void PrintTo(const start_case &c, std::ostream *os) {
    *os << c.name;
}

constexpr int64_t far = std::numeric_limits<int64_t>::max() - 100;

// An audio stream of `fmt` as a demuxer would describe it.
AVStream *audio_stream(AVFormatContext *fmt, AVCodecID codec, int sample_rate, AVRational time_base,
                       int initial_padding = 0) {
    AVStream *st = avformat_new_stream(fmt, nullptr);
    if (!st)
        return nullptr;
    st->time_base = time_base;
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = codec;
    st->codecpar->sample_rate = sample_rate;
    st->codecpar->initial_padding = initial_padding;
    return st;
}

class PresentationStart : public testing::TestWithParam<start_case> {};

TEST_P(PresentationStart, MovesTheStartByWhatIsUnheard) {
    const start_case &c = GetParam();
    output_context fmt(avformat_alloc_context());
    ASSERT_TRUE(fmt);
    AVStream *st =
        audio_stream(fmt.get(), AV_CODEC_ID_AAC, c.sample_rate, c.time_base, c.initial_padding);
    ASSERT_TRUE(st);

    // The output stream is followed as audio; the input's own rate is what
    // may be damaged.
    output_context out_fmt(avformat_alloc_context());
    AVStream *out = avformat_new_stream(out_fmt.get(), nullptr);
    ASSERT_TRUE(out);
    out->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    out->codecpar->sample_rate = 48000;
    out->time_base = AVRational{1, 48000};

    audio_trim trim;
    trim.setup({out}, av_guess_format("matroska", nullptr, nullptr));
    trim.start_input(true);

    packet pkt(av_packet_alloc());
    pkt->pts = c.pts;
    pkt->dts = c.pts;
    if (c.skip != no_skip) {
        uint8_t *side = av_packet_new_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
        ASSERT_TRUE(side);
        AV_WL32(side, static_cast<uint32_t>(c.skip));
        AV_WL32(side + 4, 0);
        side[8] = side[9] = 0;
    }
    EXPECT_EQ(trim.presentation_start(0, st, pkt.get()), c.start);
    EXPECT_EQ(trim.lead_samples(0), c.lead_samples);
}

INSTANTIATE_TEST_SUITE_P(
    Audio, PresentationStart,
    testing::Values(
        start_case{"skip_in_samples", 48000, {1, 48000}, 0, 1024, 0, 1024, 1024},
        start_case{"skip_over_padding", 48000, {1, 48000}, 2112, 960, 500, 1460, 960},
        start_case{"padding_in_milliseconds", 48000, {1, 1000}, 2112, no_skip, 10, 54, 2112},
        start_case{"negative_padding", 48000, {1, 1000}, -2112, no_skip, 10, 10, 0},
        // No sample rate: the skip cannot be put in time (its rescale fails).
        start_case{"skip_without_rate", 0, {1, 48000}, 0, 1024, 7, 7, 0},
        // A start so late that no skip can be added to it.
        start_case{"start_at_the_end_of_time", 48000, {1, 48000}, 0, 1024, far, far, 0}),
    [](const testing::TestParamInfo<start_case> &info) { return std::string(info.param.name); });

// A cut part declares its source's encoder delay as a skip, also where it
// only goes on from an earlier part. An MP3 part's first frame then draws on
// the bit reservoir (main_data_begin, the first 9 bits after the header and
// its CRC in MPEG-1, 8 in MPEG-2 and 2.5, above 0); an Opus part in Ogg
// starts past granule 0, where a fresh encoder's first packet lies a
// pre-skip before it. Such a part has no sample unheard; a first input, a
// fresh stream, or Opus whose times are no granules keeps the skip.
struct continuation_case {
    const char *name;
    AVCodecID codec;
    const char *format;         // the input's
    std::vector<uint8_t> frame; // the packet's first bytes
    bool later;
    int64_t pts; // of the first packet, declaring 312 samples unheard
    int64_t start;
};

void PrintTo(const continuation_case &c, std::ostream *os) {
    *os << c.name;
}

class PartContinuation : public testing::TestWithParam<continuation_case> {};

TEST_P(PartContinuation, KeepsTheSkipOfAnEncodersStartOnly) {
    const continuation_case &c = GetParam();
    output_context fmt(avformat_alloc_context());
    ASSERT_TRUE(fmt);
    AVStream *st = audio_stream(fmt.get(), c.codec, 48000, AVRational{1, 48000}, 312);
    ASSERT_TRUE(st);
    audio_trim trim;
    trim.setup({st}, av_guess_format("matroska", nullptr, nullptr));
    trim.start_input(c.later, av_find_input_format(c.format));
    packet pkt(av_packet_alloc());
    ASSERT_EQ(av_new_packet(pkt.get(), 64), 0);
    std::fill(pkt->data, pkt->data + 64, uint8_t{0});
    std::copy(c.frame.begin(), c.frame.end(), pkt->data);
    pkt->pts = pkt->dts = c.pts;
    uint8_t *side = av_packet_new_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
    ASSERT_TRUE(side);
    std::fill(side, side + 10, uint8_t{0});
    AV_WL32(side, 312);
    EXPECT_EQ(trim.presentation_start(0, st, pkt.get()), c.start);
}

// MP3 headers: FF FB (MPEG-1 Layer III, no CRC), FF FA (with a CRC: two
// bytes before the side information), FF F3 (MPEG-2 Layer III, no CRC);
// then the bitrate and mode bytes. Opus: a CELT-only 20 ms frame's TOC.
constexpr AVCodecID MP3 = AV_CODEC_ID_MP3;
constexpr AVCodecID OPUS = AV_CODEC_ID_OPUS;
INSTANTIATE_TEST_SUITE_P(
    Audio, PartContinuation,
    testing::Values(
        continuation_case{"mp3_fresh", MP3, "mp3", {0xff, 0xfb, 0x90, 0x64, 0x00, 0x00}, true, 0, 312},
        // main_data_begin 1: its top 8 bits 0, the ninth set.
        continuation_case{"mp3_reservoir", MP3, "mp3", {0xff, 0xfb, 0x90, 0x64, 0x00, 0x80}, true, 0, 0},
        continuation_case{"mp3_reservoir_first_input", MP3, "mp3",
                          {0xff, 0xfb, 0x90, 0x64, 0x12, 0x00}, false, 0, 312},
        continuation_case{"mp3_crc_fresh", MP3, "mp3",
                          {0xff, 0xfa, 0x90, 0x64, 0xab, 0xcd, 0x00, 0x00}, true, 0, 312},
        continuation_case{"mp3_crc_reservoir", MP3, "mp3",
                          {0xff, 0xfa, 0x90, 0x64, 0x00, 0x00, 0x09, 0x00}, true, 0, 0},
        continuation_case{"mpeg2_reservoir", MP3, "mp3", {0xff, 0xf3, 0x90, 0x64, 0x01}, true, 0, 0},
        continuation_case{"mpeg2_fresh", MP3, "mp3", {0xff, 0xf3, 0x90, 0x64, 0x00, 0xff}, true, 0, 312},
        continuation_case{"opus_ogg_fresh", OPUS, "ogg", {0xfc}, true, -312, 0},
        continuation_case{"opus_ogg_cut", OPUS, "ogg", {0xfc}, true, 0, 0},
        continuation_case{"opus_ogg_cut_first_input", OPUS, "ogg", {0xfc}, false, 0, 312},
        continuation_case{"opus_matroska", OPUS, "matroska", {0xfc}, true, 0, 312}),
    [](const testing::TestParamInfo<continuation_case> &info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace kestrin
