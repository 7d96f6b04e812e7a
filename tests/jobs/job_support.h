// What the job tests share: clips made on first use, path lists, waiting for
// a job through the public calls, and records filled by hand for the exact
// shapes of the reports.
#pragma once

#include "support/test_support.h"
#include "worker/session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrin::test {

// The clips of one test program, each made the first time a test asks for it:
//   short.mp4        64x48 H.264 with B-frames and AAC, 1 s
//   short_mpeg4.mp4  the same with MPEG-4 video (mpeg4), so it cannot follow
//                    short.mp4
//   long.mp4         64x48 H.264 at 250 frames a second and AAC, 30 s, made
//                    by looping one encoded second: a job of many copies of
//                    it copies packets long enough to be watched, cancelled
//                    and freed on the way, without a big file
class job_clips {
  public:
    const std::string &get(const std::string &name);
    const std::string &folder() const { return dir_.path(); }

  private:
    temp_dir dir_;
    std::map<std::string, std::string> made_;
};

// Gives a test suite its clips (made at most once per suite) and a scratch
// folder per test, and leaves the job table as each test found it: every
// slot free before, every slot still taken freed after.
template <typename Base = testing::Test> class job_test : public Base {
  protected:
    static void SetUpTestSuite() { clips_ = new job_clips; }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    void SetUp() override;
    void TearDown() override;

    std::string scratch(const std::string &name) const { return work_.file(name); }
    const std::string &clip(const std::string &name) const { return clips_->get(name); }

    static inline job_clips *clips_ = nullptr;
    temp_dir work_;
};

// The list text kestrin_start takes: the paths joined by line feeds.
std::string path_list(const std::vector<std::string> &paths);

// n copies of one path.
std::vector<std::string> copies(const std::string &path, int n);

// Polls kestrin_status every millisecond until the job is in a final state
// (or the id is invalid) and returns that state.
int32_t wait_final(int32_t id);

// Polls until the job has handed packets to the muxer or has ended, and
// returns its state then: JOB_RUNNING means it is copying.
int32_t wait_copying(int32_t id);

// The container duration of a file in whole milliseconds, as ffprobe reads
// it.
int64_t probed_duration_ms(const std::string &path);

// A path of exactly `length` bytes: `base`, folders of 150 bytes (made on
// disk) and a last name ending in `tail`.
std::string path_of_length(const std::string &base, std::size_t length, const std::string &tail);

// The content of one job record, for records filled by hand. Such records
// have no worker thread: they stand for a job seen at one moment.
struct record_image {
    int32_t state = JOB_PENDING;
    std::vector<std::string> paths;
    std::string out_path;
    int32_t current_file = 0;
    int64_t processed_ms = 0;
    int64_t total_ms = 0;
    int64_t packets = 0;
    int64_t out_size_bytes = 0;
    int64_t elapsed_ms = 0;
    std::string error;
    // The figures beyond the first ones every report has carried.
    struct ended {
        int file = 0; // from 1
        input_ending how = input_ending::short_of_length;
        int64_t ended_ms = 0, length_ms = 0;
        int read_error = 0;
    };
    int64_t written_ms = 0;
    std::vector<ended> endings;
    int32_t os_errno = 0;
    std::string removed; // the JSON strings, joined by commas
    int32_t removed_count = 0;
};

// Takes slot `id` for the image, zeroed first as kestrin_start does.
void fill_record(int32_t id, const record_image &image);

// Frees every occupied slot: through kestrin_free, or by hand for records
// filled by hand.
void free_all_slots();

bool all_slots_free();

template <typename Base> void job_test<Base>::SetUp() {
    ASSERT_TRUE(all_slots_free()) << "a test before this one left a slot taken";
}

template <typename Base> void job_test<Base>::TearDown() {
    free_all_slots();
}

} // namespace kestrin::test
