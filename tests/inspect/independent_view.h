// What the ffprobe tool, an independent reader, says about a file, and the
// probe report that this library should write for it.
#pragma once

#include <cstdint>
#include <string>

namespace kestrin::test {

// The container duration ffprobe prints, in whole microseconds; -1 when it
// prints none.
int64_t ffprobe_duration_us(const std::string &path);

// The expected probe report for a file, built from ffprobe's fields.
std::string expected_report(const std::string &path);

} // namespace kestrin::test
