#include "long_lists.h"

#include "input_list.h"
#include "kestrin.h"
#include "report_json.h"
#include "round_plan.h"
#include "words.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kestrin::cli {

namespace {

nlohmann::ordered_json library_check(const std::vector<std::string> &paths) {
    return nlohmann::ordered_json::parse(well_formed_utf8(kestrin_check(join_list(paths).c_str())),
                                         nullptr, false);
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// Each group is judged as the library judges a list, against the first
// file, so the verdict is the one of judging the whole list in order: the
// first difference or unreadable file, named by its place in the list.
nlohmann::ordered_json check_all(const std::vector<std::string> &paths) {
    const std::vector<std::vector<std::size_t>> groups = check_groups(paths.size());
    if (groups.size() == 1)
        return library_check(paths);
    int64_t total_ms = 0;
    for (const std::vector<std::size_t> &group : groups) {
        std::vector<std::string> list, names;
        for (std::size_t index : group) {
            list.push_back(paths[index]);
            names.push_back("file " + std::to_string(index + 1));
        }
        nlohmann::ordered_json verdict = library_check(list);
        for (const char *key : {"error", "reason"})
            if (verdict.contains(key) && verdict[key].is_string())
                verdict[key] = renumber_files(verdict[key].get<std::string>(), names);
        if (!verdict.value("ok", false) || !verdict.value("compatible", false))
            return verdict;
        total_ms += verdict.value("total_duration_ms", int64_t{0});
    }
    // Every group counted the first file; the library's own sum for it
    // (from a list of it twice) takes the extra counts out.
    const nlohmann::ordered_json twice = library_check({paths[0], paths[0]});
    total_ms -= static_cast<int64_t>(groups.size() - 1) * (twice.value("total_duration_ms", int64_t{0}) / 2);
    return {{"ok", true},
            {"compatible", true},
            {"files", paths.size()},
            {"total_duration_ms", total_ms}};
}

std::string space_problem(const std::vector<std::string> &paths, const std::string &out) {
    int64_t inputs = 0;
    for (const std::string &path : paths) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0)
            inputs += info.st_size;
    }
    const std::string folder = folder_of(out);
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0)
        return "";
    const int64_t free_bytes =
        static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    const int64_t needed = 2 * inputs;
    if (free_bytes >= needed)
        return "";
    return "not enough free space in " + folder + " to join " + std::to_string(paths.size()) +
           " files in rounds: about " + byte_size(needed) +
           " needed (the intermediate files and the output), " + byte_size(free_bytes) + " free";
}

} // namespace kestrin::cli
