// What the reliability tests share: clips made once, joins driven through the
// public functions, JSON that may carry raw non-UTF-8 bytes, pictures of a
// folder to prove nothing else was touched, and the process's threads and
// heap to prove nothing was left behind.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::test {

// Tiny clips, each made on first use and removed with the shelf:
//   av.mkv, av.mp4  H.264 and AAC, 0.5 s at 96x64 (the MP4 with its index
//                   first, so a cut copy still opens)
//   late_index.mp4  the same with its index last, as the ffmpeg tool writes it
//   v.mkv           the same video without audio
//   mpeg4.mkv       MPEG-4 part 2 video and AAC, 0.5 s at 96x64
//   long.mkv        H.264 and AAC, 2 s, for joins that must be caught midway
class tiny_clips {
  public:
    const std::string &get(const std::string &name);
    std::string scratch(const std::string &name) const { return dir_.file(name); }

  private:
    temp_dir dir_;
    std::map<std::string, std::string> made_;
};

// A test fixture whose suite shares one shelf of tiny clips.
template <typename Base = testing::Test> class shared_clips_test : public Base {
  protected:
    static void SetUpTestSuite() { clips_ = new tiny_clips; }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    static inline tiny_clips *clips_ = nullptr;
};

// Waits, without a time limit (the test runner's timeout guards against a
// hang), until the job reaches a final state, and returns that state.
int wait_final(int32_t id);

// Parses a JSON text whose strings may hold raw bytes 0x80 to 0xFF, as the
// library passes caller bytes through: each such byte is read as the code
// point of the same value. Fails the current test when the text is no JSON.
nlohmann::json parse_bytes_json(const char *text);

// The bytes of a string value read by parse_bytes_json, back as they were.
std::string bytes_of(const nlohmann::json &value);

// What JSON escaping keeps of a text: everything but the control bytes.
std::string without_controls(const std::string &text);

// FFmpeg's text for an error code.
std::string ffmpeg_error_text(int code);

// Bytes that are no UTF-8: a lone lead byte, a byte never used, a cut
// sequence and a stray continuation byte.
inline const std::string not_utf8 = "\xff\xfe\xc3(\x80";

// The texts the join worker may leave in a failed job, by prefix.
bool documented_job_error(const std::string &text);

// The entries below a folder with their kind, size and contents, to show that
// a run changed nothing there but the paths it was allowed to.
using folder_picture = std::map<std::string, std::string>;
folder_picture picture_of(const std::string &folder);

// Names of entries that differ between two pictures.
std::vector<std::string> changed_entries(const folder_picture &before, const folder_picture &after);

// Threads of this process now.
int thread_count();

// Heap bytes in use now, as the active allocator counts them.
std::size_t heap_in_use();

// Whether that count can be compared at all. ThreadSanitizer's adds up its
// threads' caches as they stand, which, with threads started and ended on
// every check, came out up to hundreds of kilobytes off, either way, in
// about one run of five, even read twice alike: its builds leave heap
// counting to the release and AddressSanitizer builds.
bool heap_is_counted();

// How far two counts of the same live blocks may lie apart. The C library's
// allocator hands out a whole free chunk when the piece left over would be too
// small to stand alone, so with several threads allocating side by side the
// bytes it counts move by a granule or two from run to run; a leak grows with
// every join instead. The sanitizers count requested bytes: no slack there.
std::size_t heap_slack();

// Copies a file, optionally keeping only its first `bytes` bytes.
void copy_file(const std::string &from, const std::string &to,
               std::optional<std::size_t> bytes = std::nullopt);

// Starts a join of `inputs` into `out` and returns its final state, its result
// text and the job id, freeing the job afterwards unless asked not to.
struct join_outcome {
    int32_t id = -1;
    int state = -1;
    nlohmann::json result;
};
join_outcome join_to_end(const std::vector<std::string> &inputs, const std::string &out,
                         bool free_after = true);

// The inputs as one path list.
std::string path_list(const std::vector<std::string> &paths);

} // namespace kestrin::test
