#include "worker/parameter_sets.h"

#include "streams/configs/codec_config.h"

#include <climits>
#include <cstring>
#include <new>

namespace kestrin {
namespace {

// Muxers that write HEVC with start codes and reframe length-prefixed
// packets themselves, putting their header's sets before every random
// access picture, in front of the picture and after any sets the packet
// brought along, which would override them.
bool writes_hevc_start_codes(const AVFormatContext *output) {
    const char *name = output->oformat ? output->oformat->name : nullptr;
    return name && (std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "hevc") == 0);
}

} // namespace

bool parameter_sets::remember_first(const AVFormatContext *first, const AVFormatContext *output) {
    // Kept per input stream, so that a stream left out of the output keeps
    // the indices of the others.
    const int count = static_cast<int>(first->nb_streams);
    count_ = 0;
    streams_.reset(new (std::nothrow) stream_state[count > 0 ? count : 1]);
    if (!streams_)
        return false;
    count_ = count;
    for (int s = 0; s < count; ++s) {
        stream_state &st = streams_[s];
        const AVStream *in = first->streams[s];
        const AVCodecParameters *par = in->codecpar;
        st.codec = par->codec_id;
        if (!st.first.assign(par) || !st.previous.assign(par))
            return false;
        if (!has_in_band_sets(par->codec_id))
            continue;
        parameter_block sets;
        const int rc = read_in_band_sets(par->codec_id, st.first.bytes.get(), st.first.size, sets);
        if (rc == AVERROR(ENOMEM))
            return false;
        st.first_readable = rc >= 0;
        st.first_framing = sets.framing;
        // H.264 needs no such care: the muxer's own reframing stops adding
        // the header's sets once it has met sets in the stream.
        st.reframe = st.first_readable && par->codec_id == AV_CODEC_ID_HEVC &&
                     st.first_framing.length_size > 0 && writes_hevc_start_codes(output);
        // The filter is the one the muxer would have used, and it keeps
        // nothing from one packet to the next, so inputs configured alike
        // come out as they did. Should it refuse this input, the muxer meets
        // the packets as it always did.
        if (st.reframe && open_reframing(st, in) == AVERROR(ENOMEM))
            return false;
    }
    return true;
}

int parameter_sets::open_reframing(stream_state &st, const AVStream *in) {
    st.to_start_codes.reset();
    const AVBitStreamFilter *filter = av_bsf_get_by_name("hevc_mp4toannexb");
    AVBSFContext *ctx = nullptr;
    if (!filter)
        return AVERROR_BSF_NOT_FOUND;
    if (const int rc = av_bsf_alloc(filter, &ctx); rc < 0)
        return rc;
    bitstream_filter owned(ctx);
    if (const int rc = avcodec_parameters_copy(ctx->par_in, in->codecpar); rc < 0)
        return rc;
    ctx->time_base_in = in->time_base;
    if (const int rc = av_bsf_init(ctx); rc < 0)
        return rc;
    st.to_start_codes = std::move(owned);
    return 0;
}

config_outcome parameter_sets::open_later(const AVFormatContext *input, const stream_map &map) {
    for (int s = 0; s < count_ && s < static_cast<int>(input->nb_streams); ++s) {
        if (map.judge_later(s, input->streams[s]) == later_stream::skip)
            continue;
        const config_outcome outcome = open_stream(streams_[s], input->streams[s]);
        if (outcome != config_outcome::accepted)
            return outcome;
    }
    return config_outcome::accepted;
}

config_outcome parameter_sets::open_stream(stream_state &st, const AVStream *in) {
    const AVCodecParameters *par = in->codecpar;
    st.before_next = false;
    st.before_keys = false;
    st.sets.bytes.reset();
    st.sets.size = 0;
    const bool like_first = st.first.equals(par);
    const bool like_previous = st.previous.equals(par);
    if (like_first && like_previous && !st.in_band)
        return config_outcome::accepted;
    if (!like_previous && !st.previous.assign(par))
        return config_outcome::out_of_memory;

    const config_verdict verdict =
        judge_stream_config(par->codec_type, par->codec_id, st.first.view(), config_of(par));
    if (verdict == config_verdict::out_of_memory)
        return config_outcome::out_of_memory;
    if (verdict == config_verdict::refused)
        return config_outcome::refused;
    // An input configured like the first but not like the one before, or
    // after sets have gone in-band, hands its own too: the decoder was last
    // given another input's.
    if (verdict == config_verdict::joins && !has_in_band_sets(par->codec_id))
        return config_outcome::accepted;

    const config_bytes own = config_of(par);
    const int rc = read_in_band_sets(par->codec_id, own.data, own.size, st.sets);
    if (rc == AVERROR(ENOMEM))
        return config_outcome::out_of_memory;
    if (rc < 0)
        return config_outcome::refused;
    if (st.reframe) {
        // A filter made for this input puts its own sets before each of its
        // random access pictures, which is all the decoder needs.
        if (!st.to_start_codes)
            return config_outcome::refused;
        const int opened = open_reframing(st, in);
        if (opened < 0)
            return opened == AVERROR(ENOMEM) ? config_outcome::out_of_memory
                                             : config_outcome::refused;
        return config_outcome::accepted;
    }
    st.in_band = true;
    st.before_next = st.sets.size > 0;
    st.before_keys = st.sets.size > 0;
    return config_outcome::accepted;
}

int parameter_sets::prepare(AVPacket *pkt) {
    const int s = pkt->stream_index;
    if (s < 0 || s >= count_)
        return 0;
    stream_state &st = streams_[s];
    if (st.to_start_codes) {
        // One packet in gives one packet out.
        AVBSFContext *filter = st.to_start_codes.get();
        if (const int rc = av_bsf_send_packet(filter, pkt); rc < 0)
            return rc;
        return av_bsf_receive_packet(filter, pkt);
    }
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (!st.before_next && !(st.before_keys && key))
        return 0;
    st.before_next = false;

    const std::size_t body = static_cast<std::size_t>(pkt->size > 0 ? pkt->size : 0);
    constexpr std::size_t limit = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;
    if (st.sets.size > limit || body > limit - st.sets.size)
        return AVERROR(ENOMEM);
    const std::size_t total = st.sets.size + body;
    const std::size_t at = in_band_position(st.codec, st.sets.framing, pkt->data, body);
    AVBufferRef *buffer = av_buffer_alloc(total + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buffer)
        return AVERROR(ENOMEM);
    uint8_t *out = buffer->data;
    if (at > 0)
        std::memcpy(out, pkt->data, at);
    std::memcpy(out + at, st.sets.bytes.get(), st.sets.size);
    if (body > at)
        std::memcpy(out + at + st.sets.size, pkt->data + at, body - at);
    std::memset(out + total, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The packet owns the new buffer from here on; its old one is let go.
    av_buffer_unref(&pkt->buf);
    pkt->buf = buffer;
    pkt->data = buffer->data;
    pkt->size = static_cast<int>(total);
    return 0;
}

} // namespace kestrin
