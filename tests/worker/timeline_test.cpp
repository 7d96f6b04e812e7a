// Inputs whose streams do not all start together: a camera file whose audio
// starts half a second after its video, subtitles whose first cue comes
// 0.22 s into each part, MPEG-TS whose audio leads its video. Each part of
// the join must keep its input's distances between streams, read back with
// ffprobe and compared with ffprobe's view of the input.
#include "worker/join_parts.h"
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <tuple>

namespace kestrin::test {
namespace {

constexpr int COPIES = 3;

// Two cues inside the picture, as most subtitle files have them.
const char *const CUES = "1\n00:00:00,220 --> 00:00:00,500\none\n\n"
                         "2\n00:00:00,600 --> 00:00:00,900\ntwo\n";
// The same with a last cue that lasts past the picture and the sound.
const char *const LONG_CUES = "1\n00:00:00,220 --> 00:00:00,500\none\n\n"
                              "2\n00:00:01,500 --> 00:00:02,000\nafter the picture\n";

enum class shape { late_audio, cues, leading_audio };

struct timeline_case {
    const char *name;
    shape kind;
    const char *input;  // the fixture's file name; its extension picks the container
    const char *recipe; // ffmpeg arguments after "-i av.mp4", before the output
    const char *out_ext;
    fixture_facts facts;
    // From the first picture to the first sound a part hands over: in the
    // first part, and in each later one (which keeps back unheard packets).
    double own_s, later_s;
};

void PrintTo(const timeline_case &c, std::ostream *os) {
    *os << c.name;
}

class Timeline : public testing::TestWithParam<timeline_case> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        make_clip(dir_->file("av.mp4"));
        make_clip(dir_->file("av.ts"));
        write_file(dir_->file("cues.srt"), CUES);
        write_file(dir_->file("long_cues.srt"), LONG_CUES);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string make_input(const timeline_case &c) {
        const std::string path = dir_->file(c.input);
        if (c.kind == shape::leading_audio)
            return dir_->file("av.ts");
        // Fixture names in the recipe stand for the files in the suite's folder.
        std::string recipe;
        std::istringstream words(c.recipe);
        for (std::string word; words >> word;)
            recipe += " " + (word == "av.mp4" || word.ends_with(".srt")
                                 ? shell_quote(dir_->file(word))
                                 : word);
        std::string log;
        const int rc = run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                       shell_quote(dir_->file("av.mp4")) + recipe + " " +
                                       shell_quote(path) + " 2>&1",
                                   &log);
        EXPECT_EQ(rc, 0) << log;
        return path;
    }
    static temp_dir *dir_;
};
temp_dir *Timeline::dir_ = nullptr;

int first_of(const probed_file &f, bool audio) {
    for (int s = 0; s < f.streams; ++s)
        if (audio ? f.info[static_cast<std::size_t>(s)].audio
                  : f.info[static_cast<std::size_t>(s)].video)
            return s;
    return -1;
}

constexpr double FRAME_S = 1024.0 / 48000;

// Whether a stream opens with a 1024-sample AAC frame it declares wholly
// unheard (skip_samples), as MP4 stores the priming frame.
bool opens_unheard(const std::vector<probed_packet> &stream) {
    return !stream.empty() && stream[0].has_skip && stream[0].skip_start == 1024;
}

// The cues' Matroska copy where the muxer stores the priming frame as MP4
// does, unheard, and the last frame as long as the sound in it (FFmpeg 9.0):
// 47 frames heard from 0 with the picture, to where the sound ends at 1 s; a
// later part hands over none of the priming and starts its sound with its
// picture.
const fixture_facts CUES_MKV_AS_MP4{{25, 48, 2}, {0, 1, 0}, 0, 1.0};

