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

class PresentationStart : public testing::TestWithParam<start_case> {};

TEST_P(PresentationStart, MovesTheStartByWhatIsUnheard) {
    const start_case &c = GetParam();
    output_context fmt(avformat_alloc_context());
    ASSERT_TRUE(fmt);
    AVStream *st = avformat_new_stream(fmt.get(), nullptr);
    ASSERT_TRUE(st);
    st->time_base = c.time_base;
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_AAC;
    st->codecpar->sample_rate = c.sample_rate;
    st->codecpar->initial_padding = c.initial_padding;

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

// An MP3 part declares the encoder delay of its Xing header as a skip, also
// where it only goes on from an earlier part: its first frame then draws on
// the bit reservoir (main_data_begin, the first 9 bits after the header and
// its CRC in MPEG-1, 8 in MPEG-2 and 2.5, above 0), and none of its samples
// is unheard. A first input, or a frame without reservoir, keeps the skip.
struct mp3_case {
    const char *name;
    std::vector<uint8_t> frame; // the packet's first bytes
    bool later;
    int64_t start; // for a first packet at 0 declaring 1105 samples unheard
};

void PrintTo(const mp3_case &c, std::ostream *os) {
    *os << c.name;
}

class Mp3Continuation : public testing::TestWithParam<mp3_case> {};

TEST_P(Mp3Continuation, KeepsTheDelayOfAnEncodersStartOnly) {
    const mp3_case &c = GetParam();
    output_context fmt(avformat_alloc_context());
    ASSERT_TRUE(fmt);
    AVStream *st = avformat_new_stream(fmt.get(), nullptr);
    ASSERT_TRUE(st);
    st->time_base = AVRational{1, 48000};
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_MP3;
    st->codecpar->sample_rate = 48000;

    audio_trim trim;
    trim.setup({st}, av_guess_format("mp3", nullptr, nullptr));
    trim.start_input(c.later);
    packet pkt(av_packet_alloc());
    ASSERT_EQ(av_new_packet(pkt.get(), 64), 0);
    std::fill(pkt->data, pkt->data + 64, uint8_t{0});
    std::copy(c.frame.begin(), c.frame.end(), pkt->data);
    pkt->pts = pkt->dts = 0;
    uint8_t *side = av_packet_new_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
    ASSERT_TRUE(side);
    std::fill(side, side + 10, uint8_t{0});
    AV_WL32(side, 1105);
    EXPECT_EQ(trim.presentation_start(0, st, pkt.get()), c.start);
}

// Headers: FF FB (MPEG-1 Layer III, no CRC), FF FA (with a CRC: two bytes
// before the side information), FF F3 (MPEG-2 Layer III, no CRC); then the
// bitrate and mode bytes.
INSTANTIATE_TEST_SUITE_P(
    Audio, Mp3Continuation,
    testing::Values(mp3_case{"mpeg1_fresh", {0xff, 0xfb, 0x90, 0x64, 0x00, 0x00}, true, 1105},
                    // main_data_begin 1: its top 8 bits 0, the ninth set.
                    mp3_case{"mpeg1_reservoir", {0xff, 0xfb, 0x90, 0x64, 0x00, 0x80}, true, 0},
                    mp3_case{"mpeg1_reservoir_first_input",
                             {0xff, 0xfb, 0x90, 0x64, 0x12, 0x00},
                             false,
                             1105},
                    mp3_case{"mpeg1_crc_fresh",
                             {0xff, 0xfa, 0x90, 0x64, 0xab, 0xcd, 0x00, 0x00},
                             true,
                             1105},
                    mp3_case{"mpeg1_crc_reservoir",
                             {0xff, 0xfa, 0x90, 0x64, 0x00, 0x00, 0x09, 0x00},
                             true,
                             0},
                    mp3_case{"mpeg2_reservoir", {0xff, 0xf3, 0x90, 0x64, 0x01}, true, 0},
                    mp3_case{"mpeg2_fresh", {0xff, 0xf3, 0x90, 0x64, 0x00, 0xff}, true, 1105}),
    [](const testing::TestParamInfo<mp3_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin
