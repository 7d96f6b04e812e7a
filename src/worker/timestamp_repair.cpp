#include "worker/timestamp_repair.h"

#include <cstring>

namespace kestrin {

void ask_presentation_times(AVFormatContext *input) {
    // MOV, MP4 and Matroska time every packet they hold: their reads, the
    // most common, are spared the list the look-ahead keeps of every packet
    // (about 1 % of a join's instructions).
    const char *name = input->iformat ? input->iformat->name : "";
    if (std::strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2") == 0 || std::strcmp(name, "matroska,webm") == 0)
        return;
    input->flags |= AVFMT_FLAG_GENPTS;
}

bool timestamp_repair::setup(const AVFormatContext *output, int count) {
    const auto entries = static_cast<std::size_t>(count > 0 ? count : 0);
    last_dts_.reset(static_cast<int64_t *>(av_calloc(entries, sizeof(int64_t))));
    if (entries > 0 && !last_dts_)
        return false;
    for (std::size_t s = 0; s < entries; ++s)
        last_dts_[s] = AV_NOPTS_VALUE;
    equal_allowed_ = (output->oformat->flags & AVFMT_TS_NONSTRICT) != 0;
    return true;
}

void timestamp_repair::mend(int s, const AVStream *out, AVPacket *pkt) {
    int64_t &last = last_dts_[static_cast<std::size_t>(s)];
    if (last != AV_NOPTS_VALUE) {
        // The muxer takes a repeated decoding time only where the format
        // allows it, and from subtitles and data everywhere.
        const AVMediaType type = out->codecpar->codec_type;
        const bool equal_allowed =
            equal_allowed_ || type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA;
        const int64_t least = equal_allowed ? last : last + 1;
        if (pkt->dts == AV_NOPTS_VALUE) {
            // Matroska keeps no decoding times, so a join hands the muxer
            // B-frame video without them at every input's start; its own
            // guess would lie behind the input before.
            pkt->dts = last + 1;
        } else if (pkt->dts < least) {
            pkt->dts = least;
        }
        if (pkt->pts == AV_NOPTS_VALUE || pkt->pts < pkt->dts)
            pkt->pts = pkt->dts;
    } else if (pkt->dts != AV_NOPTS_VALUE &&
               (pkt->pts == AV_NOPTS_VALUE || pkt->pts < pkt->dts)) {
        // A stream's first packet that even the demuxer gave no time is
        // shown when it is decoded.
        pkt->pts = pkt->dts;
    }
    if (pkt->dts != AV_NOPTS_VALUE)
        last = pkt->dts;
}

} // namespace kestrin
