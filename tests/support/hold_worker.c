/* Preloaded into a program that runs joins (the command, an interpreter with
 * the binding) to hold a worker at one packet until its job is stopped, so a
 * test finds the job still running however fast the join is. The armed write
 * waits until the program calls kestrin_cancel, joins the worker thread that
 * holds (which is what kestrin_free does after setting the cancel flag) or
 * calls hold_worker_release(); a test may also let it go from outside with
 * SIGUSR1 (a command has no call for that). Joining one worker lets go of that worker
 * only, so a program that runs several jobs and frees the finished ones
 * keeps the others held. KESTRIN_TEST_HOLD_AT=N in the environment arms the
 * N-th write from the start; hold_worker_arm(N) arms the N-th from now. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static atomic_int writes_left; /* 0: unarmed */
static atomic_int released;

/* Worker threads: the ones the library starts from a thread of the program.
 * Its helpers are joined inside a call or a job and must not let a job go:
 * the worker's read-ahead is started from a worker, and a check reader names
 * itself as one before anything can join it. */
enum { MAX_WORKERS = 64 };
static _Atomic(pthread_t) workers[MAX_WORKERS];
static atomic_int let_go[MAX_WORKERS]; /* joined: never held from then on */
static atomic_int worker_count;

typedef int (*write_fn)(void *, void *);
static _Atomic(write_fn) real_write; /* FFmpeg may be loaded after this */
static int (*real_create)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
static int (*real_join)(pthread_t, void **);

void hold_worker_arm(int nth) {
    atomic_store(&released, 0);
    atomic_store(&writes_left, nth);
}

void hold_worker_release(void) {
    atomic_store(&released, 1);
}

static void release_on_signal(int sig) {
    (void)sig;
    hold_worker_release();
}

__attribute__((constructor)) static void set_up(void) {
    real_create = (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))dlsym(
        RTLD_NEXT, "pthread_create");
    real_join = (int (*)(pthread_t, void **))dlsym(RTLD_NEXT, "pthread_join");
    const char *nth = getenv("KESTRIN_TEST_HOLD_AT");
    if (nth)
        hold_worker_arm(atoi(nth));
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = release_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, NULL);
}

/* The call that brings the count from 1 to 0 waits; a test that never stops
 * its job is let go after a minute rather than hanging. */
static void maybe_hold(void) {
    int n = atomic_load(&writes_left);
    while (n > 0 && !atomic_compare_exchange_weak(&writes_left, &n, n - 1)) {
    }
    if (n != 1)
        return;
    int self = -1;
    const int count = atomic_load(&worker_count);
    for (int i = 0; i < count && i < MAX_WORKERS; ++i)
        if (pthread_equal(atomic_load(&workers[i]), pthread_self()))
            self = i;
    const struct timespec tick = {0, 1000000};
    for (int i = 0; i < 60000 && !atomic_load(&released) && !(self >= 0 && atomic_load(&let_go[self]));
         ++i)
        nanosleep(&tick, NULL);
}

int av_interleaved_write_frame(void *ctx, void *pkt) {
    maybe_hold();
    write_fn real = atomic_load(&real_write);
    if (!real) {
        real = (write_fn)dlsym(RTLD_NEXT, "av_interleaved_write_frame");
        if (!real) {
            /* Loaded with local scope (as an interpreter loads a library),
             * FFmpeg is reached only through the caller's own dependencies. */
            Dl_info info;
            void *caller = NULL;
            if (dladdr(__builtin_return_address(0), &info) && info.dli_fname)
                caller = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
            if (caller)
                real = (write_fn)dlsym(caller, "av_interleaved_write_frame");
        }
        atomic_store(&real_write, real);
    }
    return real(ctx, pkt);
}

static int called_from_library(const void *caller) {
    Dl_info info;
    return dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, "libkestrin");
}

static int worker_slot(pthread_t thread) {
    const int n = atomic_load(&worker_count);
    for (int i = 0; i < n && i < MAX_WORKERS; ++i)
        if (pthread_equal(atomic_load(&workers[i]), thread))
            return i;
    return -1;
}

int pthread_create(pthread_t *tid, const pthread_attr_t *attr, void *(*entry)(void *), void *arg) {
    const int rc = real_create(tid, attr, entry, arg);
    if (rc == 0 && called_from_library(__builtin_return_address(0)) &&
        worker_slot(pthread_self()) < 0) {
        const int slot = atomic_fetch_add(&worker_count, 1);
        if (slot < MAX_WORKERS)
            atomic_store(&workers[slot], *tid);
    }
    return rc;
}

int pthread_setname_np(pthread_t thread, const char *name) {
    static int (*real_setname)(pthread_t, const char *);
    if (!real_setname)
        real_setname = (int (*)(pthread_t, const char *))dlsym(RTLD_NEXT, "pthread_setname_np");
    const int slot = strcmp(name, "kestrin-check") == 0 ? worker_slot(thread) : -1;
    if (slot >= 0)
        atomic_store(&workers[slot], (pthread_t)0);
    return real_setname(thread, name);
}

int pthread_join(pthread_t thread, void **result) {
    const int slot = worker_slot(thread);
    if (slot >= 0)
        atomic_store(&let_go[slot], 1);
    return real_join(thread, result);
}

void kestrin_cancel(int32_t id) {
    hold_worker_release();
    void (*real)(int32_t) = (void (*)(int32_t))dlsym(RTLD_NEXT, "kestrin_cancel");
    real(id);
}
