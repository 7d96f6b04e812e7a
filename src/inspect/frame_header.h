// What decoding the first packet of a VP9 stream would tell of it, read from
// the uncompressed header of its frame instead.
#pragma once

#include "ffmpeg_owners.h"

namespace kestrin {

// The fields FFmpeg 5.1's VP9 decoder sets on the stream's first packet
// (decode_frame_header, read_colorspace_details, update_size).
struct frame_fields {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    int profile = FF_PROFILE_UNKNOWN;
    AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace color_space = AVCOL_SPC_UNSPECIFIED;
};

// Reads those from the stream's first packet. False for every shape whose
// values its header cannot give exactly: a superframe (several frames, each
// setting fields), a first frame that is no key frame, a colour description
// the decoder refuses or calls reserved, a size it would refuse, anything it
// would not parse.
bool read_frame_fields(const AVPacket *first, frame_fields &out);

// Writes them into the parameters of a read that decoded nothing. A parser
// sets the profile of every packet it sees, in both reads alike, so a stream
// with one keeps the read's.
void apply_frame_fields(const frame_fields &fields, bool parsed, AVCodecParameters *par);

} // namespace kestrin
