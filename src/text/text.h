// Path lists, JSON string escaping and the bounded formatter every result
// text goes through.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kestrin {

inline constexpr int MAX_FILES = 32;
inline constexpr std::size_t PATH_SLOT = 1200;

using path_field = char[PATH_SLOT];

// Splits a line-feed separated list into at most MAX_FILES fields. Trailing
// carriage returns and spaces are trimmed, blank lines skipped. Returns the
// number of entries the list holds, which is more than MAX_FILES when only
// the first MAX_FILES were stored (callers refuse such a list rather than
// act on part of it), or -1 when one of the stored entries is longer than
// PATH_SLOT - 1 bytes once trimmed.
int32_t split_paths(const char *list, path_field *fields);

// Copies src into dst (cap bytes, NUL included) with '"' and '\\' escaped and
// control bytes dropped. An escape pair is never split at the limit.
void json_escape(const char *src, char *dst, std::size_t cap);

// printf-like formatting into dst, cut silently at cap - 1 bytes and always
// NUL-terminated (when cap > 0). Numbers ignore the process locale: %f always
// has a decimal point. Supports %d %i %u %c %s %f with an optional precision
// and the l/ll/z length modifiers. Returns the bytes written, NUL excluded.
std::size_t format_text(char *dst, std::size_t cap, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
std::size_t vformat_text(char *dst, std::size_t cap, const char *fmt, std::va_list args);

} // namespace kestrin
