// A FIFO at the output path would block the worker's open until a reader
// came, which may be never; the job must fail at once and leave it standing.
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrin::test {
namespace {

class JoinFifoOutput : public shelf_test<> {};

TEST_F(JoinFifoOutput, FailsAtOnceAndLeavesTheFifo) {
    const std::string in = shelf_->get("av.mp4");
    const std::string out = shelf_->scratch("waiting.mkv");
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    join_job job({in, in}, out);
    job.run();
    EXPECT_EQ(job.state(), JOB_FAILED);
    EXPECT_EQ(job.error(), "cannot open output file");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
} // namespace kestrin::test
