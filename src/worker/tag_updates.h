// Keeps an input's tags from reaching the output as updates inside a stream.
#pragma once

#include "ffmpeg_owners.h"

namespace kestrin {

// A demuxer hands a stream's tags with its first packet, and again where
// they change (Ogg's comment header), as a tag update the muxer may store
// inside the stream. The output's tags are written once, before its first
// packet; an update at a joint would name the later input's tags as the
// stream's from there on, and FFmpeg 9.0's Ogg muxer writes it as a new
// chained stream, which its reader then places later than its packets lie
// (0.42 s late at the second joint of three parts of one recording). The
// updates are taken off every packet handed over.
void drop_tag_updates(AVPacket *pkt);

} // namespace kestrin
