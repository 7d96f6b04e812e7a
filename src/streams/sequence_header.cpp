// The fields an H.264 stream's first picture would report, from its parameter
// sets: FFmpeg's own parser gives size, sampling, depth, profile and level as
// the decoder of whichever FFmpeg is loaded reads them; the rest of the
// sequence parameter set (aspect, colour, chroma location, reordering delay),
// which no public call gives without decoding, is read here as the decoder
// reads it (libavcodec/h264_ps.c).
#include "streams/sequence_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace kestrin {
namespace {

// Large enough for any SPS an encoder writes; a larger one is read whole.
constexpr std::size_t MAX_RBSP = 1024;

// A NAL unit without its emulation prevention bytes, read bit by bit. Its
// length in bits stops before the RBSP stop bit, as FFmpeg counts it, so
// "bits left" means the same here as there. Reading past the end is an
// error, where FFmpeg reads zeros and then refuses the set.
class bit_reader {
  public:
    bit_reader(const uint8_t *nal, std::size_t size) {
        std::size_t zeros = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            if (size_ == MAX_RBSP) {
                failed_ = true;
                return;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            bytes_[size_++] = nal[i];
        }
        std::size_t n = size_;
        while (n > 0 && bytes_[n - 1] == 0)
            --n;
        bits_ = static_cast<long>(n) * 8;
        if (n > 0)
            bits_ -= __builtin_ctz(bytes_[n - 1]) + 1;
    }

    bool failed() const { return failed_ || pos_ > bits_; }
    long left() const { return bits_ - pos_; }
    bool peek_bit() const { return pos_ < bits_ && bit_at(pos_); }

