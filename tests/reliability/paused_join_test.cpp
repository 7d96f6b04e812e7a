// Joins stopped at an exact step while the world changes under them: the job
// is freed, an input is swapped for something else after the check, or the
// output's folder goes away. Each ends in a final state with a documented
// text, and nothing but the job's own output is created, changed or removed.
#include "reliability/fault_hooks.h"
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrin::test {
namespace {

class PausedJoin : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        clips_ = new tiny_clips;
        // The packets one join of the long clip hands to the muxer, to find
        // its middle.
        const std::string &clip = clips_->get("long.mkv");
        const join_outcome whole = join_to_end({clip, clip}, clips_->scratch("whole.mkv"));
        packets_ = whole.result.value("packets_written", 0);
        std::remove(clips_->scratch("whole.mkv").c_str());
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    void SetUp() override {
        hooks::reset();
        work_ = std::make_unique<temp_dir>();
    }
    void TearDown() override { hooks::reset(); }

    // Starts a join stopped at the n-th call of `at`, and waits until the
    // worker stands there.
    int32_t start_paused(const std::vector<std::string> &inputs, const std::string &out,
                         hooks::step at, int nth) {
        hooks::pause_at(at, nth);
        const int32_t id = kestrin_start(path_list(inputs).c_str(), out.c_str());
        if (id < 0) {
            ADD_FAILURE() << "start refused with " << id;
            return id;
        }
        hooks::watch(&g_sessions[id]);
        EXPECT_TRUE(hooks::wait_paused(&g_sessions[id])) << "the worker never reached the step";
        return id;
    }

    static tiny_clips *clips_;
    static int packets_;
    std::unique_ptr<temp_dir> work_;
};
tiny_clips *PausedJoin::clips_ = nullptr;
int PausedJoin::packets_ = 0;

// ---- freed at a step -----------------------------------------------------

struct free_case {
    const char *name;
    hooks::step at;
    int nth; // 0: the middle packet
    int final_state;
    // No helper thread starts, so the worker opens each later input itself
    // and is the one held there, between its inputs.
    bool no_read_ahead = false;
};
void PrintTo(const free_case &c, std::ostream *os) {
    *os << c.name;
}

class FreedWhilePaused : public PausedJoin, public testing::WithParamInterface<free_case> {};

// kestrin_free returns only once the worker has ended; a job caught before
// its last packet was read is cancelled and leaves the older file at its
// output path as it was, one caught at the trailer completes and puts an
// output there that decodes cleanly. Neither leaves a temporary file.
TEST_P(FreedWhilePaused, EndsTheJobAndKeepsOnlyACompletedOutput) {
    const free_case &c = GetParam();
    ASSERT_GT(packets_, 10);
    const std::string clip = clips_->get("long.mkv");
    const std::string out = work_->file("out.mkv");
    write_file(out, "older");
    const folder_picture inputs_before = picture_of(clips_->scratch(""));
    const int threads = thread_count();

    if (c.no_read_ahead)
        hooks::fail_helper_threads();
    const int32_t id = start_paused({clip, clip}, out, c.at, c.nth ? c.nth : packets_ / 2);
    ASSERT_GE(id, 0);
    if (c.no_read_ahead) {
        // Every packet of the first input was handed over.
        EXPECT_EQ(g_sessions[id].current_file.load(), 2);
        EXPECT_EQ(g_sessions[id].packets.load(), static_cast<int64_t>(probe_packets(clip).size()));
    }
    kestrin_free(id);

    EXPECT_EQ(kestrin_status(id), -1);
    EXPECT_EQ(g_sessions[id].state.load(), c.final_state);
    EXPECT_EQ(thread_count(), threads);
    if (c.final_state == JOB_DONE) {
        ASSERT_TRUE(file_exists(out));
        const decode_report report = decode_all(out);
        EXPECT_EQ(report.exit_code, 0);
        EXPECT_EQ(report.error_lines, 0) << report.log;
    } else {
        EXPECT_EQ(read_file(out), "older");
    }
    EXPECT_EQ(folder_names(work_->path()), std::vector<std::string>{"out.mkv"});
    EXPECT_EQ(changed_entries(inputs_before, picture_of(clips_->scratch(""))),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FreedWhilePaused,
    testing::Values(free_case{"first_packet", hooks::step::write_frame, 1, JOB_CANCELLED},
                    free_case{"middle_packet", hooks::step::write_frame, 0, JOB_CANCELLED},
                    // The read-ahead is held opening it, the worker waits for it.
                    free_case{"opening_second_input", hooks::step::open_input, 2, JOB_CANCELLED},
                    free_case{"between_inputs", hooks::step::open_input, 2, JOB_CANCELLED, true},
                    free_case{"trailer", hooks::step::write_trailer, 1, JOB_DONE}),
    [](const testing::TestParamInfo<free_case> &info) { return std::string(info.param.name); });

// ---- an input changed after the check --------------------------------------

enum class swap_kind {
    deleted,
    garbage,
    directory,
    fewer_streams,
    other_codec,
    cut_in_half,
    dev_zero
};

struct swap_case {
    const char *name;
    int input; // 1 or 2: which input changes, just before the worker opens it
    swap_kind kind;
    bool may_fail; // the final states the job may end in
    bool may_complete;
};
void PrintTo(const swap_case &c, std::ostream *os) {
    *os << c.name;
}

class SwappingJoin : public PausedJoin {
  protected:
    // Puts the swapped-in thing at `path`, the way a program replacing a file
    // would: under a new name first, then renamed over the old one.
    void swap(const std::string &path, swap_kind kind) {
        const std::string staged = work_->file("staged");
        switch (kind) {
        case swap_kind::deleted:
            std::filesystem::remove(path);
            return;
        case swap_kind::garbage: {
            std::string bytes;
            for (int i = 0; i < 4096; ++i)
                bytes += static_cast<char>((i * 7919 + 13) & 0xFF);
            write_file(staged, bytes);
            break;
        }
        case swap_kind::directory:
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
            return;
        case swap_kind::fewer_streams:
            copy_file(clips_->get("v.mkv"), staged);
            break;
        case swap_kind::other_codec:
            copy_file(clips_->get("mpeg4.mkv"), staged);
            break;
        case swap_kind::cut_in_half:
            copy_file(path, staged, read_file(path).size() / 2);
            break;
        case swap_kind::dev_zero:
            std::filesystem::create_symlink("/dev/zero", staged);
            break;
        }
        std::filesystem::rename(staged, path);
    }
};

class InputSwappedAfterCheck : public SwappingJoin, public testing::WithParamInterface<swap_case> {};

TEST_P(InputSwappedAfterCheck, EndsInAFinalStateWithADocumentedText) {
    const swap_case &c = GetParam();
    const std::string first = work_->file("first.mkv");
    const std::string second = work_->file("second.mkv");
    copy_file(clips_->get("av.mkv"), first);
    copy_file(clips_->get("av.mkv"), second);
    // Something already stands at the output path: a job that fails, at
    // whichever step, must leave it as it was.
    const std::string out = work_->file("out.mkv");
    write_file(out, "precious");

    const int32_t id = start_paused({first, second}, out, hooks::step::open_input, c.input);
    ASSERT_GE(id, 0);
    const std::string changed = c.input == 1 ? first : second;
    swap(changed, c.kind);
    const folder_picture before = picture_of(work_->path());
    hooks::release();

    const int state = wait_final(id);
    const nlohmann::json result = parse_bytes_json(kestrin_result(id));
    kestrin_free(id);
    EXPECT_TRUE((state == JOB_FAILED && c.may_fail) || (state == JOB_DONE && c.may_complete))
        << result.dump();

    folder_picture after = picture_of(work_->path());
    // A worker paused at its second input has its temporary output open.
    folder_picture expected = before;
    std::erase_if(expected, [](const auto &entry) {
        return entry.first.find("/.kestrin-") != std::string::npos;
    });
    if (state == JOB_FAILED) {
        const std::string error = result.value("error", "");
        EXPECT_TRUE(documented_job_error(error)) << error;
        EXPECT_EQ(read_file(out), "precious") << "a failed job touched the output";
    } else {
        EXPECT_EQ(state, JOB_DONE);
        after.erase(out);
        expected.erase(out);
    }
    EXPECT_EQ(changed_entries(expected, after), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, InputSwappedAfterCheck,
    testing::Values(swap_case{"first_deleted", 1, swap_kind::deleted, true, false},
                    swap_case{"first_garbage", 1, swap_kind::garbage, true, false},
                    swap_case{"first_directory", 1, swap_kind::directory, true, false},
                    swap_case{"first_dev_zero", 1, swap_kind::dev_zero, true, false},
                    swap_case{"second_deleted", 2, swap_kind::deleted, true, false},
                    swap_case{"second_garbage", 2, swap_kind::garbage, true, false},
                    swap_case{"second_directory", 2, swap_kind::directory, true, false},
                    swap_case{"second_dev_zero", 2, swap_kind::dev_zero, true, false},
                    swap_case{"second_fewer_streams", 2, swap_kind::fewer_streams, true, false},
                    // A different codec may be refused, or copied as the bytes stand.
                    swap_case{"second_other_codec", 2, swap_kind::other_codec, true, true},
                    swap_case{"second_cut_in_half", 2, swap_kind::cut_in_half, false, true}),
    [](const testing::TestParamInfo<swap_case> &info) { return std::string(info.param.name); });

// ---- a later input changed while the first is opened -------------------------

// The worker reads each input ahead of its turn, while the one before is
// copied; a later input changed after the check still fails the job with the
// text of that input, and the partial output goes.
struct later_case {
    const char *name;
    int input; // 2 or 3 of three
    swap_kind kind;
    const char *error; // followed by the changed input's path
};
void PrintTo(const later_case &c, std::ostream *os) {
    *os << c.name;
}

class LaterInputChangedAfterCheck : public SwappingJoin,
                                    public testing::WithParamInterface<later_case> {};

TEST_P(LaterInputChangedAfterCheck, FailsWithThatInputsText) {
    const later_case &c = GetParam();
    std::vector<std::string> inputs;
    for (const char *name : {"first.mkv", "second.mkv", "third.mkv"}) {
        inputs.push_back(work_->file(name));
        copy_file(clips_->get("av.mkv"), inputs.back());
    }
    const std::string out = work_->file("out.mkv");
    const int threads = thread_count();

    const int32_t id = start_paused(inputs, out, hooks::step::open_input, 1);
    ASSERT_GE(id, 0);
    const std::string &changed = inputs[c.input - 1];
    swap(changed, c.kind);
    // Held at its first input, the worker has made nothing yet.
    const std::vector<std::string> names = folder_names(work_->path());
    hooks::release();

    EXPECT_EQ(wait_final(id), JOB_FAILED);
    EXPECT_EQ(parse_bytes_json(kestrin_result(id)).value("error", ""), c.error + changed);
    // Every input before the changed one was copied whole (Matroska keeps
    // back no packet), and the job stopped at the changed one.
    const std::string &clip = clips_->get("av.mkv");
    const auto first = static_cast<int64_t>(probe_packets(clip).size());
    const auto later = static_cast<int64_t>(later_input_packets(clip));
    EXPECT_EQ(g_sessions[id].current_file.load(), c.input);
    EXPECT_EQ(g_sessions[id].packets.load(), first + (c.input - 2) * later);
    kestrin_free(id);
    // The read-ahead of the input after a refused one is waited for.
    EXPECT_EQ(thread_count(), threads);
    // The output appears only once complete: the folder holds the inputs
    // alone, as they were left, and no partial file.
    EXPECT_EQ(folder_names(work_->path()), names);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LaterInputChangedAfterCheck,
    testing::Values(later_case{"second_deleted", 2, swap_kind::deleted, "cannot open "},
                    // Refused once opened, while the third is read ahead.
                    later_case{"second_fewer_streams", 2, swap_kind::fewer_streams,
                               "stream count mismatch in "},
                    later_case{"second_other_codec", 2, swap_kind::other_codec,
                               "codec mismatch in "},
                    later_case{"third_deleted", 3, swap_kind::deleted, "cannot open "},
                    later_case{"third_directory", 3, swap_kind::directory, "cannot open "},
                    later_case{"third_fewer_streams", 3, swap_kind::fewer_streams,
                               "stream count mismatch in "}),
    [](const testing::TestParamInfo<later_case> &info) { return std::string(info.param.name); });

// ---- the output's folder disappears ----------------------------------------

struct folder_case {
    const char *name;
    hooks::step at; // where the worker stands when the folder goes
    int nth;
    const char *error;
};
void PrintTo(const folder_case &c, std::ostream *os) {
    *os << c.name;
}

class OutputFolderVanishes : public PausedJoin, public testing::WithParamInterface<folder_case> {};

// The worker does not bring the folder back. Gone before the output is
// opened, the job fails at that step; gone while the file is written (its
// temporary file with it), the job writes on into the unlinked file but
// cannot put it in place, and fails at the trailer step.
TEST_P(OutputFolderVanishes, EndsCleanlyWithoutRecreatingIt) {
    const folder_case &c = GetParam();
    const std::string clip = clips_->get("av.mkv");
    const std::string folder = work_->file("gone");
    std::filesystem::create_directory(folder);
    const std::string out = folder + "/out.mkv";

    const int32_t id = start_paused({clip, clip}, out, c.at, c.nth);
    ASSERT_GE(id, 0);
    std::filesystem::remove_all(folder);
    hooks::release();

    const int state = wait_final(id);
    const nlohmann::json result = parse_bytes_json(kestrin_result(id));
    kestrin_free(id);
    EXPECT_FALSE(file_exists(folder));
    EXPECT_EQ(state, JOB_FAILED) << result.dump();
    EXPECT_EQ(result.value("error", ""), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, OutputFolderVanishes,
    testing::Values(folder_case{"before_output_opens", hooks::step::open_input, 1,
                                "cannot open output file"},
                    folder_case{"while_writing", hooks::step::write_frame, 1,
                                "write trailer failed"}),
    [](const testing::TestParamInfo<folder_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
