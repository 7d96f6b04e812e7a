/*
 * Checks the text formatter against hand-written results, covering its conversions, its cut at the
 * buffer's end and its independence from the process locale, then compares the version text with
 * what pkg-config reports.
 */
#include "kestrin.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/test_support.h"

using kestrin::format_text;

namespace {

TEST(FormatText, FillsConversions) {
    char buf[256];
    const std::size_t n = format_text(buf, sizeof buf, "%d|%u|%lld|%s|%.3f|%.1f|%%|%c", -7, 4000000000u,
                                      -9223372036854775807LL - 1, "txt", -25.0 / 3, 99.95, 'x');
    // 99.95 carries through every digit to 100.0, and the smallest 64-bit value is written as a
    // subtraction because its magnitude does not fit a long long literal.
    EXPECT_STREQ(buf, "-7|4000000000|-9223372036854775808|txt|-8.333|100.0|%|x");
    EXPECT_EQ(n, std::strlen(buf));
}

TEST(FormatText, CutsSilentlyAtCap) {
    char buf[8];
    // The full text has 12 characters; 7 fit before the NUL, and the count returned is what was
    // written, not the 12 snprintf would report.
    EXPECT_EQ(format_text(buf, sizeof buf, "%s-%d", "abcdef", 12345), 7u);
    EXPECT_STREQ(buf, "abcdef-");
    char one[1] = {'z'};
    EXPECT_EQ(format_text(one, 1, "%s", "abc"), 0u);
    EXPECT_EQ(one[0], '\0');
}

TEST(FormatText, IgnoresDecimalCommaLocale) {
    bool comma = false;
    for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name)) {
            comma = true;
            break;
        }
    char buf[64];
    format_text(buf, sizeof buf, "%.3f %.1f", 29.97, 12.25);
    char native[64];
    std::snprintf(native, sizeof native, "%.1f", 0.5);
    // Restored before the checks, since the skip below leaves the test early and the locale is
    // shared by the whole process.
    std::setlocale(LC_ALL, "C");
    // 12.25 is exact in binary, so the tie goes to the even digit, 12.2.
    EXPECT_STREQ(buf, "29.970 12.2");
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // The locale really is in force: printf itself writes a comma there.
    EXPECT_STREQ(native, "0,5");
}

// The libavformat figures come from the installed package's own record, not
// from the header macros the library is built with.
TEST(Version, NamesLibraryAndLibavformat) {
    std::string modversion;
    ASSERT_EQ(kestrin::test::run_command("pkg-config --modversion libavformat", &modversion), 0);
    while (!modversion.empty() && (modversion.back() == '\n' || modversion.back() == ' '))
        modversion.pop_back();
    ASSERT_FALSE(modversion.empty());
    EXPECT_EQ(std::string(kestrin_version()), "1.0.0 (libavformat " + modversion + ")");
}

} // namespace
