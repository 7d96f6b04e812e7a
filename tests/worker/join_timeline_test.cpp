// Where the timeline puts each later input, from packet times written by
// hand into small MOV files and read back through the demuxer: a part whose
// first pictures decode ahead of them moves until its first decode follows
// the last one written, and over a hundred joints each input starts where
// the sound before it ends, counted in samples, so no rounding adds up. The
// packets go through the timeline and the timestamp repair as the worker
// hands them on, without a muxer, so the repair that would mend a decoding
// time out of order cannot hide a wrong offset.
#include "ffmpeg_owners.h"
#include "streams/stream_map.h"
#include "streams/stream_properties.h"
#include "support/test_support.h"
#include "worker/join_timeline.h"
#include "worker/timestamp_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace kestrin {
namespace {

struct stamp {
    int64_t pts, dts, duration;
};

struct track {
    bool audio;
    AVRational time_base;
    std::vector<stamp> packets;
};

// Pictures of `frame` ticks each, shown in the order they decode.
std::vector<stamp> in_order(int count, int64_t frame) {
    std::vector<stamp> out;
    for (int k = 0; k < count; ++k)
        out.push_back({k * frame, k * frame, frame});
    return out;
}

// Pictures in groups of three, each group's third decoded before the two
// it is shown after (I P B B P B B ...): decoding starts two pictures ahead
// of the first shown, as an encoder with B-frames writes it.
std::vector<stamp> reordered(int count, int64_t frame) {
    std::vector<stamp> out;
    for (int k = 0; k < count; ++k) {
        const int shown = k == 0 ? 0 : (k % 3 == 1 ? k + 2 : k - 1);
        out.push_back({shown * frame, (k - 2) * frame, frame});
    }
    return out;
}

// AAC frames of 1024 samples.
std::vector<stamp> sound(int frames) {
    return in_order(frames, 1024);
}

// Writes the tracks into a MOV file. The packets' bytes are zeros: neither
// the muxer nor the demuxer looks into FFV1's, and AAC's are only counted.
bool write_mov(const std::string &path, const std::vector<track> &tracks) {
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mov", path.c_str()) < 0)
        return false;
    output_context out(raw);
    for (const track &t : tracks) {
        AVStream *st = avformat_new_stream(out.get(), nullptr);
        if (!st)
            return false;
        AVCodecParameters *par = st->codecpar;
        st->time_base = t.time_base;
        if (t.audio) {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_AAC;
            // Sound is counted in samples: its time base is its rate.
            par->sample_rate = t.time_base.den;
            par->frame_size = 1024;
            av_channel_layout_default(&par->ch_layout, 2);
            // AAC-LC, two channels, at 48 or 44.1 kHz (rate index 3 or 4).
            const uint8_t rate_index = par->sample_rate == 44100 ? 4 : 3;
            const uint8_t config[] = {static_cast<uint8_t>(2 << 3 | rate_index >> 1),
                                      static_cast<uint8_t>((rate_index & 1) << 7 | 2 << 3)};
            par->extradata =
                static_cast<uint8_t *>(av_mallocz(sizeof config + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata)
                return false;
            std::memcpy(par->extradata, config, sizeof config);
            par->extradata_size = sizeof config;
        } else {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_FFV1;
            par->width = 64;
            par->height = 64;
            par->format = AV_PIX_FMT_YUV420P;
        }
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out.get(), nullptr) < 0)
        return false;
    for (std::size_t s = 0; s < tracks.size(); ++s)
        if (av_cmp_q(out->streams[s]->time_base, tracks[s].time_base) != 0)
            return false;
    for (std::size_t s = 0; s < tracks.size(); ++s) {
        bool first = true;
        for (const stamp &at : tracks[s].packets) {
            packet pkt(av_packet_alloc());
            if (!pkt || av_new_packet(pkt.get(), 16) < 0)
                return false;
            std::memset(pkt->data, 0, 16);
            pkt->stream_index = static_cast<int>(s);
            pkt->pts = at.pts;
            pkt->dts = at.dts;
            pkt->duration = at.duration;
            if (tracks[s].audio || first)
                pkt->flags |= AV_PKT_FLAG_KEY;
            first = false;
            if (av_interleaved_write_frame(out.get(), pkt.get()) < 0)
                return false;
        }
    }
    return av_write_trailer(out.get()) >= 0;
}

input_context open_input(const std::string &path) {
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    return input_context(raw);
}

// The packets of each stream as the demuxer hands them over, in input time.
std::vector<std::vector<stamp>> read_back(const std::string &path) {
    std::vector<std::vector<stamp>> streams;
    input_context in = open_input(path);
    if (!in)
        return streams;
    streams.resize(in->nb_streams);
    packet pkt(av_packet_alloc());
    while (pkt && av_read_frame(in.get(), pkt.get()) >= 0) {
        streams[static_cast<std::size_t>(pkt->stream_index)].push_back(
            {pkt->pts, pkt->dts, pkt->duration});
        av_packet_unref(pkt.get());
    }
    return streams;
}

// What the timeline gave one input: every stream's offset (output time
// base) and its first packet handed on.
struct placed {
    std::vector<int64_t> offsets;
    std::vector<stamp> first;
};

// Joins the files into an output of `format` as the worker retimes them,
// the output's header written into memory for its time bases.
struct timeline_run {
    std::vector<placed> inputs;
    std::vector<AVRational> time_bases; // of the output streams
    std::string failure;
};

timeline_run run_timeline(const std::vector<std::string> &paths, const char *format) {
    timeline_run run;
    input_context first = open_input(paths.at(0));
    AVFormatContext *raw = nullptr;
    if (!first || avformat_alloc_output_context2(&raw, nullptr, format, nullptr) < 0) {
        run.failure = "cannot open the first input or the output";
        return run;
    }
    memory_output_context out(raw);
    stream_map map;
    char reason[256] = "";
    if (map.plan(first.get(), out.get(), reason, sizeof reason) != output_fit::fits) {
        run.failure = std::string("refused: ") + reason;
        return run;
    }
    const int count = static_cast<int>(first->nb_streams);
    for (int s = 0; s < count; ++s) {
        AVStream *st = avformat_new_stream(out.get(), nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, first->streams[s]->codecpar) < 0 ||
            copy_stream_properties(first->streams[s], st, out->oformat) < 0) {
            run.failure = "cannot make an output stream";
            return run;
        }
        st->time_base = first->streams[s]->time_base;
    }
    if (avio_open_dyn_buf(&out->pb) < 0 || avformat_write_header(out.get(), nullptr) < 0) {
        run.failure = "the output's header is refused";
        return run;
    }
    for (int s = 0; s < count; ++s)
        run.time_bases.push_back(out->streams[s]->time_base);

