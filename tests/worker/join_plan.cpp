/*
 * Works out where each stream's packets land in a join, one input at a time and in join order,
 * since each input starts from the state the last one left. Adding an input first moves every
 * stream's offset past the input before, then places the new packets from there. Audio is followed
 * twice, by stored packet ends and by samples heard, and the heard end replaces the offset where
 * the two may part.
 */
#include "worker/join_plan.h"

#include <algorithm>
#include <cmath>

namespace kestrin::test {
namespace {

// Streams that start every input at their own first presentation time.
constexpr std::size_t REBASED_STREAMS = 8;

// Times compared in the stream's own ticks, as the file stores them.
int64_t ticks(double seconds, double tick) {
    // Whole ticks keep floating-point noise out of the comparisons; without a usable tick all
    // times compare equal.
    return tick > 0 ? std::llround(seconds / tick) : 0;
}

double stored_duration(const probed_packet &p) {
    return std::isnan(p.duration) || p.duration < 0 ? 0 : p.duration;
}

} // namespace

// The first input fixes the streams and which of them are followed by heard samples; extra streams
// of later inputs are ignored.
join_plan::join_plan(const probed_file &first, bool output_keeps_end_trims)
    : streams_(static_cast<std::size_t>(first.streams)), keeps_end_trims_(output_keeps_end_trims) {
    for (std::size_t s = 0; s < streams_.size() && s < first.info.size(); ++s) {
        streams_[s].audio = first.info[s].audio;
        streams_[s].trims =
            s < REBASED_STREAMS && first.info[s].audio && first.info[s].sample_rate > 0;
    }
}

void join_plan::add_input(const probed_file &input) {
    if (inputs_++ > 0)
        start_later_input();
    for (std::size_t s = 0; s < streams_.size(); ++s)
        if (s < input.packets.size() && s < input.info.size())
            add_stream(s, input.info[s], input.packets[s]);
}

void join_plan::start_later_input() {
    bool any_audio = false;
    double heard = 0;
    for (stream_plan &p : streams_) {
        p.offset += p.end;
        p.progress += p.end;
        p.end = 0;
        p.last_start = 0;
        // A stream that got no packet from the input just finished keeps the older answer, so a
        // trim is not forgotten across it.
        p.trimmed_before = p.trimmed || (!p.placed && p.trimmed_before);
        p.trimmed = false;
        p.placed = false;
        if (p.trims) {
            heard = any_audio ? std::max(heard, p.heard_end) : p.heard_end;
            any_audio = true;
        }
    }
    if (!any_audio)
        return;
    for (stream_plan &p : streams_)
        if (!p.audio && heard > p.offset) {
            // If the video ends at 1.0 and the heard audio at 1.002667, the hold is (1.002667,
            // 0.002667).
            p.holds.emplace_back(heard, heard - p.offset);
            p.offset = heard;
        }
}

void join_plan::add_stream(std::size_t s, const probed_stream &info,
                           const std::vector<probed_packet> &packets) {
    stream_plan &p = streams_[s];
    const bool later = inputs_ > 1;
    const bool trims = p.trims && info.sample_rate > 0;
    const double rate = trims ? info.sample_rate : 1;
    bool based = false;
    double base = 0, lead = 0;
    for (const probed_packet &pkt : packets) {
        const bool timed = !std::isnan(pkt.pts);
        if (s < REBASED_STREAMS && !based && timed) {
            based = true;
            if (trims && pkt.has_skip)
                lead = static_cast<double>(ticks(pkt.skip_start / rate, info.tick)) * info.tick;
            base = pkt.pts + lead;
        }
        const double duration = stored_duration(pkt);
        if (trims) {
            // What the packet decodes to: a whole frame, even where the
            // container stores less.
            const int64_t stored = ticks(duration, info.tick);
            const int64_t decoded =
                std::max(stored, ticks(static_cast<double>(info.frame_samples) / rate, info.tick));
            // A priming packet at tick -1024 that decodes to 1024 ticks ends at 0, which is not
            // after a base of 0, so it is dropped before it can affect placing, ends or counts.
            if (later && lead > 0 && timed &&
                ticks(pkt.pts, info.tick) + decoded <= ticks(base, info.tick))
                continue;
            // The spare tick absorbs rounding, so only a packet stored clearly shorter than its
            // frame counts as trimmed.
            if (decoded > stored + 1 || (keeps_end_trims_ && pkt.skip_end > 0))
                p.trimmed = true;
        }
        const double pts = timed ? pkt.pts - base : 0;
        if (trims) {
            if (!p.placed) {
                p.placed = true;
                if (timed && !later)
                    p.heard_end = pts;
                else if (timed && (p.trimmed_before || ticks(pts, info.tick) < 0)) {
                    // Chosen so that offset plus `pts` equals the heard end. It may also lie
                    // before the old offset, and then no hold is recorded.
                    const double moved = p.heard_end - pts;
                    if (moved > p.offset)
                        p.holds.emplace_back(moved, moved - p.offset);
                    p.offset = moved;
                }
            }
            double heard =
                info.frame_samples > 0 ? static_cast<double>(info.frame_samples) : duration * rate;
            if (keeps_end_trims_ && pkt.skip_end > 0)
                heard = std::max(0.0, heard - static_cast<double>(pkt.skip_end));
            p.heard_end += heard / rate;
        }
        // A packet without a timestamp counts from the output's zero.
        p.end = std::max(p.end, timed ? pts + duration : duration - p.offset);
        if (timed) {
            p.pts.push_back(p.offset + pts);
            p.last_start = std::max(p.last_start, pts);
        }
        p.max_duration = std::max(p.max_duration, duration);
        ++p.count;
    }
}

int64_t join_plan::packets() const {
    int64_t sum = 0;
    for (const stream_plan &p : streams_)
        sum += static_cast<int64_t>(p.count);
    return sum;
}

// `progress` adds up stream ends only, while `offset` also takes in holds and audio corrections.
double join_plan::processed_s() const {
    return streams_.empty() ? 0 : streams_[0].progress + streams_[0].last_start;
}

bool keeps_end_trims(const std::string &out_path) {
    return out_path.ends_with(".mkv") || out_path.ends_with(".webm");
}

} // namespace kestrin::test
