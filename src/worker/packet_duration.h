// How long a packet lasts, where the container does not say or says what
// cannot be true.
#pragma once

#include "ffmpeg_owners.h"

#include <cstdint>
#include <vector>

namespace kestrin {

// The samples one audio packet decodes to, as its codec tells from the
// packet (Opus from its table of contents, which FFmpeg's own count does not
// read); 0 where it cannot tell.
int64_t frame_samples(const AVCodecParameters *par, const AVPacket *pkt);

// Where a stream ends is its last packet's start plus its duration, and that
// is where the stream of the next input goes on. Many files leave durations
// out (ALAC and DTS in Matroska, Opus in fragmented MP4, MP4 video read
// without them), and some declare one no packet has (the last Vorbis packet
// of an Ogg file whose final granule lies before that packet's start: some
// 2^32 samples). A packet without a duration lasts what the stream's packets
// usually last (its frame rate, its codec's frame size, or the step between
// its timestamps); one that cannot be true is taken for none. Ogg stores no
// durations, only where each page ends: where its reader works the last
// packet's length out from block sizes, the stream's final granule says how
// much of it is heard, and that is where the stream ends. The packet
// written carries that duration too: a muxer ends its last packet there
// (MP4 would otherwise end the stream where its last packet starts).
class packet_duration {
  public:
    // `outputs[s]` is the output stream of input stream s, null for one left
    // out. False when out of memory.
    bool setup(const std::vector<const AVStream *> &outputs);

    // At the start of every input.
    void start_input(const AVFormatContext *input);

    // For a packet of stream s as read (input time base): ends it where the
    // input says its stream ends, if it starts before and lasts beyond.
    void end_within(int s, AVPacket *pkt) const;

    // For a packet of stream s handed over (timestamps and duration in the
    // output time base): gives it its duration where it has none, and
    // returns it.
    int64_t settle(int s, const AVStream *in, const AVStream *out, AVPacket *pkt);

  private:
    struct stream_state {
        bool timed = false; // audio or video: subtitles last as long as they say
        int64_t last = AV_NOPTS_VALUE; // decoding time of the packet before
        int64_t step = 0;              // between the last two packets
        int64_t end = AV_NOPTS_VALUE;  // of the stream in the input, where stated
    };
    int64_t usual(const stream_state &st, const AVStream *in, const AVStream *out,
                  const AVPacket *pkt) const;
    std::vector<stream_state> streams_;
};

} // namespace kestrin
