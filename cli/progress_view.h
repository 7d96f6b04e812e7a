// How a running join looks: a redrawn bar on a terminal, plain lines
// elsewhere. Both are built from one progress report and the time the
// command has been waiting.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrin::cli {

struct progress_figures {
    int64_t state = 0;
    double percent = 0;
    int64_t current_file = 0;
    int64_t total_files = 0;
    int64_t processed_ms = 0;
    int64_t total_ms = 0;
    int64_t packets = 0;
};

progress_figures read_progress(const nlohmann::json &report);

// Wall-clock time still to wait, from the pace so far; -1 while unknown.
int64_t remaining_ms(const progress_figures &figures, int64_t elapsed_ms);

// One terminal line of at most columns - 1 characters, ready for a carriage
// return in front, its bar as wide as the terminal leaves room for; a note
// (e.g. "cancelling") replaces the time left.
std::string progress_bar(const progress_figures &figures, int64_t elapsed_ms, int columns,
                         const std::string &note = "");

// One line for logs and pipes, without the bar.
std::string progress_line(const progress_figures &figures, int64_t elapsed_ms,
                          const std::string &note = "");

} // namespace kestrin::cli
