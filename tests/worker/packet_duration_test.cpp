// How long an Opus packet without a container duration lasts, from its table
// of contents: one frame, two frames (codes 1 and 2), or the count a code 3
// packet gives, which a damaged packet may put beyond the 120 ms any Opus
// packet holds; such a packet's length is unknown.
#include "ffmpeg_owners.h"
#include "worker/packet_duration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace kestrin {
namespace {

struct opus_case {
    const char *name;
    std::vector<uint8_t> bytes; // the packet: its TOC, then for code 3 a frame count
    AVRational time_base;       // of the output stream
    int64_t duration;           // what the packet is given
};

void PrintTo(const opus_case &c, std::ostream *os) {
    *os << c.name;
}

class OpusPacketDuration : public testing::TestWithParam<opus_case> {};

TEST_P(OpusPacketDuration, ComesFromTheTableOfContents) {
    const opus_case &c = GetParam();
    output_context in_fmt(avformat_alloc_context());
    output_context out_fmt(avformat_alloc_context());
    ASSERT_TRUE(in_fmt && out_fmt);
    AVStream *in = avformat_new_stream(in_fmt.get(), nullptr);
    AVStream *out = avformat_new_stream(out_fmt.get(), nullptr);
    ASSERT_TRUE(in && out);
    for (AVStream *st : {in, out}) {
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AV_CODEC_ID_OPUS;
        st->codecpar->sample_rate = 48000;
    }
    in->time_base = AVRational{1, 48000};
    out->time_base = c.time_base;

    packet_duration durations;
    ASSERT_TRUE(durations.setup({out}));
    durations.start_input();
    packet pkt(av_packet_alloc());
    ASSERT_TRUE(pkt);
    ASSERT_EQ(av_new_packet(pkt.get(), static_cast<int>(c.bytes.size())), 0);
    std::copy(c.bytes.begin(), c.bytes.end(), pkt->data);
    pkt->pts = pkt->dts = 0;
    pkt->duration = 0;
    EXPECT_EQ(durations.settle(0, in, out, pkt.get()), c.duration);
    EXPECT_EQ(pkt->duration, c.duration);
}

// TOC byte: configuration << 3 | code. Configuration 31 is CELT at 20 ms,
// 13 hybrid at 20 ms, 3 SILK at 60 ms, 0 SILK at 10 ms.
constexpr AVRational samples{1, 48000};
constexpr AVRational milliseconds{1, 1000};

INSTANTIATE_TEST_SUITE_P(
    Opus, OpusPacketDuration,
    testing::Values(
        opus_case{"one_frame", {31 << 3 | 0}, samples, 960},
        opus_case{"two_equal_frames", {31 << 3 | 1}, samples, 1920},
        opus_case{"two_frames_of_their_own_sizes", {31 << 3 | 2}, samples, 1920},
        opus_case{"two_frames_in_milliseconds", {31 << 3 | 1}, milliseconds, 40},
        opus_case{"two_frames_of_60_ms", {3 << 3 | 1}, samples, 5760},
        opus_case{"six_frames_of_20_ms", {31 << 3 | 3, 6}, samples, 5760},
        opus_case{"seven_frames_of_20_ms", {31 << 3 | 3, 7}, samples, 0},
        // A damaged packet's count: 61 hybrid frames of 20 ms, whose samples
        // times the rate overflow 32 bits, and 63 SILK frames of 10 ms.
        opus_case{"sixty_one_frames_of_20_ms", {13 << 3 | 3, 61}, samples, 0},
        opus_case{"sixty_three_frames_of_10_ms", {0 << 3 | 3, 63}, samples, 0},
        opus_case{"no_frames", {31 << 3 | 3, 0}, samples, 0},
        opus_case{"count_cut_off", {31 << 3 | 3}, samples, 0}),
    [](const testing::TestParamInfo<opus_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin
