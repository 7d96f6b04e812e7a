// How the check opens and reads each file: for a join, a read the worker can
// take without decoding a picture the configuration records describe.
#include "inspect/frame_header.h"
#include "inspect/inspect.h"
#include "inspect/sequence_header.h"

#include <cstring>
#include <memory>
#include <new>

namespace kestrin {
namespace {

// The decoder reports a picture's fields once it has decoded the first one,
// and without a reordering delay keeps decoding to the seventh: the
// packets a full read hands it are within these.
constexpr int PACKETS_DECODED = 8;
// Packets looked at for those, whatever the streams hold.
constexpr int PACKETS_READ = 256;

constexpr int READ_AGAIN = 1;

bool is_mov(const AVFormatContext *ctx) {
    return std::strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

// What a full read does for a picture it decodes, inside the decoder; the
// decoders of covers and of other codecs read as read_stream_info reads.
void skip_loop_filter(AVDictionary **set) { av_dict_set(set, "skip_loop_filter", "all", 0); }

// How a stream's first pictures' fields are known without decoding them.
enum class derivation { none, record, frame_header };

// The first packets of every derived stream carry no parameter set or SEI
// message that the decoder of a full read would have taken over the
// record's; a VP9 stream's first packet, the one a full read decodes, gives
// its fields.
bool packets_keep_fields(AVFormatContext *ctx, const derivation *derived, decoded_fields *fields) {
    packet pkt(av_packet_alloc());
    if (!pkt)
        return false;
    std::unique_ptr<int[]> seen(new (std::nothrow) int[ctx->nb_streams]());
    if (!seen)
        return false;
    unsigned pending = 0, headers = 0;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        pending += derived[s] == derivation::record;
        headers += derived[s] == derivation::frame_header;
    }
    for (int n = 0; (pending > 0 || headers > 0) && n < PACKETS_READ; ++n) {
        const int rc = av_read_frame(ctx, pkt.get());
        if (rc == AVERROR_EOF)
            return headers == 0;
        if (rc < 0)
            return false;
        const int s = pkt->stream_index;
        bool keeps = true;
        if (derived[s] == derivation::record && seen[s] < PACKETS_DECODED) {
            keeps = packet_keeps_fields(ctx->streams[s]->codecpar, pkt.get());
            if (++seen[s] == PACKETS_DECODED)
                --pending;
        } else if (derived[s] == derivation::frame_header && seen[s]++ == 0) {
            keeps = read_frame_fields(ctx->streams[s], pkt.get(), fields[s]);
            --headers;
        }
        av_packet_unref(pkt.get());
        if (!keeps)
            return false;
    }
    return pending == 0 && headers == 0;
}

// Decoders that set a stream's pixel format when they open, so that a full
// read decodes no picture of it and this read reads it alike: HEVC's and
// libdav1d's (AV1's) from the configuration record, VP8's for its one
// format. A record without the sequence header leaves AV1's to a picture,
// which this read then decodes as a full read does.
bool opens_with_fields(AVCodecID codec) {
    return codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_AV1 || codec == AV_CODEC_ID_VP8;
}

// Files whose video streams' fields are known without a decoded picture:
// H.264 in MP4 and MOV whose records give every field its first pictures
// would, and VP9, whose first packet's frame headers give them; those
// decoders skip every picture. The streams of opens_with_fields need
// nothing of the kind. Returns READ_AGAIN when a packet says more than the record, or
// a VP9 packet less than the fields.
int read_described(AVFormatContext *ctx, bool &derived_any) {
    derived_any = false;
    if (!header_describes_streams(ctx))
        return read_stream_info(ctx);
    const unsigned n = ctx->nb_streams;
    stream_options options(n);
    std::unique_ptr<decoded_fields[]> fields(new (std::nothrow) decoded_fields[n]);
    std::unique_ptr<derivation[]> derived(new (std::nothrow) derivation[n]());
    if (!options.sets || !fields || !derived)
        return read_stream_info(ctx);
    bool any = false;
    for (unsigned s = 0; s < n; ++s) {
        const AVStream *st = ctx->streams[s];
        const AVCodecParameters *par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        skip_loop_filter(&options.sets[s]);
        if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) || opens_with_fields(par->codec_id))
            continue;
        if (par->codec_id == AV_CODEC_ID_VP9 && par->format == AV_PIX_FMT_NONE)
            derived[s] = derivation::frame_header;
        else if (is_mov(ctx) && derive_decoded_fields(par, fields[s]))
            derived[s] = derivation::record;
        else
            return read_stream_info(ctx);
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
    if (!packets_keep_fields(ctx, derived.get(), fields.get()))
        return READ_AGAIN;
    for (unsigned s = 0; s < n; ++s)
        if (derived[s] != derivation::none)
            apply_decoded_fields(fields[s], ctx->streams[s]->codecpar);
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

} // namespace

int read_for_check(const char *path, bool join, check_read &out) {
    out.keepable = out.derived = false;
    out.read_rc = 0;
    out.open_rc = open_identified_input(path, out.input, out.id, out.identified);
    if (out.open_rc < 0)
        return out.open_rc;
    if (!join) {
        out.read_rc = read_stream_signature(out.input.get());
        return 0;
    }
    // What the worker reads again anyway needs no more than the signature.
    if (!kept_info::takes(out.input.get())) {
        out.read_rc = signature_serves_verdict(out.input.get())
                          ? read_stream_signature(out.input.get())
                          : read_stream_info(out.input.get());
        return 0;
    }
    out.keepable = out.identified;
    out.read_rc = read_described(out.input.get(), out.derived);
    if (out.read_rc != READ_AGAIN)
        return 0;
    out.input.reset();
    out.open_rc = open_identified_input(path, out.input, out.id, out.identified);
    if (out.open_rc < 0)
        return out.open_rc;
    out.keepable = out.identified;
    out.read_rc = read_stream_info(out.input.get());
    return 0;
}

} // namespace kestrin
