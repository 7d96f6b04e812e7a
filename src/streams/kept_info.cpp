// Keeps a file's stream information from the check for the join, and proves
// the join's file is the one that was read.
#include "streams/kept_info.h"

#include "ffmpeg_compat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <sys/stat.h>

namespace kestrin {
namespace {

// A file of more streams than this is read again by the join: what is kept
// for a job stays small whatever its files hold.
constexpr unsigned MAX_KEPT_STREAMS = 64;

file_identity identity_of(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Whether a join's own opening, given the kept read, reads the same packets
// as after a read of its own. A read leaves state inside the demuxer that
// later timestamps depend on (the decoding delay found, the first
// timestamps seen while probing); containers that store every timestamp do
// not need it. bench/stream_info_proof.sh shows it container by container:
// Matroska gives H.264, HEVC and AAC packets other decoding timestamps or
// durations without that state, and the streams below keep theirs.
bool joins_read_alike(const AVFormatContext *ctx) {
    const char *name = ctx->iformat->name;
    if (std::strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2") == 0)
        return true;
    if (std::strcmp(name, "matroska,webm") != 0)
        return false;
    static constexpr AVCodecID alike[] = {AV_CODEC_ID_VP8,  AV_CODEC_ID_VP9,    AV_CODEC_ID_AV1,
                                          AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS, AV_CODEC_ID_SUBRIP,
                                          AV_CODEC_ID_ASS,  AV_CODEC_ID_WEBVTT};
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVCodecParameters *par = ctx->streams[s]->codecpar;
        if (std::find(std::begin(alike), std::end(alike), par->codec_id) == std::end(alike))
            return false;
        // Opus decodes at 48 kHz whatever rate the header records (the rate
        // the encoder was given). The demuxer times packets without a stored
        // duration by the rate it knows: only the decoder a full read opens
        // tells it the true one.
        if (par->codec_id == AV_CODEC_ID_OPUS && par->sample_rate != 48000)
            return false;
    }
    return true;
}

// Matroska files of H.264 video and these audio codecs, which a join's
// opening reads alike when given the check's described read (the check's
// matroska_layout tells which): their packets carry no decoding timestamp,
// and the demuxer works them out from the decoding delay it is given, as a
// full read works them out again once it has found the delay.
bool joins_read_given(const AVFormatContext *ctx) {
    if (std::strcmp(ctx->iformat->name, "matroska,webm") != 0)
        return false;
    static constexpr AVCodecID audio[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_OPUS};
    bool h264 = false;
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVStream *st = ctx->streams[s];
        const AVCodecID codec = st->codecpar->codec_id;
        if (codec == AV_CODEC_ID_H264 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            h264 = true;
        else if (std::find(std::begin(audio), std::end(audio), codec) == std::end(audio))
            return false;
    }
    return h264;
}

// The read a join's opening makes of what was kept: the parameters found
// stand in for the decoders' and nothing is probed (max_ts_probe 0: no
// stream waits for a first timestamp), so the read takes no packet and
// leaves the demuxer's timing state as after a full read.
int read_given(AVFormatContext *ctx) {
    stream_options options(ctx->nb_streams);
    if (!options.sets)
        return AVERROR(ENOMEM);
    for (unsigned i = 0; i < options.count; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set(&options.sets[i], "skip_frame", "all", 0);
    const int probe = ctx->max_ts_probe;
    ctx->max_ts_probe = 0;
    const int rc = avformat_find_stream_info(ctx, options.sets.get());
    ctx->max_ts_probe = probe;
    return rc;
}

} // namespace

bool same_identity(const file_identity &a, const file_identity &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

int open_identified_input(const char *path, input_context &out, file_identity &id,
                          bool &identified) {
    identified = false;
    const int rc = open_local_input(path, out);
    // FFmpeg reads the file through our own descriptor, so what fstat says
    // of it is the file the context reads, whatever its path names by now.
    struct stat st;
    if (rc >= 0 && file_io_stat(out->pb, &st)) {
        id = identity_of(st);
        identified = true;
    }
    return rc;
}

void kept_info::clear() {
    streams_.reset();
    chapter_ends_.reset();
    count_ = chapters_ = 0;
    format_ = nullptr;
}

bool kept_info::takes(const AVFormatContext *ctx) {
    // Without a header that lists every stream, the join's own read could
    // find streams this one did not.
    return !(ctx->ctx_flags & AVFMTCTX_NOHEADER) && ctx->nb_programs == 0 &&
           ctx->nb_streams <= MAX_KEPT_STREAMS && (joins_read_alike(ctx) || joins_read_given(ctx));
}

bool kept_info::needs_given_read(const AVFormatContext *ctx) {
    return joins_read_given(ctx);
}

void kept_info::keep(const AVFormatContext *ctx, const file_identity &id, bool described) {
    clear();
    const bool given = joins_read_given(ctx);
    if (!takes(ctx) || (given && !described))
        return;
    const unsigned count = ctx->nb_streams;
    std::unique_ptr<kept_stream[]> streams(new (std::nothrow) kept_stream[count]);
    std::unique_ptr<int64_t[]> ends(new (std::nothrow) int64_t[ctx->nb_chapters]);
    if (!streams || !ends)
        return;
    for (unsigned s = 0; s < count; ++s) {
        const AVStream *st = ctx->streams[s];
        kept_stream &k = streams[s];
        k.par.reset(avcodec_parameters_alloc());
        if (!k.par || avcodec_parameters_copy(k.par.get(), st->codecpar) < 0)
            return;
        k.time_base = st->time_base;
        k.avg_frame_rate = st->avg_frame_rate;
        k.r_frame_rate = st->r_frame_rate;
        k.sample_aspect_ratio = st->sample_aspect_ratio;
        k.start_time = st->start_time;
        k.duration = st->duration;
        k.nb_frames = st->nb_frames;
        k.disposition = st->disposition;
        k.nb_side_data = stream_side_data_count(st);
    }
    for (unsigned c = 0; c < ctx->nb_chapters; ++c)
        ends[c] = ctx->chapters[c]->end;
    id_ = id;
    format_ = ctx->iformat;
    streams_ = std::move(streams);
    count_ = count;
    chapter_ends_ = std::move(ends);
    chapters_ = ctx->nb_chapters;
    duration_ = ctx->duration;
    start_time_ = ctx->start_time;
    bit_rate_ = ctx->bit_rate;
    estimation_ = ctx->duration_estimation_method;
    given_ = given;
}

// The same file opened again shows the same header; anything else means the
// kept read does not describe this context.
bool kept_info::fits(const AVFormatContext *ctx) const {
    if (ctx->iformat != format_ || ctx->nb_streams != count_ || ctx->nb_chapters != chapters_ ||
        ctx->nb_programs != 0 || (ctx->ctx_flags & AVFMTCTX_NOHEADER))
        return false;
    for (unsigned s = 0; s < count_; ++s) {
        const AVStream *st = ctx->streams[s];
        const kept_stream &k = streams_[s];
        if (st->codecpar->codec_id != k.par->codec_id ||
            st->codecpar->codec_type != k.par->codec_type ||
            av_cmp_q(st->time_base, k.time_base) != 0 || stream_side_data_count(st) != k.nb_side_data)
            return false;
    }
    return true;
}

// The kept parameters move into the context (a join opens each input once),
// and the ones its header gave go with this record: nothing is allocated.
void kept_info::move_parameters(AVFormatContext *ctx) {
    for (unsigned s = 0; s < count_; ++s) {
        AVStream *st = ctx->streams[s];
        kept_stream &k = streams_[s];
        AVCodecParameters *from_header = st->codecpar;
        st->codecpar = k.par.release();
        k.par.reset(from_header);
    }
}

// After the given read, whose own estimates of the timings these replace.
void kept_info::apply(AVFormatContext *ctx) {
    for (unsigned s = 0; s < count_; ++s) {
        AVStream *st = ctx->streams[s];
        const kept_stream &k = streams_[s];
        st->avg_frame_rate = k.avg_frame_rate;
        st->r_frame_rate = k.r_frame_rate;
        st->sample_aspect_ratio = k.sample_aspect_ratio;
        st->start_time = k.start_time;
        st->duration = k.duration;
        st->nb_frames = k.nb_frames;
        st->disposition = k.disposition;
    }
    for (unsigned c = 0; c < chapters_; ++c)
        ctx->chapters[c]->end = chapter_ends_[c];
    ctx->duration = duration_;
    ctx->start_time = start_time_;
    ctx->bit_rate = bit_rate_;
    ctx->duration_estimation_method = estimation_;
    clear();
}

int kept_info::give_to(AVFormatContext *ctx, const file_identity &id) {
    if (!kept() || !same_identity(id, id_) || !fits(ctx))
        return 0;
    move_parameters(ctx);
    if (const int rc = given_ ? read_given(ctx) : 0; rc < 0) {
        clear();
        return rc;
    }
    apply(ctx);
    return 1;
}

} // namespace kestrin
