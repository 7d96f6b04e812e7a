// How the check opens and reads each file: for a join, a read the worker can
// take without decoding a picture the configuration records describe.
#include "inspect/frame_header.h"
#include "inspect/header_read.h"
#include "inspect/inspect.h"
#include "streams/in_band_read.h"
#include "streams/kept_info.h"
#include "streams/sequence_header.h"
#include "streams/skip_samples.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace kestrin {
namespace {

constexpr int READ_AGAIN = 1;

bool is_mov(const AVFormatContext *ctx) {
    return std::strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

// What a full read does for a picture it decodes, inside the decoder; the
// decoders of covers and of other codecs read as read_stream_info reads.
void skip_loop_filter(AVDictionary **set) { av_dict_set(set, "skip_loop_filter", "all", 0); }

// How a stream's first pictures' fields are known without decoding them,
// or its first frame's without decoding the stream's pictures.
enum class derivation { none, record, frame_header, first_frame };

// What a full read of a Matroska file reads before it stops, against what
// the read given the record's fields reads: the demuxer times the first
// packets alike, but a full read leaves an audio stream's first packet
// without a duration unless that stream's second packet came before it
// stopped, and the given read gives it one. The full read stops at an H.264
// stream's (delay + 2)th packet, its first timestamp then known (at its
// eighth without a delay: the decoder reports the seventh picture), once
// every stream's first packet is in.
struct matroska_layout {
    std::unique_ptr<int[]> seen;
    std::unique_ptr<int64_t[]> first_pts;
    unsigned waiting = 0;     // streams whose packet that matters is not read yet
    int64_t bytes = 0;        // read so far, against the read's probing size
    bool audio_after = false; // an audio stream's second packet came after the stop
    bool stopped = false;     // the full read would have stopped by now
    bool long_wait = false;   // a stop packet came late enough to be near the read's duration limit
};

int stop_packet(const AVCodecParameters *par) {
    if (par->codec_type != AVMEDIA_TYPE_VIDEO)
        return 1;
    return par->video_delay > 0 ? par->video_delay + 2 : PACKETS_DECODED;
}

bool start_layout(const AVFormatContext *ctx, matroska_layout &layout) {
    const unsigned n = ctx->nb_streams;
    layout.seen.reset(new (std::nothrow) int[n]());
    layout.first_pts.reset(new (std::nothrow) int64_t[n]);
    if (!layout.seen || !layout.first_pts)
        return false;
    for (unsigned s = 0; s < n; ++s) {
        layout.first_pts[s] = AV_NOPTS_VALUE;
        const AVCodecParameters *par = ctx->streams[s]->codecpar;
        layout.waiting += par->codec_type == AVMEDIA_TYPE_VIDEO;
        layout.waiting += par->codec_type == AVMEDIA_TYPE_AUDIO;
    }
    return true;
}

// Where a full read starts a stream timed by its first packet: a packet
// whose leading samples the demuxer declares unheard (a Matroska codec
// delay, as newer FFmpeg reads it) starts the stream after them.
int64_t first_heard(const AVStream *st, const AVPacket *pkt) {
    const int64_t skip = read_skip(pkt).start;
    const int rate = st->codecpar->sample_rate;
    if (pkt->pts == AV_NOPTS_VALUE || rate <= 0 || skip == 0)
        return pkt->pts;
    return av_sat_add64(pkt->pts, av_rescale_q(skip, AVRational{1, rate}, st->time_base));
}

// Notes a packet, in the file's order; false once the layout is settled.
bool note_packet(const AVFormatContext *ctx, const AVPacket *pkt, matroska_layout &layout) {
    const int s = pkt->stream_index;
    const AVCodecParameters *par = ctx->streams[s]->codecpar;
    const int nth = ++layout.seen[s];
    if (nth == 1)
        layout.first_pts[s] = first_heard(ctx->streams[s], pkt);
    layout.bytes += pkt->size;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && nth == stop_packet(par)) {
        --layout.waiting;
        // The full read also stops after this much of a stream; half of it
        // leaves room for how it counts the packets' durations.
        const int64_t limit =
            ctx->max_analyze_duration > 0 ? ctx->max_analyze_duration : 5 * int64_t{AV_TIME_BASE};
        const AVStream *st = ctx->streams[s];
        layout.long_wait = layout.long_wait || pkt->pts == AV_NOPTS_VALUE ||
                           layout.first_pts[s] == AV_NOPTS_VALUE ||
                           av_rescale_q(pkt->pts - layout.first_pts[s], st->time_base,
                                        AV_TIME_BASE_Q) >= limit / 2;
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && nth == 2) {
        --layout.waiting;
        layout.audio_after = layout.audio_after || layout.stopped;
    }
    bool all_stopped = true;
    for (unsigned t = 0; t < ctx->nb_streams; ++t)
        all_stopped = all_stopped && layout.seen[t] >= stop_packet(ctx->streams[t]->codecpar);
    layout.stopped = layout.stopped || all_stopped;
    return layout.waiting > 0;
}

// Whether the read given the record's fields reads what a full read would:
// every audio stream's second packet came before the full read would stop,
// and the full read would not stop sooner on its probing size.
bool layout_serves(const AVFormatContext *ctx, const matroska_layout &layout, bool at_end) {
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVCodecParameters *par = ctx->streams[s]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && layout.seen[s] < 2)
            return false;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && layout.seen[s] < stop_packet(par) && !at_end)
            return false;
    }
    return !layout.audio_after && !layout.long_wait && layout.bytes < ctx->probesize;
}

