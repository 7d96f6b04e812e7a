// What a join carries besides packets: every input's chapters, the first
// input's attached files and cover, and which input streams reach the
// output at all. Inputs are made with the ffmpeg tool, outputs read back
// with ffprobe.
#include "kestrin.h"
#include "worker/join_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace kestrin::test {
namespace {

const std::string FONTS = "/usr/share/fonts/truetype/dejavu/";

bool ffmpeg(const std::string &args) {
    return run_ffmpeg(args);
}

nlohmann::json ffprobe(const std::string &path) {
    std::string text;
    run_command("ffprobe -v error -show_streams -show_chapters -show_format -of json " +
                    shell_quote(path) + " 2>/dev/null",
                &text);
    return parse_json(text.c_str());
}

std::string tag_of(const nlohmann::json &entry, const char *key) {
    if (!entry.contains("tags") || !entry["tags"].contains(key))
        return "";
    return entry["tags"][key].get<std::string>();
}

double seconds(const nlohmann::json &value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

// "video h264", "data bin_data gpmd": a stream as a reader names it.
std::string stream_name(const nlohmann::json &stream) {
    std::string name = stream.value("codec_type", "?") + " " + stream.value("codec_name", "none");
    if (stream.value("codec_type", "") == "data")
        name += " " + stream.value("codec_tag_string", "");
    return name;
}

bool is_cover(const nlohmann::json &stream) {
    return stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1;
}

// The input shapes of this file, made on first use, removed with the suite.
class shapes {
  public:
    const std::string &get(const std::string &name) {
        if (auto it = made_.find(name); it != made_.end())
            return it->second;
        const std::string path = dir_.file(name);
        EXPECT_TRUE(make(name, path)) << name;
        return made_[name] = path;
    }
    std::string scratch(const std::string &name) const { return dir_.file(name); }

  private:
    // Two chapters, at 0 and at half a second, titled after the part.
    std::string chapter_file(const std::string &part) {
        const std::string path = dir_.file("chapters_" + part + ".txt");
        write_file(path, ";FFMETADATA1\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=" +
                             part +
                             "1\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=" +
                             part + "2\n");
        return path;
    }
    std::string picture(const std::string &name, int size) {
        const std::string path = dir_.file(name);
        ffmpeg("-f lavfi -i testsrc=size=" + std::to_string(size) + "x" + std::to_string(size) +
               " -frames:v 1 " + shell_quote(path));
        return path;
    }

    bool make(const std::string &name, const std::string &path) {
        const std::string out = shell_quote(path);
        const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 ";
        const std::string sine = "-f lavfi -i sine=sample_rate=44100:duration=1 ";
        const std::string h264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
        // chapters_a.mp4, chapters_b.mkv, ...: video, audio and two chapters.
        if (name.starts_with("chapters_")) {
            const std::string part = name.substr(9, 1);
            return ffmpeg(video + sine + "-i " + shell_quote(chapter_file(part)) +
                          " -map 0 -map 1 -map_chapters 2 " + h264 + "-c:a aac " + out);
        }
        // plain.mkv, titled.mkv: the same picture and sound without
        // chapters, the second with a title.
        if (name == "plain.mkv" || name == "titled.mkv") {
            const std::string title = name == "titled.mkv" ? "-metadata title='Part one' " : "";
            return ffmpeg(video + sine + "-map 0 -map 1 " + h264 + "-c:a aac " + title + out);
        }
        // Audiobook parts with chapters and each its own cover.
        if (name == "part_a.m4b" || name == "part_b.m4b") {
            const bool a = name == "part_a.m4b";
            const std::string cover = a ? picture("cover_a.png", 64) : picture("cover_b.jpg", 32);
            return ffmpeg(sine + "-i " + shell_quote(cover) + " -i " +
                          shell_quote(chapter_file(a ? "a" : "b")) +
                          " -map 0 -map 1 -map_chapters 2 -c:a aac -c:v copy"
                          " -disposition:v attached_pic " +
                          out);
        }
        if (name == "song_a.mp3" || name == "song_b.mp3") {
            const bool a = name == "song_a.mp3";
            const std::string cover = a ? picture("cover_a.jpg", 48) : picture("cover_b.jpg", 32);
            return ffmpeg(sine + "-i " + shell_quote(cover) +
                          " -map 0 -map 1 -c:a libmp3lame -c:v copy -disposition:v attached_pic "
                          "-id3v2_version 3 " +
                          out);
        }
        // font_a_ttf.mkv, font_b_xttf.mkv: video, an ASS subtitle and a font,
        // under the media type that FFmpeg knows (codec ttf) or the one it
        // does not (no codec).
        if (name.starts_with("font_")) {
            const bool a = name[5] == 'a';
            const std::string ass = dir_.file("subtitle.ass");
            write_file(ass, "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                            "Format: Name, Fontname, Fontsize\nStyle: Default,DejaVu Sans,20\n\n"
                            "[Events]\nFormat: Layer, Start, End, Style, Text\n"
                            "Dialogue: 0,0:00:00.10,0:00:00.80,Default,Hello\n");
            const std::string mime = name.find("_xttf") != std::string::npos
                                         ? "application/x-truetype-font"
                                         : "font/ttf";
            const std::string font = FONTS + (a ? "DejaVuSans.ttf" : "DejaVuSerif.ttf");
            return ffmpeg(video + "-i " + shell_quote(ass) + " -map 0 -map 1 " + h264 +
                          "-c:s ass -attach " + shell_quote(font) +
                          " -metadata:s:t mimetype=" + mime + " " + out);
        }
        // A camera file's timecode track.
        if (name == "timecode.mov")
            return ffmpeg(video + sine + "-map 0 -map 1 " + h264 +
                          "-c:a aac -timecode 10:00:00:00 " + out);
        // The same track first, ahead of the picture and sound: its box
        // moved, as FFmpeg 9.0's MOV muxer writes a copied timecode track
        // that its own reader refuses ("File exists").
        if (name == "timecode_first.mov")
            return write_track_first(get("timecode.mov"), path, "tmcd");
        // A telemetry track, tagged as MP4 knows it.
        if (name == "telemetry.mp4") {
            const std::string raw = dir_.file("telemetry.bin"), ts = dir_.file("telemetry.ts");
            std::string bytes(4096, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(i * 7);
            write_file(raw, bytes);
            return ffmpeg(video + "-f data -i " + shell_quote(raw) + " -map 0 -map 1 " + h264 +
                          "-c:d copy " + shell_quote(ts)) &&
                   // Four samples of a quarter second each, as a sensor writes them.
                   ffmpeg("-i " + shell_quote(ts) +
                          " -map 0 -c copy -bsf:d setts=ts=N*0.25/TB:duration=0.25/TB"
                          " -tag:d gpmd " +
                          out);
        }
        ADD_FAILURE() << "no recipe for " << name;
        return false;
    }

    temp_dir dir_;
    std::map<std::string, std::string> made_;
};

class CarriedStreams : public shelf_test<testing::Test, shapes> {
  protected:
    // Joins the named inputs into out_name; the output's ffprobe view.
    static nlohmann::json join(const std::vector<std::string> &names, const std::string &out_name,
                               int64_t *packets = nullptr) {
        std::vector<std::string> inputs;
        for (const std::string &name : names)
            inputs.push_back(shelf_->get(name));
        const std::string out = shelf_->scratch(out_name);
        std::filesystem::remove(out);
        join_job job(inputs, out);
        job.run();
        EXPECT_EQ(job.state(), JOB_DONE) << out_name << ": " << job.error();
        if (packets)
            *packets = job.packets();
        return ffprobe(out);
    }
};

TEST_F(CarriedStreams, ChaptersOfEveryInputStartWhereTheirInputStarts) {
    struct chapter_case {
        std::string a, b, out;
        // The chapter the output begins with where the first input has
        // none and the format cannot start its first chapter after 0.
        std::string lead;
    };
    const std::vector<chapter_case> cases = {
        {"chapters_a.mp4", "chapters_b.mp4", "mp4", ""},
        {"chapters_a.mp4", "chapters_b.mp4", "mov", ""},
        {"chapters_a.mp4", "chapters_b.mp4", "mkv", ""},
        {"chapters_a.mkv", "chapters_b.mkv", "mkv", ""},
        {"chapters_a.mkv", "chapters_b.mkv", "mp4", ""},
        {"part_a.m4b", "part_b.m4b", "m4a", ""},
        {"part_a.m4b", "part_b.m4b", "m4b", ""},
        {"part_a.m4b", "part_b.m4b", "mkv", ""},
        {"part_a.m4b", "part_b.m4b", "mov", ""},
        // Chapters that only the later input has.
        {"plain.mkv", "chapters_b.mkv", "mkv", ""},
        {"plain.mkv", "chapters_b.mkv", "mp4", "plain.mkv"},
        {"plain.mkv", "chapters_b.mkv", "mov", "plain.mkv"},
        {"titled.mkv", "chapters_b.mkv", "mp4", "Part one"},
        {"titled.mkv", "chapters_b.mkv", "mov", "Part one"},
    };
    for (const chapter_case &c : cases) {
        const std::string label = c.a + " + " + c.b + " -> " + c.out;
        SCOPED_TRACE(label);
        const nlohmann::json out = join({c.a, c.b}, "chapters." + c.out);
        // The second input starts where the first one's stream 0 ends, as
        // ffprobe reads that stream; a chapter may be off by one of its
        // frames, which is what the join moves streams by.
        const nlohmann::json first = ffprobe(shelf_->get(c.a));
        ASSERT_FALSE(first["streams"].empty());
        double second_start = 0;
        for (const probed_packet &p : probe_packets(shelf_->get(c.a)))
            if (p.stream == 0)
                second_start = std::max(second_start, p.pts + p.duration);
        const bool video = first["streams"][0].value("codec_type", "") == "video";
        const double frame = video ? 1.0 / 25 : 1024.0 / 44100;

        struct chapter {
            std::string title;
            double start, end;
        };
        std::vector<chapter> expected;
        if (!c.lead.empty())
            expected.push_back({c.lead, 0, second_start});
        if (!first["chapters"].empty()) {
            // An MP4 chapter lasts until the next one starts.
            const bool back_to_back = c.out != "mkv";
            expected.push_back({"a1", 0, 0.5});
            expected.push_back({"a2", 0.5, back_to_back ? second_start : 1.0});
        }
        expected.push_back({"b1", second_start, second_start + 0.5});
        expected.push_back({"b2", second_start + 0.5, second_start + 1.0});

        ASSERT_TRUE(out.contains("chapters"));
        const nlohmann::json &chapters = out["chapters"];
        ASSERT_EQ(chapters.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].title);
            EXPECT_EQ(tag_of(chapters[i], "title"), expected[i].title);
            EXPECT_NEAR(seconds(chapters[i]["start_time"]), expected[i].start, frame + 1e-3);
            EXPECT_NEAR(seconds(chapters[i]["end_time"]), expected[i].end, frame + 1e-3);
        }
    }
}

TEST_F(CarriedStreams, FirstInputsCoverIsTheOnlyOne) {
    struct cover_case {
        std::string a, b, out;
        int covers;        // attached pictures in the output
        std::string codec; // the first input's
        int width;
    };
    // FFmpeg's MOV muxer writes cover art only in its MP4 family of modes.
    const std::vector<cover_case> cases = {
        {"part_a.m4b", "part_b.m4b", "m4a", 1, "png", 64},
        {"part_a.m4b", "part_b.m4b", "mp4", 1, "png", 64},
        {"part_a.m4b", "part_b.m4b", "mkv", 1, "png", 64},
        {"part_a.m4b", "part_b.m4b", "mov", 0, "", 0},
        {"song_a.mp3", "song_b.mp3", "mp3", 1, "mjpeg", 48},
        {"song_a.mp3", "song_b.mp3", "mp4", 1, "mjpeg", 48},
        {"song_a.mp3", "song_b.mp3", "mkv", 1, "mjpeg", 48},
    };
    for (const cover_case &c : cases) {
        SCOPED_TRACE(c.a + " + " + c.b + " -> " + c.out);
        // The parts' covers differ in codec or size; the check lets them be.
        const std::string list = shelf_->get(c.a) + "\n" + shelf_->get(c.b);
        const nlohmann::json verdict = parse_json(kestrin_check(list.c_str()));
        EXPECT_TRUE(verdict.value("compatible", false)) << verdict.dump();

        const nlohmann::json out = join({c.a, c.b}, "cover." + c.out);
        int covers = 0;
        for (const nlohmann::json &stream : out["streams"]) {
            if (!is_cover(stream))
                continue;
            ++covers;
            EXPECT_EQ(stream.value("codec_name", ""), c.codec);
            EXPECT_EQ(stream.value("width", 0), c.width);
        }
        EXPECT_EQ(covers, c.covers);
        EXPECT_NEAR(seconds(out["format"]["duration"]), 2.0, 0.15);
    }
}

TEST_F(CarriedStreams, CoverAndOtherVideoAtOneIndexDoNotMatch) {
    // A song's cover against a clip's picture at the same index.
    const std::string clip = shelf_->scratch("song_video.mkv");
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i sine=sample_rate=44100:duration=1 -f lavfi -i "
               "testsrc=size=48x48:rate=25:duration=1 -map 0 -map 1 -c:a libmp3lame -c:v mjpeg " +
               shell_quote(clip)));
    const std::string list = shelf_->get("song_a.mp3") + "\n" + clip;
    const nlohmann::json verdict = parse_json(kestrin_check(list.c_str()));
    EXPECT_EQ(verdict.value("reason", ""), "codec mismatch: file 2 stream 1") << verdict.dump();
}

