// The streams a join leaves out, as its result names them.
#pragma once

#include "ffmpeg_owners.h"
#include "streams/stream_map.h"

#include <cstddef>

namespace kestrin {

// Bytes of the list as the result carries it: whole entries only, the rest
// left out of the list (about a dozen fit).
inline constexpr std::size_t LEFT_OUT_CAP = 1536;

// Why a stream of the first input the output does not hold is not there.
enum class left_out_reason {
    remade,        // a timecode track the muxer writes anew from the video's tag
    chapter_track, // a chapter text track, whose chapters are kept
    not_stored,    // the format cannot store it
};
left_out_reason why_left_out(const AVFormatContext *first, const AVStream *st,
                             const AVOutputFormat *format);

// A JSON array of entries, each naming an input stream (its input's number
// from 1, its index, kind, codec, the tag's printable characters, whether it
// is a cover) and why the output does not hold it: "not_stored" (the format
// cannot store it), "chapter_track" (a chapter text track, whose chapters
// are kept) or "first_input_only" (a later input's cover or attached file,
// where the first input has none: only the first input's are written).
class left_out_list {
  public:
    // The first input's streams the output does not hold, by `map`. A
    // timecode track whose time the muxer writes anew from the video's tag
    // (MOV and MP4 do) is not named: the output has one.
    void note_first(const AVFormatContext *first, const stream_map &map,
                    const AVOutputFormat *format);

    // A later input's covers and attached files of a kind the first input has
    // none of.
    void note_later(int file_no, const AVFormatContext *in);

    // The list, "[]" when empty, into `out` (`cap` bytes, at least 3).
    void write(char *out, std::size_t cap) const;

  private:
    void add(int file_no, int s, const AVStream *st, const char *why);

    char entries_[LEFT_OUT_CAP] = "";
    std::size_t len_ = 0;
    bool first_has_cover_ = false;
    bool first_has_attachment_ = false;
};

} // namespace kestrin
