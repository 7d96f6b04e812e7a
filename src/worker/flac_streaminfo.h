// FLAC's configuration (STREAMINFO) records the stream's total sample count
// and the MD5 of its decoded audio. The output's header carries the first
// input's, which after a join would give the first input's length and a
// checksum the joined audio fails; the joined count and an MD5 of zeros
// ("not computed") are handed to the muxer after the last packet, and the
// muxers rewrite the configuration at the trailer. The block sizes it gives
// become those of the joined frames (an input's short last frame now stands
// mid-stream), and its frame sizes "unknown", which the first input's no
// longer bound.
#pragma once

#include "ffmpeg_owners.h"

#include <cstdint>
#include <memory>

namespace kestrin {

// An output whose muxer never rewrites its header (Ogg) would keep the first
// input's length and checksum, which the joined audio fails: before the
// header its FLAC streams get an unknown length (0) and no checksum.
void unset_flac_length(AVFormatContext *output);

class flac_streaminfo {
  public:
    // Finds the output's FLAC streams, after the header. Returns false when
    // out of memory.
    bool setup(const AVFormatContext *output);

    // Counts the samples of a packet about to be handed to the muxer for
    // output stream `out`, timed in that stream's time base.
    void count(const AVStream *out, const AVPacket *pkt);

    // Hands every FLAC stream its joined configuration, with an empty
    // packet after its last one. Returns 0 or a negative AVERROR.
    int finish(AVFormatContext *output);

  private:
    struct stream_count {
        bool flac = false;
        int64_t samples = 0;
        int64_t end = AV_NOPTS_VALUE; // where the last packet handed ends
        // Block sizes: the smallest before the last frame, the largest, and
        // the last frame's, which the smallest does not count.
        int64_t smallest = 0, largest = 0, last = 0;
    };
    std::unique_ptr<stream_count[]> streams_;
    int count_ = 0;
    bool any_ = false;
};

} // namespace kestrin
