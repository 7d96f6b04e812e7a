/*
 * Makes test clips with ffmpeg, follows jobs by polling kestrin_status, and reads or writes the
 * shared table g_sessions directly. Hand-filled records have no worker thread, and the clean-up
 * relies on that to choose between kestrin_free and clearing the slot itself. Failures are
 * recorded through GoogleTest while the helpers still return a value, so a caller goes on unless
 * it checks.
 */
#include "jobs/job_support.h"

#include "kestrin.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace kestrin::test {
namespace {

// A job that never ends would stall the run; ten minutes is far beyond any
// job these tests start, even under ThreadSanitizer.
constexpr int MAX_POLLS = 600000;

void pause_a_moment() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool make_long_clip(const std::string &path, const std::string &seed) {
    clip_spec second;
    second.width = 64;
    second.height = 48;
    second.fps = 250;
    second.sample_rate = 8000;
    second.channels = 1;
    if (!make_clip(seed, second))
        return false;
    std::string log;
    // The seed is played once and then 29 times more, 30 in all, and the stream copy means only
    // the seed is ever encoded. Error output is joined to standard output so that it lands in the
    // log.
    const int rc = run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 29 "
                               "-i " +
                                   shell_quote(seed) + " -c copy " + shell_quote(path) + " 2>&1",
                               &log);
    if (rc != 0)
        ADD_FAILURE() << "looping the clip failed: " << log;
    return rc == 0;
}

void copy_field(char *field, const std::string &text) {
    // The strict limit leaves room for the terminating zero copied below. A failed assertion
    // leaves only this function, with the field untouched.
    ASSERT_LT(text.size(), PATH_SLOT) << "text too long for a record field";
    std::memcpy(field, text.c_str(), text.size() + 1);
}

} // namespace

const std::string &job_clips::get(const std::string &name) {
    if (auto it = made_.find(name); it != made_.end())
        return it->second;
    const std::string path = dir_.file(name);
    clip_spec shape;
    shape.width = 64;
    shape.height = 48;
    shape.sample_rate = 8000;
    shape.channels = 1;
    if (name == "short.mp4") {
        make_clip(path, shape);
    } else if (name == "short_mpeg4.mp4") {
        shape.video_codec = "mpeg4";
        make_clip(path, shape);
    } else if (name == "long.mp4") {
        make_long_clip(path, dir_.file("long_seed.mp4"));
    } else {
        ADD_FAILURE() << "no clip named " << name;
    }
    // The name is recorded whether or not the clip could be made, so a failed attempt is not
    // repeated. The returned reference stays valid as more clips are added, because map entries do
    // not move.
    return made_.emplace(name, path).first->second;
}

std::string path_list(const std::vector<std::string> &paths) {
    std::string list;
    for (const std::string &path : paths) {
        if (!list.empty())
            list += '\n';
        list += path;
    }
    return list;
}

std::vector<std::string> copies(const std::string &path, int n) {
    return std::vector<std::string>(static_cast<std::size_t>(n), path);
}

int32_t wait_final(int32_t id) {
    for (int i = 0; i < MAX_POLLS; ++i) {
        const int32_t state = kestrin_status(id);
        if (state < 0 || is_final_state(state))
            return state;
        pause_a_moment();
    }
    ADD_FAILURE() << "job " << id << " never ended";
    return kestrin_status(id);
}

int32_t wait_copying(int32_t id) {
    for (int i = 0; i < MAX_POLLS; ++i) {
        const int32_t state = kestrin_status(id);
        if (state < 0 || is_final_state(state))
            return state;
        // Running alone is not enough, as a job may not have handed over a packet yet. The slot is
        // indexed only after the status call has ruled out an invalid id.
        if (state == JOB_RUNNING && g_sessions[id].packets.load() > 0)
            return state;
        // Sleeping a millisecond here could step over the whole copy of a short job. MAX_POLLS
        // therefore counts turns, not milliseconds.
        std::this_thread::yield();
    }
    ADD_FAILURE() << "job " << id << " never began copying";
    return kestrin_status(id);
}

