/*
 * Measures how far sound and picture are apart in a media file by finding white flashes and tone
 * starts in the decoded output. One function builds the ffmpeg command for a clip with such a
 * marker; another demuxes a file and feeds its first video and first audio stream to their
 * decoders. Flashes are noted while frames arrive, but sound is gathered whole, since the tone
 * threshold depends on the loudest sample. Both decoders must be drained before the onsets are
 * computed. The resulting times, in seconds, can then be paired into offsets.
 */
#include "worker/marker_probe.h"

#include "ffmpeg_owners.h"
#include "support/test_support.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kestrin::test {
namespace {

// The FFmpeg call takes the pointer's address and sets it to null; here that touches only the
// deleter's own parameter.
struct codec_closer {
    void operator()(AVCodecContext *ctx) const { avcodec_free_context(&ctx); }
};
using codec_context = std::unique_ptr<AVCodecContext, codec_closer>;

struct frame_freer {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using frame = std::unique_ptr<AVFrame, frame_freer>;

// A video frame counts as white when its mean luma passes the middle grey.
constexpr double WHITE_LUMA = 128;
// A tone starts where the level passes a quarter of the loudest sample after
// at least this long below it.
constexpr double QUIET_SECONDS = 0.2;

// NaN stands for a missing timestamp, so callers have to test with isnan: ordinary comparisons
// with NaN are false.
double seconds_of(int64_t ts, AVRational tb) {
    return ts == AV_NOPTS_VALUE ? std::nan("") : static_cast<double>(ts) * av_q2d(tb);
}

// Reads the first channel only, scaled to about -1..1. Planar formats keep that channel in a plane
// of its own, so sample i is at index i; packed ones interleave, so with two channels sample 3 is
// at index 6.
double sample_of(const AVFrame *f, int i) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const int channels = f->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const uint8_t *plane = f->extended_data[0];
    const int index = planar ? i : i * channels;
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float *>(plane)[index];
    case AV_SAMPLE_FMT_DBL:
        return reinterpret_cast<const double *>(plane)[index];
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t *>(plane)[index] / 32768.0;
    case AV_SAMPLE_FMT_S32:
        return reinterpret_cast<const int32_t *>(plane)[index] / 2147483648.0;
    case AV_SAMPLE_FMT_U8:
        // Unsigned 8-bit samples have their silence at 128, not at 0.
        return (plane[index] - 128) / 128.0;
    case AV_SAMPLE_FMT_S64:
        return static_cast<double>(reinterpret_cast<const int64_t *>(plane)[index]) / 9.2e18;
    case AV_SAMPLE_FMT_NONE:
    case AV_SAMPLE_FMT_U8P:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBLP:
    case AV_SAMPLE_FMT_S64P:
    case AV_SAMPLE_FMT_NB:
        break;
    }
    return 0;
}

double mean_luma(const AVFrame *f) {
    double sum = 0;
    for (int y = 0; y < f->height; ++y) {
        // Rows are linesize bytes apart, which may be more than the width because of padding.
        const uint8_t *row = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
        for (int x = 0; x < f->width; ++x)
            sum += row[x];
    }
    return f->width > 0 && f->height > 0 ? sum / (static_cast<double>(f->width) * f->height) : 0;
}

struct decoder {
    // No packet has stream index -1, so a decoder that was not opened matches none.
    int stream = -1;
    AVRational time_base{1, 1};
    codec_context ctx;
};

// Settles on the first stream of the wanted type: if that one has no usable decoder the call
// fails, without trying later streams. The stream index and time base are filled in only on
// success.
bool open_decoder(const AVFormatContext *in, AVMediaType type, decoder &dec) {
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream *st = in->streams[i];
        if (st->codecpar->codec_type != type)
            continue;
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return false;
        dec.ctx.reset(avcodec_alloc_context3(codec));
        if (!dec.ctx || avcodec_parameters_to_context(dec.ctx.get(), st->codecpar) < 0)
            return false;
        dec.ctx->pkt_timebase = st->time_base;
        if (avcodec_open2(dec.ctx.get(), codec, nullptr) < 0)
            return false;
        dec.stream = static_cast<int>(i);
        dec.time_base = st->time_base;
        return true;
    }
    return false;
}

// What the two decoders have seen so far.
struct scan {
    bool previous_white = false;
    // NaN means that no timed frame has been seen yet.
    double first_frame = std::nan(""), last_frame = std::nan("");
    std::vector<double> video;
    double audio_start = std::nan("");
    int sample_rate = 0;
    audio_placement placement = audio_placement::one_after_another;
    std::vector<float> samples;
};

void take_video(scan &sc, const decoder &dec, const AVFrame *f) {
    const double at = seconds_of(f->best_effort_timestamp, dec.time_base);
    if (std::isnan(sc.first_frame) || at < sc.first_frame)
        sc.first_frame = at;
    if (std::isnan(sc.last_frame) || at > sc.last_frame)
        sc.last_frame = at;
    const bool white = mean_luma(f) > WHITE_LUMA;
    // Only the change from dark to white counts, so a flash lasting several frames gives one time,
    // that of its first frame.
    if (white && !sc.previous_white)
        sc.video.push_back(seconds_of(f->best_effort_timestamp, dec.time_base));
    sc.previous_white = white;
}

