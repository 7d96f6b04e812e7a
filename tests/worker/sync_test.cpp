// Heard audio and video stay together across joins: copies of a marker clip
// (one white frame and one tone burst at 1.0 s) are joined and decoded as a
// player would, and each copy's audio-minus-video offset is compared with
// the clip's own. Joins whose audio needs no trimming keep every packet
// where the inputs put it.
#include "worker/join_support.h"
#include "worker/marker_probe.h"

#include "ffmpeg_owners.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin::test {
namespace {

// Half an AAC frame at 48 kHz: the most a join may move heard audio against
// the video.
constexpr double HALF_FRAME_S = 0.011;
constexpr double CLIP_S = 2.0;

// The marker clips, made once per suite. Each audio encoder leaves its own
// shape of unheard samples: AAC in MP4 a priming packet marked as skipped
// and a last packet stored shorter than it decodes; Opus in Matroska a codec
// delay and an end trim; AAC in MPEG-TS the same priming and padding with
// nothing saying so.
struct marker_clip {
    const char *file;
    const char *audio_args;
    int unheard_packets; // packets the clip declares wholly unheard
};
const marker_clip CLIPS[] = {
    {"aac.mp4", "-c:a aac", 1},
    {"opus.mkv", "-c:a libopus", 0},
    {"aac.ts", "-c:a aac", 0},
};

struct sync_case {
    const char *name;
    const char *clip;
    const char *out_ext;
    int copies;
    // How the player places the decoded sound. MP4 and MPEG-TS store no end
    // trim inside a stream: each copy's last AAC frame, stored as long as
    // its sound lasts, decodes to a whole frame whose rest a player keeping
    // sound on its timestamps does not play (as it does not after the
    // clip's own end). Matroska stores the trim, so its decoder plays none.
    audio_placement placement = audio_placement::one_after_another;
};

void PrintTo(const sync_case &c, std::ostream *os) {
    *os << c.name;
}

class MarkerJoin : public testing::TestWithParam<sync_case> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        for (const marker_clip &clip : CLIPS) {
            std::string log;
            const int rc = run_command(
                marker_clip_command(dir_->file(clip.file), clip.audio_args, CLIP_S), &log);
            ASSERT_EQ(rc, 0) << log;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static const marker_clip &clip(const std::string &file) {
        for (const marker_clip &c : CLIPS)
            if (file == c.file)
                return c;
        return CLIPS[0];
    }
    static temp_dir *dir_;
};
temp_dir *MarkerJoin::dir_ = nullptr;

int64_t count_packets(const std::string &path) {
    input_context in;
    if (open_local_input(path.c_str(), in) < 0)
        return -1;
    packet pkt(av_packet_alloc());
    int64_t n = 0;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        ++n;
        av_packet_unref(pkt.get());
    }
    return n;
}

TEST_P(MarkerJoin, KeepsEveryCopysSoundOnItsPicture) {
    const sync_case &c = GetParam();
    const std::string input = dir_->file(c.clip);
    const marker_times single = find_markers(input);
    ASSERT_TRUE(single.ok) << single.error;
    const std::vector<double> own = marker_offsets(single);
    ASSERT_EQ(own.size(), 1u);

    const std::vector<std::string> inputs(static_cast<std::size_t>(c.copies), input);
    const std::string out = dir_->file(std::string(c.name) + "." + c.out_ext);
    join_job job(inputs, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    const marker_times joined = find_markers(out, c.placement);
    ASSERT_TRUE(joined.ok) << joined.error;
    const std::vector<double> offsets = marker_offsets(joined);
    ASSERT_EQ(offsets.size(), static_cast<std::size_t>(c.copies))
        << joined.video.size() << " white frames, " << joined.audio.size() << " tones";
    // Nothing in MPEG-TS tells its priming from sound: a player hears it in
    // front of every copy, as in the clip itself. A Matroska output of Opus
    // moves the video by the codec delay, as any remux into Matroska does;
    // that stays within the bound too.
    for (std::size_t k = 0; k < offsets.size(); ++k)
        EXPECT_NEAR(offsets[k], own[0], HALF_FRAME_S)
            << "copy " << k << ": offset " << offsets[k] * 1000 << " ms, clip's own "
            << own[0] * 1000 << " ms";

    // Packets a later copy declares unheard are not handed over. Progress is
    // stream 0's (the video's) last frame on the output's timeline, which
    // starts where the clip's picture or heard sound starts first.
    const int64_t per_copy = count_packets(input);
    EXPECT_EQ(job.packets(), per_copy * c.copies - clip(c.clip).unheard_packets * (c.copies - 1));
    const double video_lead =
        single.first_frame - std::min(single.first_frame, single.first_sample);
    EXPECT_NEAR(static_cast<double>(job.processed_ms()),
                (joined.last_frame - joined.first_frame + video_lead) * 1000, 1.0 * c.copies);
}

INSTANTIATE_TEST_SUITE_P(Containers, MarkerJoin,
                         testing::Values(sync_case{"aac_mp4_to_mp4", "aac.mp4", "mp4", 12,
                                                   audio_placement::by_timestamps},
                                         sync_case{"aac_mp4_to_mkv", "aac.mp4", "mkv", 12},
                                         sync_case{"aac_mp4_to_ts", "aac.mp4", "ts", 12,
                                                   audio_placement::by_timestamps},
                                         sync_case{"opus_mkv_to_mkv", "opus.mkv", "mkv", 12},
                                         sync_case{"aac_ts_to_ts", "aac.ts", "ts", 12}),
                         [](const testing::TestParamInfo<sync_case> &info) {
                             return std::string(info.param.name);
                         });

// One packet as read back, in its stream's time base.
struct read_packet {
    int64_t pts, dts, duration;
    int size, flags;
    bool operator==(const read_packet &) const = default;
};

void PrintTo(const read_packet &p, std::ostream *os) {
    *os << "{pts " << p.pts << ", dts " << p.dts << ", duration " << p.duration << ", size "
        << p.size << ", flags " << p.flags << "}";
}

struct read_file {
    std::vector<AVRational> time_bases;
    std::vector<std::vector<read_packet>> streams;
};

read_file read_packets(const std::string &path) {
    read_file file;
    input_context in;
    if (open_local_input(path.c_str(), in) < 0 || avformat_find_stream_info(in.get(), nullptr) < 0)
        return file;
    for (unsigned s = 0; s < in->nb_streams; ++s)
        file.time_bases.push_back(in->streams[s]->time_base);
    file.streams.resize(in->nb_streams);
    packet pkt(av_packet_alloc());
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        file.streams[static_cast<std::size_t>(pkt->stream_index)].push_back(
            {pkt->pts, pkt->dts, pkt->duration, pkt->size, pkt->flags});
        av_packet_unref(pkt.get());
    }
    return file;
}

