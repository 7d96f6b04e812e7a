// Following one started job to its end: showing its progress, passing a stop
// signal on as a cancel request, and freeing the slot once the final result
// is copied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kestrin::cli {

enum class display {
    bar,   // redrawn line on a terminal's standard error
    lines, // a plain line about once a second on standard error
    json,  // every changed progress text as a JSON line on standard output
    none,  // nothing: the command was asked to be quiet
};

struct job_outcome {
    int32_t state = -1;
    std::string result; // the library's result text
};

job_outcome watch_job(int32_t id, display how);

// Shows progress reports (the library's JSON shape) the way `how` says.
class progress_display {
  public:
    explicit progress_display(display how) : how_(how) {}
    void show(const std::string &text, int64_t elapsed_ms, bool cancelling, bool last);

  private:
    display how_;
    std::string last_text_;
    int64_t last_line_ms_ = 0;
    int lines_shown_ = 0;
};

// Sleeps until the next redraw is due, or less once `news` says something
// happened (a job ended) or a first stop request comes in.
void wait_for_redraw(const std::function<bool()> &news, bool cancelling);

bool final_state(int32_t state);

} // namespace kestrin::cli
