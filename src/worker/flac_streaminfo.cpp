// The joined length and an unset checksum in FLAC's STREAMINFO.
#include "worker/flac_streaminfo.h"

#include "worker/configs/codec_config.h"

#include <cstring>
#include <new>

namespace kestrin {
namespace {

constexpr int STREAMINFO_SIZE = 34;

// The samples of one FLAC frame, from its header's block size code; 0 when
// the packet does not open with a frame header.
int64_t frame_samples(const uint8_t *p, int size) {
    if (size < 5 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
        return 0;
    const unsigned code = p[2] >> 4;
    if (code == 1)
        return 192;
    if (code >= 2 && code <= 5)
        return int64_t{576} << (code - 2);
    if (code >= 8)
        return int64_t{256} << (code - 8);
    if (code != 6 && code != 7)
        return 0;
    // The block size follows the frame or sample number, coded like UTF-8
    // in one to seven bytes.
    int number = 1;
    for (unsigned lead = p[4]; number < 9 && (lead & 0x80); lead <<= 1)
        ++number;
    if (number == 2 || number == 9)
        return 0;
    const int at = 4 + (number == 1 ? 1 : number - 1);
    if (code == 6)
        return at < size ? int64_t{p[at]} + 1 : 0;
    return at + 1 < size ? (int64_t{p[at]} << 8 | p[at + 1]) + 1 : 0;
}

int streaminfo_offset(const AVCodecParameters *par) {
    return flac_streaminfo_offset(config_of(par));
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

void allow_flac_in_mp4(AVFormatContext *output) {
    if (!output->oformat->name || std::strcmp(output->oformat->name, "mp4") != 0)
        return;
    for (unsigned s = 0; s < output->nb_streams; ++s)
        if (output->streams[s]->codecpar->codec_id == AV_CODEC_ID_FLAC)
            output->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
}

bool flac_streaminfo::setup(const AVFormatContext *output) {
    count_ = static_cast<int>(output->nb_streams);
    streams_.reset(new (std::nothrow) stream_count[count_ > 0 ? count_ : 1]);
    if (!streams_)
        return false;
    for (int s = 0; s < count_; ++s) {
        const AVCodecParameters *par = output->streams[s]->codecpar;
        streams_[s].flac = par->codec_id == AV_CODEC_ID_FLAC && streaminfo_offset(par) >= 0;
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
        pkt->stream_index = s;
        pkt->pts = pkt->dts = st.end == AV_NOPTS_VALUE ? 0 : st.end;
        if (const int rc = av_interleaved_write_frame(output, pkt.get()); rc < 0)
            return rc;
    }
    return 0;
}

} // namespace kestrin
