// What the media targets hold every run to, and the private folder each one
// works in.
#include "promises.h"

#include "json_shape.h"

#include "kestrin.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kestrin::fuzz {
namespace {

// Kept at file level because an atexit handler takes no arguments; it holds one folder, the last
// one made.
std::string work_dir;

void remove_work_dir() {
    // With an error code, a failed removal is ignored instead of throwing during exit.
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
}

} // namespace

void broken(const char *what, const char *text) {
    std::fprintf(stderr, "broken promise: %s\n%s\n", what, text ? text : "(null)");
    std::abort();
}

void expect_json(const char *text, const char *what, const char *key) {
    std::string keys;
    if (!text || !json_object_shape(text, &keys))
        broken(what, text);
    if (keys.find(std::string(key) + "\n") == std::string::npos)
        broken("a key is missing", text);
}

void finish_job(int32_t id, const std::string &out) {
    int32_t state;
    while ((state = kestrin_status(id)) == JOB_PENDING || state == JOB_RUNNING)
        usleep(200);
    expect_json(kestrin_progress(id), "the progress text is no JSON", "percent");
    // Copied, because freeing the job makes its texts invalid and the report below still needs
    // this one.
    const std::string result = kestrin_result(id);
    expect_json(result.c_str(), "the result text is no JSON", "ok");
    kestrin_free(id);
    // Looked at only after kestrin_free has waited for the worker, so the job can no longer change
    // the path.
    if (state != JOB_DONE && std::filesystem::exists(out))
        broken("a join that did not complete left its output", result.c_str());
    std::remove(out.c_str());
}

std::string make_work_dir(const char *name) {
    std::string pattern = std::string("/tmp/kestrin-fuzz-") + name + "-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be writable and afterwards holds the
    // real path.
    if (!mkdtemp(pattern.data())) {
        std::perror("cannot make the fuzzer's folder");
        std::exit(1);
    }
    work_dir = pattern;
    std::atexit(remove_work_dir);
    return work_dir;
}

} // namespace kestrin::fuzz
