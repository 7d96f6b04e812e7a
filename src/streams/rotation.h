// The rotation a player applies to a stream from its display matrix. One
// output stream has one matrix, so inputs rotated otherwise than the first
// cannot be joined.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrin {

// Whole degrees, counter-clockwise, in (-180, 180], as FFmpeg reads the
// matrix; 0 for a stream without one.
int stream_rotation(const AVStream *st);

} // namespace kestrin