struct untrimmed_case {
    const char *name;
    const char *clip;
    const char *out_ext;
    bool keeps_dts; // the output format stores decoding timestamps
};

void PrintTo(const untrimmed_case &c, std::ostream *os) {
    *os << c.name;
}

class UntrimmedJoin : public testing::TestWithParam<untrimmed_case> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        clip_spec pcm; // every stream starts at 0 and ends at 1 s
        pcm.audio_codec = "pcm_s16le";
        clip_spec video = pcm;
        video.audio_codec.clear();
        make_clip(dir_->file("pcm.mov"), pcm);
        make_clip(dir_->file("video.mp4"), video);
        make_clip(dir_->file("video.mkv"), video);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static temp_dir *dir_;
};
temp_dir *UntrimmedJoin::dir_ = nullptr;

TEST_P(UntrimmedJoin, PutsEveryPacketWhereTheInputsEnd) {
    const untrimmed_case &c = GetParam();
    constexpr int COPIES = 3;
    const std::string input = dir_->file(c.clip);
    const read_file in = read_packets(input);
    ASSERT_FALSE(in.streams.empty());
    const std::string out = dir_->file(std::string(c.name) + "." + c.out_ext);
    join_job job(std::vector<std::string>(COPIES, input), out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    const read_file joined = read_packets(out);
    ASSERT_EQ(joined.streams.size(), in.streams.size());
    for (std::size_t s = 0; s < in.streams.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        ASSERT_EQ(av_cmp_q(joined.time_bases[s], in.time_bases[s]), 0);
        // Every stream of the clip runs from 0 to 1 s, so copy k is the
        // clip itself moved by k seconds, packet for packet.
        const int64_t second = av_rescale_q(1, AVRational{1, 1}, in.time_bases[s]);
        std::vector<read_packet> expected;
        for (int k = 0; k < COPIES; ++k)
            for (read_packet p : in.streams[s]) {
                p.pts += k * second;
                if (c.keeps_dts)
                    p.dts += k * second;
                expected.push_back(p);
            }
        std::vector<read_packet> got = joined.streams[s];
        if (!c.keeps_dts)
            for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i)
                got[i].dts = expected[i].dts;
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "packet " << i;
    }
    int64_t total = 0;
    for (const auto &stream : in.streams)
        total += static_cast<int64_t>(stream.size());
    EXPECT_EQ(job.packets(), total * COPIES);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UntrimmedJoin,
    testing::Values(untrimmed_case{"pcm_mov_to_mov", "pcm.mov", "mov", true},
                    untrimmed_case{"video_mkv_to_mkv", "video.mkv", "mkv", false},
                    untrimmed_case{"video_mp4_to_mp4", "video.mp4", "mp4", true}),
    [](const testing::TestParamInfo<untrimmed_case> &info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace kestrin::test
