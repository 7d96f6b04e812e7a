// The progress and result texts: their exact bytes for records filled by
// hand in every state, and what a caller polling real jobs sees.
#include "jobs/job_support.h"
#include "reliability/fault_hooks.h"

#include "kestrin.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace kestrin::test {
namespace {

// Pins the two JSON report texts from both ends. Records written straight into a slot are compared
// byte for byte, which fixes key order, rounding, escaping and cutting without a job having to
// run. Real jobs are then started, held mid-copy by the fault hooks, released and polled to their
// end, with a follower comparing each poll to the one before it. The hooks have to be set before a
// job starts and released before its end is awaited. Both halves work on the shared slot table, so
// the slot numbers used in the tests matter.
constexpr const char *BAD_ID = "{\"error\":\"bad id\"}";

// One row of the table: a record and the two texts it must give. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct shape_case {
    std::string name;
    record_image record;
    std::string progress;
    std::string result;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// so a failure shows the case name instead of a dump of the struct.
void PrintTo(const shape_case &c, std::ostream *os) {
    *os << c.name;
}

// Builds the part of a record that both reports share. Size, elapsed time, endings, error and
// removed names keep the defaults of record_image, and the helpers below add them one at a time.
// Each helper takes the record by value and returns it, so calls can be nested inside the table.
record_image image(int32_t state, int files, const std::string &out_path, int32_t current_file,
                   int64_t processed_ms, int64_t total_ms, int64_t packets) {
    record_image r;
    r.state = state;
    // Only the number of inputs shows in the expected texts, as total_files and files_merged; the
    // names themselves appear in neither.
    for (int i = 0; i < files; ++i)
        r.paths.push_back("in" + std::to_string(i) + ".mp4");
    r.out_path = out_path;
    r.current_file = current_file;
    r.processed_ms = processed_ms;
    r.total_ms = total_ms;
    r.packets = packets;
    return r;
}

// Leaves the state alone: the caller has to pass an image already in JOB_DONE, or the result will
// say ok is false.
record_image done(record_image r, int64_t size, int64_t elapsed) {
    r.out_size_bytes = size;
    r.elapsed_ms = elapsed;
    return r;
}

// For a record in JOB_FAILED. The expected result of such a record has only state, ok and the
// error, with no output path or figures.
record_image failed(record_image r, const std::string &error) {
    r.error = error;
    return r;
}

// Each ending holds the one-based file number, the kind, where it ended, its full length and an
// error code. The code shows up as read_error text only for the read_error kind; the
// short_of_length row passes 0 and expects no such key.
record_image written(record_image r, int64_t ms, std::vector<record_image::ended> endings) {
    r.written_ms = ms;
    r.endings = std::move(endings);
    return r;
}

// Makes the result of a failed record carry os_error and errno after its error text. The failed
// rows that leave the code unset expect neither key.
record_image with_errno(record_image r, int32_t code) {
    r.os_errno = code;
    return r;
}

// The names are one ready-made piece of JSON, already quoted and separated by commas but without
// the brackets, which the report adds around them. Rows without names expect no removed key at
// all.
record_image with_removed(record_image r, const std::string &names, int32_t count) {
    r.removed = names;
    r.removed_count = count;
    return r;
}

// The percent values follow from processed and total: 617 of 1234 gives 50.0, 2000 of 3000 is
// rounded to 66.7, and 1500 of 1000 is capped at 100.0. With a total of 0, a processed time of 0
// gives 0.0 and one of 7 gives 100.0. A done job reads 100.0 whatever its figures, as with 900 of
// 1000, while cancelled and failed jobs keep the share they had reached.
std::vector<shape_case> shape_cases() {
    // Each quote takes two bytes once escaped, so this path would need 2396 bytes in the report,
    // more than the text gives it.
    const std::string quotes_1198(1198, '"');
    // What is left of that path: 1023 whole pairs of backslash and quote, 2046 bytes. The cut
    // falls between pairs; a lone backslash at the end would escape the closing quote and break
    // the JSON.
    std::string pairs_1023;
    for (int i = 0; i < 1023; ++i)
        pairs_1023 += "\\\"";
    // An error text of this length is expected back whole, as 255 pairs or 510 bytes, so here
    // escaping doubles the size without any cut.
    const std::string quotes_255(255, '"');
    std::string pairs_255;
    for (int i = 0; i < 255; ++i)
        pairs_255 += "\\\"";
    // Raw string literals keep the expected bytes readable, with backslashes as they stand in the
    // JSON. The full disk row needs the delimiter x, because its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw literal. In the row with
    // control bytes, the tab, carriage return and newline are dropped rather than escaped, so the
    // name comes out as abc.mp4.
    return {
        {"pending", image(JOB_PENDING, 3, R"(C:\out\"x".mkv)", 0, 0, 12345, 0),
         R"({"state":0,"percent":0.0,"current_file":0,"total_files":3,"processed_ms":0,"total_ms":12345,"packets":0})",
         R"({"state":0,"ok":false,"out_path":"C:\\out\\\"x\".mkv","out_size_bytes":0,"files_merged":3,"duration_ms":12345,"packets_written":0,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"pending_without_duration", image(JOB_PENDING, 2, "out.mkv", 0, 0, 0, 0),
         R"({"state":0,"percent":0.0,"current_file":0,"total_files":2,"processed_ms":0,"total_ms":0,"packets":0})",
         R"({"state":0,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":2,"duration_ms":0,"packets_written":0,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"running_half_way", image(JOB_RUNNING, 2, "out.mkv", 2, 617, 1234, 40),
         R"({"state":2,"percent":50.0,"current_file":2,"total_files":2,"processed_ms":617,"total_ms":1234,"packets":40})",
         R"({"state":2,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":2,"duration_ms":1234,"packets_written":40,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"running_two_thirds_rounded", image(JOB_RUNNING, 3, "out.mkv", 3, 2000, 3000, 90),
         R"({"state":2,"percent":66.7,"current_file":3,"total_files":3,"processed_ms":2000,"total_ms":3000,"packets":90})",
         R"({"state":2,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":3,"duration_ms":3000,"packets_written":90,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"running_past_the_summed_durations", image(JOB_RUNNING, 2, "out.mkv", 2, 1500, 1000, 70),
         R"({"state":2,"percent":100.0,"current_file":2,"total_files":2,"processed_ms":1500,"total_ms":1000,"packets":70})",
         R"({"state":2,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":2,"duration_ms":1000,"packets_written":70,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"running_without_duration_at_zero", image(JOB_RUNNING, 2, "out.mkv", 1, 0, 0, 1),
         R"({"state":2,"percent":0.0,"current_file":1,"total_files":2,"processed_ms":0,"total_ms":0,"packets":1})",
         R"({"state":2,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":2,"duration_ms":0,"packets_written":1,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"running_without_duration_capped", image(JOB_RUNNING, 2, "out.mkv", 1, 7, 0, 3),
         R"({"state":2,"percent":100.0,"current_file":1,"total_files":2,"processed_ms":7,"total_ms":0,"packets":3})",
         R"({"state":2,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":2,"duration_ms":0,"packets_written":3,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"running_with_figures_beyond_32_bits",
         image(JOB_RUNNING, 32, "out.mkv", 17, 5000000000, 10000000000, 4294967296),
         R"({"state":2,"percent":50.0,"current_file":17,"total_files":32,"processed_ms":5000000000,"total_ms":10000000000,"packets":4294967296})",
         R"({"state":2,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":32,"duration_ms":10000000000,"packets_written":4294967296,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"done_short_of_the_summed_durations",
         done(image(JOB_DONE, 2, "/tmp/out.mp4", 2, 900, 1000, 77), 5000, 12),
         R"({"state":3,"percent":100.0,"current_file":2,"total_files":2,"processed_ms":900,"total_ms":1000,"packets":77})",
         R"({"state":3,"ok":true,"out_path":"/tmp/out.mp4","out_size_bytes":5000,"files_merged":2,"duration_ms":1000,"packets_written":77,"elapsed_ms":12,"written_ms":0,"ended_early":[]})"},
        {"done_without_duration", done(image(JOB_DONE, 2, "out.mkv", 2, 0, 0, 5), 300, 0),
         R"({"state":3,"percent":100.0,"current_file":2,"total_files":2,"processed_ms":0,"total_ms":0,"packets":5})",
         R"({"state":3,"ok":true,"out_path":"out.mkv","out_size_bytes":300,"files_merged":2,"duration_ms":0,"packets_written":5,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"done_with_an_output_of_1198_quotes",
         done(image(JOB_DONE, 2, quotes_1198, 2, 1000, 1000, 5), 300, 4),
         R"({"state":3,"percent":100.0,"current_file":2,"total_files":2,"processed_ms":1000,"total_ms":1000,"packets":5})",
         R"({"state":3,"ok":true,"out_path":")" + pairs_1023 +
             R"(","out_size_bytes":300,"files_merged":2,"duration_ms":1000,"packets_written":5,"elapsed_ms":4,"written_ms":0,"ended_early":[]})"},
        {"cancelled", image(JOB_CANCELLED, 4, "out.mkv", 2, 1000, 3000, 55),
         R"({"state":4,"percent":33.3,"current_file":2,"total_files":4,"processed_ms":1000,"total_ms":3000,"packets":55})",
         R"({"state":4,"ok":false,"out_path":"out.mkv","out_size_bytes":0,"files_merged":4,"duration_ms":3000,"packets_written":55,"elapsed_ms":0,"written_ms":0,"ended_early":[]})"},
        {"failed_with_a_windows_path",
         failed(image(JOB_FAILED, 2, "out.mkv", 2, 400, 2000, 9),
                R"(cannot open C:\clips\"odd".mp4)"),
         R"({"state":5,"percent":20.0,"current_file":2,"total_files":2,"processed_ms":400,"total_ms":2000,"packets":9})",
         R"({"state":5,"ok":false,"error":"cannot open C:\\clips\\\"odd\".mp4"})"},
        {"failed_with_control_bytes",
         failed(image(JOB_FAILED, 2, "out.mkv", 1, 0, 2000, 0), "cannot open a\tb\r\nc.mp4"),
         R"({"state":5,"percent":0.0,"current_file":1,"total_files":2,"processed_ms":0,"total_ms":2000,"packets":0})",
         R"({"state":5,"ok":false,"error":"cannot open abc.mp4"})"},
        // What was written, after the first fields: the output's own
        // length, and the inputs that ended short of their length, by a
        // read error (FFmpeg's text for its code) or with packets missing.
        {"done_with_inputs_ended_early",
         written(done(image(JOB_DONE, 3, "out.mp4", 3, 60000, 60067, 1500), 9000, 30), 55655,
                 {{2, input_ending::short_of_length, 25655, 30067, 0},
                  {3, input_ending::read_error, 4000, 5000, AVERROR_INVALIDDATA}}),
         R"({"state":3,"percent":100.0,"current_file":3,"total_files":3,"processed_ms":60000,"total_ms":60067,"packets":1500})", R"({"state":3,"ok":true,"out_path":"out.mp4","out_size_bytes":9000,"files_merged":3,"duration_ms":60067,"packets_written":1500,"elapsed_ms":30,"written_ms":55655,"ended_early":[{"file":2,"ended_ms":25655,"duration_ms":30067},{"file":3,"ended_ms":4000,"duration_ms":5000,"read_error":"Invalid data found when processing input"}]})"},
        {"done_with_stale_temporaries_removed",
         with_removed(
             written(done(image(JOB_DONE, 2, "out.mkv", 2, 1000, 1000, 5), 300, 4), 1000, {}),
             R"(".kestrin-abc123.part",".kestrin-x_y1z2ab.part.mkv")", 2),
         R"({"state":3,"percent":100.0,"current_file":2,"total_files":2,"processed_ms":1000,"total_ms":1000,"packets":5})",
         R"({"state":3,"ok":true,"out_path":"out.mkv","out_size_bytes":300,"files_merged":2,"duration_ms":1000,"packets_written":5,"elapsed_ms":4,"written_ms":1000,"ended_early":[],"removed":[".kestrin-abc123.part",".kestrin-x_y1z2ab.part.mkv"]})"},
        // The operating system's reason where a system call failed the job.
        {"failed_on_a_full_disk",
         with_errno(failed(image(JOB_FAILED, 2, "out.mkv", 2, 400, 2000, 9),
                           "write frame failed (file 2)"),
                    ENOSPC),
         R"({"state":5,"percent":20.0,"current_file":2,"total_files":2,"processed_ms":400,"total_ms":2000,"packets":9})",
         R"x({"state":5,"ok":false,"error":"write frame failed (file 2)","os_error":"No space left on device","errno":28})x"},
        {"failed_with_255_quotes", failed(image(JOB_FAILED, 2, "out.mkv", 0, 0, 0, 0), quotes_255),
         R"({"state":5,"percent":0.0,"current_file":0,"total_files":2,"processed_ms":0,"total_ms":0,"packets":0})",
         R"({"state":5,"ok":false,"error":")" + pairs_255 + R"("})"},
    };
}