// The worker's own judgement, for a later input changed since the check: a
// cover and a picture at one index are refused whichever input has which,
// though their codecs match.
TEST_F(CarriedStreams, WorkerRefusesACoverAgainstVideo) {
    const std::string clip = shelf_->scratch("song_video_worker.mkv");
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i sine=sample_rate=44100:duration=1 -f lavfi -i "
               "testsrc=size=48x48:rate=25:duration=1 -map 0 -map 1 -c:a libmp3lame -c:v mjpeg " +
               shell_quote(clip)));
    const std::string song = shelf_->get("song_a.mp3");
    for (const auto &[first, second] : {std::pair{song, clip}, std::pair{clip, song}}) {
        SCOPED_TRACE(first + " + " + second);
        const std::string out = shelf_->scratch("cover_against_video.mkv");
        std::filesystem::remove(out);
        join_job job({first, second}, out);
        job.run();
        EXPECT_EQ(job.state(), JOB_FAILED);
        EXPECT_EQ(job.error(), "codec mismatch in " + second);
        EXPECT_EQ(job.current_file(), 2);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(CarriedStreams, FirstInputsFontIsAttachedOnceWithItsTags) {
    for (const std::string kind : {"ttf", "xttf"}) {
        SCOPED_TRACE(kind);
        const std::string a = "font_a_" + kind + ".mkv", b = "font_b_" + kind + ".mkv";
        const nlohmann::json in = ffprobe(shelf_->get(a));
        const nlohmann::json out = join({a, b}, "font_" + kind + ".mkv");
        std::vector<nlohmann::json> attached;
        for (const nlohmann::json &stream : out["streams"])
            if (stream.value("codec_type", "") == "attachment")
                attached.push_back(stream);
        ASSERT_EQ(attached.size(), 1u);
        EXPECT_EQ(tag_of(attached[0], "filename"), "DejaVuSans.ttf");
        EXPECT_EQ(tag_of(attached[0], "mimetype"), tag_of(in["streams"][2], "mimetype"));
        EXPECT_EQ(attached[0].value("extradata_size", 0),
                  static_cast<int>(std::filesystem::file_size(FONTS + "DejaVuSans.ttf")));
        ASSERT_EQ(out["streams"].size(), 3u);
        EXPECT_EQ(stream_name(out["streams"][1]), "subtitle ass");
    }
}

TEST_F(CarriedStreams, StreamsTheOutputCannotStoreAreLeftOut) {
    struct left_out_case {
        std::string input, out;
        std::vector<std::string> streams; // the output's, as read back
        int64_t packets;                  // copied by the join of two copies
    };
    // Counted by hand from the fixtures: 1 s at 25 fps is 25 pictures; 1 s
    // of 44.1 kHz AAC is 45 frames with the encoder's priming one (45124
    // samples), which the second copy keeps back as unheard; the telemetry
    // track has 4 samples. The MP4 and MOV muxers make a timecode track of
    // their own for a video stream that carries a timecode tag.
    constexpr int64_t AV = 25 + 45 + 25 + 44, TELEMETRY = 2 * (25 + 4);
    const std::vector<left_out_case> cases = {
        {"timecode.mov", "mov", {"video h264", "audio aac", "data none tmcd"}, AV},
        {"timecode.mov", "mp4", {"video h264", "audio aac", "data none tmcd"}, AV},
        {"timecode.mov", "mkv", {"video h264", "audio aac"}, AV},
        {"timecode_first.mov", "mkv", {"video h264", "audio aac"}, AV},
        {"telemetry.mp4", "mp4", {"video h264", "data bin_data gpmd"}, TELEMETRY},
        {"telemetry.mp4", "mov", {"video h264", "data bin_data gpmd"}, TELEMETRY},
        {"telemetry.mp4", "ts", {"video h264", "data bin_data [6][0][0][0]"}, TELEMETRY},
        {"telemetry.mp4", "mkv", {"video h264"}, 2 * 25},
        {"chapters_a.mp4", "mkv", {"video h264", "audio aac"}, AV},
    };
    for (const left_out_case &c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.out);
        int64_t packets = 0;
        const std::string out_name = "left_out." + c.out;
        const nlohmann::json out = join({c.input, c.input}, out_name, &packets);
        std::vector<std::string> names;
        for (const nlohmann::json &stream : out["streams"])
            names.push_back(stream_name(stream));
        EXPECT_EQ(names, c.streams);
        if (c.input.starts_with("timecode") && c.out != "mkv") {
            ASSERT_FALSE(out["streams"].empty());
            EXPECT_EQ(tag_of(out["streams"][0], "timecode"), "10:00:00:00");
        }
        // Packets of a stream left out are not counted, nor written.
        EXPECT_EQ(packets, c.packets);
        std::size_t written = 0;
        for (const probed_packet &p : probe_packets(shelf_->scratch(out_name)))
            written += names[static_cast<std::size_t>(p.stream)] != "data none tmcd" ? 1 : 0;
        EXPECT_EQ(written, static_cast<std::size_t>(c.packets));
    }
}

// A stream left out gives no position: the progress follows the first one
// written, to the end of the joined picture.
TEST_F(CarriedStreams, ProgressFollowsTheFirstStreamWritten) {
    const std::string input = shelf_->get("timecode_first.mov");
    const std::string out = shelf_->scratch("progress.mkv");
    std::filesystem::remove(out);
    join_job job({input, input}, out);
    job.run();
    ASSERT_EQ(job.state(), JOB_DONE) << job.error();
    const nlohmann::json streams = ffprobe(input)["streams"];
    ASSERT_EQ(stream_name(streams[1]), "video h264");
    const double video_s = std::stod(streams[1].value("duration", "0"));
    EXPECT_NEAR(static_cast<double>(job.processed_ms()), 2 * 1000 * video_s, 100);
}

} // namespace
} // namespace kestrin::test
