// Every kind of thing that can stand at an output path, against every way a
// join can end, each judged by a picture of the folder before and after: a
// job that does not complete leaves the folder exactly as it was; one that
// completes leaves a complete output where the path leads, links still links,
// written beside the file they lead to and renamed there.
#include "reliability/fault_hooks.h"
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <tuple>

namespace kestrin::test {
namespace {

enum class path_kind {
    missing,
    regular,
    link_to_file,
    dangling_link,
    dangling_absolute_link,
    link_to_device,
    fifo,
};
enum class job_end { done, cancelled, failed_late };

const char *name_of(path_kind kind) {
    switch (kind) {
    case path_kind::missing:
        return "missing";
    case path_kind::regular:
        return "regular";
    case path_kind::link_to_file:
        return "link_to_file";
    case path_kind::dangling_link:
        return "dangling_link";
    case path_kind::dangling_absolute_link:
        return "dangling_absolute_link";
    case path_kind::link_to_device:
        return "link_to_device";
    case path_kind::fifo:
        return "fifo";
    }
    return "";
}

const char *name_of(job_end end) {
    switch (end) {
    case job_end::done:
        return "done";
    case job_end::cancelled:
        return "cancelled";
    case job_end::failed_late:
        return "failed_late";
    }
    return "";
}

// Makes what stands at `out` (and what it leads to) in `dir`, and returns
// the path a complete output must end up at: the file itself, or the file a
// link leads to, which lives in a folder of its own so that "beside the
// target" and "beside the link" differ. Empty where no file is to appear.
std::string make_path(path_kind kind, const temp_dir &dir, const std::string &out) {
    namespace fs = std::filesystem;
    fs::create_directory(dir.file("sub"));
    switch (kind) {
    case path_kind::missing:
        return out;
    case path_kind::regular:
        write_file(out, "precious");
        return out;
    case path_kind::link_to_file:
        write_file(dir.file("sub/target.mkv"), "precious");
        fs::create_symlink("sub/target.mkv", out);
        return dir.file("sub/target.mkv");
    case path_kind::dangling_link:
        fs::create_symlink("sub/missing.mkv", out);
        return dir.file("sub/missing.mkv");
    case path_kind::dangling_absolute_link:
        fs::create_symlink(dir.file("sub/missing.mkv"), out);
        return dir.file("sub/missing.mkv");
    case path_kind::link_to_device:
        fs::create_symlink("/dev/null", out);
        return "";
    case path_kind::fifo:
        EXPECT_EQ(mkfifo(out.c_str(), 0600), 0);
        return "";
    }
    return "";
}

bool is_null_device(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string folder_of(const std::string &path) {
    return std::filesystem::path(path).parent_path().string();
}

class OutputPath : public shared_clips_test<testing::TestWithParam<std::tuple<path_kind, job_end>>> {
  protected:
    void SetUp() override { hooks::reset(); }
    void TearDown() override { hooks::reset(); }
};

TEST_P(OutputPath, LeavesTheFolderAsTheEndingSays) {
    const auto [kind, end] = GetParam();
    const std::string &clip = clips_->get("av.mkv");
    // Where the second input starts, counted by an independent reader.
    const int per_input = static_cast<int>(probe_packets(clip).size());
    ASSERT_GT(per_input, 0);
    temp_dir work;
    const std::string out = work.file("out.mkv");
    const std::string target = make_path(kind, work, out);
    const folder_picture before = picture_of(work.path());

    const int late = per_input + 1;
    if (end == job_end::cancelled)
        hooks::pause_at(hooks::step::write_frame, late);
    if (end == job_end::failed_late)
        hooks::fail_at(hooks::step::write_frame, late);
    const int32_t id = kestrin_start(path_list({clip, clip}).c_str(), out.c_str());
    ASSERT_GE(id, 0);
    if (end == job_end::cancelled) {
        hooks::watch(&g_sessions[id]);
        if (hooks::wait_paused(&g_sessions[id])) {
            // Held in the second input: the output so far is one new file,
            // beside where it is to go, and nothing stands there yet.
            const std::vector<std::string> held = changed_entries(before, picture_of(work.path()));
            if (target.empty()) {
                EXPECT_EQ(held, std::vector<std::string>{});
            } else {
                ASSERT_EQ(held.size(), 1u);
                EXPECT_EQ(folder_of(held[0]), folder_of(target));
                EXPECT_NE(held[0], target + " (new)");
                EXPECT_NE(held[0], target + " (changed)");
            }
        }
        kestrin_cancel(id);
    }
    const int state = wait_final(id);
    const nlohmann::json result = parse_bytes_json(kestrin_result(id));
    kestrin_free(id);
    const folder_picture after = picture_of(work.path());

    if (kind == path_kind::fifo) {
        // Nobody reads the pipe: it is refused before anything is written.
        EXPECT_EQ(state, JOB_FAILED);
        EXPECT_EQ(result.value("error", ""), "cannot open output file");
        EXPECT_EQ(after, before);
        return;
    }
    switch (end) {
    case job_end::cancelled:
        EXPECT_EQ(state, JOB_CANCELLED) << result.dump();
        EXPECT_EQ(after, before);
        break;
    case job_end::failed_late:
        EXPECT_EQ(state, JOB_FAILED);
        EXPECT_EQ(result.value("error", ""), "write frame failed (file 2)");
        EXPECT_EQ(after, before);
        break;
    case job_end::done: {
        ASSERT_EQ(state, JOB_DONE) << result.dump();
        folder_picture expected = before;
        if (!target.empty()) {
            ASSERT_TRUE(after.count(target)) << target;
            expected[target] = after.at(target);
            EXPECT_NE(after.at(target), "file:precious");
            EXPECT_EQ(after.at(target).rfind("file:", 0), 0u);
            EXPECT_EQ(probe_packets(target).size(), per_input + later_input_packets(clip));
            const decode_report report = decode_all(target);
            EXPECT_EQ(report.exit_code, 0);
            EXPECT_EQ(report.error_lines, 0) << report.log;
        }
        // The link itself, and everything else, exactly as before.
        EXPECT_EQ(after, expected);
        break;
    }
    }
    if (kind == path_kind::link_to_device) {
        EXPECT_TRUE(is_null_device("/dev/null"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndEndings, OutputPath,
    testing::Combine(testing::Values(path_kind::missing, path_kind::regular,
                                     path_kind::link_to_file, path_kind::dangling_link,
                                     path_kind::dangling_absolute_link, path_kind::link_to_device,
                                     path_kind::fifo),
                     testing::Values(job_end::done, job_end::cancelled, job_end::failed_late)),
    [](const testing::TestParamInfo<std::tuple<path_kind, job_end>> &info) {
        return std::string(name_of(std::get<0>(info.param))) + "_" +
               name_of(std::get<1>(info.param));
    });

} // namespace
} // namespace kestrin::test
