// Memory and thread-start failures injected into a real run: each must end in
// the documented result, free what was taken (the sanitizer build's leak check
// sees every test process end) and leave no file behind.
#include "reliability/fault_hooks.h"
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sched.h>

extern "C" {
#include <libavutil/mem.h>
}

namespace kestrin::test {
namespace {

class AllocFault : public testing::Test {
  protected:
    static void SetUpTestSuite() { clips_ = new tiny_clips; }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    void SetUp() override { hooks::reset(); }
    void TearDown() override {
        hooks::reset();
        av_max_alloc(INT_MAX);
    }
    std::string list() { return path_list({clips_->get("av.mkv"), clips_->get("av.mkv")}); }
    static tiny_clips *clips_;
};
tiny_clips *AllocFault::clips_ = nullptr;

// The job's thread cannot be started, for want of memory for its handle or of
// a thread: -4, the slot stays free, and the next start takes it.
struct launch_case {
    const char *name;
    void (*arm)();
};
void PrintTo(const launch_case &c, std::ostream *os) {
    *os << c.name;
}

class ThreadLaunchFault : public AllocFault, public testing::WithParamInterface<launch_case> {};

TEST_P(ThreadLaunchFault, ReturnsMinusFourAndKeepsTheSlotFree) {
    const std::string out = clips_->scratch("launch.mkv");
    const std::string inputs = list();
    const int threads = thread_count();
    GetParam().arm();
    EXPECT_EQ(kestrin_start(inputs.c_str(), out.c_str()), KESTRIN_NO_THREAD);
    EXPECT_EQ(thread_count(), threads);
    for (int32_t id = 0; id < 4; ++id)
        EXPECT_EQ(kestrin_status(id), -1);
    EXPECT_FALSE(file_exists(out));

    const join_outcome next = join_to_end({clips_->get("av.mkv"), clips_->get("av.mkv")}, out);
    EXPECT_EQ(next.id, 0);
    EXPECT_EQ(next.state, JOB_DONE);
    std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Launch, ThreadLaunchFault,
    testing::Values(launch_case{"no_memory_for_handle", [] { hooks::fail_calloc(1); }},
                    launch_case{"thread_creation_fails", [] { hooks::fail_thread_start(1); }}),
    [](const testing::TestParamInfo<launch_case> &info) { return std::string(info.param.name); });

// No helper thread can start: the check reads every file on the caller's
// thread and the join opens each later input on the worker's own, with the
// same answers as when they run side by side.
bool several_cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// Each packet of a file as a line of its stream and times (NaN included).
std::vector<std::string> packets_of(const std::string &path) {
    std::vector<std::string> lines;
    for (const probed_packet &p : probe_packets(path)) {
        char line[128];
        std::snprintf(line, sizeof line, "%d %.6f %.6f %.6f", p.stream, p.pts, p.dts, p.duration);
        lines.push_back(line);
    }
    return lines;
}

TEST_F(AllocFault, JoinWithoutReadAheadThreadCopiesTheSamePackets) {
    const std::vector<std::string> inputs = {clips_->get("av.mkv"), clips_->get("long.mkv"),
                                             clips_->get("av.mkv")};
    const std::string threaded = clips_->scratch("threaded.mkv");
    const std::string alone = clips_->scratch("alone.mkv");
    const join_outcome with = join_to_end(inputs, threaded);
    ASSERT_EQ(with.state, JOB_DONE) << with.result.dump();

    // The check inside the start tries as many helpers as a check alone.
    hooks::reset();
    hooks::fail_helper_threads();
    EXPECT_TRUE(parse_bytes_json(kestrin_check(path_list(inputs).c_str())).value("compatible", false));
    const int check_starts = hooks::helper_thread_starts();
    const int threads = thread_count();
    const join_outcome without = join_to_end(inputs, alone);
    ASSERT_EQ(without.state, JOB_DONE) << without.result.dump();
    // Inputs 2 and 3 were each to be read ahead.
    EXPECT_EQ(hooks::helper_thread_starts() - 2 * check_starts, 2);
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(without.result.value("packets_written", -1), with.result.value("packets_written", -2));
    EXPECT_EQ(packets_of(alone), packets_of(threaded));
    std::remove(threaded.c_str());
    std::remove(alone.c_str());
}

TEST_F(AllocFault, CheckWithoutReaderThreadsGivesTheSameVerdict) {
    const std::string av = clips_->get("av.mkv"), other = clips_->get("mpeg4.mkv");
    const std::vector<std::vector<std::string>> lists = {
        std::vector<std::string>(8, av),
        {av, av, av, av, av, other, av, av},
    };
    for (const std::vector<std::string> &files : lists) {
        const std::string list = path_list(files);
        hooks::reset();
        const nlohmann::json threaded = parse_bytes_json(kestrin_check(list.c_str()));
        hooks::fail_helper_threads();
        const nlohmann::json alone = parse_bytes_json(kestrin_check(list.c_str()));
        if (several_cores()) {
            EXPECT_GE(hooks::helper_thread_starts(), 1);
        }
        EXPECT_EQ(alone, threaded);
        const bool mixed = files[5] == other;
        EXPECT_EQ(alone.value("compatible", !mixed), !mixed) << alone.dump();
        if (mixed) {
            EXPECT_EQ(alone.value("reason", ""), "codec mismatch: file 6 stream 0") << alone.dump();
        }
    }
}

// The worker's per-stream arrays cannot be allocated: "oom", after the header
// was written, so the partial output goes.
class ArrayAllocFault : public AllocFault, public testing::WithParamInterface<int> {};

TEST_P(ArrayAllocFault, FailsWithOomAndDeletesTheOutput) {
    const std::string out = clips_->scratch("oom.mkv");
    const std::string inputs = list();
    hooks::fail_av_calloc(GetParam());
    const int32_t id = kestrin_start(inputs.c_str(), out.c_str());
    ASSERT_GE(id, 0);
    ASSERT_EQ(wait_final(id), JOB_FAILED);
    const nlohmann::json result = parse_bytes_json(kestrin_result(id));
    EXPECT_EQ(result, (nlohmann::json{{"state", JOB_FAILED}, {"ok", false}, {"error", "oom"}}));
    kestrin_free(id);
    EXPECT_FALSE(file_exists(out));
}

std::string array_name(const testing::TestParamInfo<int> &info) {
    static const char *const names[] = {"offsets", "ends", "decoding_times"};
    return names[info.param - 1];
}

INSTANTIATE_TEST_SUITE_P(Arrays, ArrayAllocFault, testing::Values(1, 2, 3), array_name);

// The worker's other allocations: its packet, the records of each stream's
// configuration, the copies of the configurations and of the parameter sets
// read out of a later input's, and the packets those sets are put in front
// of. H.264 in two profiles gives a later input whose sets must travel in its
// packets, so every one of them is reached. Each failure, at every call the
// join makes, ends in the documented text and leaves no output.
struct worker_alloc_case {
    const char *name;
    hooks::allocation what;
    const char *error;
};
void PrintTo(const worker_alloc_case &c, std::ostream *os) {
    *os << c.name;
}

class WorkerAllocFault : public AllocFault, public testing::WithParamInterface<worker_alloc_case> {
  protected:
    std::vector<std::string> profiles() {
        std::vector<std::string> paths;
        for (const char *profile : {"high", "baseline"}) {
            const std::string path = clips_->scratch(std::string(profile) + ".mp4");
            if (!file_exists(path)) {
                clip_spec shape;
                shape.bframes = 0;
                // The last preset given wins; without the slower one the
                // encoder uses no tool beyond the baseline profile's.
                shape.extra_args = {"-preset", "medium", "-profile:v", profile};
                EXPECT_TRUE(make_clip(path, shape));
            }
            paths.push_back(path);
        }
        return paths;
    }
};

TEST_P(WorkerAllocFault, EndsInTheDocumentedText) {
    const worker_alloc_case &c = GetParam();
    const std::vector<std::string> inputs = profiles();
    const std::string out = clips_->scratch(std::string(c.name) + ".mkv");

    const join_outcome whole = join_to_end(inputs, out);
    ASSERT_EQ(whole.state, JOB_DONE) << whole.result.dump();
    std::remove(out.c_str());
    const int calls = hooks::allocations(c.what);
    ASSERT_GT(calls, 0) << "the join never made the allocation";

    for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(calls));
        hooks::reset();
        hooks::fail_allocation(c.what, nth);
        const int32_t id = kestrin_start(path_list(inputs).c_str(), out.c_str());
        ASSERT_GE(id, 0);
        ASSERT_EQ(wait_final(id), JOB_FAILED);
        const nlohmann::json result = parse_bytes_json(kestrin_result(id));
        kestrin_free(id);
        EXPECT_EQ(result.value("error", ""), c.error) << result.dump();
        EXPECT_FALSE(file_exists(out));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, WorkerAllocFault,
    testing::Values(
        worker_alloc_case{"packet", hooks::allocation::av_packet_alloc, "oom"},
        worker_alloc_case{"stream_records", hooks::allocation::nothrow_new, "oom"},
        worker_alloc_case{"configuration_copies", hooks::allocation::av_malloc, "oom"},
        // The packet that was to carry the sets is never handed to the muxer.
        worker_alloc_case{"packet_with_sets", hooks::allocation::av_buffer_alloc,
                          "write frame failed (file 2)"}),
    [](const testing::TestParamInfo<worker_alloc_case> &info) {
        return std::string(info.param.name);
    });

// FFmpeg's own allocations refused above a size, from nothing at all up to a
// megabyte: every answer stays one of the documented texts, and a job that
// fails leaves no output.
class FfmpegAllocLimit : public AllocFault, public testing::WithParamInterface<std::size_t> {};

TEST_P(FfmpegAllocLimit, GivesDocumentedAnswersOnly) {
    const std::string clip = clips_->get("av.mkv");
    const std::string inputs = list();
    const std::string out = clips_->scratch("limited.mkv");
    av_max_alloc(GetParam());

    const nlohmann::json probe = parse_bytes_json(kestrin_probe(clip.c_str()));
    if (!probe.value("ok", false)) {
        const std::string error = probe.value("error", "");
        EXPECT_TRUE(error == "no stream info" || error.rfind("open: ", 0) == 0) << probe.dump();
    }
    const nlohmann::json check = parse_bytes_json(kestrin_check(inputs.c_str()));
    if (!check.value("ok", false)) {
        const std::string error = check.value("error", "");
        EXPECT_TRUE(error.rfind("open " + clip + ": ", 0) == 0 ||
                    error == "no stream info: " + clip)
            << check.dump();
    }

    const int32_t id = kestrin_start(inputs.c_str(), out.c_str());
    if (id < 0) {
        EXPECT_TRUE(id == KESTRIN_UNREADABLE || id == KESTRIN_INCOMPATIBLE) << id;
        EXPECT_FALSE(file_exists(out));
        return;
    }
    const int state = wait_final(id);
    const nlohmann::json result = parse_bytes_json(kestrin_result(id));
    kestrin_free(id);
    av_max_alloc(INT_MAX);
    if (state == JOB_FAILED) {
        EXPECT_TRUE(documented_job_error(result.value("error", ""))) << result.dump();
        EXPECT_FALSE(file_exists(out)) << result.dump();
    } else {
        EXPECT_EQ(state, JOB_DONE) << result.dump();
        std::remove(out.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, FfmpegAllocLimit,
                         testing::Values(0, 1, 64, 256, 1024, 4096, 16384, 32768, 65536, 262144,
                                         1 << 20),
                         [](const testing::TestParamInfo<std::size_t> &info) {
                             return "bytes_" + std::to_string(info.param);
                         });

} // namespace
} // namespace kestrin::test
