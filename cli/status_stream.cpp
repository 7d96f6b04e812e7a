/*
 * Keeps a progress bar as the last line of a stream while whole lines of text are printed above
 * it. Each public method takes lock_ once and holds it through its output; write and flush_pending
 * both hand over to put_lines_locked, which must be called with the lock held, as std::mutex
 * cannot be locked again by its owner.
 */
#include "status_stream.h"

namespace kestrin::cli {

void status_stream::draw_bar(const std::string &line) {
    std::lock_guard<std::mutex> hold(lock_);
    bar_ = line;
    std::fprintf(out_, "\r%s\033[K", bar_.c_str());
    std::fflush(out_);
}

void status_stream::end_bar() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!bar_.empty())
        std::fputc('\n', out_);
    bar_.clear();
    std::fflush(out_);
}

void status_stream::write(const std::string &text) {
    std::lock_guard<std::mutex> hold(lock_);
    pending_ += text;
    put_lines_locked();
}

void status_stream::flush_pending() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!pending_.empty())
        pending_ += '\n';
    put_lines_locked();
}

void status_stream::put_lines_locked() {
    const size_t end = pending_.rfind('\n');
    if (end == std::string::npos)
        return;
    // Whatever went to standard output so far comes first when both share
    // a terminal or a log.
    std::fflush(stdout);
    if (!bar_.empty())
        std::fputs("\r\033[K", out_);
    std::fwrite(pending_.data(), 1, end + 1, out_);
    // Text after the last newline stays for a later write.
    pending_.erase(0, end + 1);
    if (!bar_.empty())
        std::fprintf(out_, "\r%s\033[K", bar_.c_str());
    std::fflush(out_);
}

status_stream &standard_error() {
    static status_stream stream(stderr);
    return stream;
}

} // namespace kestrin::cli
