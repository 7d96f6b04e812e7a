/*
 * Describes each file in turn, as raw JSON or in words, and carries on past an unreadable one, so
 * that a failure changes the exit status without hiding later reports.
 */
#include "commands.h"
#include "kestrin.h"
#include "report_json.h"
#include "stream_facts.h"
#include "words.h"

#include <cstdio>

namespace kestrin::cli {

int run_probe(const probe_options &options) {
    int status = exit_done;
    for (const std::string &path : options.files) {
        const std::string text = kestrin_probe(path.c_str());
        const nlohmann::json report = parse_report(text.c_str());
        if (!bool_field(report, "ok"))
            status = exit_refused;
        // JSON mode prints failed reports too, on standard output with the rest, which keeps one
        // report per file.
        if (options.json) {
            std::printf("%s\n", text.c_str());
        } else if (bool_field(report, "ok")) {
            std::fputs(probe_summary(path, report, read_stream_facts(path)).c_str(), stdout);
        } else {
            complain(path + ": " + string_field(report, "error", "cannot be read"));
        }
    }
    return status;
}

} // namespace kestrin::cli