TEST_P(Timeline, KeepsEachInputsStreamsTogether) {
    const timeline_case &c = GetParam();
    const std::string input = make_input(c);
    ASSERT_FALSE(HasFailure());
    const probed_file in = probe_file(input, true);
    fixture_facts written = c.facts;
    double later_s = c.later_s;
    if (c.kind == shape::cues && std::string(c.input).ends_with(".mkv") && in.streams > 1 &&
        opens_unheard(in.packets[1])) {
        written = CUES_MKV_AS_MP4;
        later_s = 0;
    }
    const std::string out = dir_->file(std::string(c.name) + "." + c.out_ext);
    join_job job(std::vector<std::string>(COPIES, input), out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, in.streams);
    const std::vector<const probed_file *> inputs(COPIES, &in);
    const std::vector<const fixture_facts *> facts(COPIES, &written);
    EXPECT_EQ(job.packets(), kept_packets(facts, in.streams));
    const parts_view parts = expect_parts(inputs, facts, joined, 0.0015 * COPIES);
    ASSERT_EQ(parts.shifts.size(), static_cast<std::size_t>(COPIES));
    EXPECT_NEAR(static_cast<double>(job.processed_ms()), parts.stream0_end * 1000, 2.0 * COPIES);

    const int v = first_of(in, false), a = first_of(in, true);
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    // Every part keeps the input's audio-to-video distance.
    for (std::size_t k = 0; k < parts.firsts.size(); ++k) {
        const double kept = parts.firsts[k][static_cast<std::size_t>(a)] -
                            parts.firsts[k][static_cast<std::size_t>(v)];
        EXPECT_NEAR(kept, k == 0 ? c.own_s : later_s, 0.0015) << "part " << k;
    }
}

// The fixtures as ffprobe -show_packets lists them, worked out by hand once.
// av.mp4 is 1 s: 25 pictures from 0 and 48 AAC frames, the first a priming
// frame at -0.021333 s with skip_samples 1024 (wholly unheard: the clip
// starts at 0, and a later part's sound at 0 with its picture). A stream
// copy into Matroska keeps that frame without its skip, heard from 0 with
// the picture 21 ms later; the SubRip cues are 2 packets there, 4 as
// mov_text (an empty one at 0 and one between the cues). Late sound is
// stored from 0.478 s (0.5 s less the priming frame; Matroska rounds it to
// 0.479 s), none unheard. MPEG-TS moves everything by the muxer's delay:
// picture from 1.48 s, the plain clip's sound from 1.458667 s (leading by
// 21 ms), the late clip's from 1.958667 s. Each lasts from its start to
// where its sound ends, all 48 frames heard but the plain MP4 clip's
// priming one.
const fixture_facts AV_TS{{25, 48}, {}, 1.458667, 48 * FRAME_S};
const fixture_facts CUES_MKV{{25, 48, 2}, {}, 0, 48 * FRAME_S};

INSTANTIATE_TEST_SUITE_P(
    Inputs, Timeline,
    testing::Values(
        timeline_case{"late_audio_mp4", shape::late_audio, "late.mp4",
                      "-itsoffset 0.5 -i av.mp4 -map 0:v -map 1:a -c copy", "mp4",
                      {{25, 48}, {}, 0, 0.478 + 48 * FRAME_S}, 0.478, 0.478},
        timeline_case{"late_audio_mkv", shape::late_audio, "late.mkv",
                      "-itsoffset 0.5 -i av.mp4 -map 0:v -map 1:a -c copy", "mkv",
                      {{25, 48}, {}, 0, 0.479 + 48 * FRAME_S}, 0.479, 0.479},
        timeline_case{"late_audio_ts", shape::late_audio, "late.ts",
                      "-itsoffset 0.5 -i av.mp4 -map 0:v -map 1:a -c copy", "ts",
                      {{25, 48}, {}, 1.48, 0.478667 + 48 * FRAME_S}, 0.478667, 0.478667},
        timeline_case{"srt_in_mkv", shape::cues, "srt.mkv", "-i cues.srt -map 0 -map 1 -c copy",
                      "mkv",
                      CUES_MKV, -0.021, -0.021},
        timeline_case{"ass_in_mkv", shape::cues, "ass.mkv",
                      "-i cues.srt -map 0 -map 1 -c:v copy -c:a copy -c:s ass", "mkv",
                      CUES_MKV, -0.021, -0.021},
        timeline_case{"mov_text_in_mp4", shape::cues, "mov_text.mp4",
                      "-i cues.srt -map 0 -map 1 -c:v copy -c:a copy -c:s mov_text", "mp4",
                      {{25, 48, 4}, {0, 1, 0}, 0, 47 * FRAME_S}, -0.021333, 0},
        // The last cue of each part lasts past its picture: it opens no gap
        // in picture and sound, and the next part's first cue comes just
        // after it.
        timeline_case{"cue_past_picture", shape::cues, "long.mkv",
                      "-i long_cues.srt -map 0 -map 1 -c copy", "mkv",
                      CUES_MKV, -0.021, -0.021},
        timeline_case{"ts_audio_leads", shape::leading_audio, "av.ts", "", "ts",
                      AV_TS, -0.021333, -0.021333},
        timeline_case{"ts_audio_leads_to_mkv", shape::leading_audio, "av.ts", "", "mkv",
                      AV_TS, -0.021333, -0.021333}),
    [](const testing::TestParamInfo<timeline_case> &info) {
        return std::string(info.param.name);
    });

