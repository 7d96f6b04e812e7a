/*
 * Checks the arithmetic that joins a list of any length in jobs of at most 32 inputs: the grouping
 * into rounds, the groups for checking, the renumbering of files in messages and the merged
 * progress. plan_rounds gives the plan, and the `shares` tables have to follow its shape, round by
 * round and group by group, because overall_progress reads the two together. The progress tests
 * change one or two shares at a time, as running jobs would, and build a new report after each
 * change.
 */
#include "round_plan.h"

#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

// A round as "first_file+files" per group, in order.
std::vector<std::string> shape(const join_round &round) {
    std::vector<std::string> groups;
    for (const join_group &g : round)
        groups.push_back(std::to_string(g.first_file) + "+" + std::to_string(g.files));
    return groups;
}

TEST(RoundPlanTest, GroupsOfThirtyTwoInListOrderNeverOfOne) {
    using groups = std::vector<std::string>;
    struct plan_case {
        std::size_t n;
        std::vector<groups> rounds;
    };
    // With 33 files a full first group would leave one file over, so it gives one up: 31 and 2.
    // With 65 the middle group does the same, giving 32, 31 and 2.
    const plan_case cases[] = {
        {2, {{"0+2"}}},
        {32, {{"0+32"}}},
        {33, {{"0+31", "31+2"}, {"0+33"}}},
        {64, {{"0+32", "32+32"}, {"0+64"}}},
        {65, {{"0+32", "32+31", "63+2"}, {"0+65"}}},
        {100, {{"0+32", "32+32", "64+32", "96+4"}, {"0+100"}}},
        {1024, {groups(1, "0+32"), {"0+1024"}}},
    };
    for (const plan_case &c : cases) {
        const std::vector<join_round> plan = plan_rounds(c.n);
        ASSERT_EQ(plan.size(), c.rounds.size()) << c.n;
        for (std::size_t r = 0; r < plan.size(); ++r) {
            // The 1024 row lists only its first group, so this round is checked by its size and
            // its two ends; the last of 32 groups starts at 31 * 32 = 992.
            if (c.n == 1024 && r == 0) {
                EXPECT_EQ(plan[r].size(), 32u);
                EXPECT_EQ(shape(plan[r]).front(), "0+32");
                EXPECT_EQ(shape(plan[r]).back(), "992+32");
                continue;
            }
            EXPECT_EQ(shape(plan[r]), c.rounds[r]) << c.n << " round " << r;
        }
    }
    // Past 32 groups a third round joins the second round's outputs.
    const std::vector<join_round> deep = plan_rounds(1025);
    ASSERT_EQ(deep.size(), 3u);
    // 1025 files make 33 groups in the first round, and their 33 outputs split again as 31 and 2.
    EXPECT_EQ(deep[1].size(), 2u);
    EXPECT_EQ(shape(deep[2]), std::vector<std::string>{"0+1025"});
}

TEST(RoundPlanTest, CheckGroupsStartWithTheFirstFile) {
    using indexes = std::vector<std::size_t>;
    EXPECT_EQ(check_groups(3), (std::vector<indexes>{{0, 1, 2}}));
    // Each group spends one place on the first file and has 31 for new ones, so 63 files (1 + 31 +
    // 31) just fill two groups and 64 need a third.
    EXPECT_EQ(check_groups(63).size(), 2u);
    const std::vector<indexes> groups = check_groups(64);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].size(), 32u);
    EXPECT_EQ(groups[1].size(), 32u);
    EXPECT_EQ(groups[1].front(), 0u);
    EXPECT_EQ(groups[1][1], 32u);
    // The last file alone is still judged against the first.
    EXPECT_EQ(groups[2], (indexes{0, 63}));
}

TEST(RoundPlanTest, FileNumbersBecomeTheUsersOwn) {
    // The N in "file N" picks names[N - 1], so "file 2" becomes "file 40", and an entry that
    // stands for several files becomes "files 65-96".
    const std::vector<std::string> names{"file 1", "file 40", "files 65-96"};
    EXPECT_EQ(renumber_files("codec mismatch: file 2 stream 0", names),
              "codec mismatch: file 40 stream 0");
    EXPECT_EQ(renumber_files("stream count mismatch: file 3 has 2 streams (expected 3)", names),
              "stream count mismatch: files 65-96 has 2 streams (expected 3)");
    // Numbers the list does not have, other numbers and other words stay.
    EXPECT_EQ(renumber_files("write frame failed (file 9)", names), "write frame failed (file 9)");
    // 2 is a valid number in this list, so only matching "file" as a whole word keeps "profile 2"
    // as it is.
    EXPECT_EQ(renumber_files("open profile 2: no", names), "open profile 2: no");
    EXPECT_EQ(renumber_files("file 2 and file 3", names), "file 40 and files 65-96");
}