    unsigned bits(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    unsigned bit() {
        if (pos_ >= bits_) {
            failed_ = true;
            ++pos_;
            return 0;
        }
        return bit_at(pos_++);
    }
    // Exp-Golomb codes of up to 32 bits, as get_ue_golomb_long reads them.
    uint32_t ue() {
        int zeros = 0;
        while (!bit()) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        const uint64_t v = (uint64_t{1} << zeros) - 1 + bits(zeros);
        if (v > UINT32_MAX)
            failed_ = true;
        return static_cast<uint32_t>(v);
    }
    int64_t se() {
        const uint32_t v = ue();
        return v & 1 ? (int64_t{v} + 1) / 2 : -(int64_t{v} / 2);
    }

  private:
    unsigned bit_at(long p) const { return (bytes_[p >> 3] >> (7 - (p & 7))) & 1; }

    std::array<uint8_t, MAX_RBSP> bytes_{};
    std::size_t size_ = 0;
    long bits_ = 0;
    long pos_ = 0;
    bool failed_ = false;
};

// What the decoder keeps of a sequence parameter set for these fields. The
// sampling, depth, size and crops are read on the way to the VUI; the
// parser's report is held against them, so that a walk out of step with this
// FFmpeg's reader gives no field.
struct sps_fields {
    unsigned id = 0;
    int profile_idc = 0;
    unsigned chroma_format_idc = 1;
    int bit_depth = 8;
    unsigned mb_width = 0, mb_height = 0;
    bool frame_mbs_only = true;
    int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    AVRational sar{0, 1};
    bool video_signal = false;
    bool full_range = false;
    bool colour_description = false;
    int primaries = AVCOL_PRI_UNSPECIFIED, trc = AVCOL_TRC_UNSPECIFIED,
        space = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chroma_location = AVCHROMA_LOC_UNSPECIFIED;
    bool bitstream_restriction = false;
    unsigned num_reorder_frames = 0;
    uint32_t units_in_tick = 0, time_scale = 0; // 0 without timing information
    bool pic_struct = false;                    // pictures say how they are scanned
};

// Table E-1, as FFmpeg holds it.
constexpr AVRational pixel_aspect[17] = {
    {0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1},
};

bool skip_hrd(bit_reader &r) {
    const uint32_t count = r.ue() + 1;
    if (count > 32)
        return false;
    r.bits(8);
    for (uint32_t i = 0; i < count; ++i) {
        r.ue();
        r.ue();
        r.bit();
    }
    r.bits(20);
    return !r.failed();
}

// decode_vui_parameters. False where the decoder would refuse the set or
// stop reading it early (it then warns, and knows no reordering delay).
bool read_vui(bit_reader &r, sps_fields &s) {
    if (r.bit()) {
        const unsigned idc = r.bits(8);
        if (idc == 255) {
            s.sar.num = static_cast<int>(r.bits(16));
            s.sar.den = static_cast<int>(r.bits(16));
        } else if (idc < std::size(pixel_aspect)) {
            s.sar = pixel_aspect[idc];
        } else {
            return false;
        }
    } else {
        s.sar = {0, 0};
    }
    if (r.bit())
        r.bit();
    s.video_signal = r.bit();
    if (s.video_signal) {
        r.bits(3);
        s.full_range = r.bit();
        s.colour_description = r.bit();
        if (s.colour_description) {
            s.primaries = static_cast<int>(r.bits(8));
            s.trc = static_cast<int>(r.bits(8));
            s.space = static_cast<int>(r.bits(8));
            if (!av_color_primaries_name(static_cast<AVColorPrimaries>(s.primaries)))
                s.primaries = AVCOL_PRI_UNSPECIFIED;
            if (!av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(s.trc)))
                s.trc = AVCOL_TRC_UNSPECIFIED;
            if (!av_color_space_name(static_cast<AVColorSpace>(s.space)))
                s.space = AVCOL_SPC_UNSPECIFIED;
        }
    }
    if (r.bit()) {
        const uint32_t top = r.ue();
        r.ue();
        if (top > 5)
            return false;
        s.chroma_location = static_cast<AVChromaLocation>(top + 1);
    } else {
        s.chroma_location = AVCHROMA_LOC_LEFT;
    }
    if (r.peek_bit() && r.left() < 10)
        return false;
    if (r.bit()) {
        s.units_in_tick = r.bits(32);
        s.time_scale = r.bits(32);
        if (!s.units_in_tick || !s.time_scale)
            return false; // the decoder logs an error for these
        r.bit();
    }
    const bool nal_hrd = r.bit();
    if (nal_hrd && !skip_hrd(r))
        return false;
    const bool vcl_hrd = r.bit();
    if (vcl_hrd && !skip_hrd(r))
        return false;
    if (nal_hrd || vcl_hrd)
        r.bit();
    s.pic_struct = r.bit();
    if (r.failed() || r.left() == 0)
        return false;
    s.bitstream_restriction = r.bit();
    if (!s.bitstream_restriction)
        return false;
    r.bit();
    for (int i = 0; i < 4; ++i)
        r.ue();
    s.num_reorder_frames = r.ue();
    r.ue();
    return !r.failed() && s.num_reorder_frames <= 16;
}

// ff_h264_decode_seq_parameter_set, for the profiles and shapes this reads.
bool read_sps(const uint8_t *nal, std::size_t size, sps_fields &s) {
    bit_reader r(nal, size);
    r.bits(8); // NAL header
    s.profile_idc = static_cast<int>(r.bits(8));
    r.bits(16); // constraint flags and level: the parser's
    s.id = r.ue();
    if (s.id >= 32)
        return false;
    static constexpr int high_profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 144};
    if (std::find(std::begin(high_profiles), std::end(high_profiles), s.profile_idc) !=
        std::end(high_profiles)) {
        s.chroma_format_idc = r.ue();
        if (s.chroma_format_idc > 3)
            return false;
        if (s.chroma_format_idc == 3 && r.bit())
            return false; // separate colour planes
        s.bit_depth = static_cast<int>(r.ue()) + 8;
        if (static_cast<int>(r.ue()) + 8 != s.bit_depth)
            return false;
        r.bit(); // transform bypass
        if (r.bit())
            return false; // scaling matrices: not read here
    }
    // Monochrome pictures and depths other than these were never compared
    // with a decoder's report.
    if (s.chroma_format_idc == 0 || (s.bit_depth != 8 && s.bit_depth != 10))
        return false;
    if (r.ue() > 12) // log2_max_frame_num_minus4
        return false;
    const uint32_t poc_type = r.ue();
    if (poc_type == 0) {
        if (r.ue() > 12)
            return false;
    } else if (poc_type == 1) {
        r.bit();
        if (r.se() == INT32_MIN || r.se() == INT32_MIN)
            return false;
        const uint32_t cycle = r.ue();
        if (cycle >= 256)
            return false;
        for (uint32_t i = 0; i < cycle; ++i)
            if (r.se() == INT32_MIN)
                return false;
    } else if (poc_type != 2) {
        return false;
    }
    if (r.ue() > 16) // reference frames
        return false;
    r.bit();
    s.mb_width = r.ue() + 1;
    s.mb_height = r.ue() + 1;
    s.frame_mbs_only = r.bit();
    if (s.mb_width >= INT32_MAX / 16 || s.mb_height >= INT32_MAX / 32)
        return false;
    s.mb_height *= s.frame_mbs_only ? 1 : 2;
    if (!s.frame_mbs_only)
        r.bit(); // MBAFF
    if (av_image_check_size(16 * s.mb_width, 16 * s.mb_height, 0, nullptr) < 0)
        return false;
    r.bit(); // direct_8x8_inference
    if (r.bit()) {
        const uint32_t left = r.ue(), right = r.ue(), top = r.ue(), bottom = r.ue();
        const int hsub = s.chroma_format_idc == 1 || s.chroma_format_idc == 2;
        const int vsub = s.chroma_format_idc == 1;
        const int step_x = 1 << hsub;
        const int step_y = (2 - s.frame_mbs_only) << vsub;
        const uint32_t limit_x = INT32_MAX / 4 / step_x, limit_y = INT32_MAX / 4 / step_y;
        if (left > limit_x || right > limit_x || top > limit_y || bottom > limit_y ||
            static_cast<int64_t>(left + right) * step_x >= 16 * int64_t{s.mb_width} ||
            static_cast<int64_t>(top + bottom) * step_y >= 16 * int64_t{s.mb_height})
            return false;
        s.crop_left = static_cast<int>(left) * step_x;
        s.crop_right = static_cast<int>(right) * step_x;
        s.crop_top = static_cast<int>(top) * step_y;
        s.crop_bottom = static_cast<int>(bottom) * step_y;
    }
    if (!r.bit())
        return false; // no VUI: no reordering delay given
    if (!read_vui(r, s) || r.failed())
        return false;
    if (!s.sar.den)
        s.sar.den = 1;
    return true;
}

