/*
 * Checks the way from the library's progress JSON to what the user sees: read_progress fills the
 * figures, remaining_ms estimates the time left, and progress_line and progress_bar lay it all out
 * for a given elapsed time. The bar also takes the terminal's width and has to stay within it. The
 * tests after the first start from running() and change the fields they are about.
 */
#include "kestrin.h"
#include "progress_view.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrin::cli {
namespace {

// The percentage is not worked out from the two durations, so a test can set them apart, as with 0
// percent and 500 ms processed.
progress_figures running(double percent, int64_t processed_ms, int64_t total_ms) {
    progress_figures f;
    f.state = JOB_RUNNING;
    f.percent = percent;
    f.current_file = 1;
    f.total_files = 3;
    f.processed_ms = processed_ms;
    f.total_ms = total_ms;
    f.packets = 1234;
    return f;
}

TEST(ProgressViewTest, ReadsTheLibraryText) {
    const progress_figures f = read_progress(nlohmann::json::parse(
        R"({"state":2,"percent":42.5,"current_file":2,"total_files":3,"processed_ms":850,
        "total_ms":2000,"packets":77})"));
    EXPECT_EQ(f.state, 2);
    EXPECT_DOUBLE_EQ(f.percent, 42.5);
    EXPECT_EQ(f.current_file, 2);
    EXPECT_EQ(f.total_files, 3);
    EXPECT_EQ(f.processed_ms, 850);
    EXPECT_EQ(f.total_ms, 2000);
    EXPECT_EQ(f.packets, 77);
}

TEST(ProgressViewTest, EstimatesFromThePaceSoFar) {
    // 1000 of 4000 ms took 2000 ms, so the other 3000 take 6000 at the same pace.
    EXPECT_EQ(remaining_ms(running(25, 1000, 4000), 2000), 6000);
    // -1 stands for no estimate: here nothing is processed yet, so there is no pace, and in the
    // next case the total is unknown.
    EXPECT_EQ(remaining_ms(running(0, 0, 4000), 2000), -1);
    EXPECT_EQ(remaining_ms(running(0, 500, 0), 2000), -1);
    // Processed time can pass the total; the estimate then stops at 0 instead of going negative.
    EXPECT_EQ(remaining_ms(running(100, 4100, 4000), 2000), 0);
    // By pace alone the missing 40 ms would leave about 20 ms, but a finished job has none left.
    progress_figures done = running(100, 3960, 4000);
    done.state = JOB_DONE;
    EXPECT_EQ(remaining_ms(done, 2000), 0);
}

TEST(ProgressViewTest, LineCarriesEveryFigure) {
    EXPECT_EQ(progress_line(running(25, 1000, 4000), 2000),
              "25.0%, file 1/3, 0:02 elapsed, 0:06 left, 1234 packets");
    // The third argument takes the place of the time left.
    EXPECT_EQ(progress_line(running(0, 0, 4000), 0, "cancelling"),
              "0.0%, file 1/3, 0:00 elapsed, cancelling, 1234 packets");
    progress_figures pending = running(0, 0, 4000);
    // File 0 means none has begun, shown as "opening", and a missing estimate prints as "--:--".
    pending.current_file = 0;
    EXPECT_EQ(progress_line(pending, 0), "0.0%, opening, 0:00 elapsed, --:-- left, 1234 packets");
}

class BarWidthTest : public testing::TestWithParam<int> {};

TEST_P(BarWidthTest, FitsTheTerminalWithoutWrapping) {
    const int columns = GetParam();
    const std::string bar = progress_bar(running(50, 2000, 4000), 3000, columns);
    // Strictly less than the width, because a line that fills the last column can make a terminal
    // wrap.
    EXPECT_LT(static_cast<int>(bar.size()), columns);
    // rfind from position 0 tests how the text starts. The leading space holds room for the third
    // digit of 100.0%.
    EXPECT_EQ(bar.rfind(" 50.0% [", 0), 0u) << bar;
    // Even the narrowest terminal shows the whole bar; only the figures
    // after it may be cut.
    const std::size_t open = bar.find('['), close = bar.find(']');
    ASSERT_NE(close, std::string::npos) << bar;
    const std::string inside = bar.substr(open + 1, close - open - 1);
    ASSERT_FALSE(inside.empty()) << bar;
    EXPECT_EQ(inside.find_first_not_of("#."), std::string::npos) << bar;
    const auto filled = std::count(inside.begin(), inside.end(), '#');
    // Half of an odd width rounds down: 25 cells at 50 percent would show 12 filled.
    EXPECT_EQ(filled, static_cast<long>(inside.size()) / 2) << bar;
}

INSTANTIATE_TEST_SUITE_P(Columns, BarWidthTest, testing::Values(40, 80, 200));

TEST(ProgressViewTest, BarKeepsItsWidthAsFiguresGrow) {
    const std::string early = progress_bar(running(1, 40, 4000), 100, 80);
    progress_figures later = running(99, 3960, 4000);
    later.current_file = 3;
    later.packets = 123456789;
    // 3,700,000 ms is 1:01:40, so the clock gains an hours field while the packet count grows to
    // nine digits; neither may move the closing bracket.
    const std::string late = progress_bar(later, 3'700'000, 80);
    EXPECT_EQ(early.find(']'), late.find(']')) << early << "\n" << late;
}

TEST(ProgressViewTest, FullBarWhenDone) {
    progress_figures done = running(100, 4000, 4000);
    done.state = JOB_DONE;
    const std::string bar = progress_bar(done, 1000, 120);
    const std::size_t open = bar.find('['), close = bar.find(']');
    ASSERT_NE(close, std::string::npos) << bar;
    EXPECT_EQ(bar.substr(open + 1, close - open - 1), std::string(close - open - 1, '#')) << bar;
    EXPECT_NE(bar.find("0:00 left"), std::string::npos) << bar;
}

// A wider terminal gives all its extra columns to the bar, and the figures
// keep their place at its end.
TEST(ProgressViewTest, BarTakesTheTerminalsWidth) {
    const std::string narrow = progress_bar(running(50, 2000, 4000), 3000, 120);
    const std::string wide = progress_bar(running(50, 2000, 4000), 3000, 200);
    EXPECT_EQ(wide.find(']'), narrow.find(']') + 80) << narrow << "\n" << wide;
    // The tails match only if the figures are complete at 120 columns too, so a longer set of
    // figures may need a wider narrow case.
    EXPECT_EQ(wide.substr(wide.find(']')), narrow.substr(narrow.find(']')));
}

} // namespace
} // namespace kestrin::cli
