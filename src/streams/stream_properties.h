// What an output stream and the output file carry over from the first input
// besides codec parameters and packets: tags, flags, side data, frame-rate
// hints, aspect ratio and codec tag, so the joined file presents itself the
// way its inputs do.
#pragma once

#include "ffmpeg_owners.h"

namespace kestrin {

// Copies the first input stream's metadata (less the tags that describe the
// input's own length and size), dispositions, side data, frame-rate hints,
// sample aspect ratio and, where the output format takes it for the codec,
// codec tag. Returns 0 or AVERROR(ENOMEM).
int copy_stream_properties(const AVStream *in, AVStream *out, const AVOutputFormat *format);

// The codec tag an output stream keeps from its input: the input's own where
// the output format knows it for this codec, else 0 (the muxer chooses).
unsigned kept_codec_tag(const AVCodecParameters *in, const AVOutputFormat *format);

// FFmpeg 5.1's MP4 muxer writes the boxes of spherical and stereo video
// (sv3d, st3d) only at "unofficial" compliance: an output whose streams carry
// such side data is set to it, and no other output is touched.
void allow_spherical_boxes(AVFormatContext *output);

// FFmpeg 5.1's MP4 muxer writes FLAC (in the standard 'fLaC'/'dfLa' form)
// only when told that experimental features are welcome; an output that
// carries FLAC into MP4 is told so, and nothing else changes for it.
void allow_flac_in_mp4(AVFormatContext *output);

// FFmpeg's Matroska muxer puts a CRC-32 element into every cluster and
// top-level element by default (its WebM muxer does not), and computing
// them takes a large share of a join's time; players do not check them. An
// output whose muxer has that option is written without them; the media
// written is the same.
void leave_out_checksums(AVFormatContext *output);

// Copies the first input's container tags, less those the muxer writes of
// its own. Returns 0 or AVERROR(ENOMEM).
int copy_container_metadata(const AVFormatContext *in, AVFormatContext *out);

} // namespace kestrin