// The start of a picture parameter set: its own id, which sequence set it
// names, and none of the shapes FFmpeg refuses or warns of on the way there.
bool pps_names(const uint8_t *nal, std::size_t size, unsigned sps_id, unsigned &id) {
    bit_reader r(nal, size);
    r.bits(8);
    id = r.ue();
    if (id >= 256 || r.ue() != sps_id)
        return false;
    r.bit(); // entropy coding
    r.bit(); // bottom field pic order
    return r.ue() == 0 && !r.failed(); // slice groups (FMO) are not supported
}

// The NAL units of one packet in either prefixing, each handed to `take`
// (pointer, size) until it returns false; false then, or when the packet
// cannot be split.
template <typename Take>
bool each_nal(const uint8_t *p, std::size_t size, int length_size, Take take) {
    if (length_size > 0) {
        for (std::size_t at = 0; at < size;) {
            if (at + static_cast<std::size_t>(length_size) > size)
                return false;
            std::size_t n = 0;
            for (int i = 0; i < length_size; ++i)
                n = (n << 8) | p[at++];
            if (n == 0 || at + n > size || !take(p + at, n))
                return false;
            at += n;
        }
        return true;
    }
    // Start codes: a unit runs to the next one, the zeros before it (a
    // four-byte start code, trailing zeros) left out.
    auto next_start = [&](std::size_t from) {
        for (std::size_t i = from + 2; i < size;) {
            const void *one = std::memchr(p + i, 1, size - i);
            if (!one)
                break;
            i = static_cast<std::size_t>(static_cast<const uint8_t *>(one) - p);
            if (p[i - 1] == 0 && p[i - 2] == 0)
                return i - 2;
            ++i;
        }
        return size;
    };
    std::size_t start = next_start(0);
    if (start == size)
        return false;
    while (start < size) {
        const std::size_t at = start + 3;
        std::size_t end = next_start(at);
        start = end;
        while (end > at && p[end - 1] == 0)
            --end;
        if (end > at && !take(p + at, end - at))
            return false;
    }
    return true;
}

bool read_record(const AVCodecParameters *par, avc_record &rec) {
    const uint8_t *p = par->extradata;
    const auto size = static_cast<std::size_t>(par->extradata_size);
    if (!p || size < 7 || p[0] != 1 || (p[5] & 0x1f) != 1)
        return false;
    rec.length_size = (p[4] & 3) + 1;
    std::size_t at = 6;
    auto take = [&](const uint8_t *&nal, std::size_t &n) {
        if (at + 2 > size)
            return false;
        n = (std::size_t{p[at]} << 8) | p[at + 1];
        at += 2;
        if (n == 0 || at + n > size)
            return false;
        nal = p + at;
        at += n;
        return true;
    };
    if (!take(rec.sps, rec.sps_size) || (rec.sps[0] & 0x1f) != 7 || at >= size)
        return false;
    rec.pps_count = p[at++];
    if (rec.pps_count == 0 || rec.pps_count > std::size(rec.pps))
        return false;
    for (unsigned i = 0; i < rec.pps_count; ++i)
        if (!take(rec.pps[i], rec.pps_size[i]) || (rec.pps[i][0] & 0x1f) != 8)
            return false;
    return true;
}