// Inputs that differ: 2 s clips at 25 fps with 48 kHz AAC, some with their
// audio half a second late. Worked out by hand from the fixtures: every part
// has 50 pictures; a plain part's audio is 94 frames after a priming one it
// declares unheard (which only the first input hands over), the last stored
// as 768 samples where the sound ends: 96000 samples, 2 s, its picture's
// length. A late part's audio is the same 95 frames stored from 0.5 s less
// the priming frame, none of them declared unheard; how the tool's MP4 muxer
// writes it moved with its version (from 0.478 s, rounded to the
// millisecond, with every frame whole, to 2.504667 s; or from 0.478667 s
// with its last frame 768 samples long, to 2.5 s), so its first sound and
// its end are where ffprobe lists them. Each part starts where the one
// before ends, and keeps its own distance from picture to sound.
constexpr double PLAIN_S = 96000.0 / 48000;

// The same clip remuxed into MPEG-TS, or into Matroska as the tool's muxer
// copies it up to FFmpeg 7.1, keeps its priming frame as a frame like any
// other: 95 frames, 2.026667 s, from 21 ms before the picture. FFmpeg 9.0's
// Matroska muxer keeps the priming frame unheard and the last frame short
// (its codec delay and discard padding), as MP4 does: ffprobe's listing of
// the first packet tells which. The delayed Matroska copy's timestamps all
// start 3 s later. The late clip in MPEG-TS, moved 3 s on, starts with its
// picture at 4.4 s and its sound as far after it as in MP4; the plain one
// starts with its sound at 1.458667 s, the muxer's own delay.
constexpr double LEADING_PART_S = 95 * FRAME_S;
constexpr double SOUND_LEAD_S = FRAME_S;

enum class part { plain, late, mkv, delayed_mkv, ts, delayed_late_ts };

// What a part is on the join's timeline.
struct part_facts {
    double lead = 0;   // from the part's start to its first picture
    double length = 0; // from its start to where it ends
    // From its first picture to its first sound, where that comes later.
    double sound_after = 0;
    int audio_first = 95, audio_later = 95; // audio packets handed over as first or later input
};

part_facts plain_facts() {
    return {0, PLAIN_S, 0, 95, 94};
}

part_facts leading_facts() {
    return {SOUND_LEAD_S, LEADING_PART_S, 0, 95, 95};
}

