// Gathering input paths from the command line and from list files, and
// turning them into the library's line-feed separated path list.
#pragma once

#include <string>
#include <vector>

namespace kestrin::cli {

// The most entries the library takes in one path list.
inline constexpr std::size_t max_inputs = 32;
inline constexpr std::size_t max_input_bytes = 1199;
inline constexpr std::size_t max_output_bytes = 1198;
// The longest title kestrin_start_with takes.
inline constexpr std::size_t max_title_bytes = 1023;

// The entries of a list file, cut and trimmed the way the library reads a
// path list: trailing carriage returns and spaces go, blank lines are skipped.
std::vector<std::string> split_list_text(const std::string &text);

// Why a path from the command line cannot travel inside a path list unchanged
// (the library would split or trim it), or "" when it can.
std::string path_problem(const std::string &path);

// Reads a list file, or standard input for "-". Returns "" or the reason.
std::string read_list_source(const std::string &source, std::string &text);

// The command-line paths followed by the entries of the list source (none
// when empty). Returns "" or the reason the inputs cannot be used; no count
// is refused here.
std::string collect_inputs(const std::vector<std::string> &args, const std::string &list_source,
                           std::vector<std::string> &paths);

// The path list the library takes.
std::string join_list(const std::vector<std::string> &paths);

} // namespace kestrin::cli
