// Tags of H.264 and HEVC tracks that must allow the sets a join hands in-band.
#include "worker/in_band_tags.h"

#include "streams/configs/in_band_sets.h"

#include <cstring>
#include <new>

namespace kestrin {
namespace {

// The tag a track of the codec carries when its sets may come in-band,
// for a tag that keeps them all in the sample description; else 0.
unsigned in_band_tag(AVCodecID codec, unsigned tag) {
    if (codec == AV_CODEC_ID_H264 && tag == MKTAG('a', 'v', 'c', '1'))
        return MKTAG('a', 'v', 'c', '3');
    if (codec == AV_CODEC_ID_HEVC && tag == MKTAG('h', 'v', 'c', '1'))
        return MKTAG('h', 'e', 'v', '1');
    return 0;
}

// The tag the muxer writes: the stream's own, or the first its format
// lists for the codec.
unsigned written_tag(const AVCodecParameters *par, const AVOutputFormat *format) {
    if (par->codec_tag != 0 || !format->codec_tag)
        return par->codec_tag;
    return av_codec_get_tag(format->codec_tag, par->codec_id);
}

bool same_config(const AVCodecParameters *a, const AVCodecParameters *b) {
    const int n = a->extradata ? a->extradata_size : 0;
    const int m = b->extradata ? b->extradata_size : 0;
    return n == m && (n == 0 || std::memcmp(a->extradata, b->extradata, n) == 0);
}

} // namespace

bool in_band_tags::note(const AVFormatContext *first, int s, AVStream *out,
                        const AVOutputFormat *format) {
    if (!streams_) {
        count_ = static_cast<int>(first->nb_streams);
        streams_.reset(new (std::nothrow) candidate[count_ > 0 ? count_ : 1]);
        if (!streams_)
            return false;
    }
    const AVCodecParameters *par = out->codecpar;
    if (s < 0 || s >= count_ || !format->codec_tag || !has_in_band_sets(par->codec_id))
        return true;
    const unsigned tag = in_band_tag(par->codec_id, written_tag(par, format));
    if (tag != 0 && av_codec_get_id(format->codec_tag, tag) == par->codec_id)
        streams_[s] = {out, tag};
    return true;
}

void in_band_tags::settle(const AVFormatContext *first, const path_field *paths, int n_files) {
    auto pending = [this] {
        for (int s = 0; s < count_; ++s)
            if (streams_[s].tag != 0)
                return true;
        return false;
    };
    for (int f = 1; streams_ && f < n_files && pending(); ++f) {
        input_context later;
        if (open_local_input(paths[f], later) < 0)
            continue;
        bool info_read = false;
        for (int s = 0; s < count_ && s < static_cast<int>(later->nb_streams); ++s) {
            candidate &c = streams_[s];
            if (c.tag == 0)
                continue;
            const AVCodecParameters *par = later->streams[s]->codecpar;
            // Some containers (MPEG-TS) give the configuration only once
            // packets have been read.
            if (par->extradata_size <= 0 && !info_read) {
                info_read = true;
                if (read_stream_info(later.get()) < 0)
                    break;
            }
            const AVCodecParameters *own = first->streams[s]->codecpar;
            if (par->codec_id == own->codec_id && !same_config(par, own)) {
                c.out->codecpar->codec_tag = c.tag;
                c.tag = 0;
            }
        }
    }
}

} // namespace kestrin
