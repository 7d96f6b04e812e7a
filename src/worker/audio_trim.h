// Audio encoders put samples at the start of a stream that only prime the
// decoder (priming, pre-skip) and pad its last frame; an input declares them
// as skip side data, as a codec delay, or as a last packet stored shorter
// than it decodes. Played on its own, the input is trimmed by its player. In
// a join the decoder runs on through every input and plays all of it except
// what the output can still trim, so with each join the heard audio would run
// further ahead of the video. This keeps the heard audio of every input
// together with its other streams:
// - audio starts, for its input's timeline, at its first sample to be heard,
//   so in the first input the priming lies before the start, where the
//   output trims it or plays it ahead of the other streams;
// - a later input does not hand over packets it declares wholly unheard,
//   unless they fill time the sound before left open: a recording cut into
//   parts moves the sound that decodes before a part's first picture into
//   that part, ahead of its start, and the part before ends without it;
// - a declared skip is no encoder's start where the data shows the stream
//   goes on from an earlier part: an MP3 frame drawing on the bit reservoir
//   of frames before it, or Opus in Ogg whose first granule lies past the
//   pre-skip (granules count samples from the encoder's start, so only a
//   stream cut from a longer one starts later); nothing of such a part is
//   unheard. (Vorbis declares no skip to keep: its first packet, which
//   decodes to nothing alone, decodes in a join to the samples the cut
//   split.)
// - the samples handed over are counted as the decoder will play them (whole
//   frames, less the end trims the output format stores): where they end is
//   the audio's end, from which the next input's offset is taken; a last
//   packet stored shorter than the frame it decodes to ends the stream where
//   its stored length does.
// Inputs whose audio plays exactly what its timestamps cover are joined as
// if none of this were here.
#pragma once

#include "ffmpeg_owners.h"

#include <cstdint>
#include <vector>

namespace kestrin {

class audio_trim {
  public:
    // Reads the output's streams and what its format keeps, after the header:
    // `outputs[s]` is the output stream of input stream s, null for one left
    // out.
    void setup(const std::vector<const AVStream *> &outputs, const AVOutputFormat *format);

    // At the start of every input, before its first packet; `format` is the
    // input's (null where not known).
    void start_input(bool later, const AVInputFormat *format = nullptr);

    // Where stream s of the current input starts (input time base), from its
    // first packet with a timestamp: audio at its first sample to be heard.
    int64_t presentation_start(int s, const AVStream *in, const AVPacket *pkt);

    // False for a packet of a later input that lies, by the input's own
    // declaration, wholly before its stream's presentation start (`start`),
    // and before the time given to `fill_from`: it is not handed over.
    bool keep(int s, const AVStream *in, const AVPacket *pkt, int64_t start) const;

    // Once a later input's offset is known: its packets of stream s wholly
    // before the presentation start fill time the sound before left open,
    // and are handed over, where no more than half of one lies before `end`
    // (the sound before ends there: the nearer joint, within half a frame)
    // and none before `after` (input time base, both).
    void fill_from(int s, int64_t end, int64_t after);

    // For every packet handed over, in the output time base and on the
    // output timeline: counts what the decoder will play of it. The heard
    // audio of an input starts where its first packet lies, or, for the
    // packet that gave the presentation start, at `start` (in `start_base`)
    // less the samples it declares unheard; AV_NOPTS_VALUE for other packets.
    // Its length is `stored` (its duration as read, input time base: exact
    // where the output's time base rounds it), or where none was stored the
    // packet's own (output time base); it counts where the codec cannot tell
    // a packet's length.
    void count(int s, const AVStream *in, const AVStream *out, const AVPacket *pkt,
               int64_t start, AVRational start_base, int64_t stored);

    // Where the output stores end trims, marks a packet handed over (output
    // time base) that is stored shorter than the frame it decodes to as
    // trimmed to its stored length, so that its decoder plays no more of it.
    // `stored` as for `count`.
    void store_end_trim(int s, const AVStream *in, const AVStream *out, int64_t stored,
                        AVPacket *pkt) const;

    // Where the audio of stream s handed over so far ends as a player hears
    // it, in samples (`samples` is their time base); false for a stream this
    // does not follow.
    bool heard_end(int s, const AVStream *out, int64_t &end, AVRational &samples) const;

    // The samples that stream s of the current input declares unheard
    // before its presentation start.
    int64_t lead_samples(int s) const;

  private:
    struct stream_state {
        bool audio = false;
        int64_t lead = 0;    // declared unheard start, input time base
        int64_t lead_samples = 0;
        int64_t fill_end = INT64_MAX; // input time base
        int64_t fill_after = INT64_MAX;
        // What the last packet counted decodes to beyond its stored length:
        // if it is the stream's last, the stream ends that much earlier.
        int64_t short_end = 0;
        bool placed = false; // the current input's first packet is counted
        // Where the audio handed over so far ends as a player hears it, in
        // samples on the output timeline: counted in samples, so that the
        // rounding of millisecond timestamps does not add up over joins.
        int64_t heard_end = 0;
        // Vorbis: a packet decodes to a length its block and the one before
        // it give, which its codec alone cannot tell. Read over every packet
        // handed over, in the order the decoder is given them.
        vorbis_parser vorbis;
    };
    std::vector<stream_state> streams_;
    int count_ = 0;
    bool keeps_end_trims_ = false;
    bool later_input_ = false;
    bool granules_ = false; // the input's times are Ogg granule positions
};

} // namespace kestrin
