// How long a packet without a container duration lasts: a picture one frame
// at the stream's rate; an Opus packet what its table of contents says, one
// frame, two frames (codes 1 and 2), or the count a code 3 packet gives,
// which a damaged packet may put beyond the 120 ms any Opus packet holds;
// such a packet's length is unknown.
#include "ffmpeg_owners.h"
#include "worker/packet_duration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace kestrin {
namespace {

// The duration given to the first packet of an input that carries none: of
// a stream of `type` and `codec`, time bases and rates as `shape` sets them
// on the input stream and its output stream; the packet holds `bytes`.
int64_t first_packet_duration(AVMediaType type, AVCodecID codec,
                              const std::function<void(AVStream *in, AVStream *out)> &shape,
                              const std::vector<uint8_t> &bytes = {}) {
    output_context in_fmt(avformat_alloc_context());
    output_context out_fmt(avformat_alloc_context());
    AVStream *in = in_fmt ? avformat_new_stream(in_fmt.get(), nullptr) : nullptr;
    AVStream *out = out_fmt ? avformat_new_stream(out_fmt.get(), nullptr) : nullptr;
    packet pkt(av_packet_alloc());
    if (!in || !out || !pkt || av_new_packet(pkt.get(), static_cast<int>(bytes.size())) < 0) {
        ADD_FAILURE() << "out of memory";
        return -1;
    }
    for (AVStream *st : {in, out}) {
        st->codecpar->codec_type = type;
        st->codecpar->codec_id = codec;
    }
    in_fmt->iformat = av_find_input_format("matroska");
    shape(in, out);
    std::copy(bytes.begin(), bytes.end(), pkt->data);
    pkt->pts = pkt->dts = 0;
    pkt->duration = 0;

    packet_duration durations;
    if (!durations.setup({out})) {
        ADD_FAILURE() << "out of memory";
        return -1;
    }
    durations.start_input(in_fmt.get());
    const int64_t given = durations.settle(0, in, out, pkt.get());
    EXPECT_EQ(pkt->duration, given);
    return given;
}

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
    EXPECT_EQ(first_packet_duration(
                  AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_OPUS,
                  [&](AVStream *in, AVStream *out) {
                      in->codecpar->sample_rate = out->codecpar->sample_rate = 48000;
                      in->time_base = AVRational{1, 48000};
                      out->time_base = c.time_base;
                  },
                  c.bytes),
              c.duration);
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

struct video_case {
    const char *name;
    AVRational avg_frame_rate, r_frame_rate;
    AVRational time_base; // of both streams
    int64_t duration;
};

void PrintTo(const video_case &c, std::ostream *os) {
    *os << c.name;
}

class VideoPacketDuration : public testing::TestWithParam<video_case> {};

TEST_P(VideoPacketDuration, IsOneFrameAtTheStreamsRate) {
    const video_case &c = GetParam();
    EXPECT_EQ(first_packet_duration(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264,
                                    [&](AVStream *in, AVStream *out) {
                                        in->time_base = out->time_base = c.time_base;
                                        in->avg_frame_rate = c.avg_frame_rate;
                                        in->r_frame_rate = c.r_frame_rate;
                                    }),
              c.duration);
}

INSTANTIATE_TEST_SUITE_P(
    Video, VideoPacketDuration,
    testing::Values(
        video_case{"25_fps_at_90_khz", {25, 1}, {25, 1}, {1, 90000}, 3600},
        // 1001/30000 s is 33.37 ms.
        video_case{"ntsc_in_milliseconds", {30000, 1001}, {30000, 1001}, {1, 1000}, 33},
        video_case{"real_rate_without_average", {0, 1}, {50, 1}, {1, 1000}, 20}),
    [](const testing::TestParamInfo<video_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin
