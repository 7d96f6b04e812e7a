/*
 * Turns the check's options into a printed verdict and an exit status. The paths are gathered
 * first; with an output named, control leaves for run_plan, otherwise one verdict text goes on to
 * report_verdict. There the text is parsed, every refused file is looked up, and JSON or words are
 * printed.
 */
#include "commands.h"
#include "differences.h"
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
    return report_verdict(text, paths, options);
}

int report_verdict(const std::string &text, const std::vector<std::string> &paths,
                   const check_options &options) {
    const nlohmann::json verdict = parse_report(text.c_str());
    // "ok" is tested before "compatible": an unreadable input gives 2, while files that were read
    // but differ give 1.
    const int status = !bool_field(verdict, "ok")           ? exit_refused
                       : !bool_field(verdict, "compatible") ? exit_failed
                                                            : exit_done;
    // The verdict is the library's, on the first file that differs; the
    // files after it are judged too, so that one run names them all.
    const std::vector<difference> found =
        status == exit_done ? std::vector<difference>{} : every_difference(verdict, paths);
    if (options.json) {
        if (found.empty()) {
            std::printf("%s\n", text.c_str());
        } else {
            // Parsing without exceptions yields a discarded value on bad text instead of throwing,
            // and the ordered type keeps the library's key order.
            nlohmann::ordered_json listed = nlohmann::ordered_json::parse(
                well_formed_utf8(text.c_str()), nullptr, false);
            listed["differences"] = nlohmann::ordered_json::array();
            for (const difference &d : found)
                listed["differences"].push_back(difference_json(d));
            std::printf("%s\n",
                        listed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            .c_str());
        }
        return status;
    }
    std::string words = check_words(verdict);
    // Only the second and later files add "also:" and their reason; the first adds just its
    // explaining lines.
    for (std::size_t i = 0; i < found.size(); ++i)
        words += (i == 0 ? "" : "\nalso: " + found[i].reason) + difference_lines(found[i]);
    // A refusal goes to standard error even without quiet; quiet sends differences there too and
    // drops a passing verdict.
    if (status == exit_refused || (options.quiet && status == exit_failed))
        complain(words);
    else if (!options.quiet)
        std::printf("%s\n", words.c_str());
    return status;
}

} // namespace kestrin::cli