    join_timeline timeline;
    timestamp_repair repair;
    if (!timeline.setup(out.get(), map, count) || !repair.setup(out.get(), count)) {
        run.failure = "out of memory";
        return run;
    }
    std::vector<int64_t> offsets(static_cast<std::size_t>(count)), ends(offsets.size());
    packet pkt(av_packet_alloc());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        input_context in = i == 0 ? std::move(first) : open_input(paths[i]);
        if (!in || !pkt || !timeline.start_input(in.get(), offsets.data(), ends.data(), repair)) {
            run.failure = "cannot start input " + std::to_string(i);
            return run;
        }
        placed part{offsets,
                    std::vector<stamp>(offsets.size(), stamp{AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0})};
        std::vector<bool> seen(offsets.size());
        while (timeline.read(in.get(), pkt.get()) >= 0) {
            const int s = pkt->stream_index;
            const auto at = static_cast<std::size_t>(s);
            if (s >= count || !map.writes(s, i > 0) ||
                !timeline.rebase(s, in->streams[s], pkt.get())) {
                av_packet_unref(pkt.get());
                continue;
            }
            const AVStream *out_stream = map.output_stream(out.get(), s);
            av_packet_rescale_ts(pkt.get(), in->streams[s]->time_base, out_stream->time_base);
            timeline.shift(s, in->streams[s], out_stream, pkt.get(), offsets[at], ends[at]);
            repair.mend(s, out_stream, pkt.get());
            if (!seen[at])
                part.first[at] = {pkt->pts, pkt->dts, pkt->duration};
            seen[at] = true;
            av_packet_unref(pkt.get());
        }
        run.inputs.push_back(std::move(part));
    }
    return run;
}

// One stream's expectation for a later input: its offset, and the first
// packet it hands on (output time base).
struct stream_expectation {
    int64_t offset, first_pts, first_dts;
};

struct after_written_case {
    const char *name;
    const char *format; // the output's
    std::vector<track> earlier, later;
    std::vector<AVRational> time_bases; // the output's streams
    std::vector<stream_expectation> expected;
};

void PrintTo(const after_written_case &c, std::ostream *os) {
    *os << c.name;
}

class ShiftAfterWritten : public testing::TestWithParam<after_written_case> {};

