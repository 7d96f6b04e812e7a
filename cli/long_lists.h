// Lists of more files than one library call takes: the check in groups that
// each start with the first file, the join in rounds through intermediate
// files beside the output.
#pragma once

#include "job_watch.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin::cli {

// The verdict on any number of paths, in the library's shape (file numbers
// in its texts count the whole list), as one kestrin_check of them all would
// give it if it took them.
nlohmann::ordered_json check_all(const std::vector<std::string> &paths);

// Why the folder the output goes to lacks room for a join in rounds (about
// twice the inputs: the intermediates and the output), or "".
std::string space_problem(const std::vector<std::string> &paths, const std::string &out);

// A negative start result in words; for unreadable or differing inputs
// with the check's word on which file and why.
std::string start_refusal(int32_t code, const std::string &list);
// The same from the check's verdict on that list.
std::string start_refusal(int32_t code, const nlohmann::json &verdict);

// Joins paths (more than one job takes, already checked) into out in rounds,
// showing one progress for the whole. Every intermediate is gone when it
// returns, whatever the ending; out is written only by the last job, which
// renames its work onto it once complete. The result is in the library's
// shape, with the user's file numbers in an error. The jobs of the first
// round are given `first_options` (kestrin_start_with's text), the job of
// the last `last_options`, any between none.
job_outcome join_in_rounds(const std::vector<std::string> &paths, const std::string &out,
                           int64_t total_ms, display how, const std::string &first_options,
                           const std::string &last_options);

} // namespace kestrin::cli
