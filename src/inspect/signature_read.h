// The read of a file's stream information that decodes no picture where the
// container's header describes the streams: the check's, the probe's, and
// the command's, which names the streams a join left out.
#pragma once

#include "ffmpeg_owners.h"

namespace kestrin {

// Whether the container's header describes every stream as the check
// compares it (MP4/MOV and Matroska/WebM giving every picture size).
bool header_describes_streams(const AVFormatContext *ctx);

// Whether the decoder of a video stream sets its picture fields when it
// opens, from the stream's configuration, so that no picture need be decoded
// to learn them.
bool opens_with_fields(const AVCodecParameters *par);

// Reads what the check compares and the probe report prints (codecs, sizes,
// audio formats, rates, configurations, durations) as read_stream_info reads
// it, without decoding a picture where the container describes its video
// streams; the streams' tags, dispositions and side data are the header's
// either way. Other parameters (the pixel format, the decoding delay) are
// left unknown or made up, and the demuxer's timestamps state differs, so
// the context serves for nothing else.
int read_stream_signature(AVFormatContext *ctx);

// The same, with the fields a player sets its decoder and display up from
// (pixel format, sample aspect ratio, colour) as a full read gives them:
// the pictures of a stream whose fields no header gives are decoded.
int read_stream_fields(AVFormatContext *ctx);

} // namespace kestrin
