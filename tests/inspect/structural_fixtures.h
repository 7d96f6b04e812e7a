// Files whose exact stream layout matters, written straight with libavformat
// so that counts, kinds and durations are known to the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::test {

enum class stream_kind {
    subrip,     // text subtitles, one cue per stream
    ass,        // another subtitle codec, to make a codec differ
    attachment, // an attached font, no packets
    klv_data,   // a data stream with one packet
};

// Writes one stream per entry of `kinds` into the container that the
// extension of `path` selects; subtitle and data streams get one packet of
// `packet_ms`. Fails the current test (and returns false) on any error.
bool write_streams(const std::string &path, const std::vector<stream_kind> &kinds,
                   int64_t packet_ms = 100);

// Writes a container that holds metadata and no stream at all.
bool write_streamless(const std::string &path);

// Writes a WAV file of `samples` silent 16-bit samples per channel, so that
// its duration is known to the microsecond.
bool write_wav(const std::string &path, int sample_rate, int channels, int64_t samples);

} // namespace kestrin::test