TEST(RoundPlanTest, OneProgressOverTheRounds) {
    const std::vector<join_round> plan = plan_rounds(64);
    std::vector<std::vector<job_share>> shares{std::vector<job_share>(2),
                                               std::vector<job_share>(1)};
    // Nothing started: opening.
    nlohmann::ordered_json report = overall_progress(plan, shares, 64, 6400, 2);
    EXPECT_EQ(report["current_file"], 0);
    // Both rounds copy all 6400 ms, so the work to do is 12800.
    EXPECT_EQ(report["total_ms"], 12800);

    // First round: one group done, the other at its 11th file.
    shares[0][0] = {true, true, 3200, 3200, 100, 32};
    // Values follow the order of job_share's fields: started, finished, processed, total, packets,
    // current item.
    shares[0][1] = {true, false, 1000, 3200, 30, 11};
    report = overall_progress(plan, shares, 64, 6400, 2);
    EXPECT_EQ(report["processed_ms"], 4200);
    EXPECT_EQ(report["current_file"], 32 + 11);
    EXPECT_EQ(report["packets"], 130);
    // 4200 of 12800 is 32.8125 percent, reported with one decimal.
    EXPECT_DOUBLE_EQ(report["percent"].get<double>(), 32.8);

    // Last round, a quarter into the second intermediate: every file has
    // been read, and the packets it copies again are not counted twice.
    shares[0][1] = {true, true, 3200, 3200, 100, 32};
    shares[1][0] = {true, false, 4000, 6400, 120, 2};
    report = overall_progress(plan, shares, 64, 6400, 2);
    // 6400 from the finished first round and 4000 from the second.
    EXPECT_EQ(report["processed_ms"], 10400);
    EXPECT_EQ(report["current_file"], 64);
    EXPECT_EQ(report["packets"], 200);

    // The shares still stand at 10400 of 12800, so the 100 percent comes from the state passed in
    // and not from the durations.
    report = overall_progress(plan, shares, 64, 6400, 3);
    EXPECT_DOUBLE_EQ(report["percent"].get<double>(), 100.0);
    EXPECT_EQ(report["current_file"], 64);
}

// Four groups of a round at once, each further on: the file count is of
// files begun, which only grows, and stays within the list.
TEST(RoundPlanTest, FileCountOnlyGrowsAcrossTheRounds) {
    const std::vector<join_round> plan = plan_rounds(100);
    ASSERT_EQ(plan.size(), 2u);
    ASSERT_EQ(plan[0].size(), 4u);
    std::vector<std::vector<job_share>> shares{std::vector<job_share>(4),
                                               std::vector<job_share>(1)};
    int64_t last_file = 0, last_packets = 0;
    // Stores one share, rebuilds the report and compares it with the previous step, so a count
    // that falls back is caught at the step where it happens.
    auto step = [&](std::size_t r, std::size_t g, job_share share) {
        shares[r][g] = share;
        const nlohmann::ordered_json report = overall_progress(plan, shares, 100, 10000, 2);
        EXPECT_GE(report["current_file"].get<int64_t>(), last_file) << report.dump();
        EXPECT_LE(report["current_file"].get<int64_t>(), 100) << report.dump();
        EXPECT_GE(report["packets"].get<int64_t>(), last_packets) << report.dump();
        last_file = report["current_file"];
        last_packets = report["packets"];
    };
    // The groups advance in turn, one item each. The cap is 32 for the first three and 4 for the
    // last, since 100 is 3 * 32 + 4.
    for (int64_t item = 1; item <= 32; ++item)
        for (std::size_t g = 0; g < 4; ++g)
            step(0, g,
                 {true, false, 0, 3200, item * 10, std::min<int64_t>(item, 4 + 28 * (g < 3))});
    // The last group also gets item 32 here although it holds 4 files, so its share of the count
    // has to be bounded by its own size for the total to stay at 100.
    for (std::size_t g = 0; g < 4; ++g)
        step(0, g, {true, true, 3200, 3200, 320, 32});
    EXPECT_EQ(last_file, 100);
    for (int64_t item = 1; item <= 4; ++item)
        step(1, 0, {true, false, item * 2000, 10000, item * 300, item});
    EXPECT_EQ(last_file, 100);
    // 4 * 320 packets from the first round; the 1200 that the second round has copied by now are
    // not added.
    EXPECT_EQ(last_packets, 1280);
}

} // namespace
} // namespace kestrin::cli