// A late part, as ffprobe lists its picture's start and its sound.
part_facts late_facts(const std::string &path) {
    const probed_file f = probe_file(path);
    part_facts facts;
    EXPECT_EQ(f.streams, 2) << path;
    if (f.streams != 2 || f.packets[0].empty() || f.packets[1].size() != 95u) {
        ADD_FAILURE() << path << " is not the late clip written down";
        return facts;
    }
    const double picture = sorted_pts(f.packets[0]).front();
    const probed_packet &last = f.packets[1].back();
    facts.sound_after = f.packets[1].front().pts - picture;
    facts.length = last.pts + last.duration - picture;
    EXPECT_NEAR(facts.sound_after, 0.5 - FRAME_S, 0.001) << path;
    return facts;
}

// A Matroska copy of the plain clip: as MP4 stores it where its first packet
// is declared wholly unheard, else with the priming frame heard.
part_facts matroska_facts(const std::string &path) {
    const std::vector<probed_packet> packets = probe_packets(path);
    const auto sound = std::find_if(packets.begin(), packets.end(),
                                    [](const probed_packet &p) { return p.stream == 1; });
    const bool unheard = sound != packets.end() && sound->has_skip && sound->skip_start == 1024;
    return unheard ? plain_facts() : leading_facts();
}

struct mixed_case {
    const char *name;
    std::vector<part> parts;
    const char *out_ext;
    double tick; // the coarsest time step of the output's streams
};

void PrintTo(const mixed_case &c, std::ostream *os) {
    *os << c.name;
}

class MixedTimeline : public testing::TestWithParam<mixed_case> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        clip_spec two_seconds;
        two_seconds.seconds = 2;
        make_clip(dir_->file("plain.mp4"), two_seconds);
        std::string log;
        const int rc = run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                       shell_quote(dir_->file("plain.mp4")) + " -itsoffset 0.5 -i " +
                                       shell_quote(dir_->file("plain.mp4")) +
                                       " -map 0:v -map 1:a -c copy " +
                                       shell_quote(dir_->file("late.mp4")) + " 2>&1",
                                   &log);
        EXPECT_EQ(rc, 0) << log;
        const std::tuple<const char *, const char *, const char *> remuxes[] = {
            {"plain.mp4", "plain.mkv", " -c copy "},
            {"plain.mp4", "delayed.mkv", " -c copy -output_ts_offset 3 "},
            {"plain.mp4", "plain.ts", " -c copy "},
            {"late.mp4", "delayed_late.ts", " -c copy -output_ts_offset 3 "}};
        for (const auto &[from, name, recipe] : remuxes) {
            const std::string out = dir_->file(name);
            EXPECT_EQ(run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                      shell_quote(dir_->file(from)) + recipe +
                                      shell_quote(out) + " 2>&1",
                                  &log),
                      0)
                << log;
        }
        facts_ = new std::map<part, part_facts>{
            {part::plain, plain_facts()},
            {part::late, late_facts(dir_->file("late.mp4"))},
            {part::mkv, matroska_facts(dir_->file("plain.mkv"))},
            {part::delayed_mkv, matroska_facts(dir_->file("delayed.mkv"))},
            {part::ts, leading_facts()},
            {part::delayed_late_ts, late_facts(dir_->file("delayed_late.ts"))}};
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        delete facts_;
        facts_ = nullptr;
    }
    static const char *file_of(part p) {
        switch (p) {
        case part::plain:
            return "plain.mp4";
        case part::late:
            return "late.mp4";
        case part::mkv:
            return "plain.mkv";
        case part::delayed_mkv:
            return "delayed.mkv";
        case part::ts:
            return "plain.ts";
        case part::delayed_late_ts:
            return "delayed_late.ts";
        }
        return "";
    }
    static temp_dir *dir_;
    static std::map<part, part_facts> *facts_;
};
temp_dir *MixedTimeline::dir_ = nullptr;
std::map<part, part_facts> *MixedTimeline::facts_ = nullptr;

