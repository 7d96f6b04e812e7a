// The timestamps a muxer would refuse, mended as the packets leave: a first
// packet presented before it is decoded, a decoding time that repeats or
// goes back, one that is missing; a packet the muxer takes passes as it is.
#include "ffmpeg_owners.h"
#include "worker/timestamp_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace kestrin {
namespace {

constexpr int64_t none = AV_NOPTS_VALUE;

struct stamps {
    int64_t pts, dts;
};

struct repair_case {
    const char *name;
    const char *format;          // the output's
    std::vector<stamps> given;   // packets of one video stream, in order
    std::vector<stamps> written; // what the muxer is handed
};

void PrintTo(const repair_case &c, std::ostream *os) {
    *os << c.name;
}

class TimestampRepair : public testing::TestWithParam<repair_case> {};

TEST_P(TimestampRepair, HandsTheMuxerWhatItTakes) {
    const repair_case &c = GetParam();
    AVFormatContext *raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, c.format, nullptr), 0);
    output_context fmt(raw);
    AVStream *st = avformat_new_stream(fmt.get(), nullptr);
    ASSERT_TRUE(st);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;

    timestamp_repair repair;
    ASSERT_TRUE(repair.setup(fmt.get(), 1));
    packet pkt(av_packet_alloc());
    ASSERT_TRUE(pkt);
    ASSERT_EQ(c.given.size(), c.written.size());
    for (std::size_t i = 0; i < c.given.size(); ++i) {
        SCOPED_TRACE(i);
        pkt->pts = c.given[i].pts;
        pkt->dts = c.given[i].dts;
        repair.mend(0, st, pkt.get());
        EXPECT_EQ(pkt->pts, c.written[i].pts);
        EXPECT_EQ(pkt->dts, c.written[i].dts);
        EXPECT_EQ(repair.last_dts(0), c.written[i].dts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packets, TimestampRepair,
    testing::Values(
        repair_case{"in_order", "mp4", {{2, 0}, {4, 1}, {3, 2}}, {{2, 0}, {4, 1}, {3, 2}}},
        // A first packet shown before it is decoded is shown when decoded.
        repair_case{"first_presented_before_decoded", "mp4", {{5, 10}, {12, 11}}, {{10, 10}, {12, 11}}},
        repair_case{"later_presented_before_decoded", "mp4", {{0, 0}, {3, 5}}, {{0, 0}, {5, 5}}},
        repair_case{"repeated_decoding_time", "mp4", {{0, 0}, {4, 0}}, {{0, 0}, {4, 1}}},
        // Matroska takes a decoding time twice.
        repair_case{"repeated_where_the_format_takes_it", "matroska", {{0, 0}, {4, 0}}, {{0, 0}, {4, 0}}},
        repair_case{"decoding_time_going_back", "mp4", {{5, 5}, {9, 3}}, {{5, 5}, {9, 6}}},
        repair_case{"decoding_time_missing", "matroska", {{0, 0}, {3, none}}, {{0, 0}, {3, 1}}}),
    [](const testing::TestParamInfo<repair_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin
