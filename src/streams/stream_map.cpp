#include "streams/stream_map.h"

#include "streams/read_back.h"
#include "streams/rotation.h"
#include "streams/stream_groups.h"
#include "streams/stream_properties.h"
#include "text/text.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/opt.h>
}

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

// How the worker hands input stream `in` to a muxer of `format`: a cover as
// an attached file where the format keeps covers so. False when out of
// memory.
bool carry_for(const AVOutputFormat *format, const AVStream *in, AVStream *out) {
    if (is_cover(in) && keeps_covers_as_files(format))
        return cover_to_file(in, out);
    carry_stream(in, out);
    return true;
}

// FFmpeg's MPEG-TS muxer takes any codec, and writes one it has no stream
// type for as private data, which its demuxer, and every player, reads back
// as a data stream of no known codec.
bool may_store_as_private_data(const AVOutputFormat *format) {
    return std::strcmp(format->name, "mpegts") == 0;
}

// An output context of `format` holding these streams, set up as the
// worker sets up its output's for an output named `url` (null where no name
// is known), with no I/O yet; null when out of memory. A trial has no name of
// its own: the MPEG-TS muxer, which alone takes a setting from the output's
// name (Blu-ray's packets and stream types for ".m2ts"), is given it. The
// groups of `grouped` (null for none) whose streams are all among these go
// with them.
memory_output_context trial_context(const AVOutputFormat *format, const char *url,
                                    const AVStream *const *streams, int n,
                                    const AVFormatContext *grouped) {
    AVFormatContext *ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, format, nullptr, nullptr) < 0 || !ctx)
        return nullptr;
    memory_output_context trial(ctx);
    if (url && may_store_as_private_data(format) && av_match_ext(url, "m2ts") &&
        av_opt_set_int(ctx->priv_data, "mpegts_m2ts_mode", 1, 0) < 0)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        const AVStream *in = streams[i];
        AVStream *out = avformat_new_stream(ctx, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0 ||
            copy_stream_properties(in, out, format) < 0)
            return nullptr;
        out->time_base = in->time_base;
        if (!carry_for(format, in, out))
            return nullptr;
    }
    if (grouped && carry_stream_groups(grouped, streams, ctx) == groups_carried::out_of_memory)
        return nullptr;
    allow_flac_in_mp4(ctx);
    allow_spherical_boxes(ctx);
    return trial;
}

// Writes a header holding these streams into memory: what the muxer refuses
// there it refuses in the output. The memory is seekable, as an output file
// is, so a muxer that would leave a codec's configuration to its trailer is
// not asked for it now.
bool header_takes(const AVOutputFormat *format, const char *url, const AVStream *const *streams,
                  int n, const AVFormatContext *grouped = nullptr) {
    // A muxer that opens files of its own cannot be tried in memory.
    if (format->flags & AVFMT_NOFILE)
        return true;
    const memory_output_context trial = trial_context(format, url, streams, n, grouped);
    if (!trial || avio_open_dyn_buf(&trial->pb) < 0)
        return false;
    trial->pb->seekable = AVIO_SEEKABLE_NORMAL;
    return avformat_write_header(trial.get(), nullptr) >= 0;
}

// FFmpeg's image2 muxer writes every picture to a file of its own, named by
// the sequence pattern in the output's name ("%03d"); a name without one
// takes a single picture, and a join writes one at least from each input.
bool takes_one_picture(const AVOutputFormat *format, const char *url) {
    char name[1024];
    return std::strcmp(format->name, "image2") == 0 && url &&
           av_get_frame_filename2(name, sizeof name, url, 2, 0) < 0;
}

// A stream the output may do without: a data stream, a file attached or a
// cover. Picture, sound and subtitles must be stored, or the join is refused.
bool optional(const AVStream *in) {
    const AVMediaType type = in->codecpar->codec_type;
    return is_cover(in) ||
           (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO &&
            type != AVMEDIA_TYPE_SUBTITLE);
}

// The first of the stored streams that a player would not find as it is.
struct stored_otherwise {
    int at = -1;           // its place among them, -1 for none, -2 when out of memory
    bool rotation = false; // stored, but without its rotation
};

