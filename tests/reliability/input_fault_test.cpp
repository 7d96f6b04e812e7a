// Inputs that are not usable media files: folders, devices, a named pipe,
// links that lead nowhere, empty, garbage and cut-off files. Probing, checking and joining
// them ends with a clear answer (never a hang), and leaves every input as it
// was.
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace kestrin::test {
namespace {

// One input and what is expected of it. The maker is a plain function pointer, so the lambdas in
// the list below cannot capture and get all they need as arguments.
struct bad_file_case {
    const char *name;
    // Makes the input in `dir` from the clips and returns its path.
    std::string (*make)(tiny_clips &clips, const std::string &dir);
    bool readable; // whether probing and checking can read it
};
void PrintTo(const bad_file_case &c, std::ostream *os) {
    *os << c.name;
}

class BadInputFile : public testing::TestWithParam<bad_file_case> {
  protected:
    // The clips are made once and shared by all cases, so a case must work on copies in its own
    // folder and leave the originals unchanged.
    static void SetUpTestSuite() { clips_ = new tiny_clips; }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    static tiny_clips *clips_;
};
tiny_clips *BadInputFile::clips_ = nullptr;

// Copies the first keep_of_eight eighths of a clip into dir, keeping the clip's name and extension
// at the end of the new name.
std::string cut(tiny_clips &clips, const std::string &dir, const std::string &clip,
                std::size_t keep_of_eight) {
    const std::string &from = clips.get(clip);
    const std::string to = dir + "/cut-" + clip;
    // Multiplies before dividing, since keep_of_eight / 8 would be 0 in whole numbers. A clip of
    // 1001 bytes with 4 gives 4004 / 8 = 500 bytes.
    copy_file(from, to, read_file(from).size() * keep_of_eight / 8);
    return to;
}

std::string written(const std::string &path, const std::string &bytes) {
    write_file(path, bytes);
    return path;
}

// A xorshift generator with a fixed start, so each run tests the same bytes. The start must not be
// 0, from which the shifts would produce nothing but zeros.
std::string noise(std::size_t n) {
    std::string bytes;
    uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes += static_cast<char>(x & 0xFF);
    }
    return bytes;
}

// Takes one input through probe, check and join. The readable flag picks the expected answers, and
// pictures of both folders show at the end whether anything was changed.
TEST_P(BadInputFile, IsAnsweredClearlyAndLeftAlone) {
    const bad_file_case &c = GetParam();
    temp_dir dir;
    const std::string good = clips_->get("av.mkv");
    const std::string bad = c.make(*clips_, dir.path());
    // Taken after the input is made, so that the input belongs to the state that must not change.
    const folder_picture before = picture_of(dir.path());
    const folder_picture clips_before = picture_of(clips_->scratch(""));

    const nlohmann::json probe = parse_bytes_json(kestrin_probe(bad.c_str()));
    ASSERT_TRUE(probe.is_object());
    // The default is the opposite of what is expected, so an answer without "ok" fails the test.
    EXPECT_EQ(probe.value("ok", !c.readable), c.readable) << probe.dump();
    if (!c.readable) {
        const std::string error = probe.value("error", "");
        EXPECT_TRUE(error == "no stream info" || error.rfind("open: ", 0) == 0) << error;
    }

    // Unreadable in either place of the list, the check names it; readable,
    // it is judged like any other file.
    for (const std::string &list : {path_list({bad, good}), path_list({good, bad})}) {
        const nlohmann::json check = parse_bytes_json(kestrin_check(list.c_str()));
        ASSERT_TRUE(check.is_object());
        if (c.readable) {
            EXPECT_EQ(check.value("ok", false), true) << check.dump();
            continue;
        }
        EXPECT_EQ(check.value("ok", true), false) << check.dump();
        const std::string error = bytes_of(check["error"]);
        // The search from position 0 tests how the text begins. Both accepted forms contain the
        // path of the bad file, so blaming the good one fails in either order of the list.
        EXPECT_TRUE(error.rfind("open " + bad + ": ", 0) == 0 || error == "no stream info: " + bad)
            << error;
    }

    const std::string out = dir.file("joined.mkv");
    const int32_t id = kestrin_start(path_list({good, bad}).c_str(), out.c_str());
    if (!c.readable) {
        // An unreadable input is refused by kestrin_start itself, so there is no job to wait for
        // or free.
        EXPECT_EQ(id, KESTRIN_UNREADABLE);
    } else if (id >= 0) {
        const int state = wait_final(id);
        // The result is fetched once the job is final and before kestrin_free gives the id up.
        const nlohmann::json result = parse_bytes_json(kestrin_result(id));
        kestrin_free(id);
        // A readable but cut-off file may end either way: done with an output, or failed with a
        // documented error and no output left behind.
        if (state == JOB_DONE) {
            EXPECT_TRUE(file_exists(out));
        } else {
            EXPECT_EQ(state, JOB_FAILED);
            EXPECT_TRUE(documented_job_error(result.value("error", ""))) << result.dump();
            EXPECT_FALSE(file_exists(out));
        }
        // The output lies in the folder that is compared below and would count as a change. After
        // a failed job there is nothing to remove, and the call does no harm.
        std::remove(out.c_str());
    } else {
        // A refused start of a readable file is accepted for this one reason.
        EXPECT_EQ(id, KESTRIN_INCOMPATIBLE);
    }
    // An empty list means the same entries as before: no input altered, and no stray file left by
    // the join.
    EXPECT_EQ(changed_entries(before, picture_of(dir.path())), std::vector<std::string>{});
    EXPECT_EQ(changed_entries(clips_before, picture_of(clips_->scratch(""))),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputFile,
    testing::Values(
        bad_file_case{"directory",
                      [](tiny_clips &, const std::string &dir) {
                          std::filesystem::create_directory(dir + "/folder.mkv");
                          return dir + "/folder.mkv";
                      },
                      false},
        bad_file_case{"dev_zero",
                      [](tiny_clips &, const std::string &) { return std::string("/dev/zero"); },
                      false},
        bad_file_case{"dev_null",
                      [](tiny_clips &, const std::string &) { return std::string("/dev/null"); },
                      false},
        bad_file_case{"dev_urandom",
                      [](tiny_clips &, const std::string &) { return std::string("/dev/urandom"); },
                      false},
        // Nobody writes to it: opening it would wait for a writer for ever.
        bad_file_case{"named_pipe",
                      [](tiny_clips &, const std::string &dir) {
                          const std::string path = dir + "/pipe.mkv";
                          // EXPECT and not ASSERT, because the ASSERT macros return without a
                          // value and this lambda has to return a string.
                          EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                          return path;
                      },
                      false},
        bad_file_case{"dangling_link",
                      [](tiny_clips &, const std::string &dir) {
                          // A link can be created without its target; "nothing" is never made, so
                          // opening the link finds no file.
                          std::filesystem::create_symlink(dir + "/nothing", dir + "/link.mkv");
                          return dir + "/link.mkv";
                      },
                      false},
        bad_file_case{"link_loop",
                      [](tiny_clips &, const std::string &dir) {
                          // The link names itself, so following it never reaches a file and the
                          // system gives up with an error.
                          std::filesystem::create_symlink(dir + "/loop.mkv", dir + "/loop.mkv");
                          return dir + "/loop.mkv";
                      },
                      false},
        bad_file_case{
            "empty_file",
            [](tiny_clips &, const std::string &dir) { return written(dir + "/e.mkv", ""); },
            false},
        bad_file_case{
            "one_byte",
            [](tiny_clips &, const std::string &dir) { return written(dir + "/b.mkv", "\x1a"); },
            false},
        bad_file_case{"noise",
                      [](tiny_clips &, const std::string &dir) {
                          // The name claims an MP4 while the content is noise, so the extension
                          // alone must not make it count as readable.
                          return written(dir + "/noise.mp4", noise(65536));
                      },
                      false},
        bad_file_case{"matroska_header_only",
                      [](tiny_clips &c, const std::string &dir) {
                          const std::string &clip = c.get("av.mkv");
                          // Keeps the first 64 bytes of a good clip: a genuine beginning with the
                          // rest of the file gone.
                          return written(dir + "/head.mkv", read_file(clip).substr(0, 64));
                      },
                      false},
        // An MP4 whose index comes last loses it when cut.
        bad_file_case{
            "mp4_cut_before_its_index",
            [](tiny_clips &c, const std::string &dir) { return cut(c, dir, "late_index.mp4", 4); },
            false},
        // Cut in the middle of the packets, a file still opens: the join
        // copies what is there.
        bad_file_case{
            "mp4_cut_in_the_middle",
            [](tiny_clips &c, const std::string &dir) { return cut(c, dir, "av.mp4", 4); }, true},
        bad_file_case{
            "matroska_cut_in_the_middle",
            [](tiny_clips &c, const std::string &dir) { return cut(c, dir, "av.mkv", 4); }, true},
        bad_file_case{
            "matroska_cut_near_the_start",
            [](tiny_clips &c, const std::string &dir) { return cut(c, dir, "av.mkv", 1); }, true}),
    [](const testing::TestParamInfo<bad_file_case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