// Shared by the table test and by a plain TEST_F further down. The latter has no parameter, so it
// must not call GetParam.
class ReportShape : public job_test<testing::TestWithParam<shape_case>> {};

TEST_P(ReportShape, IsExactInEveryState) {
    const shape_case &c = GetParam();
    // Writes the record into slot 1 directly, with no worker behind it, so nothing can change the
    // figures between the calls below.
    fill_record(1, c.record);
    // The expected side is a std::string, so this compares the text and not the pointer.
    EXPECT_EQ(kestrin_progress(1), c.progress);
    EXPECT_EQ(kestrin_result(1), c.result);
    // Each text lives in its own slot's buffer.
    EXPECT_EQ(kestrin_progress(1), g_sessions[1].progress_json);
    // With a plain character pointer on both sides EXPECT_EQ compares addresses, so this checks
    // that the caller is handed the slot's own buffer and not a copy with the same text.
    EXPECT_EQ(kestrin_result(1), g_sessions[1].result_json);
    // Id 0 is within range but its slot was not filled here, so it answers like an unknown id.
    EXPECT_STREQ(kestrin_progress(0), BAD_ID);

    // Once freed, the id must stop giving the old texts, even though they were built in the slot
    // just before.
    kestrin_free(1);
    EXPECT_STREQ(kestrin_progress(1), BAD_ID);
    EXPECT_STREQ(kestrin_result(1), BAD_ID);
}

