// Where a join writes: into a new temporary file beside the output path,
// renamed onto it only once complete, so that a join which does not finish
// (cancelled, failed, or its process killed) leaves the path as it found it.
#pragma once

#include "ffmpeg_owners.h"

#include <climits>

namespace kestrin {

class output_file {
  public:
    explicit output_file(const char *out_path) : out_path_(out_path) {}
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file() { drop_temporary(); }

    // Opens the file the muxer of `ctx` writes, unless the muxer opens its
    // own files (AVFMT_NOFILE). A regular file or nothing at the output path
    // gets a temporary file, which the context's url then names, so that a
    // muxer reading its output back by name reads that file, and which is
    // written in large blocks (file_io.h); so does a link to a regular file
    // or to nothing, beside the file it leads to. Anything else (a device,
    // another protocol) is opened in place. False when nothing could be
    // opened; nothing of the attempt stays.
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

  private:
    bool open_in_place(AVFormatContext *ctx, AVDictionary **options);
    int create_temporary();
    void drop_temporary();

    const char *out_path_;
    char target_[PATH_MAX] = {};    // where the temporary file goes once complete
    char temporary_[PATH_MAX] = {}; // the temporary file, while it exists
    bool in_place_ = true;
};

} // namespace kestrin
