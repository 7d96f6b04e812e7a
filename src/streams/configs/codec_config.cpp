#include "streams/configs/codec_config.h"

#include "streams/configs/in_band_sets.h"

#include <cstring>

namespace kestrin {

config_bytes config_of(const AVCodecParameters *par) {
    if (!par->extradata || par->extradata_size <= 0)
        return {};
    return {par->extradata, static_cast<std::size_t>(par->extradata_size)};
}

bool config_copy::equals(const AVCodecParameters *par) const {
    const config_bytes other = config_of(par);
    return other.size == size && (size == 0 || std::memcmp(bytes.get(), other.data, size) == 0);
}

bool config_copy::assign(const AVCodecParameters *par) {
    const config_bytes from = config_of(par);
    bytes.reset();
    size = 0;
    if (from.size == 0)
        return true;
    bytes.reset(static_cast<uint8_t *>(av_malloc(from.size)));
    if (!bytes)
        return false;
    std::memcpy(bytes.get(), from.data, from.size);
    size = from.size;
    return true;
}

config_fit judge_configs(AVMediaType type, AVCodecID codec, config_bytes first,
                         config_bytes later) {
    if (has_in_band_sets(codec))
        return config_fit::in_band;
    // Attachments and data streams are carried, never decoded.
    if (type == AVMEDIA_TYPE_ATTACHMENT || type == AVMEDIA_TYPE_DATA)
        return config_fit::decodes_alike;
    // These repeat their sequence headers in-band, ahead of every random
    // access point, and their decoders go by those.
    if (codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO ||
        codec == AV_CODEC_ID_AV1)
        return config_fit::decodes_alike;
    if (codec == AV_CODEC_ID_AAC)
        return judge_aac(first, later);
    if (codec == AV_CODEC_ID_OPUS)
        return judge_opus(first, later);
    if (codec == AV_CODEC_ID_FLAC)
        return judge_flac(first, later);
    if (codec == AV_CODEC_ID_ALAC)
        return judge_alac(first, later);
    if (codec == AV_CODEC_ID_VORBIS)
        return judge_vorbis(first, later);
    if (codec == AV_CODEC_ID_THEORA)
        return judge_theora(first, later);
    if (codec == AV_CODEC_ID_MOV_TEXT)
        return judge_mov_text(first, later);
    // Nothing is known of what the difference means (Huffman tables, coding
    // flags, subtitle styles...), so the packets are not trusted to it.
    return config_fit::conflicting;
}

} // namespace kestrin