int64_t probed_duration_ms(const std::string &path) {
    std::string out;
    if (run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                        shell_quote(path),
                    &out) != 0) {
        ADD_FAILURE() << "ffprobe failed on " << path;
        return -1;
    }
    // Seconds with six decimals: the milliseconds are the first three, read
    // as text so that no rounding of a double can move them.
    const std::size_t dot = out.find('.');
    // For 1.023000 the text is 023, read in base 10 as 23, and the result is 1023. Output without
    // a dot counts as 000.
    std::string millis = dot == std::string::npos ? std::string() : out.substr(dot + 1, 3);
    millis.resize(3, '0');
    return std::strtoll(out.c_str(), nullptr, 10) * 1000 +
           std::strtoll(millis.c_str(), nullptr, 10);
}

std::string path_of_length(const std::string &base, std::size_t length, const std::string &tail) {
    std::string dir = base;
    // Each folder adds 151 bytes with its slash, so at least 51 remain after the last one, and the
    // final name stays within 200. From a 20-byte base to length 500, dir grows to 171 and then
    // 322, leaving 178 for the slash, the name and the tail. The length must exceed the base by at
    // least the tail and a slash, since the sizes are unsigned.
    while (length - dir.size() > 201)
        dir += "/" + std::string(150, 'd');
    std::filesystem::create_directories(dir);
    const std::size_t name = length - dir.size() - 1 - tail.size();
    return dir + "/" + std::string(name, 'n') + tail;
}

void fill_record(int32_t id, const record_image &image) {
    session &s = g_sessions[id];
    // Rebuilding the record in place also resets fields the image does not carry. The slot must
    // not belong to a running job, whose worker would lose its record.
    std::destroy_at(&s);
    std::construct_at(&s);
    s.in_use = 1;
    s.state.store(image.state);
    for (std::size_t i = 0; i < image.paths.size() && i < MAX_FILES; ++i)
        copy_field(s.paths[i], image.paths[i]);
    s.n_files = static_cast<int32_t>(image.paths.size());
    copy_field(s.out_path, image.out_path);
    s.current_file.store(image.current_file);
    s.processed_ms.store(image.processed_ms);
    s.total_ms = image.total_ms;
    s.packets.store(image.packets);
    s.out_size_bytes.store(image.out_size_bytes);
    s.elapsed_ms.store(image.elapsed_ms);
    // A text that is too long ends the function here, leaving the fields below at their initial
    // values.
    ASSERT_LT(image.error.size(), ERROR_CAP);
    std::memcpy(s.error, image.error.c_str(), image.error.size() + 1);
    s.written_ms.store(image.written_ms);
    for (const record_image::ended &e : image.endings) {
        // Files count from 1 and the array from 0, so an entry must set its file: the default 0
        // would fall before the array.
        input_end &end = s.endings[e.file - 1];
        end.how.store(static_cast<int32_t>(e.how));
        end.ended_ms.store(e.ended_ms);
        end.length_ms.store(e.length_ms);
        end.read_error.store(e.read_error);
    }
    s.os_errno.store(image.os_errno);
    ASSERT_LT(image.removed.size(), REMOVED_CAP);
    std::memcpy(s.removed, image.removed.c_str(), image.removed.size() + 1);
    s.removed_count.store(image.removed_count);
}

void free_all_slots() {
    for (int32_t id = 0; id < MAX_SESSIONS; ++id) {
        session &s = g_sessions[id];
        if (!s.in_use)
            continue;
        // Only a started job has a thread. For a hand-filled record the flag is enough, as the
        // next fill_record rebuilds the rest.
        if (s.thread)
            kestrin_free(id);
        else
            s.in_use = 0;
    }
}

bool all_slots_free() {
    for (const session &s : g_sessions)
        if (s.in_use || s.thread)
            return false;
    return true;
}

} // namespace kestrin::test
