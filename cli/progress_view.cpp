#include "progress_view.h"

#include "kestrin.h"
#include "report_json.h"
#include "words.h"

#include <algorithm>
#include <cstdio>

namespace kestrin::cli {

namespace {

// What the figures after the bar take in most joins: "] file 12/120  0:07
// elapsed  0:42 left  1234567 packets" and a little more.
constexpr int figures_room = 57;

// Padding to five characters keeps the bar in one column: 7.5 becomes "  7.5%" and 100 becomes
// "100.0%". The clamp also bounds the length, so the buffer always suffices.
std::string percent_text(double percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f%%", std::clamp(percent, 0.0, 100.0));
    return text;
}

std::string file_text(const progress_figures &figures) {
    if (figures.current_file <= 0)
        return "opening";
    return "file " + std::to_string(figures.current_file) + "/" +
           std::to_string(figures.total_files);
}

std::string left_text(const progress_figures &figures, int64_t elapsed_ms) {
    const int64_t left = remaining_ms(figures, elapsed_ms);
    return (left < 0 ? std::string("--:--") : clock_text(left)) + " left";
}

// Everything after the bar, shared by both forms. A note (such as
// "cancelling") takes the place of the estimate, which it makes moot.
std::string figures_text(const progress_figures &figures, int64_t elapsed_ms,
                         const std::string &note, const char *gap) {
    return file_text(figures) + gap + clock_text(elapsed_ms) + " elapsed" + gap +
           (note.empty() ? left_text(figures, elapsed_ms) : note) + gap +
           std::to_string(figures.packets) + " packets";
}

} // namespace

progress_figures read_progress(const nlohmann::json &report) {
    progress_figures figures;
    figures.state = int_field(report, "state");
    figures.percent = number_field(report, "percent");
    figures.current_file = int_field(report, "current_file");
    figures.total_files = int_field(report, "total_files");
    figures.processed_ms = int_field(report, "processed_ms");
    figures.total_ms = int_field(report, "total_ms");
    figures.packets = int_field(report, "packets");
    return figures;
}

int64_t remaining_ms(const progress_figures &figures, int64_t elapsed_ms) {
    if (figures.state == JOB_DONE)
        return 0;
    // Without progress there is no pace, and a zero processed_ms would be a divisor below.
    if (figures.processed_ms <= 0 || figures.total_ms <= 0 || elapsed_ms <= 0)
        return -1;
    // Processed time can reach the total before the state says done. A negative result would then
    // be read as unknown by left_text, so it stops at 0.
    if (figures.processed_ms >= figures.total_ms)
        return 0;
    // With 10 s elapsed for 40 s processed out of 100 s, the pace is 0.25 and the 60 s left take
    // about 15 s.
    const double pace = static_cast<double>(elapsed_ms) / static_cast<double>(figures.processed_ms);
    return static_cast<int64_t>(pace *
                                static_cast<double>(figures.total_ms - figures.processed_ms));
}

std::string progress_bar(const progress_figures &figures, int64_t elapsed_ms, int columns,
                         const std::string &note) {
    const std::string head = percent_text(figures.percent) + " [";
    const std::string tail = "] " + figures_text(figures, elapsed_ms, note, "  ");
    // The bar takes the terminal's width but for the room the figures
    // beside it need at their widest in most joins, so it stays put while
    // they grow; the line is cut if it must be.
    const int width = std::max(columns - 1 - static_cast<int>(head.size()) - figures_room, 10);
    const double share = std::clamp(figures.percent, 0.0, 100.0) / 100.0;
    const int filled = static_cast<int>(share * width);
    std::string line = head + std::string(filled, '#') + std::string(width - filled, '.') + tail;
    if (columns > 1 && static_cast<int>(line.size()) > columns - 1)
        line.resize(columns - 1);
    return line;
}

std::string progress_line(const progress_figures &figures, int64_t elapsed_ms,
                          const std::string &note) {
    std::string percent = percent_text(figures.percent);
    // The padding only serves the bar. A percent sign always ends the text, so a character other
    // than a space is always found.
    percent.erase(0, percent.find_first_not_of(' '));
    return percent + ", " + figures_text(figures, elapsed_ms, note, ", ");
}

} // namespace kestrin::cli
