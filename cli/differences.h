// Which files of a list the check refuses, and why in the user's words:
// read through the library's own check and probe reports.
#pragma once

#include "refusal_words.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::cli {

// The file a verdict on `paths` (the library's shape, numbered as the list
// is) refuses, looked for from list index `from`: the one its reason names,
// or the one whose path its error names. None for a list refused as a whole
// ("need at least 2 files") or a verdict that refuses nothing.
std::optional<difference> verdict_difference(const nlohmann::json &verdict,
                                             const std::vector<std::string> &paths,
                                             std::size_t from = 0);

// Every file of `paths` that the check refuses, in list order, the first
// being the one `verdict` (the check of the whole list) names: after each,
// the files that follow are judged against the first file again, as the
// check judges them, in groups that grow while they pass.
std::vector<difference> every_difference(const nlohmann::json &verdict,
                                         const std::vector<std::string> &paths);

// The lines that explain a refused verdict's file (difference_lines), or "".
std::string verdict_lines(const nlohmann::json &verdict, const std::vector<std::string> &paths);

} // namespace kestrin::cli
