/*
 * Checks a NUL-terminated text against the JSON grammar by recursive descent, building no tree.
 * One cursor moves forward through the parsing methods, and a method returns false at its first
 * mismatch, which ends the whole read. Values recurse through arrays and objects, and only the
 * outermost object gets the caller's key list.
 */
#include "json_shape.h"

#include <cstring>

namespace kestrin::fuzz {
namespace {

struct reader {
    // Never moves past the terminating NUL: no branch accepts a zero byte, so the text needs no
    // length.
    const unsigned char *p;
    int depth = 0;

    void blanks() {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
    }

    bool literal(const char *word) {
        const std::size_t n = std::strlen(word);
        // strncmp stops at the NUL, so a text cut short, such as "tr", is a mismatch and not an
        // overread.
        if (std::strncmp(reinterpret_cast<const char *>(p), word, n) != 0)
            return false;
        p += n;
        return true;
    }

    bool digits() {
        if (*p < '0' || *p > '9')
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
        return true;
    }

    bool number() {
        if (*p == '-')
            ++p;
        // A leading zero stands alone: in [01] only the 0 is taken, and array() then fails on the
        // 1.
        if (*p == '0')
            ++p;
        else if (!digits())
            return false;
        if (*p == '.') {
            ++p;
            if (!digits())
                return false;
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            if (!digits())
                return false;
        }
        return true;
    }

    bool string(std::string *out) {
        if (*p != '"')
            return false;
        for (++p;; ++p) {
            const unsigned char c = *p;
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false; // NUL (the end) or a raw control byte
            if (c == '\\') {
                ++p;
                if (*p == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        ++p;
                        // strchr also finds the NUL that ends its set, so a zero byte must be
                        // refused separately or the cursor would run past the end.
                        if (!std::strchr("0123456789abcdefABCDEF", *p) || *p == 0)
                            return false;
                    }
                } else if (*p == 0 || !std::strchr("\"\\/bfnrt", *p)) {
                    return false;
                }
                if (out)
                    *out += static_cast<char>(*p);
                continue;
            }
            if (out)
                *out += static_cast<char>(c);
        }
    }

    bool value() {
        blanks();
        switch (*p) {
        case '{':
            return object(nullptr);
        case '[':
            return array();
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool array() {
        // Arrays and objects share this count, which bounds the recursion: 64 nested levels pass,
        // the 65th fails. Failure paths leave it raised, as nothing is read after them.
        if (++depth > 64)
            return false;
        ++p;
        blanks();
        if (*p == ']') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            // After a comma a value must follow, so [1,] fails: the bracket reaches number(),
            // which finds no digit.
            if (!value())
                return false;
            blanks();
            if (*p == ']') {
                ++p;
                --depth;
                return true;
            }
            if (*p != ',')
                return false;
            ++p;
        }
    }

    bool object(std::string *keys) {
        if (*p != '{' || ++depth > 64)
            return false;
        ++p;
        blanks();
        if (*p == '}') {
            ++p;
            --depth;
            return true;
        }
        for (;;) {
            blanks();
            std::string key;
            if (!string(&key))
                return false;
            // Nested objects arrive with a null list, so {"a":{"b":1}} records only a.
            if (keys)
                *keys += key + "\n";
            blanks();
            if (*p != ':')
                return false;
            ++p;
            if (!value())
                return false;
            blanks();
            if (*p == '}') {
                ++p;
                --depth;
                return true;
            }
            if (*p != ',')
                return false;
            ++p;
        }
    }
};

} // namespace

bool json_object_shape(const char *text, std::string *keys) {
    reader r{reinterpret_cast<const unsigned char *>(text)};
    r.blanks();
    if (!r.object(keys))
        return false;
    // Only blanks may follow the closing brace: {} {} fails at the second opening brace.
    r.blanks();
    return *r.p == 0;
}

} // namespace kestrin::fuzz
