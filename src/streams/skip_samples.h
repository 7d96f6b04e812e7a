// The samples a packet's side data declares unheard at its start and its end.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

namespace kestrin {

struct skip_samples {
    int64_t start = 0;
    int64_t end = 0;
    bool present = false;
};

inline skip_samples read_skip(const AVPacket *pkt) {
    skip_samples skip;
    std::size_t size = 0;
    const uint8_t *data = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (data && size >= 10) {
        skip.start = AV_RL32(data);
        skip.end = AV_RL32(data + 4);
        skip.present = true;
    }
    return skip;
}

} // namespace kestrin
