// How the stream information of MPEG-TS files of H.264 is read without
// decoding a picture: their parameter sets come in the stream, not a header.
#pragma once

#include "ffmpeg_owners.h"

namespace kestrin {

// Reads the stream information of `input`, just opened from `path`, as
// read_stream_info does, for MPEG-TS files whose video streams are all H.264
// and whose first packets' parameter sets give every field a decoded
// picture would: those packets are read from this opening, and `input` is
// then `path` opened again, read with the fields given, decoding nothing.
// Other files, and shapes the sets do not describe exactly, are read by
// `otherwise`, on a second opening where packets were read. Returns the
// read's result, or a second opening's failure (`input` then empty); with
// `derived`, tells whether the fields came from the parameter sets.
int read_in_band_described(const char *path, input_context &input,
                           int (*otherwise)(AVFormatContext *), bool *derived = nullptr);

} // namespace kestrin
