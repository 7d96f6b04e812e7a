// Following one started job to its end: showing its progress, passing a stop
// signal on as a cancel request, and freeing the slot once the final result
// is copied.
#pragma once

#include <cstdint>
#include <string>

namespace kestrin::cli {

enum class display {
    bar,   // redrawn line on a terminal's standard error
    lines, // a plain line about once a second on standard error
    json,  // every changed progress text as a JSON line on standard output
};

struct job_outcome {
    int32_t state = -1;
    std::string result; // the library's result text
};

job_outcome watch_job(int32_t id, display how);

} // namespace kestrin::cli
