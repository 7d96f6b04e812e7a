// The parts of a video stream's codec configuration that its decoder also
// reads in-band, framed the way that stream's packets frame them, so that they
// can travel at the head of a packet: the parameter sets of H.264 and HEVC,
// the sequence headers of MPEG-4 Part 2.
#pragma once

#include "ffmpeg_owners.h"

#include <cstddef>
#include <cstdint>

namespace kestrin {

// How a stream's packets delimit their units: start codes, or a big-endian
// length field of 1, 2 or 4 bytes before each unit.
struct nal_framing {
    int length_size = 0; // 0 for start codes

    bool operator==(const nal_framing &) const = default;
};

// Configuration units ready to be put in front of a packet's own units.
struct parameter_block {
    av_array<uint8_t> bytes;
    std::size_t size = 0;
    nal_framing framing;
};

// The codecs whose configuration can travel in-band.
inline bool has_in_band_sets(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC || codec == AV_CODEC_ID_MPEG4;
}

// Reads the configuration of an H.264 (avcC or start codes) or HEVC (hvcC or
// start codes) stream, giving its SPS and PPS, and VPS for HEVC, in their
// stored order; or of an MPEG-4 Part 2 stream, whose configuration is a run
// of start-code headers taken whole. An empty configuration gives nothing,
// framed by start codes. The bytes come from an input file, so every length
// is checked against what is left. Returns 0, AVERROR_INVALIDDATA for a
// malformed or unsupported record, or AVERROR(ENOMEM).
int read_in_band_sets(AVCodecID codec, const uint8_t *config, std::size_t size,
                      parameter_block &out);

// Where in a packet of the given framing handed sets go: after an access
// unit delimiter that opens it, which must stay the first unit, else at the
// start. The packet is read with bounds like any input bytes.
std::size_t in_band_position(AVCodecID codec, nal_framing framing, const uint8_t *data,
                             std::size_t size);

} // namespace kestrin
