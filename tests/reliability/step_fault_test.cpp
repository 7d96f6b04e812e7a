// A join made to fail at each of its steps, the FFmpeg call there reporting
// a failure: the job ends with that step's text, what it opened is closed
// (the sanitizer build's leak check sees every test process end), and its
// folder is left exactly as it stood: the file at the output path byte for
// byte, and no temporary file beside it, whichever step failed.
#include "reliability/fault_hooks.h"
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace kestrin::test {
namespace {

struct step_case {
    const char *name;
    hooks::step at;
    int nth;           // 0: the first packet of the second input
    const char *error; // followed by the path of input `names`, when not 0
    int names;
    int os_errno = 0; // the system call's failure the hook gives, where it gives one
};
void PrintTo(const step_case &c, std::ostream *os) {
    *os << c.name;
}

class JoinStepFails : public testing::TestWithParam<step_case> {
  protected:
    static void SetUpTestSuite() {
        clips_ = new tiny_clips;
        // The first input hands over every packet ffprobe lists.
        packets_per_input_ = static_cast<int>(probe_packets(clips_->get("av.mkv")).size());
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    void SetUp() override { hooks::reset(); }
    void TearDown() override { hooks::reset(); }
    static tiny_clips *clips_;
    static int packets_per_input_;
};
tiny_clips *JoinStepFails::clips_ = nullptr;
int JoinStepFails::packets_per_input_ = 0;

TEST_P(JoinStepFails, EndsWithThatStepsTextAndCleansUp) {
    const step_case &c = GetParam();
    ASSERT_GT(packets_per_input_, 0);
    temp_dir work;
    const std::string first = work.file("first.mkv");
    const std::string second = work.file("second.mkv");
    copy_file(clips_->get("av.mkv"), first);
    copy_file(clips_->get("av.mkv"), second);
    const std::string out = work.file("out.mkv");
    write_file(out, "precious");
    const folder_picture left = picture_of(work.path());
    const int threads = thread_count();
    std::string error = c.error;
    if (c.names)
        error += c.names == 1 ? first : second;

    hooks::fail_at(c.at, c.nth ? c.nth : packets_per_input_ + 1);
    const join_outcome outcome = join_to_end({first, second}, out);
    EXPECT_EQ(outcome.state, JOB_FAILED);
    nlohmann::json expected{{"state", JOB_FAILED}, {"ok", false}, {"error", error}};
    // Beside the text, the operating system's reason where a system call failed.
    if (c.os_errno != 0) {
        expected["os_error"] = std::strerror(c.os_errno);
        expected["errno"] = c.os_errno;
    }
    EXPECT_EQ(outcome.result, expected);
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(changed_entries(left, picture_of(work.path())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, JoinStepFails,
    testing::Values(
        step_case{"open_first_input", hooks::step::open_input, 1, "cannot open ", 1},
        step_case{"read_first_input", hooks::step::read_stream_info, 1, "no stream info: ", 1},
        step_case{"create_output", hooks::step::create_output, 1, "cannot create output", 0},
        step_case{"add_first_stream", hooks::step::add_stream, 1, "new stream failed", 0},
        step_case{"copy_second_stream", hooks::step::copy_parameters, 2, "param copy failed", 0},
        step_case{"open_output", hooks::step::open_output, 1, "cannot open output file", 0},
        step_case{"write_header", hooks::step::write_header, 1, "write header failed", 0},
        step_case{"open_second_input", hooks::step::open_input, 2, "cannot open ", 2},
        step_case{"read_second_input", hooks::step::read_stream_info, 2, "no stream info: ", 2},
        step_case{"write_first_packet", hooks::step::write_frame, 1, "write frame failed (file 1)",
                  0},
        step_case{"write_first_packet_of_second_input", hooks::step::write_frame, 0,
                  "write frame failed (file 2)", 0},
        step_case{"write_trailer", hooks::step::write_trailer, 1, "write trailer failed", 0},
        // The hook's rename fails as one onto another file system does.
        step_case{"put_in_place", hooks::step::put_in_place, 1, "write trailer failed", 0, EXDEV}),
    [](const testing::TestParamInfo<step_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
