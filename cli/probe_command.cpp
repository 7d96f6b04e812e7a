#include "commands.h"
#include "inspect/probe_report.h"
#include "kestrin.h"
#include "report_json.h"
#include "stream_facts.h"
#include "words.h"

#include <cstdio>
#include <vector>

namespace kestrin::cli {

namespace {

void collect_facts(const AVStream *st, void *facts) {
    static_cast<std::vector<stream_facts> *>(facts)->push_back(facts_of(st));
}

// The library's probe report and each stream's facts, from one read of the
// file: the report is written by the library's own code, linked here.
std::string probe_once(const std::string &path, std::vector<stream_facts> &facts) {
    if (path.empty())
        return kestrin_probe(path.c_str());
    std::vector<char> text(PROBE_CAP);
    write_probe_report(path.c_str(), text.data(), text.size(), collect_facts, &facts);
    return text.data();
}

} // namespace

int run_probe(const probe_options &options) {
    int status = exit_done;
    for (const std::string &path : options.files) {
        std::vector<stream_facts> facts;
        const std::string text = probe_once(path, facts);
        const nlohmann::json report = parse_report(text.c_str());
        if (!bool_field(report, "ok"))
            status = exit_refused;
        if (options.json) {
            std::printf("%s\n", text.c_str());
        } else if (bool_field(report, "ok")) {
            std::fputs(probe_summary(path, report, facts).c_str(), stdout);
        } else {
            complain(path + ": " + string_field(report, "error", "cannot be read"));
        }
    }
    return status;
}

} // namespace kestrin::cli
