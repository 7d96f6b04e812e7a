// Inputs shaped as real files are: audio whose packets carry no duration, or
// durations that do not add up to their timestamps; fragmented MP4; a first
// AAC packet longer than a frame; MP4 without an edit list; a decoding time
// repeated inside a file. Each is made with ffmpeg (or mkvmerge), joined with
// itself and with a shorter file of its shape, and cut into parts at
// keyframes that must join back into it. Outputs are read back with ffprobe
// and decoded with ffmpeg; every expectation comes from ffprobe's view of
// the inputs.
#include "worker/join_parts.h"
#include "worker/join_support.h"

#include <kestrin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace kestrin::test {
namespace {

constexpr double VIDEO_FRAME_S = 1.0 / 25;

struct shape {
    const char *name;
    const char *ext;    // the shape's container
    const char *recipe; // ffmpeg arguments; IN stands for the clip it is made from
    const char *segment_options = ""; // for ffmpeg's segment muxer
    // Where the join of whole files goes besides Matroska, when not into
    // the shape's own container.
    const char *join_ext = nullptr;
    // A later file's priming frame, which it declares unheard, lies where
    // the file before has no sound left (its picture outlasts its sound by
    // more than half a frame): it fills that time and is handed over.
    bool priming_fills_joint = false;
};

void PrintTo(const shape &c, std::ostream *os) {
    *os << c.name;
}

const shape SHAPES[] = {
    {"alac_mkv", "mkv", "-i IN -c:v copy -c:a alac"},
    {"dts_mkv", "mkv", "-i IN -c:v copy -c:a dca -strict -2"},
    {"opus_mkv", "mkv", "-i IN -c:v copy -c:a libopus"},
    {"vorbis_webm", "webm", "-i IN -c:v libvpx -b:v 200k -g 10 -c:a libvorbis"},
    // Ogg stores no packet times, only page granules: its reader works out
    // each Vorbis packet's time from the block sizes around it, and a later
    // file's first kept block follows another block than in that file, so
    // the times read back at a join of whole files step back by up to a
    // block (ffmpeg's concat does the same). Parts of one stream join back
    // into Ogg.
    {"vorbis_ogg", "ogg", "-i IN -vn -c:a libvorbis", "", "mka"},
    {"opus_fragmented_mp4", "mp4", "-i IN -c:v copy -c:a libopus -movflags +frag_keyframe+empty_moov",
     "-segment_format_options movflags=+frag_keyframe+empty_moov"},
    {"eac3_fragmented_mp4", "mp4", "-i IN -c:v copy -c:a eac3 -movflags +frag_keyframe",
     "-segment_format_options movflags=+frag_keyframe"},
    // Without an edit list the muxer lengthens the first audio packet by
    // the audio's late start: 5760 samples where a frame has 1024.
    {"aac_first_packet_long_mp4", "mp4",
     "-i IN -itsoffset 0.04 -i IN -map 0:v -map 1:a -c copy -use_editlist 0"},
    {"h264_no_edit_list_mp4", "mp4", "-i IN -c copy -use_editlist 0"},
    {"ac3_ts", "ts", "-i IN -c:v copy -c:a ac3"},
    // libx264's defaults: B-frames in a pyramid, so the first picture shows
    // after others decode and a cut part's sound starts before its picture.
    {"h264_bframes_aac_mp4", "mp4", "-i IN -c:v libx264 -g 10 -c:a copy"},
    // The picture starts 0.1 s after the sound.
    // Each file's sound ends 0.1 s before its picture.
    {"sound_leads_picture_mp4", "mp4", "-itsoffset 0.1 -i IN -i IN -map 0:v -map 1:a -c copy", "",
     nullptr, true},
    // LAME writes its encoder delay into a Xing header, as the segmenter
    // does into every part, though only the first starts an encoder.
    {"mp3_lame_xing", "mp3", "-i IN -vn -c:a libmp3lame"},
    {"opus_ogg", "ogg", "-i IN -vn -c:a libopus"},
    // Frames of 120 samples: the 312 of the pre-skip that every part
    // declares span its first three packets.
    {"opus_ogg_short_frames", "ogg", "-i IN -vn -c:a libopus -frame_duration 2.5"},
};

std::string ffmpeg(const std::string &args) {
    std::string log;
    const int rc = run_command("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1", &log);
    EXPECT_EQ(rc, 0) << args << "\n" << log;
    return log;
}

// The packets of each stream that the inputs hand over, in turn: a later
// input keeps back its audio packets that lie wholly before the first sample
// it declares to be heard (skip side data on its first packet, which may
// cover several packets), unless they fill a joint. Times are the
// container's, each rounded to its ticks: Vorbis's first packet in WebM, as
// FFmpeg 9.0 declares it, lies from -3 ms for 3 ms and its 128 samples
// (2.67 ms) are skipped.
std::vector<std::size_t> kept_counts(const std::vector<const probed_file *> &inputs,
                                     std::size_t streams, bool priming_fills_joint = false) {
    std::vector<std::size_t> counts(streams, 0);
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t s = 0; s < streams && s < inputs[k]->packets.size(); ++s) {
            const probed_stream &info = inputs[k]->info[s];
            const std::vector<probed_packet> &packets = inputs[k]->packets[s];
            double heard = -INFINITY;
            if (k > 0 && info.audio && info.sample_rate > 0 && !priming_fills_joint)
                for (const probed_packet &p : packets)
                    if (!std::isnan(p.pts)) {
                        if (p.has_skip)
                            heard = p.pts + static_cast<double>(p.skip_start) / info.sample_rate;
                        break;
                    }
            for (const probed_packet &p : packets) {
                const double length =
                    std::isnan(p.duration) && info.sample_rate > 0
                        ? static_cast<double>(info.frame_samples) / info.sample_rate
                        : p.duration;
                if (!(!std::isnan(p.pts) && p.pts + length <= heard + info.tick + 1e-6))
                    ++counts[s];
            }
        }
    return counts;
}

