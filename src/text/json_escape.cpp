#include "text/text.h"

namespace kestrin {

void json_escape(const char *src, char *dst, std::size_t cap) {
    std::size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p != 0; ++p) {
        // Stopping while two bytes and the NUL still fit keeps escape pairs whole.
        if (n + 2 >= cap)
            break;
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            dst[n++] = '\\';
            dst[n++] = static_cast<char>(c);
        } else if (c >= 0x01 && c <= 0x1F) {
            continue;
        } else {
            dst[n++] = static_cast<char>(c);
        }
    }
    dst[n] = '\0';
}

} // namespace kestrin
