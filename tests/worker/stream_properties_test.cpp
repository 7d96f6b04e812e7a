// What a joined file presents besides its packets: the first input's stream
// tags, flags, side data, aspect ratio and codec tag, its container tags,
// and configurations that tell the joined length. Each output is read back
// with ffprobe and held against the first input remuxed alone by the ffmpeg
// tool into the same format, and against the values the fixture was given.
#include "kestrin.h"
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace kestrin::test {
namespace {

const char *const PICTURE = "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4";
const char *const TONE = "-f lavfi -i sine=sample_rate=8000:duration=0.4";

// How each input is made: one shell command, in which %o stands for the
// fixture's path, %i for the path of the fixture named in `from` and %s for
// a one-cue subtitle file.
struct fixture {
    const char *name;
    const char *from;
    const char *command;
};

// The tagged inputs, from which the others are remuxed.
#define TAGGED_STREAMS                                                                             \
    "-map 0 -map 1 -map 2 -map 3 -c:v libx264 -c:a aac -metadata:s:a:0 language=deu "              \
    "-metadata:s:a:0 title=Deutsch -metadata:s:a:1 language=eng -metadata:s:a:1 "                  \
    "title=Commentary -disposition:a:0 default -disposition:a:1 comment -metadata:s:s:0 "          \
    "language=eng -metadata:s:s:0 title=SDH -disposition:s:0 forced+hearing_impaired "
#define TAGGED_FILE                                                                                \
    "-metadata title=Holiday -metadata artist=Ann -metadata comment='first part' "                 \
    "-metadata creation_time=2024-05-01T10:00:00Z "

const fixture FIXTURES[] = {
    {"tagged.mkv", nullptr, "ffmpeg %P %T %T -i %s " TAGGED_STREAMS TAGGED_FILE "-c:s srt %o"},
    {"retagged.mkv", nullptr,
     "ffmpeg %P %T %T -i %s -map 0 -map 1 -map 2 -map 3 -c:v libx264 -c:a aac -c:s srt "
     "-metadata:s:a:0 language=fra -metadata:s:a:1 language=spa -metadata title=Other %o"},
    // A track's name in MP4 is its handler name; the tool drops the creation
    // time when it remuxes.
    {"tagged.mp4", "tagged.mkv",
     "ffmpeg -i %i -map 0 -c copy -c:s mov_text -metadata:s:a:0 handler_name=Deutsch "
     "-metadata creation_time=2024-05-01T10:00:00Z %o"},
    {"retagged.mp4", "retagged.mkv", "ffmpeg -i %i -map 0 -c copy -c:s mov_text %o"},
    {"tagged_av.mkv", "tagged.mkv", "ffmpeg -i %i -map 0:v -map 0:a -c copy %o"},
    // Matroska tools write statistics of each track as tags.
    {"statistics.mkv", "tagged_av.mkv", "mkvmerge -q -o %o %i"},
    {"hevc.mkv", nullptr,
     "ffmpeg %P -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params "
     "log-level=0:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc %o"},
    {"hdr.mkv", "hevc.mkv",
     "mkvmerge -q -o %o --max-content-light 0:1000 --max-frame-light 0:400 --max-luminance "
     "0:1000 --min-luminance 0:0.005 --chromaticity-coordinates "
     "0:0.68,0.32,0.265,0.69,0.15,0.06 --white-colour-coordinates 0:0.3127,0.329 "
     "--colour-transfer-characteristics 0:16 --colour-primaries 0:9 %i"},
    {"spherical.mkv", "hevc.mkv", "mkvmerge -q -o %o --projection-type 0:1 --stereo-mode 0:1 %i"},
    {"plain.mp4", nullptr, "ffmpeg %P -c:v libx264 %o"},
    {"rotated.mp4", "plain.mp4", "%r"}, // turned_copy_command
    {"hvc1.mp4", nullptr,
     "ffmpeg %P -c:v libx265 -preset ultrafast -x265-params log-level=0:keyint=5 -tag:v hvc1 %o"},
    {"hvc1_other.mp4", nullptr,
     "ffmpeg %P -c:v libx265 -preset ultrafast -x265-params log-level=0:keyint=7 -tag:v hvc1 %o"},
    {"hvc1.mov", "hvc1.mp4", "ffmpeg -i %i -c copy %o"},
    {"main.mp4", nullptr, "ffmpeg %P -c:v libx264 -profile:v main -pix_fmt yuv420p %o"},
    {"high.mp4", nullptr, "ffmpeg %P -c:v libx264 -profile:v high -pix_fmt yuv420p %o"},
    {"anamorphic0.mp4", nullptr, "ffmpeg %P -c:v libx264 -vf scale=720:576,setsar=16/15 -t 0.2 %o"},
    {"anamorphic.mp4", "anamorphic0.mp4", "ffmpeg -i %i -c copy -aspect 16:9 %o"},
    {"tone1.flac", nullptr, "ffmpeg -f lavfi -i sine=sample_rate=8000:duration=0.5 -c:a flac %o"},
    {"tone2.flac", nullptr,
     "ffmpeg -f lavfi -i sine=frequency=880:sample_rate=8000:duration=0.7 -c:a flac %o"},
    {"tone1.mkv", "tone1.flac", "ffmpeg -i %i -c copy %o"},
    {"tone2.mkv", "tone2.flac", "ffmpeg -i %i -c copy %o"},
    {"tone1.mp4", "tone1.flac", "ffmpeg -i %i -c copy -strict -2 %o"},
    {"tone2.mp4", "tone2.flac", "ffmpeg -i %i -c copy -strict -2 %o"},
    // 5.1 German then mono French, as a film with a dubbed track has them:
    // QuickTime's language table holds German by its bibliographic code and
    // French by its terminology code.
    {"two_languages.mkv", nullptr,
     "ffmpeg %P %T %T -filter_complex '[1]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]' "
     "-map 0 -map '[six]' -map 2 -c:v libx264 -c:a aac -metadata:s:a:0 language=deu "
     "-metadata:s:a:1 language=fra %o"},
    {"text1.mp4", nullptr, "ffmpeg %P -i %s -c:v libx264 -c:s mov_text %o"},
    {"text2.mp4", nullptr, "ffmpeg %P -i %S -c:v libx264 -c:s mov_text %o"},
};

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The folder of this program's fixtures and outputs, removed at exit.
const temp_dir &folder() {
    static temp_dir dir;
    return dir;
}

std::string cue(const std::string &name, const char *text, const char *end_ms) {
    const std::string path = folder().file(name);
    write_file(path, std::string("1\n00:00:00,000 --> 00:00:00,") + end_ms + "\n" + text + "\n");
    return path;
}

const std::string &fixture_path(const std::string &name);

void make_fixture(const fixture &f, const std::string &path) {
    std::string command = f.command;
    if (command == "%r")
        command = turned_copy_command(fixture_path(f.from), path);
    if (command.starts_with("ffmpeg "))
        command.insert(6, " -nostdin -v error -y");
    command = replace_all(command, "%P", PICTURE);
    command = replace_all(command, "%T", TONE);
    command = replace_all(command, "%s", shell_quote(cue("cue1.srt", "hello", "300")));
    command = replace_all(command, "%S", shell_quote(cue("cue2.srt", "world", "700")));
    if (f.from)
        command = replace_all(command, "%i", shell_quote(fixture_path(f.from)));
    command = replace_all(command, "%o", shell_quote(path));
    std::string log;
    EXPECT_EQ(run_command(command + " 2>&1", &log), 0) << command << "\n" << log;
}

// Each fixture is made the first time a test asks for it, and only then.
const std::string &fixture_path(const std::string &name) {
    static std::map<std::string, std::string> made;
    const auto [it, fresh] = made.try_emplace(name, folder().file(name));
    if (fresh)
        for (const fixture &f : FIXTURES)
            if (name == f.name)
                make_fixture(f, it->second);
    return it->second;
}

std::string output_path(const std::string &name) {
    return folder().file("out-" + name);
}

nlohmann::json probe_json(const std::string &path) {
    std::string out;
    run_command("ffprobe -v error -show_streams -show_format -of json " + shell_quote(path) +
                    " 2>/dev/null",
                &out);
    return parse_json(out.c_str());
}

// Joins `inputs` into `out` and expects the join to complete.
bool join_ok(const std::vector<std::string> &inputs, const std::string &out) {
    join_job job(inputs, out);
    job.run();
    EXPECT_EQ(job.state(), JOB_DONE) << job.error();
    return job.state() == JOB_DONE;
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A tag's value by its name in any case; empty when absent.
std::string tag(const nlohmann::json &holder, const std::string &name) {
    if (!holder.contains("tags"))
        return "";
    for (const auto &[key, value] : holder["tags"].items())
        if (lower(key) == name)
            return value.get<std::string>();
    return "";
}

// A stream's language, with no language read as undetermined and the two
// ISO 639-2 codes of the fixtures' languages (deu and ger, fra and fre) as
// one: QuickTime's table holds each language by one of them only.
std::string language_of(const nlohmann::json &stream) {
    const std::string code = tag(stream, "language");
    if (code.empty())
        return "und";
    if (code == "ger")
        return "deu";
    if (code == "fre")
        return "fra";
    return code;
}

// What a player reads of one stream besides its packets.
nlohmann::json presentation(const nlohmann::json &stream) {
    nlohmann::json p;
    p["language"] = language_of(stream);
    for (const char *name : {"title", "handler_name", "timecode"})
        p[name] = tag(stream, name);
    p["disposition"] = stream.value("disposition", nlohmann::json::object());
    p["codec_tag_string"] = stream.value("codec_tag_string", "");
    p["sample_aspect_ratio"] = stream.value("sample_aspect_ratio", "");
    nlohmann::json side = nlohmann::json::array();
    for (const auto &entry : stream.value("side_data_list", nlohmann::json::array()))
        side.push_back(entry);
    p["side_data"] = side;
    return p;
}

// The tool drops creation_time when it remuxes, so that tag is held only
// against the value the fixture was given.
nlohmann::json file_tags(const nlohmann::json &probed) {
    nlohmann::json tags;
    for (const char *name : {"title", "artist", "comment"})
        tags[name] = tag(probed["format"], name);
    return tags;
}

nlohmann::json file_tags_and_time(const nlohmann::json &probed) {
    nlohmann::json tags = file_tags(probed);
    tags["creation_time"] = tag(probed["format"], "creation_time");
    return tags;
}

// A value the fixture put into the first input, as ffprobe shows it in the
// output: a stream's presentation field (`stream` >= 0) or a file tag.
struct expected_value {
    int stream;
    const char *field; // a JSON pointer into presentation() or file_tags()
    nlohmann::json value;
};

struct presentation_case {
    const char *label;
    std::vector<const char *> inputs;
    const char *container;
    std::vector<expected_value> expected;
};

void PrintTo(const presentation_case &c, std::ostream *os) {
    *os << c.label << "_" << c.container;
}

class keeps_first_inputs_presentation : public ::testing::TestWithParam<presentation_case> {};

TEST_P(keeps_first_inputs_presentation, as_a_remux_of_it_alone) {
    const presentation_case &c = GetParam();
    std::vector<std::string> inputs;
    for (const char *name : c.inputs)
        inputs.push_back(fixture_path(name));
    const std::string name = std::string(c.label) + "." + c.container;
    const std::string out = output_path(name);
    ASSERT_TRUE(join_ok(inputs, out));
    const std::string alone = output_path("alone-" + name);
    // The tool writes spherical boxes into MP4 only when told to.
    ASSERT_EQ(run_command("ffmpeg -nostdin -v error -y -i " + shell_quote(inputs[0]) +
                          " -map 0 -c copy -strict unofficial " + shell_quote(alone) +
                          " 2>/dev/null"),
              0);
    const nlohmann::json got = probe_json(out);
    const nlohmann::json want = probe_json(alone);
    const nlohmann::json first = probe_json(inputs[0]);
    ASSERT_EQ(got["streams"].size(), want["streams"].size());
    for (std::size_t s = 0; s < got["streams"].size(); ++s) {
        nlohmann::json seen = presentation(got["streams"][s]);
        nlohmann::json remuxed = presentation(want["streams"][s]);
        // Every output format here stores languages, though the tool loses
        // some on its way into MOV: they are held against the input's.
        EXPECT_EQ(seen["language"], language_of(first["streams"][s])) << "stream " << s;
        seen.erase("language");
        remuxed.erase("language");
        EXPECT_EQ(seen, remuxed) << "stream " << s;
    }
    EXPECT_EQ(file_tags(got), file_tags(want));
    for (const expected_value &e : c.expected) {
        const nlohmann::json seen =
            e.stream >= 0 ? presentation(got["streams"][e.stream]) : file_tags_and_time(got);
        EXPECT_EQ(seen[nlohmann::json::json_pointer(e.field)], e.value)
            << "stream " << e.stream << " " << e.field;
    }
}

const std::vector<expected_value> TAGGED = {
    {1, "/language", "deu"},        {1, "/disposition/default", 1},
    {2, "/language", "eng"},        {2, "/disposition/comment", 1},
    {-1, "/title", "Holiday"},      {-1, "/artist", "Ann"},
    {-1, "/comment", "first part"}, {-1, "/creation_time", "2024-05-01T10:00:00.000000Z"}};

// Side data as ffprobe lists it for the fixtures in each container.
const std::vector<expected_value> HDR_IN_MKV = {
    {0, "/side_data/0/side_data_type", "Content light level metadata"},
    {0, "/side_data/0/max_content", 1000},
    {0, "/side_data/1/side_data_type", "Mastering display metadata"}};
const std::vector<expected_value> HDR_IN_MP4 = {
    {0, "/side_data/0/side_data_type", "Mastering display metadata"},
    {0, "/side_data/1/max_content", 1000}};
const std::vector<expected_value> SPHERICAL = {
    {0, "/side_data/0/side_data_type", "Stereo 3D"},
    {0, "/side_data/1/side_data_type", "Spherical Mapping"},
    {0, "/side_data/1/projection", "equirectangular"}};
const std::vector<expected_value> NO_SIDE_DATA = {{0, "/side_data", nlohmann::json::array()}};

std::vector<expected_value> with(std::vector<expected_value> base,
                                 std::initializer_list<expected_value> more) {
    base.insert(base.end(), more);
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    shapes, keeps_first_inputs_presentation,
    ::testing::Values(
        presentation_case{"tagged",
                          {"tagged.mkv", "retagged.mkv"},
                          "mkv",
                          with(TAGGED, {{1, "/title", "Deutsch"},
                                        {3, "/title", "SDH"},
                                        {3, "/disposition/forced", 1},
                                        {3, "/disposition/hearing_impaired", 1}})},
        presentation_case{"tagged",
                          {"tagged.mp4", "retagged.mp4"},
                          "mp4",
                          with(TAGGED, {{1, "/handler_name", "Deutsch"}, {3, "/language", "eng"}})},
        presentation_case{
            "tagged",
            {"tagged.mp4", "retagged.mp4"},
            "mov",
            {{1, "/handler_name", "Deutsch"}, {1, "/language", "deu"}, {-1, "/title", "Holiday"}}},
        presentation_case{
            "tagged", {"tagged_av.mkv", "tagged_av.mkv"}, "ts", {{1, "/language", "deu"}}},
        presentation_case{"two_languages",
                          {"two_languages.mkv", "two_languages.mkv"},
                          "mov",
                          {{1, "/language", "deu"}, {2, "/language", "fra"}}},
        presentation_case{"two_languages",
                          {"two_languages.mkv", "two_languages.mkv"},
                          "mp4",
                          {{1, "/language", "deu"}, {2, "/language", "fra"}}},
        presentation_case{"two_languages",
                          {"two_languages.mkv", "two_languages.mkv"},
                          "mkv",
                          {{1, "/language", "deu"}, {2, "/language", "fra"}}},
        presentation_case{"two_languages",
                          {"two_languages.mkv", "two_languages.mkv"},
                          "ts",
                          {{1, "/language", "deu"}, {2, "/language", "fra"}}},
        presentation_case{"hdr", {"hdr.mkv", "hdr.mkv"}, "mkv", HDR_IN_MKV},
        presentation_case{"hdr", {"hdr.mkv", "hdr.mkv"}, "mp4", HDR_IN_MP4},
        presentation_case{"spherical", {"spherical.mkv", "spherical.mkv"}, "mkv", SPHERICAL},
        presentation_case{"spherical", {"spherical.mkv", "spherical.mkv"}, "mp4", SPHERICAL},
        // Inputs that differ only by their side data: the output presents
        // what the first input has, none where it has none.
        presentation_case{"hdr_then_plain", {"hdr.mkv", "hevc.mkv"}, "mkv", HDR_IN_MKV},
        presentation_case{"hdr_then_plain", {"hdr.mkv", "hevc.mkv"}, "mp4", HDR_IN_MP4},
        presentation_case{"plain_then_hdr", {"hevc.mkv", "hdr.mkv"}, "mkv", NO_SIDE_DATA},
        presentation_case{"plain_then_hdr", {"hevc.mkv", "hdr.mkv"}, "mp4", NO_SIDE_DATA},
        presentation_case{"spherical_then_plain", {"spherical.mkv", "hevc.mkv"}, "mkv", SPHERICAL},
        presentation_case{"spherical_then_plain", {"spherical.mkv", "hevc.mkv"}, "mp4", SPHERICAL},
        presentation_case{
            "plain_then_spherical", {"hevc.mkv", "spherical.mkv"}, "mkv", NO_SIDE_DATA},
        presentation_case{
            "plain_then_spherical", {"hevc.mkv", "spherical.mkv"}, "mp4", NO_SIDE_DATA},
        presentation_case{"rotated",
                          {"rotated.mp4", "rotated.mp4"},
                          "mp4",
                          {{0, "/side_data/0/side_data_type", "Display Matrix"}}},
        presentation_case{"rotated", {"rotated.mp4", "rotated.mp4"}, "mov", {}},
        presentation_case{
            "hvc1", {"hvc1.mp4", "hvc1.mp4"}, "mp4", {{0, "/codec_tag_string", "hvc1"}}},
        presentation_case{
            "hvc1", {"hvc1.mov", "hvc1.mov"}, "mov", {{0, "/codec_tag_string", "hvc1"}}},
        presentation_case{"hvc1", {"hvc1.mp4", "hvc1.mp4"}, "mkv", {}},
        // AVI takes length-prefixed H.264 only under its MP4 tag.
        presentation_case{
            "avc1", {"plain.mp4", "plain.mp4"}, "avi", {{0, "/codec_tag_string", "avc1"}}},
        presentation_case{"anamorphic",
                          {"anamorphic.mp4", "anamorphic.mp4"},
                          "mp4",
                          {{0, "/sample_aspect_ratio", "64:45"}}},
        presentation_case{"anamorphic",
                          {"anamorphic.mp4", "anamorphic.mp4"},
                          "mkv",
                          {{0, "/sample_aspect_ratio", "64:45"}}}),
    [](const auto &info) { return std::string(info.param.label) + "_" + info.param.container; });

// "00:00:01.000000000", as Matroska writes a length, in seconds.
double clock_seconds(const std::string &text) {
    int hours = 0, minutes = 0;
    double seconds = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds), 3) << text;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// Tags that measured an input's own track would be false after a join.
TEST(stream_tags, no_statistics_of_an_input_survive) {
    const std::string input = fixture_path("statistics.mkv");
    const nlohmann::json in = probe_json(input);
    ASSERT_NE(tag(in["streams"][0], "number_of_frames"), "") << "the fixture has no statistics";
    for (const char *container : {"mkv", "mp4"}) {
        const std::string out = output_path(std::string("statistics.") + container);
        ASSERT_TRUE(join_ok({input, input}, out));
        const nlohmann::json got = probe_json(out);
        const std::vector<probed_packet> packets = probe_packets(out);
        for (std::size_t s = 0; s < got["streams"].size(); ++s) {
            const nlohmann::json &stream = got["streams"][s];
            const nlohmann::json tags = stream.value("tags", nlohmann::json::object());
            bool has_length = false;
            for (const auto &[key, value] : tags.items()) {
                const std::string k = lower(key.substr(0, key.find('-')));
                EXPECT_TRUE(k != "bps" && k != "number_of_frames" && k != "number_of_bytes" &&
                            !k.starts_with("_statistics_"))
                    << container << " stream " << s << " keeps " << key;
                if (k == "duration") {
                    // The Matroska muxer writes each stream's length of its
                    // own: where its last packet ends in the output, past
                    // both copies, not the input's length. It counts from
                    // the earliest time it stores, which FFmpeg 7.0 on puts
                    // a codec delay (AAC's priming frame) before zero; a
                    // later copy's priming frame, wholly unheard, is not
                    // written.
                    has_length = true;
                    double end = 0, lead = 0;
                    for (const probed_packet &p : packets)
                        if (p.stream == static_cast<int>(s) && !std::isnan(p.pts)) {
                            end = std::max(end, p.pts + (std::isnan(p.duration) ? 0 : p.duration));
                            lead = std::max(lead, -p.pts);
                        }
                    const double input_s = clock_seconds(tag(in["streams"][s], "duration"));
                    const double written_s = clock_seconds(value.get<std::string>());
                    EXPECT_NEAR(written_s, end + lead, 0.002) << container << " stream " << s;
                    EXPECT_GT(written_s, 2 * input_s - lead - 0.002) << container << " stream " << s;
                }
            }
            EXPECT_EQ(has_length, std::string(container) == "mkv") << container << " stream " << s;
        }
    }
}

// A track tagged to keep every parameter set in its sample description
// takes the tag that allows them in-band when a later input hands its own;
// inputs configured alike keep their tag.
struct tag_case {
    const char *label;
    std::vector<const char *> inputs;
    const char *container;
    const char *tag;
};

void PrintTo(const tag_case &c, std::ostream *os) {
    *os << c.label << "_" << c.container;
}

class in_band_sets_tag : public ::testing::TestWithParam<tag_case> {};

TEST_P(in_band_sets_tag, allows_what_the_join_hands) {
    const tag_case &c = GetParam();
    std::vector<std::string> inputs;
    for (const char *name : c.inputs)
        inputs.push_back(fixture_path(name));
    const std::string out = output_path(std::string(c.label) + "." + c.container);
    ASSERT_TRUE(join_ok(inputs, out));
    const nlohmann::json got = probe_json(out);
    EXPECT_EQ(got["streams"][0].value("codec_tag_string", ""), c.tag);
    const decode_report report = decode_all(out);
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.error_lines, 0) << report.log;
}

INSTANTIATE_TEST_SUITE_P(
    tags, in_band_sets_tag,
    ::testing::Values(tag_case{"hevc_other_sets", {"hvc1.mp4", "hvc1_other.mp4"}, "mp4", "hev1"},
                      tag_case{"hevc_other_sets", {"hvc1.mov", "hvc1_other.mp4"}, "mov", "hev1"},
                      tag_case{"hevc_same_sets", {"hvc1.mp4", "hvc1.mov"}, "mp4", "hvc1"},
                      tag_case{"h264_other_sets", {"main.mp4", "high.mp4"}, "mp4", "avc3"},
                      tag_case{"h264_same_sets", {"main.mp4", "main.mp4"}, "mov", "avc1"}),
    [](const auto &info) { return std::string(info.param.label) + "_" + info.param.container; });

// FLAC's STREAMINFO as the output holds it, written out as a FLAC file by
// the ffmpeg tool (which takes it from the container as it is).
std::string streaminfo_file(const std::string &path) {
    if (path.ends_with(".flac"))
        return path;
    const std::string flac = path + ".flac";
    EXPECT_EQ(run_command("ffmpeg -nostdin -v error -y -i " + shell_quote(path) + " -c:a copy " +
                          shell_quote(flac) + " 2>/dev/null"),
              0);
    return flac;
}

std::string metaflac(const std::string &path, const char *what) {
    std::string out;
    run_command("metaflac " + std::string(what) + " " + shell_quote(path) + " 2>&1", &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class flac_streaminfo : public ::testing::TestWithParam<std::pair<const char *, const char *>> {};

TEST_P(flac_streaminfo, holds_the_joined_length_and_no_checksum) {
    const auto [from, container] = GetParam();
    const std::string out = output_path(std::string("flac-") + from + "." + container);
    ASSERT_TRUE(join_ok(
        {fixture_path(std::string("tone1.") + from), fixture_path(std::string("tone2.") + from)},
        out));
    const int64_t total = std::stoll(metaflac(fixture_path("tone1.flac"), "--show-total-samples")) +
                          std::stoll(metaflac(fixture_path("tone2.flac"), "--show-total-samples"));
    const std::string info = streaminfo_file(out);
    // Ogg's header is written once, before the length is known: it says
    // the length is unknown.
    const bool once = std::string(container) == "ogg";
    EXPECT_EQ(metaflac(info, "--show-total-samples"), std::to_string(once ? 0 : total));
    EXPECT_EQ(metaflac(info, "--show-md5sum"), std::string(32, '0'));
    std::string log;
    EXPECT_EQ(run_command("flac -s -t " + shell_quote(info) + " 2>&1", &log), 0) << log;
    if (once) {
        EXPECT_EQ(run_command("flac -s -t " + shell_quote(out) + " 2>&1", &log), 0) << log;
    }
    const double duration = std::stod(probe_json(out)["format"].value("duration", "0"));
    EXPECT_NEAR(duration, static_cast<double>(total) / 8000, 0.02);
}

INSTANTIATE_TEST_SUITE_P(containers, flac_streaminfo,
                         ::testing::Values(std::pair{"flac", "flac"}, std::pair{"flac", "mkv"},
                                           std::pair{"flac", "mp4"}, std::pair{"mkv", "flac"},
                                           std::pair{"mkv", "mkv"}, std::pair{"mp4", "mp4"},
                                           std::pair{"flac", "ogg"}, std::pair{"mkv", "ogg"}),
                         [](const auto &info) {
                             return std::string(info.param.first) + "_to_" + info.param.second;
                         });

std::string check(const std::vector<std::string> &inputs) {
    std::string list;
    for (const std::string &path : inputs)
        list += path + "\n";
    return kestrin_check(list.c_str());
}

// Timed text files carry each file's own bit rate in their configuration,
// which no decoder reads: any two join, both cues shown.
TEST(timed_text, joins_whatever_bit_rate_box_each_file_has) {
    const std::vector<std::string> inputs = {fixture_path("text1.mp4"), fixture_path("text2.mp4")};
    EXPECT_EQ(parse_json(check(inputs).c_str())["compatible"], true);
    for (const char *container : {"mp4", "mov"}) {
        const std::string out = output_path(std::string("text.") + container);
        ASSERT_TRUE(join_ok(inputs, out));
        std::string cues;
        run_command("ffmpeg -nostdin -v error -i " + shell_quote(out) +
                        " -map 0:s -f srt - 2>/dev/null",
                    &cues);
        EXPECT_NE(cues.find("hello"), std::string::npos) << cues;
        EXPECT_NE(cues.find("world"), std::string::npos) << cues;
    }
}

// A portrait clip after a landscape one cannot come out right in one
// stream: the check says so, naming both rotations as ffprobe reads them,
// and the worker refuses the later input before writing any of it.
TEST(rotation, differing_from_the_first_is_refused_by_check_and_join) {
    const std::string plain = fixture_path("plain.mp4");
    const std::string rotated = fixture_path("rotated.mp4");
    const nlohmann::json side = probe_json(rotated)["streams"][0]["side_data_list"][0];
    ASSERT_EQ(side.value("side_data_type", ""), "Display Matrix");
    const int degrees = side["rotation"].get<int>();
    ASSERT_NE(degrees, 0);

    for (const auto &[inputs, reason] :
         {std::pair{std::vector{plain, rotated},
                    "rotation mismatch: file 2 stream 0 (" + std::to_string(degrees) + " vs 0)"},
          std::pair{std::vector{rotated, plain},
                    "rotation mismatch: file 2 stream 0 (0 vs " + std::to_string(degrees) + ")"}}) {
        const nlohmann::json verdict = parse_json(check(inputs).c_str());
        EXPECT_EQ(verdict["compatible"], false);
        EXPECT_EQ(verdict["reason"], reason);
        const std::string out = output_path("rotation.mp4");
        join_job job(inputs, out);
        job.run();
        EXPECT_EQ(job.state(), JOB_FAILED);
        EXPECT_EQ(job.error(), "rotation differs in " + inputs[1]);
        EXPECT_FALSE(file_exists(out));
    }
}

// A phone's portrait video joined into Matroska stays upright where the
// Matroska muxer writes a rotation (FFmpeg 7.0 on), as ffprobe reads it.
TEST(rotation, kept_in_matroska_where_its_muxer_writes_one) {
    const std::string rotated = fixture_path("rotated.mp4");
    const std::string remuxed = output_path("rotated-remux.mkv");
    ASSERT_EQ(run_command("ffmpeg -nostdin -v error -y -i " + shell_quote(rotated) + " -c copy " +
                          shell_quote(remuxed)),
              0);
    auto rotation_of = [](const std::string &path) {
        for (const auto &side :
             probe_json(path)["streams"][0].value("side_data_list", nlohmann::json::array()))
            if (side.value("side_data_type", "") == "Display Matrix")
                return side.value("rotation", 0);
        return 0;
    };
    const int degrees = rotation_of(rotated);
    ASSERT_NE(degrees, 0) << "the fixture is not rotated";
    if (rotation_of(remuxed) == 0)
        GTEST_SKIP() << "this FFmpeg's Matroska muxer writes no rotation";
    const std::string out = output_path("rotated.mkv");
    ASSERT_TRUE(join_ok({rotated, rotated}, out));
    EXPECT_EQ(rotation_of(out), degrees);
    const decode_report decoded = decode_all(out);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
}

} // namespace
} // namespace kestrin::test