INSTANTIATE_TEST_SUITE_P(States, ReportShape, testing::ValuesIn(shape_cases()),
                         [](const testing::TestParamInfo<shape_case> &info) {
                             // The case name is used as the suffix of the test name, so a failing
                             // row can be picked with a filter.
                             return info.param.name;
                         });

// The longest result there can be, every input short by a read error, the
// output path all quotes, stale names filling their field: the lists are
// cut to whole entries and the text stays JSON.
TEST_F(ReportShape, LongestResultStaysWellFormed) {
    std::vector<record_image::ended> all;
    // File numbers in the report count from 1, hence the loop bounds. The large times and the
    // error text make each entry long.
    for (int i = 1; i <= MAX_FILES; ++i)
        all.push_back({i, input_ending::read_error, 123456789, 987654321, AVERROR_INVALIDDATA});
    std::string names;
    // An entry is 22 bytes with its quotes, and 23 with the comma before each one after the first.
    // The condition leaves at least two bytes of REMOVED_CAP unused after the last append, so the
    // text and its terminator fit.
    while (names.size() + 24 < REMOVED_CAP)
        names += std::string(names.empty() ? "" : ",") + "\".kestrin-abcdef.part\"";
    record_image r = with_removed(
        written(done(image(JOB_DONE, MAX_FILES, std::string(1198, '"'), MAX_FILES, 1, 1, 1), 1, 1),
                1, all),
        names, 40);
    fill_record(2, r);
    const std::string text = kestrin_result(2);
    // Strictly less, since the buffer also has to hold the terminating null.
    EXPECT_LT(text.size(), RESULT_CAP);
    // With exceptions turned off, a parse error gives a discarded value, so the next line can fail
    // with the whole text in its message.
    const nlohmann::json result = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << text;
    ASSERT_TRUE(result["ended_early"].is_array());
    // How many entries fit depends on the capacity, so only a non-empty list that starts with the
    // first file is required. A cut inside an entry would already have failed the parse.
    EXPECT_GT(result["ended_early"].size(), 0u);
    EXPECT_EQ(result["ended_early"][0]["file"], 1);
    // With n names the text is 22n + (n - 1) = 23n - 1 bytes long, so adding one and dividing by
    // 23 gives n back. The count comes from the text and not from the 40 passed above: none of
    // these names may be lost.
    EXPECT_EQ(result["removed"].size(), (names.size() + 1) / 23);
    // Parsing undoes the escapes, so the 1023 pairs that survive the cut read as 1023 quotes.
    EXPECT_EQ(result["out_path"], std::string(1023, '"'));
}

