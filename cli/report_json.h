// Reading the library's JSON texts without exceptions: a missing key or a
// value of another type yields the fallback, so a text of an unexpected shape
// degrades the wording instead of stopping the command.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrin::cli {

// The text with every byte outside a well-formed UTF-8 sequence replaced by
// U+FFFD: paths in the library's texts keep their bytes, which need not be
// UTF-8, while the parser accepts nothing else.
std::string well_formed_utf8(const char *text);

// The parsed text (made well-formed first), or a discarded value when it is
// not JSON.
nlohmann::json parse_report(const char *text);

int64_t int_field(const nlohmann::json &report, const char *key, int64_t fallback = 0);
double number_field(const nlohmann::json &report, const char *key, double fallback = 0.0);
bool bool_field(const nlohmann::json &report, const char *key, bool fallback = false);
std::string string_field(const nlohmann::json &report, const char *key,
                         const std::string &fallback = "");

} // namespace kestrin::cli