// A full read sets a Matroska video stream's start from its first packet
// and leaves its duration unknown; the given read, having timed no packet
// of it, would take the container's. The container starts with its
// earliest stream.
void fix_matroska_starts(AVFormatContext *ctx, const matroska_layout &layout) {
    int64_t start = INT64_MAX;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        AVStream *st = ctx->streams[s];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            st->start_time = layout.first_pts[s];
            st->duration = AV_NOPTS_VALUE;
        }
        if (st->start_time != AV_NOPTS_VALUE)
            start = std::min(start, av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
    }
    if (start != INT64_MAX)
        ctx->start_time = start;
}

// The first packets of every derived stream carry no parameter set or SEI
// message that the decoder of a full read would have taken over the
// record's; a VP9 stream's first packet, the one a full read decodes, gives
// its fields.
bool packets_keep_fields(AVFormatContext *ctx, const derivation *derived, decoded_fields *fields,
                         matroska_layout *layout, bool &saw_packet, bool parsed = true) {
    packet pkt(av_packet_alloc());
    if (!pkt)
        return false;
    std::unique_ptr<int[]> seen(new (std::nothrow) int[ctx->nb_streams]());
    if (!seen)
        return false;
    unsigned pending = 0, headers = 0;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        pending += derived[s] == derivation::record;
        headers += derived[s] == derivation::frame_header || derived[s] == derivation::first_frame;
    }
    bool laying = layout != nullptr;
    for (int n = 0; (pending > 0 || headers > 0 || laying) && n < PACKETS_READ; ++n) {
        const int rc = av_read_frame(ctx, pkt.get());
        if (rc == AVERROR_EOF)
            return headers == 0 && (!layout || layout_serves(ctx, *layout, true));
        if (rc < 0)
            return false;
        saw_packet = true;
        const int s = pkt->stream_index;
        if (laying)
            laying = note_packet(ctx, pkt.get(), *layout);
        bool keeps = true;
        if (derived[s] == derivation::record && seen[s] < PACKETS_DECODED) {
            keeps = packet_keeps_fields(ctx->streams[s]->codecpar, pkt.get());
            if (++seen[s] == PACKETS_DECODED)
                --pending;
        } else if (derived[s] == derivation::frame_header && seen[s]++ == 0) {
            keeps = read_frame_fields(ctx->streams[s], pkt.get(), fields[s], parsed);
            --headers;
        } else if (derived[s] == derivation::first_frame && seen[s]++ == 0) {
            keeps = take_first_frame_fields(ctx->streams[s], pkt.get());
            --headers;
        }
        av_packet_unref(pkt.get());
        if (!keeps)
            return false;
    }
    return pending == 0 && headers == 0 &&
           (!layout || (!laying && layout_serves(ctx, *layout, false)));
}

