// Whether packets coded under one codec configuration (extradata) decode
// correctly when their decoder was set up with another configuration of the
// same codec. Only asked when the two configurations differ byte for byte.
#pragma once

#include "ffmpeg_owners.h"

#include <cstddef>
#include <cstdint>

namespace kestrin {

enum class config_fit {
    decodes_alike, // the difference cannot change what the packets decode to
    in_band,       // the packets decode right once the later headers are in-band
    conflicting,   // the packets would be decoded wrongly, or not at all
};

// A span of configuration bytes as an input file gave them: untrusted.
struct config_bytes {
    const uint8_t *data = nullptr;
    std::size_t size = 0;
};

// The configuration bytes that a stream's codec parameters carry.
config_bytes config_of(const AVCodecParameters *par);

// A copy of one stream's codec configuration bytes.
struct config_copy {
    av_array<uint8_t> bytes;
    std::size_t size = 0;

    bool equals(const AVCodecParameters *par) const;
    bool assign(const AVCodecParameters *par); // false when out of memory
    config_bytes view() const { return {bytes.get(), size}; }
};

// Where the 34 bytes of FLAC's STREAMINFO start in its configuration, which
// is either that block alone or a whole FLAC header ("fLaC" and metadata
// blocks); -1 when it holds neither.
int flac_streaminfo_offset(config_bytes c);

config_fit judge_configs(AVMediaType type, AVCodecID codec, config_bytes first, config_bytes later);

enum class config_verdict {
    joins,         // alike, or different in what no decoder reads
    hands_sets,    // joins with the later parameter sets handed in-band
    refused,       // the later packets would decode wrongly, or not at all
    out_of_memory,
};

// Whether a later input's stream, configured `later`, can follow the first
// input's, configured `first`, in one output stream. The compatibility
// check reports what the join worker refuses by this one decision.
config_verdict judge_stream_config(AVMediaType type, AVCodecID codec, config_bytes first,
                                   config_bytes later);

// The judges of single codecs, each reading both configurations; a
// configuration it cannot read makes the pair conflicting.
config_fit judge_aac(config_bytes first, config_bytes later);
config_fit judge_opus(config_bytes first, config_bytes later);
config_fit judge_flac(config_bytes first, config_bytes later);
config_fit judge_alac(config_bytes first, config_bytes later);
config_fit judge_vorbis(config_bytes first, config_bytes later);
config_fit judge_theora(config_bytes first, config_bytes later);
config_fit judge_mov_text(config_bytes first, config_bytes later);

} // namespace kestrin
