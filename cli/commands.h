// The three subcommands of the kestrin program. Each returns the process's
// exit status.
#pragma once

#include "input_list.h"

#include <string>
#include <vector>

namespace kestrin::cli {

enum exit_status {
    exit_done = 0,
    exit_failed = 1,      // a join failed, or files are not compatible
    exit_refused = 2,     // bad usage, unreadable input, refused start
    exit_cancelled = 130, // stopped by SIGINT or SIGTERM
};

struct probe_options {
    std::vector<std::string> files;
    bool json = false;
};

struct check_options {
    std::vector<std::string> files;
    std::string list;
    std::string output; // with one, also what a join into it would write
    list_form form = list_form::lines;
    bool json = false;
    bool quiet = false; // errors only: nothing on standard output but --json
};

struct join_options {
    std::vector<std::string> files;
    std::string list;
    list_form form = list_form::lines;
    std::string output;
    bool json = false;
    bool force = false;
    std::string chapters = "keep"; // inputs, both or keep
    std::vector<std::string> title; // at most one: the output's title
    bool strict = false; // an input that ended early fails the join
    bool quiet = false; // errors only: no bar, no notes, no result line
};

int run_probe(const probe_options &options);
int run_check(const check_options &options);
// check -o: the verdict on paths, then what a join into the output would
// write, as the library's dry run says.
int run_plan(const std::vector<std::string> &paths, const check_options &options);

// Prints a verdict of the check on paths (the library's JSON text) as the
// options ask, with every file refused; returns the exit status it gives.
int report_verdict(const std::string &text, const std::vector<std::string> &paths,
                   const check_options &options);
int run_join(const join_options &options);

// Writes "kestrin: " and the message to standard error.
void complain(const std::string &message);

} // namespace kestrin::cli