// The longest frame of picture or sound among the files.
double longest_frame(const std::vector<const probed_file *> &files) {
    double frame = 0;
    for (const probed_file *f : files)
        for (const probed_stream &info : f->info) {
            if (info.video)
                frame = std::max(frame, VIDEO_FRAME_S);
            if (info.audio && info.sample_rate > 0)
                frame = std::max(frame,
                                 static_cast<double>(info.frame_samples) / info.sample_rate);
        }
    return frame;
}

void expect_every_packet(const std::vector<const probed_file *> &inputs, const probed_file &out,
                         bool priming_fills_joint = false) {
    ASSERT_EQ(out.streams, inputs[0]->streams);
    const std::vector<std::size_t> counts =
        kept_counts(inputs, static_cast<std::size_t>(out.streams), priming_fills_joint);
    for (std::size_t s = 0; s < counts.size(); ++s)
        EXPECT_EQ(out.packets[s].size(), counts[s]) << "stream " << s;
}

void expect_rising_dts(const probed_file &out) {
    for (std::size_t s = 0; s < out.packets.size(); ++s) {
        double previous = NAN;
        std::size_t i = 0;
        for (const probed_packet &p : out.packets[s]) {
            if (!std::isnan(p.dts)) {
                EXPECT_TRUE(std::isnan(previous) || p.dts > previous)
                    << "stream " << s << ", packet " << i << ": dts " << p.dts << " after "
                    << previous;
                previous = p.dts;
            }
            if (!std::isnan(p.pts) && !std::isnan(p.dts)) {
                EXPECT_GE(p.pts, p.dts) << "stream " << s << ", packet " << i;
            }
            ++i;
        }
    }
}

void expect_no_new_decode_errors(const std::vector<std::string> &inputs, const std::string &out) {
    int before = 0;
    for (const std::string &in : inputs)
        before += decode_all(in).error_lines;
    const decode_report after = decode_all(out);
    EXPECT_EQ(after.exit_code, 0) << after.log;
    EXPECT_LE(after.error_lines, before) << after.log;
}

