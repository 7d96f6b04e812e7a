// The chapters of every input, each moved to where its input starts on the
// output timeline, and where asked one chapter per input. They are handed to the output just before its trailer:
// the Matroska muxer writes chapters it did not have at the header there,
// and the MP4/MOV muxers read them there for both their chapter lists,
// while the start of a later input is known only once the inputs before it
// have been copied.
#pragma once

#include "ffmpeg_owners.h"
#include "worker/join_options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin {

class chapter_list {
  public:
    explicit chapter_list(chapter_mode mode = chapter_mode::keep) : mode_(mode) {}
    chapter_list(const chapter_list &) = delete;
    chapter_list &operator=(const chapter_list &) = delete;
    ~chapter_list();

    // Takes the chapters of the current input, whose time `base_us` the join
    // puts at `start_us` on the output timeline; the first input also names
    // the part before the first chapter where the output needs one. False
    // when out of memory.
    bool add_input(const AVFormatContext *input, int64_t start_us, int64_t base_us);

    // Gives the output every chapter taken (it frees them from then on),
    // after a chapter from 0 where its format needs one; the last input
    // ends at `end_us`. False when out of memory; the output then has none
    // of them.
    bool hand_over(AVFormatContext *output, int64_t end_us);

  private:
    // Where the output's format cannot start its first chapter after 0,
    // gives the time before it a chapter of its own.
    bool lead_in(const AVOutputFormat *format);
    // One chapter per input, its own ones after it: in start order, each
    // ending where the next begins, and an input's own chapter that starts
    // with the input folded into the input's.
    // False when out of memory.
    bool lay_out_inputs(int64_t end_us);

    struct taken {
        AVChapter *chapter;
        bool of_input; // one made for its input, not one the input had
    };

    chapter_mode mode_;
    std::vector<taken> chapters_;
    std::string first_title_; // for that chapter
    bool seen_first_ = false;
};

} // namespace kestrin
