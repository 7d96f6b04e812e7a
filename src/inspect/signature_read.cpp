// The read of a file's stream information that decodes no picture where the
// container's header describes the streams.
#include "inspect/signature_read.h"
#include "streams/sequence_header.h"

#include "ffmpeg_compat.h"

#include <cstring>
#include <memory>
#include <new>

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

// The decoders that set these when they open: HEVC's from the parameter
// sets an hvcC record holds (after its 23-byte header), libdav1d's (AV1's)
// from the sequence header after av1C's four bytes, VP8's for its one
// format.
bool opens_with_fields(const AVCodecParameters *par) {
    if (par->codec_id == AV_CODEC_ID_HEVC)
        return par->extradata_size > 23;
    if (par->codec_id == AV_CODEC_ID_AV1)
        return par->extradata_size > 4;
    return par->codec_id == AV_CODEC_ID_VP8;
}

namespace {

// The stream information read stops waiting for a video stream once it has
// a pixel format, a size and its first timestamps. Its decoders skip every
// picture, and a format is given where the header has none; with `fields`,
// only the pictures of the streams whose fields are known without one, the
// format given being theirs: H.264 whose record gives them
// (sequence_header.h), and the codecs of opens_with_fields, whose format
// stands in only until their decoder opens. The first picture of any other
// stream is then decoded as a full read decodes it. Covers are decoded
// still: their size may be known only from the picture. A codec whose
// decoder replaces the container's size without a picture on this FFmpeg is
// read in full. Without `fields`, H.264 whose record gives its fields still
// takes its size from them: pictures cropped at their left or top are
// smaller than the container says.
int read_signature(AVFormatContext *ctx, bool fields) {
    if (!header_describes_streams(ctx))
        return read_stream_info(ctx);
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !keeps_size_without_pictures(ctx->streams[i]->codecpar->codec_id))
            return read_stream_info(ctx);
    const unsigned n = ctx->nb_streams;
    stream_options options(n);
    std::unique_ptr<decoded_fields[]> given(new (std::nothrow) decoded_fields[n]);
    std::unique_ptr<bool[]> derived(new (std::nothrow) bool[n]());
    if (!options.sets || !given || !derived)
        return read_stream_info(ctx);
    for (unsigned i = 0; i < options.count; ++i) {
        const AVStream *st = ctx->streams[i];
        AVCodecParameters *par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (fields)
            av_dict_set(&options.sets[i], "skip_loop_filter", "all", 0);
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        derived[i] = par->codec_id == AV_CODEC_ID_H264 && derive_decoded_fields(par, given[i]);
        if (fields && !derived[i] && !opens_with_fields(par))
            continue;
        av_dict_set(&options.sets[i], "skip_frame", "all", 0);
        if (derived[i] && fields)
            par->format = given[i].format;
        else if (par->format < 0)
            par->format = AV_PIX_FMT_YUV420P;
    }
    const int rc = avformat_find_stream_info(ctx, options.sets.get());
    for (unsigned i = 0; rc >= 0 && i < n && i < ctx->nb_streams; ++i) {
        AVCodecParameters *par = ctx->streams[i]->codecpar;
        if (derived[i] && fields) {
            apply_decoded_fields(given[i], par);
        } else if (derived[i]) {
            par->width = given[i].width;
            par->height = given[i].height;
        }
    }
    return rc;
}

} // namespace

int read_stream_signature(AVFormatContext *ctx) { return read_signature(ctx, false); }

int read_stream_fields(AVFormatContext *ctx) { return read_signature(ctx, true); }

} // namespace kestrin