class Shapes : public testing::TestWithParam<shape> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new temp_dir;
        // A keyframe every 0.4 s, where the parts are cut.
        clip_spec longer;
        longer.seconds = 1.2;
        longer.extra_args = {"-g", "10"};
        clip_spec shorter = longer;
        shorter.seconds = 0.8;
        shorter.bframes = 1;
        make_clip(dir_->file("long.mp4"), longer);
        make_clip(dir_->file("short.mp4"), shorter);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The shape made from one of the clips.
    static std::string make(const shape &c, const std::string &clip) {
        const std::string path = dir_->file(std::string(c.name) + "_" + clip + "." + c.ext);
        std::string args;
        std::istringstream words(c.recipe);
        for (std::string word; words >> word;)
            args += " " + (word == "IN" ? shell_quote(dir_->file(clip + ".mp4")) : word);
        ffmpeg(args + " " + shell_quote(path));
        return path;
    }
    static temp_dir *dir_;
};
temp_dir *Shapes::dir_ = nullptr;

TEST_P(Shapes, JoinsWithItselfAndWithAnotherOfItsShape) {
    const shape &c = GetParam();
    const std::string a = make(c, "long"), b = make(c, "short");
    ASSERT_FALSE(HasFailure());
    const probed_file pa = probe_file(a, true), pb = probe_file(b, true);
    const std::vector<std::pair<const char *, std::vector<std::string>>> lists{
        {"itself", {a, a, a}}, {"another", {a, b, a}}};
    for (const auto &[list_name, list] : lists)
        for (const std::string &ext : {std::string(c.join_ext ? c.join_ext : c.ext), std::string("mkv")}) {
            SCOPED_TRACE(std::string(list_name) + " into ." + ext);
            const std::string out = dir_->file(std::string(c.name) + "_" + list_name + "." + ext);
            join_job job(list, out);
            job.run();
            ASSERT_EQ(job.state(), JOB_DONE) << job.error();

            std::vector<const probed_file *> inputs;
            double sum = 0;
            for (const std::string &in : list) {
                inputs.push_back(in == a ? &pa : &pb);
                sum += inputs.back()->duration;
            }
            const probed_file joined = probe_file(out);
            expect_every_packet(inputs, joined, c.priming_fills_joint);
            expect_rising_dts(joined);
            // Where a packet's length is not stored, its codec's frame is
            // counted: one frame at most per part.
            const double parts = static_cast<double>(list.size());
            EXPECT_NEAR(joined.duration, sum, longest_frame(inputs) * parts + 0.002);
            expect_no_new_decode_errors(list, out);
        }
}