// A file of header_gives_streams, read with no stream information read at
// all: the H.264 streams' fields from their records, once their first
// packets say no more; VP9's from its first frame's header; AAC's and
// Opus's from their first frames; the timings from the header. Matroska's streams start where their first
// packets do, read as far as a full read would read (matroska_layout), for
// the join's read given these fields as for the check. READ_AGAIN as
// read_described.
int read_header_given(AVFormatContext *ctx, decoded_fields *fields, bool &saw_packet) {
    const unsigned n = ctx->nb_streams;
    std::unique_ptr<derivation[]> derived(new (std::nothrow) derivation[n]());
    if (!derived)
        return READ_AGAIN;
    for (unsigned s = 0; s < n; ++s) {
        const AVCodecParameters *par = ctx->streams[s]->codecpar;
        derived[s] = par->codec_type != AVMEDIA_TYPE_VIDEO ? derivation::first_frame
                     : par->codec_id == AV_CODEC_ID_VP9    ? derivation::frame_header
                                                           : derivation::record;
    }
    matroska_layout layout;
    const bool starts = header_leaves_starts(ctx);
    if (starts && !start_layout(ctx, layout))
        return READ_AGAIN;
    if (!packets_keep_fields(ctx, derived.get(), fields, starts ? &layout : nullptr, saw_packet,
                             false))
        return READ_AGAIN;
    for (unsigned s = 0; s < n; ++s) {
        if (derived[s] == derivation::record)
            apply_header_fields(fields[s], ctx->streams[s]->codecpar);
        if (derived[s] == derivation::frame_header)
            apply_decoded_fields(fields[s], ctx->streams[s]->codecpar);
        if (starts)
            ctx->streams[s]->start_time = layout.first_pts[s];
    }
    fill_stream_timings(ctx);
    return 0;
}

// Files whose video streams' fields are known without a decoded picture:
// H.264 in MP4 and MOV whose records give every field its first pictures
// would, and VP9, whose first packet's frame headers give them; those
// decoders skip every picture. The streams of opens_with_fields need
// nothing of the kind. Returns READ_AGAIN when a packet says more than the record, or
// a VP9 packet less than the fields.
// H.264 in Matroska reads so too, when its packets' layout lets the join's
// read given these fields time them as a full read would (matroska_layout);
// a file it does not is read as for a join that reads it again (full_read).
// Not for a `join`, the fields alone matter: H.264 in Matroska reads as in
// MP4.
int read_described(AVFormatContext *ctx, bool join, bool &derived_any, bool &from_header,
                   bool &saw_packet,
                   int (*full_read)(AVFormatContext *)) {
    derived_any = false;
    if (!header_describes_streams(ctx))
        return full_read(ctx);
    const unsigned n = ctx->nb_streams;
    const bool matroska = join && kept_info::needs_given_read(ctx);
    stream_options options(n);
    std::unique_ptr<decoded_fields[]> fields(new (std::nothrow) decoded_fields[n]);
    std::unique_ptr<derivation[]> derived(new (std::nothrow) derivation[n]());
    if (!options.sets || !fields || !derived)
        return full_read(ctx);
    if (header_gives_streams(ctx, fields.get())) {
        const int rc = read_header_given(ctx, fields.get(), saw_packet);
        derived_any = from_header = rc == 0;
        return rc;
    }
    bool any = false;
    for (unsigned s = 0; s < n; ++s) {
        const AVStream *st = ctx->streams[s];
        const AVCodecParameters *par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        skip_loop_filter(&options.sets[s]);
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) || opens_with_fields(par))
            continue;
        if (par->codec_id == AV_CODEC_ID_VP9 && par->format == AV_PIX_FMT_NONE)
            derived[s] = derivation::frame_header;
        else if ((is_mov(ctx) || !join) && derive_decoded_fields(par, fields[s]))
            derived[s] = derivation::record;
        // Without both frame rates in the header the join's read would
        // read packets to learn them.
        else if (matroska && st->avg_frame_rate.num && st->r_frame_rate.num &&
                 derive_decoded_fields(par, fields[s]))
            derived[s] = derivation::record;
        else
            return full_read(ctx);
        any = true;
    }
    if (!any)
        return avformat_find_stream_info(ctx, options.sets.get());
    for (unsigned s = 0; s < n; ++s) {
        if (derived[s] == derivation::none)
            continue;
        av_dict_set(&options.sets[s], "skip_frame", "all", 0);
        // Given its pixel format, the read stops as soon as it has sizes and
        // first timestamps; given its delay, the demuxer times the first
        // packets as it would with the decoder opened from the start. VP9
        // has no delay, and its format is known only once the first packet
        // is: the one given stands in until then.
        AVCodecParameters *par = ctx->streams[s]->codecpar;
        if (derived[s] == derivation::record) {
            par->format = fields[s].format;
            par->video_delay = fields[s].video_delay;
        } else {
            par->format = AV_PIX_FMT_YUV420P;
        }
    }
    const int rc = avformat_find_stream_info(ctx, options.sets.get());
    if (rc < 0)
        return rc;
    matroska_layout layout;
    if (matroska && !start_layout(ctx, layout))
        return READ_AGAIN;
    if (!packets_keep_fields(ctx, derived.get(), fields.get(), matroska ? &layout : nullptr,
                             saw_packet))
        return READ_AGAIN;
    for (unsigned s = 0; s < n; ++s)
        if (derived[s] != derivation::none)
            apply_decoded_fields(fields[s], ctx->streams[s]->codecpar);
    if (matroska)
        fix_matroska_starts(ctx, layout);
    derived_any = true;
    return rc;
}

