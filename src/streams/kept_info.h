// What one read of a file's stream information found, kept so that a join
// can take it instead of reading the same file again.
#pragma once

#include "ffmpeg_owners.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <sys/types.h>

namespace kestrin {

// What tells one version of a file from another: a file replaced at its
// path has another inode, one written in place another size or time.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
};

bool same_identity(const file_identity &a, const file_identity &b);

// Opens `path` as open_local_input does, and for a regular file also tells
// which file was opened: FFmpeg reads it through a descriptor whose identity
// is taken with fstat, so no rename after that look can put another file
// behind the context. `identified` is false when the identity is unknown.
int open_identified_input(const char *path, input_context &out, file_identity &id,
                          bool &identified);

struct kept_stream {
    codec_parameters par;
    AVRational time_base{};
    AVRational avg_frame_rate{};
    AVRational r_frame_rate{};
    AVRational sample_aspect_ratio{};
    int64_t start_time = 0;
    int64_t duration = 0;
    int64_t nb_frames = 0;
    int disposition = 0;
    int nb_side_data = 0;
};

class kept_info {
  public:
    // Takes what a read of the file `id` left in `ctx`. Keeps nothing (and
    // the join reads the file again) for a container that may add streams
    // while it is read, or when memory is short, nor a read of a file of
    // needs_given_read() unless `described` (the check's read_for_check
    // found its fields without a decoded picture and its layout fit).
    void keep(const AVFormatContext *ctx, const file_identity &id, bool described = false);
    // Whether keep() would take a read of `ctx`, known from its header.
    static bool takes(const AVFormatContext *ctx);
    // Whether the join's opening of `ctx` reads again, given the kept
    // parameters, to time its packets (H.264 in Matroska).
    static bool needs_given_read(const AVFormatContext *ctx);
    bool kept() const { return static_cast<bool>(streams_); }
    void clear();

    // Gives `ctx`, just opened from the file `id`, the kept stream
    // information in place of a read of its own; what was kept is spent.
    // Returns 1 when given; 0, with `ctx` as it was, when the file is not
    // the one that was read or its header differs; the error of the read
    // that takes the kept parameters (needs_given_read) when it fails, as a
    // read of the file's own would have.
    int give_to(AVFormatContext *ctx, const file_identity &id);

  private:
    bool fits(const AVFormatContext *ctx) const;
    void move_parameters(AVFormatContext *ctx);
    void apply(AVFormatContext *ctx);

    file_identity id_;
    const AVInputFormat *format_ = nullptr;
    std::unique_ptr<kept_stream[]> streams_;
    unsigned count_ = 0;
    std::unique_ptr<int64_t[]> chapter_ends_;
    unsigned chapters_ = 0;
    int64_t duration_ = 0;
    int64_t start_time_ = 0;
    int64_t bit_rate_ = 0;
    AVDurationEstimationMethod estimation_ = AVFMT_DURATION_FROM_PTS;
    bool given_ = false; // give_to reads with the parameters (needs_given_read)
};

} // namespace kestrin
