// Lists and outputs that cannot be joined are refused before any output
// exists, each with its reason: streams FFmpeg could not describe, by the
// check; streams the output's format cannot store as they are (or at all,
// or no muxer for its name), by kestrin_start, as a job already failed. Inputs that differ only by covers or chapter tracks
// are not refused. Every case compares the whole folder before and after.
#include "jobs/job_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

namespace kestrin::test {
namespace {

// One entry per stream, as ffprobe reads it: "audio mp3 0 0" (kind, codec or
// "none" where it names none, then sample rate and channels, or width and
// height).
std::vector<std::string> probed_streams(const std::string &path) {
    std::string text;
    run_command("ffprobe -v error -show_streams -of json " + shell_quote(path) + " 2>/dev/null",
                &text);
    std::vector<std::string> streams;
    const nlohmann::json report = parse_json(text.c_str());
    for (const nlohmann::json &st : report.value("streams", nlohmann::json::array())) {
        const std::string type = st.value("codec_type", "?");
        std::string line = type + " " + st.value("codec_name", "none");
        if (type == "audio")
            line += " " + st.value("sample_rate", "0") + " " + std::to_string(st.value("channels", 0));
        if (type == "video")
            line += " " + std::to_string(st.value("width", 0)) + " " +
                    std::to_string(st.value("height", 0));
        streams.push_back(line);
    }
    return streams;
}

// Zeroes every payload byte of one PID after its PES headers: the streams
// stay declared, but nothing in them says what they hold.
void silence_pid(const std::string &path, int pid) {
    std::string bytes = read_file(path);
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        auto *p = reinterpret_cast<unsigned char *>(&bytes[at]);
        if (p[0] != 0x47 || (((p[1] & 0x1f) << 8) | p[2]) != pid)
            continue;
        std::size_t payload = 4;
        if (p[3] & 0x20)
            payload += 1 + p[4];
        if (!(p[3] & 0x10) || payload >= 188)
            continue;
        if ((p[1] & 0x40) && payload + 9 <= 188)
            payload += 9 + p[payload + 8];
        for (std::size_t i = payload; i < 188; ++i)
            p[i] = 0;
    }
    write_file(path, bytes);
}

void replace_all(std::string &bytes, const std::string &from, const std::string &to) {
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
        bytes.replace(at, from.size(), to);
}

// The inputs of the table, made on first use; each recipe's shape is read
// back with ffprobe before a test relies on it.
class shapes {
  public:
    const std::string &get(const std::string &name) { return files_.get(name); }

