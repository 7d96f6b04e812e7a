/*
 * Formats printf-style text into a fixed buffer without the process locale. The format is walked
 * once: literal runs and converted arguments all go through one bounded writer, which drops what
 * does not fit, so parsing carries on to the end even when the buffer is full. Numbers are first
 * converted in a local array by std::to_chars, then copied.
 */
#include "text/text.h"

#include <charconv>
#include <cstring>

namespace kestrin {
namespace {

// Appends bytes while room remains, always leaving space for the final NUL.
struct bounded_writer {
    char *dst;
    std::size_t cap;
    std::size_t len = 0;

    void put(const char *s, std::size_t n) {
        // With cap 0 the subtraction below would wrap round to a huge room. Otherwise len never
        // exceeds cap - 1: with cap 8 and len 5, two more bytes fit.
        if (cap == 0)
            return;
        const std::size_t room = cap - 1 - len;
        if (n > room)
            n = room;
        std::memcpy(dst + len, s, n);
        len += n;
    }
};

template <typename T> void put_number(bounded_writer &out, T value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec; // 24 bytes hold every 64-bit integer
    out.put(digits, static_cast<std::size_t>(end - digits));
}

void put_fixed(bounded_writer &out, double value, int precision) {
    // Enough for any double in fixed notation with a modest precision.
    char digits[400];
    auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    // If the digits do not fit the array, the number is left out.
    if (ec == std::errc())
        out.put(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

std::size_t vformat_text(char *dst, std::size_t cap, const char *fmt, std::va_list args) {
    bounded_writer out{dst, cap};
    const char *p = fmt;
    while (*p != '\0') {
        if (*p != '%') {
            const char *next = std::strchr(p, '%');
            const std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.put(p, n);
            p += n;
            continue;
        }
        const char *conversion = p++;
        int precision = -1;
        if (*p == '.') {
            // A point without digits means precision 0, as in printf; -1 stands for no precision
            // given.
            precision = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p)
                precision = precision * 10 + (*p - '0');
        }
        int longs = 0;
        bool size_type = false;
        for (; *p == 'l' || *p == 'z'; ++p) {
            if (*p == 'z')
                size_type = true;
            else
                ++longs;
        }
        // The type read by va_arg must match what the caller passed, since a wrong width would
        // also upset the arguments after it.
        switch (*p) {
        case 'd':
        case 'i':
            if (size_type)
                put_number(out, va_arg(args, long));
            else if (longs >= 2)
                put_number(out, va_arg(args, long long));
            else if (longs == 1)
                put_number(out, va_arg(args, long));
            else
                put_number(out, va_arg(args, int));
            break;
        case 'u':
            if (size_type)
                put_number(out, va_arg(args, std::size_t));
            else if (longs >= 2)
                put_number(out, va_arg(args, unsigned long long));
            else if (longs == 1)
                put_number(out, va_arg(args, unsigned long));
            else
                put_number(out, va_arg(args, unsigned));
            break;
        case 'f':
            put_fixed(out, va_arg(args, double), precision < 0 ? 6 : precision);
            break;
        case 's': {
            const char *s = va_arg(args, const char *);
            if (!s)
                s = "(null)";
            // With a precision, strnlen reads no further than that many bytes, so the string need
            // not be NUL-terminated.
            out.put(s, precision < 0 ? std::strlen(s) : strnlen(s, static_cast<std::size_t>(precision)));
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            out.put(&c, 1);
            break;
        }
        case '%':
            out.put("%", 1);
            break;
        case '\0':
            // A lone '%' at the end is written as it stands.
            out.put(conversion, static_cast<std::size_t>(p - conversion));
            // Skips the step below, which would move p past the format's NUL.
            continue;
        // No argument is taken here. Field widths land here too: "%5d" prints as "%5d", and its
        // argument goes to the next conversion.
        default:
            // Conversions the library never uses are copied literally.
            out.put(conversion, static_cast<std::size_t>(p + 1 - conversion));
            break;
        }
        ++p;
    }
    if (cap > 0)
        dst[out.len] = '\0';
    // Counts the bytes stored, not the length the full text would have had as snprintf does, so a
    // cut cannot be told from it.
    return out.len;
}

std::size_t format_text(char *dst, std::size_t cap, const char *fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const std::size_t len = vformat_text(dst, cap, fmt, args);
    va_end(args);
    return len;
}

} // namespace kestrin
