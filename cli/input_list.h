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

// How a list file is read: one path a line, where a line starting with '#'
// is a comment (cut and trimmed as split_list_text does), or paths ended by
// NUL bytes, taken byte for byte (as find -print0 writes them).
enum class list_form { lines, nul };

// The entries of a list file's text in the given form.
std::vector<std::string> list_entries(const std::string &text, list_form form);

// An entry of the list file `source` as a path from here: a relative entry
// is taken from the list file's folder, as a shell would from there; entries
// read from standard input ("-") are taken as they are.
std::string from_list_folder(const std::string &entry, const std::string &source);

// The command-line paths followed by the entries of the list source (none
// when empty). Returns "" or the reason the inputs cannot be used; no count
// is refused here.
std::string collect_inputs(const std::vector<std::string> &args, const std::string &list_source,
                           std::vector<std::string> &paths, list_form form = list_form::lines);

// The path list the library takes.
std::string join_list(const std::vector<std::string> &paths);

} // namespace kestrin::cli
