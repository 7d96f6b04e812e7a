/*
 * Follows a started job by polling until it ends. Each pass of watch_job sends a cancel if a stop
 * was asked for, reads the state and then the progress, shows it, and sleeps in wait_for_redraw.
 * That sleep is cut short by the job's end or a first stop request. After the last pass the result
 * is copied out and the job freed, so the id must not be used afterwards.
 */
#include "job_watch.h"

#include "kestrin.h"
#include "progress_view.h"
#include "report_json.h"
#include "status_stream.h"
#include "stop_signal.h"

#include <chrono>
#include <cstdio>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace kestrin::cli {

namespace {

using steady = std::chrono::steady_clock;

constexpr long poll_ns = 100'000'000;
// The state is looked at this often between two redraws, so that the end of
// a job is seen within milliseconds rather than up to a redraw later.
constexpr long state_check_ns = 5'000'000;
constexpr int64_t line_every_ms = 1000;

int terminal_columns() {
    // The call fails when standard error is no terminal, and some terminals report 0 columns; both
    // fall back to 80.
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

progress_figures figures(const std::string &text) {
    return read_progress(parse_report(text.c_str()));
}

std::string note(bool cancelling) {
    return cancelling ? "cancelling" : "";
}

} // namespace

bool final_state(int32_t state) {
    return state == JOB_DONE || state == JOB_CANCELLED || state == JOB_FAILED;
}

void wait_for_redraw(const std::function<bool()> &news, bool cancelling) {
    // Counts steps rather than clock time: 20 sleeps of 5 ms make one redraw interval of about 100
    // ms.
    for (long waited = 0; waited < poll_ns; waited += state_check_ns) {
        const struct timespec pause = {0, state_check_ns};
        nanosleep(&pause, nullptr);
        // Once cancelling, stop requests no longer count; a number that stays above zero would
        // otherwise end every wait after one step.
        if (news() || (!cancelling && stop_requests() > 0))
            return;
    }
}

void progress_display::show(const std::string &text, int64_t elapsed_ms, bool cancelling,
                            bool last) {
    switch (how_) {
    case display::none:
        return;
    case display::json:
        // The flush lets a reader on a pipe see each changed report at once.
        if (text != last_text_) {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            last_text_ = text;
        }
        return;
    case display::bar: {
        const std::string line =
            progress_bar(figures(text), elapsed_ms, terminal_columns(), note(cancelling));
        standard_error().draw_bar(line);
        if (last)
            standard_error().end_bar();
        return;
    }
    case display::lines: {
        // The closing line is worth a place in a log when the job got
        // somewhere: done, or long enough to have shown a line before.
        const progress_figures now = figures(text);
        // The first line is due at 1000 ms at the earliest, as last_line_ms_ starts at 0. A job
        // that fails at 400 ms therefore shows no line, while one done by then shows its closing
        // line.
        const bool due = last ? now.state == JOB_DONE || lines_shown_ > 0
                              : elapsed_ms - last_line_ms_ >= line_every_ms;
        if (due) {
            standard_error().write("kestrin: " + progress_line(now, elapsed_ms, note(cancelling)) +
                                   "\n");
            last_line_ms_ = elapsed_ms;
            ++lines_shown_;
        }
        return;
    }
    }
}

job_outcome watch_job(int32_t id, display how) {
    progress_display shown(how);
    const steady::time_point started = steady::now();
    bool cancelling = false;
    job_outcome outcome;
    for (;;) {
        // The cancel is sent once and the loop goes on, so the outcome is the state the library
        // reports at the end.
        if (stop_requests() > 0 && !cancelling) {
            kestrin_cancel(id);
            cancelling = true;
        }
        // The state is read before the progress, so a final state is always shown with a text
        // fetched after the job ended.
        outcome.state = kestrin_status(id);
        const std::string progress = kestrin_progress(id);
        const int64_t elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - started).count();
        // A negative state is no job state, and it ends the loop too; waiting on it would never
        // finish.
        const bool last = final_state(outcome.state) || outcome.state < 0;
        shown.show(progress, elapsed_ms, cancelling, last);
        if (last)
            break;
        wait_for_redraw(
            [id] {
                const int32_t state = kestrin_status(id);
                return final_state(state) || state < 0;
            },
            cancelling);
    }
    outcome.result = kestrin_result(id);
    kestrin_free(id);
    return outcome;
}

} // namespace kestrin::cli
