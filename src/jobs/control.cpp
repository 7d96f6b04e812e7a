#include "inspect/inspect.h"
#include "jobs/start_checks.h"
#include "worker/join_options.h"
#include "worker/session.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

session g_sessions[MAX_SESSIONS];

namespace {

void *ks_tramp(void *handle) {
    auto *h = static_cast<thread_handle *>(handle);
    h->fn(h->arg);
    return nullptr;
}

// A path with its folder resolved (links, "./", doubled slashes), for a file
// that need not exist yet. False when the folder cannot be resolved.
bool resolve_folder(const char *path, char (&resolved)[PATH_MAX]) {
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    char folder[PATH_MAX];
    const int folder_len = slash ? static_cast<int>(slash - path) : 1;
    if (std::snprintf(folder, sizeof folder, "%.*s", folder_len, slash ? path : ".") >=
            static_cast<int>(sizeof folder) ||
        !realpath(folder_len == 0 ? "/" : folder, resolved))
        return false;
    const std::size_t used = std::strlen(resolved);
    return std::snprintf(resolved + used, sizeof resolved - used, "/%s", name) <
           static_cast<int>(sizeof resolved - used);
}

// Two paths name one file when their texts agree, when both exist and lead
// to the same device and inode (links, "./" and the like), or when they
// name one place in one folder: a worker's output exists at its path only
// once it is complete.
bool same_file(const char *a, const char *b) {
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    char ra[PATH_MAX], rb[PATH_MAX];
    return resolve_folder(a, ra) && resolve_folder(b, rb) && std::strcmp(ra, rb) == 0;
}

// A job whose output cannot hold its inputs' streams, or that no muxer
// writes, ends before it starts: the caller finds the reason where it finds
// any job's error, and nothing has been opened at the output path.
int32_t refused_job(session &s, int32_t id, const char *reason) {
    format_text(s.error, ERROR_CAP, "%s", reason);
    s.refused = true;
    s.thread = nullptr;
    s.state.store(JOB_FAILED, std::memory_order_release);
    return id;
}

} // namespace

// An output must never be a file this job reads, nor one that another
// unfinished job reads or writes: the join would truncate its own input, or
// two jobs would write one file at once.
bool output_collides(const char *out_path, const path_field *paths, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (same_file(out_path, paths[i]))
            return true;
    for (const session &other : g_sessions) {
        if (!other.in_use || is_final_state(other.state.load(std::memory_order_acquire)))
            continue;
        if (same_file(out_path, other.out_path))
            return true;
        for (int32_t i = 0; i < other.n_files; ++i)
            if (same_file(out_path, other.paths[i]))
                return true;
    }
    return false;
}

bool valid_job(int32_t id) {
    return static_cast<uint32_t>(id) < MAX_SESSIONS && g_sessions[id].in_use;
}

} // namespace kestrin

using namespace kestrin;

namespace {

int32_t start_job(const char *list, const char *out_path, const join_options &options) {
    if (!list || list[0] == '\0' || !out_path || out_path[0] == '\0' ||
        std::strlen(out_path) > MAX_OUT_PATH)
        return KESTRIN_BAD_ARGS;
    path_field paths[MAX_FILES];
    const int32_t count = split_paths(list, paths);
    if (count < 2 || count > MAX_FILES)
        return KESTRIN_BAD_ARGS;
    if (output_collides(out_path, paths, count))
        return KESTRIN_BAD_ARGS;

    int64_t total_ms = 0;
    char msg[512];
    output_judgement output;
    output.format = av_guess_format(nullptr, out_path, nullptr);
    output.url = out_path;
    kept_info kept[MAX_FILES];
    const int verdict = compat_check(paths, count, &total_ms, msg, &output, kept);
    if (verdict < 0)
        return KESTRIN_UNREADABLE;
    if (verdict == 0)
        return KESTRIN_INCOMPATIBLE;

    int32_t id = 0;
    while (id < MAX_SESSIONS && g_sessions[id].in_use)
        ++id;
    if (id == MAX_SESSIONS)
        return KESTRIN_NO_SLOT;

    session &s = g_sessions[id];
    std::destroy_at(&s);
    std::construct_at(&s);
    s.in_use = 1;
    s.state.store(JOB_PENDING, std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
        format_text(s.paths[i], PATH_SLOT, "%s", paths[i]);
        s.kept[i] = std::move(kept[i]);
    }
    s.n_files = count;
    format_text(s.out_path, PATH_SLOT, "%s", out_path);
    s.total_ms = total_ms;
    s.options = options;
    // The worker's own words for an output no muxer claims.
    if (!output.format)
        return refused_job(s, id, "cannot create output");
    if (output.fit == output_fit::refused)
        return refused_job(s, id, output.reason);

    auto *handle = static_cast<thread_handle *>(std::calloc(1, sizeof(thread_handle)));
    if (handle) {
        handle->fn = merge_thread;
        handle->arg = &s;
        if (pthread_create(&handle->tid, nullptr, ks_tramp, handle) == 0) {
            s.thread = handle;
            return id;
        }
    }
    std::free(handle);
    s.thread = nullptr;
    for (kept_info &k : s.kept)
        k.clear();
    s.in_use = 0;
    return KESTRIN_NO_THREAD;
}

} // namespace

extern "C" int32_t kestrin_start(const char *list, const char *out_path) {
    return start_job(list, out_path, join_options{});
}

extern "C" int32_t kestrin_start_with(const char *list, const char *out_path,
                                      const char *options) {
    join_options parsed;
    if (!parse_join_options(options, parsed))
        return KESTRIN_BAD_ARGS;
    return start_job(list, out_path, parsed);
}

extern "C" int32_t kestrin_status(int32_t id) {
    if (!valid_job(id))
        return -1;
    return g_sessions[id].state.load(std::memory_order_acquire);
}

extern "C" void kestrin_cancel(int32_t id) {
    if (valid_job(id))
        g_sessions[id].cancel.store(1, std::memory_order_relaxed);
}

extern "C" void kestrin_free(int32_t id) {
    if (!valid_job(id))
        return;
    session &s = g_sessions[id];
    s.cancel.store(1, std::memory_order_relaxed);
    if (s.thread) {
        pthread_join(s.thread->tid, nullptr);
        std::free(s.thread);
        s.thread = nullptr;
    }
    for (kept_info &k : s.kept)
        k.clear();
    // The output's lock, held until now so that a caller who moves a
    // finished temporary of its own (a round's intermediate) can take over
    // its lock first.
    if (s.lock_fd >= 0) {
        close(s.lock_fd);
        s.lock_fd = -1;
    }
    s.in_use = 0;
}
