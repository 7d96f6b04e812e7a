#include "differences.h"

#include "input_list.h"
#include "kestrin.h"
#include "report_json.h"
#include "round_plan.h"

#include <algorithm>

namespace kestrin::cli {

namespace {

nlohmann::json probe_report(const std::string &path) {
    return parse_report(kestrin_probe(path.c_str()));
}

// The index, from `from` on, of the path an unreadable file's error names
// ("open PATH: ...", "no stream info: PATH"); paths.size() when none.
std::size_t named_path(const std::string &error, const std::vector<std::string> &paths,
                       std::size_t from) {
    for (std::size_t i = from; i < paths.size(); ++i)
        if (error.rfind("open " + paths[i] + ": ", 0) == 0 ||
            error == "no stream info: " + paths[i])
            return i;
    return paths.size();
}

} // namespace

std::optional<difference> verdict_difference(const nlohmann::json &verdict,
                                             const std::vector<std::string> &paths,
                                             std::size_t from) {
    const bool readable = bool_field(verdict, "ok");
    if (readable && bool_field(verdict, "compatible"))
        return std::nullopt;
    const std::string text = string_field(verdict, readable ? "reason" : "error");
    const std::size_t index =
        readable ? static_cast<std::size_t>(named_file(text) - 1) : named_path(text, paths, from);
    if (text.empty() || index >= paths.size() || index < from)
        return std::nullopt;
    const nlohmann::json first = probe_report(paths.front());
    const nlohmann::json other = index == 0 ? first : probe_report(paths[index]);
    return explain_difference(text, !readable, static_cast<int64_t>(index + 1), paths, first,
                              other);
}

std::vector<difference> every_difference(const nlohmann::json &verdict,
                                         const std::vector<std::string> &paths) {
    std::vector<difference> found;
    std::optional<difference> next = verdict_difference(verdict, paths);
    // The library reads a group's files side by side, all of them: after a
    // difference the groups start small, in case the files after it differ
    // too, and grow while they pass.
    std::size_t others = 1;
    while (next) {
        found.push_back(*next);
        // A first file that cannot be read or described leaves nothing to
        // judge the others by.
        std::size_t index = static_cast<std::size_t>(next->file);
        if (next->file == 1)
            break;
        next.reset();
        while (!next && index < paths.size()) {
            std::vector<std::string> list{paths.front()}, names{"file 1"};
            const std::size_t first_index = index;
            for (; index < paths.size() && list.size() < others + 1; ++index) {
                list.push_back(paths[index]);
                names.push_back("file " + std::to_string(index + 1));
            }
            if (list.size() < 2)
                break;
            nlohmann::json group = parse_report(kestrin_check(join_list(list).c_str()));
            for (const char *key : {"error", "reason"})
                if (group.contains(key) && group[key].is_string())
                    group[key] = renumber_files(group[key].get<std::string>(), names);
            if (bool_field(group, "ok") && bool_field(group, "compatible")) {
                others = std::min(2 * others, max_inputs - 1);
                continue;
            }
            others = 1;
            next = verdict_difference(group, paths, first_index);
            if (!next)
                return found;
        }
    }
    return found;
}

std::string verdict_lines(const nlohmann::json &verdict, const std::vector<std::string> &paths) {
    const std::optional<difference> d = verdict_difference(verdict, paths);
    return d ? difference_lines(*d) : "";
}

} // namespace kestrin::cli
