// The MP4 family names H.264 and HEVC tracks by whether their parameter sets
// all live in the sample description (avc1, hvc1) or may also come in-band
// (avc3, hev1). A join hands a later input's sets in-band when they differ
// from the first input's, and the sample description is written from the
// header's streams, so the track's tag is settled before the header: the
// later inputs' configurations are looked at first.
#pragma once

#include "ffmpeg_owners.h"
#include "text/text.h"

#include <memory>

namespace kestrin {

class in_band_tags {
  public:
    // Notes that input stream `s` of the first input goes to `out`, whose
    // tag has been chosen. Returns false when out of memory.
    bool note(const AVFormatContext *first, int s, AVStream *out, const AVOutputFormat *format);

    // Gives every noted output stream whose tag forbids in-band sets the tag
    // that allows them, where a later input's configuration of its stream
    // differs from the first input's. The inputs are opened one at a time
    // and only when some stream has such a tag; one that cannot be opened is
    // passed over, as its own turn in the join will report it.
    void settle(const AVFormatContext *first, const path_field *paths, int n_files);

  private:
    struct candidate {
        AVStream *out = nullptr;
        unsigned tag = 0; // the tag that allows in-band sets, or 0
    };
    std::unique_ptr<candidate[]> streams_; // per input stream of the first input
    int count_ = 0;
};

} // namespace kestrin
