#include "ffmpeg_messages.h"

#include "status_stream.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace kestrin::cli {

namespace {

// FFmpeg calls this from whichever thread logs (the join's worker too);
// av_log_format_line2 keeps its place in a line in print_prefix, which the
// lock guards along with the line buffer.
void to_status_stream(void *context, int level, const char *format, va_list args) {
    if (level > av_log_get_level())
        return;
    static std::mutex lock;
    static int print_prefix = 1;
    char line[2048];
    std::lock_guard<std::mutex> hold(lock);
    if (av_log_format_line2(context, level, format, args, line, sizeof line, &print_prefix) < 0)
        return;
    std::string text = line;
    // A message cut at the buffer's end still ends its line when it meant to.
    if (print_prefix && (text.empty() || text.back() != '\n'))
        text += '\n';
    standard_error().write(text);
}

} // namespace

void route_ffmpeg_messages(int verbosity) {
    av_log_set_level(verbosity <= 0 ? AV_LOG_ERROR : verbosity == 1 ? AV_LOG_WARNING : AV_LOG_TRACE);
    av_log_set_callback(to_status_stream);
}

void finish_ffmpeg_messages() { standard_error().flush_pending(); }

} // namespace kestrin::cli
