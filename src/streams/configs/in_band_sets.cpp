#include "streams/configs/in_band_sets.h"

#include <cstring>

namespace kestrin {
namespace {

// Reads big-endian fields out of untrusted bytes; every read says whether
// the bytes were there.
class byte_reader {
  public:
    byte_reader(const uint8_t *data, std::size_t size) : data_(data), left_(size) {}

    bool u8(unsigned &value) {
        if (left_ < 1)
            return false;
        value = data_[0];
        advance(1);
        return true;
    }
    bool u16(unsigned &value) {
        if (left_ < 2)
            return false;
        value = static_cast<unsigned>(data_[0]) << 8 | data_[1];
        advance(2);
        return true;
    }
    bool take(std::size_t n, const uint8_t *&bytes) {
        if (left_ < n)
            return false;
        bytes = data_;
        advance(n);
        return true;
    }
    bool skip(std::size_t n) {
        const uint8_t *ignored = nullptr;
        return take(n, ignored);
    }

  private:
    void advance(std::size_t n) {
        data_ += n;
        left_ -= n;
    }
    const uint8_t *data_;
    std::size_t left_;
};

// Frames units one after the other: counts the bytes while `out` is null,
// writes them once it points to a block of the counted size.
struct block_writer {
    nal_framing framing;
    uint8_t *out = nullptr;
    std::size_t size = 0;

