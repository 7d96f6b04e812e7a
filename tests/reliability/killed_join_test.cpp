// Joins in processes of their own (join_child): killed with SIGKILL at exact
// steps, where no clean-up of the library's can run, and two of them joining
// into one output at once. The output path holds what stood there before or
// one whole output, never a partial or mixed one. Beside them, outputs that
// are no regular file (/dev/null through a link, and as it is named).
#include "reliability/reliability_support.h"

#include "kestrin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kestrin::test {
namespace {

// One join_child process, with a pipe to its standard input and one from its
// standard output.
class join_process {
  public:
    join_process(const std::string &out, const std::string &step, int nth,
                 const std::vector<std::string> &inputs) {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) {
            ADD_FAILURE() << "no pipes: " << std::strerror(errno);
            return;
        }
        std::vector<std::string> args = {JOIN_CHILD, out, step, std::to_string(nth)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        const int rc = posix_spawn(&pid_, JOIN_CHILD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        to_child_ = to_child[1];
        from_child_ = from_child[0];
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << JOIN_CHILD << ": " << std::strerror(rc);
            pid_ = -1;
        }
    }
    ~join_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_child_);
        close(from_child_);
    }
    join_process(const join_process &) = delete;
    join_process &operator=(const join_process &) = delete;

    // The next line the child prints, without its line feed; "" at its end.
    std::string read_line() {
        std::string line;
        char c;
        while (read(from_child_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void go_on() { EXPECT_EQ(write(to_child_, "go\n", 3), 3); }

    // Kills the child, or waits for it to end; returns its wait status.
    int kill_now() {
        kill(pid_, SIGKILL);
        return wait_end();
    }
    int wait_end() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1;
};

double container_seconds(const std::string &path) {
    std::string text;
    if (run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                        shell_quote(path),
                    &text) != 0)
        return NAN;
    return std::atof(text.c_str());
}

class KilledJoin : public shared_clips_test<> {
  protected:
    temp_dir work_;
};

struct kill_case {
    const char *name;
    const char *step; // where the child's worker stands when it is killed
    int nth;
    bool older_file; // a file stands at the output path before the job
};
void PrintTo(const kill_case &c, std::ostream *os) {
    *os << c.name;
}

class KilledAtAStep : public KilledJoin, public testing::WithParamInterface<kill_case> {};

// Nothing runs after a SIGKILL: what the path holds is what the file system
// was left with. The temporary file the job was writing stays beside it,
// under its own name, until the next join into that folder, which removes
// it, since nobody holds it any more, and names it in its result.
TEST_P(KilledAtAStep, LeavesTheOutputPathAsItWas) {
    const kill_case &c = GetParam();
    const std::string clip = clips_->get("long.mkv");
    const std::string out = work_.file("out.mkv");
    const std::string older = read_file(clips_->get("av.mkv"));
    if (c.older_file)
        write_file(out, older);

    join_process child(out, c.step, c.nth, {clip, clip});
    ASSERT_EQ(child.read_line(), "paused");
    const int status = child.kill_now();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    if (c.older_file)
        EXPECT_EQ(read_file(out), older) << "the older file was changed";
    else
        EXPECT_FALSE(file_exists(out)) << "a partial output stands at the path";
    // Killed, the process leaves its own partial file beside the output,
    // whatever it is called, and nothing more.
    std::vector<std::string> left = folder_names(work_.path());
    EXPECT_EQ(left.size(), c.older_file ? 2u : 1u);
    std::erase(left, "out.mkv");
    ASSERT_EQ(left.size(), 1u);

    const join_outcome next = join_to_end({clip, clip}, work_.file("next.mkv"));
    EXPECT_EQ(next.state, JOB_DONE) << next.result.dump();
    EXPECT_EQ(next.result.value("removed", nlohmann::json()), nlohmann::json::array({left[0]}))
        << next.result.dump();
    EXPECT_EQ(decode_all(work_.file("next.mkv")).error_lines, 0);
    std::vector<std::string> expected{"next.mkv"};
    if (c.older_file)
        expected.push_back("out.mkv");
    EXPECT_EQ(folder_names(work_.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledAtAStep,
    testing::Values(kill_case{"copying_over_older_file", "write_frame", 40, true},
                    kill_case{"copying_into_new_path", "write_frame", 40, false},
                    kill_case{"at_the_trailer_over_older_file", "write_trailer", 1, true},
                    kill_case{"at_the_trailer_into_new_path", "write_trailer", 1, false},
                    kill_case{"complete_before_the_rename", "put_in_place", 1, true}),
    [](const testing::TestParamInfo<kill_case> &info) { return std::string(info.param.name); });

// Packet checksums of a file as the ffmpeg tool reads it, whatever the
// container's own bytes (Matroska's segment id is random).
std::string packet_sums(const std::string &path) {
    std::string sums;
    run_command("ffmpeg -v error -i " + shell_quote(path) + " -map 0 -c copy -f framemd5 -",
                &sums);
    return sums;
}

// Two processes, whose collision guards know nothing of each other, join into
// one path: the one that finishes last puts its whole output there, of the
// size and with the packets the same join makes alone. The other one joins
// one input more, so that its longer output's tail would show.
TEST_F(KilledJoin, TwoProcessesIntoOnePathLeaveTheLastWholeOutput) {
    const std::string clip = clips_->get("long.mkv");
    const std::string out = work_.file("out.mkv");
    const std::string alone = work_.file("alone.mkv");
    ASSERT_EQ(join_to_end({clip, clip}, alone).state, JOB_DONE);
    const double clip_seconds = container_seconds(clip);
    ASSERT_GT(clip_seconds, 1.0);

    join_process last(out, "write_frame", 40, {clip, clip});
    ASSERT_EQ(last.read_line(), "paused");
    join_process first(out, "none", 0, {clip, clip, clip});
    EXPECT_EQ(first.wait_end(), 0) << "the other join did not complete";
    last.go_on();
    EXPECT_NE(last.read_line().find("\"ok\":true"), std::string::npos);
    EXPECT_EQ(last.wait_end(), 0) << "the last join did not complete";

    EXPECT_NEAR(container_seconds(out), 2 * clip_seconds, 0.2);
    const decode_report report = decode_all(out);
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.error_lines, 0) << report.log;
    EXPECT_EQ(std::filesystem::file_size(out), std::filesystem::file_size(alone));
    EXPECT_TRUE(packet_sums(out) == packet_sums(alone)) << "the packets differ from the join's alone";
    EXPECT_EQ(folder_names(work_.path()), (std::vector<std::string>{"alone.mkv", "out.mkv"}));
}

// A temporary file whose job still runs is held: a join into the same
// folder meanwhile leaves it alone, and the held job completes.
TEST_F(KilledJoin, HeldTemporaryIsLeftAlone) {
    const std::string clip = clips_->get("long.mkv");
    join_process held(work_.file("held.mkv"), "write_frame", 40, {clip, clip});
    ASSERT_EQ(held.read_line(), "paused");
    const std::vector<std::string> before = folder_names(work_.path());
    ASSERT_EQ(before.size(), 1u);

    const join_outcome other = join_to_end({clip, clip}, work_.file("other.mkv"));
    EXPECT_EQ(other.state, JOB_DONE) << other.result.dump();
    EXPECT_FALSE(other.result.contains("removed")) << other.result.dump();
    EXPECT_TRUE(file_exists(work_.file(before[0])));

    held.go_on();
    EXPECT_NE(held.read_line().find("\"ok\":true"), std::string::npos);
    EXPECT_EQ(held.wait_end(), 0);
    EXPECT_EQ(folder_names(work_.path()), (std::vector<std::string>{"held.mkv", "other.mkv"}));
    EXPECT_EQ(decode_all(work_.file("held.mkv")).error_lines, 0);
}

// A file replaced by a join keeps its mode, and for root its owner and
// group, as a file rewritten in place would; a new one gets the usual 0666
// less the umask.
TEST_F(KilledJoin, ReplacedFileKeepsItsModeAndOwner) {
    const std::string clip = clips_->get("av.mkv");
    const std::string out = work_.file("kept.mkv");
    write_file(out, "older");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(join_to_end({clip, clip}, out).state, JOB_DONE);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_GT(st.st_size, 5);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }

    const std::string fresh = work_.file("fresh.mkv");
    const mode_t mask = umask(022);
    ASSERT_EQ(join_to_end({clip, clip}, fresh).state, JOB_DONE);
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// An output path that is a link to a regular file in another folder: the
// link stays a link, and the file it leads to is replaced once the join is
// complete, its temporary file written beside it; killed before that, the
// file is as it was.
TEST_F(KilledJoin, LinkToARegularFileStaysALink) {
    const std::string clip = clips_->get("long.mkv");
    const std::string target_dir = work_.file("elsewhere");
    std::filesystem::create_directory(target_dir);
    const std::string target = target_dir + "/film.mkv";
    const std::string older = read_file(clips_->get("av.mkv"));
    write_file(target, older);
    const std::string link = work_.file("link.mkv");
    std::filesystem::create_symlink(target, link);

    {
        join_process child(link, "write_trailer", 1, {clip, clip});
        ASSERT_EQ(child.read_line(), "paused");
        EXPECT_EQ(folder_names(target_dir).size(), 2u);
        child.kill_now();
    }
    EXPECT_EQ(read_file(target), older);
    for (const std::string &name : folder_names(target_dir))
        if (name != "film.mkv")
            std::filesystem::remove(target_dir + "/" + name);

    const join_outcome outcome = join_to_end({clip, clip}, link);
    ASSERT_EQ(outcome.state, JOB_DONE) << outcome.result.dump();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), target);
    EXPECT_EQ(outcome.result.value("out_size_bytes", -1),
              static_cast<int64_t>(std::filesystem::file_size(target)));
    EXPECT_EQ(decode_all(target).error_lines, 0);
    EXPECT_EQ(folder_names(target_dir), std::vector<std::string>{"film.mkv"});
    EXPECT_EQ(folder_names(work_.path()), (std::vector<std::string>{"elsewhere", "link.mkv"}));
}

