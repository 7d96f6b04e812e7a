// The timeline a join must give, worked out independently of the worker
// from the inputs' packets as ffprobe reads them.
#pragma once

#include "worker/join_support.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::test {

// Where one stream's packets must land in a join.
struct stream_plan {
    std::vector<double> pts; // expected output times, in the order handed over
    // Where a later input starts beyond the stream's own end (the stream
    // waits for the audio, or audio goes where the heard audio ends), and
    // by how much: the only gaps the timeline may have beyond a packet.
    std::vector<std::pair<double, double>> holds;
    double max_duration = 0;
    std::size_t count = 0; // packets handed over

    // Working state across the inputs.
    bool audio = false;  // an audio stream
    bool trims = false;  // audio whose heard samples are followed
    double offset = 0;   // where the current input starts on the output timeline
    double end = 0;      // the current input's end, from `offset`
    double progress = 0; // the ends of the inputs before, added up
    double last_start = 0;
    double heard_end = 0; // where the audio handed over ends as a player hears it
    bool placed = false;  // the current input's first packet is placed
    bool trimmed = false; // the current input cuts samples off a packet's end
    bool trimmed_before = false;
};

// The timeline a join must give, worked out from the inputs' own packets:
// every stream below index 8 starts each input at its own first
// presentation time, audio at its first sample meant to be heard, and
// continues where the same stream ended (streams from index 8 keep their
// inputs' own zero), except that
// - a later input does not hand over audio packets it declares wholly
//   before that sample (the priming packet of AAC in MP4);
// - a later input's audio goes where the audio heard so far ends, when the
//   input before cut samples off a packet's end (a last packet stored
//   shorter than its frame, an end trim the output keeps) or its first
//   packet starts before its first heard sample;
// - at each join every stream that is not audio waits until the audio
//   heard so far ends, if that is later than its own end.
// Audio inputs must have been probed with their frames decoded, and declare
// no codec delay beyond their skip side data (ffprobe shows none).
class join_plan {
  public:
    join_plan(const probed_file &first, bool output_keeps_end_trims);
    void add_input(const probed_file &input);

    const std::vector<stream_plan> &streams() const { return streams_; }
    int64_t packets() const;
    // Stream 0's last presentation time, counted without the waits.
    double processed_s() const;

  private:
    void start_later_input();
    void add_stream(std::size_t s, const probed_stream &info,
                    const std::vector<probed_packet> &packets);

    std::vector<stream_plan> streams_;
    bool keeps_end_trims_;
    int inputs_ = 0;
};

// Whether an output of this name stores the end trims of audio packets
// (Matroska's discard padding).
bool keeps_end_trims(const std::string &out_path);

} // namespace kestrin::test
