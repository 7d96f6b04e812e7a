#include "worker/join_timeline.h"

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/mathematics.h>
}

namespace kestrin {
namespace {

// How many packets the read-ahead holds at most. The demuxer has already
// read this far to find the streams, so the bound only matters for a file
// whose stream says it starts where no packet of it follows.
constexpr std::size_t MAX_HELD = 1024;

// A time and the time base it is counted in.
struct moment {
    int64_t value = 0;
    AVRational time_base{1, 1};
    bool known = false;

    bool raise(int64_t v, AVRational tb) {
        if (known && av_compare_ts(v, tb, value, time_base) <= 0)
            return false;
        *this = moment{v, tb, true};
        return true;
    }
    void lower(int64_t v, AVRational tb) {
        if (!known || av_compare_ts(v, tb, value, time_base) < 0)
            *this = moment{v, tb, true};
    }
    int64_t in(AVRational tb) const { return known ? av_rescale_q(value, time_base, tb) : 0; }
};

} // namespace

bool join_timeline::setup(const AVFormatContext *output, const stream_map &map, int count) {
    try {
        const auto entries = static_cast<std::size_t>(count > 0 ? count : 0);
        outputs_.assign(entries, nullptr);
        streams_.assign(entries, stream_state{});
        for (std::size_t s = 0; s < entries; ++s) {
            if (map.left_out(static_cast<int>(s)))
                continue;
            outputs_[s] = map.output_stream(output, static_cast<int>(s));
            streams_[s].timed = map.timed(static_cast<int>(s));
            const AVMediaType type = outputs_[s]->codecpar->codec_type;
            streams_[s].sparse = type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO;
        }
        trim_.setup(outputs_, output->oformat);
        if (!durations_.setup(outputs_))
            return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    offset_ = 0;
    offset_base_ = AVRational{0, 0};
    held_.clear();
    inputs_ = 0;
    return true;
}

bool join_timeline::start_input(AVFormatContext *input, int64_t *offsets, int64_t *ends,
                                const timestamp_repair &written) {
    const bool later = ++inputs_ > 1;
    trim_.start_input(later, input->iformat);
    durations_.start_input(input);
    for (stream_state &st : streams_) {
        st.start = AV_NOPTS_VALUE;
        st.first_pts = AV_NOPTS_VALUE;
        st.first_dts = AV_NOPTS_VALUE;
        st.first_kept = AV_NOPTS_VALUE;
        st.base = 0;
    }
    if (!read_ahead(input))
        return false;

    moment base;
    for (std::size_t s = 0; s < streams_.size(); ++s)
        if (streams_[s].timed && streams_[s].start != AV_NOPTS_VALUE)
            base.lower(streams_[s].start, input->streams[s]->time_base);
    for (std::size_t s = 0; s < streams_.size(); ++s)
        if (s < input->nb_streams)
            streams_[s].base = base.in(input->streams[s]->time_base);
    base_us_ = base.in(AV_TIME_BASE_Q);
    if (later) {
        next_offset(input, offsets, ends);
        after_written(input, offsets, written);
        fill_gaps(input, offsets, written);
    }
    for (stream_state &st : streams_)
        st.last_start = 0;
    return true;
}

bool join_timeline::read_ahead(AVFormatContext *input) {
    held_.clear();
    read_end_ = 0;
    const std::size_t count = std::min<std::size_t>(streams_.size(), input->nb_streams);
    auto waiting = [&] {
        for (std::size_t s = 0; s < count; ++s)
            if (streams_[s].timed && input->streams[s]->start_time != AV_NOPTS_VALUE &&
                (streams_[s].start == AV_NOPTS_VALUE || streams_[s].first_kept == AV_NOPTS_VALUE))
                return true;
        return false;
    };
    while (held_.size() < MAX_HELD && waiting()) {
        packet pkt(av_packet_alloc());
        // Without the read-ahead the base could not be known, so a packet
        // that cannot be held fails the join.
        if (!pkt)
            return false;
        if (int rc = av_read_frame(input, pkt.get()); rc < 0) {
            read_end_ = rc;
            return true;
        }
        const auto s = static_cast<std::size_t>(pkt->stream_index);
        if (s < count && streams_[s].timed && pkt->pts != AV_NOPTS_VALUE) {
            stream_state &st = streams_[s];
            const AVStream *in = input->streams[s];
            if (st.start == AV_NOPTS_VALUE)
                note_start(static_cast<int>(s), in, pkt.get());
            if (st.first_kept == AV_NOPTS_VALUE &&
                trim_.keep(static_cast<int>(s), in, pkt.get(), st.start))
                st.first_kept = pkt->pts;
        }
        try {
            held_.push_back(std::move(pkt));
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    return true;
}

void join_timeline::note_start(int s, const AVStream *in, const AVPacket *pkt) {
    stream_state &st = streams_[static_cast<std::size_t>(s)];
    st.first_pts = pkt->pts;
    st.first_dts = pkt->dts;
    st.start = trim_.presentation_start(s, in, pkt);
}

void join_timeline::next_offset(const AVFormatContext *input, int64_t *offsets, int64_t *ends) {
    bool any_picture_or_sound = false;
    for (std::size_t s = 0; s < streams_.size(); ++s)
        any_picture_or_sound = any_picture_or_sound || (streams_[s].timed && !streams_[s].sparse);
    moment offset;
    moment heard; // where the audio must go on, counted in samples
    AVRational tick{0, 1}; // of the stream the offset is taken from
    for (std::size_t s = 0; s < streams_.size(); ++s) {
        stream_state &st = streams_[s];
        st.end_base = AVRational{0, 0};
        if (!st.timed || (st.sparse && any_picture_or_sound))
            continue;
        AVRational tb = outputs_[s]->time_base;
        // From the exact offset: the streams' offsets are rounded to their
        // time bases.
        int64_t end = offsets[s] + ends[s];
        if (offset_base_.den > 0) {
            end = offset_ + av_rescale_q(ends[s], tb, offset_base_);
            tb = offset_base_;
        }
        // Audio ends where its samples do, unless they are not all counted
        // (packets the codec cannot tell the length of, a first packet that
        // lasts longer than a frame): then where its timestamps end.
        int64_t heard_at = 0;
        AVRational samples{1, 1};
        bool audio = trim_.heard_end(static_cast<int>(s), outputs_[s], heard_at, samples);
        if (audio && av_compare_ts(heard_at, samples, offsets[s] + st.last_start,
                                   outputs_[s]->time_base) <= 0)
            audio = false;
        if (audio) {
            end = heard_at;
            tb = samples;
        }
        st.end = end;
        st.end_base = tb;
        // Priming before the input's base, as a later input's audio may
        // carry, must still come after the stream's own last packet.
        int64_t lead = 0;
        if (st.first_kept != AV_NOPTS_VALUE && s < input->nb_streams) {
            const AVStream *in = input->streams[s];
            lead = st.first_kept == st.first_pts
                       ? av_rescale_q(trim_.lead_samples(static_cast<int>(s)), samples, tb) -
                             av_rescale_q(st.start - st.base, in->time_base, tb)
                       : av_rescale_q(st.base - st.first_kept, in->time_base, tb);
            // A stream that starts after the input's base by no more than its
            // own reordering delay was cut at a keyframe in decoding order,
            // as a segmenting muxer cuts: what decodes before the keyframe is
            // shown went to the part before, so the stream goes on where it
            // ended there. Further behind, it starts where the longest
            // stream ended.
            if (lead < 0 && -lead > reorder_delay(st, in, tb))
                lead = 0;
        }
        const int64_t needed = end + lead;
        if (offset.raise(needed, tb))
            tick = outputs_[s]->time_base;
        if (audio)
            heard.raise(needed, tb);
    }
    // A picture that ends less than one of its ticks after the sound is the
    // same end up to the rounding of its timestamps; the sound, counted in
    // samples, says it more exactly, and keeps the rounding from adding up.
    if (heard.known && offset.known &&
        av_compare_ts(heard.value + av_rescale_q(tick.num, AVRational{1, tick.den}, heard.time_base),
                      heard.time_base, offset.value, offset.time_base) > 0)
        offset = heard;
    if (offset.known) {
        offset_ = offset.value;
        offset_base_ = offset.time_base;
    }
    spread(offsets);
    for (std::size_t s = 0; s < streams_.size(); ++s)
        ends[s] = 0;
}

void join_timeline::fill_gaps(const AVFormatContext *input, const int64_t *offsets,
                              const timestamp_repair &written) {
    for (std::size_t s = 0; s < streams_.size() && s < input->nb_streams; ++s) {
        const stream_state &st = streams_[s];
        if (st.end_base.den <= 0 || st.sparse)
            continue;
        const AVRational in_tb = input->streams[s]->time_base;
        const AVRational tb = outputs_[s]->time_base;
        // On the input's timeline, where its offset puts the output's times.
        auto in_input = [&](int64_t v, AVRational v_tb) {
            const int64_t at = av_rescale_q_rnd(v, v_tb, in_tb, static_cast<AVRounding>(AV_ROUND_UP));
            return av_sat_sub64(av_sat_add64(st.base, at), av_rescale_q(offsets[s], tb, in_tb));
        };
        const int64_t last = written.last_dts(static_cast<int>(s));
        trim_.fill_from(static_cast<int>(s), in_input(st.end, st.end_base),
                        last == AV_NOPTS_VALUE ? INT64_MIN : in_input(last + 1, tb));
    }
}

int64_t join_timeline::reorder_delay(const stream_state &st, const AVStream *in,
                                     AVRational tb) const {
    const AVCodecParameters *par = in->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO)
        return 0;
    int64_t delay = st.first_dts != AV_NOPTS_VALUE && st.first_dts < st.first_pts
                        ? av_rescale_q(st.first_pts - st.first_dts, in->time_base, tb)
                        : 0;
    const AVRational rate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
    if (par->video_delay > 0 && rate.num > 0 && rate.den > 0)
        delay = std::max(delay, av_rescale_q(par->video_delay, av_inv_q(rate), tb));
    return delay;
}

void join_timeline::spread(int64_t *offsets) const {
    const moment offset{offset_, offset_base_, offset_base_.den > 0};
    for (std::size_t s = 0; s < streams_.size(); ++s)
        offsets[s] = outputs_[s] ? offset.in(outputs_[s]->time_base) : 0;
}

void join_timeline::after_written(const AVFormatContext *input, int64_t *offsets,
                                  const timestamp_repair &written) {
    if (offset_base_.den <= 0)
        return;
    // The move is rounded up, and spreading the offset to each time base
    // rounds monotonically by whole ticks, so one pass leaves every held
    // packet decoding after the last one written.
    int64_t move = 0;
    for (const packet &held : held_) {
        const AVPacket *pkt = held.get();
        const auto s = static_cast<std::size_t>(pkt->stream_index);
        if (s >= streams_.size() || s >= input->nb_streams || !streams_[s].timed ||
            streams_[s].sparse || written.last_dts(static_cast<int>(s)) == AV_NOPTS_VALUE)
            continue;
        const stream_state &st = streams_[s];
        const AVStream *in = input->streams[s];
        const int64_t decodes = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        if (decodes == AV_NOPTS_VALUE ||
            (st.start != AV_NOPTS_VALUE && !trim_.keep(static_cast<int>(s), in, pkt, st.start)))
            continue;
        const AVRational tb = outputs_[s]->time_base;
        const int64_t at = av_rescale_q(decodes - st.base, in->time_base, tb) + offsets[s];
        const int64_t short_by = written.last_dts(static_cast<int>(s)) + 1 - at;
        if (short_by > 0)
            move = std::max(move, av_rescale_q_rnd(short_by, tb, offset_base_,
                                                   static_cast<AVRounding>(AV_ROUND_UP)));
    }
    if (move == 0)
        return;
    offset_ += move;
    spread(offsets);
}

int join_timeline::read(AVFormatContext *input, AVPacket *pkt) {
    if (!held_.empty()) {
        av_packet_move_ref(pkt, held_.front().get());
        held_.pop_front();
        return 0;
    }
    return read_end_ < 0 ? read_end_ : av_read_frame(input, pkt);
}

bool join_timeline::rebase(int s, const AVStream *in, AVPacket *pkt) {
    stream_state &st = streams_[static_cast<std::size_t>(s)];
    if (st.start == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE)
        note_start(s, in, pkt);
    if (st.start != AV_NOPTS_VALUE && !trim_.keep(s, in, pkt, st.start))
        return false;
    durations_.end_within(s, pkt);
    st.stored = pkt->duration > 0 ? pkt->duration : 0;
    st.rebased_first = pkt->pts != AV_NOPTS_VALUE && pkt->pts == st.first_pts;
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts -= st.base;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts -= st.base;
    return true;
}

void join_timeline::shift(int s, const AVStream *in, const AVStream *out, AVPacket *pkt,
                          int64_t offset, int64_t &end) {
    stream_state &st = streams_[static_cast<std::size_t>(s)];
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += offset;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += offset;
    if (st.sparse && pkt->pts != AV_NOPTS_VALUE) {
        if (st.last_pts != AV_NOPTS_VALUE && pkt->pts < st.last_pts) {
            const int64_t move = st.last_pts + 1 - pkt->pts;
            pkt->pts += move;
            if (pkt->dts != AV_NOPTS_VALUE)
                pkt->dts += move;
        }
        st.last_pts = pkt->pts;
    }
    // Where the stream's start lies on the output timeline: for audio of a
    // later input in samples from the exact offset, as the stream's own
    // offset and a start placed between its ticks are rounded.
    moment start;
    if (st.first_pts != AV_NOPTS_VALUE && st.rebased_first) {
        start.raise(offset + av_rescale_q(st.start - st.base, in->time_base, out->time_base),
                    out->time_base);
        if (offset_base_.den > 0 && out->codecpar->sample_rate > 0) {
            const AVRational samples{1, out->codecpar->sample_rate};
            start = moment{av_rescale_q(offset_, offset_base_, samples) +
                               av_rescale_q(st.start - st.base, in->time_base, samples),
                           samples, true};
        }
    }
    const int64_t duration = durations_.settle(s, in, out, pkt);
    trim_.store_end_trim(s, in, out, st.stored, pkt);
    trim_.count(s, in, out, pkt, start.known ? start.value : AV_NOPTS_VALUE, start.time_base,
                st.stored);
    const int64_t at = (pkt->pts == AV_NOPTS_VALUE ? 0 : pkt->pts) - offset;
    if (at + duration > end)
        end = at + duration;
    if (at > st.last_start)
        st.last_start = at;
}

} // namespace kestrin
