// The media files of one inspection test suite, each made the first time a
// test asks for it and removed with the suite.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kestrin::test {

// Names a test may ask for (see media_shelf.cpp for what each holds):
//   av, av_small, av_44k, av_mono, av_mpeg4, video_12_5 (clips with real codecs)
//   av_cropped, av_cropped_mkv (pictures cropped at their left and top)
//   av_10bit, av_444, av_aspect_2, av_top_first, av_bt709, av_hdr10,
//   av_baseline, av_high_4, flac_16, flac_24, flac_5_1, flac_5_1_side, mpeg2
//   (pictures and sound declared otherwise than av's)
//   av_init_segment, av_mpegh, mpeg2_unsized (edited: no packet, no channel
//   count, no picture size)
//   subs2, subs3, subs9_ass8, subs10, subs10_ass8, subs12, subs_attachment,
//   klv.ts, streamless_a, streamless_b, wav_a, wav_b, many (structural files)
//   garbage, empty, truncated, no_stream_info (broken files)
class media_shelf {
  public:
    const std::string &get(const std::string &name);
    // A path in the shelf's folder that nothing creates.
    std::string scratch(const std::string &name) const { return dir_.file(name); }
    const std::string &folder() const { return dir_.path(); }

  private:
    temp_dir dir_;
    std::map<std::string, std::string> made_;
};

// Gives a test suite one shelf, made before its first test and removed after
// its last. FFmpeg's own messages are silenced: the files are broken on
// purpose.
template <typename Base = testing::Test> class shelf_test : public Base {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite() {
        delete shelf_;
        shelf_ = nullptr;
    }
    // A name, not a std::string: a reference returned for a temporary
    // argument reads as dangling to newer compilers.
    static const std::string &media(const char *name) { return shelf_->get(name); }
    static inline media_shelf *shelf_ = nullptr;
};

void quiet_ffmpeg();

template <typename Base> void shelf_test<Base>::SetUpTestSuite() {
    quiet_ffmpeg();
    shelf_ = new media_shelf;
}

} // namespace kestrin::test