// The regular files of a folder whose other entries come and go on their own
// (/dev): what a join could leave there.
std::vector<std::string> regular_files(const std::string &folder) {
    std::vector<std::string> names;
    for (const std::string &name : folder_names(folder))
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/" + name)))
            names.push_back(name);
    return names;
}

bool is_char_device(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// /dev/null through a link whose name picks the muxer is written in place:
// the join completes, the link stays a link and the device a device, and
// nothing is made beside either. Named as it is, it has no extension for a
// muxer to claim.
TEST_F(KilledJoin, NullDeviceIsWrittenInPlace) {
    ASSERT_TRUE(is_char_device("/dev/null"));
    const std::string clip = clips_->get("av.mkv");
    const std::string link = work_.file("null.mkv");
    std::filesystem::create_symlink("/dev/null", link);

    const join_outcome through_link = join_to_end({clip, clip}, link);
    EXPECT_EQ(through_link.state, JOB_DONE) << through_link.result.dump();
    EXPECT_GT(through_link.result.value("packets_written", 0), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(is_char_device(link));
    EXPECT_EQ(folder_names(work_.path()), std::vector<std::string>{"null.mkv"});

    const std::vector<std::string> files_before = regular_files("/dev");
    const join_outcome named = join_to_end({clip, clip}, "/dev/null");
    EXPECT_EQ(named.state, JOB_FAILED);
    EXPECT_EQ(named.result.value("error", ""), "cannot create output");
    EXPECT_TRUE(is_char_device("/dev/null"));
    EXPECT_EQ(regular_files("/dev"), files_before);
}

} // namespace
} // namespace kestrin::test
