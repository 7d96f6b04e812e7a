/*
 * Reports opens of chosen files through inotify. The constructor registers a watch for each path,
 * the kernel queues events as the files are opened, and opened() drains that queue and turns watch
 * numbers back into paths. The watch has to exist before the code under test runs, because earlier
 * opens leave no event.
 */
#include "inspect/open_watch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrin::test {

open_watch::open_watch(const std::vector<std::string> &paths) {
    // Non-blocking, so that the drain loop in opened() ends on an empty queue instead of waiting
    // for the next open.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        ADD_FAILURE() << "inotify_init1 failed: " << errno;
        return;
    }
    for (const std::string &path : paths) {
        const int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
        if (wd < 0)
            ADD_FAILURE() << "cannot watch " << path << ": " << errno;
        else
            watches_.emplace_back(wd, path);
    }
}

open_watch::~open_watch() {
    if (fd_ >= 0)
        close(fd_);
}

std::vector<std::string> open_watch::opened() {
    std::vector<std::string> seen;
    if (fd_ < 0)
        return seen;
    // Events are queued when the open happens, so whatever the code under
    // test did before this call is already here.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            for (const auto &[wd, path] : watches_)
                if (wd == ev->wd && (ev->mask & IN_OPEN))
                    seen.push_back(path);
            // Events vary in size: `len` counts the name bytes that follow the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    return seen;
}

} // namespace kestrin::test
