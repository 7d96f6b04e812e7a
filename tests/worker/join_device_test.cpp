// An output path that leads to a device: the job fails when the device
// refuses the bytes, and the path, which the job did not create, stays.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace kestrin::test {
namespace {

// The clips: the shelf's one-second clip, and two of one shape made here, so
// that the file during which the device first meets the bytes follows from
// their sizes alone.
//   small.mp4  0.2 s whose packets come to a few KiB, far less than what the
//              muxer holds before it writes anything out (32 KiB);
//   large.mp4  12 s whose packets come to hundreds of KiB, more than two
//              Matroska clusters' worth of 5 s each.
struct device_case {
    const char *name;
    const char *out_ext;
    std::vector<std::string> clips;
    const char *error;
};

void PrintTo(const device_case &c, std::ostream *os) {
    *os << c.name;
}

bool is_char_device(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The bytes of every packet of a file, added up, as ffprobe reads them.
int64_t payload_bytes(const std::string &path) {
    std::string out;
    EXPECT_EQ(run_command("ffprobe -v error -show_entries packet=size -of csv=p=0 " +
                              shell_quote(path),
                          &out),
              0);
    int64_t sum = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            sum += std::stoll(line);
    return sum;
}

class JoinOntoDevice : public shelf_test<testing::TestWithParam<device_case>> {
  protected:
    std::string clip(const std::string &name) {
        if (name == "av.mp4")
            return shelf_->get(name);
        const std::string path = shelf_->scratch(name);
        if (!file_exists(path)) {
            clip_spec shape;
            shape.width = 320;
            shape.height = 240;
            shape.seconds = name == "small.mp4" ? 0.2 : 12;
            shape.extra_args = {"-b:v", "300k"};
            make_clip(path, shape);
        }
        return path;
    }
};

TEST_P(JoinOntoDevice, FailsAndLeavesTheDevicePath) {
    const device_case &c = GetParam();
    ASSERT_TRUE(is_char_device("/dev/full"));
    // The muxer is chosen by the name, so the device is reached through a
    // link whose name carries the extension.
    const std::string out = shelf_->scratch(std::string(c.name) + "." + c.out_ext);
    std::filesystem::create_symlink("/dev/full", out);
    std::vector<std::string> inputs;
    for (const std::string &name : c.clips)
        inputs.push_back(clip(name));
    // The sizes the expectations stand on.
    if (c.clips[0] == "small.mp4") {
        ASSERT_LT(payload_bytes(inputs[0]), 16 * 1024);
    }
    if (c.clips.back() == "large.mp4") {
        ASSERT_GT(payload_bytes(inputs.back()), 256 * 1024);
    }

    join_job job(inputs, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_FAILED);
    EXPECT_EQ(job.error(), c.error);
    EXPECT_EQ(job.out_size_bytes(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(out)) << "the link was deleted";
    EXPECT_TRUE(is_char_device(out));
    EXPECT_TRUE(is_char_device("/dev/full"));
}

// The muxer's buffer takes a small output whole, so only the trailer's flush
// meets the device; the MP4 header is written out at once.
INSTANTIATE_TEST_SUITE_P(
    Formats, JoinOntoDevice,
    testing::Values(
        device_case{"mp4_header", "mp4", {"av.mp4", "av.mp4"}, "write header failed"},
        device_case{"mkv_trailer", "mkv", {"av.mp4", "av.mp4"}, "write trailer failed"},
        device_case{"ts_trailer", "ts", {"av.mp4", "av.mp4"}, "write trailer failed"},
        device_case{"mkv_frame_in_file_1", "mkv", {"large.mp4", "large.mp4"},
                    "write frame failed (file 1)"},
        device_case{"ts_frame_in_file_1", "ts", {"large.mp4", "large.mp4"},
                    "write frame failed (file 1)"},
        device_case{"mkv_frame_in_file_2", "mkv", {"small.mp4", "large.mp4"},
                    "write frame failed (file 2)"},
        device_case{"ts_frame_in_file_2", "ts", {"small.mp4", "large.mp4"},
                    "write frame failed (file 2)"}),
    [](const testing::TestParamInfo<device_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
