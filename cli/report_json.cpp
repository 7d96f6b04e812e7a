/*
 * Turns the library's JSON texts into plain values, with failure expressed as a discarded value or
 * a fallback. parse_report repairs the bytes through well_formed_utf8 before parsing; the typed
 * readers then share find_field and differ only in the type they accept. A text that did not parse
 * is not an object, so every reader gives its fallback for it.
 */
#include "report_json.h"

namespace kestrin::cli {

namespace {

// The pointer leads into report itself, so it holds only while report lives unchanged.
const nlohmann::json *find_field(const nlohmann::json &report, const char *key) {
    if (!report.is_object())
        return nullptr;
    const auto it = report.find(key);
    return it == report.end() ? nullptr : &*it;
}

} // namespace

// A byte is kept only as part of a complete, shortest-form sequence of a
// code point outside the surrogates; anything else is one replacement
// character per byte, so the words printed still show where it was.
std::string well_formed_utf8(const char *text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const unsigned c = *p;
        const int len = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 0;
        bool ok = len > 0;
        for (int i = 1; ok && i < len; ++i)
            ok = (p[i] & 0xC0) == 0x80; // a NUL ends the loop here too
        if (ok && len > 1) {
            // The mask drops the length bits of the lead byte: for E2 82 AC it is 0x0F, leaving 2,
            // and the two later bytes bring the code to 0x20AC.
            unsigned code = c & (0x7F >> len);
            for (int i = 1; i < len; ++i)
                code = code << 6 | (p[i] & 0x3F);
            // The least code point per length rejects overlong forms: C0 80 decodes to 0, below
            // 0x80, and becomes two replacement characters.
            const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = code >= least[len] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (ok) {
            out.append(reinterpret_cast<const char *>(p), len);
            p += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the bytes after a broken lead are judged afresh.
            ++p;
        }
    }
    return out;
}

nlohmann::json parse_report(const char *text) {
    return nlohmann::json::parse(well_formed_utf8(text ? text : ""), nullptr, false);
}

int64_t int_field(const nlohmann::json &report, const char *key, int64_t fallback) {
    const nlohmann::json *value = find_field(report, key);
    if (value && value->is_number_integer())
        return value->get<int64_t>();
    // A fraction is cut towards zero: 12.7 reads as 12.
    if (value && value->is_number())
        return static_cast<int64_t>(value->get<double>());
    return fallback;
}

double number_field(const nlohmann::json &report, const char *key, double fallback) {
    const nlohmann::json *value = find_field(report, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

bool bool_field(const nlohmann::json &report, const char *key, bool fallback) {
    const nlohmann::json *value = find_field(report, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::string string_field(const nlohmann::json &report, const char *key,
                         const std::string &fallback) {
    const nlohmann::json *value = find_field(report, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

} // namespace kestrin::cli
