// Where a join writes: into a new temporary file beside the output path,
// renamed onto it only once complete, so that a join which does not finish
// (cancelled, failed, or its process killed) leaves the path as it found it.
#pragma once

#include "ffmpeg_owners.h"

#include <climits>
#include <cstddef>

namespace kestrin {

class output_file {
  public:
    static constexpr std::size_t NAMES_CAP = 480;

    explicit output_file(const char *out_path) : out_path_(out_path) {}
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();

    // Opens the file the muxer of `ctx` writes, unless the muxer opens its
    // own files (AVFMT_NOFILE). A regular file or nothing at the output path
    // gets a temporary file, which the context's url then names, so that a
    // muxer reading its output back by name reads that file, and which is
    // written in large blocks (file_io.h); so does a link to a regular file
    // or to nothing, beside the file it leads to. Anything else (a device,
    // another protocol) is opened in place. False when nothing could be
    // opened; nothing of the attempt stays. The temporary file is made
    // with the mode (and, for root, the owner) of the file it is to
    // replace, and held (stale_temporaries.h) until the job's end; before
    // it is made, stale temporary files in its folder are removed.
    bool open(AVFormatContext *ctx);

    // Writes out and closes the file of `ctx` (none for AVFMT_NOFILE
    // formats); FFmpeg's code for a failure, or 0.
    int close(AVFormatContext *ctx);

    // Renames the finished temporary file onto the output path; true at once
    // for an output written in place. False when the rename fails, and then
    // the temporary file is gone.
    bool put_in_place();

    // Clears up after a job that did not complete: its temporary file goes,
    // or the regular file it wrote in place.
    void discard();

    // The operating system's code for the system call that failed the last
    // open or put_in_place, or 0 where no system call failed.
    int failure() const { return failure_; }

    // The stale temporary files open removed: how many, and their names as
    // JSON strings joined by commas.
    int removed_count() const { return removed_count_; }
    const char *removed_names() const { return removed_; }

    // The lock on the finished output, which the caller closes; -1 for none.
    int take_lock();

  private:
    bool open_in_place(AVFormatContext *ctx, AVDictionary **options);
    int create_temporary();
    void drop_temporary();

    const char *out_path_;
    char target_[PATH_MAX] = {};    // where the temporary file goes once complete
    char temporary_[PATH_MAX] = {}; // the temporary file, while it exists
    bool in_place_ = true;
    int lock_fd_ = -1;
    int failure_ = 0;
    int removed_count_ = 0;
    char removed_[NAMES_CAP] = {};
};

} // namespace kestrin