// The sets a packet in Annex B form carries: exactly one SPS, and PPSs.
// Subset SPSs and SPS extensions (other layers, alpha) are not read here.
bool read_in_band(const AVPacket *pkt, avc_record &rec) {
    rec.length_size = 0;
    const bool split = each_nal(pkt->data, static_cast<std::size_t>(pkt->size), 0,
                                [&](const uint8_t *nal, std::size_t n) {
                                    switch (nal[0] & 0x1f) {
                                    case 7:
                                        if (rec.sps)
                                            return false;
                                        rec.sps = nal;
                                        rec.sps_size = n;
                                        break;
                                    case 8:
                                        if (rec.pps_count == std::size(rec.pps))
                                            return false;
                                        rec.pps[rec.pps_count] = nal;
                                        rec.pps_size[rec.pps_count++] = n;
                                        break;
                                    case 13:
                                    case 15:
                                        return false;
                                    }
                                    return true;
                                });
    return split && rec.sps && rec.pps_count > 0;
}

// What FFmpeg's H.264 parser reports of a stream's sets.
struct parsed_sets {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int profile = AV_PROFILE_UNKNOWN, level = AV_LEVEL_UNKNOWN;
};

// An IDR slice's header as far as the parser reads it for these fields:
// first_mb_in_slice 0, slice_type 7 (I, all slices) and `pps_id`, Exp-Golomb
// codes, then the stop bit. Returns its size in bytes.
std::size_t idr_slice_naming(unsigned pps_id, uint8_t (&nal)[5]) {
    uint64_t bits = 0;
    int count = 0;
    auto ue = [&](uint32_t v) {
        const int width = 64 - __builtin_clzll(uint64_t{v} + 1);
        bits = (bits << (2 * width - 1)) | (uint64_t{v} + 1);
        count += 2 * width - 1;
    };
    ue(0);
    ue(7);
    ue(pps_id); // below 256: at most 17 bits, 26 in all
    bits = (bits << 1) | 1;
    ++count;
    const int pad = (8 - count % 8) % 8;
    bits <<= pad;
    count += pad;
    nal[0] = 0x65; // nal_ref_idc 3, IDR slice
    for (int i = 0; i < count / 8; ++i)
        nal[1 + i] = static_cast<uint8_t>(bits >> (count - 8 * (i + 1)));
    return 1 + static_cast<std::size_t>(count / 8);
}

// The parser reads the sets with the decoder's reader, and reports on them
// at the first slice header after them: here one naming the PPS `pps_id`,
// of which it reads no field these depend on (past its end it reads zeros).
bool parse_sets(const avc_record &rec, unsigned pps_id, parsed_sets &out) {
    static constexpr uint8_t start_code[] = {0, 0, 0, 1};
    std::vector<uint8_t> stream;
    auto put = [&](const uint8_t *nal, std::size_t n) {
        stream.insert(stream.end(), std::begin(start_code), std::end(start_code));
        stream.insert(stream.end(), nal, nal + n);
    };
    put(rec.sps, rec.sps_size);
    for (unsigned i = 0; i < rec.pps_count; ++i)
        put(rec.pps[i], rec.pps_size[i]);
    uint8_t slice[5]{};
    put(slice, idr_slice_naming(pps_id, slice));
    const auto size = static_cast<int>(stream.size());
    stream.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE);

    codec_parser parser(av_parser_init(AV_CODEC_ID_H264));
    codec_context ctx(avcodec_alloc_context3(nullptr));
    if (!parser || !ctx)
        return false;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    uint8_t *unit = nullptr;
    int unit_size = 0;
    av_parser_parse2(parser.get(), ctx.get(), &unit, &unit_size, stream.data(), size,
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    out.width = parser->width;
    out.height = parser->height;
    out.format = static_cast<AVPixelFormat>(parser->format);
    out.profile = ctx->profile;
    out.level = ctx->level;
    return out.format != AV_PIX_FMT_NONE && out.width > 0 && out.height > 0;
}

