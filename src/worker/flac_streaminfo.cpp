// The joined length and an unset checksum in FLAC's STREAMINFO.
#include "worker/flac_streaminfo.h"

#include "streams/configs/codec_config.h"
#include "streams/stream_groups.h"
#include "worker/flac_frames.h"

#include <cstring>
#include <new>

namespace kestrin {
namespace {

constexpr int STREAMINFO_SIZE = 34;

// The samples of one FLAC frame, from its header; 0 when the packet does
// not open with a frame header.
int64_t frame_samples(const uint8_t *p, int size) {
    flac_frame_header header;
    return read_flac_frame_header(p, size, header) ? header.samples : 0;
}

int streaminfo_offset(const AVCodecParameters *par) {
    return flac_streaminfo_offset(config_of(par));
}

// Writes the block sizes where known, and frame sizes of 0 (unknown).
void set_sizes(uint8_t *info, int64_t smallest, int64_t largest) {
    auto put16 = [](uint8_t *at, int64_t v) {
        if (v > 0 && v <= 0xffff) {
            at[0] = static_cast<uint8_t>(v >> 8);
            at[1] = static_cast<uint8_t>(v);
        }
    };
    put16(info, smallest);
    put16(info + 2, largest);
    std::memset(info + 4, 0, 6);
}

// Writes the 36-bit total sample count and zeroes the MD5.
void set_length(uint8_t *info, int64_t samples) {
    const uint64_t n = samples < 0 ? 0 : static_cast<uint64_t>(samples) & ((uint64_t{1} << 36) - 1);
    info[13] = static_cast<uint8_t>((info[13] & 0xf0) | (n >> 32));
    for (int i = 0; i < 4; ++i)
        info[14 + i] = static_cast<uint8_t>(n >> (8 * (3 - i)));
    std::memset(info + 18, 0, 16);
}

// The raw FLAC muxer, Matroska and MP4 take a new configuration after the
// last packet and rewrite their header with it; others (Ogg) do not.
bool rewrites_configuration(const AVOutputFormat *format) {
    const char *name = format->name ? format->name : "";
    return std::strcmp(name, "flac") == 0 || std::strcmp(name, "matroska") == 0 ||
           std::strcmp(name, "mp4") == 0;
}

} // namespace

void unset_flac_length(AVFormatContext *output) {
    if (rewrites_configuration(output->oformat))
        return;
    for (unsigned s = 0; s < output->nb_streams; ++s) {
        AVCodecParameters *par = output->streams[s]->codecpar;
        const int offset = par->codec_id == AV_CODEC_ID_FLAC ? streaminfo_offset(par) : -1;
        if (offset >= 0)
            set_length(par->extradata + offset, 0);
    }
}

bool flac_streaminfo::setup(const AVFormatContext *output) {
    count_ = static_cast<int>(output->nb_streams);
    streams_.reset(new (std::nothrow) stream_count[count_ > 0 ? count_ : 1]);
    if (!streams_)
        return false;
    for (int s = 0; s < count_; ++s) {
        const AVCodecParameters *par = output->streams[s]->codecpar;
        // IAMF's substreams share one configuration, in the group's own
        // descriptors, which bounds every substream's blocks: it stays the
        // first input's, as their muxer writes it.
        streams_[s].flac = par->codec_id == AV_CODEC_ID_FLAC && streaminfo_offset(par) >= 0 &&
                           stream_group_of(output, s) < 0;
        any_ = any_ || streams_[s].flac;
    }
    return true;
}

void flac_streaminfo::count(const AVStream *out, const AVPacket *pkt) {
    const int s = out->index;
    if (!any_ || s < 0 || s >= count_ || !streams_[s].flac)
        return;
    stream_count &st = streams_[s];
    int64_t samples = frame_samples(pkt->data, pkt->size);
    if (samples == 0 && pkt->duration > 0 && out->codecpar->sample_rate > 0)
        samples = av_rescale_q(pkt->duration, out->time_base, {1, out->codecpar->sample_rate});
    st.samples += samples;
    if (st.last > 0 && (st.smallest == 0 || st.last < st.smallest))
        st.smallest = st.last;
    if (samples > st.largest)
        st.largest = samples;
    st.last = samples;
    const int64_t at = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (at != AV_NOPTS_VALUE) {
        const int64_t end = at + (pkt->duration > 0 ? pkt->duration : 1);
        if (st.end == AV_NOPTS_VALUE || end > st.end)
            st.end = end;
    }
}

int flac_streaminfo::finish(AVFormatContext *output) {
    // The raw FLAC muxer takes STREAMINFO alone; Matroska and MP4 take a
    // configuration shaped like the one they were given. Other muxers would
    // not rewrite their header, and might write the empty packet out.
    if (!rewrites_configuration(output->oformat))
        return 0;
    const bool raw = std::strcmp(output->oformat->name, "flac") == 0;
    for (int s = 0; any_ && s < count_; ++s) {
        const stream_count &st = streams_[s];
        if (!st.flac || st.samples == 0)
            continue;
        const AVCodecParameters *par = output->streams[s]->codecpar;
        const int offset = streaminfo_offset(par);
        const int size = raw ? STREAMINFO_SIZE : par->extradata_size;
        packet pkt(av_packet_alloc());
        uint8_t *side =
            pkt ? av_packet_new_side_data(pkt.get(), AV_PKT_DATA_NEW_EXTRADATA, size) : nullptr;
        if (!side)
            return AVERROR(ENOMEM);
        std::memcpy(side, par->extradata + (raw ? offset : 0), size);
        set_length(side + (raw ? 0 : offset), st.samples);
        set_sizes(side + (raw ? 0 : offset), st.smallest, st.largest);
        pkt->stream_index = s;
        pkt->pts = pkt->dts = st.end == AV_NOPTS_VALUE ? 0 : st.end;
        if (const int rc = av_interleaved_write_frame(output, pkt.get()); rc < 0)
            return rc;
    }
    return 0;
}

} // namespace kestrin
