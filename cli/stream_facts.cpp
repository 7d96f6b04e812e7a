#include "stream_facts.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace kestrin::cli {

namespace {

std::string tag(const AVDictionary *tags, const char *key) {
    const AVDictionaryEntry *entry = av_dict_get(tags, key, nullptr, 0);
    return entry && entry->value ? entry->value : "";
}

std::string type_name(AVMediaType type) {
    const char *name = av_get_media_type_string(type);
    return name ? name : "other";
}

std::string fourcc(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        if (c > ' ' && c < 127)
            text += c;
    }
    return text;
}

struct input_closer {
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};

} // namespace

std::vector<stream_facts> read_stream_facts(const std::string &path) {
    std::vector<stream_facts> facts;
    AVFormatContext *opened = nullptr;
    AVDictionary *options = nullptr;
    // Local files only, as the library opens them.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&opened, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return facts;
    const std::unique_ptr<AVFormatContext, input_closer> input(opened);
    AVFormatContext *ctx = input.get();
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        for (unsigned s = 0; s < ctx->nb_streams; ++s) {
            const AVStream *st = ctx->streams[s];
            stream_facts f;
            f.type = type_name(st->codecpar->codec_type);
            f.codec = avcodec_get_name(st->codecpar->codec_id);
            f.tag = fourcc(st->codecpar->codec_tag);
            f.language = tag(st->metadata, "language");
            f.title = tag(st->metadata, "title");
            f.cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
            f.chapter_text = st->discard == AVDISCARD_ALL;
            if (const uint8_t *matrix =
                    av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
                const double angle =
                    av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
                if (!std::isnan(angle)) {
                    f.rotated = true;
                    f.rotation = static_cast<int>(std::lround(angle));
                }
            }
            facts.push_back(f);
        }
    }
    return facts;
}

std::string format_name(const std::string &out_path) {
    const AVOutputFormat *format = av_guess_format(nullptr, out_path.c_str(), nullptr);
    return format ? format->name : "output";
}

} // namespace kestrin::cli
