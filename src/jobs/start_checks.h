// What kestrin_start refuses before it reads a file, shared with the dry run
// that must answer as the start would.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdint>

namespace kestrin {

// The longest output path a job takes.
inline constexpr std::size_t MAX_OUT_PATH = PATH_SLOT - 2;

// Whether out_path names one of the job's n inputs, or a file another
// unfinished job reads or writes.
bool output_collides(const char *out_path, const path_field *paths, int32_t n);

} // namespace kestrin