TEST_P(MixedTimeline, EachPartStartsWhereItsOwnLengthPutsIt) {
    const mixed_case &c = GetParam();
    std::vector<std::string> inputs;
    int64_t packets = 0;
    for (const part p : c.parts) {
        inputs.push_back(dir_->file(file_of(p)));
        const part_facts &f = facts_->at(p);
        packets += 50 + (inputs.size() == 1 ? f.audio_first : f.audio_later);
    }
    const std::string out = dir_->file(std::string(c.name) + "." + c.out_ext);
    join_job job(inputs, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.packets(), packets);

    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, 2);
    const std::vector<double> video = sorted_pts(joined.packets[0]);
    const std::vector<double> audio = sorted_pts(joined.packets[1]);
    ASSERT_EQ(video.size(), 50 * c.parts.size());
    ASSERT_EQ(static_cast<int64_t>(video.size() + audio.size()), packets);
    // The whole output may be moved so that nothing starts before 0: parts
    // are placed from the first one's start, its lead before its picture.
    const double origin = video[0] - facts_->at(c.parts[0]).lead;
    double expected_start = 0;
    for (std::size_t k = 0; k < c.parts.size(); ++k) {
        SCOPED_TRACE("part " + std::to_string(k + 1));
        const part_facts &f = facts_->at(c.parts[k]);
        const double start = video[50 * k];
        EXPECT_NEAR(start - origin, expected_start + f.lead, c.tick);
        expected_start += f.length;
        // A part whose sound leads its picture has it among the previous
        // part's times: that distance is not looked for here.
        if (f.lead > 0)
            continue;
        const double next = k + 1 < c.parts.size() ? video[50 * (k + 1)] : INFINITY;
        double first_audio = INFINITY;
        for (const double t : audio)
            if (t >= start - c.tick && t < next - c.tick)
                first_audio = std::min(first_audio, t);
        EXPECT_NEAR(first_audio - start, f.sound_after, c.tick);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MixedTimeline,
    testing::Values(
        mixed_case{"late_plain_late_mp4", {part::late, part::plain, part::late}, "mp4", 1.0 / 12800},
        mixed_case{"plain_late_plain_mp4", {part::plain, part::late, part::plain}, "mp4",
                   1.0 / 12800},
        mixed_case{"late_plain_late_mkv", {part::late, part::plain, part::late}, "mkv", 0.001},
        mixed_case{"plain_late_plain_mkv", {part::plain, part::late, part::plain}, "mkv", 0.001},
        mixed_case{"late_plain_late_ts", {part::late, part::plain, part::late}, "ts", 1.0 / 90000},
        mixed_case{"plain_late_plain_ts", {part::plain, part::late, part::plain}, "ts",
                   1.0 / 90000},
        // Inputs whose first packets come at different times.
        mixed_case{"delayed_plain_delayed_mkv",
                   {part::delayed_mkv, part::mkv, part::delayed_mkv},
                   "mkv",
                   0.001},
        // MPEG-TS whose sound leads its picture, between parts that start
        // at other times with their sound late.
        mixed_case{"ts_delayed_late_ts_ts",
                   {part::ts, part::delayed_late_ts, part::ts},
                   "ts",
                   1.0 / 90000},
        mixed_case{"ts_delayed_late_ts_mkv",
                   {part::ts, part::delayed_late_ts, part::ts},
                   "mkv",
                   0.001}),
    [](const testing::TestParamInfo<mixed_case> &info) { return std::string(info.param.name); });

