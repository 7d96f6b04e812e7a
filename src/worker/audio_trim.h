// Audio encoders put samples at the start of a stream that only prime the
// decoder (priming, pre-skip) and pad its last frame; an input declares them
// as skip side data, as a codec delay, or as a last packet stored shorter
// than it decodes. Played on its own, the input is trimmed by its player. In
// a join the decoder runs on through every input and plays all of it except
// what the output can still trim, so with each join the heard audio would run
// further ahead of the video. This keeps the heard audio of every input
// together with its other streams:
// - audio is rebased on its first sample to be heard, so in the first input
//   the priming lies before the start, where the output trims it or plays it
//   ahead of the other streams;
// - a later input does not hand over packets it declares wholly unheard;
// - the samples handed over are counted as the decoder will play them (whole
//   frames, less the end trims the output format stores), and a later input
//   whose audio before was trimmed starts its audio where those samples end;
// - the other streams of a later input wait, where needed, until its audio
//   is heard: what a stream says nothing about (MPEG-TS keeps no skip, so its
//   priming plays as sound) is then at least not added up over the joins.
// Inputs whose audio plays exactly what its timestamps cover, and ends with
// the other streams, are joined as if none of this were here.
#pragma once

#include "ffmpeg_owners.h"

#include <cstdint>

namespace kestrin {

class audio_trim {
  public:
    // The worker rebases, and this handles, streams below this index only.
    static constexpr int STREAMS = 8;

    // Reads the output's streams and what its format keeps, after the header.
    void setup(const AVFormatContext *output);

    // At the join to a later input, whose streams are open and whose offsets
    // have moved by the ends: holds every stream that is not audio until
    // the audio of this input is heard.
    void start_later_input(const AVFormatContext *input, const AVFormatContext *output,
                           int64_t *offsets);

    // The timestamp (input time base) on which stream s of the current input
    // is rebased, for its first packet with a timestamp.
    int64_t presentation_start(int s, const AVStream *in, const AVPacket *pkt);

    // False for a packet of a later input that lies, by the input's own
    // declaration, wholly before its stream's presentation start (`base`):
    // it is not handed over. Notes the trims a kept packet carries.
    bool keep(int s, const AVStream *in, const AVPacket *pkt, int64_t base);

    // For every packet handed over, rebased and in the output time base,
    // before its offset is added: counts what the decoder will play of it.
    // The first audio packet of a later input goes where the audio heard so
    // far ends, if the input before was trimmed or this packet starts before
    // the presentation start; otherwise it stays where the stream's own end
    // put it, which is then the same place up to the rounding of timestamps.
    void place(int s, const AVStream *in, const AVStream *out, const AVPacket *pkt,
               int64_t &offset);

  private:
    struct stream_state {
        bool audio = false;
        int64_t lead = 0;    // declared unheard start, input time base
        bool placed = false; // the current input's first packet is placed
        // Whether the current and the previous input cut samples from the
        // end of a packet: a last packet stored shorter than it decodes, or
        // an end trim the output keeps.
        bool trimmed = false;
        bool trimmed_before = false;
        // Where the audio handed over so far ends as a player hears it, in
        // samples on the output timeline: counted in samples, so that the
        // rounding of millisecond timestamps does not add up over joins.
        int64_t heard_end = 0;
    };
    stream_state streams_[STREAMS];
    int count_ = 0;
    bool keeps_end_trims_ = false;
    bool later_input_ = false;
};

} // namespace kestrin