// A clip cut at keyframes by ffmpeg's segment muxer, its parts joined back:
// every packet of the clip where it was, within a frame. A later part holds
// the sound that decodes before its first picture (at negative times, or
// before its edit list's start, as the previous part's tail), and an audio
// part declares the source's encoder delay or pre-skip at its head: the
// joined clip keeps all of it, and its sound goes on at every joint.
TEST_P(Shapes, PartsCutAtKeyframesJoinBackIntoTheClip) {
    const shape &c = GetParam();
    const std::string clip = make(c, "long");
    ASSERT_FALSE(HasFailure());
    const std::string pattern = dir_->file(std::string(c.name) + "_part%d." + c.ext);
    ffmpeg("-i " + shell_quote(clip) + " -f segment -segment_times 0.4,0.8 " + c.segment_options +
           " -c copy -map 0 -reset_timestamps 1 " + shell_quote(pattern));
    std::vector<std::string> parts;
    for (int k = 0; file_exists(dir_->file(std::string(c.name) + "_part" + std::to_string(k) + "." + c.ext)); ++k)
        parts.push_back(dir_->file(std::string(c.name) + "_part" + std::to_string(k) + "." + c.ext));
    ASSERT_EQ(parts.size(), 3u) << "the clip was not cut in three";

    const std::string out = dir_->file(std::string(c.name) + "_joined_back." + c.ext);
    join_job job(parts, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    const probed_file original = probe_file(clip, true);
    std::vector<probed_file> probed;
    for (const std::string &part : parts)
        probed.push_back(probe_file(part, true));
    const probed_file joined = probe_file(out);
    ASSERT_EQ(joined.streams, original.streams);
    for (std::size_t s = 0; s < joined.packets.size(); ++s) {
        std::size_t in_parts = 0;
        for (const probed_file &p : probed)
            in_parts += p.packets[s].size();
        ASSERT_EQ(in_parts, original.packets[s].size()) << "the parts lost packets of stream " << s;
        EXPECT_EQ(joined.packets[s].size(), original.packets[s].size()) << "stream " << s;
    }
    expect_rising_dts(joined);

    // Every packet where the clip has it, counted from each file's start,
    // within a frame: the parts keep their places. A stream whose later
    // parts keep back packets is matched time by time.
    auto start_of = [](const probed_file &f) {
        double start = INFINITY;
        for (const auto &packets : f.packets) {
            const std::vector<double> pts = sorted_pts(packets);
            if (!pts.empty())
                start = std::min(start, pts.front());
        }
        return start;
    };
    const double shift = start_of(joined) - start_of(original);
    const double frame = longest_frame({&original});
    const double tolerance = frame + 0.002;
    for (std::size_t s = 0; s < joined.packets.size(); ++s) {
        const std::vector<double> want = sorted_pts(original.packets[s]);
        const std::vector<double> got = sorted_pts(joined.packets[s]);
        ASSERT_FALSE(want.empty());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double at = got[i] - shift;
            double miss = 0;
            if (got.size() == want.size()) {
                miss = std::fabs(at - want[i]);
            } else {
                const auto near = std::lower_bound(want.begin(), want.end(), at);
                miss = INFINITY;
                if (near != want.end())
                    miss = *near - at;
                if (near != want.begin())
                    miss = std::min(miss, at - *(near - 1));
            }
            if (miss > tolerance) {
                ADD_FAILURE() << "stream " << s << ", packet " << i << " at " << got[i]
                              << " is " << miss << " s from its place in the clip";
                break;
            }
        }
    }
    EXPECT_NEAR(joined.duration, original.duration, frame + 0.002);
    // The sound goes on at every joint as in the clip: from each packet to
    // the next, the step the clip has there, within a frame.
    for (std::size_t s = 0; s < joined.packets.size(); ++s) {
        const std::vector<double> want = sorted_pts(original.packets[s]);
        const std::vector<double> got = sorted_pts(joined.packets[s]);
        if (!original.info[s].audio || got.size() != want.size())
            continue;
        for (std::size_t i = 1; i < got.size(); ++i) {
            const double step = got[i] - got[i - 1], own = want[i] - want[i - 1];
            if (std::fabs(step - own) > tolerance) {
                ADD_FAILURE() << "stream " << s << ": a step of " << step << " s at " << got[i]
                              << " where the clip steps " << own << " s";
                break;
            }
        }
    }
    expect_no_new_decode_errors(parts, out);
}

