// Starts and joins the threads that help a join or a check along.
#include "helper_thread.h"

namespace kestrin {

bool helper_thread::start(work run, void *arg) {
    join();
    run_ = run;
    arg_ = arg;
    started_ = pthread_create(&tid_, nullptr, entry, this) == 0;
    return started_;
}

void helper_thread::join() {
    if (started_)
        pthread_join(tid_, nullptr);
    started_ = false;
}

void *helper_thread::entry(void *self) {
    auto *thread = static_cast<helper_thread *>(self);
    thread->run_(thread->arg_);
    return nullptr;
}

} // namespace kestrin
