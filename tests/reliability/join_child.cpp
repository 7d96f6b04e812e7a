// A join in a process of its own, for tests that kill it or run two at once:
//   join_child OUT STEP NTH INPUT...
// STEP "none" runs the join straight to its end. Any other step name stops
// the worker before its NTH call of that step; the program then prints
// "paused" and lets the worker go on only once a line (or the end) arrives
// on its standard input. At the end it prints the job's result text and
// exits 0 when the job completed, 1 when it did not, 2 on bad arguments.
#include "reliability/fault_hooks.h"

#include "kestrin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace kestrin;
namespace hooks = kestrin::test::hooks;

namespace {

struct named_step {
    const char *name;
    hooks::step at;
};
constexpr named_step pausable[] = {
    {"write_frame", hooks::step::write_frame},
    {"write_trailer", hooks::step::write_trailer},
    {"put_in_place", hooks::step::put_in_place},
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s OUT STEP NTH INPUT...\n", argv[0]);
        return 2;
    }
    const char *out = argv[1];
    const std::string step = argv[2];
    const int nth = std::atoi(argv[3]);
    std::string list;
    for (int i = 4; i < argc; ++i)
        list += std::string(i > 4 ? "\n" : "") + argv[i];

    hooks::reset();
    const named_step *pause = nullptr;
    for (const named_step &s : pausable)
        if (step == s.name)
            pause = &s;
    if (!pause && step != "none") {
        std::fprintf(stderr, "no such step: %s\n", step.c_str());
        return 2;
    }
    if (pause)
        hooks::pause_at(pause->at, nth);

    const int32_t id = kestrin_start(list.c_str(), out);
    if (id < 0) {
        std::printf("start refused: %d\n", id);
        return 1;
    }
    if (pause) {
        hooks::watch(&g_sessions[id]);
        if (!hooks::wait_paused(&g_sessions[id])) {
            std::printf("never paused: %s\n", kestrin_result(id));
            return 1;
        }
        std::printf("paused\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) {
            // The end of the input lets the worker go on as well.
        }
        hooks::release();
    }
    int32_t state;
    while ((state = kestrin_status(id)) == JOB_PENDING || state == JOB_RUNNING)
        usleep(1000);
    std::printf("%s\n", kestrin_result(id));
    kestrin_free(id);
    return state == JOB_DONE ? 0 : 1;
}