TEST_P(ShiftAfterWritten, LaterInputDecodesAfterTheLastPacketWritten) {
    const after_written_case &c = GetParam();
    const test::temp_dir dir;
    const std::string earlier = dir.file("earlier.mov"), later = dir.file("later.mov");
    ASSERT_TRUE(write_mov(earlier, c.earlier));
    ASSERT_TRUE(write_mov(later, c.later));
    // The demuxer hands the packets over as they were written, so the
    // expectations below can be worked from the tables.
    const auto back = read_back(later);
    ASSERT_EQ(back.size(), c.later.size());
    for (std::size_t s = 0; s < back.size(); ++s)
        for (std::size_t k = 0; k < back[s].size() && k < c.later[s].packets.size(); ++k) {
            EXPECT_EQ(back[s][k].pts, c.later[s].packets[k].pts)
                << "stream " << s << " packet " << k;
            EXPECT_EQ(back[s][k].dts, c.later[s].packets[k].dts)
                << "stream " << s << " packet " << k;
        }

    const timeline_run run = run_timeline({earlier, later}, c.format);
    ASSERT_EQ(run.failure, "");
    ASSERT_EQ(run.time_bases.size(), c.time_bases.size());
    for (std::size_t s = 0; s < c.time_bases.size(); ++s)
        ASSERT_EQ(av_cmp_q(run.time_bases[s], c.time_bases[s]), 0) << "stream " << s;
    ASSERT_EQ(run.inputs.size(), 2u);
    const placed &part = run.inputs[1];
    for (std::size_t s = 0; s < c.expected.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        EXPECT_EQ(part.offsets[s], c.expected[s].offset);
        EXPECT_EQ(part.first[s].pts, c.expected[s].first_pts);
        EXPECT_EQ(part.first[s].dts, c.expected[s].first_dts);
    }
}

// The earlier input's pictures decode in order, ten of 40 ms: the last
// decodes at 0.36 s and the part ends at 0.4 s. The later one's first
// picture, shown at its start, decodes two pictures (80 ms) ahead of it:
// at its end the later part would decode at 0.32 s, before 0.36 s. It moves
// until it decodes just after, one tick past 0.36 s: 41 ms in Matroska's
// milliseconds (shown at 0.441 s), 3601 ticks of 90 kHz in MOV (shown at
// 39601). With sound of 19 AAC frames (19456 samples, 0.405333 s) the
// offset is taken from the sound, in samples: 19456 samples are 36480 ticks
// of 90 kHz, so the picture decodes at 29280 and is 3121 ticks (1664.53
// samples, rounded up to 1665) short of 32401; the part moves to 21121
// samples, 39601.875 ticks, which the picture's time base rounds to 39602,
// decoding at 32402. Twelve pictures (the last decoding at 39600) with 22
// frames at 44.1 kHz (22528 samples, 0.510839 s): the offset's 22528
// samples are 45975.51 ticks, rounded to 45976, and the picture decoding
// at 38776 is 825 ticks, 404.25 samples, short; rounded up to 405, the
// part moves to 22933 samples, 46802.04 ticks (46802), decoding at 39602.
// Rounded to the nearest, 404 samples would leave it decoding at 39600,
// with the packet before.
const track PICTURES_IN_ORDER{false, {1, 90000}, in_order(10, 3600)};
const track PICTURES_REORDERED{false, {1, 90000}, reordered(10, 3600)};
const track SOUND{true, {1, 48000}, sound(19)};
const track TWELVE_IN_ORDER{false, {1, 90000}, in_order(12, 3600)};
const track TWELVE_REORDERED{false, {1, 90000}, reordered(12, 3600)};
const track SOUND_44K{true, {1, 44100}, sound(22)};

INSTANTIATE_TEST_SUITE_P(
    Parts, ShiftAfterWritten,
    testing::Values(after_written_case{"decoding_ahead_into_matroska",
                                       "matroska",
                                       {PICTURES_IN_ORDER},
                                       {PICTURES_REORDERED},
                                       {{1, 1000}},
                                       {{441, 441, 361}}},
                    after_written_case{"decoding_ahead_into_mov",
                                       "mov",
                                       {PICTURES_IN_ORDER},
                                       {PICTURES_REORDERED},
                                       {{1, 90000}},
                                       {{39601, 39601, 32401}}},
                    after_written_case{"decoding_ahead_beside_longer_sound",
                                       "mov",
                                       {PICTURES_IN_ORDER, SOUND},
                                       {PICTURES_REORDERED, SOUND},
                                       {{1, 90000}, {1, 48000}},
                                       {{39602, 39602, 32402}, {21121, 21121, 21121}}},
                    after_written_case{"decoding_ahead_beside_sound_at_44k",
                                       "mov",
                                       {TWELVE_IN_ORDER, SOUND_44K},
                                       {TWELVE_REORDERED, SOUND_44K},
                                       {{1, 90000}, {1, 44100}},
                                       {{46802, 46802, 39602}, {22933, 22933, 22933}}},
                    // Nothing decodes ahead: the part starts where the one before ends.
                    after_written_case{"in_order_parts_follow_on",
                                       "matroska",
                                       {PICTURES_IN_ORDER},
                                       {PICTURES_IN_ORDER},
                                       {{1, 1000}},
                                       {{400, 400, 400}}}),
    [](const testing::TestParamInfo<after_written_case> &info) {
        return std::string(info.param.name);
    });

