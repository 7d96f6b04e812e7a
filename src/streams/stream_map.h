// Which input streams reach the output, and at which output index: a data
// stream, attached file or cover the output format cannot store is left out,
// a file attached or a cover picture comes from the first input only, and an
// output that cannot store the picture, sound and subtitles of the inputs,
// or would get no stream at all, is refused before it is created.
#pragma once

#include "ffmpeg_owners.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrin {

enum class output_fit { fits, refused, out_of_memory };

// How a stream of a later input is judged against the first input's.
enum class later_stream { compare, skip, mismatch, missing };

class stream_map {
  public:
    // Decides for every stream of the first input, as fit_output does for
    // the output `output` (its format and name); the reason of a refusal goes
    // into `reason` (`cap` bytes).
    output_fit plan(const AVFormatContext *first, const AVFormatContext *output, char *reason,
                    std::size_t cap);

    bool left_out(int s) const { return entries_[s].out < 0; }

    // What the muxer needs of the output stream for input stream s beyond
    // its codec parameters: a cover's attached-picture flag, or the cover
    // as an attached image where the format keeps covers so; an attached
    // file's name and type; a data stream's own tag. False when out of memory.
    bool carry(int s, const AVStream *in, AVStream *out) const;

    // False for a packet the output does not take: one of a stream left
    // out, or one a later input has where the first has a stream set aside.
    bool writes(int s, bool later_input) const;

    // A later input's stream s (null where that input has fewer streams):
    // compared, or passed over where the first input's stream is left out
    // or set aside and the later one is set aside too or absent.
    later_stream judge_later(int s, const AVStream *in) const;

    // The output stream that input stream s goes to, which must be written.
    AVStream *output_stream(const AVFormatContext *output, int s) const {
        return output->streams[entries_[s].out];
    }

    // Gives the output the first input's stream groups (IAMF's streams of
    // one presentation), holding the output streams made from theirs, once
    // every stream is made. False when out of memory.
    bool carry_groups(const AVFormatContext *first, AVFormatContext *output) const;

    // Hands a packet of input stream s to the muxer under its output index.
    int write(AVFormatContext *output, AVPacket *pkt) const;

    // Whether input stream s is written and has a timeline of its own: not a
    // cover, nor a file attached.
    bool timed(int s) const;

    // The stream whose position is the job's progress: the first one with a
    // timeline of its own, stream 0 unless the output leaves that out.
    int progress_stream() const { return progress_; }

    // Where the current input starts on the output timeline, in
    // microseconds: the offset of its first stream that is written.
    int64_t input_start(const AVFormatContext *output, const int64_t *offsets) const;
    // Where it ends, in microseconds: that stream's offset plus its end in
    // the input (`ends`).
    int64_t input_end(const AVFormatContext *output, const int64_t *offsets,
                      const int64_t *ends) const;

  private:
    struct entry {
        int out = -1;
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        bool cover = false;
        bool aside = false;
        bool cover_as_file = false; // written as an attached image file
    };
    std::unique_ptr<entry[]> entries_;
    int count_ = 0;
    int progress_ = 0;
};

// Whether a stream stands aside when inputs are compared: a cover, an
// attached file, or a chapter text track (its text is the file's chapters).
// The output carries the first input's covers and attached files and every
// input's chapters, so parts of one album or recording may differ in these.
bool set_aside(const AVStream *st);

// Whether the output format (for an output named `url`, null where no name
// is known) can take this stream: picture, sound and subtitles are asked of
// a header written into memory; a data stream or attached file of FFmpeg's
// query of the format and, where that does not say yes, of such a header. A
// cover is taken here and tried beside the other streams by fit_output.
bool output_stores(const AVOutputFormat *format, const char *url, const AVStream *in);

// The output's verdict on the first input's streams, the one decision both
// kestrin_start (before the job exists) and the worker (before the output
// file exists) act on, for an output of `format` named `url` (null where no
// name is known). `stored` gets one entry per stream: whether it goes to
// the output. Refused, with the reason in `reason` (`cap` bytes), when a
// picture, sound or subtitle stream cannot be stored as it is, alone or
// beside the ones before it: where the muxer refuses it, writes it as
// something else (MPEG-TS writes a codec it has no stream type for as
// private data), or loses a picture's rotation; when the format takes one
// picture and the join would write more; or when the input has streams and
// none would be stored.
output_fit fit_output(const AVFormatContext *first, const AVOutputFormat *format, const char *url,
                      bool *stored, char *reason, std::size_t cap);

} // namespace kestrin