// A decoding time repeated inside a file, as some broadcast muxers write
// audio: the audio track of a Matroska file whose sixth packet the ffmpeg
// tool's setts filter put on the fifth's time. Formats that refuse a
// repeated time (MP4, MPEG-TS) get every packet, with rising decoding
// times; Matroska takes it as it is.
TEST_F(Shapes, RepeatedTimeInsideAFileIsMended) {
    const std::string input = dir_->file("repeat.mkv");
    ffmpeg("-i " + shell_quote(dir_->file("long.mp4")) +
           " -c copy -bsf:a 'setts=ts=if(eq(N\\,5)\\,PREV_OUTDTS\\,DTS)' " + shell_quote(input));
    ASSERT_FALSE(HasFailure());
    const probed_file in = probe_file(input, true);
    ASSERT_EQ(in.streams, 2);
    const std::vector<probed_packet> &audio = in.packets[1];
    ASSERT_GT(audio.size(), 6u);
    ASSERT_EQ(audio[5].dts, audio[4].dts) << "the fixture repeats no time";

    for (const char *ext : {"mp4", "ts"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir_->file(std::string("repeat_joined.") + ext);
        join_job job({input, input}, out);
        job.run();
        ASSERT_EQ(job.state(), JOB_DONE) << job.error();
        const probed_file joined = probe_file(out);
        expect_every_packet({&in, &in}, joined);
        expect_rising_dts(joined);
    }
}

// The granule position of an Ogg file's last page: bytes 6 to 13 of its
// header, little-endian.
int64_t last_granule(const std::string &path) {
    const std::string bytes = read_file(path);
    const std::size_t page = bytes.rfind("OggS");
    if (page == std::string::npos || page + 14 > bytes.size())
        return -1;
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | static_cast<unsigned char>(bytes[page + 6 + static_cast<std::size_t>(i)]);
    return static_cast<int64_t>(granule);
}

// A Vorbis stream cut by the segmenter, its parts joined in Ogg: the join
// ends at the granule that sums the parts' lengths, each its last granule
// less its first packet's time. The parts' last packets start before their
// last granule and, as the reader works them out from block sizes, last
// beyond it (the last part's by 128 samples, at 16 kHz): the join ends
// each where its granule says, and the joined file's last packet there.
// (The noise has a fixed seed: its block sizes, and so whether the last
// packet overruns its granule, follow the noise.)
TEST(OggVorbisParts, JoinEndsAtTheirSummedGranule) {
    temp_dir dir;
    const std::string noise = dir.file("noise.ogg");
    ffmpeg("-f lavfi -i anoisesrc=d=3:r=16000:seed=1 -ac 1 -c:a libvorbis -q:a 10 " + shell_quote(noise));
    ffmpeg("-i " + shell_quote(noise) +
           " -f segment -segment_times 1,2 -c copy -map 0 -reset_timestamps 1 " +
           shell_quote(dir.file("part%d.ogg")));
    ASSERT_FALSE(testing::Test::HasFailure());
    std::vector<std::string> parts;
    std::vector<int64_t> lengths;
    for (int k = 0; k < 3; ++k) {
        parts.push_back(dir.file("part" + std::to_string(k) + ".ogg"));
        const std::vector<probed_packet> packets = probe_packets(parts.back());
        ASSERT_FALSE(packets.empty());
        lengths.push_back(last_granule(parts.back()) - std::llround(packets.front().pts * 16000));
        ASSERT_GT(lengths.back(), 0);
    }
    const std::vector<probed_packet> third = probe_packets(parts[2]);
    ASSERT_GT(std::llround((third.back().pts + third.back().duration) * 16000),
              last_granule(parts[2]))
        << "the last part's last packet ends at its granule: the fixture shows nothing";

    const std::vector<std::vector<int>> lists{{1, 2}, {0, 1, 2}};
    for (const std::vector<int> &list : lists) {
        std::vector<std::string> inputs;
        int64_t sum = 0;
        for (const int k : list) {
            inputs.push_back(parts[static_cast<std::size_t>(k)]);
            sum += lengths[static_cast<std::size_t>(k)];
        }
        SCOPED_TRACE(std::to_string(inputs.size()) + " parts");
        const std::string out = dir.file("joined" + std::to_string(inputs.size()) + ".ogg");
        join_job job(inputs, out);
        job.run();
        ASSERT_EQ(job.state(), JOB_DONE) << job.error();
        const std::vector<probed_packet> joined = probe_packets(out);
        ASSERT_FALSE(joined.empty());
        EXPECT_EQ(last_granule(out) - std::llround(joined.front().pts * 16000), sum);
        EXPECT_LE(std::llround(joined.back().pts * 16000), last_granule(out));
    }
}

// The samples a file's sound decodes to at 48 kHz, as the ffmpeg tool
// decodes the file alone.
int64_t decoded_samples(const std::string &path) {
    std::string count;
    EXPECT_EQ(run_command("ffmpeg -nostdin -v error -i " + shell_quote(path) +
                              " -map 0:a -f s16le -ac 1 -ar 48000 - | wc -c",
                          &count),
              0);
    return count.empty() ? -1 : std::stoll(count) / 2;
}

// The sampling rate a Matroska file's header records for its first track,
// as mkvmerge identifies it.
std::string recorded_rate(const std::string &path) {
    std::string json;
    run_command("mkvmerge -J " + shell_quote(path), &json);
    const nlohmann::json identified = nlohmann::json::parse(json, nullptr, false);
    if (identified.is_discarded() || !identified.contains("tracks") || identified["tracks"].empty())
        return "";
    return identified["tracks"][0]["properties"].value("audio_sampling_frequency", nlohmann::json())
        .dump();
}

struct opus_rate_case {
    const char *name;
    int rate;  // the encoder's, which the header records
    bool cut;  // parts of one encode rather than encodes of their own
};

void PrintTo(const opus_rate_case &c, std::ostream *os) {
    *os << c.name;
}

class OpusAtAnotherRate : public testing::TestWithParam<opus_rate_case> {};

// Opus encoded at 24 or 16 kHz: its packets, pre-skip and lengths still
// count 48 kHz samples, while the Matroska header records the encoder's
// rate. Parts of such a stream, cut by mkvmerge (ffmpeg's segmenter writes
// 48000 into every part it cuts) or encoded apart, join with their sound
// back to back: no gap at a joint, the timeline as long as the sound heard,
// and that sound the clip's (or the parts' summed, where each part's
// pre-skip may sound at its joint) within a frame a joint.
TEST_P(OpusAtAnotherRate, PartsJoinWithoutGaps) {
    const opus_rate_case &c = GetParam();
    temp_dir dir;
    const std::string rate = std::to_string(c.rate);
    auto encode = [&](const std::string &path, const char *seconds) {
        ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::string(seconds) +
               " -c:a libopus -ar " + rate + " " + shell_quote(path));
    };
    std::vector<std::string> parts;
    int64_t want = 0;
    if (c.cut) {
        const std::string clip = dir.file("clip.mkv");
        encode(clip, "3");
        std::string log;
        ASSERT_EQ(run_command("mkvmerge -q -o " + shell_quote(dir.file("part.mkv")) +
                                  " --split timestamps:1s,2s " + shell_quote(clip) + " 2>&1",
                              &log),
                  0)
            << log;
        for (int k = 1; k <= 3; ++k)
            parts.push_back(dir.file("part-00" + std::to_string(k) + ".mkv"));
        want = decoded_samples(clip);
    } else {
        for (const char *seconds : {"1", "1.5", "2"}) {
            parts.push_back(dir.file(std::string("part") + seconds + ".mkv"));
            encode(parts.back(), seconds);
            want += decoded_samples(parts.back());
        }
    }
    ASSERT_FALSE(HasFailure());
    for (const std::string &part : parts)
        ASSERT_EQ(recorded_rate(part), rate) << part << ": the header records another rate";

    constexpr double FRAME_S = 0.020;
    constexpr int64_t FRAME = 960;
    const int64_t joints = static_cast<int64_t>(parts.size()) - 1;
    for (const char *ext : {"mkv", "mp4"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("joined.") + ext);
        // Through the start, as a caller joins: its check keeps what it
        // read for the join's own opening.
        std::string list;
        for (const std::string &part : parts)
            list += (list.empty() ? "" : "\n") + part;
        const int32_t id = kestrin_start(list.c_str(), out.c_str());
        ASSERT_GE(id, 0);
        int32_t state = kestrin_status(id);
        for (int polls = 0; state < JOB_DONE && polls < 30000; ++polls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = kestrin_status(id);
        }
        const std::string result = kestrin_result(id);
        kestrin_free(id);
        ASSERT_EQ(state, JOB_DONE) << result;
        const std::vector<probed_packet> sound = probe_packets(out);
        ASSERT_FALSE(sound.empty());
        double widest = 0;
        for (std::size_t i = 1; i < sound.size(); ++i)
            widest = std::max(widest, sound[i].pts - (sound[i - 1].pts + sound[i - 1].duration));
        EXPECT_LT(widest, FRAME_S / 2) << "a gap in the sound";
        // MP4 stores no end trim inside a stream: a part encoded apart
        // sounds its last frame's padding at its joint too.
        const int64_t per_joint = std::string(ext) == "mp4" && !c.cut ? 2 * FRAME : FRAME;
        const int64_t heard = decoded_samples(out);
        EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(want),
                    static_cast<double>(per_joint * joints));
        const double timeline = sound.back().pts + sound.back().duration - sound.front().pts;
        EXPECT_NEAR(timeline, static_cast<double>(heard) / 48000, FRAME_S * (joints + 1));
    }
}

const opus_rate_case OPUS_RATES[] = {
    {"apart_24k", 24000, false},
    {"apart_16k", 16000, false},
    {"cut_24k", 24000, true},
    {"cut_16k", 16000, true},
};

INSTANTIATE_TEST_SUITE_P(Rates, OpusAtAnotherRate, testing::ValuesIn(OPUS_RATES),
                         [](const testing::TestParamInfo<opus_rate_case> &info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Inputs, Shapes, testing::ValuesIn(SHAPES),
                         [](const testing::TestParamInfo<shape> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kestrin::test
