// kestrin check -o: the library's dry run of a join, in words or as JSON.
#include "commands.h"
#include "input_list.h"
#include "kestrin.h"
#include "long_lists.h"
#include "report_json.h"
#include "stream_facts.h"
#include "words.h"

#include <cstdio>

namespace kestrin::cli {

// One JSON object, plan, carries the answer throughout: the library's dry run fills it, the group
// check may overwrite its verdict, and the exit status and the printed words are then read from
// it.
int run_plan(const std::vector<std::string> &paths, const check_options &options) {
    // The streams come from the first file and the output; past one job's
    // files the verdict is the whole list's, judged in groups.
    const std::vector<std::string> first_job(
        paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), max_inputs)));
    // With exceptions turned off, text that isn't JSON gives a discarded value, which the next
    // step replaces by an ordinary failed report.
    nlohmann::ordered_json plan =
        nlohmann::ordered_json::parse(kestrin_plan(join_list(first_job).c_str(), options.output.c_str()),
                                      nullptr, false);
    if (plan.is_discarded())
        plan = {{"ok", false}, {"error", "unreadable report"}};
    // The groups are checked only when the first job's files pass; a failure among those already
    // settles the answer.
    if (paths.size() > max_inputs && bool_field(nlohmann::json(plan), "ok") &&
        bool_field(nlohmann::json(plan), "compatible")) {
        const nlohmann::json verdict = check_all(paths);
        // Only keys the verdict has are copied, so "files" and the duration now cover the whole
        // list.
        for (const char *key : {"ok", "compatible", "files", "total_duration_ms", "reason", "error"})
            if (verdict.contains(key))
                plan[key] = verdict[key];
        if (!bool_field(verdict, "ok") || !bool_field(verdict, "compatible")) {
            // These describe an output made from the first files alone, and a list that can't be
            // joined has none.
            plan.erase("format");
            plan.erase("streams");
            plan.erase("refused");
        }
    }
    // The field helpers are given a plain json, so the ordered plan is copied into one.
    const nlohmann::json view(plan);
    const bool ok = bool_field(view, "ok");
    const bool refused = view.contains("refused");
    // An unreadable input outranks the rest; a mismatch and a refused output share exit_failed.
    const int status = !ok ? exit_refused
                       : !bool_field(view, "compatible") || refused ? exit_failed
                                                                    : exit_done;
    // A list the check refuses is told as the check tells it.
    if (!ok || !bool_field(view, "compatible"))
        return report_verdict(plan.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                              paths, options);
    if (options.json) {
        std::printf("%s\n", plan.dump().c_str());
        return status;
    }
    if (!options.quiet)
        std::printf("%s\n", check_words(view).c_str());
    if (refused) {
        // The plan holds only the reason for the refusal; the output is judged again for the
        // alternative to suggest.
        const output_refusal refusal = judge_output(paths.front(), options.output);
        const std::string words = "a join into " + options.output + " would not start: " +
                                  string_field(view, "refused") + instead_words(refusal.instead);
        // Quiet drops results but not errors, so the refusal is then told as an error.
        if (options.quiet)
            complain(words);
        else
            std::printf("%s\n", words.c_str());
        return status;
    }
    if (options.quiet)
        return status;
    std::printf("a join into %s (%s) would write:\n", options.output.c_str(),
                string_field(view, "format").c_str());
    for (const nlohmann::json &s : view.value("streams", nlohmann::json::array())) {
        const std::string what = string_field(s, "type") + " " + string_field(s, "codec");
        const long long index = int_field(s, "index");
        // Tested by presence, not by value, because output stream 0 is a valid number.
        if (s.contains("output"))
            std::printf("  input stream %lld (%s) as output stream %lld\n", index, what.c_str(),
                        static_cast<long long>(int_field(s, "output")));
        else
            std::printf("  input stream %lld (%s) left out: %s\n", index, what.c_str(),
                        string_field(s, "left_out").c_str());
    }
    return status;
}

} // namespace kestrin::cli
