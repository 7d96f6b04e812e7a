#include "commands.h"
#include "differences.h"
#include "input_list.h"
#include "job_watch.h"
#include "kestrin.h"
#include "long_lists.h"
#include "report_json.h"
#include "stop_signal.h"
#include "stream_facts.h"
#include "words.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::cli {

namespace {

bool same_file(const std::string &a, const std::string &b) {
    if (a == b)
        return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Everything the command can refuse before the library sees the job, or "".
std::string output_problem(const join_options &options, const std::vector<std::string> &paths) {
    const std::string &out = options.output;
    if (out.empty())
        return "the output path is empty";
    if (out.size() > max_output_bytes)
        return "the output path is longer than 1198 bytes";
    for (const std::string &path : paths)
        if (same_file(out, path))
            return "the output " + out + " is one of the inputs";
    if (options.title.size() > 1)
        return "give --title once";
    // The title travels as one line of the library's options.
    for (const std::string &title : options.title) {
        if (title.find_first_of("\n\r") != std::string::npos)
            return "the title cannot hold a line break";
        if (title.size() > max_title_bytes)
            return "the title is longer than " + std::to_string(max_title_bytes) + " bytes";
    }
    struct stat existing;
    // A folder is no file to replace, whatever --force says.
    if (stat(out.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return "the output " + out + " is a folder: name the file to write";
    if (!options.force && lstat(out.c_str(), &existing) == 0)
        return out + " exists; add --force to replace it";
    return "";
}

// A join refused before it started, said in the words `how` asks for: JSON
// on standard output (with the start's code where kestrin_start refused),
// or a line on standard error.
int refuse(const join_options &options, const std::string &message, int32_t start_code = 0,
           int status = exit_refused) {
    if (options.json) {
        nlohmann::ordered_json refusal = {{"ok", false}};
        if (start_code < 0)
            refusal["start_error"] = start_code;
        refusal["error"] = message;
        std::printf("%s\n", refusal.dump().c_str());
        std::fflush(stdout);
    } else {
        complain((start_code < 0 ? "cannot start: " : "") + message);
    }
    return status;
}

// What the command says beside the result: inputs that ended early, stale
// temporary files the join removed.
void print_notes(const nlohmann::json &result, const std::vector<std::string> &paths,
                 const std::string &out) {
    for (const std::string &line : ended_early_lines(result, paths))
        complain(line);
    if (const std::string removed = removed_words(result, out); !removed.empty())
        complain(removed);
}

// A job the library refused before it started, as it does for an output
// whose format cannot store the inputs' streams or that no format writes:
// the reason, and formats that would store them. Empty for any other job.
std::string output_refused(int32_t id, const std::vector<std::string> &paths,
                           const std::string &out) {
    if (kestrin_status(id) != JOB_FAILED)
        return "";
    const nlohmann::json result = parse_report(kestrin_result(id));
    if (!bool_field(result, "refused"))
        return "";
    const std::string error = string_field(result, "error", "refused");
    // Only a refusal for the streams has other formats to offer.
    const output_refusal refusal = judge_output(paths.front(), out);
    return error + (refusal.reason.empty() ? "" : instead_words(refusal.instead));
}

int exit_for(int32_t state) {
    switch (static_cast<kestrin_job_state>(state)) {
    case JOB_DONE:
        return exit_done;
    case JOB_CANCELLED:
        return exit_cancelled;
    case JOB_FAILED:
    case JOB_PENDING:
    case JOB_RUNNING:
        return exit_failed;
    }
    return exit_failed;
}

} // namespace

// The start result in words; for unreadable or differing inputs the check
// says which file and why, which the start result alone does not.
std::string start_refusal(int32_t code, const std::string &list) {
    if (code == KESTRIN_UNREADABLE || code == KESTRIN_INCOMPATIBLE)
        return start_refusal(code, parse_report(kestrin_check(list.c_str())));
    return start_words(code);
}

std::string start_refusal(int32_t code, const nlohmann::json &verdict) {
    const std::string why = string_field(verdict, "reason", string_field(verdict, "error"));
    return start_words(code) + (why.empty() ? "" : ": " + why);
}

int run_join(const join_options &options) {
    std::vector<std::string> paths;
    if (std::string problem = collect_inputs(options.files, options.list, paths, options.form);
        !problem.empty())
        return refuse(options, problem);
    if (paths.size() < 2)
        return refuse(options,
                      "need at least 2 input files (got " + std::to_string(paths.size()) + ")");
    if (std::string problem = output_problem(options, paths); !problem.empty())
        return refuse(options, problem);

    // Caught before the start, which opens every input and can take a while:
    // a Ctrl-C then still ends in a cancelled job rather than a dead process
    // next to a partial file. A reader that goes away must not kill us either.
    catch_stop_signals();
    std::signal(SIGPIPE, SIG_IGN);
    const display how = options.json            ? display::json
                        : options.quiet         ? display::none
                        : isatty(STDERR_FILENO) ? display::bar
                                                : display::lines;
    const std::string chapters = "chapters=" + options.chapters + "\n";
    const std::string title = options.title.empty() ? "" : "title=" + options.title.front() + "\n";
    job_outcome outcome;
    if (paths.size() <= max_inputs) {
        const std::string list = join_list(paths);
        const int32_t id = kestrin_start_with(list.c_str(), options.output.c_str(),
                                              (chapters + title).c_str());
        if (id < 0) {
            // Which file and why, with both values and what would help.
            std::string words = start_words(id);
            if (id == KESTRIN_UNREADABLE || id == KESTRIN_INCOMPATIBLE) {
                const nlohmann::json verdict = parse_report(kestrin_check(list.c_str()));
                words = start_refusal(id, verdict) + (options.json ? "" : verdict_lines(verdict, paths));
            }
            return refuse(options, words, id, stop_requests() > 0 ? exit_cancelled : exit_refused);
        }
        if (const std::string why = output_refused(id, paths, options.output); !why.empty()) {
            if (options.json)
                std::printf("%s\n", kestrin_result(id));
            else
                complain("cannot start: " + why);
            kestrin_free(id);
            return exit_refused;
        }
        outcome = watch_job(id, how);
    } else {
        // More files than one job takes: the whole list is judged first, so
        // that no round runs for a join a later file would refuse.
        const nlohmann::json verdict = check_all(paths);
        const bool readable = bool_field(verdict, "ok");
        if (!readable || !bool_field(verdict, "compatible")) {
            const std::string why = string_field(verdict, readable ? "reason" : "error");
            const int32_t code = readable ? KESTRIN_INCOMPATIBLE : KESTRIN_UNREADABLE;
            return refuse(options,
                          start_words(code) + (why.empty() ? "" : ": " + why) +
                              (options.json ? "" : verdict_lines(verdict, paths)),
                          code, stop_requests() > 0 ? exit_cancelled : exit_refused);
        }
        // The rounds' intermediates share the output's format, so a format
        // that cannot store the streams is refused here, before any of them.
        if (const output_refusal refusal = judge_output(paths.front(), options.output);
            !refusal.reason.empty()) {
            if (options.json)
                return refuse(options, refusal.reason);
            complain("cannot start: " + refusal.reason + instead_words(refusal.instead));
            return exit_refused;
        }
        if (std::string problem = space_problem(paths, options.output); !problem.empty())
            return refuse(options, problem);
        if (stop_requests() > 0) {
            complain("cancelled before the join began; " + options.output + " is left as it was");
            return exit_cancelled;
        }
        outcome = join_in_rounds(paths, options.output, int_field(verdict, "total_duration_ms"),
                                 how, chapters, title);
    }
    const nlohmann::json result = parse_report(outcome.result.c_str());
    if (options.json) {
        std::printf("%s\n", outcome.result.c_str());
        std::fflush(stdout);
    } else if (outcome.state == JOB_DONE) {
        if (!options.quiet) {
            std::printf("%s\n", result_words(result).c_str());
            for (const std::string &line : left_out_lines(result, format_name(options.output)))
                std::printf("  %s\n", line.c_str());
            print_notes(result, paths, options.output);
        }
    } else {
        complain(result_words(result, options.output));
        print_notes(result, paths, options.output);
    }
    const bool short_join = outcome.state == JOB_DONE && result.contains("ended_early") &&
                            result["ended_early"].is_array() && !result["ended_early"].empty();
    if (options.strict && short_join)
        return exit_failed;
    return exit_for(outcome.state);
}

} // namespace kestrin::cli
