// The job table through the control calls: which ids are valid, which slot a
// start takes, what a start leaves in the record, what a full table answers,
// and what cancel and free do to a job in each phase of its life.
#include "inspect/open_watch.h"
#include "jobs/job_support.h"
#include "reliability/fault_hooks.h"

#include "kestrin.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <tuple>

namespace kestrin::test {
namespace {

namespace fs = std::filesystem;

// The whole answer of kestrin_progress and kestrin_result for an id that names no taken slot. It
// is compared byte for byte, and kestrin_status answers -1 in the same case.
constexpr const char *BAD_ID = "{\"error\":\"bad id\"}";

// The tests expect exact slot numbers, 0 for a first start, so each must begin with an empty
// table, although several of them end with slots still taken.
class JobTable : public job_test<> {};

TEST_F(JobTable, NoSlotIsTakenBeforeTheFirstStart) {
    for (int32_t id = 0; id < MAX_SESSIONS; ++id) {
        EXPECT_EQ(kestrin_status(id), -1) << id;
        EXPECT_STREQ(kestrin_progress(id), BAD_ID) << id;
        EXPECT_STREQ(kestrin_result(id), BAD_ID) << id;
    }
}

class OutOfRangeId : public job_test<testing::TestWithParam<int32_t>> {};

// Every slot is taken, so an id that slipped through the range test would
// reach a record.
TEST_P(OutOfRangeId, IsInvalidForEveryCall) {
    const int32_t id = GetParam();
    record_image image;
    image.state = JOB_RUNNING;
    image.paths = {"a.mp4", "b.mp4"};
    image.out_path = "out.mkv";
    for (int32_t slot = 0; slot < MAX_SESSIONS; ++slot)
        fill_record(slot, image);

    EXPECT_EQ(kestrin_status(id), -1);
    EXPECT_STREQ(kestrin_progress(id), BAD_ID);
    EXPECT_STREQ(kestrin_result(id), BAD_ID);
    // Neither call hands back an answer to check, so the loop below looks for their effect in the
    // records: a wrongly accepted id would set a cancel flag or clear in_use in some slot.
    kestrin_cancel(id);
    kestrin_free(id);
    for (const session &s : g_sessions) {
        EXPECT_EQ(s.in_use, 1);
        EXPECT_EQ(s.cancel.load(), 0);
        EXPECT_EQ(s.state.load(), JOB_RUNNING);
    }
}

// With four slots, 4 is the first id past the end. 4 and -4 would both reach slot 0 if the id were
// reduced modulo the table size, and 1 << 16 would if it were cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(Ids, OutOfRangeId,
                         testing::Values(4, 5, -1, -4, INT_MIN, INT_MAX, 1 << 16),
                         [](const testing::TestParamInfo<int32_t> &info) {
                             const int32_t id = info.param;
                             // The sign is spelled out because a test name may hold only letters,
                             // digits and underscores. Widening comes before the negation because
                             // -INT_MIN does not fit 32 bits; it gives "minus_2147483648".
                             return id < 0 ? "minus_" + std::to_string(-static_cast<int64_t>(id))
                                           : std::to_string(id);
                         });

TEST_F(JobTable, StartFillsTheRecordBeforeTheWorkerRuns) {
    const std::string &clip_path = clip("short.mp4");
    const std::string out = scratch("out.mkv") + " ";
    // Three entries, each with a different ending: a carriage return followed by an empty line,
    // two trailing spaces, and no newline at all. The record must hold three identical trimmed
    // paths, with the empty line not counted as a file.
    const std::string list = clip_path + "\r\n\n" + clip_path + "  \n" + clip_path;
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    ASSERT_EQ(id, 0);

    const session &s = g_sessions[id];
    EXPECT_EQ(s.in_use, 1);
    // No muxer claims "mkv ", so the start refuses the job itself: no worker
    // runs for it, and its record is filled all the same.
    EXPECT_EQ(s.thread, nullptr);
    EXPECT_EQ(kestrin_status(id), JOB_FAILED);
    ASSERT_EQ(s.n_files, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(s.paths[i], clip_path.c_str());
    EXPECT_STREQ(s.paths[3], "");
    EXPECT_STREQ(s.out_path, out.c_str()) << "the output is kept as given";
    // The total is the sum over the inputs, so the same clip named three times counts three times.
    EXPECT_EQ(s.total_ms, 3 * probed_duration_ms(clip_path));
    EXPECT_EQ(wait_final(id), JOB_FAILED) << "no muxer claims \"mkv \"";
    // Gives slot 0 back, which is why the next start is expected to answer 0 again and not 1.
    kestrin_free(id);

    // A job the start takes runs on a worker of its own.
    const int32_t joined = kestrin_start(list.c_str(), scratch("out.mkv").c_str());
    ASSERT_EQ(joined, 0);
    EXPECT_NE(g_sessions[joined].thread, nullptr);
    EXPECT_EQ(wait_final(joined), JOB_DONE) << kestrin_result(joined);
}

TEST_F(JobTable, FreedSlotsAreTakenLowestFirstAndShowNothingOld) {
    const std::string list = path_list(copies(clip("short.mp4"), 2));
    // Slot 0 holds a failed job with an error text, slot 1 a finished one
    // with its figures.
    ASSERT_EQ(kestrin_start(list.c_str(), scratch("no_such_format.nomuxer").c_str()), 0);
    for (int32_t id = 1; id < MAX_SESSIONS; ++id)
        ASSERT_EQ(kestrin_start(list.c_str(), scratch(std::to_string(id) + ".mkv").c_str()), id);
    ASSERT_EQ(wait_final(0), JOB_FAILED);
    for (int32_t id = 1; id < MAX_SESSIONS; ++id)
        ASSERT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);
    // The answers are dropped on purpose. The calls are made so that whatever text they leave in
    // progress_json and result_json is there before the slots are reused; without them the checks
    // for empty buffers below would prove little.
    for (int32_t id = 0; id < MAX_SESSIONS; ++id) {
        kestrin_progress(id);
        kestrin_result(id);
    }
    // The later check that a cancelled job in this slot reports size 0 means something only if the
    // old job left a size above 0 here.
    ASSERT_GT(g_sessions[1].out_size_bytes.load(), 0);

    kestrin_free(0);
    EXPECT_EQ(kestrin_status(0), -1);
    EXPECT_STREQ(kestrin_progress(0), BAD_ID);
    EXPECT_STREQ(kestrin_result(0), BAD_ID);
    EXPECT_EQ(kestrin_status(1), JOB_DONE);

    // Three inputs where the earlier jobs had two, so that files_merged tells the new job's
    // figures from old ones.
    const std::string three = path_list(copies(clip("short.mp4"), 3));
    const std::string new_out = scratch("new0.mkv");
    ASSERT_EQ(kestrin_start(three.c_str(), new_out.c_str()), 0);
    // Read straight from the record, before any progress or result call for the new job could
    // write to these buffers.
    EXPECT_STREQ(g_sessions[0].progress_json, "");
    EXPECT_STREQ(g_sessions[0].result_json, "");
    ASSERT_EQ(wait_final(0), JOB_DONE) << kestrin_result(0);
    EXPECT_STREQ(g_sessions[0].error, "");
    const nlohmann::json result = parse_json(kestrin_result(0));
    EXPECT_EQ(result.value("ok", false), true);
    EXPECT_EQ(result.value("out_path", ""), new_out);
    EXPECT_EQ(result.value("files_merged", 0), 3);

    // Freed as 2 and then 1, so a table that handed out the first freed slot would answer 2 to the
    // next start. The lowest free slot is 1, and 2 follows only after that.
    kestrin_free(2);
    kestrin_free(1);
    // Slot 1 again, now for a job stopped at once: none of the finished
    // job's size or time shows through.
    const std::string long_list = path_list(copies(clip("long.mp4"), 32));
    ASSERT_EQ(kestrin_start(long_list.c_str(), scratch("new1.mkv").c_str()), 1);
    kestrin_cancel(1);
    ASSERT_EQ(wait_final(1), JOB_CANCELLED);
    const nlohmann::json cancelled = parse_json(kestrin_result(1));
    EXPECT_EQ(cancelled.value("out_path", ""), scratch("new1.mkv"));
    // The fallback of -1 makes a missing key fail, where a fallback of 0 would pass unnoticed.
    EXPECT_EQ(cancelled.value("out_size_bytes", -1), 0);
    EXPECT_EQ(cancelled.value("elapsed_ms", -1), 0);
    EXPECT_EQ(cancelled.value("files_merged", 0), 32);

    ASSERT_EQ(kestrin_start(list.c_str(), scratch("new2.mkv").c_str()), 2);
    // Slots 0, 1 and 3 hold jobs that have already ended, yet they still count as taken, so there
    // is no room for a fifth.
    EXPECT_EQ(kestrin_start(list.c_str(), scratch("fifth.mkv").c_str()), KESTRIN_NO_SLOT);
}

TEST_F(JobTable, AFullTableStillChecksTheInputsFirst) {
    const std::string list = path_list(copies(clip("short.mp4"), 2));
    for (int32_t id = 0; id < MAX_SESSIONS; ++id)
        ASSERT_EQ(kestrin_start(list.c_str(), scratch(std::to_string(id) + ".mkv").c_str()), id);
    // Finished jobs keep their slots until freed.
    for (int32_t id = 0; id < MAX_SESSIONS; ++id)
        ASSERT_EQ(wait_final(id), JOB_DONE) << kestrin_result(id);

    // Copies under names of their own, so that the opens seen by the watch can only come from the
    // fifth start and not from the jobs before it.
    const std::string a = scratch("fifth_a.mp4");
    const std::string b = scratch("fifth_b.mp4");
    fs::copy_file(clip("short.mp4"), a);
    fs::copy_file(clip("short.mp4"), b);
    const std::string fifth_out = scratch("fifth.mkv");
    open_watch watch({a, b});
    EXPECT_EQ(kestrin_start(path_list({a, b}).c_str(), fifth_out.c_str()), KESTRIN_NO_SLOT);
    // Both are read, side by side, so in either order (a read may open its
    // file more than once: it identifies the file before FFmpeg reads it).
    std::vector<std::string> opened = watch.opened();
    // Sorting and dropping repeats removes what may vary: opens seen as b, a, a become a, b.
    std::sort(opened.begin(), opened.end());
    opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{a, b}));
    EXPECT_EQ(kestrin_start(path_list({a, scratch("missing.mp4")}).c_str(), fifth_out.c_str()),
              KESTRIN_UNREADABLE);
    EXPECT_EQ(kestrin_start(path_list({a, clip("short_mpeg4.mp4")}).c_str(), fifth_out.c_str()),
              KESTRIN_INCOMPATIBLE);
    // A single path is too few for a join, and that answer too comes ahead of the one about the
    // full table.
    EXPECT_EQ(kestrin_start(a.c_str(), fifth_out.c_str()), KESTRIN_BAD_ARGS);
    EXPECT_FALSE(file_exists(fifth_out));
    for (int32_t id = 0; id < MAX_SESSIONS; ++id)
        EXPECT_EQ(kestrin_status(id), JOB_DONE);

    // The same two inputs and output that were refused above are now accepted, so the full table
    // was the only reason for that refusal.
    kestrin_free(3);
    EXPECT_EQ(kestrin_start(path_list({a, b}).c_str(), fifth_out.c_str()), 3);
}