void take_audio(scan &sc, const decoder &dec, const AVFrame *f) {
    if (std::isnan(sc.audio_start)) {
        sc.audio_start = seconds_of(f->best_effort_timestamp, dec.time_base);
        if (std::isnan(sc.audio_start))
            sc.audio_start = 0;
        sc.sample_rate = f->sample_rate;
    }
    const double at = seconds_of(f->best_effort_timestamp, dec.time_base);
    if (sc.placement == audio_placement::by_timestamps && !std::isnan(at)) {
        // The sample count is set to where the frame's timestamp puts it: a gap is filled with
        // silence, an overlap drops the tail already stored. With sound starting at 0.5 s, a frame
        // at 1.0 s and 48000 Hz begins at index 24000.
        const auto from = std::llround((at - sc.audio_start) * sc.sample_rate);
        sc.samples.resize(static_cast<std::size_t>(std::max<long long>(from, 0)), 0.0f);
    }
    for (int i = 0; i < f->nb_samples; ++i)
        sc.samples.push_back(static_cast<float>(sample_of(f, i)));
}

// Sends one packet (or the end, for nullptr) and takes every frame out.
bool feed(scan &sc, const decoder &dec, const AVPacket *pkt, AVFrame *f) {
    // A null packet tells the decoder that the input has ended, and the loop below then collects
    // the frames it still holds.
    if (avcodec_send_packet(dec.ctx.get(), pkt) < 0 && pkt)
        return true; // a broken packet is the player's loss, not the scan's
    while (avcodec_receive_frame(dec.ctx.get(), f) >= 0) {
        if (dec.ctx->codec_type == AVMEDIA_TYPE_VIDEO)
            take_video(sc, dec, f);
        else
            take_audio(sc, dec, f);
        av_frame_unref(f);
    }
    return true;
}

std::vector<double> tone_onsets(const scan &sc) {
    std::vector<double> onsets;
    float peak = 0;
    for (float v : sc.samples)
        peak = std::max(peak, std::fabs(v));
    if (peak <= 0 || sc.sample_rate <= 0)
        return onsets;
    // Relative to the peak, so the clip's volume does not matter.
    const float threshold = peak / 4;
    const auto quiet = static_cast<std::size_t>(QUIET_SECONDS * sc.sample_rate);
    bool heard = false;
    std::size_t last_loud = 0;
    for (std::size_t i = 0; i < sc.samples.size(); ++i) {
        if (std::fabs(sc.samples[i]) < threshold)
            continue;
        // The distance is taken from the last loud sample, so the dips of a tone around zero do
        // not split it: at 48000 Hz the gap must exceed 9600 samples, while a 1 kHz wave crosses
        // zero every 24.
        if (!heard || i - last_loud > quiet)
            onsets.push_back(sc.audio_start + static_cast<double>(i) / sc.sample_rate);
        heard = true;
        last_loud = i;
    }
    return onsets;
}

} // namespace

std::string marker_clip_command(const std::string &path, const std::string &audio_args,
                                double seconds) {
    std::ostringstream cmd;
    // At 25 frames a second the frames fall at 1.00 and 1.04 s, so the range 1 to 1.039 whitens
    // exactly one. The volume is evaluated per audio frame, so the tone begins with the first
    // audio frame stamped at 1 s or later. Error output is merged into standard output.
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -y"
        << " -f lavfi -i color=black:s=160x120:r=25:d=" << seconds
        << " -f lavfi -i sine=f=1000:r=48000:d=" << seconds
        << " -filter_complex \"[0:v]drawbox=c=white:t=fill:enable='between(t,1,1.039)'[v];"
           "[1:a]volume='between(t,1,1.06)':eval=frame[a]\""
        << " -map '[v]' -map '[a]' -c:v libx264 -preset ultrafast -bf 2 " << audio_args << " "
        << shell_quote(path) << " 2>&1";
    return cmd.str();
}

marker_times find_markers(const std::string &path, audio_placement placement) {
    marker_times result;
    input_context in;
    if (open_local_input(path.c_str(), in) < 0 ||
        avformat_find_stream_info(in.get(), nullptr) < 0) {
        result.error = "cannot read " + path;
        return result;
    }
    decoder video, audio;
    if (!open_decoder(in.get(), AVMEDIA_TYPE_VIDEO, video) ||
        !open_decoder(in.get(), AVMEDIA_TYPE_AUDIO, audio)) {
        result.error = "no video and audio decoder for " + path;
        return result;
    }
    packet pkt(av_packet_alloc());
    frame f(av_frame_alloc());
    if (!pkt || !f) {
        result.error = "oom";
        return result;
    }
    scan sc;
    // Has to be set before the first packet is fed, as it decides how each audio frame is stored.
    sc.placement = placement;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == video.stream)
            feed(sc, video, pkt.get(), f.get());
        else if (pkt->stream_index == audio.stream)
            feed(sc, audio, pkt.get(), f.get());
        av_packet_unref(pkt.get());
    }
    // Decoders hold frames back, for instance to reorder B-frames; without this drain the last
    // pictures and samples would be missing.
    feed(sc, video, nullptr, f.get());
    feed(sc, audio, nullptr, f.get());
    result.video = sc.video;
    result.audio = tone_onsets(sc);
    result.first_frame = sc.first_frame;
    result.last_frame = sc.last_frame;
    result.first_sample = sc.audio_start;
    result.ok = true;
    return result;
}

// Pairs flash and tone by position; a positive offset means the sound comes late, so a flash at
// 1.0 s and a tone at 1.02 s give 0.02. When the counts differ no pairing is certain, and the
// result is empty.
std::vector<double> marker_offsets(const marker_times &times) {
    std::vector<double> offsets;
    if (times.video.size() != times.audio.size())
        return offsets;
    for (std::size_t i = 0; i < times.video.size(); ++i)
        offsets.push_back(times.audio[i] - times.video[i]);
    return offsets;
}

} // namespace kestrin::test
