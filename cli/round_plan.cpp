/*
 * Works out how a long list is split into groups, and folds the state of the resulting jobs into
 * one report. plan_rounds builds each round from the outputs of the one before, carrying along
 * which user's files every item stands for; overall_progress recovers those spans through
 * round_items to tell which file is being read. Nothing here starts a job or remembers earlier
 * calls: the caller passes in plan, shares and lengths, whose round and group indexes must agree.
 */
#include "round_plan.h"

#include "kestrin.h"

#include <algorithm>
#include <cctype>

namespace kestrin::cli {

namespace {

struct item_span {
    std::size_t first_file, files;
};

// The user's files each item of round r stands for.
std::vector<item_span> round_items(const std::vector<join_round> &plan, std::size_t r,
                                   std::size_t n_files) {
    std::vector<item_span> items;
    if (r == 0) {
        for (std::size_t i = 0; i < n_files; ++i)
            items.push_back({i, 1});
        return items;
    }
    // Each group of the previous round wrote one output, so group i there is item i here.
    for (const join_group &g : plan[r - 1])
        items.push_back({g.first_file, g.files});
    return items;
}

// How many of a running group's user files have been begun: every item
// before the one being read, and of that one (an earlier round's output)
// the share of its files its position has reached.
std::size_t files_begun(const join_group &g, const job_share &share,
                        const std::vector<item_span> &items, const std::vector<int64_t> &item_ms) {
    if (share.current_item <= 0)
        return 0;
    // Made 0-based, and held within the group should the reported item lie past its end.
    const std::size_t current =
        std::min(g.items, static_cast<std::size_t>(share.current_item)) - 1;
    std::size_t begun = 0;
    int64_t before_ms = 0;
    for (std::size_t i = 0; i < current; ++i) {
        begun += items[g.first_item + i].files;
        const std::size_t at = g.first_item + i;
        before_ms += at < item_ms.size() ? item_ms[at] : 0;
    }
    const item_span &reading = items[g.first_item + current];
    const std::size_t at = g.first_item + current;
    const int64_t length = at < item_ms.size() ? item_ms[at] : 0;
    // A single file, or an item of unknown length, counts as one file begun.
    if (reading.files <= 1 || length <= 0)
        return begun + 1;
    // With items of 1000 and 2000 ms, four files each, and 2000 ms processed in the second, the
    // share is (2000 - 1000) / 2000 = 0.5; that reaches 2 whole files, so the third is begun and
    // the result is 4 + 3 = 7.
    const double share_read =
        std::clamp(static_cast<double>(share.processed_ms - before_ms) / static_cast<double>(length),
                   0.0, 1.0);
    const auto reached = static_cast<std::size_t>(share_read * static_cast<double>(reading.files));
    return begun + std::min(reading.files, reached + 1);
}

} // namespace

std::vector<join_round> plan_rounds(std::size_t n) {
    std::vector<join_round> plan;
    std::vector<item_span> items;
    for (std::size_t i = 0; i < n; ++i)
        items.push_back({i, 1});
    for (;;) {
        join_round round;
        for (std::size_t at = 0; at < items.size(); at += max_inputs)
            round.push_back({at, std::min(max_inputs, items.size() - at), 0, 0});
        // If max_inputs were 4, nine items would split 4, 4, 1; moving one over gives 4, 3, 2, and
        // the last group then starts at item 7 instead of 8.
        if (round.size() > 1 && round.back().items == 1) {
            --round[round.size() - 2].items;
            --round.back().first_item;
            ++round.back().items;
        }
        std::vector<item_span> next;
        for (join_group &g : round) {
            // Groups cover neighbouring items, so the first file and a count describe the files
            // completely. This must follow the move above, which changes the bounds.
            g.first_file = items[g.first_item].first_file;
            for (std::size_t i = 0; i < g.items; ++i)
                g.files += items[g.first_item + i].files;
            next.push_back({g.first_file, g.files});
        }
        plan.push_back(round);
        // Tested after the push, so even an empty list yields one round, though without groups.
        if (round.size() <= 1)
            return plan;
        items = next;
    }
}

std::vector<std::vector<std::size_t>> check_groups(std::size_t n) {
    std::vector<std::vector<std::size_t>> groups;
    if (n <= max_inputs) {
        groups.emplace_back();
        for (std::size_t i = 0; i < n; ++i)
            groups.back().push_back(i);
        return groups;
    }
    // The first file takes one place in each group, which leaves max_inputs - 1 for new ones. With
    // a limit of 4, nine files give 0 1 2 3, then 0 4 5 6, then 0 7 8.
    for (std::size_t at = 1; at < n; at += max_inputs - 1) {
        groups.push_back({0});
        for (std::size_t i = at; i < n && i < at + max_inputs - 1; ++i)
            groups.back().push_back(i);
    }
    return groups;
}

std::string renumber_files(const std::string &text, const std::vector<std::string> &names) {
    static const std::string word = "file ";
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t found = text.find(word, at);
        if (found == std::string::npos)
            break;
        std::size_t digits = found + word.size();
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        // Keeps "profile 3" from being read as "file 3".
        const bool whole_word =
            found == 0 || !std::isalpha(static_cast<unsigned char>(text[found - 1]));
        const std::string number = text.substr(found + word.size(), digits - found - word.size());
        out += text.substr(at, found - at);
        // More than nine digits count as no number, which keeps std::stoul from throwing on
        // overflow; 0 matches no name, so the text stays as it was.
        const std::size_t n = number.empty() || number.size() > 9 ? 0 : std::stoul(number);
        if (whole_word && n >= 1 && n <= names.size())
            out += names[n - 1];
        else
            out += text.substr(found, digits - found);
        at = digits;
    }
    return out + text.substr(std::min(at, text.size()));
}

