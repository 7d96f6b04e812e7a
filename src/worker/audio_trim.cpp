#include "worker/audio_trim.h"

#include "streams/skip_samples.h"
#include "worker/packet_duration.h"

#include <algorithm>

#include <cstring>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace kestrin {
namespace {

// Matroska stores a block's end trim (DiscardPadding) from the skip side data
// it is handed; the other muxers drop the side data.
bool stores_end_trims(const AVOutputFormat *format) {
    return std::strcmp(format->name, "matroska") == 0 || std::strcmp(format->name, "webm") == 0;
}

// The time base of a stream's sample counts: its skips, priming and frame
// lengths. Opus counts them at 48 kHz whatever rate its header records (the
// rate its encoder was given).
AVRational sample_time(const AVCodecParameters *par) {
    return AVRational{1, par->codec_id == AV_CODEC_ID_OPUS ? 48000 : par->sample_rate};
}

// What the packet decodes to, in the input time base: its stored duration,
// or the codec's frame length where the container stores less (a last
// packet cut to the stream's end still decodes to a whole frame).
int64_t decoded_duration(const AVStream *in, const AVPacket *pkt) {
    AVCodecParameters *par = in->codecpar;
    const int64_t stored = pkt->duration;
    const int64_t samples = frame_samples(par, pkt);
    if (samples <= 0)
        return stored;
    const int64_t frame = av_rescale_q(samples, sample_time(par), in->time_base);
    return frame > stored ? frame : stored;
}

// Samples closer than a tick of either time base are the same time.
int64_t rounding(const AVStream *in, const AVStream *out, AVRational samples) {
    return std::max(av_rescale_q(1, out->time_base, samples), av_rescale_q(1, in->time_base, samples));
}

// The samples a player hears of one packet: all it decodes to (`decoded`;
// where that is not known, below 0, `length`), less an end trim that the
// output stores.
int64_t heard_samples(int64_t decoded, const AVPacket *pkt, int64_t length,
                      bool keeps_end_trims) {
    int64_t heard = decoded;
    if (heard < 0)
        heard = length > 0 ? length : 0;
    const skip_samples skip = read_skip(pkt);
    if (keeps_end_trims && skip.end > 0)
        heard = skip.end < heard ? heard - skip.end : 0;
    return heard;
}

// A packet's length in samples: as stored in the input, or where it stores
// none as settled for the output.
int64_t stored_samples(const AVStream *in, const AVStream *out, const AVPacket *pkt,
                       int64_t stored) {
    const AVRational samples = sample_time(out->codecpar);
    if (stored > 0)
        return av_rescale_q(stored, in->time_base, samples);
    return pkt->duration > 0 ? av_rescale_q(pkt->duration, out->time_base, samples) : 0;
}

// Whether an MP3 packet's frame takes part of its data from the frames before
// it (the bit reservoir: `main_data_begin` above 0). An encoder's first frame
// has no frames before it, so such a frame continues a stream.
bool draws_on_earlier_frames(const AVPacket *pkt) {
    const uint8_t *data = pkt->data;
    if (pkt->size < 4 || data[0] != 0xff || (data[1] & 0xe0) != 0xe0 || ((data[1] >> 1) & 3) != 1)
        return false;
    const bool mpeg1 = ((data[1] >> 3) & 3) == 3;
    const int side_info = (data[1] & 1) ? 4 : 6; // after the header and its CRC, if any
    if (pkt->size < side_info + 2)
        return false;
    const int main_data_begin =
        mpeg1 ? (data[side_info] << 1) | (data[side_info + 1] >> 7) : data[side_info];
    return main_data_begin > 0;
}

} // namespace

void audio_trim::setup(const std::vector<const AVStream *> &outputs,
                       const AVOutputFormat *format) {
    count_ = static_cast<int>(outputs.size());
    streams_.clear();
    streams_.resize(outputs.size());
    for (int s = 0; s < count_; ++s) {
        if (!outputs[s])
            continue;
        const AVCodecParameters *par = outputs[s]->codecpar;
        streams_[s].audio = par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0;
        // Without a parser (out of memory, headers it cannot read) the
        // stored lengths are counted.
        if (streams_[s].audio && par->codec_id == AV_CODEC_ID_VORBIS && par->extradata)
            streams_[s].vorbis.reset(av_vorbis_parse_init(par->extradata, par->extradata_size));
    }
    keeps_end_trims_ = stores_end_trims(format);
    later_input_ = false;
}

void audio_trim::start_input(bool later, const AVInputFormat *format) {
    later_input_ = later;
    granules_ = format && std::strcmp(format->name, "ogg") == 0;
    for (int s = 0; s < count_; ++s) {
        stream_state &st = streams_[s];
        st.lead = 0;
        st.lead_samples = 0;
        st.fill_end = INT64_MAX;
        st.fill_after = INT64_MAX;
        st.placed = false;
        st.heard_end -= st.short_end;
        st.short_end = 0;
    }
}