enum class action { cancel, free };
// How far the job is let run before the call: no wait after the start, a wait until it is copying,
// or a wait until it has ended.
enum class phase { just_started, copying, completed };

struct action_case {
    const char *name;
    action act;
};
struct phase_case {
    const char *name;
    phase when;
};

using control_case = std::tuple<action_case, phase_case>;

class CancelAndFree : public job_test<testing::TestWithParam<control_case>> {};

TEST_P(CancelAndFree, StopOnlyWhatStillRuns) {
    const auto &[what, when] = GetParam();
    const bool long_job = when.when != phase::completed;
    const std::string list = long_job ? path_list(copies(clip("long.mp4"), 32))
                                      : path_list(copies(clip("short.mp4"), 2));
    const std::string out = scratch("out.mkv");
    // A long job is held at its second packet until it is cancelled, so it is
    // still running when the call comes, however fast the join is.
    held_worker hold;
    // Set before the start, because the worker could otherwise be past its second packet by the
    // time kestrin_start returns.
    if (long_job)
        hooks::pause_at(hooks::step::write_frame, 2);
    const int32_t id = kestrin_start(list.c_str(), out.c_str());
    ASSERT_EQ(id, 0);
    hooks::watch(&g_sessions[id]);
    if (when.when == phase::copying) {
        ASSERT_EQ(wait_copying(id), JOB_RUNNING);
    }
    if (when.when == phase::completed) {
        ASSERT_EQ(wait_final(id), JOB_DONE);
    }
    // Kept as a copy of its own, so that the comparison after the call is with what the finished
    // job showed before it.
    const std::string result_before = kestrin_result(id);
    const std::string bytes_before = long_job ? "" : read_file(out);

    if (what.act == action::cancel)
        kestrin_cancel(id);
    else
        kestrin_free(id);

    if (what.act == action::free) {
        // The worker has been joined: its record holds its final state.
        EXPECT_EQ(kestrin_status(id), -1);
        EXPECT_STREQ(kestrin_progress(id), BAD_ID);
        EXPECT_STREQ(kestrin_result(id), BAD_ID);
        EXPECT_EQ(g_sessions[id].thread, nullptr);
        // Freeing makes the id invalid but leaves the last state in the record. A job that was
        // still running ends as cancelled, a finished one stays done.
        EXPECT_EQ(g_sessions[id].state.load(), long_job ? JOB_CANCELLED : JOB_DONE);
    } else if (long_job) {
        // Cancelling only asks the worker to stop, so the final state has to be waited for; after
        // a free no such wait is needed.
        ASSERT_EQ(wait_final(id), JOB_CANCELLED);
        const nlohmann::json result = parse_json(kestrin_result(id));
        EXPECT_EQ(result.value("state", -1), JOB_CANCELLED);
        EXPECT_EQ(result.value("ok", true), false);
        EXPECT_EQ(result.value("out_path", ""), out);
        EXPECT_EQ(result.value("files_merged", 0), 32);
        EXPECT_EQ(result.value("out_size_bytes", -1), 0);
        EXPECT_EQ(result.value("elapsed_ms", -1), 0);
        // Compared only after the final state is reached, when the counter no longer moves. A job
        // cancelled just after its start may have written nothing, so a count above 0 is asked for
        // only in the copying phase.
        EXPECT_EQ(result.value("packets_written", -1), g_sessions[id].packets.load());
        if (when.when == phase::copying) {
            EXPECT_GT(result.value("packets_written", 0), 0);
        }
        EXPECT_EQ(kestrin_status(id), JOB_CANCELLED) << "a cancelled job keeps its slot";
    } else {
        EXPECT_EQ(kestrin_status(id), JOB_DONE);
        EXPECT_EQ(kestrin_result(id), result_before);
        EXPECT_EQ(parse_json(kestrin_progress(id)).value("percent", 0.0), 100.0);
    }

    // Holds for cancel and free alike, with no further wait: by here either wait_final has seen
    // the end or the free has joined the worker.
    if (long_job) {
        EXPECT_FALSE(file_exists(out)) << "the partial output is removed";
    } else {
        ASSERT_TRUE(file_exists(out)) << "a finished output stays";
        EXPECT_EQ(read_file(out), bytes_before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, CancelAndFree,
    testing::Combine(testing::Values(action_case{"cancel", action::cancel},
                                     action_case{"free", action::free}),
                     testing::Values(phase_case{"just_started", phase::just_started},
                                     phase_case{"copying", phase::copying},
                                     phase_case{"completed", phase::completed})),
    [](const testing::TestParamInfo<control_case> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_F(JobTable, AFreedIdStaysInvalidUntilTakenAgain) {
    const std::string list = path_list(copies(clip("short.mp4"), 2));
    const std::string out = scratch("out.mkv");
    ASSERT_EQ(kestrin_start(list.c_str(), out.c_str()), 0);
    ASSERT_EQ(wait_final(0), JOB_DONE);
    kestrin_free(0);
    // The second free and the cancel meet a slot that is already free, and both must leave it so.
    // The output file belongs to the caller by then and must outlive them.
    kestrin_free(0);
    kestrin_cancel(0);
    EXPECT_EQ(kestrin_status(0), -1);
    EXPECT_EQ(g_sessions[0].in_use, 0);
    EXPECT_TRUE(file_exists(out));
}

} // namespace
} // namespace kestrin::test
