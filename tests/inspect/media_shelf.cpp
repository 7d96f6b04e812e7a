/*
 * Makes the tests' media files on demand and remembers where they are. A static catalogue ties
 * each name to a file name and a recipe; media_shelf::get looks the name up among the files
 * already made, otherwise runs the recipe in the shelf's own folder and stores the path. Some
 * recipes call get again for the file they cut or rewrite, so one request can make several files,
 * sources first. Recipes must therefore not depend on each other in a circle, or get would recurse
 * without end.
 */
#include "inspect/media_shelf.h"

#include "inspect/structural_fixtures.h"

#include <functional>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace kestrin::test {
namespace {

// Tiny and short: the suites make these on a two-core machine.
clip_spec av_clip() {
    clip_spec shape;
    shape.seconds = 0.4;
    shape.width = 64;
    shape.height = 48;
    return shape;
}

// Variants start from av_clip and differ from av only in what change touches, so a test that
// compares the two meets just that difference. Change is a plain function pointer, so the lambdas
// passed here cannot capture anything.
bool make_av(const std::string &path, void (*change)(clip_spec &)) {
    clip_spec shape = av_clip();
    change(shape);
    return make_clip(path, shape);
}

// The parentheses select the constructor that makes n copies. n must not be negative: converted to
// a size it would be huge and the constructor would throw.
std::vector<stream_kind> subtitles(int n) {
    return std::vector<stream_kind>(n, stream_kind::subrip);
}

// Needs n of at least 9, since the index is not checked. With 9 the ASS stream is the last one;
// with 10 a SubRip stream follows it.
std::vector<stream_kind> with_ass_at_8(int n) {
    std::vector<stream_kind> kinds = subtitles(n);
    kinds[8] = stream_kind::ass;
    return kinds;
}

// Keeps the first `bytes` of another shelf file.
bool cut(media_shelf &shelf, const std::string &from, std::size_t bytes, const std::string &to) {
    const std::string whole = read_file(shelf.get(from));
    // An equal size is refused too, so a successful cut has dropped at least one byte.
    if (whole.size() <= bytes) {
        ADD_FAILURE() << from << " is too short to cut";
        return false;
    }
    write_file(to, whole.substr(0, bytes));
    return true;
}

// The shelf is passed to make so that a recipe can fetch the file it derives from; the string is
// the full path to write.
struct maker {
    const char *file;
    std::function<bool(media_shelf &, const std::string &)> make;
};

// Built on the first call and shared by all shelves. It holds recipes only; the paths of finished
// files belong to each shelf.
const std::map<std::string, maker> &catalogue() {
    static const std::map<std::string, maker> entries = {
        {"av",
         {"av.mp4",
          [](media_shelf &, const std::string &p) { return make_av(p, [](clip_spec &) {}); }}},
        {"av_small",
         {"av_small.mp4",
          [](media_shelf &, const std::string &p) {
              // The comma joins two assignments in one statement: 48x32 in place of av's 64x48.
              return make_av(p, [](clip_spec &s) { s.width = 48, s.height = 32; });
          }}},
        {"av_44k",
         {"av_44k.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) { s.sample_rate = 44100; });
          }}},
        {"av_mono",
         {"av_mono.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) { s.channels = 1; });
          }}},
        {"av_mpeg4",
         {"av_mpeg4.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) { s.video_codec = "mpeg4"; });
          }}},
        // H.264 pictures cropped at their left and top, smaller than the
        // size the container gives.
        {"av_cropped",
         {"av_cropped.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  // The filter edits the cropping fields in the H.264 headers without encoding
                  // again. Of the 64x48 picture, 64 - 16 = 48 columns and 48 - 8 = 40 rows remain
                  // visible.
                  s.extra_args = {"-bsf:v", "h264_metadata=crop_left=16:crop_top=8"};
              });
          }}},
        {"av_cropped_mkv",
         {"av_cropped.mkv",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.extra_args = {"-bsf:v", "h264_metadata=crop_left=16:crop_top=8"};
              });
          }}},
        // Pictures and sound one output header cannot describe beside av's.
        {"av_10bit",
         {"av_10bit.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) { s.extra_args = {"-pix_fmt yuv420p10le"}; });
          }}},
        {"av_444",
         {"av_444.mkv",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) { s.extra_args = {"-pix_fmt yuv444p"}; });
          }}},
        {"av_aspect_2",
         {"av_aspect_2.mp4",
          [](media_shelf &, const std::string &p) {
              // Pixels twice as wide as high: the stored size stays 64x48, but it is shown in the
              // proportions of 128x48.
              return make_av(p, [](clip_spec &s) { s.extra_args = {"-vf setsar=2/1"}; });
          }}},
        {"av_top_first",
         {"av_top_first.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.extra_args = {"-flags +ildct+ilme -x264-params tff=1"};
              });
          }}},
        {"av_bt709",
         {"av_bt709.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  // These settings only label the stream's colours; the samples are not converted.
                  s.extra_args = {"-x264-params colorprim=bt709:transfer=bt709:colormatrix=bt709"};
              });
          }}},
        {"av_hdr10",
         {"av_hdr10.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.extra_args = {
                      "-x264-params colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc"};
              });
          }}},
        {"av_baseline",
         {"av_baseline.mp4",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  // The Baseline profile has no B-frames, so they are turned off to match it.
                  s.bframes = 0;
                  s.extra_args = {"-profile:v baseline -level 2.1"};
              });
          }}},
        {"av_high_4",
         {"av_high_4.mp4",
          [](media_shelf &, const std::string &p) {
              // The 8x8 transform is what needs High: x264 writes the lowest profile that covers
              // the tools in use, so without it the stream could be marked Main.
              return make_av(p, [](clip_spec &s) { s.extra_args = {"-profile:v high -level 4.0 -x264-params 8x8dct=1"}; });
          }}},
        {"flac_16",
         {"flac_16.flac",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.video_codec.clear();
                  s.audio_codec = "flac";
                  s.extra_args = {"-sample_fmt s16"};
              });
          }}},
        {"flac_24",
         {"flac_24.flac",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.video_codec.clear();
                  s.audio_codec = "flac";
                  // FFmpeg has no 24-bit sample format, so 24-bit sound reaches the FLAC encoder
                  // in 32-bit samples.
                  s.extra_args = {"-sample_fmt s32"};
              });
          }}},
        {"flac_5_1",
         {"flac_5_1.flac",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.video_codec.clear();
                  s.audio_codec = "flac";
                  s.channels = 6;
                  s.extra_args = {"-channel_layout 5.1"};
              });
          }}},
        {"flac_5_1_side",
         {"flac_5_1_side.flac",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.video_codec.clear();
                  s.audio_codec = "flac";
                  s.channels = 6;
                  // Six channels as in flac_5_1, but with the surround pair at the sides instead
                  // of the back, so the channel count alone cannot tell the two apart.
                  s.extra_args = {"-channel_layout '5.1(side)'"};
              });
          }}},
        {"av_init_segment",
         {"av_init_segment.mp4",
          [](media_shelf &s, const std::string &p) { return write_init_segment(s.get("av"), p); }}},
        {"av_mpegh",
         {"av_mpegh.mp4",
          [](media_shelf &s, const std::string &p) { return write_mpegh_entry(s.get("av"), p); }}},
        {"mpeg2",
         {"mpeg2.ts",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.video_codec = "mpeg2video";
                  s.audio_codec = "mp2";
              });
          }}},
        {"mpeg2_unsized",
         {"mpeg2_unsized.ts",
          [](media_shelf &s, const std::string &p) { return write_unsized_mpeg2(s.get("mpeg2"), p); }}},
        {"video_12_5",
         {"video_12_5.mkv",
          [](media_shelf &, const std::string &p) {
              return make_av(p, [](clip_spec &s) {
                  s.audio_codec.clear();
                  // A rate that is not a whole number: each frame lasts 80 ms, so 0.4 s holds
                  // five.
                  s.extra_args = {"-r", "12.5"};
              });
          }}},
        {"subs2",
         {"subs2.mkv",
          [](media_shelf &, const std::string &p) { return write_streams(p, subtitles(2)); }}},
        {"subs3",
         {"subs3.mkv",
          [](media_shelf &, const std::string &p) { return write_streams(p, subtitles(3)); }}},
        {"subs9_ass8",
         {"subs9_ass8.mkv",
          [](media_shelf &, const std::string &p) { return write_streams(p, with_ass_at_8(9)); }}},
        {"subs10",
         {"subs10.mkv",
          [](media_shelf &, const std::string &p) { return write_streams(p, subtitles(10)); }}},
        {"subs10_ass8",
         {"subs10_ass8.mkv",
          [](media_shelf &, const std::string &p) {
              std::vector<stream_kind> kinds = with_ass_at_8(10);
              // Streams 8 and 9 are both ASS here, so this file differs from subs10 in two places,
              // the first at index 8.
              kinds[9] = stream_kind::ass;
              return write_streams(p, kinds);
          }}},
        {"subs12",
         {"subs12.mkv",
          [](media_shelf &, const std::string &p) { return write_streams(p, subtitles(12)); }}},
        {"subs_attachment",
         {"subs_attachment.mkv",
          [](media_shelf &, const std::string &p) {
              return write_streams(p, {stream_kind::subrip, stream_kind::attachment});
          }}},
        {"klv.ts",
         {"klv.ts",
          [](media_shelf &, const std::string &p) {
              // Also the source that no_stream_info is cut from.
              return write_streams(p, {stream_kind::klv_data});
          }}},
        {"streamless_a",
         {"streamless_a.ffmeta",
          [](media_shelf &, const std::string &p) { return write_streamless(p); }}},
        {"streamless_b",
         {"streamless_b.ffmeta",
          [](media_shelf &, const std::string &p) { return write_streamless(p); }}},
        // 17672 samples at 44100 Hz last 400725 µs: 400 ms each once truncated,
        // but 801 ms if the microseconds of two were added first.
        {"wav_a",
         {"wav_a.wav",
          [](media_shelf &, const std::string &p) { return write_wav(p, 44100, 1, 17672); }}},
        {"wav_b",
         {"wav_b.wav",
          [](media_shelf &, const std::string &p) { return write_wav(p, 44100, 1, 17672); }}},
        {"many",
         {"many.mkv",
          [](media_shelf &, const std::string &p) { return write_streams(p, subtitles(700)); }}},
        {"garbage",
         {"garbage.mp4",
          [](media_shelf &, const std::string &p) {
              std::string bytes;
              // A fixed seed gives the same bytes on every run. The multiplication wraps, as
              // unsigned arithmetic may, and the top byte is taken because the low bits of such a
              // generator repeat quickly. The first byte is 0, as 12345 is below 2^24.
              for (unsigned i = 0, x = 12345; i < 4096; ++i, x = x * 1103515245u + 12345u)
                  bytes.push_back(static_cast<char>(x >> 24));
              write_file(p, bytes);
              return true;
          }}},
        {"empty",
         {"empty.mp4",
          [](media_shelf &, const std::string &p) {
              write_file(p, "");
              return true;
          }}},
        // The clip's index sits at its end, so the first half cannot be opened.
        {"truncated",
         {"truncated.mp4",
          [](media_shelf &s,
             const std::string &p) { return cut(s, "av", read_file(s.get("av")).size() / 2, p); }}},
        // Two transport packets (service and program tables) and no stream
        // map: the file opens, but no stream can be found.
        {"no_stream_info",
         {"no_stream_info.ts",
          [](media_shelf &s, const std::string &p) { return cut(s, "klv.ts", 2 * 188, p); }}},
    };
    return entries;
}

} // namespace

// The log level is global to libavutil, so this silences every user of that library in the
// process, not just the shelf.
void quiet_ffmpeg() {
    av_log_set_level(AV_LOG_QUIET);
}

// The reference returned points into made_, so that container must keep its elements in place when
// later files are added.
const std::string &media_shelf::get(const std::string &name) {
    auto made = made_.find(name);
    if (made != made_.end())
        return made->second;
    const auto entry = catalogue().find(name);
    if (entry == catalogue().end()) {
        ADD_FAILURE() << "no shelf entry " << name;
        // Static, so that the empty string returned for an unknown name outlives the call. The
        // failure recorded above does not stop the test by itself.
        static const std::string none;
        return none;
    }
    const std::string path = dir_.file(entry->second.file);
    // Runs before the path is stored, as the recipe may itself call get and add its sources to
    // made_. The path is stored whatever the recipe returns, so later calls for this name do not
    // run it again.
    entry->second.make(*this, path);
    return made_.emplace(name, path).first->second;
}

} // namespace kestrin::test
