// What the command reads of a file's streams through libavformat itself,
// beyond the library's probe report: the report's shape is fixed.
#pragma once

#include "words.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::cli {

// What the command says of a stream beyond the probe report: its header's
// tags, dispositions and rotation.
stream_facts facts_of(const AVStream *st);

// The name of the format FFmpeg writes for this output path.
std::string format_name(const std::string &out_path);

// Where the library refuses the output for the first input's streams, its
// reason and the extensions of formats that would store them ("mov",
// "mkv"), judged as the library judges; an empty reason where it does not.
struct output_refusal {
    std::string reason;
    std::vector<std::string> instead;
};
output_refusal judge_output(const std::string &first, const std::string &out_path);

} // namespace kestrin::cli