// What one poll of one job showed.
struct poll {
    // The zeros serve as the floor for a job's first poll. A missing field is read as -1, which
    // falls below that floor and fails the comparison.
    int32_t state = 0;
    double percent = 0;
    int current_file = 0;
    int64_t processed_ms = 0;
    int64_t packets = 0;
};

// Compared as a whole set, so an extra key fails just as a missing one does.
const std::set<std::string> PROGRESS_KEYS{"state",        "percent",  "current_file", "total_files",
                                          "processed_ms", "total_ms", "packets"};
// The keys of a job that has not failed and has removed no stale files. An error or removed key in
// a polled result therefore fails the comparison.
const std::set<std::string> RESULT_KEYS{
    "state",           "ok",         "out_path",   "out_size_bytes", "files_merged", "duration_ms",
    "packets_written", "elapsed_ms", "written_ms", "ended_early"};

// Gives an empty set for anything but an object, which then differs from the expected keys.
std::set<std::string> keys(const nlohmann::json &doc) {
    std::set<std::string> names;
    if (doc.is_object())
        for (const auto &item : doc.items())
            names.insert(item.key());
    return names;
}

// Follows one job through its reports and holds every poll to the rules a
// caller relies on: well-formed texts, and figures that never go back.
class job_follower {
  public:
    // Takes what the reports must repeat at each poll. The job has to be started already, since
    // the follower only reads it.
    job_follower(int32_t id, int files, int64_t total_ms, std::string out)
        : id_(id), files_(files), total_ms_(total_ms), out_(std::move(out)) {}

