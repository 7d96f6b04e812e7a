/*
 * Turns a job's slot into JSON text for the caller, one report while it runs and one for its
 * outcome. Both load the state first with acquire order, which pairs with the worker's release
 * store, then format into a buffer inside the slot. The returned pointer therefore stays the
 * slot's own, and the next call of the same kind for that id overwrites the text.
 */
#include "jobs/session.h"

using namespace kestrin;

namespace {
constexpr const char *BAD_ID = "{\"error\":\"bad id\"}";
}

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
    if (state == JOB_FAILED) {
        char error[512];
        // The error holds at most 255 bytes, so even if each one needs a backslash, the 510 bytes
        // and the NUL fit.
        json_escape(s.error, error, sizeof error);
        format_text(s.result_json, RESULT_CAP, "{\"state\":%d,\"ok\":false,\"error\":\"%s\"}",
                    state, error);
        return s.result_json;
    }
    // Pending, running and cancelled jobs also come through here, with ok false and the figures so
    // far.
    char out_path[2048];
    json_escape(s.out_path, out_path, sizeof out_path);
    format_text(s.result_json, RESULT_CAP,
                "{\"state\":%d,\"ok\":%s,\"out_path\":\"%s\",\"out_size_bytes\":%lld,"
                "\"files_merged\":%d,\"duration_ms\":%lld,\"packets_written\":%lld,"
                "\"elapsed_ms\":%lld}",
                state, state == JOB_DONE ? "true" : "false", out_path,
                static_cast<long long>(s.out_size_bytes.load(std::memory_order_relaxed)), s.n_files,
                static_cast<long long>(s.total_ms),
                static_cast<long long>(s.packets.load(std::memory_order_relaxed)),
                static_cast<long long>(s.elapsed_ms.load(std::memory_order_relaxed)));
    return s.result_json;
}
