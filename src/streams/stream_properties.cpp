// Stream and container properties the output takes over from the first input.
#include "streams/stream_properties.h"

#include "ffmpeg_compat.h"

#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

namespace kestrin {
namespace {

// Whether `key` is `name`, or `name` with a language suffix ("BPS-eng"), as
// the Matroska demuxer names tags written in a language.
bool names_tag(const char *key, const char *name) {
    const std::size_t n = std::strlen(name);
    return av_strncasecmp(key, name, n) == 0 && (key[n] == '\0' || key[n] == '-');
}

// Tags that measure the input file's own stream (written by Matroska tools):
// after a join they would be false, and the muxer writes its own where it
// keeps any.
bool describes_input_size(const char *key) {
    return names_tag(key, "DURATION") || names_tag(key, "NUMBER_OF_FRAMES") ||
           names_tag(key, "NUMBER_OF_BYTES") || names_tag(key, "BPS") ||
           av_strncasecmp(key, "_STATISTICS_", 12) == 0;
}

// The demuxer's report of the input's file type and the program that wrote
// it: the output's muxer writes its own.
bool describes_input_file(const char *key) {
    return av_strcasecmp(key, "encoder") == 0 || av_strcasecmp(key, "major_brand") == 0 ||
           av_strcasecmp(key, "minor_version") == 0 || av_strcasecmp(key, "compatible_brands") == 0;
}

// ISO 639-2 names twenty languages twice, by a bibliographic and a
// terminology code. The MOV muxer looks a language up in QuickTime's own
// table and drops one it cannot find there; that table holds some languages
// by the first code (ger, not deu) and others by the second (fra, not fre),
// so a language is given by whichever of its codes the table holds. The
// two languages the table lacks under either code (Maori, Persian) cannot
// be stored in MOV at all.
const char *quicktime_code(const char *code) {
    // The code QuickTime's table holds, then the other one.
    static constexpr const char *pairs[][2] = {
        {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"},
        {"ces", "cze"}, {"dut", "nld"}, {"fra", "fre"}, {"geo", "kat"}, {"ger", "deu"},
        {"gre", "ell"}, {"ice", "isl"}, {"mac", "mkd"}, {"may", "msa"}, {"ron", "rum"},
        {"slk", "slo"}, {"tib", "bod"}, {"wel", "cym"}};
    for (const auto &pair : pairs)
        if (av_strcasecmp(code, pair[1]) == 0)
            return pair[0];
    return code;
}

bool names_languages_by_quicktime_table(const AVOutputFormat *format) {
    return format->name && std::strcmp(format->name, "mov") == 0;
}

template <typename Skip> int copy_tags(const AVDictionary *from, AVDictionary **to, Skip skip) {
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (skip(e))
            continue;
        if (const int rc = av_dict_set(to, e->key, e->value, 0); rc < 0)
            return rc;
    }
    return 0;
}

// Stream tags the output gets: not the measurements above, nor the name of
// the encoder the demuxer reads from the sample description (the muxer
// writes its own there), nor an undetermined language, which every muxer
// assumes anyway and some would write out.
bool left_to_muxer(const AVDictionaryEntry *e) {
    return describes_input_size(e->key) || av_strcasecmp(e->key, "encoder") == 0 ||
           (av_strcasecmp(e->key, "language") == 0 && av_strcasecmp(e->value, "und") == 0);
}

// The MPEG-TS muxer reads a frame rate only to space its clock references
// further apart; joins into it keep the spacing they always had, a clock
// reference in every video packet, which plays the same.
bool takes_frame_rate_hints(const AVOutputFormat *format) {
    return !format->name || std::strcmp(format->name, "mpegts") != 0;
}

bool is_pcm(AVCodecID codec) {
    // FFmpeg numbers the PCM codecs from the first audio one up to ADPCM's.
    return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool named(const AVOutputFormat *format, const char *name) {
    return format->name && std::strcmp(format->name, name) == 0;
}

// Audio whose channels the input gives by count alone (WAV, Matroska) takes
// the usual layout of its count, as a player of the input assumes and the
// ffmpeg tool guesses it, where the muxer needs a layout: MP4's PCM sample
// entry, which fails at the trailer on a count alone, and FLV, which from
// FFmpeg 8 on takes such audio for a multichannel configuration it has no
// code for and aborts the process.
void name_channels(const AVOutputFormat *format, AVCodecParameters *par) {
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC ||
        !((named(format, "mp4") && is_pcm(par->codec_id)) || named(format, "flv")))
        return;
    const int channels = par->ch_layout.nb_channels;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, channels);
}

} // namespace

