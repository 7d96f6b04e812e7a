/*
 * Counts stop signals in a volatile sig_atomic_t, a type a handler may write, and leaves all other
 * work to code that polls stop_requests.
 */
#include "stop_signal.h"

#include <csignal>

namespace kestrin::cli {

namespace {

volatile std::sig_atomic_t g_stop_requests = 0;

void note_stop(int) {
    g_stop_requests = g_stop_requests + 1;
}

} // namespace

void catch_stop_signals() {
    struct sigaction action = {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_requests() {
    return g_stop_requests;
}

} // namespace kestrin::cli
