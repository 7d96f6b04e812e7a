// What decoding the first pictures of an H.264 stream would tell of it, read
// from its configuration record (avcC), or from the parameter sets its first
// packet carries, instead.
#pragma once

#include "ffmpeg_compat.h"
#include "ffmpeg_owners.h"

#include <cstddef>
#include <cstdint>

namespace kestrin {

// The fields FFmpeg's H.264 decoder sets on its first picture (h264_init_ps,
// init_dimensions, get_pixel_format, h264_slice_header_init and the decoding
// delay), as a full read leaves them in the stream's parameters; VP9's
// decoder sets some of them on its first packet (frame_header.h).
struct decoded_fields {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int bits_per_raw_sample = 0;
    int width = 0;
    int height = 0;
    AVRational sample_aspect_ratio{0, 1};
    AVChromaLocation chroma_location = AVCHROMA_LOC_UNSPECIFIED;
    AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries color_primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic color_trc = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace color_space = AVCOL_SPC_UNSPECIFIED;
    int profile = AV_PROFILE_UNKNOWN;
    int level = AV_LEVEL_UNKNOWN;
    int video_delay = 0;
    // Known from the set alone only for progressive pictures; neither is
    // applied by apply_decoded_fields (the reads that decode keep theirs).
    AVFieldOrder field_order = AV_FIELD_UNKNOWN;
    AVRational framerate{0, 1};
};

// The decoder of a full read reports a picture's fields once it has
// decoded the first one, and without a reordering delay keeps decoding to
// the seventh: the packets it is handed are within these.
inline constexpr int PACKETS_DECODED = 8;
// Packets looked at for those, whatever the streams hold.
inline constexpr int PACKETS_READ = 256;

// Derives those fields from `par` as the demuxer's header left it (before
// any stream-information read). False for every shape whose values the
// record cannot give exactly: no avcC or more than one SPS, scaling
// matrices, monochrome or bit depths other than 8 and 10, no bitstream
// restriction (the decoder then learns its delay from the pictures'
// order), a sample aspect ratio the decoder would refuse, anything it
// would not parse, and sets this FFmpeg's parser reads to another size,
// sampling or depth than the read here does.
bool derive_decoded_fields(const AVCodecParameters *par, decoded_fields &out);

// Whether a packet of the stream leaves those fields as derived: its
// parameter sets are the record's own and no SEI message sets the transfer
// characteristic (the decoder takes both from the pictures it decodes).
bool packet_keeps_fields(const AVCodecParameters *par, const AVPacket *pkt);

// The parameter sets a stream is decoded with: an avcC record's one SPS and
// its PPSs, or those a stream's first packet carries in band. NAL units are
// prefixed by their length in `length_size` bytes, or by start codes (0).
struct avc_record {
    const uint8_t *sps = nullptr;
    std::size_t sps_size = 0;
    const uint8_t *pps[32]{};
    std::size_t pps_size[32]{};
    unsigned pps_count = 0;
    int length_size = 0;
};

// The same for a stream that carries its parameter sets in band (MPEG-TS),
// from its first packet in Annex B form, kept to judge the packets after it.
class in_band_sets {
  public:
    // Takes `first`, which must hold exactly one SPS, and PPSs, before its
    // first slice, of an IDR picture (what a full read's decoder decodes
    // first), and derives the fields from them, `par` as the demuxer's
    // header left it. False for any other shape.
    bool derive(const AVCodecParameters *par, const AVPacket *first, decoded_fields &out);

    // packet_keeps_fields for the packets from the first on: each carries
    // only the first's sets and no transfer SEI. Adds to `pictures` the
    // pictures (or fields) whose first slice it holds: the demuxer's packets
    // need not be one picture each.
    bool keeps(const AVPacket *pkt, int &pictures) const;

  private:
    packet first_; // holds the bytes the record points into
    avc_record rec_;
};

void apply_decoded_fields(const decoded_fields &fields, AVCodecParameters *par);

} // namespace kestrin