// get_pixel_format of h264_slice.c, from the parser's sampling and depth:
// the decoder alone takes the matrix and range into the format.
AVPixelFormat decoder_format(AVPixelFormat parsed, AVColorRange range, AVColorSpace space) {
    const bool rgb = space == AVCOL_SPC_RGB;
    const bool jpeg = range == AVCOL_RANGE_JPEG;
    if (parsed == AV_PIX_FMT_YUV444P10 && rgb)
        return AV_PIX_FMT_GBRP10;
    if (parsed == AV_PIX_FMT_YUV444P)
        return rgb ? AV_PIX_FMT_GBRP : jpeg ? AV_PIX_FMT_YUVJ444P : parsed;
    if (parsed == AV_PIX_FMT_YUV422P && jpeg)
        return AV_PIX_FMT_YUVJ422P;
    if (parsed == AV_PIX_FMT_YUV420P && jpeg)
        return AV_PIX_FMT_YUVJ420P;
    return parsed;
}

// Whether the parser's format has the sampling and depth the walk read.
bool format_agrees(AVPixelFormat format, const sps_fields &s) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    return d && d->nb_components == 3 && d->comp[0].depth == s.bit_depth &&
           d->log2_chroma_w == (s.chroma_format_idc < 3) &&
           d->log2_chroma_h == (s.chroma_format_idc == 1);
}

// SEI payloads of one NAL unit: false when one of them is an alternative
// transfer characteristics message (type 147), which the decoder applies to
// the stream's transfer characteristic, or when they cannot be read.
bool sei_keeps_fields(const uint8_t *nal, std::size_t size) {
    bit_reader r(nal, size);
    r.bits(8);
    while (r.left() > 8) {
        unsigned type = 0, length = 0, byte = 0;
        do {
            byte = r.bits(8);
            type += byte;
        } while (byte == 255 && !r.failed());
        do {
            byte = r.bits(8);
            length += byte;
        } while (byte == 255 && !r.failed());
        if (r.failed() || type == 147 || static_cast<long>(length) * 8 > r.left())
            return false;
        for (unsigned i = 0; i < length; ++i)
            r.bits(8);
    }
    return !r.failed();
}

// The fields from a stream's sets, `par` as the demuxer's header left it.
bool derive_from(const avc_record &rec, const AVCodecParameters *par, decoded_fields &out) {
    sps_fields s;
    if (par->codec_id != AV_CODEC_ID_H264 || par->format != AV_PIX_FMT_NONE ||
        !read_sps(rec.sps, rec.sps_size, s))
        return false;
    unsigned first_pps = 0;
    for (unsigned i = 0; i < rec.pps_count; ++i) {
        unsigned id = 0;
        if (!pps_names(rec.pps[i], rec.pps_size[i], s.id, id))
            return false;
        if (i == 0)
            first_pps = id;
    }
    parsed_sets parsed;
    if (!parse_sets(rec, first_pps, parsed) || !format_agrees(parsed.format, s) ||
        parsed.width != 16 * static_cast<int>(s.mb_width) - (s.crop_left + s.crop_right) ||
        parsed.height != 16 * static_cast<int>(s.mb_height) - (s.crop_top + s.crop_bottom))
        return false;
    // init_dimensions: the container's size stands where the pictures are
    // cropped to it only at their right and bottom, within one macroblock.
    int width = parsed.width;
    int height = parsed.height;
    const int cw = par->width, ch = par->height;
    if (cw > 0 && ch > 0 && !s.crop_top && !s.crop_left && FFALIGN(cw, 16) == FFALIGN(width, 16) &&
        FFALIGN(ch, 16) == FFALIGN(height, 16) && cw <= width && ch <= height) {
        width = cw;
        height = ch;
    }
    // ff_set_sar refuses some ratios with a warning; those are read whole.
    if (av_image_check_sar(static_cast<unsigned>(width), static_cast<unsigned>(height), s.sar) < 0)
        return false;
    out.width = width;
    out.height = height;
    out.sample_aspect_ratio = s.sar;
    // h264_init_ps: the set's colour description overrides the container's.
    out.color_range =
        s.video_signal ? (s.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG) : par->color_range;
    out.color_primaries = s.colour_description ? static_cast<AVColorPrimaries>(s.primaries)
                                               : par->color_primaries;
    out.color_trc = s.colour_description ? static_cast<AVColorTransferCharacteristic>(s.trc)
                                         : par->color_trc;
    out.color_space =
        s.colour_description ? static_cast<AVColorSpace>(s.space) : par->color_space;
    out.chroma_location = s.chroma_location;
    out.format = decoder_format(parsed.format, out.color_range, out.color_space);
    out.bits_per_raw_sample = av_pix_fmt_desc_get(parsed.format)->comp[0].depth;
    out.profile = parsed.profile;
    out.level = parsed.level;
    // With the restriction given, the decoder's delay is the larger of the
    // container's and the set's, and no picture order changes it.
    out.video_delay = std::max(par->video_delay, static_cast<int>(s.num_reorder_frames));
    // Pictures of frames only, none saying how it is shown, are progressive.
    out.field_order = s.frame_mbs_only && !s.pic_struct ? AV_FIELD_PROGRESSIVE : AV_FIELD_UNKNOWN;
    // h264_slice_header_init: a frame lasts two ticks (x264 builds before
    // 44, from 2006, counted one).
    if (s.time_scale)
        av_reduce(&out.framerate.den, &out.framerate.num, int64_t{s.units_in_tick} * 2,
                  s.time_scale, 1 << 30);
    return true;
}

