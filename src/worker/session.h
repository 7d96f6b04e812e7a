// The record of one job slot, shared by the caller's thread and the job's
// worker without a lock: every field both sides touch is an atomic word.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "kestrin.h"
#include "streams/kept_info.h"
#include "streams/left_out.h"
#include "text/text.h"
#include "worker/join_options.h"

namespace kestrin {

inline constexpr int MAX_SESSIONS = 4;
inline constexpr std::size_t ERROR_CAP = 256;
inline constexpr std::size_t PROGRESS_CAP = 512;
inline constexpr std::size_t RESULT_CAP = 4096;
// The names of stale temporary files a job removed, as JSON strings joined
// by commas: as many whole names as fit.
inline constexpr std::size_t REMOVED_CAP = 480;

struct session;

// How one input ended, once it has been copied: whole, or short of the
// length its container declares (what its packets reached, that length, and
// the read error that stopped it, if one did).
enum class input_ending : int32_t { whole = 0, short_of_length = 1, read_error = 2 };
struct input_end {
    std::atomic<int32_t> how;
    std::atomic<int64_t> ended_ms;
    std::atomic<int64_t> length_ms;  // -1 where the container declares none
    std::atomic<int32_t> read_error; // FFmpeg's code, 0 for none
};

struct thread_handle {
    pthread_t tid;
    void (*fn)(session *);
    session *arg;
};

// Who writes what: kestrin_start fills paths, n_files, out_path, total_ms,
// options and kept (what the check read of each input) before the worker
// exists; the worker writes state, the counters, the final figures and what
// it left out (read only once it has stored state 3), storing a final
// state last with release order, and spends kept; cancel goes the other way.
// in_use, refused, thread and the two report buffers belong to the caller's
// thread alone, which also clears kept when it frees the slot. removed is
// written once, before removed_count is stored with release order; lock_fd,
// the finished output's lock, passes to the caller's thread with the
// worker's end and is closed when the slot is freed.
struct session {
    int32_t in_use;
    std::atomic<int32_t> state;
    std::atomic<int32_t> cancel;
    path_field paths[MAX_FILES];
    int32_t n_files;
    char out_path[PATH_SLOT];
    kept_info kept[MAX_FILES];
    std::atomic<int32_t> current_file;
    std::atomic<int64_t> processed_ms;
    int64_t total_ms;
    join_options options;
    std::atomic<int64_t> packets;
    std::atomic<int64_t> out_size_bytes;
    std::atomic<int64_t> elapsed_ms;
    char error[ERROR_CAP];
    char left_out[LEFT_OUT_CAP + 2]; // worker, on completion: the streams the join left out
    bool refused; // failed by kestrin_start itself, before any file was opened
    char progress_json[PROGRESS_CAP];
    char result_json[RESULT_CAP];
    thread_handle *thread;
    // Beyond the figures the reports have always carried: the output's own
    // length, how each input ended, the operating system's code for the
    // system call that failed the job (0 for none), and stale temporary
    // files the job removed beside its output.
    std::atomic<int64_t> written_ms;
    input_end endings[MAX_FILES];
    std::atomic<int32_t> os_errno;
    char removed[REMOVED_CAP];
    std::atomic<int32_t> removed_count;
    int lock_fd = -1;
};

extern session g_sessions[MAX_SESSIONS];

inline bool is_final_state(int32_t state) {
    return state == JOB_DONE || state == JOB_CANCELLED || state == JOB_FAILED;
}

// True for 0 to MAX_SESSIONS - 1 (compared unsigned) whose slot is in use.
bool valid_job(int32_t id);

// Runs one join on a filled record; its outcome is the record's final state.
void merge_thread(session *s);

} // namespace kestrin
