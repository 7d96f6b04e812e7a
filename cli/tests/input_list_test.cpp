/*
 * Checks how the inputs of a join are gathered from arguments and a list file: how text splits
 * into paths, which paths are refused, and how entries are resolved against the list's folder. The
 * collecting tests write a real temporary file through the fixture and compare the whole resulting
 * vector. Problems come back as text, and an empty string means there was none.
 */
#include "input_list.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrin::cli {
namespace {

using paths = std::vector<std::string>;

TEST(InputListTest, ListFilesAreReadLikeThePathListItself) {
    // Blank lines, lines of spaces alone and the carriage return of a CRLF ending disappear, and
    // the last entry counts without a line feed after it.
    EXPECT_EQ(split_list_text("a.mp4\r\n\n  \nb.mp4  "), (paths{"a.mp4", "b.mp4"}));
    // Only spaces at the end are cut: a leading space and a trailing tab stay part of the name.
    EXPECT_EQ(split_list_text(" lead.mp4\ntab.mp4\t\n"), (paths{" lead.mp4", "tab.mp4\t"}));
    EXPECT_EQ(split_list_text("\n\n"), paths{});
    EXPECT_EQ(split_list_text(""), paths{});
}

struct problem_case {
    const char *name;
    std::string path;
    const char *says; // "" when the path is fine
};

// GoogleTest finds this by argument type and prints the case's name on a failure instead of the
// raw bytes of the struct.
void PrintTo(const problem_case &c, std::ostream *os) {
    *os << c.name;
}

class PathProblemTest : public testing::TestWithParam<problem_case> {};

// For a refused path just a fragment of the message is compared, so the wording around it may
// change.
TEST_P(PathProblemTest, RefusesWhatTheListWouldChange) {
    const std::string problem = path_problem(GetParam().path);
    if (*GetParam().says == '\0')
        EXPECT_EQ(problem, "");
    else
        EXPECT_NE(problem.find(GetParam().says), std::string::npos) << problem;
}

// The lengths 1199 and 1200 sit on either side of the limit. A leading space passes but a trailing
// one does not, which matches what split_list_text keeps and cuts.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathProblemTest,
    testing::Values(problem_case{"plain", "clip.mp4", ""},
                    problem_case{"leading_space", " clip.mp4", ""},
                    problem_case{"longest", std::string(1199, 'x'), ""},
                    problem_case{"empty", "", "empty"},
                    problem_case{"line_feed", "a\nb.mp4", "line feed"},
                    problem_case{"trailing_space", "clip.mp4 ", "ends in a space"},
                    problem_case{"trailing_return", "clip.mp4\r", "carriage return"},
                    problem_case{"too_long", std::string(1200, 'x'), "longer than 1199"}),
    [](const auto &info) { return std::string(info.param.name); });

class CollectTest : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/kestrin-list-XXXXXX";
        // mkstemp creates the file and writes its unique name over the X's, so it needs a writable
        // array. The descriptor is closed at once because write_list opens the file by name.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        list_ = name;
    }
    void TearDown() override { std::remove(list_.c_str()); }
    // The stream is a temporary, so the text is flushed and the file closed when the statement
    // ends, before collect_inputs reads it.
    void write_list(const std::string &text) { std::ofstream(list_, std::ios::binary) << text; }

    std::string list_;
};

TEST_F(CollectTest, ArgumentsComeBeforeListEntries) {
    // Absolute entries, so that the list's folder does not change them and the order alone is
    // tested.
    write_list("/c.mp4\n/d.mp4\n");
    paths got;
    EXPECT_EQ(collect_inputs({"a.mp4", "b.mp4"}, list_, got), "");
    EXPECT_EQ(got, (paths{"a.mp4", "b.mp4", "/c.mp4", "/d.mp4"}));
    EXPECT_EQ(join_list(got), "a.mp4\nb.mp4\n/c.mp4\n/d.mp4");
}

// A list file names its files from its own folder, as the shell there would;
// '#' starts a comment line, and a NUL-separated list is taken byte for byte.
TEST_F(CollectTest, ListEntriesAreTakenFromTheListsFolder) {
    const std::string folder = list_.substr(0, list_.rfind('/') + 1);
    struct form_case {
        list_form form;
        std::string text;
        paths expected;
    };
    // In the line form a '#' makes a comment only as the first character, so "  #f.mp4" remains a
    // file with its spaces. The NUL form has no comments and skips the empty entry between two
    // NULs. Its text is built with an explicit length of 34, since a string made from the literal
    // alone would stop at the first NUL.
    const form_case cases[] = {
        {list_form::lines, "# parts of the day\nc.mp4\n/abs/d.mp4\n#e.mp4\n  #f.mp4\nsub/g.mp4\n",
         {folder + "c.mp4", "/abs/d.mp4", folder + "  #f.mp4", folder + "sub/g.mp4"}},
        {list_form::nul, std::string("c.mp4\0#odd name \t.mp4\0\0/abs/d.mp4\0", 34),
         {folder + "c.mp4", folder + "#odd name \t.mp4", "/abs/d.mp4"}},
    };
    for (const form_case &c : cases) {
        write_list(c.text);
        paths got;
        EXPECT_EQ(collect_inputs({}, list_, got, c.form), "");
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // A list named "-" and one without a slash give no folder to put in front, so the entry stays
    // as written.
    EXPECT_EQ(from_list_folder("c.mp4", "-"), "c.mp4");
    EXPECT_EQ(from_list_folder("c.mp4", "list.txt"), "c.mp4");
    EXPECT_EQ(from_list_folder("c.mp4", "day/list.txt"), "day/c.mp4");
}

// The command joins lists of any length in rounds, so no count is refused.
TEST_F(CollectTest, AnyNumberOfInputsIsTaken) {
    std::string text;
    // f0.mp4 to f98.mp4 are 99 entries, which with the one argument make 100.
    for (int i = 0; i < 99; ++i)
        text += "f" + std::to_string(i) + ".mp4\n";
    write_list(text);
    paths got;
    EXPECT_EQ(collect_inputs({"a.mp4"}, list_, got), "");
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got.back(), list_.substr(0, list_.rfind('/') + 1) + "f98.mp4");
}

TEST_F(CollectTest, MissingListFileIsNamed) {
    paths got;
    const std::string problem = collect_inputs({}, list_ + ".missing", got);
    EXPECT_NE(problem.find(list_ + ".missing"), std::string::npos) << problem;
}

} // namespace
} // namespace kestrin::cli