// A stream whose first packet lies beyond the 1024 packets the worker reads
// ahead to find where an input starts: 12 s of 100 fps picture with 1 s of
// sound 11 s in, so 1099 pictures come before the first sound. Each part
// keeps its sound 10.979 s after its picture (11 s less the 1024-sample
// priming frame, to the millisecond); the next part starts where picture
// (12 s) and sound (10.979 s and 48 frames, 12.003 s) end, to within the
// ticks and rounding of the two (a worker that follows the picture alone
// puts it at 12.000 s).
TEST(ReadAheadCap, StreamFirstSeenBeyondItKeepsItsPlace) {
    temp_dir dir;
    const std::string raw = dir.file("raw.mkv"), late = dir.file("late_sound.mkv");
    std::string log;
    ASSERT_EQ(run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                          "testsrc=size=64x48:rate=100:duration=12 -f lavfi -i "
                          "sine=sample_rate=48000:duration=1 -map 0:v -map 1:a -c:v libx264 "
                          "-preset ultrafast -g 100 -c:a aac " +
                              shell_quote(raw) + " 2>&1 && ffmpeg -nostdin -hide_banner -loglevel "
                                                 "error -y -i " +
                              shell_quote(raw) + " -itsoffset 11 -i " + shell_quote(raw) +
                              " -map 0:v -map 1:a -c copy " + shell_quote(late) + " 2>&1",
                          &log),
              0)
        << log;
    const std::vector<probed_packet> in = probe_packets(late);
    const auto first_sound = std::find_if(in.begin(), in.end(), [](const probed_packet &p) {
        return p.stream == 1;
    });
    ASSERT_NE(first_sound, in.end());
    ASSERT_GT(first_sound - in.begin(), 1024) << "the fixture's sound comes too early";

    const std::string out = dir.file("joined.mkv");
    join_job job({late, late}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    EXPECT_EQ(job.packets(), 2 * static_cast<int64_t>(in.size()));
    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, 2);
    const std::vector<double> video = sorted_pts(joined.packets[0]);
    const std::vector<double> audio = sorted_pts(joined.packets[1]);
    ASSERT_EQ(video.size(), 2400u);
    ASSERT_EQ(audio.size() % 2, 0u);
    const std::size_t half = audio.size() / 2;
    EXPECT_NEAR(video[1200] - video[0], 12.003, 0.0035);
    EXPECT_NEAR(audio[0] - video[0], 10.979, 0.001);
    EXPECT_NEAR(audio[half] - video[1200], 10.979, 0.001);
}

// Clips whose sound ends inside its last AAC frame, as MP4 stores it: 0.4 s
// at 44.1 kHz is 17640 samples after a 1024-sample priming frame, 19 frames
// of which the last holds 232 samples and is stored that long. Thirty of
// them last 30 x 0.4 = 12 s, each picture where its clip's length puts it,
// within a millisecond a joint (a join that ends each clip's sound after
// the whole last frame puts the next one 792 samples, 18 ms, late).
TEST(ShortClips, JoinToTheirSummedLength) {
    temp_dir dir;
    clip_spec short_clip;
    short_clip.seconds = 0.4;
    short_clip.sample_rate = 44100;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(make_clip(clip, short_clip));
    const probed_file in = probe_file(clip);
    ASSERT_EQ(in.streams, 2);
    const std::vector<probed_packet> &sound = in.packets[1];
    ASSERT_EQ(sound.size(), 19u);
    ASSERT_NEAR(sound.back().duration, 232.0 / 44100, 1e-6);
    ASSERT_NEAR(in.duration, 0.4, 1e-6);

    constexpr int COPIES = 30;
    // MPEG-TS stores neither the priming's skip nor durations: its reader
    // counts the first clip's priming frame ahead of the picture and the
    // last clip's last frame whole.
    const std::pair<const char *, double> outputs[] = {
        {"mp4", 0}, {"mkv", 0}, {"ts", (1024 + 1024 - 232) / 44100.0}};
    for (const auto &[ext, beyond] : outputs) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("joined.") + ext);
        join_job job(std::vector<std::string>(COPIES, clip), out);
        job.run();
        ASSERT_EQ(job.state(), JOB_DONE) << job.error();
        const probed_file joined = probe_file(out);
        ASSERT_EQ(joined.streams, 2);
        const std::vector<double> video = sorted_pts(joined.packets[0]);
        ASSERT_EQ(video.size(), 10u * COPIES);
        for (int k = 1; k < COPIES; ++k)
            EXPECT_NEAR(video[10 * static_cast<std::size_t>(k)] - video[0], 0.4 * k, 0.001 * k)
                << "copy " << k + 1;
        EXPECT_NEAR(joined.duration, 0.4 * COPIES + beyond, 0.001 * COPIES);
    }
}

} // namespace
} // namespace kestrin::test
