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

// What ffprobe shows of a fixture, written down by hand once: the packets
// of each stream, how many of them open the stream declared wholly unheard
// (the priming packet of AAC in MP4: its skip_samples side data is a whole
// 1024-sample frame, so a player drops it and only the first input of a
// join hands it over), and where the input begins for a player in its own
// time (its earliest first picture or first heard sample), and how long it
// lasts from there to where its last picture or sound ends (sound by the
// samples a decoder gives: whole frames, however short the last packet's
// stored duration).
struct fixture_facts {
    std::vector<int> packets; // per stream
    std::vector<int> unheard; // per stream; missing streams: none
    double start = 0;         // seconds
    double length = 0;        // seconds
};

// The packets of the first `streams` streams that inputs with these facts
// hand over, in this order: every packet, less the unheard ones of each
// input after the first.
int64_t kept_packets(const std::vector<const fixture_facts *> &inputs, int streams);

struct parts_view {
    std::vector<double> shifts; // per input: output time minus input time
    // Per input and stream: the output time of its first packet (NaN: none).
    std::vector<std::vector<double>> firsts;
    double stream0_end = 0; // stream 0's last presentation time, from the output's start
};

// Checks the output against its inputs (failing the current test where it
// differs) and says how each input was moved. Times match within
// `tolerance` seconds. A subtitle or data packet that its input's place
// would put before the previous packet of its stream must come just after
// that packet instead. Such a stream may hold, beyond its inputs' packets,
// one per input that the muxer adds (MP4 writes the end of a cue as an
// empty packet where the next cue does not follow at once). Each input after
// the first starts where the one before starts plus its length, within
// `tolerance`.
// `facts` says what each input is, by hand (the probed input's packet
// counts are checked against it).
parts_view expect_parts(const std::vector<const probed_file *> &inputs,
                        const std::vector<const fixture_facts *> &facts, const probed_file &output,
                        double tolerance);

} // namespace kestrin::test
