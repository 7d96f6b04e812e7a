// What the worker tests share: a record filled by hand and run through the
// worker, clips made on first use, and an independent view of the output.
#pragma once

#include "support/test_support.h"
#include "worker/session.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::test {

// One job record as kestrin_start would leave it: inputs and output filled,
// every other field zero.
class join_job {
  public:
    join_job(const std::vector<std::string> &inputs, const std::string &out_path);

    // Runs the worker on a thread of its own and waits for it to end.
    void run();

    session &record() { return *record_; }
    int state() const { return record_->state.load(std::memory_order_acquire); }
    std::string error() const { return record_->error; }
    int current_file() const { return record_->current_file.load(); }
    int64_t processed_ms() const { return record_->processed_ms.load(); }
    int64_t packets() const { return record_->packets.load(); }
    int64_t out_size_bytes() const { return record_->out_size_bytes.load(); }

  private:
    std::unique_ptr<session> record_;
};

// One stream as ffprobe reads it.
struct probed_stream {
    bool audio = false;
    bool video = false;
    int sample_rate = 0;
    double tick = 0; // the stream's time base, in seconds
    // Audio, when its frames were decoded: the samples of the longest frame,
    // which is what every packet of a codec with fixed frames decodes to.
    int64_t frame_samples = 0;
};

// The file as ffprobe reads it.
struct probed_file {
    double duration = 0; // seconds, from the container
    int streams = 0;
    std::vector<probed_stream> info;                 // per stream
    std::vector<std::vector<probed_packet>> packets; // per stream, in file order
};
// With `decode_audio` the audio frames are decoded for their lengths.
probed_file probe_file(const std::string &path, bool decode_audio = false);

// The clips of one test suite, each made the first time a test asks for it
// and removed with the suite. Names are those of clip_catalogue().
class clip_shelf {
  public:
    const std::string &get(const std::string &name);
    std::string scratch(const std::string &name) const { return dir_.file(name); }
    // The clip as probe_file reads it with its audio decoded, read once.
    const probed_file &probed(const std::string &name);

  private:
    temp_dir dir_;
    std::map<std::string, std::string> made_;
    std::map<std::string, probed_file> probed_;
};

// Gives a test suite one shelf, made before its first test and removed
// after its last, so each clip is made at most once per suite.
template <typename Base = testing::Test, typename Shelf = clip_shelf>
class shelf_test : public Base {
  protected:
    static void SetUpTestSuite() { shelf_ = new Shelf; }
    static void TearDownTestSuite() {
        delete shelf_;
        shelf_ = nullptr;
    }
    static inline Shelf *shelf_ = nullptr;
};

// How the named clips are made (the container follows the name's extension):
//   av.mp4, av_short.mp4  H.264 with B-frames and AAC; 1 s and 0.6 s
//   av.mkv, av_short.mkv  the same in Matroska, which keeps no decoding times
//   v.mp4                 H.264 alone
//   av_mpeg4.mp4          MPEG-4 part 2 video and AAC
//   av_pcm.mkv            H.264 and PCM audio, which the MP4 muxer stores from FFmpeg 7.0 on
//   av_alaw.mkv           H.264 and A-law audio, which no MP4 muxer stores
//   mjpeg.mkv             0.2 s of Motion JPEG alone
//   ava.mp4               H.264, AAC and a second AAC stream
//   v9a.mkv, v9a.mp4      H.264 and nine AAC streams
//   v9a_mp2.mkv           the same with MP2 as the last stream
const std::map<std::string, clip_spec> &clip_catalogue();

// Presentation times of one stream, sorted.
std::vector<double> sorted_pts(const std::vector<probed_packet> &packets);

} // namespace kestrin::test
