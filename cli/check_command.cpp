#include "commands.h"
#include "input_list.h"
#include "kestrin.h"
#include "long_lists.h"
#include "report_json.h"
#include "words.h"

#include <cstdio>

namespace kestrin::cli {

int run_check(const check_options &options) {
    std::vector<std::string> paths;
    if (std::string problem = collect_inputs(options.files, options.list, paths, options.form);
        !problem.empty()) {
        complain(problem);
        return exit_refused;
    }
    if (!options.output.empty())
        return run_plan(paths, options);
    // More files than the library judges at once are judged in groups, in
    // the same words.
    const std::string text = paths.size() <= max_inputs ? kestrin_check(join_list(paths).c_str())
                                                        : check_all(paths).dump();
    const nlohmann::json verdict = parse_report(text.c_str());
    const int status = !bool_field(verdict, "ok")           ? exit_refused
                       : !bool_field(verdict, "compatible") ? exit_failed
                                                            : exit_done;
    if (options.json)
        std::printf("%s\n", text.c_str());
    else if (status == exit_refused || (options.quiet && status == exit_failed))
        complain(check_words(verdict));
    else if (!options.quiet)
        std::printf("%s\n", check_words(verdict).c_str());
    return status;
}

} // namespace kestrin::cli
