#include "kestrin.h"

extern "C" {
#include <libavformat/version.h>
}

#define KESTRIN_STR2(x) #x
#define KESTRIN_STR(x) KESTRIN_STR2(x)

// Built once at compile time: every call returns the same text, and threads
// that ask for it at the same moment share nothing that is written.
extern "C" const char *kestrin_version(void) {
    static constexpr char text[128] =
        KESTRIN_STR(KESTRIN_VERSION_MAJOR) "." KESTRIN_STR(KESTRIN_VERSION_MINOR) "." KESTRIN_STR(
            KESTRIN_VERSION_PATCH) " (libavformat " KESTRIN_STR(LIBAVFORMAT_VERSION_MAJOR) "." KESTRIN_STR(LIBAVFORMAT_VERSION_MINOR) "." KESTRIN_STR(LIBAVFORMAT_VERSION_MICRO) ")";
    return text;
}
