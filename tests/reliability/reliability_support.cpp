/*
 * Makes clips, runs joins to their end through the public kestrin calls, and measures what a join
 * leaves behind. join_to_end ties those calls together: it hands over a path list, polls until a
 * final state, parses the result text and only then frees the job. Folder pictures, thread counts
 * and heap counts are plain readings, which a test takes before and after a run and compares
 * itself. Where a clip name, a JSON text or a start is not as expected, the helper records a test
 * failure and still returns a fallback value, so the calling test goes on.
 */
#include "reliability/reliability_support.h"

#include "kestrin.h"

extern "C" {
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime counts the bytes in use itself (gcc ships no header
// for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define KESTRIN_SANITIZER_HEAP 1
#else
#include <malloc.h>
#endif

namespace kestrin::test {

namespace {

clip_spec tiny(double seconds) {
    clip_spec shape;
    shape.seconds = seconds;
    shape.width = 96;
    shape.height = 64;
    shape.sample_rate = 16000;
    shape.channels = 1;
    return shape;
}

// An unknown name fails the test but still gets the plain half-second shape. late_index.mp4 shares
// that shape too: without the faststart flag the index stays last.
clip_spec spec_for(const std::string &name) {
    clip_spec shape = tiny(0.5);
    if (name == "av.mp4")
        shape.extra_args = {"-movflags", "+faststart"};
    else if (name == "v.mkv")
        shape.audio_codec.clear();
    else if (name == "mpeg4.mkv")
        shape.video_codec = "mpeg4";
    else if (name == "long.mkv")
        shape = tiny(2.0);
    else if (name != "av.mkv" && name != "late_index.mp4")
        ADD_FAILURE() << "no clip called " << name;
    return shape;
}

std::string describe(const std::filesystem::directory_entry &entry) {
    std::error_code ec;
    // symlink_status looks at the entry itself; status would follow a link and describe its
    // target. The prefixes keep a file whose content is "dir" apart from a folder.
    const auto status = entry.symlink_status(ec);
    if (std::filesystem::is_symlink(status))
        return "link:" + std::filesystem::read_symlink(entry.path(), ec).string();
    if (std::filesystem::is_directory(status))
        return "dir";
    if (std::filesystem::is_regular_file(status))
        return "file:" + read_file(entry.path().string());
    return "special";
}

} // namespace

const std::string &tiny_clips::get(const std::string &name) {
    if (auto it = made_.find(name); it != made_.end())
        return it->second;
    const std::string path = dir_.file(name);
    make_clip(path, spec_for(name));
    // The returned reference stays valid while more clips are added, because std::map does not
    // move its nodes on insertion.
    return made_.emplace(name, path).first->second;
}

// Any value but pending and running ends the wait, so an id whose status is -1 returns at once.
int wait_final(int32_t id) {
    for (;;) {
        const int state = kestrin_status(id);
        if (state != JOB_PENDING && state != JOB_RUNNING)
            return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

nlohmann::json parse_bytes_json(const char *text) {
    std::string lifted;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 0x80) {
            lifted += static_cast<char>(*p);
        } else {
            // Writes the byte as the two-byte UTF-8 form of its code point, since the JSON parser
            // rejects invalid UTF-8: 0xff becomes 0xC3 (0xC0 | 3) and 0xBF (0x80 | 0x3F). Bytes
            // that were already valid UTF-8 are lifted one by one as well.
            lifted += static_cast<char>(0xC0 | (*p >> 6));
            lifted += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    try {
        return nlohmann::json::parse(lifted);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not JSON: " << e.what() << "\n" << text;
        return nullptr;
    }
}

std::string bytes_of(const nlohmann::json &value) {
    if (!value.is_string()) {
        ADD_FAILURE() << "not a string: " << value.dump();
        return {};
    }
    const std::string lifted = value.get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i < lifted.size(); ++i) {
        const auto c = static_cast<unsigned char>(lifted[i]);
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < lifted.size()) {
            bytes += static_cast<char>(((c & 0x03) << 6) | (lifted[i + 1] & 0x3F));
            ++i;
        } else {
            bytes += static_cast<char>(c);
        }
    }
    return bytes;
}

// The comparison is unsigned, since bytes from 0x80 up would be negative in a signed char and be
// dropped. 0x7f is kept.
std::string without_controls(const std::string &text) {
    std::string kept;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20)
            kept += c;
    return kept;
}

std::string ffmpeg_error_text(int code) {
    char text[128];
    av_strerror(code, text, sizeof text);
    return text;
}

bool documented_job_error(const std::string &text) {
    static const char *const prefixes[] = {
        "cannot open ",
        "no stream info: ",
        "cannot create output",
        "new stream failed",
        "param copy failed",
        "cannot open output file",
        "write header failed",
        "oom",
        "stream count mismatch in ",
        "codec mismatch in ",
        "codec parameters differ in ",
        "stream groups differ in ",
        "write frame failed (file ",
        "write trailer failed",
    };
    for (const char *prefix : prefixes)
        if (text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// A folder that cannot be opened gives an empty picture, and an error midway ends the walk with
// the entries found so far. Links to folders are not entered.
folder_picture picture_of(const std::string &folder) {
    folder_picture picture;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        picture[it->path().string()] = describe(*it);
    return picture;
}

// A renamed entry shows up twice, as gone under its old path and as new under the other.
std::vector<std::string> changed_entries(const folder_picture &before,
                                         const folder_picture &after) {
    std::vector<std::string> changed;
    for (const auto &[name, what] : before) {
        auto it = after.find(name);
        if (it == after.end())
            changed.push_back(name + " (gone)");
        else if (it->second != what)
            changed.push_back(name + " (changed)");
    }
    for (const auto &[name, what] : after)
        if (!before.count(name))
            changed.push_back(name + " (new)");
    return changed;
}

// Linux lists one entry per thread here; an unreadable folder counts as 0.
int thread_count() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

std::size_t heap_in_use() {
#ifdef KESTRIN_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

bool heap_is_counted() {
#ifdef __SANITIZE_THREAD__
    return false;
#else
    return true;
#endif
}

std::size_t heap_slack() {
#ifdef KESTRIN_SANITIZER_HEAP
    return 0;
#else
    return 64;
#endif
}

void copy_file(const std::string &from, const std::string &to, std::optional<std::size_t> bytes) {
    std::string data = read_file(from);
    // Only ever shortens: a limit beyond the file's size copies it whole instead of padding it
    // with zeros, and a limit of 0 writes an empty file.
    if (bytes && *bytes < data.size())
        data.resize(*bytes);
    write_file(to, data);
}

std::string path_list(const std::vector<std::string> &paths) {
    std::string list;
    for (const std::string &p : paths)
        list += p + "\n";
    return list;
}

join_outcome join_to_end(const std::vector<std::string> &inputs, const std::string &out,
                         bool free_after) {
    join_outcome outcome;
    outcome.id = kestrin_start(path_list(inputs).c_str(), out.c_str());
    // A refused start has no job to wait for or free; the outcome keeps the negative id, state -1
    // and a null result.
    if (outcome.id < 0) {
        ADD_FAILURE() << "start refused with " << outcome.id;
        return outcome;
    }
    outcome.state = wait_final(outcome.id);
    // Parsed into a value of its own before the job is freed, so the outcome does not depend on
    // the job's text.
    outcome.result = parse_bytes_json(kestrin_result(outcome.id));
    if (free_after)
        kestrin_free(outcome.id);
    return outcome;
}

} // namespace kestrin::test