// A part of 16 pictures at 30000/1001 (1001 ticks of 1/30000 each, 0.533867
// s) with 25 AAC frames (25600 samples, 0.533333 s), joined 101 times.
// In Matroska's milliseconds the last picture is shown at 15 * 1001/30 =
// 500.5 ms, rounded to 501, and lasts 33 ms: the pictures end at 534 ms,
// less than a millisecond after the sound. That is the same end up to the
// rounding, so part i starts where i * 25600 samples put it: i * 533.333
// ms, rounded (533, 1067, 1600, ..., 53333 for the last). Taken from the
// pictures' 534 ms, the parts would run 0.667 ms later at every joint, 67
// ms after a hundred. In MOV the pictures keep their 1/30000 ticks and end
// 0.53 ms (16 ticks) after the sound: part i starts at i * 16016 ticks, and
// its sound at i * 25625.6 samples, each rounded on its own (25626, 51251,
// 76877, ..., 2562560), never from the one before. At 24 pictures a
// second, 63 pictures (2.625 s) with 123 AAC frames (125952 samples, 2.624
// s) end a whole millisecond after the sound, with no rounding: in
// Matroska part i starts at i * 2625 ms.
struct seam_case {
    const char *name;
    const char *format;
    track pictures;
    int sound_frames;
    std::vector<AVRational> time_bases;
    // Input index (from 0) and its expected offsets.
    std::vector<std::pair<std::size_t, std::vector<int64_t>>> offsets;
};

void PrintTo(const seam_case &c, std::ostream *os) {
    *os << c.name;
}

const track NTSC_PART{false, {1, 30000}, in_order(16, 1001)};

class SeamOffsets : public testing::TestWithParam<seam_case> {};

constexpr std::size_t SEAM_INPUTS = 101;

TEST_P(SeamOffsets, NoRoundingAddsUpOverAHundredJoints) {
    const seam_case &c = GetParam();
    const test::temp_dir dir;
    const std::string part = dir.file("part.mov");
    ASSERT_TRUE(write_mov(part, {c.pictures, {true, {1, 48000}, sound(c.sound_frames)}}));

    const timeline_run run = run_timeline(std::vector<std::string>(SEAM_INPUTS, part), c.format);
    ASSERT_EQ(run.failure, "");
    ASSERT_EQ(run.time_bases.size(), c.time_bases.size());
    for (std::size_t s = 0; s < c.time_bases.size(); ++s)
        ASSERT_EQ(av_cmp_q(run.time_bases[s], c.time_bases[s]), 0) << "stream " << s;
    ASSERT_EQ(run.inputs.size(), SEAM_INPUTS);
    for (const auto &[input, expected] : c.offsets) {
        SCOPED_TRACE("input " + std::to_string(input));
        for (std::size_t s = 0; s < expected.size(); ++s) {
            EXPECT_EQ(run.inputs[input].offsets[s], expected[s]) << "stream " << s;
            // Each part's first picture and first sound are at its start.
            EXPECT_EQ(run.inputs[input].first[s].pts, expected[s]) << "stream " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SeamOffsets,
    testing::Values(
        seam_case{"sound_ends_the_parts_in_matroska",
                  "matroska",
                  NTSC_PART,
                  25,
                  {{1, 1000}, {1, 1000}},
                  {{1, {533, 533}}, {2, {1067, 1067}}, {3, {1600, 1600}}, {100, {53333, 53333}}}},
        seam_case{"pictures_end_the_parts_in_mov",
                  "mov",
                  NTSC_PART,
                  25,
                  {{1, 30000}, {1, 48000}},
                  {{1, {16016, 25626}},
                   {2, {32032, 51251}},
                   {3, {48048, 76877}},
                   {100, {1601600, 2562560}}}},
        seam_case{"pictures_a_tick_longer_in_matroska",
                  "matroska",
                  {false, {1, 24000}, in_order(63, 1000)},
                  123,
                  {{1, 1000}, {1, 1000}},
                  {{1, {2625, 2625}}, {2, {5250, 5250}}, {100, {262500, 262500}}}}),
    [](const testing::TestParamInfo<seam_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin
