// Judges for subtitle codecs whose configuration carries boxes that only
// describe the file.
#include "streams/configs/codec_config.h"

#include <cstring>

namespace kestrin {
namespace {

// A 3GPP timed text sample entry: display flags, justification, background
// colour, text box and default style, then boxes (the font table, and the
// bit-rate box the MP4 muxer adds with each file's own figures).
constexpr std::size_t TEXT_ENTRY_FIXED = 30;

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Steps to the next box that a decoder reads, skipping bit-rate boxes.
// Returns false at the end; `bad` is set when a box runs past the bytes.
bool next_read_box(config_bytes c, std::size_t &at, config_bytes &box, bool &bad) {
    while (at < c.size) {
        if (c.size - at < 8) {
            bad = true;
            return false;
        }
        const uint32_t size = be32(c.data + at);
        if (size < 8 || size > c.size - at) {
            bad = true;
            return false;
        }
        box = {c.data + at, size};
        at += size;
        if (std::memcmp(box.data + 4, "btrt", 4) != 0)
            return true;
    }
    return false;
}

} // namespace

config_fit judge_mov_text(config_bytes first, config_bytes later) {
    if (first.size < TEXT_ENTRY_FIXED || later.size < TEXT_ENTRY_FIXED ||
        std::memcmp(first.data, later.data, TEXT_ENTRY_FIXED) != 0)
        return config_fit::conflicting;
    std::size_t a = TEXT_ENTRY_FIXED;
    std::size_t b = TEXT_ENTRY_FIXED;
    bool bad = false;
    for (;;) {
        config_bytes x;
        config_bytes y;
        const bool more_a = next_read_box(first, a, x, bad);
        const bool more_b = next_read_box(later, b, y, bad);
        if (bad || more_a != more_b)
            return config_fit::conflicting;
        if (!more_a)
            return config_fit::decodes_alike;
        if (x.size != y.size || std::memcmp(x.data, y.data, x.size) != 0)
            return config_fit::conflicting;
    }
}

} // namespace kestrin
