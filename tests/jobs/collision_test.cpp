// An output may never be a file the join reads, nor a file another job still
// reads or writes: the worker would truncate its own input, or two workers
// would write one file. Such a start is refused as bad arguments before any
// file is opened; once the other job is final its files are free again.
#include "inspect/open_watch.h"
#include "jobs/job_support.h"
#include "reliability/fault_hooks.h"

#include "kestrin.h"

#include <filesystem>
#include <tuple>

namespace kestrin::test {
namespace {

namespace fs = std::filesystem;

// The two inputs of the job under test, copies of a clip in the test's own
// folder so that a refused output can be seen to leave them untouched.
class own_inputs {
  public:
    own_inputs(const std::string &clip, const std::string &a, const std::string &b)
        : a_(a), b_(b), bytes_(read_file(clip)) {
        fs::copy_file(clip, a_);
        fs::copy_file(clip, b_);
    }
    const std::string &a() const { return a_; }
    const std::string &b() const { return b_; }
    bool untouched() const { return read_file(a_) == bytes_ && read_file(b_) == bytes_; }

  private:
    std::string a_, b_, bytes_;
};

struct own_input_case {
    const char *name;
    // The output, from the folder and the two inputs' names.
    std::string (*output)(const std::string &dir);
    const char *second_input; // "b.mp4", or another name in the folder
    int32_t expected;
};

void PrintTo(const own_input_case &c, std::ostream *os) {
    *os << c.name;
}

class OutputAndOwnInputs : public job_test<testing::TestWithParam<own_input_case>> {};

TEST_P(OutputAndOwnInputs, RefusedWhenTheOutputIsAnInput) {
    const own_input_case &c = GetParam();
    const std::string dir = work_.path();
    own_inputs inputs(clip("short.mp4"), dir + "/a.mp4", dir + "/b.mp4");
    fs::create_hard_link(inputs.b(), dir + "/hard.mp4");
    fs::create_symlink(inputs.b(), dir + "/soft.mp4");
    write_file(dir + "/other.mkv", "an unrelated file");
    const std::string out = c.output(dir);
    open_watch watch({inputs.a(), inputs.b()});

    const std::string list = path_list({inputs.a(), dir + "/" + c.second_input});
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    ASSERT_EQ(id, c.expected);
    if (id == KESTRIN_BAD_ARGS) {
        EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << "no input was opened";
        EXPECT_TRUE(all_slots_free());
        EXPECT_TRUE(inputs.untouched());
        return;
    }
    EXPECT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
    EXPECT_TRUE(inputs.untouched());
    EXPECT_NE(read_file(out), "an unrelated file");
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputAndOwnInputs,
    testing::Values(
        own_input_case{"first_input_by_text", [](const std::string &d) { return d + "/a.mp4"; },
                       "b.mp4", KESTRIN_BAD_ARGS},
        own_input_case{"second_input_by_text", [](const std::string &d) { return d + "/b.mp4"; },
                       "b.mp4", KESTRIN_BAD_ARGS},
        own_input_case{"input_through_dot_slash",
                       [](const std::string &d) { return d + "/./b.mp4"; }, "b.mp4",
                       KESTRIN_BAD_ARGS},
        own_input_case{"input_through_doubled_slash",
                       [](const std::string &d) { return d + "//b.mp4"; }, "b.mp4",
                       KESTRIN_BAD_ARGS},
        own_input_case{"input_through_hard_link",
                       [](const std::string &d) { return d + "/hard.mp4"; }, "b.mp4",
                       KESTRIN_BAD_ARGS},
        own_input_case{"input_through_symbolic_link",
                       [](const std::string &d) { return d + "/soft.mp4"; }, "b.mp4",
                       KESTRIN_BAD_ARGS},
        own_input_case{"input_named_through_a_link",
                       [](const std::string &d) { return d + "/b.mp4"; }, "hard.mp4",
                       KESTRIN_BAD_ARGS},
        // Refused before the missing input could give -3.
        own_input_case{"input_with_the_other_missing",
                       [](const std::string &d) { return d + "/a.mp4"; }, "missing.mp4",
                       KESTRIN_BAD_ARGS},
        own_input_case{"unrelated_existing_file",
                       [](const std::string &d) { return d + "/other.mkv"; }, "b.mp4", 0},
        own_input_case{"new_file_beside_the_inputs",
                       [](const std::string &d) { return d + "/new.mkv"; }, "b.mp4", 0}),
    [](const testing::TestParamInfo<own_input_case> &info) {
        return std::string(info.param.name);
    });

// A job seen at one moment: a record filled by hand in slot 0, whose input
// and output the job under test then names as its output.
struct other_state {
    const char *name;
    int32_t state;
    bool occupied;
    bool blocks;
};

struct other_file {
    const char *name;
    std::string (*output)(const std::string &dir);
};

using other_case = std::tuple<other_file, other_state>;

class OutputAndOtherJobs : public job_test<testing::TestWithParam<other_case>> {};

TEST_P(OutputAndOtherJobs, RefusedWhileTheOtherJobIsUnfinished) {
    const auto &[file, other] = GetParam();
    const std::string dir = work_.path();
    fs::copy_file(clip("short.mp4"), dir + "/other_in.mp4");
    write_file(dir + "/other_out.mkv", "written by the other job");
    fs::create_hard_link(dir + "/other_out.mkv", dir + "/hard.mkv");
    record_image image;
    image.state = other.state;
    image.paths = {dir + "/other_in.mp4", dir + "/other_in.mp4"};
    image.out_path = dir + "/other_out.mkv";
    fill_record(0, image);
    g_sessions[0].in_use = other.occupied;

    const std::string out = file.output(dir);
    const std::string list = path_list(copies(clip("short.mp4"), 2));
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    if (other.blocks) {
        EXPECT_EQ(id, KESTRIN_BAD_ARGS);
        EXPECT_FALSE(g_sessions[1].in_use);
        return;
    }
    ASSERT_EQ(id, other.occupied ? 1 : 0);
    EXPECT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, OutputAndOtherJobs,
    testing::Combine(
        testing::Values(
            other_file{"input_by_text", [](const std::string &d) { return d + "/other_in.mp4"; }},
            other_file{"input_through_dot_slash",
                       [](const std::string &d) { return d + "/./other_in.mp4"; }},
            other_file{"output_by_text", [](const std::string &d) { return d + "/other_out.mkv"; }},
            other_file{"output_through_hard_link",
                       [](const std::string &d) { return d + "/hard.mkv"; }}),
        testing::Values(other_state{"pending", JOB_PENDING, true, true},
                        other_state{"running", JOB_RUNNING, true, true},
                        other_state{"done", JOB_DONE, true, false},
                        other_state{"cancelled", JOB_CANCELLED, true, false},
                        other_state{"failed", JOB_FAILED, true, false},
                        other_state{"freed_while_running", JOB_RUNNING, false, false})),
    [](const testing::TestParamInfo<other_case> &info) {
        return std::string(std::get<0>(info.param).name) + "_of_" + std::get<1>(info.param).name;
    });

class OutputAndRunningJob : public job_test<> {};

// The same with a real worker: a long job whose files stay taken until it
// has stopped.
TEST_F(OutputAndRunningJob, FilesAreFreeAgainOnceTheJobIsFinal) {
    const std::string dir = work_.path();
    const std::string a_in = dir + "/a_in.mp4";
    const std::string a_out = dir + "/a_out.mkv";
    fs::copy_file(clip("long.mp4"), a_in);
    const std::string long_list = path_list(copies(a_in, 32));
    const std::string short_list = path_list(copies(clip("short.mp4"), 2));

    // Held at its second packet until it is cancelled.
    held_worker hold;
    hooks::pause_at(hooks::step::write_frame, 2);
    const int32_t a = kestrin_start(long_list.c_str(), a_out.c_str());
    ASSERT_EQ(a, 0);
    hooks::watch(&g_sessions[a]);
    EXPECT_EQ(kestrin_start(short_list.c_str(), a_in.c_str()), KESTRIN_BAD_ARGS);
    EXPECT_EQ(kestrin_start(short_list.c_str(), a_out.c_str()), KESTRIN_BAD_ARGS);
    ASSERT_EQ(wait_copying(a), JOB_RUNNING);
    // Now that the output exists, another name for it is caught as well.
    EXPECT_EQ(kestrin_start(short_list.c_str(), (dir + "/./a_out.mkv").c_str()), KESTRIN_BAD_ARGS);
    ASSERT_EQ(kestrin_status(a), JOB_RUNNING);
    EXPECT_FALSE(g_sessions[1].in_use) << "a refused start took a slot";

    kestrin_cancel(a);
    ASSERT_EQ(wait_final(a), JOB_CANCELLED);
    const int32_t b = kestrin_start(short_list.c_str(), a_out.c_str());
    ASSERT_EQ(b, 1);
    EXPECT_EQ(wait_final(b), JOB_DONE) << kestrin_result(b);
    const int32_t c = kestrin_start(short_list.c_str(), a_in.c_str());
    ASSERT_EQ(c, 2);
    EXPECT_EQ(wait_final(c), JOB_DONE) << kestrin_result(c);
}

} // namespace
} // namespace kestrin::test

