// Mends, as the packets leave for the muxer, the timestamps it would refuse.
#pragma once

#include "ffmpeg_owners.h"

#include <cstdint>

namespace kestrin {

// Files carry decoding timestamps that repeat or are missing, and packets
// presented before they are decoded (broadcast muxers, phone cameras, AVI and
// MPEG-PS); the muxer refuses such a packet and with it the whole join. Each
// such packet is mended the way the ffmpeg command line mends it, so no
// packet is lost: a decoding time that does not follow the stream's last one
// becomes that one plus a tick, and the presentation time is raised to it.
// Packets the muxer takes as they are pass untouched.
// Packets may carry a decoding time and no presentation time: AVI stores
// none, MPEG-PS leaves some out. Matroska refuses such a packet, and a guess
// from its decoding time would show reordered pictures out of order. Each
// input is read with FFmpeg's generated presentation times, which the
// demuxer takes from the packets after the one that lacks it, as the
// decoder orders the pictures; a packet that has its time keeps it. Inputs
// whose format times every packet are read as they are.
void ask_presentation_times(AVFormatContext *input);

class timestamp_repair {
  public:
    // After the header: what the output's format and streams accept.
    // False when out of memory.
    bool setup(const AVFormatContext *output, int count);

    // Mends a packet of output stream `out` (output time base, on the output
    // timeline) that goes out for input stream s, and remembers its
    // decoding time.
    void mend(int s, const AVStream *out, AVPacket *pkt);

    // The decoding time of the last packet of input stream s written, on the
    // output timeline (AV_NOPTS_VALUE before any).
    int64_t last_dts(int s) const { return last_dts_[static_cast<std::size_t>(s)]; }

  private:
    av_array<int64_t> last_dts_;
    bool equal_allowed_ = false; // the format takes a decoding time twice
};

} // namespace kestrin
