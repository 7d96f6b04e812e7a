// What a caller may ask of one join beyond its inputs and output: a text of
// key=value lines, parsed before any file is opened.
#pragma once

#include "text/text.h"

namespace kestrin {

// Which chapters the output carries: every input's own (as a plain join
// has), one per input at its start, or both of them.
enum class chapter_mode { keep, inputs, both };

inline constexpr std::size_t TITLE_CAP = 1024;

struct join_options {
    chapter_mode chapters = chapter_mode::keep;
    bool has_title = false;
    char title[TITLE_CAP] = {}; // the output's title tag, when has_title
};

// Fills `options` from `text` (null or empty: the defaults). Lines are
// "key=value", a trailing carriage return ignored and blank lines skipped.
// False for an unknown key, a line without '=', a value the key does not
// take or a key given twice; `options` is then not to be used.
bool parse_join_options(const char *text, join_options &options);

} // namespace kestrin
