// An output path that leads to a device: the job fails when the device
// refuses the bytes, and the path, which the job did not create, stays.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace kestrin::test {
namespace {

struct device_case {
    const char *name;
    const char *out_ext;
    int inputs;
    // The step at which the full device shows: the muxer's buffer takes a
    // small output whole, so only the trailer's flush meets the device.
    const char *error; // "write frame failed" is followed by " (file N)"
};

void PrintTo(const device_case &c, std::ostream *os) {
    *os << c.name;
}

bool is_char_device(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

class JoinOntoDevice : public shelf_test<testing::TestWithParam<device_case>> {};

TEST_P(JoinOntoDevice, FailsAndLeavesTheDevicePath) {
    const device_case &c = GetParam();
    ASSERT_TRUE(is_char_device("/dev/full"));
    // The muxer is chosen by the name, so the device is reached through a
    // link whose name carries the extension.
    const std::string out = shelf_->scratch(std::string(c.name) + "." + c.out_ext);
    std::filesystem::create_symlink("/dev/full", out);
    const std::string clip = shelf_->get("av.mp4");

    join_job job(std::vector<std::string>(static_cast<std::size_t>(c.inputs), clip), out);
    job.run();
    ASSERT_EQ(job.state(), JOB_FAILED);
    std::string expected = c.error;
    if (expected == "write frame failed")
        expected += " (file " + std::to_string(job.current_file()) + ")";
    EXPECT_EQ(job.error(), expected);
    EXPECT_EQ(job.out_size_bytes(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(out)) << "the link was deleted";
    EXPECT_TRUE(is_char_device(out));
    EXPECT_TRUE(is_char_device("/dev/full"));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JoinOntoDevice,
    testing::Values(device_case{"mp4_header", "mp4", 2, "write header failed"},
                    device_case{"mkv_trailer", "mkv", 2, "write trailer failed"},
                    device_case{"ts_trailer", "ts", 2, "write trailer failed"},
                    device_case{"mkv_frame", "mkv", 12, "write frame failed"},
                    device_case{"ts_frame", "ts", 12, "write frame failed"}),
    [](const testing::TestParamInfo<device_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