    // Polls once; returns true while the job is unfinished.
    bool poll_once() {
        const char *progress_text = kestrin_progress(id_);
        const nlohmann::json progress = parse_json(progress_text);
        EXPECT_EQ(keys(progress), PROGRESS_KEYS) << progress_text;
        // Gathered in a local first, so that last_ still holds the previous poll while the two are
        // compared.
        poll now;
        now.state = progress.value("state", -1);
        now.percent = progress.value("percent", -1.0);
        now.current_file = progress.value("current_file", -1);
        now.processed_ms = progress.value("processed_ms", int64_t{-1});
        now.packets = progress.value("packets", int64_t{-1});
        EXPECT_EQ(progress.value("total_files", 0), files_);
        EXPECT_EQ(progress.value("total_ms", int64_t{0}), total_ms_);
        // Failed and cancelled are not accepted: the follower is meant for jobs that should
        // succeed.
        EXPECT_TRUE(now.state == JOB_PENDING || now.state == JOB_RUNNING || now.state == JOB_DONE)
            << progress_text;
        EXPECT_GE(now.state, last_.state) << progress_text;
        EXPECT_GE(now.percent, last_.percent) << progress_text;
        EXPECT_LE(now.percent, 100.0) << progress_text;
        // Equal values are allowed throughout, as two polls can fall between two packets, or while
        // the worker is held.
        EXPECT_GE(now.current_file, last_.current_file) << progress_text;
        EXPECT_LE(now.current_file, files_) << progress_text;
        EXPECT_GE(now.processed_ms, last_.processed_ms) << progress_text;
        EXPECT_GE(now.packets, last_.packets) << progress_text;
        if (now.state == JOB_DONE) {
            // Searches the raw text because a parsed 100 would equal 100.0. The comma in the
            // pattern also rules out further decimals.
            EXPECT_NE(std::string(progress_text).find("\"percent\":100.0,"), std::string::npos)
                << progress_text;
        }
        last_ = now;
        ++polls_;
        // Adds one while the job is unfinished and nothing once it is done.
        unfinished_polls_ += now.state != JOB_DONE;

        const char *result_text = kestrin_result(id_);
        const nlohmann::json result = parse_json(result_text);
        EXPECT_EQ(keys(result), RESULT_KEYS) << result_text;
        const int32_t state = result.value("state", -1);
        // The result is read after the progress and the worker may move on in between, so it can
        // be ahead of the progress but not behind. The packet count below is held to the same
        // rule.
        EXPECT_GE(state, now.state) << result_text;
        // Measured against the state in this same text, not the one from the progress, which may
        // be older.
        EXPECT_EQ(result.value("ok", false), state == JOB_DONE) << result_text;
        EXPECT_EQ(result.value("out_path", ""), out_) << result_text;
        EXPECT_EQ(result.value("files_merged", 0), files_) << result_text;
        EXPECT_EQ(result.value("duration_ms", int64_t{0}), total_ms_) << result_text;
        EXPECT_GE(result.value("packets_written", int64_t{-1}), now.packets) << result_text;
        // The worker stores the final figures some time before the state, so
        // a report still saying 2 may already carry them; they never change
        // afterwards.
        for (const char *key : {"out_size_bytes", "elapsed_ms"}) {
            const int64_t value = result.value(key, int64_t{-1});
            EXPECT_GE(value, 0) << result_text;
            // Zero is taken as not stored yet, and the first other value is remembered. If a size
            // reads 0, 0 and then 5000, each later poll must show 5000; a return to 0 would fail
            // too.
            if (value != 0 && early_.count(key) == 0)
                early_[key] = value;
            if (early_.count(key) != 0) {
                EXPECT_EQ(value, early_[key]) << result_text;
            }
        }
        last_result_ = result;
        // Failed EXPECT checks are not fatal, so polling goes on after them. The limit on polls
        // ends the loop for a job that never finishes.
        return now.state != JOB_DONE && !testing::Test::HasFatalFailure() && polls_ < 1000000;
    }

