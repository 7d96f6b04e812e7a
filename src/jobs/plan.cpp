// kestrin_plan: what a join of a list into an output would write, decided as
// kestrin_start and the worker decide it, with nothing opened for writing.
#include "inspect/inspect.h"
#include "jobs/start_checks.h"
#include "kestrin.h"

#include <cstring>

namespace kestrin {
namespace {

// Holds the answer of the latest call, errors included; a caller has to be done with the text
// before kestrin_plan runs again.
char g_plan_json[65536];

void plan_error(const char *text) {
    char escaped[600];
    json_escape(text, escaped, sizeof escaped);
    format_text(g_plan_json, sizeof g_plan_json, "{\"ok\":false,\"error\":\"%s\"}", escaped);
}

// One stream's entry: its output index, or why it is left out.
std::size_t put_stream(char *at, std::size_t cap, int32_t s, const stream_plan::entry &e,
                       const char *format) {
    const char *kind = av_get_media_type_string(e.type);
    const char *head = s > 0 ? "," : "";
    // `why` has meaning only where `out` is negative, so this test comes first; 0 is a valid
    // output index.
    if (e.out >= 0)
        return format_text(at, cap, "%s{\"index\":%d,\"type\":\"%s\",\"codec\":\"%s\",\"output\":%d}",
                           head, s, kind ? kind : "unknown", avcodec_get_name(e.codec_id), e.out);
    char why[128];
    // Each case has to fill `why`, which starts unset: a reason added to left_out_reason needs its
    // text here.
    switch (e.why) {
    case left_out_reason::remade:
        format_text(why, sizeof why,
                    "the %s format writes a timecode track of its own from the video's timecode",
                    format);
        break;
    case left_out_reason::chapter_track:
        format_text(why, sizeof why, "a chapter text track; the chapters themselves are kept");
        break;
    case left_out_reason::not_stored:
        format_text(why, sizeof why, "the %s format cannot store it", format);
        break;
    }
    return format_text(at, cap,
                       "%s{\"index\":%d,\"type\":\"%s\",\"codec\":\"%s\",\"left_out\":\"%s\"}",
                       head, s, kind ? kind : "unknown", avcodec_get_name(e.codec_id), why);
}

} // namespace
} // namespace kestrin

using namespace kestrin;

// Checks run from cheap to costly: the arguments, the list, collisions, then compat_check, which
// reads the files. `ok` is false when one of these fails or a file is unreadable; a mismatch or a
// refused output is still an answer, with `ok` true.
extern "C" const char *kestrin_plan(const char *list, const char *out_path) {
    if (!list || list[0] == '\0') {
        plan_error("empty input");
        return g_plan_json;
    }
    if (!out_path || out_path[0] == '\0') {
        plan_error("empty output path");
        return g_plan_json;
    }
    if (std::strlen(out_path) > MAX_OUT_PATH) {
        // The limit is spelled out in the text, so it has to change with MAX_OUT_PATH.
        plan_error("output path longer than 1198 bytes");
        return g_plan_json;
    }
    path_field paths[MAX_FILES];
    const int32_t count = split_paths(list, paths);
    char text[512];
    if (count < 2 || count > MAX_FILES) {
        if (count > MAX_FILES)
            format_text(text, sizeof text, "too many files: %d (at most %d)", count, MAX_FILES);
        else
            format_text(text, sizeof text, "need at least 2 files (got %d)", count < 0 ? 0 : count);
        plan_error(text);
        return g_plan_json;
    }
    // Depends on the jobs unfinished at this moment, so the same call can succeed once they end.
    if (output_collides(out_path, paths, count)) {
        plan_error("the output is one of the inputs or a file another unfinished job uses");
        return g_plan_json;
    }

    int64_t total_ms = 0;
    char msg[512];
    stream_plan plan;
    output_judgement output;
    // Null where no muxer claims the name; no verdict is then taken and `fit` keeps its default,
    // fits, so the format is tested on its own below.
    output.format = av_guess_format(nullptr, out_path, nullptr);
    output.url = out_path;
    output.plan = &plan;
    // Unlike kestrin_start, this passes no `kept`: no worker follows that could take over the
    // reads.
    const int verdict = compat_check(paths, count, &total_ms, msg, &output);
    if (verdict < 0) {
        plan_error(msg);
        return g_plan_json;
    }
    char escaped[600];
    if (verdict == 0) {
        json_escape(msg, escaped, sizeof escaped);
        format_text(g_plan_json, sizeof g_plan_json,
                    "{\"ok\":true,\"compatible\":false,\"reason\":\"%s\"}", escaped);
        return g_plan_json;
    }
    const char *format = output.format ? output.format->name : "";
    std::size_t used = format_text(
        g_plan_json, sizeof g_plan_json,
        "{\"ok\":true,\"compatible\":true,\"files\":%d,\"total_duration_ms\":%lld,\"format\":\"%s\"",
        count, static_cast<long long>(total_ms), format);
    // The worker fails an output no muxer claims, or one the format cannot
    // hold, before it opens anything at the path.
    if (!output.format || output.fit != output_fit::fits) {
        json_escape(output.format ? output.reason : "cannot create output", escaped,
                    sizeof escaped);
        // `plan` is filled only where the output fits, so this branch closes the object and
        // returns before the entries are read.
        format_text(g_plan_json + used, sizeof g_plan_json - used, ",\"refused\":\"%s\"}",
                    escaped);
        return g_plan_json;
    }
    used += format_text(g_plan_json + used, sizeof g_plan_json - used, ",\"streams\":[");
    // `streams` counts all of the file's streams, but only CAP entries exist: of 70 streams, 0 to
    // 63 are listed.
    const int32_t described = plan.streams < stream_plan::CAP ? plan.streams : stream_plan::CAP;
    for (int32_t s = 0; s < described; ++s)
        used += put_stream(g_plan_json + used, sizeof g_plan_json - used, s, plan.entries[s], format);
    format_text(g_plan_json + used, sizeof g_plan_json - used, "]}");
    return g_plan_json;
}
