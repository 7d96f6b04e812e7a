// A thread that helps the calling one, started with pthread_create itself so
// that a start that fails is seen as such and the caller does the work.
#pragma once

#include <pthread.h>

namespace kestrin {

class helper_thread {
  public:
    using work = void (*)(void *arg);

    helper_thread() = default;
    helper_thread(const helper_thread &) = delete;
    helper_thread &operator=(const helper_thread &) = delete;
    ~helper_thread() { join(); }

    // Runs `run(arg)` on a new thread. False when none could be started:
    // `run` was not called, and the caller has to do its work itself.
    bool start(work run, void *arg);

    // Whether a started thread has not been joined yet.
    bool joinable() const { return started_; }

    // Waits for the thread, if one was started and not yet joined.
    void join();

    // The entry every helper thread starts at.
    static void *entry(void *self);

  private:
    work run_ = nullptr;
    void *arg_ = nullptr;
    pthread_t tid_{};
    bool started_ = false;
};

} // namespace kestrin
