// Each FLAC frame header carries its own frame or sample number, which in a
// raw FLAC file is the only clock a reader has: a later input's frames would
// count from its own start again, and numbers by frame cannot say where a
// frame goes once a short last frame of an input stands mid-stream. Frames
// of a raw FLAC output are therefore numbered by sample, each by the samples
// before it, with the header's CRC-8 and the frame's CRC-16 made anew; the
// audio itself is not touched, and frames already so numbered stay as they
// are.
#pragma once

#include "ffmpeg_owners.h"

#include <cstdint>

namespace kestrin {

// What a frame header says, where it can be read.
struct flac_frame_header {
    bool variable = false; // numbered by sample rather than by frame
    uint64_t number = 0;   // the frame or sample number
    int number_at = 4;     // where the coded number starts
    int number_size = 0;   // its length in bytes, 1 to 7
    int crc_at = 0;        // where the header's CRC-8 is
    int64_t samples = 0;   // the frame's block size; 0 where it is not told
};

// Reads the header a FLAC packet opens with. False when it does not open
// with one.
bool read_flac_frame_header(const uint8_t *p, int size, flac_frame_header &header);

class flac_frame_numbers {
  public:
    // Takes effect only for a raw FLAC output, whose stream is FLAC.
    void setup(const AVFormatContext *output);

    // Renumbers a packet about to be handed to the muxer for output stream
    // `out`, and counts its samples. Returns 0 or AVERROR(ENOMEM).
    int renumber(const AVStream *out, AVPacket *pkt);

  private:
    bool active_ = false;
    uint64_t samples_ = 0; // in the frames handed over so far
};

} // namespace kestrin
