// Bit-level edits of H.264 parameter sets for the tests' shapes.
#include "jobs/h264_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kestrin::test {
namespace {

// A unit's RBSP as bits, without emulation prevention bytes, its stop bit
// and the zeros after it.
std::vector<bool> rbsp_bits(const std::string &nal) {
    std::vector<bool> bits;
    int zeros = 0;
    for (const char ch : nal) {
        const auto byte = static_cast<uint8_t>(ch);
        // A 3 after two zero bytes was put in by the writer, so 00 00 03 01 yields the bits of 00
        // 00 01. The zero count restarts with it, so a second 00 00 03 right behind is caught too.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        for (int i = 7; i >= 0; --i)
            bits.push_back((byte >> i) & 1);
    }
    // Zeros go first, so that the last bit left is the stop bit, which the next step drops. A unit
    // of nothing but zeros comes out empty.
    while (!bits.empty() && !bits.back())
        bits.pop_back();
    if (!bits.empty())
        bits.pop_back();
    return bits;
}

// Inverse of rbsp_bits: the stop bit and padding come first, then the bits are packed high bit
// first and escaped byte by byte.
std::string nal_of(std::vector<bool> bits) {
    bits.push_back(true);
    while (bits.size() % 8)
        bits.push_back(false);
    std::string nal;
    int zeros = 0;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b)
            byte = static_cast<uint8_t>(byte << 1 | bits[i + static_cast<std::size_t>(b)]);
        // After two zeros a byte of 0 to 3 would read as a start code or an escape, so 00 00 01
        // becomes 00 00 03 01. The count restarts before this byte is itself counted below.
        if (zeros >= 2 && byte <= 3) {
            nal += '\3';
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        nal += static_cast<char>(byte);
    }
    return nal;
}

// Reads an Exp-Golomb code at `at`, moving `at` past it.
unsigned read_ue(const std::vector<bool> &bits, std::size_t &at) {
    int zeros = 0;
    // The increment in the condition also consumes the 1 that ends the zeros. For 00101 that
    // leaves two bits to read: v goes 1, 2, 5 and the result is 4.
    while (at < bits.size() && !bits[at++])
        ++zeros;
    unsigned v = 1;
    for (int i = 0; i < zeros && at < bits.size(); ++i)
        v = v << 1 | bits[at++];
    return v - 1;
}

// For v = 4 the code is 5, binary 101, with length 2, so the output is 00101; v = 0 gives a single
// 1. The largest unsigned value has no code here, since v + 1 wraps to 0.
std::vector<bool> ue_bits(unsigned v) {
    std::vector<bool> out;
    const unsigned code = v + 1;
    int length = 0;
    while ((code >> length) > 1)
        ++length;
    out.insert(out.end(), static_cast<std::size_t>(length), false);
    for (int i = length; i >= 0; --i)
        out.push_back((code >> i) & 1);
    return out;
}

// The unit with the Exp-Golomb code at `at` replaced by `v`.
std::string replace_ue(const std::vector<bool> &bits, std::size_t at, unsigned v) {
    // The old code is read only to find its end. The new one may differ in length, which shifts
    // the bits after it, so nal_of has to pack and escape the whole unit again.
    std::size_t end = at;
    read_ue(bits, end);
    std::vector<bool> out(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<bool> code = ue_bits(v);
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), bits.begin() + static_cast<std::ptrdiff_t>(end), bits.end());
    return nal_of(out);
}

constexpr std::size_t SPS_ID_AT = 32; // after the header, profile, constraints and level

} // namespace

std::string sps_with_id(const std::string &nal, unsigned id) {
    return replace_ue(rbsp_bits(nal), SPS_ID_AT, id);
}

std::string sps_with_scaling_lists(const std::string &nal) {
    // Other profiles lack the fields walked below, from the chroma format on. The cast to uint8_t
    // matters for values above 127, such as 244, where char is signed.
    static constexpr int high_profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 144};
    EXPECT_TRUE(nal.size() > 1 && std::find(std::begin(high_profiles), std::end(high_profiles),
                                            static_cast<uint8_t>(nal[1])) != std::end(high_profiles))
        << "only a High profile's SPS has scaling lists";
    std::vector<bool> bits = rbsp_bits(nal);
    std::size_t at = SPS_ID_AT;
    read_ue(bits, at);
    const unsigned chroma_format = read_ue(bits, at);
    if (chroma_format == 3)
        ++at; // separate_colour_plane_flag
    read_ue(bits, at); // bit depths
    read_ue(bits, at);
    ++at; // qpprime_y_zero_transform_bypass_flag
    EXPECT_FALSE(bits[at]) << "the SPS has scaling lists already";
    bits[at] = true;
    // One zero flag per list, straight after the present flag: 8 lists, or 12 for 4:4:4. A zero
    // flag has no list data behind it.
    bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(at) + 1, chroma_format == 3 ? 12 : 8,
                false);
    return nal_of(bits);
}

std::string pps_naming(const std::string &nal, unsigned sps_id) {
    const std::vector<bool> bits = rbsp_bits(nal);
    // Skips the one header byte; the read then leaves the position on the SPS id.
    std::size_t at = 8;
    read_ue(bits, at); // pic_parameter_set_id
    return replace_ue(bits, at, sps_id);
}

std::vector<std::string> annexb_units(const std::string &stream) {
    std::vector<std::string> units;
    // The explicit length is needed because a plain literal would end at its first zero byte.
    std::size_t at = stream.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const std::size_t start = at + 3;
        at = stream.find(std::string("\0\0\1", 3), start);
        std::size_t end = at == std::string::npos ? stream.size() : at;
        // Strips trailing zeros and the extra leading zero of a following four-byte start code.
        // The stop bit keeps a unit's own last byte from being zero.
        while (end > start && stream[end - 1] == '\0')
            --end;
        units.push_back(stream.substr(start, end - start));
    }
    return units;
}

std::string edit_annexb(const std::string &stream,
                        const std::function<std::vector<std::string>(const std::string &nal)> &edit) {
    std::string out;
    for (const std::string &unit : annexb_units(stream))
        for (const std::string &nal : edit(unit))
            out += std::string("\0\0\0\1", 4) + nal;
    return out;
}

} // namespace kestrin::test
