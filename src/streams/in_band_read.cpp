// MPEG-TS files of H.264 read for their stream information without a decoded
// picture, from the parameter sets their first packets carry.
#include "streams/in_band_read.h"

#include "streams/sequence_header.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace kestrin {
namespace {

constexpr int READ_AGAIN = 1;

bool is_h264_video(const AVStream *st) {
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           st->codecpar->codec_id == AV_CODEC_ID_H264 &&
           !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool described_in_band(const AVFormatContext *ctx) {
    if (std::strcmp(ctx->iformat->name, "mpegts") != 0)
        return false;
    bool any = false;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVStream *st = ctx->streams[s];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (!is_h264_video(st) || st->codecpar->format != AV_PIX_FMT_NONE)
            return false;
        any = true;
    }
    return any;
}

// The demuxer hands a PES payload larger than its largest packet
// (MAX_PES_PAYLOAD, 200 KiB: the first IDR picture of most 1080p and every
// 4K recording) as several packets, the later ones without timestamps and
// with the position of the PES's first TS packet. Those pieces are put back
// together here, so that a picture's units are looked at whole.
bool continues(const AVPacket *joined, const AVPacket *pkt) {
    return joined->data && pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE &&
           pkt->pos >= 0 && pkt->pos == joined->pos;
}

bool append(AVPacket *joined, const AVPacket *piece) {
    const int at = joined->size;
    if (piece->size > INT_MAX - at - AV_INPUT_BUFFER_PADDING_SIZE ||
        av_grow_packet(joined, piece->size) < 0)
        return false;
    std::memcpy(joined->data + at, piece->data, static_cast<std::size_t>(piece->size));
    return true;
}

// The first pictures of every H.264 stream, in the file's order, read as the
// demuxer stores them (no parser: it would report what it finds amiss,
// which the read after this reports again), each PES whole: the first gives
// the fields from its parameter sets, and those up to the eighth picture
// carry no other. False for anything else: a stream found on the way, a
// stream that starts elsewhere (the full read's decoder would wait for a
// picture it can decode), a packet the read fails on.
bool first_packets_give_fields(AVFormatContext *ctx, decoded_fields *fields) {
    ctx->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    const unsigned n = ctx->nb_streams;
    std::unique_ptr<in_band_sets[]> sets(new (std::nothrow) in_band_sets[n]);
    std::unique_ptr<int[]> pictures(new (std::nothrow) int[n]());
    std::unique_ptr<bool[]> derived(new (std::nothrow) bool[n]());
    std::unique_ptr<packet[]> joined(new (std::nothrow) packet[n]);
    packet pkt(av_packet_alloc());
    if (!sets || !pictures || !derived || !joined || !pkt)
        return false;
    unsigned pending = 0;
    for (unsigned s = 0; s < n; ++s) {
        if (!is_h264_video(ctx->streams[s]))
            continue;
        joined[s].reset(av_packet_alloc());
        if (!joined[s])
            return false;
        ++pending;
    }
    // Looks at the PES gathered for stream `s`, if any, and empties it.
    auto look_at = [&](unsigned s) {
        AVPacket *whole = joined[s].get();
        if (!whole->data)
            return true;
        bool keeps = true;
        if (!derived[s])
            keeps = derived[s] = sets[s].derive(ctx->streams[s]->codecpar, whole, fields[s]);
        keeps = keeps && sets[s].keeps(whole, pictures[s]);
        if (pictures[s] >= PACKETS_DECODED)
            --pending;
        av_packet_unref(whole);
        return keeps;
    };
    bool at_end = false;
    for (int k = 0; pending > 0 && k < PACKETS_READ; ++k) {
        const int rc = av_read_frame(ctx, pkt.get());
        if (rc == AVERROR_EOF) {
            at_end = true;
            break;
        }
        if (rc < 0 || static_cast<unsigned>(pkt->stream_index) >= n)
            return false;
        const unsigned s = static_cast<unsigned>(pkt->stream_index);
        bool keeps = true;
        if (is_h264_video(ctx->streams[s]) && pictures[s] < PACKETS_DECODED) {
            if (continues(joined[s].get(), pkt.get())) {
                keeps = append(joined[s].get(), pkt.get());
            } else {
                keeps = look_at(s);
                av_packet_move_ref(joined[s].get(), pkt.get());
            }
        }
        av_packet_unref(pkt.get());
        if (!keeps)
            return false;
    }
    if (ctx->nb_streams != n || (pending > 0 && !at_end))
        return false;
    // At the end of the file the last PES of each stream is whole.
    for (unsigned s = 0; s < n; ++s)
        if (joined[s] && pictures[s] < PACKETS_DECODED && !look_at(s))
            return false;
    for (unsigned s = 0; s < n; ++s)
        if (is_h264_video(ctx->streams[s]) && !derived[s])
            return false;
    return true;
}

// Given its pixel format, size and delay, a video stream needs no decoded
// picture: the read stops where a full read stops (the frame rate and the
// other streams' first timestamps known), and the demuxer times the packets
// with the delay a full read's decoder reports from the first one.
int read_given_fields(AVFormatContext *ctx, const decoded_fields *fields) {
    const unsigned n = ctx->nb_streams;
    stream_options options(n);
    if (!options.sets)
        return AVERROR(ENOMEM);
    for (unsigned s = 0; s < n; ++s) {
        AVCodecParameters *par = ctx->streams[s]->codecpar;
        if (!is_h264_video(ctx->streams[s]))
            continue;
        av_dict_set(&options.sets[s], "skip_loop_filter", "all", 0);
        av_dict_set(&options.sets[s], "skip_frame", "all", 0);
        par->format = fields[s].format;
        par->width = fields[s].width;
        par->height = fields[s].height;
        par->video_delay = fields[s].video_delay;
    }
    const int rc = avformat_find_stream_info(ctx, options.sets.get());
    if (rc < 0)
        return rc;
    // A stream the read found has no fields given.
    if (ctx->nb_streams != n)
        return READ_AGAIN;
    for (unsigned s = 0; s < n; ++s)
        if (is_h264_video(ctx->streams[s]))
            apply_decoded_fields(fields[s], ctx->streams[s]->codecpar);
    return rc;
}

} // namespace

int read_in_band_described(const char *path, input_context &input,
                           int (*otherwise)(AVFormatContext *), bool *derived_out) {
    if (derived_out)
        *derived_out = false;
    if (!described_in_band(input.get()))
        return otherwise(input.get());
    const unsigned n = input->nb_streams;
    std::unique_ptr<decoded_fields[]> fields(new (std::nothrow) decoded_fields[n]);
    const bool derived = fields && first_packets_give_fields(input.get(), fields.get());
    // The packets read have moved the demuxer on from where a read starts.
    input.reset();
    if (const int rc = open_local_input(path, input); rc < 0)
        return rc;
    if (derived && input->nb_streams == n) {
        const int rc = read_given_fields(input.get(), fields.get());
        if (rc != READ_AGAIN) {
            if (derived_out)
                *derived_out = rc >= 0;
            return rc;
        }
        input.reset();
        if (const int again = open_local_input(path, input); again < 0)
            return again;
    }
    return otherwise(input.get());
}

} // namespace kestrin
