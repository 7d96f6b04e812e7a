// How far heard audio and video move apart over many joins. Twelve copies of
// a marker clip (black video with one white frame at 1.0 s, silence with a
// 60 ms tone at 1.0 s) are joined by the library and by ffmpeg's concat
// demuxer, each output is decoded as a player does, and every copy's
// audio-minus-video offset is compared with the single clip's.
//
//   sync_drift WORK   makes the clips and outputs in WORK (a fresh folder)
//                     and prints the table as Markdown
#include "support/test_support.h"
#include "worker/marker_probe.h"

#include <kestrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrin::test::find_markers;
using kestrin::test::marker_offsets;
using kestrin::test::marker_times;
using kestrin::test::run_command;
using kestrin::test::shell_quote;

constexpr int COPIES = 12;

// A phone clip in small: H.264 with B-frames and a real audio encoder's
// priming and padding, which is what moves sound against picture at a join.
std::string clip_command(const std::string &path, const char *audio_args) {
    return "ffmpeg -nostdin -hide_banner -loglevel error -y"
           " -f lavfi -i color=black:s=320x240:r=25:d=2 -f lavfi -i sine=f=1000:r=48000:d=2"
           " -filter_complex \"[0:v]drawbox=c=white:t=fill:enable='between(t,1,1.039)'[v];"
           "[1:a]volume='between(t,1,1.06)':eval=frame[a]\""
           " -map '[v]' -map '[a]' -c:v libx264 -bf 2 " +
           std::string(audio_args) + " " + shell_quote(path) + " 2>&1";
}

struct clip {
    const char *file;
    const char *label;
    const char *audio_args;
};
const clip CLIPS[] = {
    {"aac.mp4", "AAC in MP4", "-c:a aac"},
    {"opus.mkv", "Opus in MKV", "-c:a libopus"},
    {"aac.ts", "AAC in MPEG-TS", "-c:a aac"},
};

struct join_case {
    const char *clip_file;
    const char *out_ext;
    const char *out_label;
};
const join_case CASES[] = {
    {"aac.mp4", "mp4", "MP4"},  {"aac.mp4", "mkv", "MKV"},   {"aac.mp4", "ts", "MPEG-TS"},
    {"opus.mkv", "mkv", "MKV"}, {"aac.ts", "ts", "MPEG-TS"},
};

const char *label_of(const char *file) {
    for (const clip &c : CLIPS)
        if (std::string(file) == c.file)
            return c.label;
    return file;
}

// Joins through the public functions, as any caller would; empty when done,
// else what went wrong.
std::string library_join(const std::vector<std::string> &inputs, const std::string &out) {
    std::string list;
    for (const std::string &in : inputs)
        list += (list.empty() ? "" : "\n") + in;
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    if (id < 0)
        return "kestrin_start refused the join: " + std::to_string(id);
    int32_t state = kestrin_status(id);
    while (state == JOB_PENDING || state == JOB_RUNNING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = kestrin_status(id);
    }
    std::string error = state == JOB_DONE ? "" : std::string(kestrin_result(id));
    kestrin_free(id);
    return error;
}

std::string ffmpeg_join(const std::vector<std::string> &inputs, const std::string &out) {
    const std::string list = out + ".concat";
    std::FILE *f = std::fopen(list.c_str(), "w");
    if (!f)
        return "cannot write " + list;
    for (const std::string &in : inputs)
        std::fprintf(f, "file %s\n", shell_quote(in).c_str());
    std::fclose(f);
    std::string log;
    const int rc =
        run_command("ffmpeg -nostdin -v error -y -f concat -safe 0 -i " + shell_quote(list) +
                        " -map 0 -c copy " + shell_quote(out) + " 2>&1",
                    &log);
    return rc == 0 ? "" : "ffmpeg concat failed: " + log;
}

// Signed milliseconds to a tenth; what rounds to zero has no sign.
std::string ms(double seconds) {
    const double v = seconds * 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, std::fabs(v) < 0.05 ? "%.1f ms" : "%+.1f ms",
                  std::fabs(v) < 0.05 ? 0.0 : v);
    return buf;
}

// The largest move of a copy's offset from the clip's own, with its sign and
// the copy it happens at, then the spread of the copies' offsets (largest
// minus smallest), which tells a constant shift from one that adds up over
// the joins; or why there is none.
struct drift {
    std::string moved, spread;
};

drift measure_drift(const std::string &path, double own) {
    const marker_times times = find_markers(path);
    if (!times.ok)
        return {times.error, ""};
    const std::vector<double> offsets = marker_offsets(times);
    if (offsets.size() != static_cast<std::size_t>(COPIES))
        return {"n/a (" + std::to_string(times.video.size()) + " white frames, " +
                    std::to_string(times.audio.size()) + " tones)",
                ""};
    std::size_t worst = 0;
    double low = offsets[0], high = offsets[0];
    for (std::size_t k = 1; k < offsets.size(); ++k) {
        if (std::fabs(offsets[k] - own) > std::fabs(offsets[worst] - own))
            worst = k;
        low = std::min(low, offsets[k]);
        high = std::max(high, offsets[k]);
    }
    char spread[32];
    std::snprintf(spread, sizeof spread, "%.1f ms", (high - low) * 1000);
    return {ms(offsets[worst] - own) + " (copy " + std::to_string(worst + 1) + ")", spread};
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sync_drift WORK\n");
        return 2;
    }
    // ffmpeg reads the paths of a concat list relative to the list.
    const std::string work = std::filesystem::absolute(argv[1]).string();
    for (const clip &c : CLIPS) {
        std::string log;
        if (run_command(clip_command(work + "/" + c.file, c.audio_args), &log) != 0) {
            std::fprintf(stderr, "sync_drift: cannot make %s: %s\n", c.file, log.c_str());
            return 1;
        }
    }
    int failed = 0;
    std::printf("| inputs | output | clip's own offset | library: drift | library: spread | "
                "ffmpeg concat: drift | ffmpeg concat: spread |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const join_case &j : CASES) {
        const std::string input = work + "/" + j.clip_file;
        const marker_times single = find_markers(input);
        const std::vector<double> own = marker_offsets(single);
        if (own.size() != 1) {
            std::fprintf(stderr, "sync_drift: no single marker in %s %s\n", input.c_str(),
                         single.error.c_str());
            return 1;
        }
        const std::vector<std::string> inputs(COPIES, input);
        const std::string stem = work + "/" + std::string(j.clip_file) + "-to";
        drift cells[2];
        const std::string outs[2] = {stem + "-library." + j.out_ext, stem + "-ffmpeg." + j.out_ext};
        const std::string errors[2] = {library_join(inputs, outs[0]), ffmpeg_join(inputs, outs[1])};
        for (int t = 0; t < 2; ++t) {
            if (!errors[t].empty()) {
                std::fprintf(stderr, "sync_drift: %s\n", errors[t].c_str());
                cells[t] = {"join failed", ""};
                failed = 1;
            } else {
                cells[t] = measure_drift(outs[t], own[0]);
            }
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", label_of(j.clip_file), j.out_label,
                    ms(own[0]).c_str(), cells[0].moved.c_str(), cells[0].spread.c_str(),
                    cells[1].moved.c_str(), cells[1].spread.c_str());
    }
    return failed;
}
