// Judges for the audio codecs whose configuration holds both fields their
// decoders go by and fields that only describe the file.
#include "streams/configs/codec_config.h"

#include <cstring>

namespace kestrin {
namespace {

// Reads bit fields, most significant bit first, out of untrusted bytes.
class bit_reader {
  public:
    explicit bit_reader(config_bytes bytes) : bytes_(bytes) {}

    bool read(unsigned count, uint32_t &value) {
        value = 0;
        if (count > 32 || count > left())
            return false;
        for (unsigned i = 0; i < count; ++i, ++pos_) {
            const unsigned bit = (bytes_.data[pos_ / 8] >> (7 - pos_ % 8)) & 1;
            value = value << 1 | bit;
        }
        return true;
    }
    std::size_t left() const { return bytes_.size * 8 - pos_; }

  private:
    config_bytes bytes_;
    std::size_t pos_ = 0;
};

unsigned be16(const uint8_t *p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

config_fit fit_if(bool alike) {
    return alike ? config_fit::decodes_alike : config_fit::conflicting;
}

// What an AAC decoder takes from an AudioSpecificConfig. Spectral band
// replication and parametric stereo that are signalled neither way are
// found in-band by the decoder, so "not signalled" counts as "absent".
struct aac_setup {
    uint32_t object_type = 0;
    uint32_t frequency = 0;
    uint32_t channel_config = 0;
    uint32_t frame_length_flag = 0;
    bool sbr = false;
    bool ps = false;
    uint32_t sbr_frequency = 0;

    bool operator==(const aac_setup &) const = default;
};

bool read_object_type(bit_reader &r, uint32_t &type) {
    if (!r.read(5, type))
        return false;
    uint32_t more = 0;
    if (type == 31) {
        if (!r.read(6, more))
            return false;
        type = 32 + more;
    }
    return true;
}

bool read_frequency(bit_reader &r, uint32_t &hz) {
    static constexpr uint32_t table[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
    uint32_t index = 0;
    if (!r.read(4, index))
        return false;
    if (index == 15)
        return r.read(24, hz) && hz > 0;
    if (index >= 13)
        return false;
    hz = table[index];
    return true;
}

// Returns false for a record it cannot read, and for the layouts it does
// not take apart (a program config element instead of a channel
// configuration, object types beyond the four of the first generation):
// such records are compared byte for byte by the caller.
bool read_aac(config_bytes bytes, aac_setup &out) {
    bit_reader r(bytes);
    uint32_t skipped = 0;
    if (!read_object_type(r, out.object_type) || !read_frequency(r, out.frequency) ||
        !r.read(4, out.channel_config))
        return false;
    const bool hierarchical = out.object_type == 5 || out.object_type == 29;
    if (hierarchical) {
        out.sbr = true;
        out.ps = out.object_type == 29;
        if (!read_frequency(r, out.sbr_frequency) || !read_object_type(r, out.object_type))
            return false;
    }
    if (out.channel_config == 0 || out.object_type < 1 || out.object_type > 4)
        return false;
    uint32_t depends_on_core = 0;
    uint32_t extension_flag = 0;
    if (!r.read(1, out.frame_length_flag) || !r.read(1, depends_on_core) ||
        (depends_on_core && !r.read(14, skipped)) || !r.read(1, extension_flag) || extension_flag)
        return false;
    if (hierarchical || r.left() < 16)
        return true;
    uint32_t sync = 0;
    uint32_t extension_type = 0;
    if (!r.read(11, sync) || sync != 0x2b7 || !read_object_type(r, extension_type) ||
        extension_type != 5)
        return true;
    uint32_t present = 0;
    if (!r.read(1, present))
        return false;
    out.sbr = present != 0;
    if (out.sbr && !read_frequency(r, out.sbr_frequency))
        return false;
    if (r.left() >= 12 && r.read(11, sync) && sync == 0x548 && r.read(1, present))
        out.ps = present != 0;
    return true;
}

bool same_bytes(config_bytes a, config_bytes b) {
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

} // namespace

// An empty configuration means packets that carry their own headers (ADTS),
// which a stream described by a configuration does not expect, and the
// other way round.
config_fit judge_aac(config_bytes first, config_bytes later) {
    if (first.size == 0 || later.size == 0)
        return config_fit::conflicting;
    aac_setup a;
    aac_setup b;
    if (!read_aac(first, a) || !read_aac(later, b))
        return fit_if(same_bytes(first, later));
    return fit_if(a == b);
}

// OpusHead: the pre-skip and the input sample rate only describe the file;
// the channel mapping and the output gain shape what is decoded.
config_fit judge_opus(config_bytes first, config_bytes later) {
    auto mapping_size = [](config_bytes c) -> std::size_t {
        if (c.size < 19 || std::memcmp(c.data, "OpusHead", 8) != 0)
            return 0;
        const std::size_t need = c.data[18] == 0 ? 19 : 21 + std::size_t{c.data[9]};
        return c.size >= need ? need : 0;
    };
    const std::size_t a = mapping_size(first);
    const std::size_t b = mapping_size(later);
    if (a == 0 || a != b)
        return config_fit::conflicting;
    const uint8_t *x = first.data;
    const uint8_t *y = later.data;
    return fit_if(x[8] == y[8] && x[9] == y[9] && std::memcmp(x + 16, y + 16, a - 16) == 0);
}

// STREAMINFO: every frame header repeats what its frame needs, but the
// decoder refuses frames longer than the largest block size the first
// configuration announces, and a change of sample size.
int flac_streaminfo_offset(config_bytes c) {
    if (c.size >= 8 + 34 && std::memcmp(c.data, "fLaC", 4) == 0)
        return 8;
    return c.size >= 34 ? 0 : -1;
}

config_fit judge_flac(config_bytes first, config_bytes later) {
    auto info = [](config_bytes c) -> const uint8_t * {
        const int at = flac_streaminfo_offset(c);
        return at < 0 ? nullptr : c.data + at;
    };
    const uint8_t *a = info(first);
    const uint8_t *b = info(later);
    if (!a || !b)
        return config_fit::conflicting;
    // Bytes 10 to 13 hold the sample rate, the channel count and the sample
    // size, with the first four bits of the sample count after them.
    const bool same_format = std::memcmp(a + 10, b + 10, 3) == 0 && (a[13] >> 4) == (b[13] >> 4);
    return fit_if(same_format && be16(b + 2) <= be16(a + 2));
}

// ALACSpecificConfig after its 12-byte atom header: the largest frame
// length must hold the later frames; sample size, Rice parameters, channel
// count and sample rate must match; run and frame size limits and the
// average bit rate only describe the file.
config_fit judge_alac(config_bytes first, config_bytes later) {
    auto config = [](config_bytes c) -> const uint8_t * {
        return c.size >= 36 && std::memcmp(c.data + 4, "alac", 4) == 0 ? c.data + 12 : nullptr;
    };
    const uint8_t *a = config(first);
    const uint8_t *b = config(later);
    if (!a || !b)
        return config_fit::conflicting;
    return fit_if(be32(b) <= be32(a) && std::memcmp(a + 4, b + 4, 6) == 0 &&
                  std::memcmp(a + 20, b + 20, 4) == 0);
}

} // namespace kestrin
