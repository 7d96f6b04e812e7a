// Standard error as the progress bar and FFmpeg's messages share it: a
// message clears the bar's line, prints itself and redraws the bar, so the
// two never tear each other, whichever thread writes.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace kestrin::cli {

class status_stream {
  public:
    explicit status_stream(std::FILE *out) : out_(out) {}

    // Draws line as the bar, in place of the one before.
    void draw_bar(const std::string &line);
    // Leaves the bar where it is, ending its line; later text goes below it.
    void end_bar();
    // Writes text (a whole line, or a piece of one). Whole lines go out at
    // once, above the bar; a piece waits for the rest of its line.
    void write(const std::string &text);
    // Writes a piece still waiting for its line's end, ending the line.
    void flush_pending();

  private:
    void put_lines_locked();

    std::FILE *out_;
    std::mutex lock_;
    std::string bar_;     // the bar on screen, empty when none is
    std::string pending_; // the start of a line not yet ended
};

// The one for the process's standard error.
status_stream &standard_error();

} // namespace kestrin::cli
