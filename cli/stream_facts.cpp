/*
 * Reads what libavformat knows of a stream or an output path and turns it into plain strings and
 * flags. facts_of works on a stream that is already open, while judge_output opens the first input
 * itself, tries it against the format the output path implies and, only when that is refused,
 * against other formats. Failing to guess the format or to read the input gives the same empty
 * reason as an output that fits. The trials lower FFmpeg's log level, which the whole process
 * shares, so each return after that point has to restore it.
 */
#include "stream_facts.h"

#include "ffmpeg_compat.h"
#include "streams/stream_map.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

// Reads the tag's bytes from the lowest up, so 0x31637661 gives "avc1". Spaces and bytes outside
// printable ASCII are dropped, and a tag of 0 gives an empty string.
std::string fourcc(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        if (c > ' ' && c < 127)
            text += c;
    }
    return text;
}

// avformat_close_input wants the address of the pointer so that it can null it; here it nulls the
// parameter, a copy, which unique_ptr never looks at again.
struct input_closer {
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
using input_handle = std::unique_ptr<AVFormatContext, input_closer>;

// Opens a local file, as the library opens its inputs; null when it cannot.
input_handle open_local(const std::string &path) {
    AVFormatContext *opened = nullptr;
    AVDictionary *options = nullptr;
    // Only the file protocol may be opened, so neither a path that reads as a URL nor a playlist
    // naming one reaches the network.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&opened, path.c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not
    // the opening worked.
    av_dict_free(&options);
    return input_handle(rc < 0 ? nullptr : opened);
}

// The formats a refused output might be written in instead, by extension.
constexpr const char *OTHER_FORMATS[] = {"mkv", "mov", "mp4"};

} // namespace

stream_facts facts_of(const AVStream *st) {
    stream_facts f;
    f.type = type_name(st->codecpar->codec_type);
    f.codec = avcodec_get_name(st->codecpar->codec_id);
    f.tag = fourcc(st->codecpar->codec_tag);
    f.language = tag(st->metadata, "language");
    f.title = tag(st->metadata, "title");
    f.cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    // FFmpeg's mov demuxer marks a chapter text track this way by itself, so the flag means
    // something only while nobody else has set discard on the stream.
    f.chapter_text = st->discard == AVDISCARD_ALL;
    if (const uint8_t *matrix = stream_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
        // A matrix that cannot be inverted gives NaN, and the stream then counts as not rotated.
        // An angle of 0 still sets rotated, because the matrix is there.
        if (!std::isnan(angle)) {
            f.rotated = true;
            f.rotation = static_cast<int>(std::lround(angle));
        }
    }
    return f;
}

output_refusal judge_output(const std::string &first, const std::string &out_path) {
    output_refusal refusal;
    const AVOutputFormat *format = av_guess_format(nullptr, out_path.c_str(), nullptr);
    if (!format)
        return refusal;
    const input_handle input = open_local(first);
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return refusal;
    // The library has already shown what FFmpeg says of this output; the
    // trials here would only repeat it, or complain of formats not asked for.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    const std::unique_ptr<bool[]> stored(new bool[input->nb_streams + 1]);
    char reason[256] = "";
    if (fit_output(input.get(), format, out_path.c_str(), stored.get(), reason, sizeof reason) !=
        output_fit::refused) {
        av_log_set_level(level);
        return refusal;
    }
    // Copied before the trials below, which write their own reasons into the same buffer.
    refusal.reason = reason;
    std::vector<std::string> candidates;
    const char *dot = std::strrchr(first.c_str(), '.');
    // The input's own extension is tried first. In "day.1/clip" a slash follows the last dot, so
    // that dot belongs to a folder and nothing is added.
    if (dot && !std::strchr(dot, '/') && dot[1] != '\0')
        candidates.emplace_back(dot + 1);
    candidates.insert(candidates.end(), std::begin(OTHER_FORMATS), std::end(OTHER_FORMATS));
    // Holds muxers rather than extensions, beginning with the refused one: an input named "a.mkv"
    // puts "mkv" among the candidates twice, but the muxer is tried once.
    std::vector<const AVOutputFormat *> tried{format};
    for (const std::string &ext : candidates) {
        const AVOutputFormat *other = av_guess_format(nullptr, ("x." + ext).c_str(), nullptr);
        if (!other || std::find(tried.begin(), tried.end(), other) != tried.end())
            continue;
        tried.push_back(other);
        if (fit_output(input.get(), other, nullptr, stored.get(), reason, sizeof reason) ==
            output_fit::fits)
            refusal.instead.push_back(ext);
    }
    av_log_set_level(level);
    return refusal;
}

std::string format_name(const std::string &out_path) {
    const AVOutputFormat *format = av_guess_format(nullptr, out_path.c_str(), nullptr);
    return format ? format->name : "output";
}

} // namespace kestrin::cli