std::string files_name(std::size_t first_file, std::size_t files) {
    if (files == 1)
        return "file " + std::to_string(first_file + 1);
    return "files " + std::to_string(first_file + 1) + "-" + std::to_string(first_file + files);
}

nlohmann::ordered_json overall_progress(const std::vector<join_round> &plan,
                                const std::vector<std::vector<job_share>> &shares,
                                const std::vector<std::vector<int64_t>> &item_ms,
                                std::size_t n_files, int64_t total_ms, int32_t state) {
    int64_t processed = 0, packets = 0;
    std::size_t running = 0;
    for (std::size_t r = 0; r < shares.size(); ++r)
        for (const job_share &share : shares[r]) {
            if (!share.started)
                continue;
            // Ends as the latest round with a started job, the one whose files are counted below.
            running = r;
            processed += share.finished ? share.total_ms
                                        : std::clamp<int64_t>(share.processed_ms, 0, share.total_ms);
            packets += share.packets;
        }
    // Every round handles the full duration once: two rounds over 60000 ms make 120000, so the end
    // of the first is 50 percent.
    const int64_t whole = total_ms * static_cast<int64_t>(plan.size());
    processed = std::min(processed, whole);
    std::size_t file = 0;
    const std::vector<item_span> items = round_items(plan, running, n_files);
    static const std::vector<int64_t> no_lengths;
    const std::vector<int64_t> &lengths = running < item_ms.size() ? item_ms[running] : no_lengths;
    for (std::size_t g = 0; g < plan[running].size() && g < shares[running].size(); ++g) {
        const job_share &share = shares[running][g];
        if (share.finished)
            file += plan[running][g].files;
        else if (share.started)
            file += files_begun(plan[running][g], share, items, lengths);
    }
    double percent = whole > 0 ? 100.0 * static_cast<double>(processed) / static_cast<double>(whole)
                               : 0.0;
    if (state == JOB_DONE) {
        percent = 100.0;
        processed = whole;
    }
    // The percentage is cut to one decimal, not rounded: 99.97 shows as 99.9, not as 100.
    return {{"state", state},
            {"percent", static_cast<double>(static_cast<int64_t>(percent * 10)) / 10},
            {"current_file", std::min(file, n_files)},
            {"total_files", n_files},
            {"processed_ms", processed},
            {"total_ms", whole},
            {"packets", packets}};
}

} // namespace kestrin::cli
