// Arbitrary bytes as a media file: written to a file of the fuzzer's own
// folder, probed, checked as a list of itself twice and, when the check finds
// it joinable, joined with itself into that folder. Every text must be JSON,
// every job must end, and nothing may crash, leak or hang.
#include "promises.h"

#include "kestrin.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using kestrin::fuzz::broken;
using kestrin::fuzz::expect_json;

std::string work_dir, input_path, list;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // FFmpeg's messages about broken input would drown the fuzzer's own.
    av_log_set_level(AV_LOG_QUIET);
    work_dir = kestrin::fuzz::make_work_dir("media");
    input_path = work_dir + "/input";
    list = input_path + "\n" + input_path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(input_path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror("cannot write the input");
        std::exit(1);
    }

    const char *probe = kestrin_probe(input_path.c_str());
    expect_json(probe, "the probe's text is no JSON", "ok");
    if (std::strncmp(probe, "{\"ok\":true", 10) == 0)
        expect_json(probe, "a probe report without streams", "streams");

    const char *check = kestrin_check(list.c_str());
    expect_json(check, "the check's text is no JSON", "ok");
    if (!std::strstr(check, "\"compatible\":true"))
        return 0;

    static const char *const outputs[] = {"/out.mkv", "/out.mp4", "/out.ts"};
    const std::string out = work_dir + outputs[size % 3];
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    if (id < 0) {
        // The file was judged joinable a moment ago and nothing changed it.
        if (id != KESTRIN_UNREADABLE && id != KESTRIN_INCOMPATIBLE)
            broken("start refused a checked list", std::to_string(id).c_str());
        return 0;
    }
    kestrin::fuzz::finish_job(id, out);
    return 0;
}
