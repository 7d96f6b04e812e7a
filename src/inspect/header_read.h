// The stream information of MP4, MOV and Matroska files whose header
// describes every stream, filled in without avformat_find_stream_info: no
// decoder of a picture is opened and no parser, only the sound's decoder
// for one frame.
#pragma once

#include "ffmpeg_owners.h"
#include "streams/sequence_header.h"

namespace kestrin {

// Whether the header of `ctx` leaves its streams' starts to their first
// packets, as Matroska's does: a full read takes each from its stream's
// first packet in the file's order.
bool header_leaves_starts(const AVFormatContext *ctx);

// Whether every stream of `ctx` (MP4/MOV or Matroska, just opened) is one
// whose fields the header and the first packets give as a full read leaves
// them: H.264 whose record gives its first pictures' fields
// (derive_decoded_fields, into `fields`), progressive, with both frame
// rates in the header, or in Matroska VP9 with both (its first frame's
// header gives its fields); AAC with its configuration, or in Matroska Opus
// at 48 kHz with its OpusHead; every stream's start known (in Matroska, from
// the first packets instead), and the container's or a stream's duration.
// Nothing is read, and no chapter, program or other stream asks for more.
bool header_gives_streams(const AVFormatContext *ctx, decoded_fields *fields);

// What a full read's AAC (or Opus) decoder reports after the stream's first
// frame: the sample format, layout, profile and frame size, and where the frame
// carries SBR or parametric stereo that the configuration leaves implicit,
// the doubled sample rate, the profile and channels they give. Decodes
// `first` with a decoder of its own into `st`'s parameters; false (the
// parameters as they were) where the decoder does not open or refuses the
// packet.
bool take_first_frame_fields(AVStream *st, const AVPacket *first);

// What a full read leaves of the fields of an H.264 stream of
// header_gives_streams, beside apply_decoded_fields.
void apply_header_fields(const decoded_fields &fields, AVCodecParameters *par);

// The container's start time, duration and bit rate as a full read's
// estimate from the streams' timings leaves them, for a file of
// header_gives_streams.
void fill_stream_timings(AVFormatContext *ctx);

} // namespace kestrin
