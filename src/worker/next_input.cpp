// Opens the next input of a join while the current one is copied.
#include "worker/next_input.h"

#include "streams/in_band_read.h"

namespace kestrin {

open_outcome open_and_read(const char *path, kept_info *kept, input_context &out) {
    file_identity id;
    bool identified = false;
    if (open_identified_input(path, out, id, identified) < 0)
        return open_outcome::cannot_open;
    // Zero means that no kept information was given, so the streams are read from the file itself;
    // a negative value is a failure, and a positive one skips the reading.
    const int given = identified && kept ? kept->give_to(out.get(), id) : 0;
    if (given == 0 ? read_in_band_described(path, out, read_stream_info) < 0 : given < 0) {
        out.reset();
        return open_outcome::no_stream_info;
    }
    return open_outcome::opened;
}

next_input::~next_input() {
    thread_.join();
}

void next_input::begin(const char *path, kept_info *kept) {
    // Waits for the earlier read, which still uses the members replaced below.
    thread_.join();
    ready_.reset();
    path_ = path;
    kept_ = kept;
    const auto read_ahead = [](void *self) {
        auto *next = static_cast<next_input *>(self);
        next->outcome_ = open_and_read(next->path_, next->kept_, next->ready_);
    };
    // Without a thread, take() opens it on the worker's own.
    if (!thread_.start(read_ahead, this))
        path_ = nullptr;
}

open_outcome next_input::take(const char *path, kept_info *kept, input_context &out) {
    // Compares the pointers, not the text, so take() must get the very pointer given to begin() to
    // receive the prepared input.
    if (path_ != path || !thread_.joinable())
        return open_and_read(path, kept, out);
    // The join must come before `ready_` and `outcome_` are read, since the thread writes both.
    thread_.join();
    path_ = nullptr;
    out = std::move(ready_);
    return outcome_;
}

} // namespace kestrin