int64_t audio_trim::presentation_start(int s, const AVStream *in, const AVPacket *pkt) {
    if (s >= count_ || !streams_[s].audio)
        return pkt->pts;
    const skip_samples skip = read_skip(pkt);
    const AVCodecParameters *par = in->codecpar;
    int64_t samples = skip.present ? skip.start : par->initial_padding;
    if (later_input_ && ((par->codec_id == AV_CODEC_ID_MP3 && draws_on_earlier_frames(pkt)) ||
                         (par->codec_id == AV_CODEC_ID_OPUS && granules_ &&
                          pkt->pts != AV_NOPTS_VALUE && pkt->pts > -int64_t{par->initial_padding})))
        samples = 0;
    streams_[s].lead_samples = samples > 0 ? samples : 0;
    streams_[s].lead = av_rescale_q(streams_[s].lead_samples, sample_time(par), in->time_base);
    // A damaged file may declare a skip its time base cannot hold (the
    // rescale then gives INT64_MIN) or that no time of its can be moved by:
    // such a skip is not one a player could honour, so none is taken.
    if (streams_[s].lead < 0 || streams_[s].lead > INT64_MAX - std::max<int64_t>(pkt->pts, 0)) {
        streams_[s].lead = 0;
        streams_[s].lead_samples = 0;
    }
    return pkt->pts + streams_[s].lead;
}

bool audio_trim::keep(int s, const AVStream *in, const AVPacket *pkt, int64_t start) const {
    if (s >= count_ || !streams_[s].audio)
        return true;
    // A packet whose length neither the container nor the codec tells
    // (Opus in fragmented MP4) is not known to be unheard.
    const int64_t duration = decoded_duration(in, pkt);
    return !(later_input_ && streams_[s].lead > 0 && pkt->pts != AV_NOPTS_VALUE &&
             duration > 0 && pkt->pts + duration <= start &&
             (pkt->pts < streams_[s].fill_after ||
              pkt->pts + duration / 2 < streams_[s].fill_end));
}

void audio_trim::fill_from(int s, int64_t end, int64_t after) {
    if (s < count_ && streams_[s].audio) {
        streams_[s].fill_end = end;
        streams_[s].fill_after = after;
    }
}

void audio_trim::count(int s, const AVStream *in, const AVStream *out, const AVPacket *pkt,
                       int64_t start, AVRational start_base, int64_t stored) {
    if (s >= count_ || !streams_[s].audio)
        return;
    stream_state &st = streams_[s];
    const AVRational samples = sample_time(out->codecpar);
    const int64_t tick = av_rescale_q(1, out->time_base, samples);
    const int64_t same = rounding(in, out, samples);
    if (!st.placed && pkt->pts != AV_NOPTS_VALUE) {
        st.placed = true;
        // Counted from the presentation start where the packet gave it: the
        // samples before it are exact where a millisecond timestamp is
        // rounded. Audio that goes on where the audio before ends, up to
        // that rounding, is counted on, so the rounding does not add up.
        const int64_t at = start != AV_NOPTS_VALUE
                               ? av_rescale_q(start, start_base, samples) - st.lead_samples
                               : av_rescale_q(pkt->pts, out->time_base, samples);
        if (!later_input_ || at > st.heard_end + tick || at < st.heard_end - tick)
            st.heard_end = at;
    } else if (st.short_end > 0 && pkt->pts != AV_NOPTS_VALUE &&
               av_rescale_q(pkt->pts, out->time_base, samples) <=
                   st.heard_end - st.short_end + same) {
        // The packet before was cut short where this one goes on: a file
        // joined before, whose parts each end so.
        st.heard_end -= st.short_end;
    }
    const int64_t length = stored_samples(in, out, pkt, stored);
    int64_t decoded = frame_samples(in->codecpar, pkt);
    if (st.vorbis) {
        const int samples = av_vorbis_parse_frame(st.vorbis.get(), pkt->data, pkt->size);
        decoded = samples >= 0 ? samples : -1;
    } else if (decoded <= 0) {
        decoded = -1;
    }
    const int64_t heard = heard_samples(decoded, pkt, length, keeps_end_trims_);
    st.heard_end += heard;
    // A stored length shorter than the frame by more than rounding is
    // where the muxer cut the sound's end (MP4 stores the last AAC frame so):
    // the stream ends there unless a packet follows after the whole frame.
    st.short_end = length > 0 && length + same < heard ? heard - length : 0;
}

void audio_trim::store_end_trim(int s, const AVStream *in, const AVStream *out, int64_t stored,
                                AVPacket *pkt) const {
    if (!keeps_end_trims_ || s >= count_ || !streams_[s].audio)
        return;
    const int64_t frame = frame_samples(in->codecpar, pkt);
    const int64_t length = stored_samples(in, out, pkt, stored);
    if (frame <= 0 || length <= 0 || read_skip(pkt).end > 0 ||
        length + rounding(in, out, sample_time(out->codecpar)) >= frame)
        return;
    std::size_t size = 0;
    uint8_t *skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!skip || size < 10) {
        skip = av_packet_new_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!skip)
            return; // out of memory: the decoder then plays the whole frame
        std::memset(skip, 0, 10);
    }
    AV_WL32(skip + 4, static_cast<uint32_t>(frame - length));
}

bool audio_trim::heard_end(int s, const AVStream *out, int64_t &end, AVRational &samples) const {
    if (s >= count_ || !streams_[s].audio)
        return false;
    end = streams_[s].heard_end;
    samples = sample_time(out->codecpar);
    return true;
}

int64_t audio_trim::lead_samples(int s) const {
    return s < count_ && streams_[s].audio ? streams_[s].lead_samples : 0;
}

} // namespace kestrin
