/*
 * Checks how split_paths cuts a list of paths into fields: a line feed ends an entry, spaces and
 * carriage returns are trimmed from its end, and blank lines are skipped. The split helper copies
 * the stored fields into strings, which a table of cases compares with the expected ones. A
 * negative count marks a refused list.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kestrin::MAX_FILES;
using kestrin::path_field;
using kestrin::split_paths;

namespace {

struct split_case {
    const char *name;
    std::string list;
    // With -1 the whole list is refused and expected is not compared.
    int expected_count;
    std::vector<std::string> expected;
};

void PrintTo(const split_case &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> split(const std::string &list, int *count) {
    // Static, so the fields keep what an earlier list left in them; reading no further than the
    // count keeps old entries out.
    static path_field fields[MAX_FILES];
    *count = split_paths(list.c_str(), fields);
    std::vector<std::string> out;
    // Both bounds matter: 40 entries give a count of 40 with 32 fields to read, and -1 gives no
    // pass.
    for (int i = 0; i < *count && i < MAX_FILES; ++i)
        out.emplace_back(fields[i]);
    return out;
}

class SplitPaths : public testing::TestWithParam<split_case> {};

TEST_P(SplitPaths, StoresTrimmedEntries) {
    const split_case &c = GetParam();
    int count = 0;
    const auto entries = split(c.list, &count);
    EXPECT_EQ(count, c.expected_count);
    if (c.expected_count >= 0) {
        EXPECT_EQ(entries, c.expected);
    }
}

// The longest entry that fits, then the shortest that does not. Length counts after trimming.
const std::string l1199(1199, 'x');
const std::string l1200(1200, 'y');

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPaths,
    testing::Values(
        split_case{"crlf_blank_spaces", "a.mp4\r\n\n  \nb.mp4  ", 2, {"a.mp4", "b.mp4"}},
        split_case{"empty", "", 0, {}},
        split_case{"only_feeds", "\n\n\n", 0, {}},
        split_case{"leading_spaces_kept", "  a.mp4\nb", 2, {"  a.mp4", "b"}},
        split_case{"trailing_tab_kept", "a.mp4\t\nb", 2, {"a.mp4\t", "b"}},
        split_case{"trailing_feed", "a\nb\n", 2, {"a", "b"}},
        split_case{"crs_and_spaces_mixed", "a \r \r\nb", 2, {"a", "b"}},
        split_case{"limit_1199", l1199 + "\nb", 2, {l1199, "b"}},
        split_case{"limit_after_trim", l1199 + "  \r\nb", 2, {l1199, "b"}},
        split_case{"over_limit_fails_whole", "a\nb\n" + l1200, -1, {}},
        split_case{"over_limit_first", l1200 + "\na", -1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// A list longer than the fields is counted in full, so that the caller can
// refuse it: the first 32 entries are stored, the rest only counted.
TEST(SplitPathsCap, StoresFirst32AndCountsTheRest) {
    std::string list;
    // Each round adds a name, an empty line and a line of spaces, so 120 lines must count as 40
    // entries.
    for (int i = 0; i < 40; ++i)
        list += "file" + std::to_string(i) + "\n\n  \n";
    int count = 0;
    const auto entries = split(list, &count);
    EXPECT_EQ(count, 40);
    ASSERT_EQ(entries.size(), 32u);
    EXPECT_EQ(entries.front(), "file0");
    EXPECT_EQ(entries.back(), "file31");

    std::string exact;
    for (int i = 0; i < 32; ++i)
        exact += "f\n";
    EXPECT_EQ(split(exact, &count).size(), 32u);
    EXPECT_EQ(count, 32);

    // An overlong line past the 32nd entry is one entry too many, whatever
    // its length.
    EXPECT_EQ(split(exact + l1200, &count).size(), 32u);
    EXPECT_EQ(count, 33);
}

} // namespace
