// Frame and sample numbers of FLAC frames, renumbered for a raw FLAC output.
#include "worker/flac_frames.h"

#include <cstring>

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

namespace kestrin {
namespace {

// The CRCs of FLAC frames, most significant bit first from a zero start:
// CRC-8 with polynomial x^8 + x^2 + x + 1 over the header, CRC-16 with
// x^16 + x^15 + x^2 + 1 over the whole frame. libavutil keeps a big-endian
// CRC byte-swapped as it runs, so the 16-bit one is swapped back.
uint8_t crc8(const uint8_t *p, int n) {
    return static_cast<uint8_t>(av_crc(av_crc_get_table(AV_CRC_8_ATM), 0, p, static_cast<std::size_t>(n)));
}

uint16_t crc16(const uint8_t *p, int n) {
    return av_bswap16(static_cast<uint16_t>(
        av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, p, static_cast<std::size_t>(n))));
}

// Codes a number as frame headers do, like UTF-8 stretched to 36 bits.
int code_number(uint64_t v, uint8_t *out) {
    // Numbers below 128 stand as one plain byte, with no length marker.
    if (v < 0x80) {
        out[0] = static_cast<uint8_t>(v);
        return 1;
    }
    int bytes = 2;
    // A code of n bytes (2 to 7) carries 5n + 1 bits, so 4096 passes the 2048 limit of two bytes
    // and takes three.
    while (bytes < 7 && v >= (uint64_t{1} << (5 * bytes + 1)))
        ++bytes;
    // Filled from the last byte back, six bits each, so that what is left in `v` belongs in the
    // lead byte.
    for (int i = bytes - 1; i > 0; --i, v >>= 6)
        out[i] = static_cast<uint8_t>(0x80 | (v & 0x3f));
    // The cast keeps `bytes` leading ones and a zero: 4096 leaves v = 1 and gives e1 80 80.
    out[0] = static_cast<uint8_t>((0xff00 >> bytes) | v);
    return bytes;
}

} // namespace

// True only where the header up to and including its CRC byte lies within `size`; the CRC itself
// is not compared.
bool read_flac_frame_header(const uint8_t *p, int size, flac_frame_header &header) {
    if (!p || size < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
        return false;
    header.variable = (p[1] & 1) != 0;
    const unsigned lead = p[4];
    int bytes = 1;
    if (lead & 0x80) {
        bytes = 0;
        // The count of leading ones is the code's length; a single one marks a continuation byte,
        // which cannot lead.
        for (unsigned l = lead; bytes < 8 && (l & 0x80); l <<= 1)
            ++bytes;
        if (bytes < 2 || bytes > 7)
            return false;
    }
    if (4 + bytes > size)
        return false;
    uint64_t number = bytes == 1 ? lead : lead & (0x7fu >> bytes);
    for (int i = 1; i < bytes; ++i) {
        if ((p[4 + i] & 0xc0) != 0x80)
            return false;
        number = number << 6 | (p[4 + i] & 0x3f);
    }
    header.number = number;
    header.number_at = 4;
    header.number_size = bytes;
    int at = 4 + bytes;
    // Code 12, for example, gives 256 << 4 = 4096 samples; codes 6 and 7 store the length less one
    // after the number, and code 0 leaves it at 0.
    const unsigned size_code = p[2] >> 4, rate_code = p[2] & 0x0f;
    header.samples = 0;
    if (size_code == 1)
        header.samples = 192;
    else if (size_code >= 2 && size_code <= 5)
        header.samples = int64_t{576} << (size_code - 2);
    else if (size_code >= 8)
        header.samples = int64_t{256} << (size_code - 8);
    else if (size_code == 6 && at < size)
        header.samples = int64_t{p[at]} + 1;
    else if (size_code == 7 && at + 1 < size)
        header.samples = (int64_t{p[at]} << 8 | p[at + 1]) + 1;
    at += size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
    at += rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
    header.crc_at = at;
    return at < size;
}

void flac_frame_numbers::setup(const AVFormatContext *output) {
    active_ = output->oformat->name && std::strcmp(output->oformat->name, "flac") == 0 &&
              output->nb_streams > 0 &&
              output->streams[0]->codecpar->codec_id == AV_CODEC_ID_FLAC;
    samples_ = 0;
}

// Packets must come in output order, since each number is the sum of the lengths before it.
// Returns 0 for frames left as they are too.
int flac_frame_numbers::renumber(const AVStream *out, AVPacket *pkt) {
    flac_frame_header header;
    if (!active_ || out->index != 0 || !read_flac_frame_header(pkt->data, pkt->size, header))
        return 0;
    const uint64_t number = samples_;
    samples_ += static_cast<uint64_t>(header.samples);
    // A frame numbered by frame count is rewritten even if its number matches, as its unit
    // differs. The header CRC and the two closing CRC bytes must fit.
    if ((header.variable && header.number == number) || header.crc_at + 3 > pkt->size)
        return 0;

    uint8_t coded[7];
    const int coded_size = code_number(number, coded);
    const int old_end = header.number_at + header.number_size;
    const int size = pkt->size - header.number_size + coded_size;
    // A new buffer, because the code's length may change: going from 5 to 4096 adds two bytes.
    AVBufferRef *buffer = av_buffer_alloc(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buffer)
        return AVERROR(ENOMEM);
    uint8_t *p = buffer->data;
    std::memcpy(p, pkt->data, static_cast<std::size_t>(header.number_at));
    p[1] |= 1; // numbered by sample
    std::memcpy(p + header.number_at, coded, static_cast<std::size_t>(coded_size));
    std::memcpy(p + header.number_at + coded_size, pkt->data + old_end,
                static_cast<std::size_t>(pkt->size - old_end));
    std::memset(p + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    const int crc_at = header.crc_at - header.number_size + coded_size;
    // Written before the frame's CRC, which covers this byte as well.
    p[crc_at] = crc8(p, crc_at);
    const uint16_t frame_crc = crc16(p, size - 2);
    p[size - 2] = static_cast<uint8_t>(frame_crc >> 8);
    p[size - 1] = static_cast<uint8_t>(frame_crc);

    // Released only now, as the copies above read from it.
    av_buffer_unref(&pkt->buf);
    pkt->buf = buffer;
    pkt->data = p;
    pkt->size = size;
    return 0;
}

} // namespace kestrin
