// The read of a file's stream information that decodes no picture where the
// container's header describes the streams.
#include "inspect/signature_read.h"

#include <cstring>

namespace kestrin {

// Containers whose header gives every stream with its codec, picture size,
// audio format and configuration, when this one's header does give every
// picture size; bench/stream_info_proof.sh compares what the check and the
// probe see over every codec they carry.
bool header_describes_streams(const AVFormatContext *ctx) {
    const char *name = ctx->iformat->name;
    if (std::strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2") != 0 &&
        std::strcmp(name, "matroska,webm") != 0)
        return false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters *par = ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
            (par->codec_id == AV_CODEC_ID_NONE || par->width <= 0 || par->height <= 0))
            return false;
    }
    return true;
}

// The stream information read stops waiting for a video stream once it has
// a pixel format, a size and its first timestamps; the decoders skip every
// picture, so the format is never learnt and one is given instead. Covers
// are decoded still: their size may be known only from the picture.
int read_stream_signature(AVFormatContext *ctx) {
    if (!header_describes_streams(ctx))
        return read_stream_info(ctx);
    stream_options options(ctx->nb_streams);
    if (!options.sets)
        return read_stream_info(ctx);
    for (unsigned i = 0; i < options.count; ++i) {
        const AVStream *st = ctx->streams[i];
        AVCodecParameters *par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        av_dict_set(&options.sets[i], "skip_frame", "all", 0);
        if (par->format < 0)
            par->format = AV_PIX_FMT_YUV420P;
    }
    return avformat_find_stream_info(ctx, options.sets.get());
}

} // namespace kestrin
