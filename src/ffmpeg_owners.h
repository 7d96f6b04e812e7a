// One owner per FFmpeg handle, so every context is closed on every path out of
// the function that opened it.
#pragma once

#include "file_io.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace kestrin {

// FFmpeg leaves a context of our own (file_io.h) to us to close.
struct input_closer {
    void operator()(AVFormatContext *ctx) const {
        AVIOContext *own = ctx->flags & AVFMT_FLAG_CUSTOM_IO ? ctx->pb : nullptr;
        avformat_close_input(&ctx);
        free_file_io(&own);
    }
};
using input_context = std::unique_ptr<AVFormatContext, input_closer>;

// Frees an output context; its file is closed first when one is open, which
// is the cancel and failure path (completion closes the file itself to see
// the result).
struct output_closer {
    void operator()(AVFormatContext *ctx) const {
        if (is_file_io(ctx->pb))
            free_file_io(&ctx->pb);
        else if (ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE))
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using output_context = std::unique_ptr<AVFormatContext, output_closer>;

// Frees an output context that writes into memory (avio_open_dyn_buf),
// together with what it wrote.
struct memory_output_closer {
    void operator()(AVFormatContext *ctx) const {
        if (ctx->pb) {
            uint8_t *bytes = nullptr;
            avio_close_dyn_buf(ctx->pb, &bytes);
            av_free(bytes);
            ctx->pb = nullptr;
        }
        avformat_free_context(ctx);
    }
};
using memory_output_context = std::unique_ptr<AVFormatContext, memory_output_closer>;

// A custom reader of bytes in memory (avio_alloc_context) and the buffer it
// reads through.
struct memory_reader_freer {
    void operator()(AVIOContext *pb) const {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
};
using memory_reader = std::unique_ptr<AVIOContext, memory_reader_freer>;

// An input read through a reader of its own, which its owner frees after it.
struct memory_input_closer {
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
using memory_input = std::unique_ptr<AVFormatContext, memory_input_closer>;

struct vorbis_parser_freer {
    void operator()(AVVorbisParseContext *s) const { av_vorbis_parse_free(&s); }
};
using vorbis_parser = std::unique_ptr<AVVorbisParseContext, vorbis_parser_freer>;

struct packet_freer {
    void operator()(AVPacket *pkt) const { av_packet_free(&pkt); }
};
using packet = std::unique_ptr<AVPacket, packet_freer>;

struct bsf_freer {
    void operator()(AVBSFContext *ctx) const { av_bsf_free(&ctx); }
};
using bitstream_filter = std::unique_ptr<AVBSFContext, bsf_freer>;

struct codec_context_freer {
    void operator()(AVCodecContext *ctx) const { avcodec_free_context(&ctx); }
};
using codec_context = std::unique_ptr<AVCodecContext, codec_context_freer>;

struct parser_closer {
    void operator()(AVCodecParserContext *ctx) const { av_parser_close(ctx); }
};
using codec_parser = std::unique_ptr<AVCodecParserContext, parser_closer>;

struct parameters_freer {
    void operator()(AVCodecParameters *par) const { avcodec_parameters_free(&par); }
};
using codec_parameters = std::unique_ptr<AVCodecParameters, parameters_freer>;

struct frame_freer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using decoded_frame = std::unique_ptr<AVFrame, frame_freer>;

struct dictionary {
    AVDictionary *entries = nullptr;
    dictionary() = default;
    dictionary(const dictionary &) = delete;
    dictionary &operator=(const dictionary &) = delete;
    ~dictionary() { av_dict_free(&entries); }
};

template <typename T> struct av_freer {
    void operator()(T *p) const { av_free(p); }
};
template <typename T> using av_array = std::unique_ptr<T[], av_freer<T>>;

// Only the local file protocol may open a path handed to the library, so a
// prefix such as "http:" or "concat:" cannot turn it into something else.
inline constexpr const char *local_files_only = "file";

// True when the path (or, written as "file:PATH", its PATH) names a FIFO.
// Opening one blocks until a peer appears, for ever if none does.
inline bool names_fifo(const char *path) {
    if (std::strncmp(path, "file:", 5) == 0)
        path += 5;
    struct stat st;
    return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Opens a media file for reading: a local regular file only, read in large
// blocks (file_io.h). Returns FFmpeg's result code; on success `out` owns
// the context. Formats that open further files by name (a playlist, a
// reference in an MP4) reach only local files, as the whitelist says.
inline int open_local_input(const char *path, input_context &out) {
    AVIOContext *pb = nullptr;
    if (const int rc = open_read_io(path, &pb); rc < 0)
        return rc;
    AVFormatContext *ctx = avformat_alloc_context();
    if (!ctx) {
        free_file_io(&pb);
        return AVERROR(ENOMEM);
    }
    ctx->pb = pb;
    dictionary options;
    av_dict_set(&options.entries, "protocol_whitelist", local_files_only, 0);
    const int rc = avformat_open_input(&ctx, path, nullptr, &options.entries);
    if (rc < 0) {
        // FFmpeg frees the context on failure, but not the I/O given to it.
        avformat_free_context(ctx);
        free_file_io(&pb);
        return rc;
    }
    out.reset(ctx);
    return rc;
}

// FFmpeg's text for an error code, into a caller's buffer of `cap` bytes.
// av_strerror fills the buffer even for codes it does not know.
inline const char *error_text(int code, char *buf, std::size_t cap) {
    av_strerror(code, buf, cap);
    return buf;
}

// One option set per stream, in the shape avformat_find_stream_info takes.
struct stream_options {
    av_array<AVDictionary *> sets;
    unsigned count = 0;
    explicit stream_options(unsigned n)
        : sets(static_cast<AVDictionary **>(av_calloc(n, sizeof(AVDictionary *)))),
          count(sets ? n : 0) {}
    stream_options(const stream_options &) = delete;
    stream_options &operator=(const stream_options &) = delete;
    ~stream_options() {
        for (unsigned i = 0; i < count; ++i)
            av_dict_free(&sets[i]);
    }
};

// avformat_find_stream_info, made cheaper where that changes no result. To
// learn what the headers leave open (pixel format, decoding delay), it
// decodes the first picture of each video stream, which for HD video is most
// of the time an open takes. The loop filter only smooths decoded pixels,
// which nobody looks at here, so those decoders skip it: every parameter,
// timestamp and message stays the same (bench/stream_info_proof.sh compares
// them over each container). Without memory for the options the plain call
// serves.
inline int read_stream_info(AVFormatContext *ctx) {
    stream_options options(ctx->nb_streams);
    if (!options.sets)
        return avformat_find_stream_info(ctx, nullptr);
    for (unsigned i = 0; i < options.count; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set(&options.sets[i], "skip_loop_filter", "all", 0);
    return avformat_find_stream_info(ctx, options.sets.get());
}

} // namespace kestrin
