// Arbitrary bytes as the later input of a join whose first input is a fixed,
// valid clip: the first byte picks the clip's shape (codec and framing), the
// rest is the later file. Whatever the bytes, every text must be JSON, every
// job must end, a job that does not complete must leave its output path
// missing, and no temporary output may stay in the folder.
#include "promises.h"

#include "kestrin.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using kestrin::fuzz::broken;
using kestrin::fuzz::expect_json;

// One shape: the first input (a clip that scripts/fuzz.sh makes) and the
// two outputs a join of that shape is written into, chosen by the input's
// size.
struct shape {
    const char *first;
    const char *outputs[2];
};
constexpr shape shapes[] = {
    {"later-h264-avcc.mp4", {"out.mp4", "out.mkv"}},
    {"later-h264-annexb.ts", {"out.ts", "out.mkv"}},
    {"later-hevc.mkv", {"out.mkv", "out.ts"}},
    {"later-aac.m4a", {"out.m4a", "out.mkv"}},
    {"later-vorbis.mka", {"out.mka", "out.ogg"}},
    // Not into MP4: FFmpeg 5.1's MP4 muxer leaks on the crowded Opus
    // timestamps a damaged later input gives (docs/reliability.md), which
    // would stop every run on a leak that is not ours.
    {"later-opus.mka", {"out.mka", "out.ogg"}},
    {"later-flac.mka", {"out.mka", "out.flac"}},
};
constexpr std::size_t shape_count = sizeof shapes / sizeof shapes[0];

std::string work_dir, clips_dir, later_path;

// Anything in the work folder but the later input is left over by a job.
void expect_only_input() {
    for (const auto &entry : std::filesystem::directory_iterator(work_dir))
        if (entry.path() != later_path)
            broken("a job left a file behind", entry.path().c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *clips = std::getenv("KESTRIN_FUZZ_CLIPS");
    if (!clips) {
        std::fprintf(stderr, "KESTRIN_FUZZ_CLIPS must name the folder of the first inputs\n");
        std::exit(1);
    }
    clips_dir = clips;
    for (const shape &s : shapes)
        if (!std::filesystem::exists(clips_dir + "/" + s.first)) {
            std::fprintf(stderr, "missing first input %s in %s\n", s.first, clips);
            std::exit(1);
        }
    // FFmpeg's messages about broken input would drown the fuzzer's own.
    av_log_set_level(AV_LOG_QUIET);
    work_dir = kestrin::fuzz::make_work_dir("later");
    later_path = work_dir + "/later";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const shape &s = shapes[data[0] % shape_count];
    std::FILE *f = std::fopen(later_path.c_str(), "wb");
    if (!f || std::fwrite(data + 1, 1, size - 1, f) != size - 1 || std::fclose(f) != 0) {
        std::perror("cannot write the input");
        std::exit(1);
    }

    const std::string list = clips_dir + "/" + s.first + "\n" + later_path;
    const std::string out = work_dir + "/" + s.outputs[size % 2];
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    if (id < 0) {
        if (id != KESTRIN_UNREADABLE && id != KESTRIN_INCOMPATIBLE)
            broken("start refused a list of two readable paths", std::to_string(id).c_str());
        expect_only_input();
        return 0;
    }
    kestrin::fuzz::finish_job(id, out);
    expect_only_input();
    return 0;
}
