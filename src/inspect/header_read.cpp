// Fills the stream information an MP4, MOV or Matroska header describes, as
// a full read would, without avformat_find_stream_info.
#include "inspect/header_read.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestrin {
namespace {

// A full read takes the header's frame rates where it gives both, and
// learns them from the packets otherwise.
// VP9's fields come from its first packet's frame header (frame_header),
// in Matroska, whose header gives its frame rates.
bool video_given(const AVStream *st, bool matroska, decoded_fields &fields) {
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->avg_frame_rate.num <= 0 ||
        st->r_frame_rate.num <= 0)
        return false;
    if (st->codecpar->codec_id == AV_CODEC_ID_VP9)
        return matroska && st->codecpar->format == AV_PIX_FMT_NONE;
    return st->codecpar->codec_id == AV_CODEC_ID_H264 &&
           derive_decoded_fields(st->codecpar, fields) && fields.field_order == AV_FIELD_PROGRESSIVE;
}

// Opus in Matroska, its OpusHead in CodecPrivate, at the 48 kHz it decodes
// at whatever rate its encoder was given.
bool audio_given(const AVStream *st, bool matroska) {
    const AVCodecParameters *par = st->codecpar;
    if (par->extradata_size <= 0 || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)
        return false;
    return par->codec_id == AV_CODEC_ID_AAC ||
           (matroska && par->codec_id == AV_CODEC_ID_OPUS && par->sample_rate == 48000);
}

} // namespace

bool header_leaves_starts(const AVFormatContext *ctx) {
    return std::strcmp(ctx->iformat->name, "matroska,webm") == 0;
}

bool header_gives_streams(const AVFormatContext *ctx, decoded_fields *fields) {
    const bool matroska = header_leaves_starts(ctx);
    if ((!matroska && std::strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) ||
        (ctx->ctx_flags & AVFMTCTX_NOHEADER) || ctx->nb_streams == 0 || ctx->nb_programs != 0 ||
        ctx->nb_chapters != 0)
        return false;
    bool timed = ctx->duration != AV_NOPTS_VALUE;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVStream *st = ctx->streams[s];
        const AVMediaType type = st->codecpar->codec_type;
        if ((!matroska && st->start_time == AV_NOPTS_VALUE) || st->time_base.num <= 0 ||
            st->time_base.den <= 0)
            return false;
        if (!(type == AVMEDIA_TYPE_VIDEO && video_given(st, matroska, fields[s])) &&
            !(type == AVMEDIA_TYPE_AUDIO && audio_given(st, matroska)))
            return false;
        timed = timed || st->duration != AV_NOPTS_VALUE;
    }
    return timed;
}

bool take_first_frame_fields(AVStream *st, const AVPacket *first) {
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    codec_context avctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    decoded_frame out(av_frame_alloc());
    if (!avctx || !out || avcodec_parameters_to_context(avctx.get(), st->codecpar) < 0)
        return false;
    // As the full read opens it: one thread, the stream's time base.
    avctx->pkt_timebase = st->time_base;
    dictionary options;
    av_dict_set(&options.entries, "threads", "1", 0);
    if (avcodec_open2(avctx.get(), codec, &options.entries) < 0 ||
        avcodec_send_packet(avctx.get(), first) < 0)
        return false;
    // The frame may be all priming, which the decoder then drops; what it
    // found in it stays in the context either way, as in the full read,
    // which decodes no further packet once it has these.
    const int received = avcodec_receive_frame(avctx.get(), out.get());
    if (received < 0 && received != AVERROR(EAGAIN))
        return false;
    codec_parameters found(avcodec_parameters_alloc());
    if (!found || avcodec_parameters_from_context(found.get(), avctx.get()) < 0)
        return false;
    if (!found->bits_per_coded_sample)
        found->bits_per_coded_sample = av_get_bits_per_sample(found->codec_id);
    return avcodec_parameters_copy(st->codecpar, found.get()) >= 0;
}

void apply_header_fields(const decoded_fields &fields, AVCodecParameters *par) {
    apply_decoded_fields(fields, par);
    par->field_order = fields.field_order;
    // The parameters hold a frame rate from FFmpeg 6.1 on.
#if LIBAVCODEC_VERSION_MAJOR >= 61
    par->framerate = fields.framerate;
#endif
}

// update_stream_timings (libavformat/demux.c) for a file of sound and
// pictures in one program; fill_all_stream_timings has nothing to add,
// every stream's start being known.
void fill_stream_timings(AVFormatContext *ctx) {
    int64_t start = INT64_MAX, end = INT64_MIN, duration = INT64_MIN;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVStream *st = ctx->streams[s];
        if (st->start_time != AV_NOPTS_VALUE) {
            const int64_t first = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
            start = std::min(start, first);
            int64_t last = AV_NOPTS_VALUE;
            if (st->duration != AV_NOPTS_VALUE)
                last = av_rescale_q_rnd(st->duration, st->time_base, AV_TIME_BASE_Q,
                                        static_cast<AVRounding>(AV_ROUND_NEAR_INF |
                                                                AV_ROUND_PASS_MINMAX));
            if (last != AV_NOPTS_VALUE &&
                (last > 0 ? first <= INT64_MAX - last : first >= INT64_MIN - last))
                end = std::max(end, last + first);
        }
        if (st->duration != AV_NOPTS_VALUE)
            duration = std::max(duration, av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
    }
    if (start != INT64_MAX) {
        ctx->start_time = start;
        if (end != INT64_MIN && end >= start && end - static_cast<uint64_t>(start) <= INT64_MAX)
            duration = std::max(duration, end - start);
    }
    if (duration != INT64_MIN && duration > 0 && ctx->duration == AV_NOPTS_VALUE)
        ctx->duration = duration;
    const int64_t size = ctx->pb ? avio_size(ctx->pb) : 0;
    if (size > 0 && ctx->duration > 0) {
        const double bit_rate = static_cast<double>(size) * 8.0 * AV_TIME_BASE /
                                static_cast<double>(ctx->duration);
        if (bit_rate >= 0 && bit_rate <= static_cast<double>(INT64_MAX))
            ctx->bit_rate = static_cast<int64_t>(bit_rate);
    }
    ctx->duration_estimation_method = AVFMT_DURATION_FROM_STREAM;
}

} // namespace kestrin
