// Faults injected into calls that the library's objects make, for a test
// program linked with -Wl,--wrap for each hooked function (see
// CMakeLists.txt). Unarmed, every hook passes the call straight through.
#pragma once

#include "worker/session.h"

namespace kestrin::test::hooks {

// The n-th call from now (1 = the next) of the function fails: calloc and
// av_calloc return a null pointer, pthread_create returns EAGAIN. For
// av_calloc only the calls a worker makes after writing its output header
// count: those are the allocations of its per-stream arrays. For
// pthread_create only the starts of job threads count, not of helpers.
void fail_calloc(int nth);
void fail_thread_start(int nth);
void fail_av_calloc(int nth);

// Every start of a helper thread (the check's readers, the join's read-ahead)
// fails from now on, until reset; job threads still start.
void fail_helper_threads();
// Starts of helper threads tried since the last reset, failed ones included.
int helper_thread_starts();

// Allocations that the library's own code makes on a worker thread (FFmpeg's
// allocations inside its libraries are not seen): the n-th from now fails
// with a null result. Calls on the arming thread are not counted.
enum class allocation {
    av_malloc,       // copies of codec configurations and parameter sets
    av_buffer_alloc, // a packet with parameter sets put in front
    av_packet_alloc, // the worker's one packet
    nothrow_new,     // the per-stream configuration records
    io_buffer,       // an input's or the output's block buffer (FILE_BLOCK, WRITE_BLOCK)
};
inline constexpr int ALLOCATION_COUNT = 5;
void fail_allocation(allocation what, int nth);
// Calls of each made by worker threads since the last reset.
int allocations(allocation what);

// Calls of the worker at which it can be stopped or made to fail.
enum class step {
    open_input,       // open_read_io, before the file is opened
    read_stream_info, // avformat_find_stream_info
    create_output,    // avformat_alloc_output_context2
    add_stream,       // avformat_new_stream
    copy_parameters,  // avcodec_parameters_copy
    open_output,      // avio_open2, or avio_alloc_context for writing
    write_header,     // avformat_write_header
    write_frame,      // av_interleaved_write_frame
    write_trailer,    // av_write_trailer
    put_in_place,     // rename, of the finished output onto its path
};
inline constexpr int STEP_COUNT = 10;

// Only calls from worker threads count (neither the arming thread nor the
// check's readers, so the check inside kestrin_start does not), from the last
// reset on.

// Stops the worker that makes the n-th call of `at`, before the call is
// made, until release() or until the watched job's cancel flag is set.
void pause_at(step at, int nth);
// The same for every worker at its own n-th call; paused_workers() counts
// the stops since the last reset (released ones included).
void pause_each_at(step at, int nth);
int paused_workers();
void watch(const session *job);

// Makes the n-th call of `at` fail as FFmpeg reports a failure (a negative
// code or a null result), or rename one (-1 with errno EXDEV), without
// making it.
void fail_at(step at, int nth);

// Waits until a worker is stopped at the armed step, and returns true; or
// returns false once `job` has reached a final state without stopping there.
bool wait_paused(const session *job);
void release();

// Calls of each step made by worker threads since the last reset.
int calls(step at);

// Disarms everything and clears the counts.
void reset();

} // namespace kestrin::test::hooks

namespace kestrin::test {

// Disarms the hooks when the test leaves its scope, passed or failed, so no
// worker stays stopped behind it.
struct held_worker {
    held_worker() { hooks::reset(); }
    ~held_worker() { hooks::reset(); }
    held_worker(const held_worker &) = delete;
    held_worker &operator=(const held_worker &) = delete;
};

} // namespace kestrin::test
