#include "text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string escape(const std::string &src, std::size_t cap) {
    std::string dst(cap, '\x7f');
    kestrin::json_escape(src.c_str(), dst.data(), cap);
    return std::string(dst.c_str());
}

struct escape_case {
    const char *name;
    std::string src;
    std::size_t cap;
    std::string expected;
};

void PrintTo(const escape_case &c, std::ostream *os) { *os << c.name; }

class JsonEscape : public testing::TestWithParam<escape_case> {};

TEST_P(JsonEscape, Escapes) {
    const escape_case &c = GetParam();
    EXPECT_EQ(escape(c.src, c.cap), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    testing::Values(
        escape_case{"backslashes_doubled", "C:\\dir\\a.mp4", 256, "C:\\\\dir\\\\a.mp4"},
        escape_case{"quotes", "say \"hi\"", 256, "say \\\"hi\\\""},
        escape_case{"controls_dropped", "a\nb\rc\td\x01" "e\x1f", 256, "abcde"},
        escape_case{"utf8_and_del_kept", "caf\xc3\xa9\x7f", 256, "caf\xc3\xa9\x7f"},
        escape_case{"plain_cut_at_cap_minus_2", std::string(300, 'a'), 256, std::string(254, 'a')},
        escape_case{"quotes_cut_whole_pairs", std::string(300, '"'), 256,
                    [] {
                        std::string s;
                        for (int i = 0; i < 127; ++i)
                            s += "\\\"";
                        return s;
                    }()},
        escape_case{"pair_begun_at_cap_minus_3", "a" + std::string(299, '"'), 256,
                    [] {
                        std::string s = "a";
                        for (int i = 0; i < 127; ++i)
                            s += "\\\"";
                        return s;
                    }()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonEscapeLength, PairBegunAtCapMinus3Reaches255) {
    EXPECT_EQ(escape("a" + std::string(299, '"'), 256).size(), 255u);
    EXPECT_EQ(escape(std::string(300, '"'), 256).size(), 254u);
}

} // namespace
