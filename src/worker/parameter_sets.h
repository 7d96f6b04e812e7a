// The output's header carries the first input's codec configuration
// (extradata) for every stream. A later input configured otherwise is either
// made to decode with its own configuration, by handing its parameter sets
// in-band (H.264, HEVC, MPEG-4 Part 2) with its first packet of the stream
// and every key packet after it, joined as it is where the difference cannot
// change decoding, or refused before any of its packets is written. Inputs
// configured like the ones before them are not touched.
#pragma once

#include "streams/configs/codec_config.h"
#include "streams/configs/in_band_sets.h"
#include "streams/stream_map.h"

#include <memory>

namespace kestrin {

enum class config_outcome { accepted, refused, out_of_memory };

class parameter_sets {
  public:
    // Keeps the first input's configuration of every output stream.
    // Returns false when out of memory.
    bool remember_first(const AVFormatContext *first, const AVFormatContext *output);

    // Judges every kept stream of a later input, whose streams have been
    // found to carry the same codecs, against the inputs before it; streams
    // the map passes over (covers, files attached, streams left out) are
    // not judged.
    config_outcome open_later(const AVFormatContext *input, const stream_map &map);

    // Puts the readied parameter sets in front of a packet of the current
    // input that needs them, or reframes it for a start-code output. Returns
    // 0 or a negative AVERROR.
    int prepare(AVPacket *pkt);

  private:
    struct stream_state {
        AVCodecID codec = AV_CODEC_ID_NONE;
        config_copy first;
        config_copy previous; // of the input read last
        nal_framing first_framing;
        bool first_readable = false; // its parameter sets could be read
        parameter_block sets;        // of the current input
        bool before_next = false;    // the next packet carries `sets`
        bool before_keys = false;    // so does every key packet
        // Sets have been handed in-band before: from then on every input
        // hands its own, whatever the decoder was last given.
        bool in_band = false;
        // Set for HEVC with length fields going into a start-code output,
        // whose muxer would otherwise put the first input's sets before
        // every random access picture, overriding any handed in-band: the
        // current input's packets are reframed here, with its own sets.
        bool reframe = false;
        bitstream_filter to_start_codes;
    };
    static config_outcome open_stream(stream_state &st, const AVStream *in);
    static int open_reframing(stream_state &st, const AVStream *in);

    std::unique_ptr<stream_state[]> streams_;
    int count_ = 0;
};

} // namespace kestrin
