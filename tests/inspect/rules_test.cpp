// The number rules of the reports, on values no real file carries.
#include "inspect/inspect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

struct duration_case {
    const char *name;
    int64_t us;
    int64_t ms;
};

void PrintTo(const duration_case &c, std::ostream *os) {
    *os << c.name;
}

class ContainerDuration : public testing::TestWithParam<duration_case> {};

// Truncation differs from rounding down only below zero: -1999 µs gives -1 ms, where rounding down
// would give -2.
TEST_P(ContainerDuration, TruncatesTowardZero) {
    EXPECT_EQ(kestrin::container_duration_ms(GetParam().us), GetParam().ms);
}

// AV_NOPTS_VALUE is the smallest int64_t and means that no duration is known, so it gives 0 and is
// not divided. The most negative real duration is therefore one above it: -9223372036854775807 µs
// gives -9223372036854775 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerDuration,
    testing::Values(duration_case{"missing", AV_NOPTS_VALUE, 0}, duration_case{"zero", 0, 0},
                    duration_case{"under_one_ms", 999, 0}, duration_case{"one_ms", 1000, 1},
                    duration_case{"fraction_dropped", 400999, 400},
                    duration_case{"minus_under_one_ms", -999, 0},
                    duration_case{"minus_one_and_a_half_ms", -1500, -1},
                    duration_case{"minus_almost_two_ms", -1999, -1},
                    duration_case{"most_negative_but_one", std::numeric_limits<int64_t>::min() + 1,
                                  -9223372036854775},
                    duration_case{"largest", std::numeric_limits<int64_t>::max(),
                                  9223372036854775}),
    [](const auto &info) { return std::string(info.param.name); });

struct fps_case {
    const char *name;
    int32_t num, den;
    double fps;
};

void PrintTo(const fps_case &c, std::ostream *os) {
    *os << c.name;
}

class AverageFps : public testing::TestWithParam<fps_case> {};

TEST_P(AverageFps, FollowsTheDenominator) {
    // Allows a few units in the last place, so a quotient such as 30000/1001 need not match bit
    // for bit.
    EXPECT_DOUBLE_EQ(kestrin::average_fps(GetParam().num, GetParam().den), GetParam().fps);
}

// A denominator of zero or below gives 0 whatever the numerator is, so -25/-1 is 0 and not 25. A
// negative numerator over a positive denominator is divided as usual: -25/2 is -12.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, AverageFps,
    testing::Values(fps_case{"whole", 25, 1, 25.0}, fps_case{"ntsc", 30000, 1001, 30000.0 / 1001},
                    fps_case{"unset", 0, 0, 0.0}, fps_case{"zero_den", 25, 0, 0.0},
                    fps_case{"negative_den", 25, -1, 0.0}, fps_case{"both_negative", -25, -1, 0.0},
                    fps_case{"negative_num", -25, 2, -12.5}, fps_case{"zero_num", 0, 1, 0.0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
