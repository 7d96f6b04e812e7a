// Outputs off the common road: inputs without streams, and muxers that
// write files of their own instead of the one at the output path.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace kestrin::test {
namespace {

class JoinSpecialOutput : public shelf_test<> {
  protected:
    // A metadata file: libavformat opens it as an input with no streams.
    static std::string streamless_input() {
        const std::string path = shelf_->scratch("no-streams.txt");
        write_file(path, ";FFMETADATA1\ntitle=none\n");
        return path;
    }
};

TEST_F(JoinSpecialOutput, NoStreamsCompleteWhereTheMuxerTakesThem) {
    const std::string in = streamless_input();
    const std::string out = shelf_->scratch("joined.ffmeta");
    join_job job({in, in}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.current_file(), 2);
    EXPECT_EQ(job.packets(), 0);
    EXPECT_EQ(job.processed_ms(), 0);
    EXPECT_EQ(job.out_size_bytes(), static_cast<int64_t>(std::filesystem::file_size(out)));
}

TEST_F(JoinSpecialOutput, NoStreamsFailAtTheHeaderOfAMuxerThatNeedsOne) {
    const std::string in = streamless_input();
    const std::string out = shelf_->scratch("joined.mkv");
    join_job job({in, in}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_FAILED);
    EXPECT_EQ(job.error(), "write header failed");
    EXPECT_FALSE(file_exists(out));
}

// The image muxer opens one file per packet itself; nothing is written at
// the pattern path, so there is nothing there to measure.
TEST_F(JoinSpecialOutput, MuxerWithItsOwnFilesWritesOnePerPacket) {
    const std::string in = shelf_->get("mjpeg.mkv");
    const std::string pattern = shelf_->scratch("frame-%03d.jpg");
    join_job job({in, in}, pattern);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.out_size_bytes(), 0);
    EXPECT_FALSE(file_exists(pattern));
    const int64_t per_input = static_cast<int64_t>(probe_file(in).packets.at(0).size());
    EXPECT_EQ(job.packets(), 2 * per_input);
    for (int64_t n = 1; n <= 2 * per_input; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03d.jpg", static_cast<int>(n));
        EXPECT_TRUE(file_exists(shelf_->scratch(name))) << name;
    }
}

// Such a muxer opens its files through the output's own protocol list, so a
// pattern naming another protocol (here stdout) is refused at the first
// packet, which is still counted.
TEST_F(JoinSpecialOutput, MuxerWithItsOwnFilesKeepsToLocalFiles) {
    const std::string in = shelf_->get("mjpeg.mkv");
    join_job job({in, in}, "pipe:frame-%03d.jpg");
    job.run();
    ASSERT_EQ(job.state(), JOB_FAILED);
    EXPECT_EQ(job.error(), "write frame failed (file 1)");
    EXPECT_EQ(job.packets(), 1);
}

} // namespace
} // namespace kestrin::test
