// Ctrl-C and SIGTERM during a join: the handler only notes the request, so
// the command can cancel the job and wait for the library to remove the
// partial output instead of dying halfway.
#pragma once

namespace kestrin::cli {

// Catches SIGINT and SIGTERM from now on, without restarting interrupted
// sleeps, so a wait ends early when one arrives.
void catch_stop_signals();

// How many stop signals arrived since catch_stop_signals.
int stop_requests();

} // namespace kestrin::cli
