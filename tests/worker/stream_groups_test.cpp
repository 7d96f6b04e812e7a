// The worker's own guard over IAMF's stream groups: a later input whose
// streams are bound otherwise than the first's (the check refuses such a
// list first, but a file may change after it was checked) ends the job
// before any packet of it is written, and no output is left.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrin::test {
namespace {

TEST(StreamGroups, LaterInputBoundOtherwiseEndsTheJob) {
    if (run_command("ffmpeg -hide_banner -h muxer=iamf 2>/dev/null | grep -q 'Muxer iamf'") != 0)
        GTEST_SKIP() << "this FFmpeg knows no IAMF stream groups";
    temp_dir dir;
    const std::string scalable = dir.file("scalable.mp4"), surround = dir.file("surround.mp4");
    ASSERT_TRUE(make_iamf(scalable, iamf_layers::stereo_then_surround));
    ASSERT_TRUE(make_iamf(surround, iamf_layers::surround));
    const std::string out = dir.file("joined.mp4");
    join_job job({scalable, surround}, out);
    job.run();
    EXPECT_EQ(job.state(), JOB_FAILED);
    EXPECT_EQ(job.error(), "stream groups differ in " + surround);
    EXPECT_EQ(job.current_file(), 2);
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace kestrin::test
