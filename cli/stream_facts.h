// What the command reads of a file's streams through libavformat itself,
// beyond the library's probe report: the report's shape is fixed.
#pragma once

#include "words.h"

#include <string>
#include <vector>

namespace kestrin::cli {

// One entry per stream of the file, in order; empty when it cannot be read.
std::vector<stream_facts> read_stream_facts(const std::string &path);

// The name of the format FFmpeg writes for this output path.
std::string format_name(const std::string &out_path);

} // namespace kestrin::cli
