/*
 * Splits a long list of files into rounds of joins that each take at most max_inputs items, and
 * turns the state of those joins into one progress report and one set of file names. Each round's
 * groups become the items of the next until a single group is left, so the shares passed to the
 * progress function are indexed by the same round and group as the plan. File positions count from
 * 0 in the structures and from 1 in the words.
 */
#include "round_plan.h"

#include "kestrin.h"

#include <algorithm>
#include <cctype>

namespace kestrin::cli {

namespace {

// The user's files one item of a round stands for: itself in the first round, a whole earlier
// group after that.
struct item_span {
    std::size_t first_file, files;
};

} // namespace

// The last round has at most one group, which the caller relies on to write the output itself. An
// empty list still gives one round, without groups, so plan[0] exists.
std::vector<join_round> plan_rounds(std::size_t n) {
    std::vector<join_round> plan;
    std::vector<item_span> items;
    for (std::size_t i = 0; i < n; ++i)
        items.push_back({i, 1});
    for (;;) {
        join_round round;
        for (std::size_t at = 0; at < items.size(); at += max_inputs)
            round.push_back({at, std::min(max_inputs, items.size() - at), 0, 0});
        // A lone last item would be a join of one file, so it takes its neighbour's last item:
        // were max_inputs 4, 9 items would go as 4, 3 and 2 instead of 4, 4 and 1.
        if (round.size() > 1 && round.back().items == 1) {
            --round[round.size() - 2].items;
            --round.back().first_item;
            ++round.back().items;
        }
        std::vector<item_span> next;
        for (join_group &g : round) {
            g.first_file = items[g.first_item].first_file;
            for (std::size_t i = 0; i < g.items; ++i)
                g.files += items[g.first_item + i].files;
            next.push_back({g.first_file, g.files});
        }
        plan.push_back(round);
        if (round.size() <= 1)
            return plan;
        items = next;
    }
}

// File 0 leads every group, so all the others are compared with the same first file. Were
// max_inputs 4, 8 files would give 0 1 2 3, 0 4 5 6 and 0 7.
std::vector<std::vector<std::size_t>> check_groups(std::size_t n) {
    std::vector<std::vector<std::size_t>> groups;
    if (n <= max_inputs) {
        groups.emplace_back();
        for (std::size_t i = 0; i < n; ++i)
            groups.back().push_back(i);
        return groups;
    }
    for (std::size_t at = 1; at < n; at += max_inputs - 1) {
        groups.push_back({0});
        for (std::size_t i = at; i < n && i < at + max_inputs - 1; ++i)
            groups.back().push_back(i);
    }
    return groups;
}

// One pass from left to right: inserted names are never searched again, though they hold "file N"
// themselves.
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
        // Keeps a word that merely ends in "file", as in "profile 2", from being renumbered.
        const bool whole_word =
            found == 0 || !std::isalpha(static_cast<unsigned char>(text[found - 1]));
        const std::string number = text.substr(found + word.size(), digits - found - word.size());
        out += text.substr(at, found - at);
        // More than nine digits count as 0, which matches no name, so stoul cannot overflow.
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
                                        std::size_t n_files, int64_t total_ms, int32_t state) {
    int64_t processed = 0, packets = 0;
    std::size_t running = 0;
    for (std::size_t r = 0; r < shares.size(); ++r) {
        // Every round copies the same packets again: the count is of the
        // user's packets, each once, and never goes back when a round begins.
        int64_t round_packets = 0;
        for (const job_share &share : shares[r]) {
            if (!share.started)
                continue;
            running = r;
            processed += share.finished ? share.total_ms
                                        : std::clamp<int64_t>(share.processed_ms, 0, share.total_ms);
            round_packets += share.packets;
        }
        packets = std::max(packets, round_packets);
    }
    const int64_t whole = total_ms * static_cast<int64_t>(plan.size());
    // The jobs' own lengths may add up to more than the estimate; the cap keeps the percentage at
    // 100 or below.
    processed = std::min(processed, whole);
    // The user's files begun in the first round, where each item is one of
    // them; the later rounds read them again through the intermediates, and
    // the count stays at the whole list rather than starting over.
    std::size_t file = running > 0 ? n_files : 0;
    for (std::size_t g = 0; running == 0 && g < plan[0].size() && g < shares[0].size(); ++g) {
        const job_share &share = shares[0][g];
        if (share.finished)
            file += plan[0][g].files;
        else if (share.started && share.current_item > 0)
            file += std::min(plan[0][g].files, static_cast<std::size_t>(share.current_item));
    }
    double percent = whole > 0 ? 100.0 * static_cast<double>(processed) / static_cast<double>(whole)
                               : 0.0;
    if (state == JOB_DONE) {
        percent = 100.0;
        processed = whole;
    }
    // The percentage is cut, not rounded, to one decimal: 99.96 shows as 99.9.
    return {{"state", state},
            {"percent", static_cast<double>(static_cast<int64_t>(percent * 10)) / 10},
            {"current_file", std::min(file, n_files)},
            {"total_files", n_files},
            {"processed_ms", processed},
            {"total_ms", whole},
            {"packets", packets}};
}

} // namespace kestrin::cli
