// Reads the signatures of a list of files on a few threads at once.
#include "helper_thread.h"
#include "inspect/inspect.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace kestrin {
namespace {

// A read for a join decodes one picture on a single thread inside FFmpeg
// (a check of MP4 or Matroska files decodes none), so readers side by side
// pay up to the cores there are. Each also holds a decoder's
// frames (about 7 MiB at 1080p) while it works: three keep a check of HD
// files below the memory a plain remux with the ffmpeg tool takes, and most
// of the saving.
constexpr unsigned MAX_READERS = 3;

struct shared_reads {
    const path_field *paths;
    int32_t n;
    signature_read *reads;
    output_judgement *output;
    bool keep;
    std::atomic<int32_t> next{0};
    // The lowest file found unreadable: files after it can no longer matter,
    // so no reader starts one.
    std::atomic<int32_t> stop_at;

    shared_reads(const path_field *p, int32_t count, signature_read *r, output_judgement *o,
                 bool k)
        : paths(p), n(count), reads(r), output(o), keep(k), stop_at(count) {}

    void run() noexcept {
        for (;;) {
            const int32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= stop_at.load(std::memory_order_relaxed))
                return;
            signature_read &r = reads[i];
            r.rc = read_fileinfo(paths[i], &r.info, r.err, &r.configs, i == 0 ? output : nullptr,
                                 keep ? &r.kept : nullptr);
            if (r.rc < 0) {
                int32_t stop = stop_at.load(std::memory_order_relaxed);
                while (i < stop && !stop_at.compare_exchange_weak(stop, i))
                    ;
            }
        }
    }
};

// The cores this thread may run on: a process held to two cores by its
// affinity mask gains nothing from a third reader.
unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

void read_fileinfos(const path_field *paths, int32_t n, signature_read *reads,
                    output_judgement *output, bool keep) {
    shared_reads work(paths, n, reads, output, keep);
    for (int32_t i = 0; i < n; ++i) {
        reads[i].rc = -1;
        reads[i].err[0] = '\0';
    }
    const unsigned readers =
        std::min({static_cast<unsigned>(n > 0 ? n : 0), usable_cores(), MAX_READERS});
    const auto read = [](void *shared) {
        pthread_setname_np(pthread_self(), CHECK_THREAD_NAME);
        static_cast<shared_reads *>(shared)->run();
    };
    // Each helper is joined as the pool goes, on every path out.
    helper_thread pool[MAX_READERS - 1];
    for (unsigned k = 0; k + 1 < readers; ++k) {
        // Without a thread the reads already running, and the caller's
        // own, cover the list: they only take longer.
        if (!pool[k].start(read, &work))
            break;
    }
    work.run();
}

} // namespace kestrin
