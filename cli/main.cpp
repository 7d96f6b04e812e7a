// kestrin: the library's services from the shell.
#include "commands.h"
#include "ffmpeg_messages.h"
#include "kestrin.h"

#include <CLI/CLI.hpp>

using namespace kestrin::cli;

namespace {

const char *const list_help = "Also read input paths from FILE, one a line (- for standard input)";

const char *const join_footer =
    "Any number of files: more than 32 are joined in rounds through temporary\n"
    "files beside the output (groups of 32, then those into the output), which\n"
    "need up to the output's size in free space there.\n"
    "An input whose packets end before the length its container declares (a\n"
    "copy cut short, a read error) is joined as far as it goes and named on\n"
    "standard error; --strict makes that a failure.\n"
    "Exit status: 0 joined, 1 the join failed (or, with --strict, an input\n"
    "ended early), 2 bad usage or a refused start, 130 cancelled by SIGINT or\n"
    "SIGTERM (the output is then left as it was).";

const char *const verbose_help =
    "Show FFmpeg's warnings as well as its errors; twice, all its messages";

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Joins video files into one without re-encoding.", "kestrin"};
    app.set_version_flag(
        "--version", [] { return std::string(kestrin_version()); },
        "Print the library's version and exit");
    app.require_subcommand(1, 1);
    // Given before or after the subcommand's name.
    app.fallthrough();
    int verbosity = 0;
    app.add_flag("-v,--verbose", verbosity, verbose_help);

    probe_options probe;
    CLI::App *probe_cmd = app.add_subcommand("probe", "Describe media files");
    probe_cmd->add_option("FILE", probe.files, "Media files")->required()->type_name("");
    probe_cmd->add_flag("--json", probe.json, "Print the library's JSON report, one line per file");
    probe_cmd->footer("Exit status: 0 all files described, 2 some file unreadable.");

    check_options check;
    CLI::App *check_cmd = app.add_subcommand("check", "Say whether files can be joined");
    check_cmd->add_option("FILE", check.files, "Media files, in joining order (any number)")
        ->type_name("");
    check_cmd->add_option("--list", check.list, list_help)->type_name("FILE");
    check_cmd->add_flag("--json", check.json, "Print the library's JSON verdict");
    check_cmd
        ->add_option("-o,--output", check.output,
                     "Also say what a join into OUT would write: each stream written or left "
                     "out, or why the output is refused (nothing is created)")
        ->type_name("OUT");
    check_cmd->footer("Exit status: 0 compatible, 1 not compatible, 2 bad usage or an unreadable "
                      "file.");

    join_options join;
    CLI::App *join_cmd = app.add_subcommand("join", "Join files into one, showing progress");
    join_cmd->add_option("-o,--output", join.output, "Output file; its extension picks the format")
        ->required()
        ->type_name("OUT");
    join_cmd->add_option("FILE", join.files, "Media files, in joining order (any number)")
        ->type_name("");
    join_cmd->add_option("--list", join.list, list_help)->type_name("FILE");
    join_cmd->add_flag("--force", join.force, "Replace the output file if it exists");
    join_cmd
        ->add_option("--chapters", join.chapters,
                     "inputs: a chapter per input, titled from its title tag or file name; "
                     "both: those and the inputs' own chapters; keep: the inputs' own "
                     "chapters only (the default)")
        ->check(CLI::IsMember({"inputs", "both", "keep"}))
        ->type_name("WHICH");
    join_cmd->add_option("--title", join.title, "The output's title tag, in place of the first input's")
        ->expected(1)
        ->type_name("TEXT");
    join_cmd->add_flag(
        "--json", join.json,
        "Print each progress report and the result (or the refusal) as JSON lines on standard "
        "output");
    join_cmd->add_flag("--strict", join.strict,
                       "Fail (exit 1) when an input ended before its declared length");
    // Also given after the subcommand's name, where its help shows it.
    join_cmd->add_flag("-v,--verbose", verbosity, verbose_help);
    join_cmd->footer(join_footer);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int code = app.exit(error);
        return code == 0 ? exit_done : exit_refused;
    }
    route_ffmpeg_messages(verbosity);
    const int status = *probe_cmd   ? run_probe(probe)
                       : *check_cmd ? run_check(check)
                                    : run_join(join);
    finish_ffmpeg_messages();
    return status;
}
