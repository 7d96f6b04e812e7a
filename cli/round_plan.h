// Lists longer than the library takes in one job: which files go together,
// how the library's texts about a group speak of the user's files, and how
// the progress of many jobs adds up to one report.
#pragma once

#include "input_list.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin::cli {

// Jobs the library runs at once.
inline constexpr std::size_t job_slots = 4;

// One job of a round: the items it joins, as indexes into the round's
// inputs (the user's files in the first round, the previous round's
// outputs after that), and the user's files those items stand for.
struct join_group {
    std::size_t first_item = 0, items = 0;
    std::size_t first_file = 0, files = 0; // 0-based, into the user's list
};

using join_round = std::vector<join_group>;

// The rounds that join n files: groups of at most max_inputs in list order,
// until one group is left, which writes the output. A group never holds a
// single item (the library joins two or more): a lone last item is joined
// with the one before it. Up to max_inputs squared files this is two
// rounds, so every byte is copied at most twice. n of at most max_inputs
// gives one round of one group.
std::vector<join_round> plan_rounds(std::size_t n);

// The check of n files: groups of at most max_inputs that each start with
// the first file, then the next files in order. Each group lists the user's
// 0-based indexes.
std::vector<std::vector<std::size_t>> check_groups(std::size_t n);

// A text of the library about one list, with each "file N" (N counting that
// list's entries from 1) spoken of as the file(s) of the user's list the
// entry stands for: `names[N - 1]`. Other numbers are left alone.
std::string renumber_files(const std::string &text, const std::vector<std::string> &names);

// How an item of a round is named to the user: "file 7" for one of their
// files, "files 33-64" for an output of an earlier round.
std::string files_name(std::size_t first_file, std::size_t files);

// What the command knows of one job while it adds up the whole.
struct job_share {
    bool started = false, finished = false;
    int64_t processed_ms = 0, total_ms = 0, packets = 0;
    int64_t current_item = 0; // 1-based, as the library's current_file
};

// One progress report, in the library's own shape, for a join made of
// rounds: `shares[r][g]` is group g of round r of `plan`, `total_ms` the
// length of all the user's files. The percentage weighs each round by
// duration; the file counts the user's files begun, all of them once the
// first round is over, and the packets are the user's, each counted once
// however many rounds copy it.
nlohmann::ordered_json overall_progress(const std::vector<join_round> &plan,
                                        const std::vector<std::vector<job_share>> &shares,
                                        std::size_t n_files, int64_t total_ms, int32_t state);

} // namespace kestrin::cli
