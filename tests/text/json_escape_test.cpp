#include "text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The whole buffer after the call, filled beforehand with a byte the
// function never writes past the text.
std::string escape(const std::string &src, std::size_t cap) {
    std::string dst(cap, '\x7f');
    kestrin::json_escape(src.c_str(), dst.data(), cap);
    return dst;
}

std::string repeat(const std::string &piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

struct escape_case {
    const char *name;
    std::string src;
    std::size_t cap;
    std::string expected;
    std::size_t length; // of the expected text, counted by hand
};

void PrintTo(const escape_case &c, std::ostream *os) { *os << c.name; }

class JsonEscape : public testing::TestWithParam<escape_case> {};

TEST_P(JsonEscape, Escapes) {
    const escape_case &c = GetParam();
    const std::string buffer = escape(c.src, c.cap);
    ASSERT_LT(c.length, buffer.size());
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
    // The text ends where counted by hand, and nothing after its NUL was
    // written: a cut text leaves the rest of the buffer as it was.
    EXPECT_EQ(buffer[c.length], '\0');
    EXPECT_EQ(buffer.substr(c.length + 1), std::string(c.cap - c.length - 1, '\x7f'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    testing::Values(
        escape_case{"backslashes_doubled", "C:\\dir\\a.mp4", 256, "C:\\\\dir\\\\a.mp4", 14},
        escape_case{"quotes", "say \"hi\"", 256, "say \\\"hi\\\"", 10},
        escape_case{"controls_dropped", "a\nb\rc\td\x01" "e\x1f", 256, "abcde", 5},
        escape_case{"utf8_and_del_kept", "caf\xc3\xa9\x7f", 256, "caf\xc3\xa9\x7f", 6},
        escape_case{"plain_cut_at_cap_minus_2", std::string(300, 'a'), 256, std::string(254, 'a'),
                    254},
        escape_case{"quotes_cut_whole_pairs", std::string(300, '"'), 256, repeat("\\\"", 127),
                    254},
        escape_case{"pair_begun_at_cap_minus_3", "a" + std::string(299, '"'), 256,
                    "a" + repeat("\\\"", 127), 255}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