    bool put(const uint8_t *unit, std::size_t n) {
        if (n == 0)
            return true;
        const std::size_t field = framing.length_size == 0 ? 4 : framing.length_size;
        if (framing.length_size > 0 && framing.length_size < 4 &&
            (n >> (8 * framing.length_size)) != 0)
            return false;
        if (out) {
            uint8_t *at = out + size;
            for (std::size_t i = 0; i < field; ++i) {
                const std::size_t shift = 8 * (field - 1 - i);
                at[i] = framing.length_size == 0 ? (i + 1 == field ? 1 : 0)
                                                 : static_cast<uint8_t>(n >> shift);
            }
            std::memcpy(at + field, unit, n);
        }
        size += field + n;
        return true;
    }
};

bool is_parameter_set(AVCodecID codec, uint8_t header) {
    if (codec == AV_CODEC_ID_H264) {
        const int type = header & 0x1f;
        return type == 7 || type == 8; // SPS, PPS
    }
    const int type = (header >> 1) & 0x3f;
    return type == 32 || type == 33 || type == 34; // VPS, SPS, PPS
}

bool is_access_unit_delimiter(AVCodecID codec, uint8_t header) {
    if (codec == AV_CODEC_ID_H264)
        return (header & 0x1f) == 9;
    return codec == AV_CODEC_ID_HEVC && ((header >> 1) & 0x3f) == 35;
}

// The index of the first three-byte start code at or after `from`, or size.
std::size_t find_start_code(const uint8_t *p, std::size_t size, std::size_t from) {
    for (std::size_t k = from; k + 3 <= size; ++k)
        if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1)
            return k;
    return size;
}

bool starts_with_start_code(const uint8_t *p, std::size_t size) {
    return (size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

// The length field size of a record, from its lengthSizeMinusOne bits; a
// three-byte field is reserved.
bool length_size_of(unsigned bits, nal_framing &framing) {
    framing.length_size = static_cast<int>(bits & 3) + 1;
    return framing.length_size != 3;
}

int walk_avcc(const uint8_t *config, std::size_t size, block_writer &w) {
    byte_reader r(config, size);
    unsigned byte = 0;
    unsigned count = 0;
    if (!r.skip(4) || !r.u8(byte) || !length_size_of(byte, w.framing) || !r.u8(count))
        return AVERROR_INVALIDDATA;
    for (int list = 0; list < 2; ++list) {
        if (list == 1 && !r.u8(count))
            return AVERROR_INVALIDDATA;
        if (list == 0)
            count &= 0x1f;
        for (unsigned i = 0; i < count; ++i) {
            unsigned length = 0;
            const uint8_t *unit = nullptr;
            if (!r.u16(length) || !r.take(length, unit) || !w.put(unit, length))
                return AVERROR_INVALIDDATA;
        }
    }
    // What follows (the chroma and bit depth fields of the higher profiles)
    // holds no parameter sets a decoder would miss in-band.
    return 0;
}

int walk_hvcc(const uint8_t *config, std::size_t size, block_writer &w) {
    byte_reader r(config, size);
    unsigned byte = 0;
    unsigned arrays = 0;
    if (!r.skip(21) || !r.u8(byte) || !length_size_of(byte, w.framing) || !r.u8(arrays))
        return AVERROR_INVALIDDATA;
    for (unsigned a = 0; a < arrays; ++a) {
        unsigned type = 0;
        unsigned count = 0;
        if (!r.u8(type) || !r.u16(count))
            return AVERROR_INVALIDDATA;
        for (unsigned i = 0; i < count; ++i) {
            unsigned length = 0;
            const uint8_t *unit = nullptr;
            if (!r.u16(length) || !r.take(length, unit))
                return AVERROR_INVALIDDATA;
            // Units such as SEI messages stay out: only the sets are needed
            // to decode, and a message would be repeated where it is wrong.
            if (length > 0 && is_parameter_set(AV_CODEC_ID_HEVC, unit[0]) && !w.put(unit, length))
                return AVERROR_INVALIDDATA;
        }
    }
    return 0;
}

// A unit runs from after its start code up to the next start code; the
// zero bytes before a four-byte start code belong to that start code.
int walk_annex_b(AVCodecID codec, const uint8_t *config, std::size_t size, block_writer &w) {
    w.framing.length_size = 0;
    std::size_t i = find_start_code(config, size, 0);
    while (i < size) {
        const std::size_t begin = i + 3;
        std::size_t end = find_start_code(config, size, begin);
        const std::size_t following = end;
        while (end > begin && config[end - 1] == 0)
            --end;
        if (end > begin && is_parameter_set(codec, config[begin]) &&
            !w.put(config + begin, end - begin))
            return AVERROR_INVALIDDATA;
        i = following;
    }
    return 0;
}

int walk(AVCodecID codec, const uint8_t *config, std::size_t size, block_writer &w) {
    if (size == 0) {
        w.framing.length_size = 0;
        return 0;
    }
    if (codec == AV_CODEC_ID_MPEG4) {
        // Visual object sequence, visual object and video object layer
        // headers, which the decoder takes wherever they come.
        if (!starts_with_start_code(config, size))
            return AVERROR_INVALIDDATA;
        w.framing.length_size = 0;
        if (w.out)
            std::memcpy(w.out, config, size);
        w.size = size;
        return 0;
    }
    if (starts_with_start_code(config, size))
        return walk_annex_b(codec, config, size, w);
    // The decoders read a record that does not open with a start code as
    // avcC when its version byte is 1, and as hvcC in any case.
    if (codec == AV_CODEC_ID_H264)
        return config[0] == 1 ? walk_avcc(config, size, w) : AVERROR_INVALIDDATA;
    return walk_hvcc(config, size, w);
}

} // namespace

int read_in_band_sets(AVCodecID codec, const uint8_t *config, std::size_t size,
                      parameter_block &out) {
    out.bytes.reset();
    out.size = 0;
    out.framing = {};
    if (!has_in_band_sets(codec))
        return AVERROR_INVALIDDATA;
    if (size > 0 && !config)
        return AVERROR_INVALIDDATA;

    block_writer counter;
    if (const int rc = walk(codec, config, size, counter); rc < 0)
        return rc;
    block_writer writer;
    if (counter.size > 0) {
        writer.out = static_cast<uint8_t *>(av_malloc(counter.size));
        if (!writer.out)
            return AVERROR(ENOMEM);
        out.bytes.reset(writer.out);
        if (const int rc = walk(codec, config, size, writer); rc < 0 || writer.size != counter.size)
            return AVERROR_INVALIDDATA;
    }
    out.size = counter.size;
    out.framing = counter.framing;
    return 0;
}

std::size_t in_band_position(AVCodecID codec, nal_framing framing, const uint8_t *data,
                             std::size_t size) {
    if (!data)
        return 0;
    if (framing.length_size > 0) {
        const auto field = static_cast<std::size_t>(framing.length_size);
        if (size <= field)
            return 0;
        std::size_t length = 0;
        for (std::size_t i = 0; i < field; ++i)
            length = length << 8 | data[i];
        if (length == 0 || length > size - field || !is_access_unit_delimiter(codec, data[field]))
            return 0;
        return field + length;
    }
    const std::size_t first = find_start_code(data, size, 0);
    if (first > 1 || (first == 1 && data[0] != 0) || first + 3 >= size ||
        !is_access_unit_delimiter(codec, data[first + 3]))
        return 0;
    std::size_t next = find_start_code(data, size, first + 3);
    // A four-byte start code keeps its leading zero.
    if (next < size && data[next - 1] == 0)
        --next;
    return next;
}

} // namespace kestrin
