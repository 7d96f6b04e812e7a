// A join takes what the check read of each input, once it has proved that
// the path still names the file that was read; a file replaced, rewritten or
// touched since is read again, and a deleted one fails the job with the
// usual text. The worker is held just before it opens its first input while
// a file changes, and its reads of stream information are counted.
#include "reliability/fault_hooks.h"
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace kestrin::test {
namespace {

enum class change {
    none,
    same_bytes_renamed_over,
    other_clip_renamed_over,
    rewritten_in_place,
    touched,
    // Each of these changes one part of what identifies the file and keeps
    // every other part: the size (rewritten in place with its time put
    // back), the inode (a copy keeping the time, as cp -p or rsync make),
    // the modification time within its second.
    resized_keeping_time,
    copied_keeping_time,
    touched_within_the_second,
    deleted
};

struct kept_case {
    const char *name;
    const char *clip; // both inputs start as copies of it
    int input;        // 1 or 2: the input that changes
    change what;
    int worker_reads; // reads of stream information the worker makes
};
void PrintTo(const kept_case &c, std::ostream *os) {
    *os << c.name;
}

class KeptRead : public testing::TestWithParam<kept_case> {
  protected:
    static void SetUpTestSuite() {
        shelf_ = new temp_dir;
        clip_spec longer;
        clip_spec shorter;
        shorter.seconds = 0.6;
        ASSERT_TRUE(make_clip(shelf_->file("a.mp4"), longer));
        ASSERT_TRUE(make_clip(shelf_->file("other.mp4"), shorter));
        ASSERT_TRUE(make_clip(shelf_->file("a.mkv"), longer));
        ASSERT_TRUE(make_clip(shelf_->file("other.mkv"), shorter));
    }
    static void TearDownTestSuite() {
        delete shelf_;
        shelf_ = nullptr;
    }
    static std::string shelf(const std::string &name) { return shelf_->file(name); }

    // Changes the file at `path` as a program editing or replacing it would.
    static void apply(change what, const std::string &path, const std::string &ext,
                      const temp_dir &work) {
        const std::string staged = work.file("staged" + ext);
        switch (what) {
        case change::none:
            return;
        case change::same_bytes_renamed_over:
            copy_file(path, staged);
            std::filesystem::rename(staged, path);
            return;
        case change::other_clip_renamed_over:
            copy_file(shelf("other" + ext), staged);
            std::filesystem::rename(staged, path);
            return;
        case change::rewritten_in_place: {
            // The same inode with other bytes, as an editor saving in place.
            const std::string bytes = read_file(shelf("other" + ext));
            const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
            return;
        }
        case change::touched: {
            // Only the modification time moves, a second into the future.
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            return;
        }
        case change::resized_keeping_time: {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            apply(change::rewritten_in_place, path, ext, work);
            set_times(path, st.st_atim, st.st_mtim);
            struct stat now;
            ASSERT_EQ(stat(path.c_str(), &now), 0);
            ASSERT_EQ(now.st_ino, st.st_ino);
            ASSERT_NE(now.st_size, st.st_size);
            return;
        }
        case change::copied_keeping_time: {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            copy_file(path, staged);
            set_times(staged, st.st_atim, st.st_mtim);
            std::filesystem::rename(staged, path);
            struct stat now;
            ASSERT_EQ(stat(path.c_str(), &now), 0);
            ASSERT_NE(now.st_ino, st.st_ino);
            ASSERT_EQ(now.st_size, st.st_size);
            return;
        }
        case change::touched_within_the_second: {
            // A millisecond on, or back where that would reach the next second.
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            timespec moved = st.st_mtim;
            moved.tv_nsec += moved.tv_nsec < 500'000'000 ? 1'000'000 : -1'000'000;
            set_times(path, st.st_atim, moved);
            return;
        }
        case change::deleted:
            std::filesystem::remove(path);
            return;
        }
    }

    // Sets a file's access and modification times, and checks that the file
    // system kept the modification time to the nanosecond.
    static void set_times(const std::string &path, timespec accessed, timespec modified) {
        const timespec times[2] = {accessed, modified};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_mtim.tv_sec, modified.tv_sec);
        ASSERT_EQ(st.st_mtim.tv_nsec, modified.tv_nsec);
    }

    static temp_dir *shelf_;
};
temp_dir *KeptRead::shelf_ = nullptr;

TEST_P(KeptRead, IsTakenOnlyForTheFileThatWasRead) {
    const kept_case &c = GetParam();
    held_worker hold;
    temp_dir work;
    const std::string ext = std::filesystem::path(c.clip).extension();
    const std::string first = work.file("first" + ext);
    const std::string second = work.file("second" + ext);
    copy_file(shelf(c.clip), first);
    copy_file(shelf(c.clip), second);
    const std::string out = work.file("out" + ext);
    const std::string changed = c.input == 1 ? first : second;

    hooks::pause_at(hooks::step::open_input, 1);
    const int32_t id = kestrin_start(path_list({first, second}).c_str(), out.c_str());
    ASSERT_GE(id, 0);
    hooks::watch(&g_sessions[id]);
    ASSERT_TRUE(hooks::wait_paused(&g_sessions[id]));
    apply(c.what, changed, ext, work);
    // The pictures of the inputs as they stand when the worker reads them.
    auto pictures = [](const std::string &path) {
        const std::vector<probed_packet> packets = probe_packets(path);
        return std::count_if(packets.begin(), packets.end(),
                             [](const probed_packet &p) { return p.stream == 0; });
    };
    const auto expected_pictures =
        c.what == change::deleted ? 0 : pictures(first) + pictures(second);
    hooks::release();

    const int state = wait_final(id);
    const nlohmann::json result = parse_bytes_json(kestrin_result(id));
    kestrin_free(id);
    EXPECT_EQ(hooks::calls(hooks::step::read_stream_info), c.worker_reads);
    if (c.what == change::deleted) {
        EXPECT_EQ(state, JOB_FAILED);
        EXPECT_EQ(result.value("error", ""), "cannot open " + changed);
        EXPECT_FALSE(file_exists(out));
        return;
    }
    ASSERT_EQ(state, JOB_DONE) << result.dump();
    EXPECT_EQ(pictures(out), expected_pictures);
    const decode_report decoded = decode_all(out);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KeptRead,
    testing::Values(
        kept_case{"unchanged", "a.mp4", 1, change::none, 0},
        kept_case{"first_copied_over_itself", "a.mp4", 1, change::same_bytes_renamed_over, 1},
        kept_case{"first_replaced", "a.mp4", 1, change::other_clip_renamed_over, 1},
        kept_case{"first_rewritten_in_place", "a.mp4", 1, change::rewritten_in_place, 1},
        kept_case{"first_touched", "a.mp4", 1, change::touched, 1},
        kept_case{"first_deleted", "a.mp4", 1, change::deleted, 0},
        kept_case{"first_resized_keeping_its_time", "a.mp4", 1, change::resized_keeping_time, 1},
        kept_case{"first_copied_keeping_its_time", "a.mp4", 1, change::copied_keeping_time, 1},
        kept_case{"first_touched_within_the_second", "a.mp4", 1, change::touched_within_the_second, 1},
        kept_case{"second_copied_keeping_its_time", "a.mp4", 2, change::copied_keeping_time, 1},
        kept_case{"second_replaced", "a.mp4", 2, change::other_clip_renamed_over, 1},
        kept_case{"second_rewritten_in_place", "a.mp4", 2, change::rewritten_in_place, 1},
        kept_case{"second_deleted", "a.mp4", 2, change::deleted, 0},
        // Matroska H.264 timestamps come out of the worker's own read.
        kept_case{"matroska_h264_unchanged", "a.mkv", 1, change::none, 2},
        kept_case{"matroska_h264_second_replaced", "a.mkv", 2, change::other_clip_renamed_over, 2}),
    [](const testing::TestParamInfo<kept_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
