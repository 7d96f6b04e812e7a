// Trials written into memory and read back by the format's own demuxer.
#include "streams/read_back.h"

#include "ffmpeg_compat.h"

#include "streams/rotation.h"
#include "streams/stream_groups.h"

#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/display.h>
}

namespace kestrin {
namespace {

// Enough bytes that a demuxer judging its packet size from the first ones
// (MPEG-TS wants 2 KiB of them) does not have to guess.
constexpr int TRIAL_PACKET_BYTES = 4096;
constexpr int READ_BLOCK = 4096;

struct memory_file {
    const uint8_t *data = nullptr;
    int64_t size = 0;
    int64_t at = 0;
};

int read_memory(void *opaque, uint8_t *buf, int size) {
    auto *file = static_cast<memory_file *>(opaque);
    const int64_t left = file->size - file->at;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = left < size ? static_cast<int>(left) : size;
    std::memcpy(buf, file->data + file->at, static_cast<std::size_t>(n));
    file->at += n;
    return n;
}

int64_t seek_memory(void *opaque, int64_t offset, int whence) {
    auto *file = static_cast<memory_file *>(opaque);
    if (whence == AVSEEK_SIZE)
        return file->size;
    const int from = whence & ~AVSEEK_FORCE;
    const int64_t to = from == SEEK_SET   ? offset
                       : from == SEEK_CUR ? file->at + offset
                       : from == SEEK_END ? file->size + offset
                                          : -1;
    if (to < 0 || to > file->size)
        return AVERROR(EINVAL);
    file->at = to;
    return to;
}

} // namespace

trial_written write_trial(AVFormatContext *trial, const int *streams, int n,
                          av_array<uint8_t> &bytes, int &size) {
    if (trial->oformat->flags & AVFMT_NOFILE)
        return trial_written::refused;
    packet pkt(av_packet_alloc());
    if (!pkt || avio_open_dyn_buf(&trial->pb) < 0)
        return trial_written::out_of_memory;
    trial->pb->seekable = AVIO_SEEKABLE_NORMAL;
    if (avformat_write_header(trial, nullptr) < 0)
        return trial_written::refused;
    for (int k = 0; k < n; ++k) {
        av_packet_unref(pkt.get());
        if (av_new_packet(pkt.get(), TRIAL_PACKET_BYTES) < 0)
            return trial_written::out_of_memory;
        std::memset(pkt->data, 0, TRIAL_PACKET_BYTES);
        pkt->stream_index = streams[k];
        pkt->pts = pkt->dts = k;
        pkt->duration = 1;
        pkt->flags |= AV_PKT_FLAG_KEY;
        if (av_write_frame(trial, pkt.get()) < 0)
            return trial_written::refused;
    }
    if (av_write_trailer(trial) < 0)
        return trial_written::refused;
    uint8_t *written = nullptr;
    size = avio_close_dyn_buf(trial->pb, &written);
    trial->pb = nullptr;
    bytes.reset(written);
    return size >= 0 && written ? trial_written::written : trial_written::out_of_memory;
}

int read_back(AVFormatContext *trial, int s, read_back_stream *back, int cap, int *groups) {
    const AVInputFormat *demuxer = av_find_input_format(trial->oformat->name);
    // Where groups are asked after, each stream gets a packet: a muxer that
    // stores a group as one track (IAMF in MP4) writes a sample once each of
    // its streams has its part.
    const int written_to = groups ? static_cast<int>(trial->nb_streams) : 1;
    std::unique_ptr<int[]> streams(new (std::nothrow) int[written_to > 0 ? written_to : 1]);
    if (!streams)
        return -1;
    for (int i = 0; i < written_to; ++i)
        streams[i] = groups ? i : s;
    av_array<uint8_t> written;
    int size = 0;
    if (!demuxer || write_trial(trial, streams.get(), written_to, written, size) != trial_written::written)
        return -1;

    memory_file file{written.get(), size, 0};
    auto *block = static_cast<uint8_t *>(av_malloc(READ_BLOCK));
    if (!block)
        return -1;
    memory_reader reader(
        avio_alloc_context(block, READ_BLOCK, 0, &file, read_memory, nullptr, seek_memory));
    if (!reader) {
        av_free(block);
        return -1;
    }
    AVFormatContext *opened = avformat_alloc_context();
    if (!opened)
        return -1;
    opened->pb = reader.get();
    // On failure FFmpeg frees the context, though not the reader given to it.
    if (avformat_open_input(&opened, nullptr, demuxer, nullptr) < 0)
        return -1;
    const memory_input input(opened);
    const int n = static_cast<int>(input->nb_streams);
    for (int i = 0; i < n && i < cap; ++i) {
        const AVStream *st = input->streams[i];
        back[i] = {st->codecpar->codec_type, st->codecpar->codec_id, stream_rotation(st)};
    }
    if (groups)
        *groups = stream_group_count(input.get());
    return n;
}

bool keeps_rotation(const AVOutputFormat *format) {
    // Kinds of picture that muxers store without looking into a packet;
    // the first the format knows is tried.
    static constexpr AVCodecID kinds[] = {AV_CODEC_ID_MJPEG, AV_CODEC_ID_H263, AV_CODEC_ID_VP8};
    for (const AVCodecID kind : kinds) {
        if (avformat_query_codec(format, kind, FF_COMPLIANCE_NORMAL) != 1)
            continue;
        AVFormatContext *ctx = nullptr;
        if (avformat_alloc_output_context2(&ctx, format, nullptr, nullptr) < 0 || !ctx)
            return true;
        const memory_output_context trial(ctx);
        // A kind the format holds unofficial (H.263 in FLV) is still a trial.
        ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        AVStream *st = avformat_new_stream(ctx, nullptr);
        auto *matrix = st ? reinterpret_cast<int32_t *>(add_stream_side_data(
                                st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)))
                          : nullptr;
        if (!matrix)
            return true;
        av_display_rotation_set(matrix, 90);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = kind;
        st->codecpar->width = 16;
        st->codecpar->height = 16;
        st->time_base = {1, 25};
        read_back_stream back;
        if (read_back(ctx, 0, &back, 1) != 1)
            return true;
        // Muxers differ in which way they store the matrix; the angle read back
        // need only be there.
        return back.rotation != 0;
    }
    return true;
}

} // namespace kestrin
