// What a join's output must hold, read from ffprobe's packets of the inputs
// and of the output alone: the inputs one after the other, each moved as a
// whole by one amount, so the streams of one input keep their distances; no
// stream overlapping its own packets at a join; and each input starting
// where the picture and sound of the one before end.
#pragma once

#include "worker/join_support.h"

#include <cstdint>
#include <vector>

namespace kestrin::test {

// Whether a packet declares all its samples unheard (the priming packet of
// AAC in MP4): a player drops it, and a later input does not hand it over.
bool declared_unheard(const probed_stream &info, const probed_packet &p);

// The packets of the first `streams` streams that `inputs` hand over.
int64_t handed_over(const std::vector<const probed_file *> &inputs, int streams);

// Where an input begins for a player: its earliest first presentation time,
// audio from its first sample to be heard (the skip the packet declares).
double input_start(const probed_file &input);

struct parts_view {
    std::vector<double> shifts; // per input: output time minus input time
    // Per input and stream: the output time of its first packet (NaN: none).
    std::vector<std::vector<double>> firsts;
    double stream0_end = 0;     // stream 0's last presentation time, from the output's start
};

// Checks the output against its inputs (failing the current test where it
// differs) and says how each input was moved. Times match within
// `tolerance` seconds. A subtitle or data packet that its input's place
// would put before the previous packet of its stream must come just after
// that packet instead. Such a stream may hold, beyond its inputs' packets,
// one per input that the muxer adds (MP4 writes the end of a cue as an
// empty packet where the next cue does not follow at once).
parts_view expect_parts(const std::vector<const probed_file *> &inputs,
                        const probed_file &output, double tolerance);

} // namespace kestrin::test
