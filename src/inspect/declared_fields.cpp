// The fields of a stream a player sets its decoder and display up from, and
// their comparison between inputs.
#include "inspect/declared_fields.h"

#include <climits>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}

namespace kestrin {
namespace {

// Full range H.264 and MJPEG decode to the "j" formats, which differ from
// the others by their range alone: the range is compared as such.
AVPixelFormat without_range(AVPixelFormat format) {
    constexpr AVPixelFormat pairs[][2] = {
        {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
        {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
    for (const auto &pair : pairs)
        if (format == pair[0])
            return pair[1];
    return format;
}

// Codecs whose header fixes the samples' format and depth (lossless and
// PCM audio); lossy decoders give one format whatever a stream holds.
bool is_pcm(int32_t codec) {
    return codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool header_fixes_samples(AVCodecID codec) {
    if (is_pcm(codec))
        return true;
    return codec == AV_CODEC_ID_FLAC || codec == AV_CODEC_ID_ALAC ||
           codec == AV_CODEC_ID_WAVPACK || codec == AV_CODEC_ID_TTA || codec == AV_CODEC_ID_APE ||
           codec == AV_CODEC_ID_MLP || codec == AV_CODEC_ID_TRUEHD;
}

const char *or_unknown(const char *name) { return name ? name : "unknown"; }

const char *field_order_name(int32_t order) {
    switch (static_cast<AVFieldOrder>(order)) {
    case AV_FIELD_PROGRESSIVE:
        return "progressive";
    case AV_FIELD_TT:
        return "tt";
    case AV_FIELD_BB:
        return "bb";
    case AV_FIELD_TB:
        return "tb";
    case AV_FIELD_BT:
        return "bt";
    case AV_FIELD_UNKNOWN:
        return "unknown";
    }
    return "unknown";
}

// "s32, 24 bits", or the format alone where the depth is not given.
void describe_samples(int32_t format, int32_t bits, char *out, std::size_t cap) {
    const char *name = or_unknown(av_get_sample_fmt_name(static_cast<AVSampleFormat>(format)));
    if (bits > 0)
        format_text(out, cap, "%s, %d bits", name, bits);
    else
        format_text(out, cap, "%s", name);
}

} // namespace

void read_declared_fields(const AVFormatContext *ctx, const AVStream *st, int32_t s,
                          fileinfo &info) {
    const AVCodecParameters *par = st->codecpar;
    info.pix_fmt[s] = AV_PIX_FMT_NONE;
    info.sample_fmt[s] = AV_SAMPLE_FMT_NONE;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        info.pix_fmt[s] = without_range(static_cast<AVPixelFormat>(par->format));
        // The container's aspect overrides the bitstream's, as a player
        // shows it; none given is square.
        AVRational sar = av_guess_sample_aspect_ratio(const_cast<AVFormatContext *>(ctx),
                                                      const_cast<AVStream *>(st), nullptr);
        if (sar.num <= 0 || sar.den <= 0)
            sar = {1, 1};
        av_reduce(&info.sar_num[s], &info.sar_den[s], sar.num, sar.den, INT_MAX);
        info.field_order[s] = par->field_order;
        info.color_range[s] = par->color_range;
        info.color_primaries[s] = par->color_primaries;
        info.color_trc[s] = par->color_trc;
        info.color_space[s] = par->color_space;
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (header_fixes_samples(par->codec_id)) {
            info.sample_fmt[s] = par->format;
            info.bits_per_sample[s] = par->bits_per_raw_sample;
        }
        info.layout[s] = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
    }
}

bool same_declared_fields(const fileinfo &first, const fileinfo &other, int32_t s,
                          int32_t file_no, char *msg, std::size_t cap) {
    // A format FFmpeg could not learn (no picture decoded) says nothing.
    if (other.pix_fmt[s] != first.pix_fmt[s] && other.pix_fmt[s] != AV_PIX_FMT_NONE &&
        first.pix_fmt[s] != AV_PIX_FMT_NONE) {
        format_text(msg, cap, "picture format mismatch: file %d stream %d (%s vs %s)", file_no, s,
                    or_unknown(av_get_pix_fmt_name(static_cast<AVPixelFormat>(other.pix_fmt[s]))),
                    or_unknown(av_get_pix_fmt_name(static_cast<AVPixelFormat>(first.pix_fmt[s]))));
        return false;
    }
    if (other.sar_num[s] != first.sar_num[s] || other.sar_den[s] != first.sar_den[s]) {
        format_text(msg, cap, "aspect mismatch: file %d stream %d (%d:%d vs %d:%d)", file_no, s,
                    other.sar_num[s], other.sar_den[s], first.sar_num[s], first.sar_den[s]);
        return false;
    }
    // A stream that does not say how its pictures are scanned says nothing
    // a player would set up differently; nor does MPEG-1/2 video, each of
    // whose pictures says how it is scanned (its coding extension), so that
    // parts coded one way and the other decode and show as each picture
    // says.
    const bool scanned_per_picture = first.codec_id[s] == AV_CODEC_ID_MPEG2VIDEO ||
                                     first.codec_id[s] == AV_CODEC_ID_MPEG1VIDEO;
    if (!scanned_per_picture && other.field_order[s] != first.field_order[s] &&
        other.field_order[s] != AV_FIELD_UNKNOWN && first.field_order[s] != AV_FIELD_UNKNOWN) {
        format_text(msg, cap, "field order mismatch: file %d stream %d (%s vs %s)", file_no, s,
                    field_order_name(other.field_order[s]), field_order_name(first.field_order[s]));
        return false;
    }
    // The colours' description first: where an HDR and an SDR part differ,
    // the range may too, but says less.
    struct colour {
        const char *what;
        int32_t other, first;
        const char *(*name)(int32_t);
    };
    const colour colours[] = {
        {"primaries", other.color_primaries[s], first.color_primaries[s],
         [](int32_t v) { return av_color_primaries_name(static_cast<AVColorPrimaries>(v)); }},
        {"transfer", other.color_trc[s], first.color_trc[s],
         [](int32_t v) {
             return av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(v));
         }},
        {"matrix", other.color_space[s], first.color_space[s],
         [](int32_t v) { return av_color_space_name(static_cast<AVColorSpace>(v)); }},
        {"range", other.color_range[s], first.color_range[s],
         [](int32_t v) { return av_color_range_name(static_cast<AVColorRange>(v)); }},
    };
    for (const colour &c : colours) {
        if (c.other == c.first)
            continue;
        format_text(msg, cap, "colour %s mismatch: file %d stream %d (%s vs %s)", c.what, file_no,
                    s, or_unknown(c.name(c.other)), or_unknown(c.name(c.first)));
        return false;
    }
    if ((other.sample_fmt[s] != first.sample_fmt[s] ||
         other.bits_per_sample[s] != first.bits_per_sample[s]) &&
        other.sample_fmt[s] != AV_SAMPLE_FMT_NONE && first.sample_fmt[s] != AV_SAMPLE_FMT_NONE) {
        char theirs[48], ours[48];
        describe_samples(other.sample_fmt[s], other.bits_per_sample[s], theirs, sizeof theirs);
        describe_samples(first.sample_fmt[s], first.bits_per_sample[s], ours, sizeof ours);
        format_text(msg, cap, "sample format mismatch: file %d stream %d (%s vs %s)", file_no, s,
                    theirs, ours);
        return false;
    }
    // A stream that does not place its channels declares no layout; the
    // count is compared with the sample rate.
    if (other.layout[s] && first.layout[s] && other.layout[s] != first.layout[s]) {
        char theirs[64], ours[64];
        layout_name(other, s, theirs, sizeof theirs);
        layout_name(first, s, ours, sizeof ours);
        format_text(msg, cap, "channel layout mismatch: file %d stream %d (%s vs %s)", file_no, s,
                    theirs, ours);
        return false;
    }
    return true;
}

bool other_pcm_format(const fileinfo &first, const fileinfo &other, int32_t s, int32_t file_no,
                      char *msg, std::size_t cap) {
    if (first.codec_type[s] != AVMEDIA_TYPE_AUDIO || other.codec_type[s] != AVMEDIA_TYPE_AUDIO ||
        !is_pcm(first.codec_id[s]) || !is_pcm(other.codec_id[s]) ||
        first.codec_id[s] == other.codec_id[s])
        return false;
    format_text(msg, cap, "sample format mismatch: file %d stream %d (%s vs %s)", file_no, s,
                avcodec_get_name(static_cast<AVCodecID>(other.codec_id[s])),
                avcodec_get_name(static_cast<AVCodecID>(first.codec_id[s])));
    return true;
}

void layout_name(const fileinfo &info, int32_t s, char *out, std::size_t cap) {
    out[0] = '\0';
    AVChannelLayout layout{};
    if (info.layout[s] && av_channel_layout_from_mask(&layout, info.layout[s]) == 0 &&
        av_channel_layout_describe(&layout, out, cap) < 0)
        out[0] = '\0';
    av_channel_layout_uninit(&layout);
}

bool yields_packet(AVFormatContext *ctx) {
    packet pkt(av_packet_alloc());
    if (!pkt)
        return true; // unknown: the join finds out
    return av_read_frame(ctx, pkt.get()) != AVERROR_EOF;
}

} // namespace kestrin
