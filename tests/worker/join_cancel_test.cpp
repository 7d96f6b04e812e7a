// A job whose cancel flag is already set when its worker starts: it opens
// everything, stops at the first packet, and leaves the output path as it
// found it, with no temporary file beside it.
#include "worker/join_support.h"

#include <gtest/gtest.h>

namespace kestrin::test {
namespace {

struct cancel_case {
    const char *name;
    const char *out_name;
    bool out_stands_before;
};

void PrintTo(const cancel_case &c, std::ostream *os) {
    *os << c.name;
}

class JoinCancel : public shelf_test<testing::TestWithParam<cancel_case>> {};

TEST_P(JoinCancel, StopsAtTheFirstPacketAndLeavesThePathAsItWas) {
    const cancel_case &c = GetParam();
    const std::string clip = shelf_->get("av.mp4");
    const std::string out = shelf_->scratch(c.out_name);
    if (c.out_stands_before)
        write_file(out, "an older file");

    const std::vector<std::string> before = folder_names(shelf_->scratch(""));
    join_job job({clip, clip}, out);
    job.record().cancel.store(1);
    job.run();
    EXPECT_EQ(folder_names(shelf_->scratch("")), before);
    EXPECT_EQ(job.state(), JOB_CANCELLED);
    EXPECT_EQ(job.error(), "");
    EXPECT_EQ(job.current_file(), 1);
    EXPECT_EQ(job.packets(), 0);
    EXPECT_EQ(job.processed_ms(), 0);
    EXPECT_EQ(job.out_size_bytes(), 0);
    EXPECT_EQ(job.record().elapsed_ms.load(), 0);
    if (c.out_stands_before)
        EXPECT_EQ(read_file(out), "an older file");
    else
        EXPECT_FALSE(file_exists(out));
}

INSTANTIATE_TEST_SUITE_P(Outputs, JoinCancel,
                         testing::Values(cancel_case{"new_mp4", "new.mp4", false},
                                         cancel_case{"new_mkv", "new.mkv", false},
                                         cancel_case{"over_older_ts", "older.ts", true}),
                         [](const testing::TestParamInfo<cancel_case> &info) {
                             return std::string(info.param.name);
                         });

// The flag is looked at only after a packet has been read: inputs without
// packets (a metadata file has no streams at all) never show it to the worker.
class JoinCancelUnseen : public shelf_test<> {
  protected:
    static std::string packetless_input() {
        const std::string path = shelf_->scratch("no-packets.txt");
        write_file(path, ";FFMETADATA1\ntitle=none\n");
        return path;
    }
};

TEST_F(JoinCancelUnseen, JobWithoutPacketsCompletesAndKeepsItsOutput) {
    const std::string in = packetless_input();
    const std::string out = shelf_->scratch("kept.ffmeta");
    join_job job({in, in}, out);
    job.record().cancel.store(1);
    job.run();
    EXPECT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.current_file(), 2);
    EXPECT_TRUE(file_exists(out));
}

TEST_F(JoinCancelUnseen, MissingLaterInputStillFails) {
    const std::string in = packetless_input();
    const std::string missing = shelf_->scratch("gone.txt");
    const std::string out = shelf_->scratch("failed.ffmeta");
    join_job job({in, missing}, out);
    job.record().cancel.store(1);
    job.run();
    EXPECT_EQ(job.state(), JOB_FAILED);
    EXPECT_EQ(job.error(), "cannot open " + missing);
    EXPECT_FALSE(file_exists(out));
}

} // namespace
} // namespace kestrin::test
