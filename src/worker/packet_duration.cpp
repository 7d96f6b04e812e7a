#include "worker/packet_duration.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace kestrin {
namespace {

// How many of its usual durations a packet may last before its own is not
// believed, when it also lasts longer than its whole stream: a frame held
// long in variable-rate video stays within both.
constexpr int64_t MAX_USUAL = 64;

// The samples (at 48 kHz) of one Opus packet, from its table of contents;
// 0 when the packet is too short to say or claims what no Opus packet holds
// (no frames, or more than 120 ms: a damaged packet's length is unknown).
int64_t opus_samples(const AVPacket *pkt) {
    if (pkt->size < 1)
        return 0;
    const int config = pkt->data[0] >> 3;
    // Frame lengths in units of 2.5 ms: SILK 10-60 ms, hybrid 10-20 ms,
    // CELT 2.5-20 ms.
    static const int silk[] = {4, 8, 16, 24};
    static const int hybrid[] = {4, 8};
    static const int celt[] = {1, 2, 4, 8};
    const int units = config < 12 ? silk[config % 4] : config < 16 ? hybrid[config % 2] : celt[config % 4];
    int frames = 1;
    switch (pkt->data[0] & 3) {
    case 0:
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    case 3:
        if (pkt->size < 2)
            return 0;
        frames = pkt->data[1] & 0x3f;
        break;
    }
    constexpr int MAX_UNITS = 48; // 120 ms
    if (frames < 1 || frames * units > MAX_UNITS)
        return 0;
    return int64_t{frames} * units * 120;
}

} // namespace

int64_t frame_samples(const AVCodecParameters *par, const AVPacket *pkt) {
    if (par->sample_rate <= 0)
        return 0;
    if (par->codec_id == AV_CODEC_ID_OPUS)
        return opus_samples(pkt) * par->sample_rate / 48000;
    const int samples = av_get_audio_frame_duration2(const_cast<AVCodecParameters *>(par), pkt->size);
    return samples > 0 ? samples : 0;
}

bool packet_duration::setup(const std::vector<const AVStream *> &outputs) {
    try {
        streams_.assign(outputs.size(), stream_state{});
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (std::size_t s = 0; s < outputs.size(); ++s) {
        if (!outputs[s])
            continue;
        const AVMediaType type = outputs[s]->codecpar->codec_type;
        streams_[s].timed = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    }
    return true;
}

void packet_duration::start_input(const AVFormatContext *input) {
    // Ogg's reader takes each stream's duration from its final granule.
    const bool granules = std::strcmp(input->iformat->name, "ogg") == 0;
    for (std::size_t s = 0; s < streams_.size(); ++s) {
        stream_state &st = streams_[s];
        st.last = AV_NOPTS_VALUE;
        st.step = 0;
        st.end = AV_NOPTS_VALUE;
        if (!granules || s >= input->nb_streams)
            continue;
        const AVStream *in = input->streams[s];
        if (st.timed && in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            in->start_time != AV_NOPTS_VALUE && in->duration > 0 &&
            in->start_time <= INT64_MAX - in->duration)
            st.end = in->start_time + in->duration;
    }
}

void packet_duration::end_within(int s, AVPacket *pkt) const {
    const stream_state &st = streams_[static_cast<std::size_t>(s)];
    if (st.end != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->pts < st.end &&
        pkt->duration > st.end - pkt->pts)
        pkt->duration = st.end - pkt->pts;
}

int64_t packet_duration::usual(const stream_state &st, const AVStream *in, const AVStream *out,
                               const AVPacket *pkt) const {
    const AVCodecParameters *par = in->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational rate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            return av_rescale_q(1, av_inv_q(rate), out->time_base);
    } else if (par->sample_rate > 0) {
        int64_t samples = frame_samples(par, pkt);
        if (samples <= 0)
            samples = par->frame_size;
        if (samples > 0)
            return av_rescale_q(samples, AVRational{1, par->sample_rate}, out->time_base);
    }
    return st.step;
}

int64_t packet_duration::settle(int s, const AVStream *in, const AVStream *out, AVPacket *pkt) {
    stream_state &st = streams_[static_cast<std::size_t>(s)];
    if (!st.timed)
        return pkt->duration < 0 ? 0 : pkt->duration;
    const int64_t at = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (at != AV_NOPTS_VALUE) {
        if (st.last != AV_NOPTS_VALUE && at > st.last)
            st.step = at - st.last;
        st.last = at;
    }
    const int64_t expected = usual(st, in, out, pkt);
    const int64_t bound = std::max(expected, st.step);
    const int64_t whole = in->duration > 0 ? av_rescale_q(in->duration, in->time_base, out->time_base) : 0;
    if (pkt->duration < 0 ||
        (bound > 0 && pkt->duration > bound * MAX_USUAL && pkt->duration > whole))
        pkt->duration = 0;
    if (pkt->duration == 0)
        pkt->duration = expected;
    return pkt->duration;
}

} // namespace kestrin
