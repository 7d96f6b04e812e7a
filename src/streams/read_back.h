// What a format makes of the streams written into it, as its own demuxer
// reads them back from a small trial written into memory.
#pragma once

#include "ffmpeg_owners.h"

namespace kestrin {

// One stream as the demuxer reads it back from its header, without reading
// a packet: what a player sets up from.
struct read_back_stream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int rotation = 0; // degrees, as stream_rotation gives them
};

// Writes `trial` (an output context of streams set up, with no I/O of its
// own yet) into memory: its header, one packet of zeros to stream `s`, which
// its muxer must not look into, and its trailer. Then opens what was
// written with the demuxer of the format's own name; `back` gets an entry
// for each of the first `cap` streams read. Returns the number of streams
// read back, or -1 where nothing can be said: the trial could not be
// written, or the format has no demuxer of its name, or that demuxer could
// not read it. `groups`, where not null, gets the number of stream groups
// read back; then every stream gets a packet of zeros, not stream s alone.
int read_back(AVFormatContext *trial, int s, read_back_stream *back, int cap,
              int *groups = nullptr);

// How a trial's writing went.
enum class trial_written { written, refused, out_of_memory };

// The bytes `trial` writes into memory, as read_back writes them but with
// `n` packets of zeros, the k-th to stream `streams[k]` at time k, into
// `bytes` (`size` of them).
trial_written write_trial(AVFormatContext *trial, const int *streams, int n,
                          av_array<uint8_t> &bytes, int &size);

// Whether the format keeps a picture's rotation: a picture of a kind it
// takes without looking into it (MJPEG, H.263 or VP8), rotated by 90
// degrees, is written and read back. FFmpeg's Matroska muxer stores the
// rotation in some releases and not in others; the trial asks the one in
// use. True where no trial can be written, as nothing then is known.
bool keeps_rotation(const AVOutputFormat *format);

} // namespace kestrin
