// One timeline per input: all streams of an input move by the same amount,
// so picture, sound and subtitles that belong together stay together.
// - An input is rebased on one base for all its streams: the earliest of
//   their first presentation times, audio counted from its first sample to
//   be heard. The demuxer does not hand packets over in presentation order
//   (MPEG-TS sends video ahead of the audio that leads it), so the first
//   packets are read ahead until every stream the demuxer has seen the start
//   of has shown its first time.
// - A later input starts at one offset for all its streams: where the audio
//   and video of the inputs before end on the output timeline (audio by its
//   heard samples), and late enough that no audio or video stream starts
//   before its own last packet ends (a stream that the input starts later
//   than the others by no more than its reordering delay goes on where it
//   ended), nor decodes before the last packet of
//   its stream written. A later input's audio that its own declaration
//   leaves unheard before its start (an encoder's priming, or the sound a
//   cut moved ahead of a part's first picture) pushes no offset either: it
//   is handed over where it fills time the sound before left open, and left
//   out where it would overlap sound written. Subtitle and data streams push no
//   offset: a cue that lasts past the picture must not open a gap in picture
//   and sound. Where one of their packets would fall before the previous one
//   of its stream, it goes just after it.
#pragma once

#include "ffmpeg_owners.h"
#include "streams/stream_map.h"
#include "worker/audio_trim.h"
#include "worker/packet_duration.h"
#include "worker/timestamp_repair.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace kestrin {

class join_timeline {
  public:
    // Reads the output's streams, after the header: the first `count` input
    // streams and where the map sends them. Streams left out of the output,
    // covers and files attached have no say in any input's base or offset.
    // False when out of memory.
    bool setup(const AVFormatContext *output, const stream_map &map, int count);

    // At the start of every input, before its first packet is handed over:
    // reads ahead, fixes the input's base and, for a later input, moves every
    // entry of `offsets` (output time bases) to the input's offset and zeroes
    // `ends`, which hold each stream's end in the input before, from its
    // offset; `written` knows each stream's last decoding time written.
    // False when a packet read ahead cannot be held.
    bool start_input(AVFormatContext *input, int64_t *offsets, int64_t *ends,
                     const timestamp_repair &written);

    // The current input's base in microseconds: the input time that its
    // offset puts at the start of its part. A stream's start counts from
    // its first packet handed over, so a lead the input declares unheard
    // (AAC's priming frame before zero) is not part of it.
    int64_t base_us() const { return base_us_; }

    // av_read_frame, handing out the packets read ahead first.
    int read(AVFormatContext *input, AVPacket *pkt);

    // Moves a packet of stream s (input time base) onto the input's base;
    // false for a packet that is not handed over.
    bool rebase(int s, const AVStream *in, AVPacket *pkt);

    // Moves a rebased packet (output time base) by the input's offset, keeps
    // a sparse stream's packets in order and raises the stream's `end`.
    void shift(int s, const AVStream *in, const AVStream *out, AVPacket *pkt, int64_t offset,
               int64_t &end);

  private:
    struct stream_state {
        bool sparse = false;           // subtitles and data: they push no offset
        bool timed = false; // written, and neither a cover nor a file attached
        int64_t start = AV_NOPTS_VALUE; // first presentation time, input time base
        int64_t first_pts = AV_NOPTS_VALUE; // of the packet that gave `start`
        int64_t first_dts = AV_NOPTS_VALUE; // of the same packet
        bool rebased_first = false; // the packet in hand is that packet
        int64_t stored = 0; // the packet in hand's duration as read, input time base
        int64_t first_kept = AV_NOPTS_VALUE; // of the first packet handed over
        int64_t base = 0;              // the input's base, input time base
        int64_t last_pts = AV_NOPTS_VALUE; // output timeline
        int64_t last_start = 0; // latest presentation time in the input, from its offset
        // Where the stream ends in the inputs before, on the output timeline
        // (`end_base`; none where its den is 0).
        int64_t end = 0;
        AVRational end_base{0, 0};
    };
    // Reads ahead until the start of every stream seen by the demuxer is known.
    bool read_ahead(AVFormatContext *input);
    void note_start(int s, const AVStream *in, const AVPacket *pkt);
    // Where the inputs so far end, and the later input's offset from it.
    void next_offset(const AVFormatContext *input, int64_t *offsets, int64_t *ends);
    // Moves the input's offset later where a stream of it would otherwise
    // decode at or before its last packet written.
    void after_written(const AVFormatContext *input, int64_t *offsets,
                       const timestamp_repair &written);
    // Hands over a later input's audio declared unheard where it lies after
    // the end of the sound before and of the last packet written.
    void fill_gaps(const AVFormatContext *input, const int64_t *offsets,
                   const timestamp_repair &written);
    // How much later than it decodes a video stream shows its first
    // picture, at most (`tb`).
    int64_t reorder_delay(const stream_state &st, const AVStream *in, AVRational tb) const;
    // Sets every stream's offset from the input's.
    void spread(int64_t *offsets) const;

    std::vector<stream_state> streams_;
    std::vector<const AVStream *> outputs_; // per input stream; null where left out
    std::deque<packet> held_;
    int read_end_ = 0; // what av_read_frame returned when it stopped the read-ahead
    int inputs_ = 0;
    // The current input's offset, exact in the time base it was found in
    // (none before the first join).
    int64_t offset_ = 0;
    AVRational offset_base_{0, 0};
    int64_t base_us_ = 0;
    audio_trim trim_;
    packet_duration durations_;
};

} // namespace kestrin
