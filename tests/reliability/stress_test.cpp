// Four joins at a time for a bounded number of rounds, with the caller's
// thread polling, cancelling and freeing them in a random order. At the end
// every slot is free, every worker thread is gone, every completed output
// decodes cleanly, every cancelled or failed one is gone, and the heap is
// back where it stood after a first warm-up join (where the build counts it
// reliably).
#include "reliability/reliability_support.h"

#include "kestrin.h"
#include "worker/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

namespace kestrin::test {
namespace {

constexpr int ROUNDS = 12;
constexpr unsigned SEED = 20240611;

// What a job is asked to do; the failing kinds reach the worker's early and
// late failure paths.
enum class kind { matroska, mp4, no_muxer, missing_folder };

struct live_job {
    int32_t id = -1;
    kind what = kind::matroska;
    std::string out;
};

class Stress : public testing::Test {
  protected:
    static void SetUpTestSuite() { clips_ = new tiny_clips; }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    static tiny_clips *clips_;
};
tiny_clips *Stress::clips_ = nullptr;

std::string out_path(const temp_dir &dir, kind what, int n) {
    const std::string stem = "out" + std::to_string(n);
    switch (what) {
    case kind::matroska:
        return dir.file(stem + ".mkv");
    case kind::mp4:
        return dir.file(stem + ".mp4");
    case kind::no_muxer:
        return dir.file(stem + ".nosuchformat");
    case kind::missing_folder:
        return dir.file("missing/" + stem + ".mkv");
    }
    return {};
}

// The folder holds exactly these files.
void expect_only(const temp_dir &dir, const std::vector<std::string> &files) {
    std::vector<std::string> expected(files), present;
    for (const auto &[path, what] : picture_of(dir.path()))
        present.push_back(path);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);
}

// The poll of one job: every text is JSON and agrees with the state.
void poll(int32_t id) {
    const int state = kestrin_status(id);
    ASSERT_TRUE(state == JOB_PENDING || state == JOB_RUNNING || is_final_state(state)) << state;
    const nlohmann::json progress = parse_bytes_json(kestrin_progress(id));
    const nlohmann::json result = parse_bytes_json(kestrin_result(id));
    EXPECT_GE(progress.value("state", -1), state);
    EXPECT_LE(progress.value("percent", 0.0), 100.0);
    EXPECT_EQ(result.value("ok", true), result.value("state", -1) == JOB_DONE);
}

TEST_F(Stress, FourJoinsAtATimeWithRandomControl) {
    const std::string clip = clips_->get("av.mkv");
    const std::string list = path_list({clip, clip, clip});
    temp_dir outputs;

    std::mt19937 random(SEED);
    std::array<live_job, MAX_SESSIONS> jobs;
    int started = 0, completed = 0, cancelled = 0, failed = 0;
    std::vector<std::string> completed_outputs;

    auto finish = [&](live_job &job) {
        kestrin_free(job.id);
        EXPECT_EQ(kestrin_status(job.id), -1);
        const int state = g_sessions[job.id].state.load();
        if (state == JOB_DONE) {
            ++completed;
            EXPECT_TRUE(job.what == kind::matroska || job.what == kind::mp4);
            EXPECT_TRUE(file_exists(job.out)) << job.out;
            completed_outputs.push_back(job.out);
        } else {
            EXPECT_TRUE(state == JOB_CANCELLED || state == JOB_FAILED) << state;
            ++(state == JOB_CANCELLED ? cancelled : failed);
        }
        // Swapped out rather than cleared, so that no buffer stays behind
        // in the slot's string to count against the heap.
        job.id = -1;
        std::string().swap(job.out);
    };

    // A stopped or failed job leaves nothing, a partial file beside its
    // output included: once a round is over its folder holds the completed
    // outputs alone, each of which decodes cleanly, and is emptied.
    auto settle_round = [&] {
        expect_only(outputs, completed_outputs);
        for (const std::string &out : completed_outputs) {
            const decode_report report = decode_all(out);
            EXPECT_EQ(report.exit_code, 0) << out;
            EXPECT_EQ(report.error_lines, 0) << out << "\n" << report.log;
            std::remove(out.c_str());
        }
        completed_outputs.clear();
        completed_outputs.shrink_to_fit();
    };

    int threads = 0;
    // The heap after each round from the first measured one on.
    std::vector<std::size_t> heaps;
    heaps.reserve(ROUNDS);
    for (int round = 0; round <= ROUNDS; ++round) {
        if (round == 1) {
            // The first round loads what FFmpeg keeps for the rest of the
            // process and fills the C library's cache of thread stacks.
            threads = thread_count();
        }
        for (std::size_t slot = 0; slot < jobs.size(); ++slot) {
            live_job &job = jobs[slot];
            // The warm-up round runs each kind once, to its end, so that
            // whatever FFmpeg keeps for good after a first use is in place
            // before the heap is measured, whatever the rounds after draw.
            const kind what =
                round == 0 ? static_cast<kind>(slot)
                           : static_cast<kind>(random() % 6 < 4 ? random() % 2 : 2 + random() % 2);
            const std::string out = out_path(outputs, what, started);
            job.id = kestrin_start(list.c_str(), out.c_str());
            ASSERT_GE(job.id, 0) << "round " << round;
            job.what = what;
            job.out = out;
            ++started;
        }
        // Every slot is taken: one more start is refused after its check.
        EXPECT_EQ(kestrin_start(list.c_str(), outputs.file("fifth.mkv").c_str()), KESTRIN_NO_SLOT);

        if (round == 0) {
            for (live_job &job : jobs) {
                wait_final(job.id);
                finish(job);
            }
            settle_round();
            continue;
        }
        int live = MAX_SESSIONS;
        while (live > 0) {
            live_job &job = jobs[random() % jobs.size()];
            if (job.id < 0)
                continue;
            switch (random() % 8) {
            case 0:
                kestrin_cancel(job.id);
                break;
            case 1:
                finish(job);
                --live;
                break;
            default: {
                // Drawn whatever the state, so that the draws that follow do
                // not depend on how far the workers have come.
                const bool free_if_final = random() % 2 == 0;
                poll(job.id);
                if (is_final_state(kestrin_status(job.id)) && free_if_final) {
                    finish(job);
                    --live;
                }
                break;
            }
            }
        }
        settle_round();
        if (heap_is_counted())
            heaps.push_back(heap_in_use());
    }

    for (int32_t id = 0; id < MAX_SESSIONS; ++id)
        EXPECT_EQ(kestrin_status(id), -1) << "slot " << id;
    EXPECT_EQ(thread_count(), threads);
    // Each kind has run to its end once before the heap was first measured,
    // so whatever the workers did since, all of it must be given back. With
    // readers and read-ahead allocating side by side the count moves by a
    // granule or two from round to round; a leak grows with every round, so
    // the last rounds would all lie above the first ones by more than that.
    if (heap_is_counted() && heaps.size() == ROUNDS) {
        constexpr std::size_t third = ROUNDS / 3;
        const std::size_t early = *std::max_element(heaps.begin(), heaps.begin() + third);
        const std::size_t late = *std::min_element(heaps.end() - third, heaps.end());
        EXPECT_LE(late, early + heap_slack())
            << "heap bytes grew from " << early << " to " << late << " over " << ROUNDS
            << " rounds of " << started / (ROUNDS + 1) << " joins";
    }
    std::cout << "[ stress   ] " << started << " joins: " << completed << " completed, "
              << cancelled << " cancelled, " << failed << " failed\n";
}

} // namespace
} // namespace kestrin::test
