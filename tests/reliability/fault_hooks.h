// Faults injected into calls that the library's objects make, for a test
// program linked with -Wl,--wrap for each hooked function (see
// CMakeLists.txt). Unarmed, every hook passes the call straight through.
#pragma once

#include "jobs/session.h"

namespace kestrin::test::hooks {

// The n-th call from now (1 = the next) of the function fails: calloc and
// av_calloc return a null pointer, pthread_create returns EAGAIN. For
// av_calloc only the calls a worker makes after writing its output header
// count: those are the allocations of its per-stream arrays.
void fail_calloc(int nth);
void fail_thread_start(int nth);
void fail_av_calloc(int nth);

// Steps at which a worker thread can be stopped.
enum class step { open_input, write_frame, write_trailer };

// Stops the first worker thread that makes the n-th call of `at` (calls from
// the arming thread, such as the check inside kestrin_start, do not count),
// before the call is made. It stays stopped until release() or until the
// watched job's cancel flag is set.
void pause_at(step at, int nth);
void watch(const session *job);

// Waits until a worker is stopped at the armed step, and returns true; or
// returns false once `job` has reached a final state without stopping there.
bool wait_paused(const session *job);
void release();

// Calls of each hooked step made by worker threads since the last reset.
int calls(step at);

// Disarms everything and clears the counts.
void reset();

} // namespace kestrin::test::hooks
