// Where each input's packets ended against the length its container
// declares, and how long the output came out: an input cut short (a copy
// that stopped early, a read error) joins as far as it goes, and the result
// says so instead of passing the join off as whole.
#pragma once

#include "ffmpeg_owners.h"
#include "streams/stream_map.h"
#include "worker/session.h"

#include <cstdint>

namespace kestrin {

class input_ends {
  public:
    // At the start of every input.
    void start_input() { frame_ms_ = 0; }

    // For every picture or sound packet handed over, in the output time
    // base with its duration settled: the longest frame is what an input
    // may end short of its length by and still be whole.
    void count(const AVStream *out, const AVPacket *pkt);

    // Once input `index` (from 0) has been read to `read_rc` (what ended
    // the read): where its streams ended, `ends` being each one's end from
    // the input's offset in its output time base, against its length.
    // Stored into `job` for the reports.
    void finish_input(session &job, int index, const AVFormatContext *input,
                      const AVFormatContext *output, const stream_map &map, int count,
                      const int64_t *ends, int read_rc) const;

    // The output's length in milliseconds, once the last input is copied:
    // where its streams end on the output timeline.
    static int64_t written_ms(const AVFormatContext *output, const stream_map &map, int count,
                              const int64_t *offsets, const int64_t *ends);

  private:
    int64_t frame_ms_ = 0;
};

} // namespace kestrin
