// The one place that knows how FFmpeg's releases (5.1 to the newest) differ in
// their API; everything else calls these as if there were one FFmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Stream side data moved from AVStream into its codec parameters in
// libavformat 60.15 (FFmpeg 6.1); the stream's own array is gone in 8.0.
#define KESTRIN_SIDE_DATA_IN_PARAMETERS (LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100))

// The codec profile and level names took the AV_ prefix in FFmpeg 6.1; the
// FF_ ones are gone in 8.0.
#ifndef AV_PROFILE_UNKNOWN
#define AV_PROFILE_UNKNOWN FF_PROFILE_UNKNOWN
#define AV_LEVEL_UNKNOWN FF_LEVEL_UNKNOWN
#endif

// Stream groups (IAMF's audio elements and mix presentations, which bind
// several sound streams into one presentation) came in libavformat 61
// (FFmpeg 7.0); a release before knows no groups, and reads such a file as
// streams it cannot decode.
#define KESTRIN_STREAM_GROUPS (LIBAVFORMAT_VERSION_MAJOR >= 61)

namespace kestrin {

// The buffer FFmpeg hands to an AVIOContext's write callback: const from
// libavformat 61 (FFmpeg 7.0) on.
using avio_write_buffer =
    std::conditional_t<(LIBAVFORMAT_VERSION_MAJOR >= 61), const uint8_t *, uint8_t *>;

inline int stream_side_data_count(const AVStream *st) {
#if KESTRIN_SIDE_DATA_IN_PARAMETERS
    return st->codecpar->nb_coded_side_data;
#else
    return st->nb_side_data;
#endif
}

inline const AVPacketSideData &stream_side_data_at(const AVStream *st, int i) {
#if KESTRIN_SIDE_DATA_IN_PARAMETERS
    return st->codecpar->coded_side_data[i];
#else
    return st->side_data[i];
#endif
}

// The stream's side data of that type, or null; its size goes to *size when
// size is not null.
inline const uint8_t *stream_side_data(const AVStream *st, AVPacketSideDataType type,
                                       std::size_t *size) {
    for (int i = 0; i < stream_side_data_count(st); ++i) {
        const AVPacketSideData &sd = stream_side_data_at(st, i);
        if (sd.type == type) {
            if (size)
                *size = sd.size;
            return sd.data;
        }
    }
    return nullptr;
}

// New side data of that size on the stream (replacing any of its type), or
// null when out of memory.
inline uint8_t *add_stream_side_data(AVStream *st, AVPacketSideDataType type, std::size_t size) {
#if KESTRIN_SIDE_DATA_IN_PARAMETERS
    AVPacketSideData *sd = av_packet_side_data_new(&st->codecpar->coded_side_data,
                                                   &st->codecpar->nb_coded_side_data, type, size, 0);
    return sd ? sd->data : nullptr;
#else
    return av_stream_new_side_data(st, type, size);
#endif
}

// Whether a read that decodes no picture (skip_frame "all") leaves a stream
// of this codec with the picture size its container gives. From FFmpeg 6.0
// on, VP8's decoder puts the coded size there (1920x1088 for 1918x1078), as
// bench/stream_info_proof.sh finds on 7.1; 5.1's keeps the container's.
inline bool keeps_size_without_pictures(AVCodecID codec) {
    return codec != AV_CODEC_ID_VP8 || LIBAVCODEC_VERSION_MAJOR < 60;
}

// Copies to out each type of side data in has and out lacks. Where side data lives in
// the parameters, copying them (avcodec_parameters_copy) already did.
inline int copy_stream_side_data(const AVStream *in, AVStream *out) {
    for (int i = 0; i < stream_side_data_count(in); ++i) {
        const AVPacketSideData &sd = stream_side_data_at(in, i);
        if (stream_side_data(out, sd.type, nullptr))
            continue;
        uint8_t *copy = add_stream_side_data(out, sd.type, sd.size);
        if (!copy)
            return AVERROR(ENOMEM);
        std::memcpy(copy, sd.data, sd.size);
    }
    return 0;
}

} // namespace kestrin
