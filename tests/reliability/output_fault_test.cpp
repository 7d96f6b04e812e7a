// Outputs that cannot be written: a full device, a read-only file system, a
// missing folder, a path through a file, a folder standing at the output
// path, a name no muxer claims. Each job fails with its documented text,
// beside it the operating system's reason where a system call failed, and
// leaves everything but its own output path as it was; what stood at the
// output path before a failure that precedes the header survives it.
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kestrin::test {
namespace {

class OutputFault : public testing::Test {
  protected:
    static void SetUpTestSuite() { clips_ = new tiny_clips; }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    // Joins two clips into `out`, expecting a failure (`refused` by
    // kestrin_start itself, before any worker ran, or not); returns its error
    // text after checking that nothing in the work folder but `out` changed.
    std::string failed_join(const std::string &out, bool refused = false) {
        const std::string clip = clips_->get("av.mkv");
        folder_picture before = picture_of(work_.path());
        const folder_picture clips_before = picture_of(clips_->scratch(""));
        const join_outcome outcome = join_to_end({clip, clip}, out);
        EXPECT_EQ(outcome.state, JOB_FAILED) << outcome.result.dump();
        // The three fields of a failure, then the reason and its number, or
        // nothing; a start that refused the job says so instead.
        const std::size_t keys = outcome.result.size() - (refused ? 1u : 0u);
        EXPECT_TRUE(keys == 3u || (keys == 5u && outcome.result.contains("os_error") &&
                                   outcome.result.contains("errno")))
            << outcome.result.dump();
        EXPECT_EQ(outcome.result.value("refused", false), refused) << outcome.result.dump();
        os_error_ = outcome.result.value("os_error", "");
        errno_ = outcome.result.value("errno", 0);
        folder_picture after = picture_of(work_.path());
        before.erase(out);
        after.erase(out);
        EXPECT_EQ(changed_entries(before, after), std::vector<std::string>{});
        EXPECT_EQ(changed_entries(clips_before, picture_of(clips_->scratch(""))),
                  std::vector<std::string>{});
        return outcome.result.value("error", "");
    }

    // The reason of the last failed_join, "" and 0 where it had none.
    std::string os_error_;
    int errno_ = 0;

    static tiny_clips *clips_;
    temp_dir work_;
};
tiny_clips *OutputFault::clips_ = nullptr;

bool is_full_device(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
           minor(st.st_rdev) == 7;
}

// The full device is reached through a node of its own in the work folder,
// whose name picks the muxer: whatever the worker does to its output path
// happens to that node, never to /dev/full.
class FullDevice : public OutputFault, public testing::WithParamInterface<const char *> {};

TEST_P(FullDevice, FailsWritingAndLeavesTheSystemDevice) {
    ASSERT_TRUE(is_full_device("/dev/full"));
    const std::string out = work_.file(std::string("full.") + GetParam());
    if (mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << ")";
    const std::string error = failed_join(out);
    EXPECT_TRUE(error == "write header failed" || error == "write trailer failed" ||
                error.rfind("write frame failed (file ", 0) == 0)
        << error;
    EXPECT_TRUE(is_full_device("/dev/full"));
    EXPECT_EQ(errno_, ENOSPC);
    EXPECT_EQ(os_error_, "No space left on device");
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDevice, testing::Values("mkv", "mp4", "ts"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// Folder permissions do not stop root, so a read-only file system stands for
// a folder that cannot be written. It is mounted in a mount namespace of this
// test process alone, and goes with it.
TEST_F(OutputFault, ReadOnlyFileSystemFailsAtOpeningTheOutput) {
    if (unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no private mount namespace (" << std::strerror(errno)
                     << "): the read-only case needs one";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "cannot make mounts private (" << std::strerror(errno) << ")";
    const std::string folder = work_.file("read-only");
    std::filesystem::create_directory(folder);
    if (mount("kestrin-ro", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only file system (" << std::strerror(errno) << ")";

    EXPECT_EQ(failed_join(folder + "/out.mkv"), "cannot open output file");
    EXPECT_EQ(errno_, EROFS);
    EXPECT_EQ(os_error_, "Read-only file system");
    EXPECT_FALSE(file_exists(folder + "/out.mkv"));
    umount(folder.c_str());
}

struct path_case {
    const char *name;
    // Makes what stands in the work folder and returns the output path.
    std::string (*make)(const temp_dir &);
    const char *error;
    int os_errno; // the system call's failure behind it, 0 for none
    bool refused = false; // by kestrin_start, before any file is opened
};
void PrintTo(const path_case &c, std::ostream *os) {
    *os << c.name;
}

class UnwritablePath : public OutputFault, public testing::WithParamInterface<path_case> {};

TEST_P(UnwritablePath, FailsEarlyAndLeavesWhatStandsThere) {
    const path_case &c = GetParam();
    const std::string out = c.make(work_);
    const folder_picture before = picture_of(work_.path());
    EXPECT_EQ(failed_join(out, c.refused), c.error);
    EXPECT_EQ(errno_, c.os_errno);
    EXPECT_EQ(os_error_, c.os_errno == 0 ? "" : std::strerror(c.os_errno));
    EXPECT_EQ(changed_entries(before, picture_of(work_.path())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritablePath,
    testing::Values(path_case{"missing_folder",
                              [](const temp_dir &w) { return w.file("no/such/out.mkv"); },
                              "cannot open output file", ENOENT},
                    path_case{"through_a_file",
                              [](const temp_dir &w) {
                                  write_file(w.file("plain.txt"), "keep");
                                  return w.file("plain.txt/out.mkv");
                              },
                              "cannot open output file", ENOTDIR},
                    path_case{"empty_folder_at_the_path",
                              [](const temp_dir &w) {
                                  std::filesystem::create_directory(w.file("folder.mkv"));
                                  return w.file("folder.mkv");
                              },
                              "cannot open output file", EISDIR},
                    path_case{"full_folder_at_the_path",
                              [](const temp_dir &w) {
                                  std::filesystem::create_directory(w.file("folder.mp4"));
                                  write_file(w.file("folder.mp4/inside"), "keep");
                                  return w.file("folder.mp4");
                              },
                              "cannot open output file", EISDIR},
                    // Nobody reads from it: opening it would wait for a reader for ever.
                    path_case{"named_pipe_at_the_path",
                              [](const temp_dir &w) {
                                  EXPECT_EQ(mkfifo(w.file("pipe.mkv").c_str(), 0600), 0);
                                  return w.file("pipe.mkv");
                              },
                              "cannot open output file", 0},
                    path_case{"name_no_muxer_claims",
                              [](const temp_dir &w) {
                                  write_file(w.file("out.nosuchformat"), "keep");
                                  return w.file("out.nosuchformat");
                              },
                              "cannot create output", 0, true},
                    path_case{"no_extension",
                              [](const temp_dir &w) {
                                  write_file(w.file("out"), "keep");
                                  return w.file("out");
                              },
                              "cannot create output", 0, true}),
    [](const testing::TestParamInfo<path_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
