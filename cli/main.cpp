// kestrin: the library's services from the shell.
#include "commands.h"
#include "ffmpeg_messages.h"
#include "kestrin.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>

using namespace kestrin::cli;

namespace {

const char *const list_help =
    "Also read input paths from FILE, one a line ('#' starts a comment; - for standard input); "
    "relative paths are taken from FILE's folder";
const char *const null_help = "Paths in the --list FILE end with NUL bytes (as find -print0 "
                              "writes them), not line feeds";

// The limit of 32 is written out in this text, not taken from a constant, so a change of the
// library's limit has to be repeated here.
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

// The inputs of check and join: files, a list file, and how it separates them.
void add_inputs(CLI::App *cmd, std::vector<std::string> &files, std::string &list, bool &nul) {
    // The parser keeps references to files, list and nul and writes to them while it parses, so
    // the caller's variables must outlive that call.
    cmd->add_option("FILE", files, "Media files, in joining order (any number)")->type_name("");
    cmd->add_option("--list", list, list_help)->type_name("FILE");
    // The flag lands in a plain bool; main turns it into a list_form once parsing is over.
    cmd->add_flag("-0,--null", nul, null_help);
}

const char *const verbose_help =
    "Show FFmpeg's warnings as well as its errors; twice, all its messages";

// "--" ends the options wherever it stands: what follows it are files, even
// those that begin with "-". Returns the count of arguments before it.
int arguments_before_files(int argc, char **argv, std::vector<std::string> &files) {
    // Starts at 1 because argv[0] is the program. For `kestrin join -o out.mkv -- -a.mp4` the "--"
    // is argument 4: 4 is returned, so the parser sees the program and three arguments, and files
    // becomes {"-a.mp4"}.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--") {
            // Only the first "--" ends the options; a second one is copied as a file name like the
            // rest.
            files.assign(argv + i + 1, argv + argc);
            return i;
        }
    // Without a "--" the whole command line goes to the parser and files stays as it was.
    return argc;
}

// `kestrin help [SUBCOMMAND]`: the help --help prints, of the program or of
// the subcommand named.
int print_help(const CLI::App &app, const std::vector<std::string> &names) {
    // Only the first name is looked up; further ones are ignored.
    if (names.empty()) {
        // The program's own help, not that of the help subcommand chosen.
        std::fputs(app.get_formatter()
                       ->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal)
                       .c_str(),
                   stdout);
        return exit_done;
    }
    // The filter that accepts everything makes CLI11 list all the subcommands defined. Without a
    // filter it lists those given on the command line, which here is just help.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        if (sub->get_name() == names.front()) {
            // The program's name goes in front, so the usage line reads "kestrin join" and not
            // "join" alone.
            std::fputs(sub->help(app.get_name()).c_str(), stdout);
            return exit_done;
        }
    complain("no subcommand " + names.front() + "; see kestrin help");
    return exit_refused;
}

} // namespace

// The options are bound to local variables that app.parse fills, so nothing may read them before
// it, and they live until the chosen command has returned.
int main(int argc, char **argv) {
    CLI::App app{"Joins video files into one without re-encoding.", "kestrin"};
    app.set_version_flag(
        "-V,--version", [] { return std::string(kestrin_version()); },
        "Print the library's version and exit");
    // Exactly one: none at all is a parse error. Once one is found, a later word equal to a
    // subcommand's name is read as a positional, which lets `kestrin help join` pass "join" on to
    // help.
    app.require_subcommand(1, 1);
    // Given before or after the subcommand's name.
    app.fallthrough();
    // One counter serves both -v flags, the program's and join's: `kestrin -v join -v` calls the
    // callback for each and ends at 2.
    int verbosity = 0;
    // Counted by a callback: CLI11 2.4 (Debian 13) no longer sums the uses of
    // a flag bound to an integer, as 2.1 did.
    const auto more_verbose = [&verbosity](std::int64_t count) {
        verbosity += static_cast<int>(count);
    };
    app.add_flag_function("-v,--verbose", more_verbose, verbose_help);
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet,
                 "Print errors only: no progress, no notes, no result or verdict line");

    probe_options probe;
    CLI::App *probe_cmd = app.add_subcommand("probe", "Describe media files");
    // Required, but files after "--" count too: checked once those are in.
    probe_cmd->add_option("FILE", probe.files, "Media files")->type_name("");
    probe_cmd->add_flag("--json", probe.json, "Print the library's JSON report, one line per file");
    probe_cmd->footer("Exit status: 0 all files described, 2 some file unreadable.");

    check_options check;
    CLI::App *check_cmd = app.add_subcommand("check", "Say whether files can be joined");
    bool check_nul = false;
    add_inputs(check_cmd, check.files, check.list, check_nul);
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
    bool join_nul = false;
    add_inputs(join_cmd, join.files, join.list, join_nul);
    join_cmd->add_flag("-f,--force", join.force, "Replace the output file if it exists");
    // IsMember refuses other words while parsing, so run_join meets one of these three or the
    // field's own default.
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
    join_cmd->add_flag_function("-v,--verbose", more_verbose, verbose_help);
    join_cmd->footer(join_footer);

    std::vector<std::string> help_names;
    CLI::App *help_cmd =
        app.add_subcommand("help", "Show the help of the program or of a subcommand");
    help_cmd->add_option("SUBCOMMAND", help_names, "probe, check or join")->type_name("");

    std::vector<std::string> files_after;
    try {
        // What follows "--" never reaches the parser, so a required option such as join's -o has
        // to stand before it.
        app.parse(arguments_before_files(argc, argv, files_after), argv);
    } catch (const CLI::ParseError &error) {
        // CLI11 reports --help and --version as exceptions too. exit prints the text asked for, or
        // the error, and returns 0 only for the former kind; its other codes become exit_refused,
        // so they can't be mistaken for the status of a failed join.
        const int code = app.exit(error);
        return code == 0 ? exit_done : exit_refused;
    }
    // True when help was the subcommand given. It returns before files are gathered or FFmpeg's
    // messages routed, as it needs neither.
    if (*help_cmd)
        return print_help(app, help_names);
    // Added to all three lists, as only the chosen command's list is read. They go to the end, so
    // the joining order stays that of the command line.
    for (std::vector<std::string> *files : {&probe.files, &check.files, &join.files})
        files->insert(files->end(), files_after.begin(), files_after.end());
    // Waits for the files after "--", which a required() on the option would miss. Check and join
    // aren't tested here, as their inputs may also come from --list.
    if (*probe_cmd && probe.files.empty()) {
        complain("probe needs a FILE; see kestrin help probe");
        return exit_refused;
    }
    // Set after parsing, since the bools hold their final values only then.
    check.form = check_nul ? list_form::nul : list_form::lines;
    join.form = join_nul ? list_form::nul : list_form::lines;
    check.quiet = join.quiet = quiet;
    // Routing comes before the command and finishing after it, so the status is held in a variable
    // rather than returned at once.
    route_ffmpeg_messages(verbosity);
    // One subcommand is certain here and help has returned, so neither probe nor check means join.
    const int status = *probe_cmd   ? run_probe(probe)
                       : *check_cmd ? run_check(check)
                                    : run_join(join);
    finish_ffmpeg_messages();
    return status;
}