    const poll &last() const { return last_; }
    const nlohmann::json &last_result() const { return last_result_; }
    // Tells what the last poll showed and does not ask the job again.
    bool running() const { return last_.state == JOB_RUNNING; }
    // Polls that found the job unfinished: without one, the rules above
    // were only held against the final figures.
    int unfinished_polls() const { return unfinished_polls_; }

  private:
    int32_t id_;
    int files_;
    int64_t total_ms_;
    std::string out_;
    poll last_;
    nlohmann::json last_result_;
    // The first non-zero value seen for each final figure, kept from poll to poll.
    std::map<std::string, int64_t> early_;
    int polls_ = 0;
    int unfinished_polls_ = 0;
};

// To be called after the polling loop has ended, as it judges the last poll and makes no new one.
void expect_finished_well(const job_follower &job, const std::string &out) {
    EXPECT_GT(job.unfinished_polls(), 0);
    EXPECT_EQ(job.last().state, JOB_DONE);
    EXPECT_EQ(job.last().percent, 100.0);
    const nlohmann::json &result = job.last_result();
    EXPECT_EQ(result.value("ok", false), true);
    // Both counts were read once the state was done, so here they must be equal, whereas during
    // the copy the result may be ahead.
    EXPECT_EQ(result.value("packets_written", int64_t{-1}), job.last().packets);
    // Has to come before the size check: file_size throws when the file is missing.
    ASSERT_TRUE(file_exists(out));
    EXPECT_EQ(result.value("out_size_bytes", int64_t{-1}),
              static_cast<int64_t>(std::filesystem::file_size(out)));
}

class PolledJob : public job_test<> {};