// A format of one stream may still take more (FFmpeg before 7.0 lets ADTS,
// LATM and W64 do so) and write every packet into the one stream. Such a
// muxer writes nothing of the other streams: a trial of them all, with a
// packet to each, comes out byte for byte as one of the first alone, with
// all those packets its own. The second is then the first stream lost,
// unless it, and every one after it, may be done without.
stored_otherwise one_stream_only(const AVOutputFormat *format, const char *url,
                                 const AVStream *const *kept, int count) {
    stored_otherwise lost;
    if (count < 2)
        return lost;
    memory_output_context all = trial_context(format, url, kept, count, nullptr);
    memory_output_context first = trial_context(format, url, kept, 1, nullptr);
    std::unique_ptr<int[]> each(new (std::nothrow) int[count]);
    std::unique_ptr<int[]> firsts(new (std::nothrow) int[count]());
    if (!all || !first || !each || !firsts) {
        lost.at = -2;
        return lost;
    }
    for (int i = 0; i < count; ++i)
        each[i] = i;
    av_array<uint8_t> all_bytes, first_bytes;
    int all_size = 0, first_size = 0;
    const trial_written of_all = write_trial(all.get(), each.get(), count, all_bytes, all_size);
    const trial_written of_first =
        of_all == trial_written::written
            ? write_trial(first.get(), firsts.get(), count, first_bytes, first_size)
            : trial_written::refused;
    if (of_all == trial_written::out_of_memory || of_first == trial_written::out_of_memory) {
        lost.at = -2;
        return lost;
    }
    if (of_first != trial_written::written || all_size != first_size ||
        std::memcmp(all_bytes.get(), first_bytes.get(), static_cast<std::size_t>(all_size)) != 0)
        return lost;
    for (int i = 1; i < count; ++i)
        if (!optional(kept[i])) {
            lost.at = i;
            return lost;
        }
    return lost;
}

// A rotated picture must keep its rotation. Where the muxer may write a
// stream as private data, the streams are written beside one of MPEG audio,
// which it stores as itself without looking into its packets and which
// carries the trial's one packet, so that no packet of the streams judged
// is made up; each must come back of its kind and codec, and rotated.
stored_otherwise judge_stored(const AVOutputFormat *format, const char *url,
                              const AVStream *const *kept, int count) {
    stored_otherwise lost;
    auto rotated = [&](int i) {
        return kept[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !is_cover(kept[i]) &&
               stream_rotation(kept[i]) != 0;
    };
    if (count > 0 && may_store_as_private_data(format)) {
        memory_output_context trial = trial_context(format, url, kept, count, nullptr);
        AVStream *carrier = trial ? avformat_new_stream(trial.get(), nullptr) : nullptr;
        std::unique_ptr<read_back_stream[]> back(new (std::nothrow) read_back_stream[count + 1]);
        if (!carrier || !back) {
            lost.at = -2;
            return lost;
        }
        carrier->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        carrier->codecpar->codec_id = AV_CODEC_ID_MP2;
        carrier->codecpar->sample_rate = 48000;
        carrier->codecpar->frame_size = 1152;
        av_channel_layout_default(&carrier->codecpar->ch_layout, 1);
        carrier->time_base = {1, 90000};
        if (read_back(trial.get(), count, back.get(), count + 1) != count + 1)
            return lost;
        for (int i = 0; i < count; ++i) {
            const AVCodecParameters *par = kept[i]->codecpar;
            if (!optional(kept[i]) &&
                (back[i].type != par->codec_type || back[i].codec == AV_CODEC_ID_NONE ||
                 back[i].codec == AV_CODEC_ID_BIN_DATA)) {
                lost.at = i;
                return lost;
            }
            if (rotated(i) && back[i].rotation == 0) {
                lost = {i, true};
                return lost;
            }
        }
        return lost;
    }
    for (int i = 0; i < count; ++i)
        if (rotated(i)) {
            if (!keeps_rotation(format))
                lost = {i, true};
            return lost;
        }
    return one_stream_only(format, url, kept, count);
}

// Streams an input binds into groups (IAMF's several streams of one
// presentation) are one presentation only where the output keeps the
// groups: the stored streams are written with them and read back, and each
// group must come back. False where it does not, or nothing can be said.
bool keeps_groups(const AVOutputFormat *format, const char *url, const AVFormatContext *first,
                  const AVStream *const *kept, int count) {
    memory_output_context trial = trial_context(format, url, kept, count, first);
    int groups = 0;
    return trial && read_back(trial.get(), 0, nullptr, 0, &groups) >= 0 &&
           groups == stream_group_count(first);
}

// FFmpeg's Matroska muxer writes a picture of a codec it has no codec ID for
// (VVC up to FFmpeg 7.1) wrapped in a QuickTime sample entry, which its
// demuxer hands back as the codec's configuration: a decoder that takes its
// parameter sets from there finds none, and no picture plays.
bool wrapped_as_quicktime(const AVOutputFormat *format, const AVStream *in) {
    const AVCodecParameters *par = in->codecpar;
    const AVCodecTag *const mov[] = {avformat_get_mov_video_tags(), nullptr};
    const AVCodecTag *const riff[] = {avformat_get_riff_video_tags(), nullptr};
    return std::strcmp(format->name, "matroska") == 0 &&
           par->codec_type == AVMEDIA_TYPE_VIDEO && !is_cover(in) && par->extradata_size > 0 &&
           avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) != 1 &&
           av_codec_get_tag(mov, par->codec_id) != 0 && av_codec_get_tag(riff, par->codec_id) == 0;
}

} // namespace

