// Whether a later input's stream can follow the first input's under its own
// codec configuration: the one decision the check reports and the worker
// acts on.
#include "streams/configs/codec_config.h"

#include "streams/configs/in_band_sets.h"

#include <cstring>

namespace kestrin {

config_verdict judge_stream_config(AVMediaType type, AVCodecID codec, config_bytes first,
                                   config_bytes later) {
    if (first.size == later.size &&
        (first.size == 0 || std::memcmp(first.data, later.data, first.size) == 0))
        return config_verdict::joins;
    switch (judge_configs(type, codec, first, later)) {
    case config_fit::decodes_alike:
        return config_verdict::joins;
    case config_fit::conflicting:
        return config_verdict::refused;
    case config_fit::in_band:
        break;
    }
    parameter_block a;
    parameter_block b;
    const int ra = read_in_band_sets(codec, first.data, first.size, a);
    const int rb = read_in_band_sets(codec, later.data, later.size, b);
    if (ra == AVERROR(ENOMEM) || rb == AVERROR(ENOMEM))
        return config_verdict::out_of_memory;
    // Sets that cannot be read cannot be handed; packets framed otherwise
    // than the first input's would be misread by the muxer and the decoder
    // whatever sets they carry.
    if (ra < 0 || rb < 0 || !(a.framing == b.framing))
        return config_verdict::refused;
    return config_verdict::hands_sets;
}

} // namespace kestrin
