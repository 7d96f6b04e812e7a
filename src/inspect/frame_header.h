// What decoding the first packet of a VP9 stream would tell of it, read from
// the uncompressed header of its frame instead.
#pragma once

#include "streams/sequence_header.h"

namespace kestrin {

// The fields a full read would leave in the parameters of `st`, after a
// read that decoded none of its pictures and whose first packet is `first`.
// FFmpeg 5.1's VP9 decoder sets the pixel format, size, colour range and
// matrix and the profile on that packet (decode_frame_header,
// read_colorspace_details, update_size); the others stay the read's. A
// parser sets the profile of every packet it sees, in both reads alike, so
// a stream with one keeps the read's. False for every shape whose values
// the header cannot give exactly: a superframe (several frames, each
// setting fields), a first frame that is no key frame, a colour description
// the decoder refuses or calls reserved, a size it would refuse, anything
// it would not parse. `parsed`: whether the parameters hold what the
// stream's parser found (a stream-information read copies it there); a read
// of none takes the profile the parser would find, the frame header's.
bool read_frame_fields(const AVStream *st, const AVPacket *first, decoded_fields &out,
                       bool parsed = true);

} // namespace kestrin