bool set_aside(const AVStream *st) {
    const AVMediaType type = st->codecpar->codec_type;
    return is_cover(st) || type == AVMEDIA_TYPE_ATTACHMENT ||
           (type == AVMEDIA_TYPE_DATA && st->discard == AVDISCARD_ALL);
}

bool output_stores(const AVOutputFormat *format, const char *url, const AVStream *in) {
    const AVCodecParameters *par = in->codecpar;
    if (!optional(in))
        return header_takes(format, url, &in, 1);
    // A cover alone is no file to some muxers (MP3's wants its sound): it
    // is tried beside the other streams.
    if (is_cover(in))
        return true;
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
    return header_takes(format, url, &in, 1);
}

output_fit fit_output(const AVFormatContext *first, const AVOutputFormat *format, const char *url,
                      bool *stored, char *reason, std::size_t cap) {
    const int n = static_cast<int>(first->nb_streams);
    std::unique_ptr<const AVStream *[]> kept(new (std::nothrow) const AVStream *[n > 0 ? n : 1]);
    if (!kept)
        return output_fit::out_of_memory;
    const char *name = format->name ? format->name : "output";
    // A stream is named by its codec, or by its kind where FFmpeg knows no
    // codec for it.
    auto label = [&](int s) {
        const AVCodecParameters *par = first->streams[s]->codecpar;
        const char *kind = av_get_media_type_string(par->codec_type);
        return par->codec_id != AV_CODEC_ID_NONE || !kind ? avcodec_get_name(par->codec_id) : kind;
    };
    auto refuse = [&](int s) {
        format_text(reason, cap, "the %s format cannot store stream %d (%s)", name, s, label(s));
        return output_fit::refused;
    };
    int count = 0;
    for (int s = 0; s < n; ++s) {
        const AVStream *in = first->streams[s];
        // A grouped stream alone is no presentation (the IAMF muxer wants
        // its groups): it is tried with the others and its groups below.
        stored[s] = stream_group_of(first, s) >= 0 || output_stores(format, url, in);
        if (stored[s] && wrapped_as_quicktime(format, in))
            return refuse(s);
        if (stored[s])
            kept[count++] = in;
        else if (!optional(in))
            return refuse(s);
    }
    // Streams each stored alone may still not go together (a format of one
    // stream, as ADTS is): picture, sound and subtitles are tried first, in
    // order, each with those before it, then the others, and one that breaks
    // the header is left out where it may be.
    if (count > 0 && !header_takes(format, url, kept.get(), count, first)) {
        count = 0;
        for (const bool optional_pass : {false, true})
            for (int s = 0; s < n; ++s) {
                const AVStream *in = first->streams[s];
                if (!stored[s] || optional(in) != optional_pass)
                    continue;
                kept[count] = in;
                if (header_takes(format, url, kept.get(), count + 1, first)) {
                    ++count;
                    continue;
                }
                stored[s] = false;
                if (!optional_pass)
                    return refuse(s);
            }
    }
    if (n > 0 && count == 0) {
        format_text(reason, cap, "the %s format cannot store any of the streams (stream 0: %s)",
                    name, label(0));
        return output_fit::refused;
    }
    // What the muxer takes it may still store otherwise than it is: the
    // stored streams, in the order the output holds them, are judged as a
    // player would find them.
    std::unique_ptr<int[]> index(new (std::nothrow) int[n > 0 ? n : 1]);
    if (!index)
        return output_fit::out_of_memory;
    count = 0;
    for (int s = 0; s < n; ++s)
        if (stored[s]) {
            index[count] = s;
            kept[count++] = first->streams[s];
        }
    const stored_otherwise lost = judge_stored(format, url, kept.get(), count);
    if (lost.at == -2)
        return output_fit::out_of_memory;
    if (lost.at >= 0 && !lost.rotation)
        return refuse(index[lost.at]);
    if (lost.at >= 0) {
        const int s = index[lost.at];
        format_text(reason, cap, "the %s format cannot store the rotation of stream %d (%d)", name,
                    s, stream_rotation(first->streams[s]));
        return output_fit::refused;
    }
    if (stream_group_count(first) > 0 && !keeps_groups(format, url, first, kept.get(), count)) {
        int s = 0;
        while (s < n - 1 && stream_group_of(first, s) < 0)
            ++s;
        format_text(reason, cap,
                    "the %s format cannot store stream %d (%s) as part of one presentation (%s)",
                    name, s, label(s), stream_group_kind(first, stream_group_of(first, s)));
        return output_fit::refused;
    }
    if (takes_one_picture(format, url))
        for (int i = 0; i < count; ++i)
            if (kept[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !is_cover(kept[i])) {
                format_text(reason, cap,
                            "the %s format cannot store more than one picture of stream %d (%s)",
                            name, index[i], label(index[i]));
                return output_fit::refused;
            }
    return output_fit::fits;
}

output_fit stream_map::plan(const AVFormatContext *first, const AVFormatContext *output,
                            char *reason, std::size_t cap) {
    const AVOutputFormat *format = output->oformat;
    count_ = static_cast<int>(first->nb_streams);
    entries_.reset(new (std::nothrow) entry[count_ > 0 ? count_ : 1]);
    std::unique_ptr<bool[]> stored(new (std::nothrow) bool[count_ > 0 ? count_ : 1]);
    if (!entries_ || !stored)
        return output_fit::out_of_memory;
    if (const output_fit fit = fit_output(first, format, output->url, stored.get(), reason, cap);
        fit != output_fit::fits)
        return fit;
    int next = 0;
    for (int s = 0; s < count_; ++s) {
        const AVStream *in = first->streams[s];
        entry &e = entries_[s];
        e.type = in->codecpar->codec_type;
        e.cover = is_cover(in);
        e.aside = set_aside(in);
        e.cover_as_file = e.cover && keeps_covers_as_files(format);
        e.out = stored[s] ? next++ : -1;
    }
    progress_ = 0;
    for (int s = count_ - 1; s >= 0; --s)
        if (timed(s))
            progress_ = s;
    return output_fit::fits;
}

bool stream_map::carry_groups(const AVFormatContext *first, AVFormatContext *output) const {
    if (stream_group_count(first) == 0)
        return true;
    std::unique_ptr<const AVStream *[]> sources(
        new (std::nothrow) const AVStream *[output->nb_streams > 0 ? output->nb_streams : 1]);
    if (!sources)
        return false;
    for (int s = 0; s < count_; ++s)
        if (entries_[s].out >= 0)
            sources[entries_[s].out] = first->streams[s];
    return carry_stream_groups(first, sources.get(), output) != groups_carried::out_of_memory;
}

bool stream_map::carry(int s, const AVStream *in, AVStream *out) const {
    if (entries_[s].cover_as_file)
        return cover_to_file(in, out);
    carry_stream(in, out);
    return true;
}

bool stream_map::writes(int s, bool later_input) const {
    const entry &e = entries_[s];
    // An attached file has its bytes in the header; a later input's covers
    // are not written.
    return e.out >= 0 && !e.cover_as_file && !(later_input && e.aside);
}

later_stream stream_map::judge_later(int s, const AVStream *in) const {
    const entry &e = entries_[s];
    if (e.aside)
        return !in || set_aside(in) ? later_stream::skip : later_stream::mismatch;
    if (e.out < 0)
        return later_stream::skip;
    if (!in)
        return later_stream::missing;
    return set_aside(in) ? later_stream::mismatch : later_stream::compare;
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

int64_t stream_map::input_end(const AVFormatContext *output, const int64_t *offsets,
                              const int64_t *ends) const {
    const int s = progress_stream();
    if (s >= count_ || !timed(s))
        return 0;
    return av_rescale_q(offsets[s] + ends[s], output_stream(output, s)->time_base, AV_TIME_BASE_Q);
}

} // namespace kestrin