  private:
    bool make(const std::string &name, const std::string &path) {
        const std::string out = shell_quote(path);
        const std::string video = "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 ";
        const std::string sine = "-f lavfi -i sine=sample_rate=48000:duration=1 ";
        const std::string h264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
        if (name == "pcm.mov")
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a pcm_s16be " + out);
        if (name == "pcm24.mov")
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a pcm_s24be " + out);
        // Two sound streams, each of which an MP3 file stores alone, but
        // not both.
        if (name == "two_mp3.mka")
            return run_ffmpeg(sine + "-map 0 -map 0 -c:a libmp3lame " + out);
        // Likewise for ADTS and LATM (AAC) and W64 (PCM), whose muxers
        // before FFmpeg 7.0 take the second stream too.
        if (name == "two_aac.mka")
            return run_ffmpeg(sine + "-map 0 -map 0 -c:a aac " + out);
        if (name == "two_pcm.mka")
            return run_ffmpeg(sine + "-map 0 -map 0 -c:a pcm_s16le " + out);
        if (name == "aac.m4a")
            return run_ffmpeg(sine + "-c:a aac " + out);
        // A font attached beside the sound: Ogg's muxer knows no codecs to
        // be asked about, and its header refuses the attachment.
        if (name == "font.mka")
            return run_ffmpeg(sine + "-c:a libvorbis -attach " +
                          shell_quote("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") +
                          " -metadata:s:t mimetype=application/x-truetype-font " + out);
        // PCM whose two channels Matroska names by their count alone.
        if (name == "pcm_stereo.mkv")
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-ac 2 -c:a pcm_s16le " + out);
        // Floating-point PCM, which FFmpeg 7.0 on stores in MP4 as fpcm.
        if (name == "float_pcm.mkv")
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a pcm_f32le " + out);
        // WAV names its one channel by count alone; 44.1 kHz, a rate FLV
        // stores PCM at.
        if (name == "tone.wav")
            return run_ffmpeg("-f lavfi -i sine=sample_rate=44100:duration=1 -c:a pcm_s16le " + out);
        // A-law, which no MP4 muxer stores.
        if (name == "alaw.mov")
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a pcm_alaw " + out);
        // Two channels: FFmpeg 5.1's encoder makes two of one, 7.1's keeps one.
        if (name == "truehd.mkv")
            return run_ffmpeg(sine + "-c:a truehd -ac 2 -strict -2 " + out);
        if (name == "ttml.mp4") {
            const std::string srt = files_.scratch("cues.srt");
            write_file(srt, "1\n00:00:00,000 --> 00:00:00,800\nHello\n");
            return run_ffmpeg("-i " + shell_quote(srt) + " -c:s ttml " + out);
        }
        if (name == "av.ts")
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a mp2 " + out);
        // Dirac picture, whose parser alone gives its size (H.264's lack of
        // a parameter set makes the whole file unreadable).
        if (name == "dirac.ts")
            return run_ffmpeg(video + sine + "-map 0 -map 1 -c:v vc2 -c:a mp2 " + out);
        // MPEG-TS streams whose payload says nothing: still declared, read
        // without a sample rate or picture size.
        if (name == "mute.ts" || name == "blind.ts") {
            const bool mute = name == "mute.ts";
            std::filesystem::copy_file(get(mute ? "av.ts" : "dirac.ts"), path);
            silence_pid(path, mute ? 0x101 : 0x100);
            return true;
        }
        if (name == "av.mp4")
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a aac " + out);
        // A sample entry of a kind no reader knows, where the AAC one and
        // its decoder description were.
        if (name == "unknown_audio.mp4") {
            std::string bytes = read_file(get("av.mp4"));
            replace_all(bytes, "mp4a", "xq4z");
            replace_all(bytes, "esds", "xsds");
            write_file(path, bytes);
            return true;
        }
        // WebVTT as mkvmerge stores it, which FFmpeg 5.1 does not know.
        if (name == "webvtt.mkv") {
            const std::string vtt = files_.scratch("cues.vtt");
            write_file(vtt, "WEBVTT\n\n00:00:00.000 --> 00:00:00.800\nHello\n");
            return run_command("mkvmerge -q -o " + out + " " + shell_quote(vtt) + " >/dev/null") ==
                   0;
        }
        // A phone's portrait clip: a display matrix turning the picture by 90
        // degrees, which a stream copy into MOV writes from the tag.
        if (name == "rotated.mov") {
            const std::string upright = files_.scratch("upright.mp4");
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a aac " +
                              shell_quote(upright)) &&
                   run_command(turned_copy_command(upright, path)) == 0;
        }
        if (name == "still.png")
            return run_ffmpeg(video + "-frames:v 1 " + out);
        if (name == "cover.jpg")
            return run_ffmpeg(video + "-frames:v 1 " + out);
        if (name == "song.mp3" || name == "song_cover.mp3") {
            const bool cover = name == "song_cover.mp3";
            return run_ffmpeg(sine + (cover ? "-i " + shell_quote(get("cover.jpg")) + " -map 0 -map 1 "
                                        : std::string("-map 0 ")) +
                          "-c:a libmp3lame -c:v copy -disposition:v attached_pic -id3v2_version 3 " +
                          out);
        }
        if (name == "chapters.mp4") {
            const std::string meta = files_.scratch("chapters.txt");
            write_file(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                             "title=c1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\n"
                             "title=c2\n");
            return run_ffmpeg(video + sine + "-i " + shell_quote(meta) +
                          " -map 0 -map 1 -map_chapters 2 " + h264 + "-c:a aac " + out);
        }
        // Pictures and sound one output header cannot describe together,
        // each beside av.mp4 or its own kind.
        const std::string x264 = "-c:v libx264 -preset ultrafast ";
        const std::map<std::string, std::string> pictures = {
            {"ten_bit.mp4", "-pix_fmt yuv420p10le "},
            {"chroma_444.mp4", "-pix_fmt yuv444p "},
            {"aspect_2.mp4", "-pix_fmt yuv420p -vf setsar=2/1 "},
            {"top_first.mp4", "-pix_fmt yuv420p -flags +ildct+ilme -x264-params tff=1 "},
            {"full_range.mp4", "-pix_fmt yuv420p -color_range pc "},
            {"sdr.mp4", "-pix_fmt yuv420p -x264-params "
                        "colorprim=bt709:transfer=bt709:colormatrix=bt709 "},
            {"hdr10.mp4", "-pix_fmt yuv420p -x264-params "
                          "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc "},
            {"hlg.mp4", "-pix_fmt yuv420p -x264-params "
                        "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc "},
            {"matrix_709.mp4", "-pix_fmt yuv420p -x264-params "
                               "colorprim=bt2020:transfer=smpte2084:colormatrix=bt709 "},
            {"baseline.mp4", "-pix_fmt yuv420p -profile:v baseline -level 3.0 "},
            {"high_4_1.mp4", "-pix_fmt yuv420p -profile:v high -level 4.1 -x264-params 8x8dct=1 "}};
        if (const auto found = pictures.find(name); found != pictures.end())
            return run_ffmpeg(video + sine + "-map 0 -map 1 " + x264 + found->second +
                              "-c:a aac " + out);
        // MPEG-TS hands each picture its parameter sets in band.
        if (name == "baseline.ts" || name == "high_4_1.ts")
            return run_ffmpeg("-i " + shell_quote(get(name.substr(0, name.size() - 3) + ".mp4")) +
                              " -c copy " + out);
        if (name == "flac16.flac" || name == "flac24.flac")
            return run_ffmpeg(sine + "-c:a flac -sample_fmt " +
                              (name == "flac16.flac" ? "s16 " : "s32 ") + out);
        if (name == "five_one.flac" || name == "five_one_side.flac")
            return run_ffmpeg(sine + "-af \"pan=" +
                              (name == "five_one.flac" ? "5.1" : "5.1(side)") +
                              "|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a flac " + out);
        // 32-bit samples, which FFmpeg 5.1's FLAC parser yields no packet of.
        if (name == "flac32.flac") {
            const std::string raw = files_.scratch("samples.s32");
            return run_ffmpeg(sine + "-f s32le " + shell_quote(raw)) &&
                   run_command("flac -s -f --force-raw-format --endian=little --sign=signed "
                               "--channels=1 --bps=32 --sample-rate=48000 -o " +
                               out + " " + shell_quote(raw)) == 0;
        }
        if (name == "iamf.mp4" || name == "iamf.iamf")
            return make_iamf(path, iamf_layers::stereo_then_surround);
        if (name == "iamf_one_layer.mp4")
            return make_iamf(path, iamf_layers::surround);
        // VVC pictures (FFmpeg has no VVC encoder: the fixture's encoder is
        // vvencapp, where it is installed), all intra, so that a raw stream
        // carries no reordering its remux into MP4 would lose.
        if (name == "vvc.mp4") {
            const std::string yuv = files_.scratch("pictures.yuv");
            const std::string raw = files_.scratch("pictures.266");
            return run_ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -pix_fmt "
                              "yuv420p -f rawvideo " +
                              shell_quote(yuv)) &&
                   run_command("vvencapp -v 1 -i " + shell_quote(yuv) +
                               " -s 64x48 -r 25 --preset faster -ip 1 -o " + shell_quote(raw) +
                               " >/dev/null") == 0 &&
                   run_ffmpeg("-r 25 -i " + shell_quote(raw) + " -c copy " + out);
        }
        if (name == "init_segment.mp4")
            return write_init_segment(get("av.mp4"), path);
        if (name == "mpegh.mp4")
            return write_mpegh_entry(get("av.mp4"), path);
        if (name == "mpeg2.ts")
            return run_ffmpeg(video + sine + "-map 0 -map 1 -c:v mpeg2video -c:a mp2 " + out);
        if (name == "unsized_mpeg2.ts")
            return write_unsized_mpeg2(get("mpeg2.ts"), path);
        ADD_FAILURE() << "no recipe for " << name;
        return false;
    }

    made_files files_{[this](const std::string &name, const std::string &path) {
        return make(name, path);
    }};
};

