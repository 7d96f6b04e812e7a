// Reads VP9 frame headers as FFmpeg 5.1's decoder does (libavcodec/vp9.c),
// for the fields a stream's first decoded packet would report.
#include "inspect/frame_header.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace kestrin {
namespace {

constexpr unsigned SYNC_CODE = 0x498342;

// Bits of one frame, first bit first. Reading past the end fails, where
// the decoder would read zeros on.
class bits {
  public:
    bits(const uint8_t *data, std::size_t size) : data_(data), size_(size * 8) {}
    bool failed() const { return failed_; }
    unsigned get(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= size_) {
                failed_ = true;
                return 0;
            }
            v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
            ++pos_;
        }
        return v;
    }

  private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Whether a packet ends in a superframe index, as the decoder's
// vp9_superframe_split filter finds one: its frames are decoded one after
// another, each setting fields again. No encoder here writes one as a
// stream's first packet (libvpx shows its key frame alone), so those are
// read whole.
bool is_superframe(const uint8_t *p, std::size_t size) {
    const unsigned marker = p[size - 1];
    const std::size_t index_size = 2 + (1 + (marker & 7)) * (1 + ((marker >> 3) & 3));
    return (marker & 0xe0) == 0xc0 && size >= index_size && p[size - index_size] == marker;
}

int read_profile(bits &b) {
    if (b.get(2) != 2)
        return -1;
    int profile = static_cast<int>(b.get(1));
    profile |= static_cast<int>(b.get(1)) << 1;
    if (profile == 3)
        profile += static_cast<int>(b.get(1));
    return profile > 3 || b.failed() ? -1 : profile;
}

// read_colorspace_details, for what it accepts without complaint.
bool read_colorspace(bits &b, int profile, decoded_fields &out) {
    static constexpr AVColorSpace spaces[8] = {
        AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_BT470BG,    AVCOL_SPC_BT709,    AVCOL_SPC_SMPTE170M,
        AVCOL_SPC_SMPTE240M,   AVCOL_SPC_BT2020_NCL, AVCOL_SPC_RESERVED, AVCOL_SPC_RGB,
    };
    static constexpr AVPixelFormat rgb[3] = {AV_PIX_FMT_GBRP, AV_PIX_FMT_GBRP10, AV_PIX_FMT_GBRP12};
    // [depth][vertical][horizontal subsampling]
    static constexpr AVPixelFormat yuv[3][2][2] = {
        {{AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P}, {AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUV420P}},
        {{AV_PIX_FMT_YUV444P10, AV_PIX_FMT_YUV422P10},
         {AV_PIX_FMT_YUV440P10, AV_PIX_FMT_YUV420P10}},
        {{AV_PIX_FMT_YUV444P12, AV_PIX_FMT_YUV422P12},
         {AV_PIX_FMT_YUV440P12, AV_PIX_FMT_YUV420P12}},
    };
    const unsigned depth = profile <= 1 ? 0 : 1 + b.get(1);
    out.color_space = spaces[b.get(3)];
    if (out.color_space == AVCOL_SPC_RESERVED)
        return false; // never compared with a decoder's report
    if (out.color_space == AVCOL_SPC_RGB) {
        out.color_range = AVCOL_RANGE_JPEG;
        out.format = rgb[depth];
        return (profile & 1) && b.get(1) == 0 && !b.failed();
    }
    out.color_range = b.get(1) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (!(profile & 1)) {
        out.format = yuv[depth][1][1];
        return !b.failed();
    }
    const unsigned horizontal = b.get(1);
    const unsigned vertical = b.get(1);
    out.format = yuv[depth][vertical][horizontal];
    return out.format != AV_PIX_FMT_YUV420P && b.get(1) == 0 && !b.failed();
}

// The first frame: a key frame, whose header sets every field.
bool read_key_frame(const uint8_t *data, std::size_t size, int &profile, decoded_fields &out) {
    bits b(data, size);
    profile = read_profile(b);
    if (profile < 0 || b.get(1)) // a shown earlier frame: none yet
        return false;
    if (b.get(1) != 0) // not a key frame: the decoder waits for one
        return false;
    b.get(2); // show_frame, error_resilient_mode
    if (b.get(24) != SYNC_CODE || !read_colorspace(b, profile, out))
        return false;
    out.width = static_cast<int>(b.get(16)) + 1;
    out.height = static_cast<int>(b.get(16)) + 1;
    // update_size refuses what av_image_check_size does.
    return !b.failed() && av_image_check_size(static_cast<unsigned>(out.width),
                                              static_cast<unsigned>(out.height), 0, nullptr) >= 0;
}

} // namespace

bool read_frame_fields(const AVStream *st, const AVPacket *first, decoded_fields &out,
                       bool parsed) {
    const AVCodecParameters *par = st->codecpar;
    out.bits_per_raw_sample = par->bits_per_raw_sample;
    out.sample_aspect_ratio = par->sample_aspect_ratio;
    out.chroma_location = par->chroma_location;
    out.color_primaries = par->color_primaries;
    out.color_trc = par->color_trc;
    out.level = par->level;
    out.video_delay = par->video_delay;
    const auto size = static_cast<std::size_t>(first->size);
    int profile = 0;
    if (par->codec_id != AV_CODEC_ID_VP9 || !first->data || size == 0 ||
        is_superframe(first->data, size) || !read_key_frame(first->data, size, profile, out))
        return false;
    out.profile = parsed && av_stream_get_parser(st) ? par->profile : profile;
    return true;
}

} // namespace kestrin
