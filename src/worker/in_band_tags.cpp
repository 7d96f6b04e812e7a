// Tags of H.264 and HEVC tracks that must allow the sets a join hands in-band.
#include "worker/in_band_tags.h"

#include "worker/in_band_sets.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

void allow_in_band_sets(const AVFormatContext *first, AVFormatContext *output,
                        const path_field *paths, int n_files) {
    const AVOutputFormat *format = output->oformat;
    if (!format->codec_tag)
        return;
    // Per output stream, the tag it would switch to, or 0.
    std::vector<unsigned> switch_to(output->nb_streams, 0);
    bool any = false;
    for (unsigned s = 0; s < output->nb_streams; ++s) {
        const AVCodecParameters *par = output->streams[s]->codecpar;
        if (!has_in_band_sets(par->codec_id))
            continue;
        const unsigned tag = in_band_tag(par->codec_id, written_tag(par, format));
        if (tag != 0 && av_codec_get_id(format->codec_tag, tag) == par->codec_id) {
            switch_to[s] = tag;
            any = true;
        }
    }
    for (int f = 1; any && f < n_files; ++f) {
        input_context later;
        if (open_local_input(paths[f], later) < 0)
            continue;
        bool info_read = false;
        for (unsigned s = 0; s < output->nb_streams && s < later->nb_streams; ++s) {
            if (switch_to[s] == 0)
                continue;
            const AVCodecParameters *par = later->streams[s]->codecpar;
            // Some containers (MPEG-TS) give the configuration only once
            // packets have been read.
            if (par->extradata_size <= 0 && !info_read) {
                info_read = true;
                if (read_stream_info(later.get()) < 0)
                    break;
            }
            if (par->codec_id == first->streams[s]->codecpar->codec_id &&
                !same_config(par, first->streams[s]->codecpar)) {
                output->streams[s]->codecpar->codec_tag = switch_to[s];
                switch_to[s] = 0;
            }
        }
        any = std::any_of(switch_to.begin(), switch_to.end(), [](unsigned t) { return t != 0; });
    }
}

} // namespace kestrin
