#include "commands.h"

#include <cstdio>

namespace kestrin::cli {

void complain(const std::string &message) {
    // Whatever went to standard output so far comes first when both streams
    // share a terminal or a log.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrin: %s\n", message.c_str());
}

} // namespace kestrin::cli
