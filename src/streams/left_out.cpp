// Names the streams a join leaves out, for its result.
#include "streams/left_out.h"

#include "text/text.h"

#include <cstring>

namespace kestrin {
namespace {

bool is_cover(const AVStream *st) {
    return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The codec tag's printable characters, as a player's stream list shows them.
void printable_tag(uint32_t tag, char (&out)[5]) {
    // Reads the tag from its lowest byte up and drops spaces and unprintable bytes: 0x64636d74
    // gives "tmcd", and a tag of 0 gives an empty string. Four characters at most leave room for
    // the terminator.
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        if (c > ' ' && c < 127)
            out[n++] = c;
    }
    out[n] = '\0';
}

// FFmpeg's MOV muxer, in MOV and MP4, writes a timecode track of its own for
// a video stream whose tags hold a timecode, which a join carries over.
bool timecode_remade(const AVFormatContext *first, const AVStream *st,
                     const AVOutputFormat *format) {
    char tag[5];
    printable_tag(st->codecpar->codec_tag, tag);
    if (std::strcmp(tag, "tmcd") != 0 ||
        (std::strcmp(format->name, "mov") != 0 && std::strcmp(format->name, "mp4") != 0))
        return false;
    // The timecode is looked for on the first input's video streams, not on `st` itself. Covers
    // don't count as video here.
    for (unsigned i = 0; i < first->nb_streams; ++i) {
        const AVStream *video = first->streams[i];
        if (video->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !is_cover(video) &&
            av_dict_get(video->metadata, "timecode", nullptr, 0))
            return true;
    }
    return false;
}

} // namespace

left_out_reason why_left_out(const AVFormatContext *first, const AVStream *st,
                             const AVOutputFormat *format) {
    // Tested before the discard flag, so a timecode track the muxer writes again is `remade` even
    // when it is also discarded.
    if (timecode_remade(first, st, format))
        return left_out_reason::remade;
    return st->discard == AVDISCARD_ALL ? left_out_reason::chapter_track
                                        : left_out_reason::not_stored;
}

// Appends one JSON object to the list. `why` goes in unescaped, so it must hold no quote or
// backslash; the callers here pass plain literals.
void left_out_list::add(int file_no, int s, const AVStream *st, const char *why) {
    const AVCodecParameters *par = st->codecpar;
    const char *type = av_get_media_type_string(par->codec_type);
    char tag[5];
    printable_tag(par->codec_tag, tag);
    // A printable tag can still hold a quote or backslash. Four characters, each doubled by
    // escaping, take eight bytes and the terminator.
    char escaped_tag[16];
    json_escape(tag, escaped_tag, sizeof escaped_tag);
    char entry[256];
    const std::size_t n = format_text(
        entry, sizeof entry,
        "%s{\"file\":%d,\"stream\":%d,\"type\":\"%s\",\"codec\":\"%s\",\"tag\":\"%s\","
        "\"cover\":%s,\"reason\":\"%s\"}",
        len_ > 0 ? "," : "", file_no, s, type ? type : "unknown", avcodec_get_name(par->codec_id),
        escaped_tag, is_cover(st) ? "true" : "false", why);
    // An entry that doesn't fit is dropped whole, so the list never ends in half an object.
    // Equality is refused too, because the copy below takes n + 1 bytes with the terminator.
    if (len_ + n >= sizeof entries_)
        return;
    std::memcpy(entries_ + len_, entry, n + 1);
    len_ += n;
}

void left_out_list::note_first(const AVFormatContext *first, const stream_map &map,
                               const AVOutputFormat *format) {
    for (unsigned s = 0; s < first->nb_streams; ++s) {
        const AVStream *st = first->streams[s];
        // Both flags are set before the map is asked, so a cover or attachment counts even when it
        // is itself left out. note_later() depends on them, so this call comes first.
        first_has_cover_ = first_has_cover_ || is_cover(st);
        first_has_attachment_ =
            first_has_attachment_ || st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT;
        const int index = static_cast<int>(s);
        if (!map.left_out(index))
            continue;
        switch (why_left_out(first, st, format)) {
        case left_out_reason::remade:
            break;
        case left_out_reason::chapter_track:
            add(1, index, st, "chapter_track");
            break;
        case left_out_reason::not_stored:
            add(1, index, st, "not_stored");
            break;
        }
    }
}

// Reports covers and attachments of a later input only when the first input has none of that kind;
// other streams are passed over.
void left_out_list::note_later(int file_no, const AVFormatContext *in) {
    for (unsigned s = 0; s < in->nb_streams; ++s) {
        const AVStream *st = in->streams[s];
        const bool cover = is_cover(st);
        if ((cover && !first_has_cover_) ||
            (st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && !first_has_attachment_))
            add(file_no, static_cast<int>(s), st, "first_input_only");
    }
}

void left_out_list::write(char *out, std::size_t cap) const {
    format_text(out, cap, "[%s]", entries_);
}

} // namespace kestrin
