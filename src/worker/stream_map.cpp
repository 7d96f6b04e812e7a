#include "worker/stream_map.h"

#include <cstring>
#include <new>

namespace kestrin {
namespace {

bool is_cover(const AVStream *st) {
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Matroska keeps a cover as an attached image file, which FFmpeg's demuxer
// presents as an attached picture again; its muxer would write a cover
// stream as a video track of one frame.
bool keeps_covers_as_files(const AVOutputFormat *format) {
    return std::strcmp(format->name, "matroska") == 0;
}

void set_default_tag(AVDictionary **tags, const char *key, const char *value) {
    if (!av_dict_get(*tags, key, nullptr, 0))
        av_dict_set(tags, key, value, 0);
}

// Turns the output stream of a cover into an attached file holding the
// picture. False when out of memory.
bool cover_to_file(const AVStream *in, AVStream *out) {
    const AVPacket &picture = in->attached_pic;
    AVCodecParameters *par = out->codecpar;
    par->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    av_freep(&par->extradata);
    par->extradata_size = 0;
    if (picture.size > 0) {
        const auto size = static_cast<std::size_t>(picture.size);
        par->extradata = static_cast<uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return false;
        std::memcpy(par->extradata, picture.data, size);
        par->extradata_size = picture.size;
    }
    // The names FFmpeg's Matroska demuxer takes for a picture.
    struct picture_kind {
        AVCodecID codec;
        const char *filename, *mimetype;
    };
    static constexpr picture_kind kinds[] = {
        {AV_CODEC_ID_MJPEG, "cover.jpg", "image/jpeg"}, {AV_CODEC_ID_PNG, "cover.png", "image/png"},
        {AV_CODEC_ID_BMP, "cover.bmp", "image/bmp"},    {AV_CODEC_ID_GIF, "cover.gif", "image/gif"},
        {AV_CODEC_ID_WEBP, "cover.webp", "image/webp"},
    };
    av_dict_copy(&out->metadata, in->metadata, 0);
    for (const picture_kind &kind : kinds) {
        if (kind.codec != par->codec_id)
            continue;
        set_default_tag(&out->metadata, "filename", kind.filename);
        set_default_tag(&out->metadata, "mimetype", kind.mimetype);
    }
    // Another kind of picture keeps the names its input gave it; without
    // them the muxer refuses the header and the job fails as it did.
    return true;
}

void carry_stream(const AVStream *in, AVStream *out) {
    const AVMediaType type = in->codecpar->codec_type;
    if (is_cover(in))
        out->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    // Matroska refuses an attached file without its name and media type.
    if (type == AVMEDIA_TYPE_ATTACHMENT)
        av_dict_copy(&out->metadata, in->metadata, 0);
    // A data stream is known to its muxer by its tag alone.
    if (type == AVMEDIA_TYPE_DATA)
        out->codecpar->codec_tag = in->codecpar->codec_tag;
}

// Writes a header holding this stream alone into memory: what the muxer
// refuses there it refuses in the output.
bool header_takes(const AVOutputFormat *format, const AVStream *in) {
    // A muxer that opens files of its own cannot be tried in memory.
    if (format->flags & AVFMT_NOFILE)
        return true;
    AVFormatContext *ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, format, nullptr, nullptr) < 0 || !ctx)
        return false;
    memory_output_context trial(ctx);
    AVStream *out = avformat_new_stream(ctx, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
        return false;
    out->time_base = in->time_base;
    carry_stream(in, out);
    if (avio_open_dyn_buf(&ctx->pb) < 0)
        return false;
    return avformat_write_header(ctx, nullptr) >= 0;
}

} // namespace

bool output_stores(const AVOutputFormat *format, const AVStream *in) {
    const AVCodecParameters *par = in->codecpar;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE:
        return true;
    case AVMEDIA_TYPE_UNKNOWN:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_NB:
        break;
    }
    // A data stream without a codec (a QuickTime timecode track: its time
    // travels as the video stream's tag), or one the demuxer reads nothing
    // from (a chapter text track, whose text is the file's chapters). An
    // attached file needs no codec: the muxer goes by its media type.
    if (par->codec_type != AVMEDIA_TYPE_ATTACHMENT &&
        (par->codec_id == AV_CODEC_ID_NONE || in->discard == AVDISCARD_ALL))
        return false;
    if (avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) == 1 &&
        (par->codec_tag == 0 || !format->codec_tag ||
         av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id))
        return true;
    return header_takes(format, in);
}

bool stream_map::plan(const AVFormatContext *first, const AVOutputFormat *format) {
    count_ = static_cast<int>(first->nb_streams);
    entries_.reset(new (std::nothrow) entry[count_ > 0 ? count_ : 1]);
    if (!entries_)
        return false;
    int next = 0;
    for (int s = 0; s < count_; ++s) {
        const AVStream *in = first->streams[s];
        entry &e = entries_[s];
        e.type = in->codecpar->codec_type;
        e.cover = is_cover(in);
        e.cover_as_file = e.cover && keeps_covers_as_files(format);
        e.out = output_stores(format, in) ? next++ : -1;
    }
    progress_ = 0;
    for (int s = count_ - 1; s >= 0; --s)
        if (timed(s))
            progress_ = s;
    return true;
}

bool stream_map::carry(int s, const AVStream *in, AVStream *out) const {
    if (entries_[s].cover_as_file)
        return cover_to_file(in, out);
    carry_stream(in, out);
    return true;
}

bool stream_map::writes(int s, bool later_input) const {
    const entry &e = entries_[s];
    // An attached file has its bytes in the header.
    return e.out >= 0 && !e.cover_as_file && !(later_input && e.cover);
}

later_stream stream_map::judge_later(int s, const AVStream *in) const {
    const entry &e = entries_[s];
    if (e.out < 0)
        return later_stream::skip;
    if (e.cover)
        return is_cover(in) ? later_stream::skip : later_stream::mismatch;
    // A later input's cover where the first has a picture would be copied
    // into that picture as one frame.
    if (is_cover(in))
        return later_stream::mismatch;
    if (e.type == AVMEDIA_TYPE_ATTACHMENT)
        return in->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT ? later_stream::skip
                                                                   : later_stream::mismatch;
    return later_stream::compare;
}

int stream_map::write(AVFormatContext *output, AVPacket *pkt) const {
    pkt->stream_index = entries_[pkt->stream_index].out;
    return av_interleaved_write_frame(output, pkt);
}

bool stream_map::timed(int s) const {
    const entry &e = entries_[s];
    return e.out >= 0 && !e.cover && e.type != AVMEDIA_TYPE_ATTACHMENT;
}

int64_t stream_map::input_start(const AVFormatContext *output, const int64_t *offsets) const {
    // Covers and attached files carry no timeline of their own.
    const int s = progress_stream();
    if (s >= count_ || !timed(s))
        return 0;
    return av_rescale_q(offsets[s], output_stream(output, s)->time_base, AV_TIME_BASE_Q);
}

} // namespace kestrin
