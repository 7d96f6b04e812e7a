// Helpers shared by the tests: temporary folders, generated clips, JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin::test {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Files of one test suite, each made by `make` (which is given its name and
// path, and says whether it succeeded) the first time a test asks for it,
// and removed with the object.
class made_files {
  public:
    using recipe = std::function<bool(const std::string &name, const std::string &path)>;
    explicit made_files(recipe make) : make_(std::move(make)) {}
    const std::string &get(const std::string &name);
    std::string scratch(const std::string &name) const { return dir_.file(name); }

  private:
    temp_dir dir_;
    std::map<std::string, std::string> made_;
    recipe make_;
};

// What a generated clip holds. Empty codec names leave that stream out.
struct clip_spec {
    double seconds = 1.0;
    std::string video_codec = "libx264";
    int width = 160;
    int height = 120;
    int fps = 25;
    int bframes = 2;
    std::string audio_codec = "aac";
    int sample_rate = 48000;
    int channels = 2;
    std::vector<std::string> extra_args; // placed before the output path
};

// Writes a clip with the ffmpeg tool; the container follows the extension.
// Fails the current test (and returns false) when ffmpeg fails.
bool make_clip(const std::string &path, const clip_spec &shape = {});

// IAMF sound of 1 s, made with the ffmpeg tool (FFmpeg 7.0 on): four FLAC
// streams with ids 0 to 3 (stereo, then the surround pair, centre and low
// frequencies) that one audio element (id 1) binds, in one mix presentation
// (id 2). Its layers: stereo, which the surround streams make 5.1, or a
// single 5.1 layer of the same streams (named "5.1" or "5.1(side)", as
// the tool's muxer takes it). The container follows the extension (MP4
// holds them in one track).
enum class iamf_layers { stereo_then_surround, surround };
bool make_iamf(const std::string &path, iamf_layers layers);

// Runs the ffmpeg tool with these arguments (quiet but for errors, never
// asking); fails the current test with its messages when it fails.
bool run_ffmpeg(const std::string &args);

// Runs a shell command; returns its exit status and, when wanted, its output.
int run_command(const std::string &command, std::string *output = nullptr);

// Quotes a string for the shell.
std::string shell_quote(const std::string &text);

// Whether the ffmpeg tool's full help names this option: fixtures ask for
// the spelling of the tool's version.
bool ffmpeg_has_option(const std::string &option);

// The ffmpeg command that copies the video of `in` into `out` turned a
// quarter, as a phone stores a portrait recording, which ffprobe and the
// library read as a rotation of 90: the rotate tag where the tool takes it
// (FFmpeg 5.1), a display rotation given to the input where the tool has
// that instead (6.0 on).
std::string turned_copy_command(const std::string &in, const std::string &out,
                                const std::string &options = "-map 0 -c copy");

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// Names of every entry of a folder, hidden ones included, sorted: whatever a
// join leaves beside its output shows, whatever it is called.
std::vector<std::string> folder_names(const std::string &folder);

// Parses a JSON text, failing the current test when it is not JSON.
nlohmann::json parse_json(const char *text);

// The packets of one stream as an independent reader (ffprobe) sees them.
struct probed_packet {
    int stream = 0;
    double pts = 0, dts = 0, duration = 0; // seconds; NaN when absent
    // Skip side data: samples the packet declares unheard at its start and
    // at its end.
    bool has_skip = false;
    int64_t skip_start = 0, skip_end = 0;
};
std::vector<probed_packet> probe_packets(const std::string &path);

// How many packets of a file ffprobe lists that a join hands over when the
// file comes after the first input: all but those at the head of a stream
// that end by time 0, wholly unheard (AAC's priming frame where the
// container stores it before the start: MP4, and Matroska as FFmpeg 7.0 on
// writes it). The first input hands over every packet.
std::size_t later_input_packets(const std::string &path);

// Frames decoded and decoder errors reported by the ffmpeg tool for a file.
struct decode_report {
    int exit_code = 0;
    int error_lines = 0;
    std::string log;
};
decode_report decode_all(const std::string &path);

// One field of a file's first stream as ffprobe prints it ("" where it
// prints none), and how many packets ffprobe reads of the file.
std::string ffprobe_field(const std::string &path, const std::string &field);
int ffprobe_packet_count(const std::string &path);

// Shapes made by editing the bytes of a file FFmpeg wrote (each false, with
// the test failed, where `from` is not of the shape the edit needs):
// the initialisation segment of `from` (an MP4), its ftyp and moov boxes
// fragmented without a fragment: streams declared, no sample;
bool write_init_segment(const std::string &from, const std::string &to);
// `from` (an MP4 or MOV) with its track of this handler type ("tmcd") moved
// ahead of the others in its moov box, so readers list it first;
bool write_track_first(const std::string &from, const std::string &to, const std::string &handler);
// `from` (an MP4 of AAC) with its sample entry and decoder description
// renamed to MPEG-H 3D audio's (mhm1, mhaC) and its channel count zeroed,
// which FFmpeg 5.1 reads as MPEG-H without a channel count;
bool write_mpegh_entry(const std::string &from, const std::string &to);
// `from` (MPEG-2 video in MPEG-TS) with every sequence header's picture size
// zeroed, which FFmpeg reads as 0x0.
bool write_unsized_mpeg2(const std::string &from, const std::string &to);

} // namespace kestrin::test