namespace kestrin::test {
namespace {

// A worker's output appears at its path only once complete, so another
// spelling of an unfinished job's output is recognised by its folder.
TEST_F(OutputAndRunningJob, AnotherSpellingOfAnOutputNotYetWrittenIsRefused) {
    const std::string dir = work_.path();
    fs::create_directory(dir + "/sub");
    fs::create_directory_symlink(dir + "/sub", dir + "/via");
    record_image image;
    image.state = JOB_RUNNING;
    image.paths = copies(clip("short.mp4"), 2);
    image.out_path = dir + "/sub/pending.mkv";
    fill_record(0, image);

    const std::string list = path_list(copies(clip("short.mp4"), 2));
    for (const std::string &out : {dir + "/sub/./pending.mkv", dir + "//sub/pending.mkv",
                                   dir + "/via/pending.mkv", dir + "/sub/../sub/pending.mkv"})
        EXPECT_EQ(kestrin_start(list.c_str(), out.c_str()), KESTRIN_BAD_ARGS) << out;
    EXPECT_FALSE(g_sessions[1].in_use);
    const int32_t id = kestrin_start(list.c_str(), (dir + "/sub/other.mkv").c_str());
    ASSERT_EQ(id, 1);
    EXPECT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
}

} // namespace
} // namespace kestrin::test
