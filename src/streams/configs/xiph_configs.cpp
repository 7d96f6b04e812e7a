// Judges for Vorbis and Theora, whose configuration is three header packets:
// identification, comment and setup. The comment header is only words about
// the file; the setup header holds the codebooks (Vorbis) or the quantiser
// and Huffman tables (Theora) every packet is coded with.
#include "streams/configs/codec_config.h"

#include <cstring>

namespace kestrin {
namespace {

struct xiph_headers {
    config_bytes part[3];
};

// Two layouts are in use: three headers each after a 16-bit big-endian
// length, or the byte 2 followed by the lengths of the first two in Xiph
// lacing, the third taking the rest.
bool split_headers(config_bytes c, std::size_t first_size, xiph_headers &out) {
    const uint8_t *d = c.data;
    if (c.size >= 6 && (std::size_t{d[0]} << 8 | d[1]) == first_size) {
        std::size_t at = 0;
        for (config_bytes &part : out.part) {
            if (c.size - at < 2)
                return false;
            const std::size_t length = std::size_t{d[at]} << 8 | d[at + 1];
            at += 2;
            if (c.size - at < length)
                return false;
            part = {d + at, length};
            at += length;
        }
        return true;
    }
    if (c.size < 3 || d[0] != 2)
        return false;
    std::size_t at = 1;
    std::size_t lengths[2] = {0, 0};
    for (std::size_t &length : lengths) {
        while (at < c.size && d[at] == 255) {
            length += 255;
            ++at;
        }
        if (at >= c.size)
            return false;
        length += d[at++];
    }
    if (lengths[0] > c.size - at || lengths[1] > c.size - at - lengths[0])
        return false;
    out.part[0] = {d + at, lengths[0]};
    out.part[1] = {d + at + lengths[0], lengths[1]};
    const std::size_t used = at + lengths[0] + lengths[1];
    out.part[2] = {d + used, c.size - used};
    return true;
}

bool same(config_bytes a, config_bytes b) {
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

bool same_range(config_bytes a, config_bytes b, std::size_t from, std::size_t to) {
    return std::memcmp(a.data + from, b.data + from, to - from) == 0;
}

bool is_header(config_bytes h, uint8_t type, const char *name, std::size_t size) {
    return h.size >= size && h.data[0] == type && std::memcmp(h.data + 1, name, 6) == 0;
}

} // namespace

// Identification: version, channels and sample rate (bytes 7 to 15) and the
// two block sizes (byte 28) are decoded by; the three bit rates between them
// are estimates.
config_fit judge_vorbis(config_bytes first, config_bytes later) {
    xiph_headers a;
    xiph_headers b;
    if (!split_headers(first, 30, a) || !split_headers(later, 30, b) ||
        !is_header(a.part[0], 1, "vorbis", 30) || !is_header(b.part[0], 1, "vorbis", 30))
        return config_fit::conflicting;
    const bool alike = same_range(a.part[0], b.part[0], 7, 16) &&
                       same_range(a.part[0], b.part[0], 28, 30) && same(a.part[2], b.part[2]);
    return alike ? config_fit::decodes_alike : config_fit::conflicting;
}

// Identification: version, coded and picture sizes and offsets (bytes 7 to
// 21) and the pixel format (two bits of byte 41) are decoded by; frame rate,
// aspect ratio, colour space, nominal bit rate, quality and key frame shift
// are not.
config_fit judge_theora(config_bytes first, config_bytes later) {
    xiph_headers a;
    xiph_headers b;
    if (!split_headers(first, 42, a) || !split_headers(later, 42, b) ||
        !is_header(a.part[0], 0x80, "theora", 42) || !is_header(b.part[0], 0x80, "theora", 42))
        return config_fit::conflicting;
    const auto pixel_format = [](config_bytes h) { return (h.data[41] >> 3) & 3; };
    const bool alike = same_range(a.part[0], b.part[0], 7, 22) &&
                       pixel_format(a.part[0]) == pixel_format(b.part[0]) &&
                       same(a.part[2], b.part[2]);
    return alike ? config_fit::decodes_alike : config_fit::conflicting;
}

} // namespace kestrin
