/*
 * Builds small media files by driving libavformat's muxers directly, without an encoder. A writer
 * allocates an output context, describes its streams, writes the header, sends packets if it has
 * them, and ends with the trailer and the closing of the file. That order matters: the header
 * fixes the stream list and may change time bases, so packets are rescaled only afterwards. FFmpeg
 * return codes pass through one helper that records a test failure and returns false, which makes
 * the writer stop. The context's owner frees it on early returns too.
 */
#include "inspect/structural_fixtures.h"

#include "ffmpeg_owners.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestrin::test {
namespace {

// The return value of av_strerror can be ignored: for a code it doesn't know it still fills the
// buffer with a generic text.
std::string av_text(int code) {
    char buf[128];
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Fails the current test with FFmpeg's text when `code` is negative.
bool ok(int code, const char *what, const std::string &path) {
    // Only negative values are errors. avformat_write_header, for one, may return 1 on success.
    if (code >= 0)
        return true;
    // ADD_FAILURE records the failure but does not leave the function, so callers need the false
    // to stop.
    ADD_FAILURE() << what << " failed for " << path << ": " << av_text(code);
    return false;
}

void describe(AVStream *st, stream_kind kind) {
    AVCodecParameters *par = st->codecpar;
    // Times are meant in milliseconds, but this is only a request: the muxer may choose another
    // time base when the header is written.
    st->time_base = AVRational{1, 1000};
    switch (kind) {
    case stream_kind::subrip:
        par->codec_type = AVMEDIA_TYPE_SUBTITLE;
        par->codec_id = AV_CODEC_ID_SUBRIP;
        return;
    case stream_kind::ass:
        par->codec_type = AVMEDIA_TYPE_SUBTITLE;
        par->codec_id = AV_CODEC_ID_ASS;
        return;
    case stream_kind::attachment: {
        par->codec_type = AVMEDIA_TYPE_ATTACHMENT;
        par->codec_id = AV_CODEC_ID_TTF;
        static const char font[] = "not really a font";
        // FFmpeg frees extradata together with the codec parameters, so it must come from FFmpeg's
        // allocator. The padding is zeroed for readers that run past the end, and it is not
        // counted in extradata_size, which is 18 here: 17 characters and the terminator.
        par->extradata =
            static_cast<uint8_t *>(av_mallocz(sizeof font + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(par->extradata, font, sizeof font);
        par->extradata_size = sizeof font;
        // A Matroska attachment carries a file name and a media type, which the muxer takes from
        // these stream tags.
        av_dict_set(&st->metadata, "filename", "font.ttf", 0);
        av_dict_set(&st->metadata, "mimetype", "application/x-truetype-font", 0);
        return;
    }
    case stream_kind::klv_data:
        par->codec_type = AVMEDIA_TYPE_DATA;
        par->codec_id = AV_CODEC_ID_SMPTE_KLV;
        return;
    }
}

// An attachment's content lies in its extradata and goes out with the stream description, so there
// is no packet to send for it.
bool has_packets(stream_kind kind) {
    return kind != stream_kind::attachment;
}

// Allocates the output context and opens its file.
bool open_output(const std::string &path, output_context &out) {
    AVFormatContext *ctx = nullptr;
    if (!ok(avformat_alloc_output_context2(&ctx, nullptr, nullptr, path.c_str()), "alloc", path))
        return false;
    // Ownership passes on at once, so a failure to open the file below still frees the context.
    out.reset(ctx);
    // Formats with this flag do their own input and output and must not be given a file handle.
    if (ctx->oformat->flags & AVFMT_NOFILE)
        return true;
    return ok(avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open", path);
}

// Writes the trailer and closes the file; the owner then only frees.
bool finish_output(const std::string &path, output_context &out) {
    // The trailer also flushes packets still queued for interleaving, so it has to come before the
    // file is closed.
    if (!ok(av_write_trailer(out.get()), "trailer", path))
        return false;
    // Closing flushes the last buffered bytes, so its result is checked too: a write error may
    // show up only here.
    if (!(out->oformat->flags & AVFMT_NOFILE))
        return ok(avio_closep(&out->pb), "close", path);
    return true;
}

bool write_packet(AVFormatContext *ctx, int stream, const char *bytes, int size, int64_t pts,
                  int64_t duration, AVRational unit, const std::string &path) {
    packet pkt(av_packet_alloc());
    if (!pkt || !ok(av_new_packet(pkt.get(), size), "packet", path))
        return false;
    std::memcpy(pkt->data, bytes, static_cast<std::size_t>(size));
    pkt->stream_index = stream;
    // Decoding and presentation times are equal because nothing here is reordered.
    pkt->pts = pkt->dts = pts;
    pkt->duration = duration;
    // Converts from the caller's unit to the time base the muxer settled on. With a stream at
    // 1/90000, for example, 100 milliseconds become 9000 ticks.
    av_packet_rescale_ts(pkt.get(), unit, ctx->streams[stream]->time_base);
    // The call takes over the packet's data and leaves the packet blank, so the owner has only the
    // empty shell left to free.
    return ok(av_interleaved_write_frame(ctx, pkt.get()), "write", path);
}

} // namespace

bool write_streams(const std::string &path, const std::vector<stream_kind> &kinds,
                   int64_t packet_ms) {
    output_context out;
    if (!open_output(path, out))
        return false;
    // Streams are added in the order of the list, so position i in it is also stream index i; the
    // packet loop below relies on this.
    for (stream_kind kind : kinds) {
        AVStream *st = avformat_new_stream(out.get(), nullptr);
        if (!st) {
            ADD_FAILURE() << "no stream for " << path;
            return false;
        }
        describe(st, kind);
    }
    if (!ok(avformat_write_header(out.get(), nullptr), "header", path))
        return false;
    static const char cue[] = "hi";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // The size leaves out the terminator, so each packet holds the two bytes of "hi". All
        // packets start at 0, which makes packet_ms the end time of each stream that has one.
        if (has_packets(kinds[i]) &&
            !write_packet(out.get(), static_cast<int>(i), cue, sizeof cue - 1, 0, packet_ms,
                          AVRational{1, 1000}, path))
            return false;
    }
    return finish_output(path, out);
}

bool write_streamless(const std::string &path) {
    output_context out;
    AVFormatContext *ctx = nullptr;
    // The format is named outright, so the path's extension has no say in it.
    if (!ok(avformat_alloc_output_context2(&ctx, nullptr, "ffmetadata", path.c_str()), "alloc",
            path))
        return false;
    out.reset(ctx);
    av_dict_set(&ctx->metadata, "title", "no streams here", 0);
    if (!ok(avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE), "avio_open", path) ||
        !ok(avformat_write_header(ctx, nullptr), "header", path))
        return false;
    return finish_output(path, out);
}

bool write_wav(const std::string &path, int sample_rate, int channels, int64_t samples) {
    output_context out;
    if (!open_output(path, out))
        return false;
    AVStream *st = avformat_new_stream(out.get(), nullptr);
    if (!st) {
        ADD_FAILURE() << "no stream for " << path;
        return false;
    }
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->format = AV_SAMPLE_FMT_S16;
    par->sample_rate = sample_rate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->bits_per_coded_sample = 16;
    par->block_align = 2 * channels;
    // The first factor is 64-bit, so the whole product is too. Stereo at 48000 Hz gives 16 * 2 *
    // 48000 = 1536000 bits per second, with a block of 4 bytes.
    par->bit_rate = int64_t{16} * channels * sample_rate;
    // One tick is one sample, so packet times and durations below are plain sample counts.
    st->time_base = AVRational{1, sample_rate};
    if (!ok(avformat_write_header(out.get(), nullptr), "header", path))
        return false;
    const AVRational unit{1, sample_rate};
    constexpr int64_t chunk = 1024;
    // One full chunk of zeros serves every packet; a shorter last packet uses just the front of
    // it.
    const std::string silence(static_cast<std::size_t>(chunk * 2 * channels), '\0');
    for (int64_t done = 0; done < samples; done += chunk) {
        // The last packet takes what is left: 2500 samples go out as 1024, 1024 and 452. With 0
        // samples the loop does not run and the file gets no packets.
        const int64_t n = samples - done < chunk ? samples - done : chunk;
        if (!write_packet(out.get(), 0, silence.data(), static_cast<int>(n * 2 * channels), done, n,
                          unit, path))
            return false;
    }
    return finish_output(path, out);
}

} // namespace kestrin::test