// Every entry of a folder with its size: what a refused join must not change.
std::map<std::string, std::uintmax_t> listing(const std::string &folder) {
    std::map<std::string, std::uintmax_t> entries;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        entries[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
    return entries;
}

// What a row needs of this FFmpeg, as its own tools show it.
enum class needs {
    any,
    pcm_outside_mp4,  // 5.1: no PCM sample entry in MP4
    pcm_in_mp4,       // 7.0 on: ipcm, twos, sowt, lpcm
    ttml_as_data,     // 5.1 reads the tool's TTML in MP4 as a data stream
    ttml_as_subtitle, // 6.1 on reads and writes it as TTML subtitles
    flac32_unread,    // 5.1 reads no packet of 32-bit FLAC
    flac32_read,      // 7.1 reads and decodes it
    iamf,             // 7.0 on reads and writes IAMF's stream groups
    vvc,              // a VVC encoder (vvencapp) here and an FFmpeg that reads VVC
    vvc_mkv_unplayed, // and its Matroska muxer stores VVC where its decoder finds nothing
    vvc_mkv_plays,    // or its Matroska muxer stores VVC as itself
};

struct refusal_case {
    const char *name;
    std::vector<std::string> inputs;
    const char *out; // the output's file name
    std::string reason; // the check's, "" where it finds the list compatible
    int32_t start;      // kestrin_start's result where it refuses, else 0
    std::string error;  // the job's error where it fails at once, "" where it joins
    // Of a join: the output's streams and chapters, as ffprobe reads them
    // (no streams: those of the ffmpeg tool's remux of the first input).
    std::vector<std::string> streams = {};
    int chapters = 0;
    // Only where FFmpeg's Matroska muxer drops a rotation (5.1 does, 7.1
    // keeps it): the row holds for the FFmpeg that can store it no longer.
    bool while_mkv_drops_rotation = false;
    needs version = needs::any;
    // Of a join: the stream groups ffprobe reads in the output, where the
    // inputs have some.
    int groups = 0;
};

// Whether a stream copy of a rotated clip into Matroska by the ffmpeg tool
// keeps the rotation, as ffprobe reads it back.
bool mkv_keeps_rotation(const std::string &rotated, const std::string &scratch_mkv) {
    if (!run_ffmpeg("-i " + shell_quote(rotated) + " -map 0:v -c copy " + shell_quote(scratch_mkv)))
        return false;
    std::string text;
    run_command("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation "
                "-of csv=p=0 " +
                    shell_quote(scratch_mkv) + " 2>/dev/null",
                &text);
    return text.find_first_of("123456789") != std::string::npos;
}

int probed_chapters(const std::string &path) {
    std::string text;
    run_command("ffprobe -v error -show_chapters -of json " + shell_quote(path) + " 2>/dev/null",
                &text);
    return static_cast<int>(parse_json(text.c_str()).value("chapters", nlohmann::json::array()).size());
}

// How many stream groups holding all four streams of the IAMF shapes
// ffprobe reads.
int probed_stream_groups(const std::string &path) {
    std::string text;
    run_command("ffprobe -v error -show_stream_groups -of json " + shell_quote(path) +
                    " 2>/dev/null",
                &text);
    int whole = 0;
    for (const nlohmann::json &g :
         parse_json(text.c_str()).value("stream_groups", nlohmann::json::array()))
        whole += g.value("nb_streams", 0) == 4 ? 1 : 0;
    return whole;
}

// The layout of the last layer of a file's first stream group, as ffprobe
// names it.
std::string probed_surround_layout(const std::string &path) {
    std::string text;
    run_command("ffprobe -v error -show_stream_groups -of json " + shell_quote(path) +
                    " 2>/dev/null",
                &text);
    const nlohmann::json groups =
        parse_json(text.c_str()).value("stream_groups", nlohmann::json::array());
    std::string layout;
    if (groups.empty())
        return layout;
    for (const nlohmann::json &component : groups[0].value("components", nlohmann::json::array()))
        for (const nlohmann::json &layer : component.value("subcomponents", nlohmann::json::array()))
            layout = layer.value("channel_layout", layout);
    return layout;
}

void PrintTo(const refusal_case &c, std::ostream *os) {
    *os << c.name;
}

class Refusal : public job_test<testing::TestWithParam<refusal_case>> {
  protected:
    static void SetUpTestSuite() {
        job_test::SetUpTestSuite();
        shapes_ = new shapes;
    }
    static void TearDownTestSuite() {
        delete shapes_;
        shapes_ = nullptr;
        job_test::TearDownTestSuite();
    }
    static inline shapes *shapes_ = nullptr;
    // Whether the tool's own remux stores `input` in the format of `out`.
    bool tool_stores(const std::string &input, const std::string &out) {
        const std::string trial = scratch("tool-" + out);
        const bool stored = run_command("ffmpeg -nostdin -v quiet -y -i " +
                                        shell_quote(shapes_->get(input)) + " -map 0 -c copy " +
                                        shell_quote(trial)) == 0;
        std::filesystem::remove(trial);
        return stored;
    }

    // Why this FFmpeg cannot run row `c`, needing `what`; "" where it can.
    std::string lacks(needs what, const refusal_case &c) {
        const bool pcm_in_mp4 = what == needs::pcm_outside_mp4 || what == needs::pcm_in_mp4
                                    ? tool_stores(c.inputs[0], c.out)
                                    : false;
        const bool flac32_read =
            (what == needs::flac32_unread || what == needs::flac32_read) &&
            ffprobe_packet_count(shapes_->get("flac32.flac")) > 0;
        const bool vvc = what == needs::vvc || what == needs::vvc_mkv_unplayed ||
                         what == needs::vvc_mkv_plays;
        if (vvc && run_command("command -v vvencapp >/dev/null") != 0)
            return "no VVC encoder here: vvencapp is not on PATH, and FFmpeg has none of its own";
        if (vvc && run_command("ffmpeg -hide_banner -decoders 2>/dev/null | grep -q ' vvc '") != 0)
            return "this FFmpeg reads no VVC";
        if (what == needs::vvc_mkv_unplayed || what == needs::vvc_mkv_plays) {
            // The tool's own remux into Matroska, decoded.
            const std::string remux = scratch("tool-vvc.mkv");
            const bool plays = run_ffmpeg("-i " + shell_quote(shapes_->get("vvc.mp4")) +
                                          " -c copy " + shell_quote(remux)) &&
                               decode_all(remux).error_lines == 0 &&
                               ffprobe_packet_count(remux) > 0;
            std::filesystem::remove(remux);
            if (plays != (what == needs::vvc_mkv_plays))
                return plays ? "this FFmpeg's Matroska muxer stores VVC as itself"
                             : "this FFmpeg's Matroska muxer stores VVC where no decoder finds it";
        }
        if (what == needs::iamf &&
            run_command("ffmpeg -hide_banner -h muxer=iamf 2>/dev/null | grep -q 'Muxer iamf'") != 0)
            return "this FFmpeg knows no IAMF stream groups";
        const bool ttml_subtitle =
            probed_streams(shapes_->get("ttml.mp4")) == std::vector<std::string>{"subtitle ttml"};
        switch (what) {
        case needs::any:
            return "";
        case needs::pcm_outside_mp4:
            return pcm_in_mp4 ? "this FFmpeg's MP4 muxer stores PCM" : "";
        case needs::pcm_in_mp4:
            return pcm_in_mp4 ? "" : "this FFmpeg's MP4 muxer stores no PCM";
        case needs::ttml_as_data:
            return ttml_subtitle ? "this FFmpeg reads TTML in MP4 as subtitles" : "";
        case needs::ttml_as_subtitle:
            return ttml_subtitle ? "" : "this FFmpeg reads TTML in MP4 as a data stream";
        case needs::flac32_unread:
            return flac32_read ? "this FFmpeg reads 32-bit FLAC" : "";
        case needs::flac32_read:
            return flac32_read ? "" : "this FFmpeg reads no packet of 32-bit FLAC";
        case needs::iamf:
        case needs::vvc:
        case needs::vvc_mkv_unplayed:
        case needs::vvc_mkv_plays:
            return "";
        }
        return "";
    }
};

TEST_P(Refusal, IsTheVerdictAndLeavesTheFolderAsItWas) {
    const refusal_case &c = GetParam();
    if (c.while_mkv_drops_rotation &&
        mkv_keeps_rotation(shapes_->get("rotated.mov"), scratch("ffmpeg_copy.mkv")))
        GTEST_SKIP() << "this FFmpeg's Matroska muxer stores a rotation";
    if (const std::string why = lacks(c.version, c); !why.empty())
        GTEST_SKIP() << why;
    std::vector<std::string> inputs;
    for (const std::string &name : c.inputs) {
        const std::string path = scratch(name);
        if (!std::filesystem::exists(path))
            std::filesystem::copy_file(shapes_->get(name), path);
        inputs.push_back(path);
    }
    const std::string list = path_list(inputs);
    const nlohmann::json verdict = parse_json(kestrin_check(list.c_str()));
    EXPECT_TRUE(verdict.value("ok", false)) << verdict.dump();
    EXPECT_EQ(verdict.value("compatible", false), c.reason.empty()) << verdict.dump();
    std::string reason = c.reason;
    if (reason.find("{5.1}") != std::string::npos)
        replace_all(reason, "{5.1}", probed_surround_layout(inputs.back()));
    EXPECT_EQ(verdict.value("reason", ""), reason);

    const std::string out = scratch(c.out);
    const auto before = listing(work_.path());
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    if (c.start < 0) {
        EXPECT_EQ(id, c.start);
        EXPECT_EQ(listing(work_.path()), before);
        return;
    }
    ASSERT_GE(id, 0);
    if (!c.error.empty()) {
        // Failed before it started: no worker, nothing at the output path.
        EXPECT_EQ(kestrin_status(id), JOB_FAILED);
        EXPECT_EQ(parse_json(kestrin_result(id)),
                  (nlohmann::json{
                      {"state", JOB_FAILED}, {"ok", false}, {"error", c.error}, {"refused", true}}));
        EXPECT_EQ(listing(work_.path()), before);
        kestrin_free(id);
        EXPECT_EQ(kestrin_status(id), -1);
        return;
    }
    EXPECT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
    kestrin_free(id);
    if (c.streams.empty()) {
        // As ffprobe reads the tool's own remux of the first input, which
        // its version reads as it reads the join's.
        const std::string remux = scratch("remux-" + std::string(c.out));
        ASSERT_TRUE(run_ffmpeg("-i " + shell_quote(inputs[0]) + " -map 0 -c copy " +
                               shell_quote(remux)));
        EXPECT_EQ(probed_streams(out), probed_streams(remux));
        std::filesystem::remove(remux);
    } else {
        EXPECT_EQ(probed_streams(out), c.streams);
    }
    EXPECT_EQ(probed_chapters(out), c.chapters);
    if (c.groups > 0) {
        EXPECT_EQ(probed_stream_groups(out), c.groups);
    }
    // What joins also plays: its picture and sound decode as cleanly as its
    // first input's (the tool decodes no subtitles into its null output;
    // some rows' inputs are damaged on purpose).
    if (std::any_of(c.streams.begin(), c.streams.end(),
                    [](const std::string &s) {
                        return s.starts_with("video") || s.starts_with("audio");
                    }) &&
        decode_all(inputs[0]).error_lines == 0) {
        const decode_report decoded = decode_all(out);
        EXPECT_EQ(decoded.exit_code, 0);
        EXPECT_EQ(decoded.error_lines, 0) << decoded.log;
    }
    auto after = listing(work_.path());
    EXPECT_EQ(after.erase(c.out), 1u);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Refusal,
    testing::Values(
        refusal_case{"audio_without_sample_rate",
                     {"mute.ts", "mute.ts"},
                     "out.mkv",
                     "no sample rate: file 1 stream 1 (mp3)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"later_audio_without_sample_rate",
                     {"av.ts", "mute.ts"},
                     "out.mkv",
                     "no sample rate: file 2 stream 1 (mp3)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        // Without its size a stream is compared by its configuration, and
        // refused where the output cannot be written without it.
        refusal_case{"video_without_size",
                     {"blind.ts", "blind.ts"},
                     "out.mkv",
                     "",
                     0,
                     "the matroska format cannot store stream 0 (dirac)"},
        refusal_case{"unsized_mpeg2_joins_into_ts", {"unsized_mpeg2.ts", "unsized_mpeg2.ts"},
                     "out.ts", "", 0, "", {"video mpeg2video 0 0", "audio mp2 48000 1"}},
        refusal_case{"unsized_mpeg2_into_mp4",
                     {"unsized_mpeg2.ts", "unsized_mpeg2.ts"},
                     "out.mp4",
                     "",
                     0,
                     "the mp4 format cannot store stream 0 (mpeg2video)"},
        refusal_case{"sized_then_unsized_mpeg2",
                     {"mpeg2.ts", "unsized_mpeg2.ts"},
                     "out.ts",
                     "no picture size: file 2 stream 0 (mpeg2video)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        // Without a channel count (FFmpeg 5.1 reads none for MPEG-H 3D audio)
        // a stream is compared by its configuration. The MP4 muxer writes
        // the entry as the ffmpeg tool's remux does (two channels, which
        // FFmpeg 7.1 reads back as none): streams left empty here.
        refusal_case{"mpegh_without_channel_count_joins", {"mpegh.mp4", "mpegh.mp4"}, "out.mp4",
                     "", 0, "", {}},
        refusal_case{"bit_depth",
                     {"av.mp4", "ten_bit.mp4"},
                     "out.mp4",
                     "picture format mismatch: file 2 stream 0 (yuv420p10le vs yuv420p)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"chroma_format",
                     {"av.mp4", "av.mp4", "chroma_444.mp4"},
                     "out.mkv",
                     "picture format mismatch: file 3 stream 0 (yuv444p vs yuv420p)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"sample_aspect",
                     {"av.mp4", "aspect_2.mp4"},
                     "out.mp4",
                     "aspect mismatch: file 2 stream 0 (2:1 vs 1:1)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"field_order",
                     {"av.mp4", "top_first.mp4"},
                     "out.mp4",
                     "field order mismatch: file 2 stream 0 (tt vs progressive)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"colour_range",
                     {"av.mp4", "full_range.mp4"},
                     "out.mp4",
                     "colour range mismatch: file 2 stream 0 (pc vs unknown)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"hdr_after_sdr",
                     {"sdr.mp4", "hdr10.mp4"},
                     "out.mp4",
                     "colour primaries mismatch: file 2 stream 0 (bt2020 vs bt709)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"hdr_after_undeclared_colours",
                     {"av.mp4", "hdr10.mp4"},
                     "out.mkv",
                     "colour primaries mismatch: file 2 stream 0 (bt2020 vs unknown)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"colour_transfer",
                     {"hdr10.mp4", "hlg.mp4"},
                     "out.mp4",
                     "colour transfer mismatch: file 2 stream 0 (arib-std-b67 vs smpte2084)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"colour_matrix",
                     {"hdr10.mp4", "matrix_709.mp4"},
                     "out.mkv",
                     "colour matrix mismatch: file 2 stream 0 (bt709 vs bt2020nc)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"flac_bits_per_sample",
                     {"flac16.flac", "flac24.flac"},
                     "out.flac",
                     "sample format mismatch: file 2 stream 0 (s32, 24 bits vs s16, 16 bits)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"pcm_16_then_24_bits",
                     {"pcm.mov", "pcm24.mov"},
                     "out.mov",
                     "sample format mismatch: file 2 stream 1 (pcm_s24be vs pcm_s16be)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"channel_layout",
                     {"five_one.flac", "five_one_side.flac"},
                     "out.mka",
                     "channel layout mismatch: file 2 stream 0 (5.1(side) vs 5.1)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"init_segment_alone",
                     {"init_segment.mp4", "init_segment.mp4"},
                     "out.mp4",
                     "no packets: file 1",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"flac_of_32_bits",
                     {"flac32.flac", "flac32.flac"},
                     "out.flac",
                     "no packets: file 1",
                     KESTRIN_INCOMPATIBLE,
                     "",
                     {},
                     0,
                     false,
                     needs::flac32_unread},
        refusal_case{"flac_of_32_bits_joins", {"flac32.flac", "flac32.flac"}, "out.flac", "", 0,
                     "", {"audio flac 48000 1"}, 0, false, needs::flac32_read},
        // An input without packets beside one with them adds nothing.
        refusal_case{"init_segment_before_a_clip", {"init_segment.mp4", "av.mp4"}, "out.mp4", "",
                     0, "", {"video h264 64 48", "audio aac 48000 1"}},
        // One depth and chroma: profiles and levels, in a header or in band.
        refusal_case{"baseline_then_high", {"baseline.mp4", "high_4_1.mp4"}, "out.mp4", "", 0, "",
                     {"video h264 64 48", "audio aac 48000 1"}},
        refusal_case{"high_then_baseline_in_band", {"high_4_1.ts", "baseline.ts"}, "out.ts", "",
                     0, "", {"video h264 64 48", "audio aac 48000 1"}},
        refusal_case{"baseline_then_high_into_mkv", {"baseline.ts", "high_4_1.ts"}, "out.mkv",
                     "", 0, "", {"video h264 64 48", "audio aac 48000 1"}},
        refusal_case{"audio_of_unknown_codec",
                     {"unknown_audio.mp4", "unknown_audio.mp4"},
                     "out.mov",
                     "unknown codec: file 1 stream 1 (audio)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"later_audio_of_unknown_codec",
                     {"av.mp4", "unknown_audio.mp4"},
                     "out.mov",
                     "unknown codec: file 2 stream 1 (audio)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"subtitle_of_unknown_codec",
                     {"webvtt.mkv", "webvtt.mkv"},
                     "out.mkv",
                     "unknown codec: file 1 stream 0 (subtitle)",
                     KESTRIN_INCOMPATIBLE,
                     ""},
        refusal_case{"pcm_into_mp4",
                     {"pcm.mov", "pcm.mov"},
                     "out.mp4",
                     "",
                     0,
                     "the mp4 format cannot store stream 1 (pcm_s16be)",
                     {},
                     0,
                     false,
                     needs::pcm_outside_mp4},
        refusal_case{"pcm_into_mp4_joins", {"pcm.mov", "pcm.mov"}, "out.mp4", "", 0, "",
                     {"video h264 64 48", "audio pcm_s16be 48000 1"}, 0, false, needs::pcm_in_mp4},
        refusal_case{"unnamed_pcm_channels_into_mp4_joins",
                     {"pcm_stereo.mkv", "pcm_stereo.mkv"},
                     "out.mp4",
                     "",
                     0,
                     "",
                     {"video h264 64 48", "audio pcm_s16le 48000 2"},
                     0,
                     false,
                     needs::pcm_in_mp4},
        refusal_case{"float_pcm_into_mp4_joins",
                     {"float_pcm.mkv", "float_pcm.mkv"},
                     "out.mp4",
                     "",
                     0,
                     "",
                     {"video h264 64 48", "audio pcm_f32le 48000 1"},
                     0,
                     false,
                     needs::pcm_in_mp4},
        refusal_case{"wav_into_flv_joins", {"tone.wav", "tone.wav"}, "out.flv", "", 0, "",
                     {"audio pcm_s16le 44100 1"}},
        refusal_case{"alaw_into_mp4",
                     {"alaw.mov", "alaw.mov"},
                     "out.mp4",
                     "",
                     0,
                     "the mp4 format cannot store stream 1 (pcm_alaw)"},
        // MPEG-TS takes PCM from MOV, but as private data, read back as
        // bin_data: no player plays it.
        refusal_case{"pcm_into_ts",
                     {"pcm.mov", "pcm.mov"},
                     "out.ts",
                     "",
                     0,
                     "the mpegts format cannot store stream 1 (pcm_s16be)"},
        refusal_case{"pcm_into_m2ts",
                     {"pcm.mov", "pcm.mov"},
                     "out.m2ts",
                     "",
                     0,
                     "the mpegts format cannot store stream 1 (pcm_s16be)"},
        refusal_case{"av_into_ts_joins", {"av.mp4", "av.mp4"}, "out.ts", "", 0, "",
                     {"video h264 64 48", "audio aac 48000 1"}},
        refusal_case{"rotation_into_mkv",
                     {"rotated.mov", "rotated.mov"},
                     "out.mkv",
                     "",
                     0,
                     "the matroska format cannot store the rotation of stream 0 (90)",
                     {},
                     0,
                     true},
        refusal_case{"rotation_into_ts",
                     {"rotated.mov", "rotated.mov"},
                     "out.ts",
                     "",
                     0,
                     "the mpegts format cannot store the rotation of stream 0 (90)"},
        refusal_case{"rotation_into_mp4_joins", {"rotated.mov", "rotated.mov"}, "out.mp4", "", 0,
                     "", {"video h264 64 48", "audio aac 48000 1"}},
        // Each input is a picture; a name without a sequence pattern takes one.
        refusal_case{"two_pictures_into_png",
                     {"still.png", "still.png"},
                     "out.png",
                     "",
                     0,
                     "the image2 format cannot store more than one picture of stream 0 (png)"},
        refusal_case{"two_pictures_into_jpg",
                     {"cover.jpg", "cover.jpg"},
                     "out.jpg",
                     "",
                     0,
                     "the image2 format cannot store more than one picture of stream 0 (mjpeg)"},
        // Names no muxer claims: the worker's own words, from the start.
        refusal_case{"name_no_muxer_claims_ps", {"av.mp4", "av.mp4"}, "out.ps", "", 0,
                     "cannot create output"},
        refusal_case{"name_no_muxer_claims_evo", {"av.mp4", "av.mp4"}, "out.evo", "", 0,
                     "cannot create output"},
        refusal_case{"pcm_into_mov_joins", {"pcm.mov", "pcm.mov"}, "out.mov", "", 0, "",
                     {"video h264 64 48", "audio pcm_s16be 48000 1"}},
        refusal_case{"truehd_into_mp4",
                     {"truehd.mkv", "truehd.mkv"},
                     "out.mp4",
                     "",
                     0,
                     "the mp4 format cannot store stream 0 (truehd)"},
        refusal_case{"truehd_into_mkv_joins", {"truehd.mkv", "truehd.mkv"}, "out.mkv", "", 0, "",
                     {"audio truehd 48000 2"}},
        refusal_case{"second_sound_beside_the_first_into_mp3",
                     {"two_mp3.mka", "two_mp3.mka"},
                     "out.mp3",
                     "",
                     0,
                     "the mp3 format cannot store stream 1 (mp3)"},
        refusal_case{"second_sound_beside_the_first_into_aac",
                     {"two_aac.mka", "two_aac.mka"},
                     "out.aac",
                     "",
                     0,
                     "the adts format cannot store stream 1 (aac)"},
        refusal_case{"second_sound_beside_the_first_into_latm",
                     {"two_aac.mka", "two_aac.mka"},
                     "out.latm",
                     "",
                     0,
                     "the latm format cannot store stream 1 (aac)"},
        refusal_case{"second_sound_beside_the_first_into_w64",
                     {"two_pcm.mka", "two_pcm.mka"},
                     "out.w64",
                     "",
                     0,
                     "the w64 format cannot store stream 1 (pcm_s16le)"},
        refusal_case{"two_sounds_into_mka_join", {"two_aac.mka", "two_aac.mka"}, "out.mka", "", 0, "",
                     {"audio aac 48000 1", "audio aac 48000 1"}},
        refusal_case{"one_sound_into_aac_joins", {"aac.m4a", "aac.m4a"}, "out.aac", "", 0, "",
                     {"audio aac 48000 1"}},
        refusal_case{"one_sound_into_w64_joins", {"tone.wav", "tone.wav"}, "out.w64", "", 0, "",
                     {"audio pcm_s16le 44100 1"}},
        refusal_case{"font_left_out_of_ogg", {"font.mka", "font.mka"}, "out.ogg", "", 0, "",
                     {"audio vorbis 48000 1"}},
        refusal_case{"only_a_data_stream",
                     {"ttml.mp4", "ttml.mp4"},
                     "out.mp4",
                     "",
                     0,
                     "the mp4 format cannot store any of the streams (stream 0: data)",
                     {},
                     0,
                     false,
                     needs::ttml_as_data},
        // IAMF's four streams are one presentation where the output keeps
        // its groups: an audio element and a mix presentation, each of the
        // four streams, read back; elsewhere they would be four sounds.
        refusal_case{"iamf_into_mp4_joins", {"iamf.mp4", "iamf.mp4"}, "out.mp4", "", 0, "",
                     {"audio flac 48000 2", "audio flac 48000 2", "audio flac 48000 1",
                      "audio flac 48000 1"},
                     0, false, needs::iamf, 2},
        refusal_case{"raw_iamf_into_iamf_joins", {"iamf.iamf", "iamf.iamf"}, "out.iamf", "", 0,
                     "",
                     {"audio flac 48000 2", "audio flac 48000 2", "audio flac 48000 1",
                      "audio flac 48000 1"},
                     0, false, needs::iamf, 2},
        refusal_case{"iamf_into_raw_iamf_joins", {"iamf.mp4", "iamf.mp4"}, "out.iamf", "", 0, "",
                     {"audio flac 48000 2", "audio flac 48000 2", "audio flac 48000 1",
                      "audio flac 48000 1"},
                     0, false, needs::iamf, 2},
        refusal_case{"iamf_into_mkv",
                     {"iamf.mp4", "iamf.mp4"},
                     "out.mkv",
                     "",
                     0,
                     "the matroska format cannot store stream 0 (flac) as part of one "
                     "presentation (IAMF Audio Element)",
                     {},
                     0,
                     false,
                     needs::iamf},
        // The same four streams as one 5.1 layer: another presentation.
        // "{5.1}" is the surround layout as ffprobe names the fixture's.
        refusal_case{"iamf_layers_differ",
                     {"iamf.mp4", "iamf_one_layer.mp4"},
                     "out.mp4",
                     "stream group mismatch: file 2 (element 1 [0 1 2 3] {5.1}; mix 2 [0 1 2 3] "
                     "[1] vs element 1 [0 1 2 3] stereo+{5.1}; mix 2 [0 1 2 3] [1])",
                     KESTRIN_INCOMPATIBLE,
                     "",
                     {},
                     0,
                     false,
                     needs::iamf},
        refusal_case{"vvc_into_mp4_joins", {"vvc.mp4", "vvc.mp4"}, "out.mp4", "", 0, "",
                     {"video vvc 64 48"}, 0, false, needs::vvc},
        refusal_case{"vvc_into_ts_joins", {"vvc.mp4", "vvc.mp4"}, "out.ts", "", 0, "",
                     {"video vvc 64 48"}, 0, false, needs::vvc},
        refusal_case{"vvc_into_mkv",
                     {"vvc.mp4", "vvc.mp4"},
                     "out.mkv",
                     "",
                     0,
                     "the matroska format cannot store stream 0 (vvc)",
                     {},
                     0,
                     false,
                     needs::vvc_mkv_unplayed},
        refusal_case{"vvc_into_mkv_joins", {"vvc.mp4", "vvc.mp4"}, "out.mkv", "", 0, "",
                     {"video vvc 64 48"}, 0, false, needs::vvc_mkv_plays},
        refusal_case{"ttml_into_mp4_joins", {"ttml.mp4", "ttml.mp4"}, "out.mp4", "", 0, "",
                     {"subtitle ttml"}, 0, false, needs::ttml_as_subtitle},
        refusal_case{"mp3_into_ogg",
                     {"song.mp3", "song.mp3"},
                     "out.ogg",
                     "",
                     0,
                     "the ogg format cannot store stream 0 (mp3)"},
        // The first input's cover is written, a later input's is not.
        refusal_case{"cover_on_the_first_only", {"song_cover.mp3", "song.mp3"}, "out.mp3", "", 0,
                     "", {"audio mp3 48000 1", "video mjpeg 64 48"}},
        refusal_case{"cover_on_a_later_only", {"song.mp3", "song_cover.mp3"}, "out.mp3", "", 0,
                     "", {"audio mp3 48000 1"}},
        // MP4 writes its chapters as a text track of its own; Matroska
        // keeps them apart from its tracks.
        refusal_case{"chapters_on_the_first_only", {"chapters.mp4", "av.mp4"}, "out.mp4", "", 0,
                     "", {"video h264 64 48", "audio aac 48000 1", "data bin_data"}, 2},
        refusal_case{"chapters_on_a_later_only", {"av.mp4", "chapters.mp4"}, "out.mkv", "", 0,
                     "", {"video h264 64 48", "audio aac 48000 1"}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// The table's shapes are what their recipes say, as ffprobe reads them.
TEST_F(Refusal, ShapesAreWhatTheTableSays) {
    EXPECT_EQ(probed_streams(shapes_->get("mute.ts")),
              (std::vector<std::string>{"video h264 64 48", "audio mp3 0 0"}));
    EXPECT_EQ(probed_streams(shapes_->get("blind.ts")),
              (std::vector<std::string>{"video dirac 0 0", "audio mp2 48000 1"}));
    // The channel count of an entry no reader knows is the reader's guess.
    const std::vector<std::string> unknown = probed_streams(shapes_->get("unknown_audio.mp4"));
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0], "video h264 64 48");
    EXPECT_TRUE(unknown[1].starts_with("audio none 48000 ")) << unknown[1];
    EXPECT_EQ(probed_streams(shapes_->get("webvtt.mkv")),
              (std::vector<std::string>{"subtitle none"}));
    // Which of the two rows for it runs follows from how this FFmpeg reads it.
    const std::vector<std::string> ttml = probed_streams(shapes_->get("ttml.mp4"));
    EXPECT_TRUE(ttml == std::vector<std::string>{"data none"} ||
                ttml == std::vector<std::string>{"subtitle ttml"})
        << testing::PrintToString(ttml);
    EXPECT_EQ(probed_streams(shapes_->get("font.mka")),
              (std::vector<std::string>{"audio vorbis 48000 1", "attachment ttf"}));
    EXPECT_EQ(probed_streams(shapes_->get("two_mp3.mka")),
              (std::vector<std::string>{"audio mp3 48000 1", "audio mp3 48000 1"}));
    // A file of one stream: the tool's own copy of both sounds into one
    // either fails or reads back with one stream.
    for (const char *name : {"two_aac.mka", "two_pcm.mka"}) {
        EXPECT_EQ(probed_streams(shapes_->get(name)).size(), 2u) << name;
        for (const char *ext : {".aac", ".latm", ".w64"}) {
            if ((std::string(name) == "two_pcm.mka") != (std::string(ext) == ".w64"))
                continue;
            const std::string copy = scratch(std::string("tool_copy") + ext);
            if (run_command("ffmpeg -nostdin -v quiet -y -i " + shell_quote(shapes_->get(name)) +
                            " -map 0 -c copy " + shell_quote(copy)) == 0) {
                EXPECT_EQ(probed_streams(copy).size(), 1u) << name << " into " << ext;
            }
        }
    }
    EXPECT_EQ(probed_streams(shapes_->get("song_cover.mp3")),
              (std::vector<std::string>{"audio mp3 48000 1", "video mjpeg 64 48"}));
    EXPECT_EQ(probed_streams(shapes_->get("unsized_mpeg2.ts")),
              (std::vector<std::string>{"video mpeg2video 0 0", "audio mp2 48000 1"}));
    EXPECT_EQ(probed_streams(shapes_->get("mpegh.mp4")),
              (std::vector<std::string>{"video h264 64 48", "audio mpegh_3d_audio 48000 0"}));
    EXPECT_EQ(probed_streams(shapes_->get("init_segment.mp4")),
              (std::vector<std::string>{"video h264 64 48", "audio aac 48000 1"}));
    EXPECT_EQ(ffprobe_field(shapes_->get("ten_bit.mp4"), "pix_fmt"), "yuv420p10le");
    EXPECT_EQ(ffprobe_field(shapes_->get("chroma_444.mp4"), "pix_fmt"), "yuv444p");
    EXPECT_EQ(ffprobe_field(shapes_->get("aspect_2.mp4"), "sample_aspect_ratio"), "2:1");
    EXPECT_EQ(ffprobe_field(shapes_->get("top_first.mp4"), "field_order"), "tt");
    EXPECT_EQ(ffprobe_field(shapes_->get("full_range.mp4"), "color_range"), "pc");
    EXPECT_EQ(ffprobe_field(shapes_->get("av.mp4"), "color_range"), "") << "declares none";
    EXPECT_EQ(ffprobe_field(shapes_->get("sdr.mp4"), "color_primaries"), "bt709");
    EXPECT_EQ(ffprobe_field(shapes_->get("hdr10.mp4"), "color_transfer"), "smpte2084");
    EXPECT_EQ(ffprobe_field(shapes_->get("hlg.mp4"), "color_transfer"), "arib-std-b67");
    EXPECT_EQ(ffprobe_field(shapes_->get("matrix_709.mp4"), "color_space"), "bt709");
    EXPECT_EQ(ffprobe_field(shapes_->get("hdr10.mp4"), "color_space"), "bt2020nc");
    EXPECT_EQ(ffprobe_field(shapes_->get("flac24.flac"), "bits_per_raw_sample"), "24");
    EXPECT_EQ(ffprobe_field(shapes_->get("flac16.flac"), "sample_fmt"), "s16");
    EXPECT_EQ(ffprobe_field(shapes_->get("five_one_side.flac"), "channel_layout"), "5.1(side)");
    EXPECT_EQ(ffprobe_field(shapes_->get("baseline.ts"), "profile"), "Constrained Baseline");
    EXPECT_EQ(ffprobe_field(shapes_->get("high_4_1.ts"), "level"), "41");
    EXPECT_EQ(ffprobe_field(shapes_->get("high_4_1.ts"), "profile"), "High");
    EXPECT_EQ(ffprobe_field(shapes_->get("baseline.ts"), "level"), "30");
    EXPECT_EQ(probed_streams(shapes_->get("pcm24.mov"))[1], "audio pcm_s24be 48000 1");
    // 32-bit FLAC has packets only for an FFmpeg that reads it (its rows say
    // which runs).
    EXPECT_EQ(ffprobe_packet_count(shapes_->get("init_segment.mp4")), 0);
    std::string rotation;
    run_command("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation "
                "-of csv=p=0 " +
                    shell_quote(shapes_->get("rotated.mov")) + " 2>/dev/null",
                &rotation);
    EXPECT_EQ(rotation.substr(0, rotation.find_first_of("\r\n")), "90");
    EXPECT_EQ(probed_streams(shapes_->get("rotated.mov")),
              (std::vector<std::string>{"video h264 64 48", "audio aac 48000 1"}));
    EXPECT_EQ(probed_streams(shapes_->get("still.png")),
              (std::vector<std::string>{"video png 64 48"}));
    EXPECT_EQ(probed_streams(shapes_->get("chapters.mp4")),
              (std::vector<std::string>{"video h264 64 48", "audio aac 48000 1", "data bin_data"}));
}

} // namespace
} // namespace kestrin::test