TEST_F(PolledJob, PercentNeverFallsAndEndsAtOneHundred) {
    const std::string &clip_path = clip("long.mp4");
    const int files = 8;
    const std::string out = scratch("out.mkv");
    // Held mid-copy until polled, so the rules are held against a running
    // job however fast the join is.
    held_worker hold;
    // Set before the job starts, because a worker already under way might have gone past this
    // step.
    hooks::pause_at(hooks::step::write_frame, 200);
    const int32_t id = kestrin_start(path_list(copies(clip_path, files)).c_str(), out.c_str());
    ASSERT_EQ(id, 0);
    // The expected total is the sum of the inputs, here eight times the probed length of one clip.
    job_follower job(id, files, files * probed_duration_ms(clip_path), out);
    // Waits until the worker has really stopped at the hook; without this the polls below might
    // still find the job pending.
    ASSERT_TRUE(hooks::wait_paused(&g_sessions[id]));
    // Repeated polls of a held job must pass as well, since figures that stand still break no
    // rule.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(job.poll_once());
    EXPECT_TRUE(job.running());
    EXPECT_GT(job.last().packets, 0);
    // Needed before the loop below, which waits for a finish that a held worker cannot reach.
    hooks::release();
    while (job.poll_once())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    expect_finished_well(job, out);
    EXPECT_EQ(job.last().current_file, files);
}

TEST_F(PolledJob, FourJobsAtOnceGiveWellFormedTextsAtEveryPoll) {
    const std::string &clip_path = clip("long.mp4");
    const int files = 4;
    const std::string list = path_list(copies(clip_path, files));
    const int64_t total_ms = files * probed_duration_ms(clip_path);
    // Four names for MAX_SESSIONS slots. With a larger MAX_SESSIONS the remaining paths would be
    // left empty, so the list has to grow with it.
    const std::array<std::string, MAX_SESSIONS> outs{scratch("out.mkv"), scratch("out.mp4"),
                                                     scratch("out.ts"), scratch("out.mov")};
    // Every worker is held at its 100th packet until all four have been
    // polled there, so each is seen running however fast the joins are.
    held_worker hold;
    hooks::pause_each_at(hooks::step::write_frame, 100);
    std::vector<job_follower> jobs;
    for (int32_t id = 0; id < MAX_SESSIONS; ++id) {
        // Expects slots to be handed out in ascending order, which lets the id double as the index
        // into outs and jobs.
        ASSERT_EQ(kestrin_start(list.c_str(), outs[id].c_str()), id);
        jobs.emplace_back(id, files, total_ms, outs[id]);
        // The return value is not needed here: this poll sets the floor for the later ones,
        // whether the job is still pending or already running.
        jobs.back().poll_once();
    }
    // All slots are taken and none has been freed, so a further start must be refused.
    EXPECT_EQ(kestrin_start(list.c_str(), scratch("fifth.mkv").c_str()), KESTRIN_NO_SLOT);
    auto all_final = [] {
        for (int32_t id = 0; id < MAX_SESSIONS; ++id)
            if (kestrin_status(id) != JOB_DONE && kestrin_status(id) != JOB_FAILED)
                return false;
        return true;
    };
    while (hooks::paused_workers() < MAX_SESSIONS && !all_final())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(hooks::paused_workers(), MAX_SESSIONS);
    // All four are held at this point, so the texts of four running jobs are checked side by side.
    for (job_follower &job : jobs) {
        ASSERT_TRUE(job.poll_once());
        EXPECT_TRUE(job.running());
    }
    hooks::release();

    int most_running = 0;
    for (bool unfinished = true; unfinished;) {
        unfinished = false;
        int running = 0;
        for (job_follower &job : jobs) {
            // A finished job is not polled again, so its last poll and result stay as they were
            // for the final checks.
            if (job.last().state != JOB_DONE)
                unfinished |= job.poll_once();
            running += job.running();
        }
        // Counted from each job's latest poll, so it shows how many were seen running in one
        // round.
        most_running = std::max(most_running, running);
        if (testing::Test::HasFatalFailure())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int32_t id = 0; id < MAX_SESSIONS; ++id) {
        SCOPED_TRACE(outs[id]);
        expect_finished_well(jobs[id], outs[id]);
    }
    // Only recorded in the test report and not checked, since how far the jobs overlap after the
    // release depends on scheduling.
    RecordProperty("most_jobs_seen_copying_at_once", most_running);
}

} // namespace
} // namespace kestrin::test
