// How far each input and the output reached.
#include "worker/input_ends.h"

#include <algorithm>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace kestrin {
namespace {

constexpr AVRational MILLISECONDS{1, 1000};

// Rounding up keeps a frame from being counted shorter than it is: 1024 samples at 48000 Hz last
// 21.33 ms and give 22.
int64_t up_to_ms(int64_t value, AVRational tb) {
    return av_rescale_q_rnd(value, tb, MILLISECONDS, static_cast<AVRounding>(AV_ROUND_UP));
}

} // namespace

void input_ends::count(const AVStream *out, const AVPacket *pkt) {
    const AVMediaType type = out->codecpar->codec_type;
    // Other stream types are left out because one subtitle can last seconds, and as the longest
    // frame it would hide a real cut of that size.
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && pkt->duration > 0)
        frame_ms_ = std::max(frame_ms_, up_to_ms(pkt->duration, out->time_base));
}

// Reads `frame_ms_`, so it has to run after the input's packets were counted and before
// `start_input` clears it for the next one.
void input_ends::finish_input(session &job, int index, const AVFormatContext *input,
                              const AVFormatContext *output, const stream_map &map, int count,
                              const int64_t *ends, int read_rc) const {
    // The stream that reaches furthest decides, so one that stops early beside a longer one does
    // not make the input short. With no timed stream this stays 0.
    int64_t ended_ms = 0;
    for (int s = 0; s < count; ++s)
        if (!map.left_out(s) && map.timed(s))
            ended_ms =
                std::max(ended_ms, av_rescale_q(ends[s], map.output_stream(output, s)->time_base,
                                                MILLISECONDS));
    // A length FFmpeg guessed from the bit rate (raw ADTS, MP3 without a
    // frame count) is no measure to hold the packets against.
    const int64_t length_ms = input->duration != AV_NOPTS_VALUE && input->duration > 0 &&
                                      input->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE
                                  ? input->duration / 1000
                                  : -1;
    const bool read_error = read_rc < 0 && read_rc != AVERROR_EOF;
    // More than a frame short of its length: packets are missing at its end.
    const bool short_of_length = length_ms >= 0 && ended_ms + frame_ms_ < length_ms;
    input_end &end = job.endings[index];
    end.ended_ms.store(ended_ms, std::memory_order_relaxed);
    end.length_ms.store(length_ms, std::memory_order_relaxed);
    end.read_error.store(read_error ? read_rc : 0, std::memory_order_relaxed);
    // A read error outranks a short length, and an unknown length of -1 can only give `whole` or
    // `read_error`. With a length of 10000 ms and frames of 22 ms, an end at 9980 is whole
    // (10002), while one at 9950 is short (9972).
    end.how.store(static_cast<int32_t>(read_error        ? input_ending::read_error
                                       : short_of_length ? input_ending::short_of_length
                                                         : input_ending::whole),
                  std::memory_order_relaxed);
}

// Offset and end are added in the stream's own time base and converted once, so only one rounding
// occurs: 90000 + 45000 at 1/90000 gives 1500 ms.
int64_t input_ends::written_ms(const AVFormatContext *output, const stream_map &map, int count,
                               const int64_t *offsets, const int64_t *ends) {
    int64_t written = 0;
    for (int s = 0; s < count; ++s)
        if (!map.left_out(s) && map.timed(s))
            written = std::max(written,
                               av_rescale_q(offsets[s] + ends[s],
                                            map.output_stream(output, s)->time_base, MILLISECONDS));
    return written;
}

} // namespace kestrin
