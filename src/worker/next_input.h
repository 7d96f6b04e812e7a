// The input after the current one, opened and read on a thread of its own
// while the current one is copied.
#pragma once

#include "ffmpeg_owners.h"
#include "helper_thread.h"
#include "streams/kept_info.h"

namespace kestrin {

enum class open_outcome { opened, cannot_open, no_stream_info };

// Opens `path` and reads its stream information, or takes `kept` (may be
// null) when the path still names the file it was read from; on success
// `out` owns the input.
open_outcome open_and_read(const char *path, kept_info *kept, input_context &out);

// At most one input is on its way, so with the one being copied no more than
// two are open. Destruction waits for a read still under way.
class next_input {
  public:
    next_input() = default;
    next_input(const next_input &) = delete;
    next_input &operator=(const next_input &) = delete;
    ~next_input();

    // Starts opening `path` in the background.
    void begin(const char *path, kept_info *kept);

    // The input at `path`: the one begun for it, once ready, or else one
    // opened here and now (also when no thread could be started for it).
    open_outcome take(const char *path, kept_info *kept, input_context &out);

  private:
    const char *path_ = nullptr;
    kept_info *kept_ = nullptr;
    input_context ready_;
    open_outcome outcome_ = open_outcome::cannot_open;
    helper_thread thread_;
};

} // namespace kestrin
