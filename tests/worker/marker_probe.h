// Finds, in a decoded file, where each white video frame and each tone burst
// starts, the way a player would present them: video frames at their own
// timestamps, audio samples one after another from the first frame's time,
// or each audio frame from its own timestamp, cutting off what is left of
// the one before it (a player that keeps sound on its timestamps).
#pragma once

#include <string>
#include <vector>

namespace kestrin::test {

// The command that makes one marker clip: black video with one white frame
// at 1.0 s and silence with a 60 ms 1 kHz tone at 1.0 s. `audio_args` picks
// the audio encoder (and whatever else goes before the output path).
std::string marker_clip_command(const std::string &path, const std::string &audio_args,
                                double seconds = 2.0);

struct marker_times {
    bool ok = false;
    std::string error;
    std::vector<double> video; // seconds, one per white frame that follows a dark one
    std::vector<double> audio; // seconds, one per tone onset that follows silence
    // Seconds: the first and the last video frame, the first audio sample.
    double first_frame = 0, last_frame = 0, first_sample = 0;
};

enum class audio_placement { one_after_another, by_timestamps };

// Decodes the first video and the first audio stream of a file.
marker_times find_markers(const std::string &path,
                          audio_placement placement = audio_placement::one_after_another);

// Per marker, audio onset minus video onset in seconds; empty when the two
// lists differ in length.
std::vector<double> marker_offsets(const marker_times &times);

} // namespace kestrin::test