// The signature read gives what the check compares and what the output's
// verdict rests on as a full read does, for these codecs' streams: their
// decoders export no side data from the pictures they decode, which the
// verdict's trial header would be given (MPEG-2's decoder does).
bool signature_serves_verdict(const AVFormatContext *ctx) {
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVStream *st = ctx->streams[s];
        const AVCodecID codec = st->codecpar->codec_id;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && codec != AV_CODEC_ID_H264 &&
            codec != AV_CODEC_ID_HEVC)
            return false;
    }
    return true;
}

// What the check reads for a join of a file the worker reads again.
int read_for_join(AVFormatContext *ctx) {
    return signature_serves_verdict(ctx) ? read_stream_fields(ctx) : read_stream_info(ctx);
}

} // namespace

int read_for_check(const char *path, bool join, check_read &out) {
    out.keepable = out.derived = out.from_header = out.saw_packet = false;
    out.read_rc = 0;
    out.open_rc = open_identified_input(path, out.input, out.id, out.identified);
    if (out.open_rc < 0)
        return out.open_rc;
    // What no join keeps needs no more than the signature: a plain check's
    // read of a file whose header leaves the streams to the packets, and a
    // join's read of a file the worker reads again.
    if (!join && !header_describes_streams(out.input.get())) {
        out.read_rc = read_in_band_described(path, out.input, read_stream_fields, &out.derived);
        return 0;
    }
    if (join && !kept_info::takes(out.input.get())) {
        out.read_rc = read_in_band_described(path, out.input, read_for_join, &out.derived);
        return 0;
    }
    // A Matroska H.264 read is kept only as described (kept_info::keep);
    // undescribed, the worker reads the file again.
    const bool given = join && kept_info::needs_given_read(out.input.get());
    int (*const full_read)(AVFormatContext *) =
        given ? read_for_join : join ? read_stream_info : read_stream_fields;
    out.read_rc = read_described(out.input.get(), join, out.derived, out.from_header,
                                 out.saw_packet, full_read);
    // The packets say more than the record: only their decoder knows.
    if (out.read_rc == READ_AGAIN) {
        out.saw_packet = false;
        out.input.reset();
        out.open_rc = open_identified_input(path, out.input, out.id, out.identified);
        if (out.open_rc < 0)
            return out.open_rc;
        out.read_rc = read_stream_info(out.input.get());
    }
    out.keepable = join && out.identified && (!given || out.derived);
    return 0;
}

} // namespace kestrin
