// Joins of inputs whose codec configuration differs from the first input's:
// each part must decode as it does on its own, or the later input must be
// refused before any of its packets is written.
#include "kestrin.h"
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace kestrin::test {
namespace {

const char *const TESTSRC = "-f lavfi -i testsrc=size=160x120:rate=25:duration=1";
const char *const TESTSRC_HEVC = "-f lavfi -i testsrc=size=128x96:rate=25:duration=1";
const char *const SINE = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1";
const char *const SINE_24K = "-f lavfi -i sine=frequency=440:sample_rate=24000:duration=1";

// How each fixture is made: from a test source or from another fixture, with
// ffmpeg arguments between the input and the output path; the container
// follows the name.
struct fixture {
    const char *name;
    const char *source; // ffmpeg input arguments, or null
    const char *from;   // the fixture remuxed, when there is no source
    const char *args;
};

const fixture FIXTURES[] = {
    {"high.mp4", TESTSRC, nullptr, "-c:v libx264 -profile:v high -g 10 -pix_fmt yuv420p"},
    {"high_nob.mp4", TESTSRC, nullptr, "-c:v libx264 -profile:v high -bf 0 -g 10 -pix_fmt yuv420p"},
    {"baseline.mp4", TESTSRC, nullptr, "-c:v libx264 -profile:v baseline -g 10 -pix_fmt yuv420p"},
    {"hevc64.mp4", TESTSRC_HEVC, nullptr,
     "-c:v libx265 -preset ultrafast -x265-params ctu=64:keyint=10:log-level=0 -pix_fmt yuv420p"},
    {"hevc16.mp4", TESTSRC_HEVC, nullptr,
     "-c:v libx265 -preset ultrafast -x265-params ctu=16:keyint=10:log-level=0 -pix_fmt yuv420p"},
    {"mpeg4.mp4", TESTSRC, nullptr, "-c:v mpeg4 -g 10"},
    {"mpeg4_qpel.mp4", TESTSRC, nullptr, "-c:v mpeg4 -g 10 -flags +qpel"},
    {"mpeg2.mp4", TESTSRC, nullptr, "-c:v mpeg2video -g 10"},
    {"mpeg2_il.mp4", TESTSRC, nullptr, "-c:v mpeg2video -g 10 -flags +ildct+ilme"},
    {"aac_lc.mp4", SINE, nullptr, "-c:a aac -aac_pns 0"},
    {"aac_lc24.mp4", SINE_24K, nullptr, "-ac 2 -c:a aac -aac_pns 0"},
    {"aac_lc24_mono.mp4", SINE_24K, nullptr, "-ac 1 -c:a aac -aac_pns 0"},
    {"vorbis_q1.mkv", SINE, nullptr, "-c:a libvorbis -q:a 1"},
    {"vorbis_q8.mkv", SINE, nullptr, "-c:a libvorbis -q:a 8"},
    // Block sizes given: the compression level sets them in FFmpeg 5.1 and
    // 7.1 (1152 and 4608); 9.0's encoder takes its input's frames (1024).
    {"flac_small.mkv", SINE, nullptr, "-c:a flac -compression_level 0 -frame_size 1152"},
    {"flac_large.mkv", SINE, nullptr, "-c:a flac -compression_level 12 -frame_size 4608"},
    {"flac_24.mkv", SINE, nullptr, "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24"},
    {"opus_lib.mkv", SINE, nullptr, "-c:a libopus"},
    {"opus_native.mkv", SINE, nullptr, "-c:a opus -strict -2"},
    // Audio whose packets carry ADTS headers and no configuration, and the
    // configuration rebuilt from those headers, which leaves out the closing
    // extension that says "no SBR".
    {"aac_lc.ts", nullptr, "aac_lc.mp4", "-c copy"},
    {"aac_lc_rebuilt.mp4", nullptr, "aac_lc.ts", "-c copy"},
    // Start-code framing, each access unit opened by a delimiter.
    {"high.ts", nullptr, "high.mp4", "-c copy"},
    {"baseline.ts", nullptr, "baseline.mp4", "-c copy"},
};

// No encoder at hand writes spectral band replication or parametric stereo
// (nor, in FFmpeg 9.0, the Main profile), so these are plain LC clips with
// only their configuration rewritten, in place and at the same length, to
// what an HE-AAC or AAC Main file declares. Under HE-AAC the decoder runs
// the 48 kHz tools over the same packets; under Main, LC's packets decode as
// they are (each says it uses no prediction).
struct config_fixture {
    const char *name;
    const char *from;
    const uint8_t *own; // the encoder's configuration in `from`
    uint8_t config[5];
};

// The encoder's own configuration: LC at 24 kHz, stereo or mono, and at
// 48 kHz mono, closed by the extension that says "no SBR".
const uint8_t LC24_STEREO[5] = {0x13, 0x10, 0x56, 0xe5, 0x00};
const uint8_t LC24_MONO[5] = {0x13, 0x08, 0x56, 0xe5, 0x00};
const uint8_t LC48_MONO[5] = {0x11, 0x88, 0x56, 0xe5, 0x00};

const config_fixture HE_AAC_FIXTURES[] = {
    // LC core, then the extension with SBR present at 48 kHz.
    {"he_aac.mp4", "aac_lc24.mp4", LC24_STEREO, {0x13, 0x10, 0x56, 0xe5, 0x98}},
    // Object type 5 first, 48 kHz, then the LC core; zero bits pad it out.
    {"he_aac_explicit.mp4", "aac_lc24.mp4", LC24_STEREO, {0x2b, 0x11, 0x88, 0x00, 0x00}},
    {"he_aac_mono_explicit.mp4", "aac_lc24_mono.mp4", LC24_MONO, {0x2b, 0x09, 0x88, 0x00, 0x00}},
    // Object type 29: SBR and parametric stereo over a mono core.
    {"he_aac_v2.mp4", "aac_lc24_mono.mp4", LC24_MONO, {0xeb, 0x09, 0x88, 0x00, 0x00}},
};
// Object type 1, AAC Main, with the rest as it was.
const config_fixture AAC_MAIN{"aac_main.mp4", "aac_lc.mp4", LC48_MONO, {0x09, 0x88, 0x56, 0xe5, 0x00}};

void write_other_config(const std::string &from, const config_fixture &f,
                        const std::string &to) {
    std::string bytes = read_file(from);
    const std::string old(reinterpret_cast<const char *>(f.own), 5);
    const std::size_t at = bytes.find(old);
    ASSERT_NE(at, std::string::npos) << "no configuration in " << from;
    ASSERT_EQ(bytes.find(old, at + 1), std::string::npos) << "the configuration is not unique";
    bytes.replace(at, 5, reinterpret_cast<const char *>(f.config), 5);
    write_file(to, bytes);
}

bool run_ffmpeg(const std::string &args) {
    std::string log;
    const int rc =
        run_command("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1", &log);
    EXPECT_EQ(rc, 0) << args << "\n" << log;
    return rc == 0;
}

// The same configuration but for its comment header: the vendor text that
// follows "\x03vorbis" gets another first letter.
void write_other_comment(const std::string &from, const std::string &to) {
    std::string bytes = read_file(from);
    const std::string marker("\x03vorbis", 7);
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << "no comment header in " << from;
    ASSERT_LT(at + 11, bytes.size());
    bytes[at + 11] = bytes[at + 11] == 'X' ? 'Y' : 'X';
    write_file(to, bytes);
}

// Each test runs in a process of its own, so fixtures are made when a test
// first asks for them, and only those.
class fixture_shelf {
  public:
    const std::string &get(const std::string &name) {
        if (auto it = made_.find(name); it != made_.end())
            return it->second;
        const std::string path = dir_.file(name);
        if (name == "vorbis_q1_comment.mkv")
            write_other_comment(get("vorbis_q1.mkv"), path);
        for (const config_fixture &f : HE_AAC_FIXTURES)
            if (name == f.name)
                write_other_config(get(f.from), f, path);
        if (name == AAC_MAIN.name)
            write_other_config(get(AAC_MAIN.from), AAC_MAIN, path);
        for (const fixture &f : FIXTURES)
            if (name == f.name)
                run_ffmpeg((f.source ? std::string(f.source) : "-i " + shell_quote(get(f.from))) +
                           " " + f.args + " " + shell_quote(path));
        return made_.emplace(name, path).first->second;
    }
    std::string scratch(const std::string &name) const { return dir_.file("out-" + name); }

  private:
    temp_dir dir_;
    std::map<std::string, std::string> made_;
};

fixture_shelf &shelf() {
    static fixture_shelf shelf;
    return shelf;
}

class parameter_sets_join : public ::testing::Test {
  public:
    static std::string clip(const std::string &name) { return shelf().get(name); }
    static std::string output(const std::string &name) { return shelf().scratch(name); }
};

// The frames of one stream as the ffmpeg tool decodes them, one hash each.
std::vector<std::string> frame_hashes(const std::string &path, const std::string &stream) {
    std::string out;
    run_command("ffmpeg -nostdin -v error -i " + shell_quote(path) + " -map 0:" + stream +
                    " -fps_mode passthrough -f framemd5 - 2>/dev/null",
                &out);
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

std::vector<std::string> parts_frame_hashes(const std::vector<std::string> &paths,
                                            const std::string &stream) {
    std::vector<std::string> all;
    for (const std::string &path : paths) {
        const std::vector<std::string> part = frame_hashes(path, stream);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct join_case {
    const char *label;
    std::vector<const char *> inputs;
    const char *container;
    const char *stream = "v:0";
    const char *raw = nullptr; // the raw format the video stream is dumped in
    // What the check says of the pair: HE-AAC decodes at twice the rate of
    // the same samples read as LC, and the check compares rates first.
    const char *check_reason = "codec parameters mismatch: file 2 stream 0";
};

void PrintTo(const join_case &c, std::ostream *os) {
    *os << c.label << "_" << c.container;
}

std::vector<std::string> paths_of(const join_case &c) {
    std::vector<std::string> paths;
    for (const char *name : c.inputs)
        paths.push_back(parameter_sets_join::clip(name));
    return paths;
}

std::string name_of(const join_case &c) {
    return std::string(c.label) + "." + c.container;
}

// The compatibility check's verdict on the inputs, which must tell in
// advance what the worker will do with them.
nlohmann::json check_verdict(const std::vector<std::string> &inputs) {
    std::string list;
    for (const std::string &path : inputs)
        list += path + "\n";
    return parse_json(kestrin_check(list.c_str()));
}

// Every part decodes, frame for frame, as the input it came from.
class decodes_as_its_parts : public parameter_sets_join,
                             public ::testing::WithParamInterface<join_case> {};

TEST_P(decodes_as_its_parts, frame_for_frame) {
    const join_case &c = GetParam();
    const std::vector<std::string> inputs = paths_of(c);
    const std::string out = output(name_of(c));
    EXPECT_EQ(check_verdict(inputs)["compatible"], true);
    join_job job(inputs, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();

    const decode_report report = decode_all(out);
    EXPECT_EQ(report.error_lines, 0) << report.log;
    const std::vector<std::string> expected = parts_frame_hashes(inputs, c.stream);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(frame_hashes(out, c.stream), expected);
}

std::vector<join_case> in_band_cases() {
    std::vector<join_case> cases;
    for (const char *container : {"mp4", "mkv", "ts"}) {
        cases.push_back({"h264_high_baseline", {"high.mp4", "baseline.mp4"}, container});
        cases.push_back({"hevc_ctu64_ctu16", {"hevc64.mp4", "hevc16.mp4"}, container});
        cases.push_back({"h264_start_codes", {"high.ts", "baseline.ts"}, container});
    }
    // Back to the first configuration and on again: a decoder that has taken
    // the second input's sets must be given the first one's back.
    for (const char *container : {"mp4", "ts"}) {
        cases.push_back({"h264_back_and_forth",
                         {"high_nob.mp4", "baseline.mp4", "high_nob.mp4", "high_nob.mp4"},
                         container});
        cases.push_back({"hevc_back_and_forth",
                         {"hevc64.mp4", "hevc16.mp4", "hevc64.mp4", "hevc16.mp4"},
                         container});
    }
    // Raw HEVC is written with start codes, as MPEG-TS is.
    cases.push_back({"hevc_ctu64_ctu16", {"hevc64.mp4", "hevc16.mp4"}, "hevc"});
    for (const char *container : {"mp4", "mkv", "avi"})
        cases.push_back({"mpeg4_qpel", {"mpeg4.mp4", "mpeg4_qpel.mp4", "mpeg4.mp4"}, container});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(in_band, decodes_as_its_parts, ::testing::ValuesIn(in_band_cases()),
                         [](const auto &info) {
                             return std::string(info.param.label) + "_" + info.param.container;
                         });

// Configurations that differ only where decoding does not look.
INSTANTIATE_TEST_SUITE_P(
    harmless, decodes_as_its_parts,
    ::testing::Values(
        join_case{"flac_large_then_small", {"flac_large.mkv", "flac_small.mkv"}, "mkv", "a:0"},
        join_case{"mpeg2_interlaced", {"mpeg2.mp4", "mpeg2_il.mp4"}, "mp4"}),
    [](const auto &info) { return std::string(info.param.label) + "_" + info.param.container; });

// Lossy audio decoders carry state from one frame into the next, so at the
// seam the first frames of a part come out otherwise than on their own: these
// joins are held to completing and decoding without a single error.
class joins_cleanly : public parameter_sets_join,
                      public ::testing::WithParamInterface<join_case> {};

TEST_P(joins_cleanly, without_decoder_errors) {
    const join_case &c = GetParam();
    const std::string out = output(name_of(c));
    EXPECT_EQ(check_verdict(paths_of(c))["compatible"], true);
    join_job job(paths_of(c), out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    const decode_report report = decode_all(out);
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.error_lines, 0) << report.log;
}

INSTANTIATE_TEST_SUITE_P(
    harmless, joins_cleanly,
    ::testing::Values(
        join_case{"aac_without_sbr_note", {"aac_lc.mp4", "aac_lc_rebuilt.mp4"}, "mp4"},
        join_case{"aac_without_sbr_note", {"aac_lc.mp4", "aac_lc_rebuilt.mp4"}, "ts"},
        join_case{"opus_pre_skip", {"opus_lib.mkv", "opus_native.mkv"}, "mkv"},
        join_case{"opus_pre_skip", {"opus_lib.mkv", "opus_native.mkv"}, "ogg"},
        join_case{"vorbis_comment", {"vorbis_q1.mkv", "vorbis_q1_comment.mkv"}, "mkv"},
        // The same HE-AAC set-up, declared by object type 5 and by the
        // extension after an LC core.
        join_case{"he_aac_declared_two_ways", {"he_aac_explicit.mp4", "he_aac.mp4"}, "mp4"},
        join_case{"he_aac_declared_two_ways", {"he_aac.mp4", "he_aac_explicit.mp4"}, "mkv"}),
    [](const auto &info) { return std::string(info.param.label) + "_" + info.param.container; });

// The samples of each decoded audio frame, as ffprobe decodes them.
std::vector<int> frame_lengths(const std::string &path) {
    std::string out;
    EXPECT_EQ(run_command("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples "
                          "-of csv=p=0 " +
                              shell_quote(path),
                          &out),
              0)
        << path;
    std::vector<int> lengths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            lengths.push_back(std::stoi(line));
    return lengths;
}

// The frame lengths of a 24 kHz clip of 1 s (below), its last frame counted
// whole: stored as its last 448 samples, it decodes to 448 of 1024 (at
// twice the rate under HE-AAC) where the reader trims it to its stored
// length, as FFmpeg 9.0's does, and whole where it does not (5.1, 7.1).
std::vector<int> counted_whole(std::vector<int> lengths, int frame) {
    if (!lengths.empty() && lengths.back() == frame / 1024 * 448)
        lengths.back() = frame;
    return lengths;
}

// Why the SBR flag decides: the same packets decode to 1024 samples a frame
// at 24 kHz under the LC configuration and to 2048 under each HE-AAC one.
// And a join of the two HE-AAC declarations decodes as HE-AAC throughout.
TEST_F(parameter_sets_join, he_aac_configurations_change_what_is_decoded) {
    const std::vector<int> lc = frame_lengths(clip("aac_lc24.mp4"));
    ASSERT_FALSE(lc.empty());
    EXPECT_EQ(counted_whole(lc, 1024), std::vector<int>(lc.size(), 1024));
    for (const config_fixture &f : HE_AAC_FIXTURES) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(counted_whole(frame_lengths(clip(f.name)), 2048), std::vector<int>(lc.size(), 2048));
    }
    const std::string out = output("he_aac_two_ways.mkv");
    join_job job({clip("he_aac_explicit.mp4"), clip("he_aac.mp4")}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    // Both parts are there whole, and none decodes as LC. Each part holds 25
    // packets: the encoder's 1024 priming samples and 1 s at 24 kHz, 25024
    // samples, in frames of 1024 (of which a reader of the MP4 alone, after
    // its edit list, decodes 24); the Matroska output decodes every packet
    // of both parts, 50 frames. Each part's last packet holds the last 448
    // of those samples (25024 - 24 * 1024) and is stored that long, which
    // Matroska keeps as an end trim: it decodes to 896 samples at 48 kHz, to
    // the millisecond of the output's timestamps (48 samples).
    for (const char *part : {"he_aac_explicit.mp4", "he_aac.mp4"})
        EXPECT_EQ(probe_packets(clip(part)).size(), 25u) << part;
    EXPECT_EQ(lc.size(), 24u);
    std::vector<int> joined = frame_lengths(out);
    ASSERT_EQ(joined.size(), 50u);
    // The first frame, the first part's priming, decodes as in the tool's
    // own copy of that part into Matroska: whole, or, where the muxer
    // stores the priming as the codec delay (FFmpeg 9.0), less its 1024
    // samples.
    const std::string remux = output("he_aac_explicit_remux.mkv");
    ASSERT_TRUE(run_ffmpeg("-i " + shell_quote(clip("he_aac_explicit.mp4")) + " -c copy " +
                           shell_quote(remux)));
    const std::vector<int> own = frame_lengths(remux);
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(own[0] == 2048 || own[0] == 1024) << own[0];
    EXPECT_EQ(joined[0], own[0]);
    joined[0] = 2048;
    for (const std::size_t last : {std::size_t{24}, std::size_t{49}}) {
        EXPECT_NEAR(joined[last], 896, 48) << "frame " << last;
        joined[last] = 2048;
    }
    EXPECT_EQ(joined, std::vector<int>(joined.size(), 2048));
}

// The later input is refused when it is opened: nothing of it is written and
// the partial output goes.
class refuses_later_input : public parameter_sets_join,
                            public ::testing::WithParamInterface<join_case> {};

TEST_P(refuses_later_input, before_writing_any_of_it) {
    const join_case &c = GetParam();
    const std::vector<std::string> inputs = paths_of(c);
    const std::string out = output(name_of(c));
    join_job job(inputs, out);
    job.run();
    EXPECT_EQ(job.state(), JOB_FAILED);
    EXPECT_EQ(job.error(), "codec parameters differ in " + inputs[1]);
    const nlohmann::json verdict = check_verdict(inputs);
    EXPECT_EQ(verdict["compatible"], false);
    EXPECT_EQ(verdict["reason"], c.check_reason);
    EXPECT_EQ(job.current_file(), 2);
    // Nothing of the refused input: at most the first input's packets.
    EXPECT_GT(job.packets(), 0);
    EXPECT_LE(job.packets(), static_cast<int64_t>(probe_packets(inputs[0]).size()));
    EXPECT_FALSE(file_exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    conflicting, refuses_later_input,
    ::testing::Values(join_case{"aac_lc_then_main", {"aac_lc.mp4", "aac_main.mp4"}, "mp4"},
                      join_case{"aac_config_then_adts", {"aac_lc.mp4", "aac_lc.ts"}, "mkv"},
                      join_case{"vorbis_setup", {"vorbis_q1.mkv", "vorbis_q8.mkv"}, "mkv"},
                      join_case{"flac_larger_blocks", {"flac_small.mkv", "flac_large.mkv"}, "mkv"},
                      join_case{"flac_sample_size", {"flac_small.mkv", "flac_24.mkv"}, "mkv", "v:0",
                                nullptr,
                                "sample format mismatch: file 2 stream 0 (s32, 24 bits vs s16, 16 "
                                "bits)"},
                      join_case{"h264_length_then_start_codes", {"high.mp4", "high.ts"}, "mp4"},
                      join_case{"he_aac_then_lc", {"he_aac.mp4", "aac_lc24.mp4"}, "mp4", "v:0", nullptr,
                                "audio format mismatch: file 2"},
                      join_case{"lc_then_he_aac", {"aac_lc24.mp4", "he_aac_explicit.mp4"}, "mkv",
                                "v:0", nullptr, "audio format mismatch: file 2"},
                      join_case{"he_aac_v2_then_v1",
                                {"he_aac_v2.mp4", "he_aac_mono_explicit.mp4"},
                                "mp4"}),
    [](const auto &info) { return std::string(info.param.label) + "_" + info.param.container; });

// Inputs that share their configuration are copied exactly as before: the
// video of the join is the input's, twice, as the same muxer writes it alone.
class keeps_identical_inputs : public parameter_sets_join,
                               public ::testing::WithParamInterface<join_case> {};

// The video stream alone, as the muxer of `format` writes it; a failed dump
// fails the test rather than giving an empty stream to compare.
std::string stream_dump(const std::string &path, const std::string &format) {
    std::string out;
    EXPECT_EQ(run_command("ffmpeg -nostdin -v error -i " + shell_quote(path) +
                              " -map 0:v:0 -c copy -f " + format + " - 2>/dev/null",
                          &out),
              0)
        << path;
    EXPECT_FALSE(out.empty()) << path;
    return out;
}

TEST_P(keeps_identical_inputs, byte_for_byte) {
    const join_case &c = GetParam();
    const std::string input = clip(c.inputs[0]);
    const std::string alone = output(std::string("alone-") + name_of(c));
    ASSERT_TRUE(run_ffmpeg("-i " + shell_quote(input) + " -map 0 -c copy " + shell_quote(alone)));
    const std::string out = output(name_of(c));
    join_job job({input, input}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    const std::string once = stream_dump(alone, c.raw);
    const std::string joined = stream_dump(out, c.raw);
    EXPECT_EQ(joined.size(), 2 * once.size());
    EXPECT_TRUE(joined == once + once) << "the joined stream differs from the input's twice";
}

std::vector<join_case> identical_cases() {
    std::vector<join_case> cases;
    for (const char *container : {"mp4", "mkv", "ts"}) {
        cases.push_back({"h264", {"high.mp4"}, container, "v:0", "h264"});
        cases.push_back({"hevc", {"hevc64.mp4"}, container, "v:0", "hevc"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(same_config, keeps_identical_inputs,
                         ::testing::ValuesIn(identical_cases()), [](const auto &info) {
                             return std::string(info.param.label) + "_" + info.param.container;
                         });

} // namespace
} // namespace kestrin::test