unsigned kept_codec_tag(const AVCodecParameters *in, const AVOutputFormat *format) {
    if (in->codec_tag == 0 || !format->codec_tag)
        return 0;
    return av_codec_get_id(format->codec_tag, in->codec_tag) == in->codec_id ? in->codec_tag : 0;
}

int copy_stream_properties(const AVStream *in, AVStream *out, const AVOutputFormat *format) {
    if (const int rc = copy_tags(in->metadata, &out->metadata, left_to_muxer); rc < 0)
        return rc;
    if (const AVDictionaryEntry *language = av_dict_get(out->metadata, "language", nullptr, 0);
        language && names_languages_by_quicktime_table(format)) {
        const char *code = quicktime_code(language->value);
        if (code != language->value && av_dict_set(&out->metadata, "language", code, 0) < 0)
            return AVERROR(ENOMEM);
    }
    if (const int rc = copy_stream_side_data(in, out); rc < 0)
        return rc;
    out->disposition = in->disposition;
    if (takes_frame_rate_hints(format)) {
        out->avg_frame_rate = in->avg_frame_rate;
        out->r_frame_rate = in->r_frame_rate;
    }
    // The container's aspect ratio overrides the bitstream's, as players
    // show it. Where the input's container gives none (MPEG-TS never does),
    // the bitstream's is the output container's too, as a remux writes it:
    // Matroska stores it only from the stream's.
    if (in->sample_aspect_ratio.num > 0 && in->sample_aspect_ratio.den > 0) {
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        out->codecpar->sample_aspect_ratio = in->sample_aspect_ratio;
    } else if (in->codecpar->sample_aspect_ratio.num > 0 &&
               in->codecpar->sample_aspect_ratio.den > 0) {
        out->sample_aspect_ratio = in->codecpar->sample_aspect_ratio;
    }
    out->codecpar->codec_tag = kept_codec_tag(in->codecpar, format);
    name_channels(format, out->codecpar);
    return 0;
}

void allow_flac_in_mp4(AVFormatContext *output) {
    if (!output->oformat->name || std::strcmp(output->oformat->name, "mp4") != 0)
        return;
    for (unsigned s = 0; s < output->nb_streams; ++s)
        if (output->streams[s]->codecpar->codec_id == AV_CODEC_ID_FLAC)
            output->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
}

void leave_out_checksums(AVFormatContext *output) {
    void *muxer = output->priv_data;
    if (muxer && av_opt_find(muxer, "write_crc32", nullptr, 0, 0))
        av_opt_set_int(muxer, "write_crc32", 0, 0);
}

void allow_spherical_boxes(AVFormatContext *output) {
    for (unsigned s = 0; s < output->nb_streams; ++s) {
        const AVStream *st = output->streams[s];
        if ((stream_side_data(st, AV_PKT_DATA_SPHERICAL, nullptr) ||
             stream_side_data(st, AV_PKT_DATA_STEREO3D, nullptr)) &&
            output->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL)
            output->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    }
}

int copy_container_metadata(const AVFormatContext *in, AVFormatContext *out) {
    return copy_tags(in->metadata, &out->metadata,
                     [](const AVDictionaryEntry *e) { return describes_input_file(e->key); });
}

} // namespace kestrin
