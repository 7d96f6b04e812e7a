/*
 * Gives tests throwaway folders, generated media and readings of finished files. Each tool call
 * goes through run_command, a shell pipe, so paths are passed through shell_quote first. Fixtures
 * are either encoded by ffmpeg from synthetic sources or made by patching the bytes of an existing
 * file, with box_size stepping through MP4 boxes. Inspection goes the other way: ffprobe's JSON or
 * ffmpeg's error log is turned into values a test can compare. Many failures are recorded with
 * ADD_FAILURE, which does not stop the test, so callers still have to look at the returned value.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace kestrin::test {

temp_dir::temp_dir() {
    // mkdtemp needs the six trailing X's and overwrites them in place, so the string holds the
    // real folder name only after the call; path_ has to be taken from it then.
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

// Inside single quotes the shell treats each character literally except the quote itself, so that
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty
// text gives '', still one argument.
std::string shell_quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Returns the exit status, or -1 when the pipe could not be opened or the command did not exit
// normally, as when a signal ended it. Output is appended, not replaced, and holds stdout only
// unless the command itself adds 2>&1.
int run_command(const std::string &command, std::string *output) {
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[4096];
    std::size_t n;
    // Reads to the end even when the caller wants no output: a child with more to say than the
    // pipe holds would otherwise block or be cut off.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        if (output)
            output->append(buf, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Six one-second mono tones become four streams: inputs 0 and 1 are merged to a stereo pair, 2 and
// 3 to another, 4 and 5 stay mono, which makes 2 + 2 + 1 + 1 = 6 channels for 5.1. In the scalable
// form a stereo layer comes before the surround one, and the mix lists a layout for both.
bool make_iamf(const std::string &path, iamf_layers layers) {
    const bool scalable = layers == iamf_layers::stereo_then_surround;
    std::string tones;
    for (const int hz : {440, 550, 660, 770, 880, 990})
        tones += "-f lavfi -i sine=frequency=" + std::to_string(hz) +
                 ":sample_rate=48000:duration=1 ";
    // The layout name is the only thing that differs between the two attempts, so the rest of the
    // command is built once here.
    auto command = [&](const std::string &surround) {
        const std::string element_layers = scalable
                                               ? "layer=ch_layout=stereo,layer=ch_layout=" + surround
                                               : "layer=ch_layout=" + surround;
        const std::string layouts = scalable ? "layout=sound_system=stereo|layout=sound_system=" +
                                                   surround
                                             : "layout=sound_system=" + surround;
        return tones +
               "-filter_complex \"[0][1]amerge=inputs=2[a];[2][3]amerge=inputs=2[b];"
               "[4]anull[c];[5]anull[d]\" -map [a] -map [b] -map [c] -map [d] -c:a flac "
               "-streamid 0:0 -streamid 1:1 -streamid 2:2 -streamid 3:3 "
               "-stream_group \"type=iamf_audio_element:id=1:st=0:st=1:st=2:st=3," +
               element_layers +
               "\" -stream_group \"type=iamf_mix_presentation:id=2:stg=0:"
               "annotations=en-us=Mix,submix=parameter_id=100:parameter_rate=48000|"
               "element=stg=0:parameter_id=101:parameter_rate=48000:annotations=en-us=Tones|" +
               layouts + "\" " + shell_quote(path);
    };
    // FFmpeg 7.1's IAMF muxers name the surround layout 5.1, 9.0's 5.1(side).
    if (run_command("ffmpeg -nostdin -v quiet -y " + command("5.1(side)")) == 0)
        return true;
    // The first attempt used run_command because its failure is expected with some versions; this
    // last one goes through run_ffmpeg, so a failure here is recorded in the test.
    return run_ffmpeg(command("5.1"));
}

// An empty codec name leaves that stream out, both its source and its encoder options. The inputs
// have to be written before any codec option, since ffmpeg applies options to the next file named.
bool make_clip(const std::string &path, const clip_spec &shape) {
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -y";
    const bool video = !shape.video_codec.empty();
    const bool audio = !shape.audio_codec.empty();
    if (video)
        cmd << " -f lavfi -i testsrc=size=" << shape.width << "x" << shape.height
            << ":rate=" << shape.fps << ":duration=" << shape.seconds;
    if (audio)
        cmd << " -f lavfi -i sine=frequency=440:sample_rate=" << shape.sample_rate
            << ":duration=" << shape.seconds;
    if (video) {
        cmd << " -c:v " << shape.video_codec << " -pix_fmt yuv420p";
        // A group of fps frames puts keyframes at most about a second apart: at 25 frames a
        // second, 25 frames.
        if (shape.video_codec == "libx264")
            cmd << " -preset ultrafast -bf " << shape.bframes << " -g " << shape.fps;
    }
    if (audio)
        cmd << " -c:a " << shape.audio_codec << " -ac " << shape.channels;
    // These land after the codec options and before the output path, so they act on the output.
    // They reach the shell unquoted; an argument with spaces needs its own quotes.
    for (const std::string &arg : shape.extra_args)
        cmd << " " << arg;
    cmd << " " << shell_quote(path) << " 2>&1";
    std::string log;
    const int rc = run_command(cmd.str(), &log);
    if (rc != 0) {
        ADD_FAILURE() << "ffmpeg failed for " << path << ": " << log;
        return false;
    }
    return true;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that can't be opened reads as an empty string, with no failure recorded here.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

bool run_ffmpeg(const std::string &args) {
    std::string log;
    const int rc = run_command("ffmpeg -nostdin -hide_banner -v error -y " + args + " 2>&1", &log);
    if (rc != 0)
        ADD_FAILURE() << "ffmpeg " << args << ": " << log;
    return rc == 0;
}

// Makes each named file on first request and hands back the same path afterwards, so tests share
// one encode. The path is stored even when making it failed; the failure is recorded on that first
// request only.
const std::string &made_files::get(const std::string &name) {
    if (auto it = made_.find(name); it != made_.end())
        return it->second;
    const std::string path = dir_.file(name);
    EXPECT_TRUE(make_(name, path)) << name;
    return made_[name] = path;
}

// Sorted because directory order is unspecified. With the error_code overload a missing folder
// gives an empty list instead of an exception.
std::vector<std::string> folder_names(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Text that does not parse is recorded as a failure and comes back as a JSON null.
nlohmann::json parse_json(const char *text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not JSON: " << e.what() << "\n" << text;
        return nullptr;
    }
}

// ffprobe writes times as JSON strings. An absent key arrives here as null and, like "N/A",
// becomes NaN, so an unknown time can't be mistaken for zero.
static double seconds_or_nan(const nlohmann::json &value) {
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s != "N/A")
            return std::strtod(s.c_str(), nullptr);
    }
    return std::nan("");
}

std::vector<probed_packet> probe_packets(const std::string &path) {
    std::string out;
    const int rc = run_command("ffprobe -v error -show_entries "
                               "packet=stream_index,pts_time,dts_time,duration_time:"
                               "packet_side_data=skip_samples,discard_padding -of json " +
                                   shell_quote(path),
                               &out);
    std::vector<probed_packet> packets;
    if (rc != 0) {
        ADD_FAILURE() << "ffprobe failed on " << path;
        return packets;
    }
    const nlohmann::json doc = nlohmann::json::parse(out);
    for (const auto &p : doc.value("packets", nlohmann::json::array())) {
        probed_packet pkt;
        pkt.stream = p.value("stream_index", 0);
        pkt.pts = seconds_or_nan(p.value("pts_time", nlohmann::json()));
        pkt.dts = seconds_or_nan(p.value("dts_time", nlohmann::json()));
        pkt.duration = seconds_or_nan(p.value("duration_time", nlohmann::json()));
        // Packets without side data have no such list; the empty default skips the loop and leaves
        // has_skip as it was.
        for (const auto &side : p.value("side_data_list", nlohmann::json::array()))
            if (side.contains("skip_samples")) {
                pkt.has_skip = true;
                pkt.skip_start = side.value("skip_samples", int64_t{0});
                pkt.skip_end = side.value("discard_padding", int64_t{0});
            }
        packets.push_back(pkt);
    }
    return packets;
}

// Counts the packets left once each stream's head, the packets ending by time zero, is dropped.
std::size_t later_input_packets(const std::string &path) {
    const std::vector<probed_packet> packets = probe_packets(path);
    std::set<int> heard; // streams past their head
    std::size_t kept = 0;
    for (const probed_packet &p : packets) {
        // A packet at -0.021333 lasting 0.021333 ends at 0 and is dropped; one at -0.010 with that
        // length ends at 0.011333 and is kept. The 1e-6 absorbs rounding in the printed times.
        // After a stream's first kept packet nothing more of it is dropped, and a NaN time or
        // duration also means keep.
        if (!heard.count(p.stream) && !std::isnan(p.pts) && p.pts + p.duration < 1e-6)
            continue;
        heard.insert(p.stream);
        ++kept;
    }
    return kept;
}

bool ffmpeg_has_option(const std::string &option) {
    // Static, so the long help text is fetched once per process.
    static const std::string help = [] {
        std::string text;
        run_command("ffmpeg -hide_banner -h full 2>/dev/null", &text);
        return text;
    }();
    // The newline and dash in front and the space or bracket behind make the match a whole option
    // name: asking for "rotate" does not match "autorotate". The bracket form is for options that
    // list a stream specifier.
    return help.find("\n-" + option + " ") != std::string::npos ||
           help.find("\n-" + option + "[") != std::string::npos;
}

// Only builds the command; running it is left to the caller. display_rotation is an input option
// and must precede -i, while the older rotate tag is output metadata and follows it.
std::string turned_copy_command(const std::string &in, const std::string &out,
                                const std::string &options) {
    const std::string quiet = "ffmpeg -nostdin -v error -y ";
    if (ffmpeg_has_option("display_rotation"))
        return quiet + "-display_rotation:v:0 90 -i " + shell_quote(in) + " " + options + " " +
               shell_quote(out);
    return quiet + "-i " + shell_quote(in) + " " + options + " -metadata:s:v:0 rotate=90 " +
           shell_quote(out);
}

decode_report decode_all(const std::string &path) {
    decode_report report;
    // Video frames keep the file's own time base: the tool would otherwise
    // round them to a frame rate it guesses, and a stream whose frame
    // lengths vary (a frame held a few milliseconds at a join) then gets two
    // frames on one tick, which it reports as an error of its own muxer.
    // The tool spells that "demux" from FFmpeg 7.0 on and knows only -1
    // before; 9.0 takes "demux" alone.
    static const char *const own_time_base = [] {
        // A one-frame trial run settles which spelling works: exit status 0 means "demux" is
        // understood. The static keeps the answer for later calls.
        std::string log;
        return run_command("ffmpeg -nostdin -v error -f lavfi -i nullsrc=s=16x16:d=0.04 "
                           "-enc_time_base:v demux -f null - 2>&1",
                           &log) == 0
                   ? "demux"
                   : "-1";
    }();
    report.exit_code = run_command("ffmpeg -nostdin -hide_banner -v error -i " + shell_quote(path) +
                                       " -enc_time_base:v " + own_time_base + " -f null - 2>&1",
                                   &report.log);
    // At this log level ffmpeg prints errors only, so each non-blank line counts as one.
    std::istringstream lines(report.log);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ++report.error_lines;
    return report;
}

// Looks at the first stream only and gives "" when the field is absent. Strings come back bare,
// other values as JSON text, so a width of 320 reads "320".
std::string ffprobe_field(const std::string &path, const std::string &field) {
    std::string text;
    run_command("ffprobe -v error -show_streams -of json " + shell_quote(path) + " 2>/dev/null",
                &text);
    const nlohmann::json streams =
        parse_json(text.c_str()).value("streams", nlohmann::json::array());
    if (streams.empty() || !streams[0].contains(field))
        return "";
    const nlohmann::json &value = streams[0][field];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Counts the packets of all streams together.
int ffprobe_packet_count(const std::string &path) {
    std::string text;
    run_command("ffprobe -v error -show_packets -of json " + shell_quote(path) + " 2>/dev/null",
                &text);
    return static_cast<int>(
        parse_json(text.c_str()).value("packets", nlohmann::json::array()).size());
}

// The size of the box at `at` (a 32-bit size, as FFmpeg writes boxes of
// small files), or 0 where none fits before `end`.
static std::size_t box_size(const std::string &bytes, std::size_t at, std::size_t end) {
    // A box starts with 8 bytes, four of size and four of type; fewer than that left means no box.
    if (at + 8 > end)
        return 0;
    // Read as unsigned, since a byte of 0x80 or more in a signed char would sign-extend and spoil
    // the sum.
    const auto *p = reinterpret_cast<const unsigned char *>(&bytes[at]);
    const std::size_t size = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                             (std::size_t{p[2]} << 8) | p[3];
    // The bytes 00 00 01 10 give 272. Sizes 0 and 1, which MP4 uses for "to the end" and "64-bit
    // size follows", fall under 8 and give 0, and that 0 ends the callers' loops. Comparing with
    // end - at avoids overflow.
    return size >= 8 && size <= end - at ? size : 0;
}

// Remuxes into fragments, where empty_moov puts a moov without samples up front, then keeps just
// the top-level ftyp and moov boxes and drops the fragments.
bool write_init_segment(const std::string &from, const std::string &to) {
    const std::string fragmented = to + ".fragmented.mp4";
    if (!run_ffmpeg("-i " + shell_quote(from) + " -c copy -movflags +frag_keyframe+empty_moov " +
                    shell_quote(fragmented)))
        return false;
    const std::string bytes = read_file(fragmented);
    std::filesystem::remove(fragmented);
    std::string init;
    for (std::size_t at = 0, size; (size = box_size(bytes, at, bytes.size())) > 0; at += size)
        if (bytes.compare(at + 4, 4, "ftyp") == 0 || bytes.compare(at + 4, 4, "moov") == 0)
            init += bytes.substr(at, size);
    if (init.find("moov") == std::string::npos) {
        ADD_FAILURE() << from << " gave no moov box";
        return false;
    }
    write_file(to, init);
    return true;
}

bool write_track_first(const std::string &from, const std::string &to, const std::string &handler) {
    const std::string bytes = read_file(from);
    std::size_t moov = 0, moov_size = 0;
    for (std::size_t at = 0, size; (size = box_size(bytes, at, bytes.size())) > 0; at += size)
        if (bytes.compare(at + 4, 4, "moov") == 0) {
            moov = at;
            moov_size = size;
        }
    // The moov's children in order, the handler's track taken out and put
    // before the first track. Offsets into the media stay as they were.
    std::string track, before, tracks;
    bool tracks_begun = false;
    const std::size_t end = moov + moov_size;
    // Children begin after the moov's own 8-byte header.
    std::size_t at = moov + 8;
    for (std::size_t size; moov_size > 0 && (size = box_size(bytes, at, end)) > 0; at += size) {
        const std::string box = bytes.substr(at, size);
        const bool is_track = box.compare(4, 4, "trak") == 0;
        // The position is that of the type word, so the handler code is 12 bytes on: 4 of type, 4
        // of version and flags, 4 of a predefined field.
        const std::size_t hdlr = box.find("hdlr");
        if (is_track && track.empty() && hdlr != std::string::npos &&
            box.compare(hdlr + 12, 4, handler) == 0) {
            track = box;
            continue;
        }
        // After the first track that stays, other boxes also go to the second string, so they keep
        // their place. With handler "soun", mvhd, video, sound, udta becomes mvhd, sound, video,
        // udta.
        tracks_begun = tracks_begun || is_track;
        (tracks_begun ? tracks : before) += box;
    }
    // Stopping short of the end means a child could not be measured, and writing then would lose
    // its bytes.
    if (moov_size == 0 || at != end || track.empty()) {
        ADD_FAILURE() << from << " has no " << handler << " track in a moov box";
        return false;
    }
    // The same bytes in another order leave the moov's length unchanged, so its size field still
    // holds and the media after it does not move.
    write_file(to, bytes.substr(0, moov + 8) + before + track + tracks + bytes.substr(end));
    return true;
}

// Relabels an AAC sample entry as MPEG-H in place. Each new type has four letters like the old
// one, so no box size or offset changes; the configuration's content is left as it was.
bool write_mpegh_entry(const std::string &from, const std::string &to) {
    std::string bytes = read_file(from);
    const std::size_t entry = bytes.find("mp4a");
    const std::size_t config = bytes.find("esds");
    if (entry == std::string::npos || config == std::string::npos ||
        entry + 4 + 18 > bytes.size()) {
        ADD_FAILURE() << from << " has no AAC sample entry";
        return false;
    }
    bytes.replace(entry, 4, "mhm1");
    // After the type word come 8 bytes common to all sample entries and 8 more of audio fields,
    // then the 16-bit channel count, which is set to 0 here. The length check above covers these
    // two bytes.
    bytes[entry + 4 + 16] = bytes[entry + 4 + 17] = '\0';
    bytes.replace(config, 4, "mhaC");
    write_file(to, bytes);
    return true;
}

bool write_unsized_mpeg2(const std::string &from, const std::string &to) {
    std::string bytes = read_file(from);
    // The explicit length is needed: the code starts with zero bytes, and a plain C string would
    // end at the first.
    const std::string start("\0\0\1\xb3", 4);
    int headers = 0;
    // The 3 bytes after the start code hold width and height, 12 bits each, so clearing them makes
    // both 0. Each sequence header is patched, since the size is repeated in every one; at + 7
    // keeps the writes inside the data.
    for (std::size_t at = bytes.find(start); at != std::string::npos && at + 7 <= bytes.size();
         at = bytes.find(start, at + 4), ++headers)
        bytes[at + 4] = bytes[at + 5] = bytes[at + 6] = '\0';
    if (headers == 0) {
        ADD_FAILURE() << from << " has no MPEG-2 sequence header";
        return false;
    }
    write_file(to, bytes);
    return true;
}

} // namespace kestrin::test
