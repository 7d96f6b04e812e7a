// Joins of real clips, each output read back by ffprobe and decoded by the
// ffmpeg tool, and compared with what the inputs say it must hold.
#include "worker/join_parts.h"
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

namespace kestrin::test {
namespace {

struct join_case {
    const char *name;
    std::vector<std::string> clips;
    const char *out_ext;
};

void PrintTo(const join_case &c, std::ostream *os) {
    *os << c.name;
}

// The clips as ffprobe -show_packets lists them (counted by hand once):
// 25 fps H.264 and 48 kHz AAC frames of 1024 samples, so 1 s holds 25
// pictures and 48 frames (0.6 s: 15 and 30; 0.4 s: 10 and 20). In MP4 each
// AAC stream opens with a priming frame at -0.021333 s whose skip_samples
// is 1024: wholly unheard, so the clip starts at 0 with its first picture.
// Matroska keeps no skip: the same frame is heard from 0, 21 ms before the
// first picture. Each clip lasts until its sound ends, where MP4 stores
// its last frame as long as the sound in it: 1 s is 46 frames after the
// priming one and one of 896 samples, 0.6 s 28 and one of 128, 0.4 s 18
// and one of 768, each as long as its picture; Matroska stores every frame
// whole, 48 and 30 of them. From FFmpeg 7.0 on the tool's Matroska muxer
// stores the priming frame as MP4 does, at -0.021333 s with the codec delay
// (CodecDelay) making it wholly unheard: ffprobe's listing tells which a
// Matroska clip is, and such a clip has that frame unheard and one fewer
// heard.
constexpr double FRAME_S = 1024.0 / 48000;

fixture_facts facts_of(const std::string &clip, const probed_file &probed) {
    static const std::map<std::string, fixture_facts> facts{
        {"av.mp4", {{25, 48}, {0, 1}, 0, (46 * 1024 + 896) / 48000.0}},
        {"av_short.mp4", {{15, 30}, {0, 1}, 0, (28 * 1024 + 128) / 48000.0}},
        {"av.mkv", {{25, 48}, {}, 0, 48 * FRAME_S}},
        {"av_short.mkv", {{15, 30}, {}, 0, 30 * FRAME_S}},
        {"v.mp4", {{25}, {}, 0, 1.0}},
        {"ava.mp4", {{25, 48, 48}, {0, 1, 1}, 0, (46 * 1024 + 896) / 48000.0}},
        {"v9a.mp4",
         {{10, 20, 20, 20, 20, 20, 20, 20, 20, 20}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, (18 * 1024 + 768) / 48000.0}},
    };
    const auto it = facts.find(clip);
    EXPECT_NE(it, facts.end()) << "no facts written down for " << clip;
    if (it == facts.end())
        return {};
    fixture_facts f = it->second;
    if (clip.ends_with(".mkv") && probed.packets.size() > 1 && !probed.packets[1].empty()) {
        const probed_packet &first = probed.packets[1][0];
        if (first.pts + first.duration < 1e-6) {
            f.unheard = {0, 1};
            f.length -= FRAME_S;
        }
        // Where the last frame is stored shorter than a frame (more than the
        // millisecond of Matroska's times short), as FFmpeg 9.0's muxer
        // stores it, the sound ends where its source did.
        if (probed.packets[1].back().duration < FRAME_S - 0.0015)
            f.length = clip_catalogue().at(clip).seconds;
    }
    return f;
}

class JoinOutput : public shelf_test<testing::TestWithParam<join_case>> {};

TEST_P(JoinOutput, ContinuesEveryStreamAcrossEachJoin) {
    const join_case &c = GetParam();
    std::vector<std::string> inputs;
    for (const std::string &clip : c.clips) {
        inputs.push_back(shelf_->get(clip));
        // The Matroska clips are here for B-frame video read back without
        // decoding times at the start of each input.
        if (clip.ends_with(".mkv")) {
            const probed_file &probed = shelf_->probed(clip);
            ASSERT_FALSE(probed.packets.empty());
            ASSERT_FALSE(probed.packets[0].empty());
            EXPECT_TRUE(std::isnan(probed.packets[0][0].dts)) << clip;
        }
    }
    ASSERT_FALSE(HasFailure());
    const std::string out = shelf_->scratch(std::string(c.name) + "." + c.out_ext);

    join_job job(inputs, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.error(), "");
    EXPECT_EQ(job.current_file(), static_cast<int>(inputs.size()));
    EXPECT_EQ(job.out_size_bytes(), static_cast<int64_t>(std::filesystem::file_size(out)));

    std::vector<const probed_file *> probed;
    std::vector<fixture_facts> written(c.clips.size());
    std::vector<const fixture_facts *> facts;
    double duration_sum = 0;
    for (const std::string &clip : c.clips) {
        probed.push_back(&shelf_->probed(clip));
        written[facts.size()] = facts_of(clip, *probed.back());
        facts.push_back(&written[facts.size()]);
        ASSERT_FALSE(facts.back()->packets.empty());
        duration_sum += probed.back()->duration;
    }
    const int streams = probed[0]->streams;
    EXPECT_EQ(job.packets(), kept_packets(facts, streams));

    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, streams);
    EXPECT_NEAR(joined.duration, duration_sum, 0.05 * inputs.size());
    // Within the rounding of each input's offset into the output time base.
    const parts_view parts = expect_parts(probed, facts, joined, 0.0015 * static_cast<double>(inputs.size()));
    EXPECT_NEAR(static_cast<double>(job.processed_ms()), parts.stream0_end * 1000,
                2.0 * inputs.size());
    const decode_report decoded = decode_all(out);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JoinOutput,
    testing::Values(join_case{"mp4_two_to_mp4", {"av.mp4", "av_short.mp4"}, "mp4"},
                    join_case{"mp4_three_to_mp4", {"av.mp4", "av_short.mp4", "av.mp4"}, "mp4"},
                    join_case{"mp4_three_to_mkv", {"av_short.mp4", "av.mp4", "av.mp4"}, "mkv"},
                    join_case{"mp4_two_to_ts", {"av.mp4", "av_short.mp4"}, "ts"},
                    join_case{"mp4_three_to_ts", {"av.mp4", "av.mp4", "av_short.mp4"}, "ts"},
                    join_case{"video_only_to_mkv", {"v.mp4", "v.mp4"}, "mkv"},
                    join_case{"mkv_two_to_mkv", {"av.mkv", "av_short.mkv"}, "mkv"},
                    join_case{"mkv_three_to_mp4", {"av.mkv", "av_short.mkv", "av.mkv"}, "mp4"},
                    join_case{"mkv_two_to_ts", {"av_short.mkv", "av.mkv"}, "ts"},
                    join_case{"extra_stream_dropped", {"av.mp4", "ava.mp4", "av.mp4"}, "mkv"},
                    // Audio beyond the eighth stream has its priming too.
                    join_case{"ten_streams_mp4_to_mkv", {"v9a.mp4", "v9a.mp4"}, "mkv"}),
    [](const testing::TestParamInfo<join_case> &info) { return std::string(info.param.name); });

class JoinOutputChecksums : public shelf_test<> {};

// The Matroska elements that hold others at the top of a segment, each of
// which FFmpeg's muxer opens with a CRC-32 element (ID 0xBF) by default.
// Returns how many of them do: the segment's children are walked by their
// EBML IDs and sizes, -1 where the file cannot be walked.
int checksummed_elements(const std::string &bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    // A variable-length integer: its length is told by its first set bit;
    // an ID keeps that bit, a size does not.
    auto vint = [&](std::size_t &at, bool keep_marker, uint64_t &value) {
        if (at >= size || p[at] == 0)
            return false;
        int length = 1;
        while (!(p[at] & (0x80 >> (length - 1))))
            ++length;
        if (at + static_cast<std::size_t>(length) > size)
            return false;
        value = keep_marker ? p[at] : p[at] & (0xff >> length);
        for (int i = 1; i < length; ++i)
            value = (value << 8) | p[at + static_cast<std::size_t>(i)];
        at += static_cast<std::size_t>(length);
        return true;
    };
    constexpr uint64_t SEGMENT = 0x18538067;
    const uint64_t masters[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, 0x1F43B675,
                                0x1C53BB6B, 0x1254C367, 0x1043A770, 0x1941A469};
    std::size_t at = 0;
    uint64_t id = 0, length = 0;
    // The EBML header, then the segment.
    if (!vint(at, true, id) || !vint(at, false, length) || (at += length) > size ||
        !vint(at, true, id) || id != SEGMENT || !vint(at, false, length))
        return -1;
    int count = 0;
    while (at < size) {
        if (!vint(at, true, id) || !vint(at, false, length) || length > size - at)
            return -1;
        if (std::find(std::begin(masters), std::end(masters), id) != std::end(masters) &&
            length > 0 && p[at] == 0xBF)
            ++count;
        at += length;
    }
    return count;
}

// The output is written without the CRC-32 elements (players check none),
// while the media is as the inputs': the input, which FFmpeg wrote with
// its defaults, has them, so the walk above does find them where they are.
TEST_F(JoinOutputChecksums, MatroskaIsWrittenWithoutCrcElements) {
    const std::string in = shelf_->get("av.mkv");
    ASSERT_GT(checksummed_elements(read_file(in)), 0);
    const std::string out = shelf_->scratch("unchecksummed.mkv");
    join_job job({in, in}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(checksummed_elements(read_file(out)), 0);
    const probed_file joined = probe_file(out);
    const probed_file input = probe_file(in);
    ASSERT_EQ(joined.streams, input.streams);
    // The second copy keeps back the packets wholly unheard at a stream's
    // head (AAC's priming frame, stored before zero from FFmpeg 7.0 on).
    for (int s = 0; s < joined.streams; ++s) {
        std::size_t unheard = 0;
        for (const probed_packet &p : input.packets[s]) {
            if (std::isnan(p.pts) || p.pts + p.duration >= 1e-6)
                break;
            ++unheard;
        }
        EXPECT_EQ(joined.packets[s].size(), 2 * input.packets[s].size() - unheard)
            << "stream " << s;
    }
    const decode_report decoded = decode_all(out);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
}

class JoinProgress : public shelf_test<> {};

// The figures the worker leaves in its record once it is done: every input
// counted, the output's size, a time within the span it ran and the media
// it copied. How they move while it runs is held against a worker stopped
// mid-copy (the jobs suite's polled jobs), where no race can hide a poll.
TEST_F(JoinProgress, FinalFiguresDescribeTheJoin) {
    const std::string a = shelf_->get("av.mp4");
    const std::string b = shelf_->get("av_short.mp4");
    const std::string out = shelf_->scratch("watched.mkv");
    join_job job({a, b, a}, out);
    session &record = job.record();

    // Measured on the clock the worker reads its own time from.
    const int64_t started_us = av_gettime();
    std::thread worker(merge_thread, &record);
    worker.join();
    const int64_t wall_ms = (av_gettime() - started_us) / 1000;

    ASSERT_EQ(record.state.load(), JOB_DONE) << job.error();
    EXPECT_EQ(record.current_file.load(), 3);
    EXPECT_EQ(record.out_size_bytes.load(), static_cast<int64_t>(std::filesystem::file_size(out)));
    EXPECT_GE(record.elapsed_ms.load(), 0);
    EXPECT_LE(record.elapsed_ms.load(), wall_ms);
    const double summed = probe_file(a).duration * 2 + probe_file(b).duration;
    EXPECT_NEAR(static_cast<double>(record.processed_ms.load()), summed * 1000, 80);
}

} // namespace
} // namespace kestrin::test
