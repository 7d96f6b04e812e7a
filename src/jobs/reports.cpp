#include "worker/session.h"

#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

using namespace kestrin;

namespace {
constexpr const char *BAD_ID = "{\"error\":\"bad id\"}";

// Appends `piece` to the text in `dst` (`cap` bytes) only where it fits
// whole, so that a list cut short is still well-formed JSON.
void append_whole(char *dst, std::size_t cap, const char *piece) {
    const std::size_t used = std::strlen(dst), len = std::strlen(piece);
    if (used + len < cap)
        std::memcpy(dst + used, piece, len + 1);
}

// The inputs that ended short of their length, as JSON objects joined by
// commas: the file's number, where its packets ended and the length its
// container declares, and the read error that stopped it, if one did.
void ended_early(const session &s, char *dst, std::size_t cap) {
    dst[0] = '\0';
    for (int32_t i = 0; i < s.n_files; ++i) {
        const input_end &end = s.endings[i];
        const auto how = static_cast<input_ending>(end.how.load(std::memory_order_relaxed));
        if (how == input_ending::whole)
            continue;
        char entry[256];
        std::size_t n = format_text(
            entry, sizeof entry, "%s{\"file\":%d,\"ended_ms\":%lld,\"duration_ms\":%lld",
            dst[0] != '\0' ? "," : "", i + 1,
            static_cast<long long>(end.ended_ms.load(std::memory_order_relaxed)),
            static_cast<long long>(end.length_ms.load(std::memory_order_relaxed)));
        if (how == input_ending::read_error) {
            char why[AV_ERROR_MAX_STRING_SIZE * 2], escaped[AV_ERROR_MAX_STRING_SIZE * 2];
            av_strerror(end.read_error.load(std::memory_order_relaxed), why, sizeof why);
            json_escape(why, escaped, sizeof escaped);
            n += format_text(entry + n, sizeof entry - n, ",\"read_error\":\"%s\"", escaped);
        }
        format_text(entry + n, sizeof entry - n, "}");
        append_whole(dst, cap, entry);
    }
}

// ',"removed":[...]' once the job has removed stale temporary files.
void removed_field(const session &s, char *dst, std::size_t cap) {
    dst[0] = '\0';
    if (s.removed_count.load(std::memory_order_acquire) > 0)
        format_text(dst, cap, ",\"removed\":[%s]", s.removed);
}
} // namespace

extern "C" const char *kestrin_progress(int32_t id) {
    if (!valid_job(id))
        return BAD_ID;
    session &s = g_sessions[id];
    // One load decides the whole report; figures written before a final
    // state are visible with it.
    const int32_t state = s.state.load(std::memory_order_acquire);
    const int64_t processed = s.processed_ms.load(std::memory_order_relaxed);
    // A total of zero or less divides by 1 instead. For example, 1500 of 6000 ms gives 25.0, while
    // 500 ms of an unknown total gives 50000 and is capped to 100.0 below.
    double percent = static_cast<double>(processed) * 100.0 /
                     static_cast<double>(s.total_ms > 0 ? s.total_ms : 1);
    if (state == JOB_DONE || percent > 100.0)
        percent = 100.0;
    format_text(s.progress_json, PROGRESS_CAP,
                "{\"state\":%d,\"percent\":%.1f,\"current_file\":%d,\"total_files\":%d,"
                "\"processed_ms\":%lld,\"total_ms\":%lld,\"packets\":%lld}",
                state, percent, s.current_file.load(std::memory_order_relaxed), s.n_files,
                static_cast<long long>(processed), static_cast<long long>(s.total_ms),
                static_cast<long long>(s.packets.load(std::memory_order_relaxed)));
    return s.progress_json;
}

extern "C" const char *kestrin_result(int32_t id) {
    if (!valid_job(id))
        return BAD_ID;
    session &s = g_sessions[id];
    const int32_t state = s.state.load(std::memory_order_acquire);
    char removed[REMOVED_CAP + 16];
    removed_field(s, removed, sizeof removed);
    if (state == JOB_FAILED) {
        char error[512];
        json_escape(s.error, error, sizeof error);
        // The operating system's word on the system call that failed, after
        // the three fields every failed job's result has.
        char os_error[256] = "";
        if (const int code = s.os_errno.load(std::memory_order_relaxed); code > 0) {
            char text[160], escaped[160];
            json_escape(strerror_r(code, text, sizeof text), escaped, sizeof escaped);
            format_text(os_error, sizeof os_error, ",\"os_error\":\"%s\",\"errno\":%d", escaped,
                        code);
        }
        // A job refused before any file was opened says so: its caller has
        // nothing to clean up, and nothing ran.
        format_text(s.result_json, RESULT_CAP,
                    "{\"state\":%d,\"ok\":false,\"error\":\"%s\"%s%s%s}", state, error, os_error,
                    removed, s.refused ? ",\"refused\":true" : "");
        return s.result_json;
    }
    char early[1280];
    ended_early(s, early, sizeof early);
    char out_path[2048];
    json_escape(s.out_path, out_path, sizeof out_path);
    const std::size_t len = format_text(s.result_json, RESULT_CAP,
                "{\"state\":%d,\"ok\":%s,\"out_path\":\"%s\",\"out_size_bytes\":%lld,"
                "\"files_merged\":%d,\"duration_ms\":%lld,\"packets_written\":%lld,"
                "\"elapsed_ms\":%lld,\"written_ms\":%lld,\"ended_early\":[%s]%s}",
                state, state == JOB_DONE ? "true" : "false", out_path,
                static_cast<long long>(s.out_size_bytes.load(std::memory_order_relaxed)), s.n_files,
                static_cast<long long>(s.total_ms),
                static_cast<long long>(s.packets.load(std::memory_order_relaxed)),
                static_cast<long long>(s.elapsed_ms.load(std::memory_order_relaxed)),
                static_cast<long long>(s.written_ms.load(std::memory_order_relaxed)), early,
                removed);
    // A completed join names the streams it left out, after the figures,
    // where the whole text still fits.
    // The worker writes the list before it stores the final state: it is
    // read only once that state is seen.
    if (state != JOB_DONE)
        return s.result_json;
    const std::size_t listed = std::strlen(s.left_out);
    if (listed > 2 && len + listed + 13 < RESULT_CAP)
        format_text(s.result_json + len - 1, RESULT_CAP - len + 1, ",\"left_out\":%s}", s.left_out);
    return s.result_json;
}
