// Whether packets coded under one codec configuration (extradata) decode
// correctly when their decoder was set up with another configuration of the
// same codec. Only asked when the two configurations differ byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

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

config_fit judge_configs(AVMediaType type, AVCodecID codec, config_bytes first, config_bytes later);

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
