/*
 * Makes chosen libav, allocation, thread and rename calls of the program fail or stop, so tests
 * can reach its error paths. Each __wrap_ function stands in for the call of that name, as the
 * linker's --wrap option arranges, asks the shared state whether this call is to fail, and
 * otherwise hands on to its __real_ counterpart. Steps go through pass(), which counts, pauses and
 * fails by call number; allocations and thread starts tick countdowns. A test calls reset(), arms
 * a hook from its own thread, starts a job, and may then wait for a pause and release it.
 */
#include "reliability/fault_hooks.h"

#include "ffmpeg_compat.h"
#include "file_io.h"
#include "helper_thread.h"
#include "inspect/inspect.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <pthread.h>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrin::test::hooks {
namespace {

// A countdown: 0 is unarmed; the call that brings it from 1 to 0 fails.
struct countdown {
    std::atomic<int> left{0};
    bool fires() {
        // The exchange reloads n when another thread gets in first, so each value is taken by just
        // one caller and one armed failure fires once. With left at 2, the first call takes 2 and
        // returns false, the second takes 1 and returns true, and the third finds 0 and returns
        // false without going below it.
        int n = left.load();
        while (n > 0 && !left.compare_exchange_weak(n, n - 1)) {
        }
        return n == 1;
    }
};

countdown calloc_failure, thread_failure, av_calloc_failure;
std::atomic<bool> helpers_fail{false};
std::atomic<int> helper_starts{0};
countdown allocation_failure[ALLOCATION_COUNT];
std::atomic<int> allocation_calls[ALLOCATION_COUNT];

// The test's own thread, whose calls pass() and allocation_fails() neither count nor fail, so a
// test may use libav itself without shifting the numbers.
std::atomic<pthread_t> arming_thread{};
std::atomic<int> pause_step{-1};
std::atomic<int> pause_nth{0};
std::atomic<int> fail_step{-1};
std::atomic<int> fail_nth{0};
std::atomic<bool> paused{false};
// With pause_each, every worker stops at its own n-th call of the step.
std::atomic<bool> pause_each{false};
// Stops made since the last reset, not workers stopped right now: nothing lowers it when a worker
// goes on.
std::atomic<int> paused_count{0};
// Starts at zero in each new thread and is not touched by reset(), so own counts are per thread
// while step_calls is shared by all workers.
thread_local int own_step_calls[STEP_COUNT];
std::atomic<bool> released{false};
std::atomic<const session *> watched{nullptr};
std::atomic<int> step_calls[STEP_COUNT];
// Set on a worker thread once it has written its output header: the arrays
// the join needs are allocated right after, so this tells them apart from
// allocations made while inputs are opened.
thread_local bool header_written = false;

// The worker tries headers in memory, in contexts made without a file name,
// before it creates its output: those calls are not the steps a test counts.
thread_local const AVFormatContext *trial_context = nullptr;
// The parameters of the stream last added to a trial context; the one copy into them that follows
// is let through uncounted.
thread_local const AVCodecParameters *trial_parameters = nullptr;

// A null context is not a trial, so it is counted as a step like the real output.
bool in_trial(const AVFormatContext *ctx) {
    return ctx && (!ctx->url || ctx->url[0] == '\0');
}

bool on_arming_thread() {
    return pthread_equal(pthread_self(), arming_thread.load());
}

// The check's reads count as the arming thread's, whichever thread makes them.
bool on_check_thread() {
    // Linux thread names hold 15 characters and a terminator, so CHECK_THREAD_NAME has to fit in
    // that for the comparison to match.
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strcmp(name, kestrin::CHECK_THREAD_NAME) == 0;
}

void remember_arming_thread() {
    arming_thread.store(pthread_self());
}

// Counts a worker's call of a step, stops it there when that call is the one
// armed for a pause, and returns whether the call is to fail.
bool pass(step at) {
    // Must come before the counters: a call from these threads would otherwise use up a number
    // that the test meant for a worker.
    if (on_arming_thread() || on_check_thread())
        return false;
    const int index = static_cast<int>(at);
    const int n = ++step_calls[index];
    const int own = ++own_step_calls[index];
    // With nth 3 and two workers, the shared count stops only the worker that makes the third call
    // overall; with pause_each, each stops at its own third call.
    if (pause_step.load() == index && pause_nth.load() == (pause_each.load() ? own : n)) {
        paused.store(true);
        ++paused_count;
        // Polls until the test releases it or the watched job is cancelled. Without a watched job,
        // a cancel does not end the pause. The job is read through the pointer on every round, so
        // it must stay alive while it is watched.
        for (;;) {
            const session *job = watched.load();
            if (released.load() || (job && job->cancel.load()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Uses the number taken before the pause, so one call can be both paused and failed. Equality
    // makes it a single failure: call n + 1 goes through.
    return fail_step.load() == index && fail_nth.load() == n;
}

// Counts a worker's allocation and returns whether it is to fail.
bool allocation_fails(allocation what) {
    if (on_arming_thread() || on_check_thread())
        return false;
    const int index = static_cast<int>(what);
    ++allocation_calls[index];
    return allocation_failure[index].fires();
}

} // namespace

// Here nth counts from the moment of arming, for that kind of allocation alone. In fail_at() and
// pause_at() it counts from the last reset: after five frames written, fail_at with nth 2 would no
// longer match.
void fail_allocation(allocation what, int nth) {
    remember_arming_thread();
    allocation_failure[static_cast<int>(what)].left.store(nth);
}

int allocations(allocation what) {
    return allocation_calls[static_cast<int>(what)].load();
}

void fail_calloc(int nth) {
    remember_arming_thread();
    calloc_failure.left.store(nth);
}

void fail_thread_start(int nth) {
    remember_arming_thread();
    thread_failure.left.store(nth);
}

void fail_helper_threads() {
    remember_arming_thread();
    helpers_fail.store(true);
}

int helper_thread_starts() {
    return helper_starts.load();
}

void fail_av_calloc(int nth) {
    remember_arming_thread();
    av_calloc_failure.left.store(nth);
}

void pause_at(step at, int nth) {
    remember_arming_thread();
    pause_each.store(false);
    paused.store(false);
    released.store(false);
    pause_nth.store(nth);
    // Stored last, so a worker that sees the step armed also sees its number and the cleared
    // flags.
    pause_step.store(static_cast<int>(at));
}

void fail_at(step at, int nth) {
    remember_arming_thread();
    fail_nth.store(nth);
    fail_step.store(static_cast<int>(at));
}

void watch(const session *job) {
    watched.store(job);
}

bool wait_paused(const session *job) {
    while (!paused.load()) {
        // The job may stop and then end between the loop's test and this one, so paused is read
        // again. False means that the job ended without reaching the pause, which keeps the test
        // from waiting forever.
        if (is_final_state(job->state.load()))
            return paused.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void pause_each_at(step at, int nth) {
    pause_at(at, nth);
    // Has to follow pause_at(), which clears the flag.
    pause_each.store(true);
}

int paused_workers() {
    return paused_count.load();
}

void release() {
    released.store(true);
}

int calls(step at) {
    return step_calls[static_cast<int>(at)].load();
}

void reset() {
    calloc_failure.left.store(0);
    thread_failure.left.store(0);
    helpers_fail.store(false);
    helper_starts.store(0);
    av_calloc_failure.left.store(0);
    pause_step.store(-1);
    pause_nth.store(0);
    fail_step.store(-1);
    fail_nth.store(0);
    // Lets go any worker still held in pass(); the next pause_at() sets it back to false.
    released.store(true);
    paused.store(false);
    pause_each.store(false);
    paused_count.store(0);
    watched.store(nullptr);
    for (auto &count : step_calls)
        count.store(0);
    for (auto &failure : allocation_failure)
        failure.left.store(0);
    for (auto &count : allocation_calls)
        count.store(0);
    // Makes the caller the arming thread even for tests that only read counts and never arm a
    // failure.
    remember_arming_thread();
}

} // namespace kestrin::test::hooks

using namespace kestrin::test::hooks;

extern "C" {

void *__real_calloc(std::size_t count, std::size_t size);
int __real_pthread_create(pthread_t *tid, const pthread_attr_t *attr, void *(*entry)(void *),
                          void *arg);
void *__real_av_calloc(std::size_t count, std::size_t size);
void *__real_av_malloc(std::size_t size);
AVBufferRef *__real_av_buffer_alloc(std::size_t size);
AVPacket *__real_av_packet_alloc(void);
void *__real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag) noexcept;
// The linker matches the mangled name, so a change to the function's name, namespace or parameters
// needs the same change here and in the wrapper.
int __real__ZN7kestrin12open_read_ioEPKcPP11AVIOContext(const char *url, AVIOContext **pb);
int __real_avformat_find_stream_info(AVFormatContext *ctx, AVDictionary **options);
int __real_avformat_alloc_output_context2(AVFormatContext **ctx, const AVOutputFormat *fmt,
                                          const char *format_name, const char *filename);
AVStream *__real_avformat_new_stream(AVFormatContext *ctx, const AVCodec *codec);
int __real_avcodec_parameters_copy(AVCodecParameters *dst, const AVCodecParameters *src);
int __real_avio_open2(AVIOContext **pb, const char *url, int flags,
                      const AVIOInterruptCB *interrupt, AVDictionary **options);
AVIOContext *__real_avio_alloc_context(unsigned char *buffer, int size, int write_flag,
                                       void *opaque, int (*read)(void *, uint8_t *, int),
                                       int (*write)(void *, kestrin::avio_write_buffer, int),
                                       int64_t (*seek)(void *, int64_t, int));
int __real_avformat_write_header(AVFormatContext *ctx, AVDictionary **options);
int __real_av_interleaved_write_frame(AVFormatContext *ctx, AVPacket *pkt);
int __real_av_write_trailer(AVFormatContext *ctx);
int __real_rename(const char *from, const char *to);

void *__wrap_calloc(std::size_t count, std::size_t size) {
    // Unlike the allocations below, this ticks on whichever thread calls, the test's own included.
    if (calloc_failure.fires())
        return nullptr;
    return __real_calloc(count, size);
}

int __wrap_pthread_create(pthread_t *tid, const pthread_attr_t *attr, void *(*entry)(void *),
                          void *arg) {
    // Helper threads are told apart by their entry function and do not use up thread_failure, so
    // its nth counts the other threads only. A refused start is still counted in helper_starts.
    if (entry == &kestrin::helper_thread::entry) {
        ++helper_starts;
        if (helpers_fail.load())
            return EAGAIN;
    } else if (thread_failure.fires()) {
        return EAGAIN;
    }
    return __real_pthread_create(tid, attr, entry, arg);
}

void *__wrap_av_calloc(std::size_t count, std::size_t size) {
    // The flag is tested first so that calls made before the header leave the countdown alone.
    if (header_written && av_calloc_failure.fires())
        return nullptr;
    return __real_av_calloc(count, size);
}

void *__wrap_av_malloc(std::size_t size) {
    // Buffers are recognised by size alone, so any request of exactly these sizes counts as
    // io_buffer.
    const bool block = size == kestrin::FILE_BLOCK || size == kestrin::WRITE_BLOCK;
    if (allocation_fails(block ? allocation::io_buffer : allocation::av_malloc))
        return nullptr;
    return __real_av_malloc(size);
}

AVBufferRef *__wrap_av_buffer_alloc(std::size_t size) {
    if (allocation_fails(allocation::av_buffer_alloc))
        return nullptr;
    return __real_av_buffer_alloc(size);
}

AVPacket *__wrap_av_packet_alloc(void) {
    if (allocation_fails(allocation::av_packet_alloc))
        return nullptr;
    return __real_av_packet_alloc();
}

// operator new[](std::size_t, const std::nothrow_t &)
void *__wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag) noexcept {
    if (allocation_fails(allocation::nothrow_new))
        return nullptr;
    return __real__ZnamRKSt9nothrow_t(size, tag);
}

// kestrin::open_read_io(const char *, AVIOContext **)
int __wrap__ZN7kestrin12open_read_ioEPKcPP11AVIOContext(const char *url, AVIOContext **pb) {
    if (pass(step::open_input)) {
        *pb = nullptr;
        return AVERROR(ENOMEM);
    }
    return __real__ZN7kestrin12open_read_ioEPKcPP11AVIOContext(url, pb);
}

int __wrap_avformat_find_stream_info(AVFormatContext *ctx, AVDictionary **options) {
    if (pass(step::read_stream_info))
        return AVERROR(EIO);
    return __real_avformat_find_stream_info(ctx, options);
}

int __wrap_avformat_alloc_output_context2(AVFormatContext **ctx, const AVOutputFormat *fmt,
                                          const char *format_name, const char *filename) {
    // No file name means a header trial: it is neither counted nor failed, and its context is
    // remembered for the stream calls that follow on this thread.
    if (!filename) {
        const int rc = __real_avformat_alloc_output_context2(ctx, fmt, format_name, filename);
        trial_context = rc >= 0 ? *ctx : nullptr;
        return rc;
    }
    if (pass(step::create_output)) {
        *ctx = nullptr;
        return AVERROR(ENOMEM);
    }
    return __real_avformat_alloc_output_context2(ctx, fmt, format_name, filename);
}

AVStream *__wrap_avformat_new_stream(AVFormatContext *ctx, const AVCodec *codec) {
    trial_parameters = nullptr;
    // The pointer alone would not do, since a freed trial context's address can be reused for the
    // real output; that one has a url.
    if (ctx == trial_context && in_trial(ctx)) {
        AVStream *st = __real_avformat_new_stream(ctx, codec);
        trial_parameters = st ? st->codecpar : nullptr;
        return st;
    }
    if (pass(step::add_stream))
        return nullptr;
    return __real_avformat_new_stream(ctx, codec);
}

int __wrap_avcodec_parameters_copy(AVCodecParameters *dst, const AVCodecParameters *src) {
    if (dst && dst == trial_parameters) {
        // Cleared after one use, so a later copy to the same address is counted as a step.
        trial_parameters = nullptr;
        return __real_avcodec_parameters_copy(dst, src);
    }
    if (pass(step::copy_parameters))
        return AVERROR(ENOMEM);
    return __real_avcodec_parameters_copy(dst, src);
}

int __wrap_avio_open2(AVIOContext **pb, const char *url, int flags,
                      const AVIOInterruptCB *interrupt, AVDictionary **options) {
    if (pass(step::open_output))
        return AVERROR(EACCES);
    return __real_avio_open2(pb, url, flags, interrupt, options);
}

// The library's own writing context over the output file it made.
AVIOContext *__wrap_avio_alloc_context(unsigned char *buffer, int size, int write_flag,
                                       void *opaque, int (*read)(void *, uint8_t *, int),
                                       int (*write)(void *, kestrin::avio_write_buffer, int),
                                       int64_t (*seek)(void *, int64_t, int)) {
    // Reading contexts are left out of the count. This and avio_open2 share one step, so either
    // way of opening the output adds to the same number.
    if (write_flag && pass(step::open_output))
        return nullptr;
    return __real_avio_alloc_context(buffer, size, write_flag, opaque, read, write, seek);
}

int __wrap_avformat_write_header(AVFormatContext *ctx, AVDictionary **options) {
    if (in_trial(ctx))
        return __real_avformat_write_header(ctx, options);
    if (pass(step::write_header))
        return AVERROR(EIO);
    const int rc = __real_avformat_write_header(ctx, options);
    // Set even when the real call fails, but not when the failure was injected above, which
    // returns earlier.
    header_written = true;
    return rc;
}

int __wrap_av_interleaved_write_frame(AVFormatContext *ctx, AVPacket *pkt) {
    if (pass(step::write_frame))
        return AVERROR(ENOSPC);
    return __real_av_interleaved_write_frame(ctx, pkt);
}

int __wrap_av_write_trailer(AVFormatContext *ctx) {
    if (in_trial(ctx))
        return __real_av_write_trailer(ctx);
    if (pass(step::write_trailer))
        return AVERROR(ENOSPC);
    return __real_av_write_trailer(ctx);
}

int __wrap_rename(const char *from, const char *to) {
    if (pass(step::put_in_place)) {
        // rename reports its cause through errno, so a caller that looks there finds a move across
        // file systems; the file stays under its old name.
        errno = EXDEV;
        return -1;
    }
    return __real_rename(from, to);
}

} // extern "C"