// Whether a packet's units leave the fields of `rec` as derived; with
// `pictures`, counts the slices that start a picture (first_mb_in_slice,
// ue(v), is 0 when its first bit is set).
bool units_keep_fields(const avc_record &rec, const AVPacket *pkt, int *pictures = nullptr) {
    return each_nal(
        pkt->data, static_cast<std::size_t>(pkt->size), rec.length_size,
        [&](const uint8_t *nal, std::size_t n) {
            const int type = nal[0] & 0x1f;
            switch (type) {
            case 7:
                return n == rec.sps_size && std::memcmp(nal, rec.sps, n) == 0;
            case 8:
                for (unsigned i = 0; i < rec.pps_count; ++i)
                    if (n == rec.pps_size[i] && std::memcmp(nal, rec.pps[i], n) == 0)
                        return true;
                return false;
            case 6:
                return sei_keeps_fields(nal, n);
            case 13: // SPS extension
            case 15: // subset SPS
                return false;
            }
            if (pictures && type >= 1 && type <= 5 && n > 1 && (nal[1] & 0x80))
                ++*pictures;
            return true;
        });
}

// The sets come before the first slice, and that slice is of an IDR
// picture, which a decoder decodes first.
bool sets_come_first(const AVPacket *pkt) {
    bool first = false, seen_slice = false;
    int sets = 0;
    each_nal(pkt->data, static_cast<std::size_t>(pkt->size), 0,
             [&](const uint8_t *nal, std::size_t) {
                 const int type = nal[0] & 0x1f;
                 if (type == 7 || type == 8)
                     sets |= type == 7 ? 1 : 2;
                 if (type >= 1 && type <= 5) {
                     seen_slice = true;
                     first = sets == 3 && type == 5;
                 }
                 return !seen_slice;
             });
    return first;
}

} // namespace

bool derive_decoded_fields(const AVCodecParameters *par, decoded_fields &out) {
    avc_record rec;
    return read_record(par, rec) && derive_from(rec, par, out);
}

bool packet_keeps_fields(const AVCodecParameters *par, const AVPacket *pkt) {
    avc_record rec;
    return read_record(par, rec) && units_keep_fields(rec, pkt);
}

bool in_band_sets::derive(const AVCodecParameters *par, const AVPacket *first,
                          decoded_fields &out) {
    rec_ = avc_record{};
    first_.reset(sets_come_first(first) ? av_packet_clone(first) : nullptr);
    return first_ && read_in_band(first_.get(), rec_) && derive_from(rec_, par, out);
}

bool in_band_sets::keeps(const AVPacket *pkt, int &pictures) const {
    return first_ && units_keep_fields(rec_, pkt, &pictures);
}

void apply_decoded_fields(const decoded_fields &f, AVCodecParameters *par) {
    par->format = f.format;
    par->bits_per_raw_sample = f.bits_per_raw_sample;
    par->width = f.width;
    par->height = f.height;
    par->sample_aspect_ratio = f.sample_aspect_ratio;
    par->chroma_location = f.chroma_location;
    par->color_range = f.color_range;
    par->color_primaries = f.color_primaries;
    par->color_trc = f.color_trc;
    par->color_space = f.color_space;
    par->profile = f.profile;
    par->level = f.level;
    par->video_delay = std::max(par->video_delay, f.video_delay);
}

} // namespace kestrin
