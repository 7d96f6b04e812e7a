#include "report_json.h"

namespace kestrin::cli {

namespace {

const nlohmann::json *find_field(const nlohmann::json &report, const char *key) {
    if (!report.is_object())
        return nullptr;
    const auto it = report.find(key);
    return it == report.end() ? nullptr : &*it;
}

} // namespace

nlohmann::json parse_report(const char *text) {
    return nlohmann::json::parse(text ? text : "", nullptr, false);
}

int64_t int_field(const nlohmann::json &report, const char *key, int64_t fallback) {
    const nlohmann::json *value = find_field(report, key);
    if (value && value->is_number_integer())
        return value->get<int64_t>();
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
