#include "long_lists.h"

#include "input_list.h"
#include "kestrin.h"
#include "report_json.h"
#include "round_plan.h"
#include "stop_signal.h"
#include "words.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

namespace kestrin::cli {

namespace {

using steady = std::chrono::steady_clock;

// The intermediate files of one join, removed when it ends however it ends.
// Each is made empty beside the output under a name of the library's own
// temporary kind with the output's extension, which picks the same format;
// the job that writes it renames its work onto it once complete. Each is
// held as the library holds its temporary files, so that another join into
// the folder leaves it alone while this one lives, and removes it once a
// killed command has left it behind.
class intermediates {
  public:
    explicit intermediates(const std::string &out) {
        const std::size_t slash = out.rfind('/');
        folder_ = slash == std::string::npos ? "" : out.substr(0, slash + 1);
        const std::size_t dot = out.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
            extension_ = out.substr(dot);
    }
    intermediates(const intermediates &) = delete;
    intermediates &operator=(const intermediates &) = delete;
    ~intermediates() {
        for (const auto &[path, fd] : made_) {
            unlink(path.c_str());
            close(fd);
        }
    }

    // A new one's path, or "" when none can be made; `extension` picks its
    // format where it is not the output's.
    std::string make(const std::string &extension = "") {
        const std::string &ext = extension.empty() ? extension_ : extension;
        std::string name = folder_ + ".kestrin-XXXXXX.part" + ext;
        const int fd = mkstemps(name.data(), static_cast<int>(ext.size() + 5));
        if (fd < 0)
            return "";
        flock(fd, LOCK_SH | LOCK_NB);
        made_[name] = fd;
        return name;
    }

    // Holds the file a job has just put at `path` (another file than the
    // one made there, which the rename took away), before that job lets go
    // of its own lock on it.
    void hold_again(const std::string &path) {
        const auto it = made_.find(path);
        if (it == made_.end())
            return;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return;
        flock(fd, LOCK_SH | LOCK_NB);
        close(it->second);
        it->second = fd;
    }

    // The file goes before its lock, so that no other join finds it unheld.
    void remove(const std::string &path) {
        const auto it = made_.find(path);
        unlink(path.c_str());
        if (it != made_.end()) {
            close(it->second);
            made_.erase(it);
        }
    }

    const std::string &folder() const { return folder_; }

  private:
    std::string folder_, extension_;
    std::map<std::string, int> made_; // each with the descriptor holding it
};

// The library's dry run of joining `path` with itself into `out`: the
// streams its first input would give, or a refusal.
nlohmann::json dry_run(const std::string &path, const std::string &out) {
    return parse_report(kestrin_plan(join_list({path, path}).c_str(), out.c_str()));
}

bool writes_stream(const nlohmann::json &stream) {
    return stream.is_object() && stream.contains("output");
}

// Matroska as FFmpeg writes it stores no start skip but Opus's: an
// intermediate of it would play the priming of its group's first file (AAC's
// 1024 samples) where the join after puts it behind another. An MP4 file
// keeps the skip in its edit list, so a group after the first (whose priming
// opens the output, as in one job) goes into MP4 where the dry run shows
// that both store every stream of its first file, and where each item is an
// MP4 or QuickTime file without chapters: such a file's chapters are a track
// the dry run shows, and an MP4 intermediate's chapter track runs from its
// start, where a group that begins without chapters would get one of its
// own.
bool skip_needs_mp4(const std::vector<std::string> &group, const std::string &out,
                    const std::string &mp4_name) {
    const nlohmann::json own = dry_run(group.front(), out);
    if (string_field(own, "format") != "matroska" || !own.contains("streams"))
        return false;
    const nlohmann::json mp4 = dry_run(group.front(), mp4_name);
    if (!mp4.value("ok", false) || !mp4.value("compatible", false) || !mp4.contains("streams") ||
        mp4["streams"].size() != own["streams"].size())
        return false;
    // Both write every stream, so that the MP4 intermediate holds the same
    // streams as a Matroska one (MP4 writes a timecode track of its own from
    // the video's tag, which Matroska leaves out).
    for (std::size_t i = 0; i < own["streams"].size(); ++i)
        if (!writes_stream(own["streams"][i]) || !writes_stream(mp4["streams"][i]))
            return false;
    for (const std::string &item : group) {
        const nlohmann::json probed = parse_report(kestrin_probe(item.c_str()));
        if (string_field(probed, "format").rfind("mov,mp4", 0) != 0)
            return false;
        const nlohmann::json plan = item == group.front() ? own : dry_run(item, out);
        if (plan.contains("streams"))
            for (const nlohmann::json &stream : plan["streams"])
                if (string_field(stream, "left_out").find("chapter text track") != std::string::npos)
                    return false;
    }
    return true;
}

struct running_job {
    std::size_t group;
    int32_t id;
    std::string output;
};

// A library text about one group in the user's words: "file N" counts the
// group's list from 1, and the paths it names are the user's files (which
// get their place in the list beside them) or intermediate files (which
// become the files they hold).
std::string in_users_words(const std::string &text, const std::vector<std::string> &paths,
                           const std::vector<std::string> &names, bool users_files) {
    // Renumbering has to come first: the labels put in below contain "file N" in the user's
    // numbering, and a later pass would take that N for a place in the group's list.
    std::string words = renumber_files(text, names);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string label = users_files ? paths[i] + " (" + names[i] + ")" : names[i];
        for (std::size_t at = words.find(paths[i]); at != std::string::npos;
             at = words.find(paths[i], at + label.size())) {
            // The text may already read "b.mkv (file 34)" after the renumbering; it is left so
            // instead of gaining a second "(file 34)". Either way the search resumes behind the
            // label, so the path inside it is not found again.
            if (words.compare(at, label.size(), label) == 0)
                continue;
            words.replace(at, paths[i].size(), label);
        }
    }
    return words;
}

class round_join {
  public:
    round_join(const std::vector<std::string> &paths, const std::string &out, int64_t total_ms,
               display how, const std::string &first_options, const std::string &last_options)
        : paths_(paths), out_(out), total_ms_(total_ms), plan_(plan_rounds(paths.size())),
          made_(out), shown_(how), first_options_(first_options), last_options_(last_options) {
        for (const join_round &round : plan_)
            shares_.emplace_back(round.size());
    }

    job_outcome run() {
        std::vector<std::string> items = paths_;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < paths_.size(); ++i)
            names.push_back("file " + std::to_string(i + 1));
        for (round_ = 0; round_ < plan_.size(); ++round_) {
            std::vector<std::string> outputs;
            if (round_ + 1 == plan_.size())
                outputs.push_back(out_);
            else
                for (std::size_t g = 0; g < plan_[round_].size(); ++g) {
                    const join_group &group = plan_[round_][g];
                    const bool mp4 =
                        g > 0 && skip_needs_mp4(std::vector<std::string>(
                                                    items.begin() + static_cast<std::ptrdiff_t>(group.first_item),
                                                    items.begin() + static_cast<std::ptrdiff_t>(group.first_item + group.items)),
                                                out_, made_.folder() + ".kestrin.mp4");
                    outputs.push_back(made_.make(mp4 ? ".mp4" : ""));
                    if (outputs.back().empty())
                        return failed("cannot make an intermediate file beside " + out_ + ": " +
                                      std::strerror(errno));
                }
            if (!run_round(items, names, outputs))
                return ending();
            // The round's inputs are no longer needed once its outputs exist.
            if (round_ > 0)
                for (const std::string &item : items)
                    made_.remove(item);
            std::vector<std::string> next_names;
            for (const join_group &g : plan_[round_])
                next_names.push_back(files_name(g.first_file, g.files));
            items = outputs;
            names = next_names;
        }
        return ending();
    }

  private:
    // Runs the round's jobs, at most job_slots at once. False when the
    // round did not complete: a stop request, a failure or a refusal.
    bool run_round(const std::vector<std::string> &items, const std::vector<std::string> &names,
                   const std::vector<std::string> &outputs) {
        const join_round &round = plan_[round_];
        std::vector<running_job> running;
        std::size_t next = 0, done = 0;
        for (;;) {
            // A stop that arrives between two rounds is seen here on the next round's first pass,
            // before any of its jobs start.
            if (stop_requests() > 0)
                cancelling_ = true;
            // A stop request or a failed job stops every other job of the
            // round; none starts after that.
            if ((cancelling_ || failed_) && !cancels_sent_) {
                // Cancelling does not take a job out of running: it stays there until follow sees
                // its final state, takes its result and frees it.
                cancels_sent_ = true;
                for (const running_job &job : running)
                    kestrin_cancel(job.id);
            }
            // failed_ is tested before each start because start itself can set it. The jobs
            // already running are then cancelled on the next pass.
            while (!cancelling_ && !failed_ && running.size() < job_slots && next < round.size()) {
                start(round[next], next, items, names, outputs[next], running);
                ++next;
            }
            for (std::size_t i = 0; i < running.size();) {
                if (follow(running[i], round, items, names)) {
                    // Erasing moves the next job into place i, so i advances only past a job that
                    // is kept.
                    running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                    ++done;
                } else {
                    ++i;
                }
            }
            show(false);
            // Both ways out wait until nothing runs. A round whose jobs have all ended still
            // counts as incomplete if a flag was set meanwhile.
            if (running.empty() && (done == round.size() || cancelling_ || failed_))
                return done == round.size() && !cancelling_ && !failed_;
            // The condition looks for a job that has ended, since that is when follow has a result
            // to take and a slot becomes free.
            wait_for_redraw(
                [&running] {
                    for (const running_job &job : running)
                        if (final_state(kestrin_status(job.id)))
                            return true;
                    return false;
                },
                cancelling_);
        }
    }

    void start(const join_group &group, std::size_t g, const std::vector<std::string> &items,
               const std::vector<std::string> &names, const std::string &output,
               std::vector<running_job> &running) {
        const std::vector<std::string> list(items.begin() + static_cast<std::ptrdiff_t>(group.first_item),
                                            items.begin() + static_cast<std::ptrdiff_t>(group.first_item + group.items));
        const std::vector<std::string> list_names(
            names.begin() + static_cast<std::ptrdiff_t>(group.first_item),
            names.begin() + static_cast<std::ptrdiff_t>(group.first_item + group.items));
        const std::string text = join_list(list);
        // Chapters per input are made where the inputs are the user's
        // files, and kept from there on; the title is the output's alone.
        const std::string &options = round_ == 0                ? first_options_
                                     : round_ + 1 == plan_.size() ? last_options_
                                                                  : no_options_;
        const int32_t id = kestrin_start_with(text.c_str(), output.c_str(), options.c_str());
        if (id < 0) {
            const std::string words = start_refusal(id, text);
            fail("cannot start the join of " + files_name(group.first_file, group.files) + ": " +
                 in_users_words(words, list, list_names, round_ == 0));
            return;
        }
        shares_[round_][g].started = true;
        running.push_back({g, id, output});
    }

    // Reads one job's progress; once it has ended, takes its result, frees
    // it and returns true.
    bool follow(const running_job &job, const join_round &round,
                const std::vector<std::string> &items, const std::vector<std::string> &names) {
        const int32_t state = kestrin_status(job.id);
        job_share &share = shares_[round_][job.group];
        const nlohmann::json progress = parse_report(kestrin_progress(job.id));
        share.processed_ms = int_field(progress, "processed_ms");
        share.total_ms = int_field(progress, "total_ms");
        share.packets = int_field(progress, "packets");
        share.current_item = int_field(progress, "current_file");
        if (!final_state(state))
            return false;
        const nlohmann::json result = parse_report(kestrin_result(job.id));
        if (state == JOB_DONE && round_ + 1 < plan_.size())
            made_.hold_again(job.output);
        kestrin_free(job.id);
        note_removed(result);
        // A stopped job counts what it had done, not its whole length.
        share.finished = state == JOB_DONE;
        share.packets = int_field(result, "packets_written", share.packets);
        if (state == JOB_DONE) {
            // The first round reads the user's files: what ended early there
            // is one of theirs, numbered in their list.
            if (round_ == 0 && result.contains("ended_early") && result["ended_early"].is_array())
                for (nlohmann::json entry : result["ended_early"]) {
                    entry["file"] = static_cast<int64_t>(round[job.group].first_file) +
                                    int_field(entry, "file");
                    ended_early_.push_back(entry);
                }
            note_left_out(result, round[job.group], job.group == 0);
            if (round_ + 1 == plan_.size())
                final_result_ = result;
            return true;
        }
        // Cancelled by nobody here: the round cannot complete.
        if (state == JOB_CANCELLED && !cancelling_ && !failed_) {
            const join_group &group = round[job.group];
            fail("the join of " + files_name(group.first_file, group.files) + " was cancelled");
        }
        if (state == JOB_FAILED && !failed_) {
            const join_group &group = round[job.group];
            const std::vector<std::string> list(
                items.begin() + static_cast<std::ptrdiff_t>(group.first_item),
                items.begin() + static_cast<std::ptrdiff_t>(group.first_item + group.items));
            const std::vector<std::string> list_names(
                names.begin() + static_cast<std::ptrdiff_t>(group.first_item),
                names.begin() + static_cast<std::ptrdiff_t>(group.first_item + group.items));
            fail(in_users_words(string_field(result, "error", "no error text"), list, list_names,
                                round_ == 0));
            os_error_ = string_field(result, "os_error");
            errno_ = int_field(result, "errno");
        }
        return true;
    }

    void note_removed(const nlohmann::json &result) {
        if (result.contains("removed") && result["removed"].is_array())
            for (const nlohmann::json &name : result["removed"])
                removed_.push_back(name);
    }

    // What a first-round job left out, with its files numbered in the
    // user's list. The first group's first file is the user's first; the
    // others' first files are alike it, and only their covers and attached
    // files, which the first has none of, are news.
    void note_left_out(const nlohmann::json &result, const join_group &group, bool first_group) {
        if (round_ != 0 || !result.contains("left_out") || !result["left_out"].is_array())
            return;
        for (const nlohmann::json &entry : result["left_out"]) {
            if (!first_group && string_field(entry, "reason") != "first_input_only")
                continue;
            // In the library's order of keys, as a single job's result has them.
            nlohmann::ordered_json renumbered = {
                {"file", static_cast<int64_t>(group.first_file) + int_field(entry, "file", 1)}};
            for (const char *key : {"stream", "type", "codec", "tag", "cover", "reason"})
                if (entry.contains(key))
                    renumbered[key] = entry[key];
            left_out_.push_back(renumbered);
        }
    }

    void fail(const std::string &error) {
        // The first error is kept, since jobs cancelled because of it may end with errors of their
        // own.
        if (failed_)
            return;
        failed_ = true;
        error_ = error;
    }

    int32_t state() const {
        // A failure outranks a stop request, so its error text reaches the user even when both
        // happened.
        return failed_ ? JOB_FAILED : cancelling_ ? JOB_CANCELLED : JOB_DONE;
    }

    void show(bool last) {
        const int32_t now = last ? state() : JOB_RUNNING;
        const std::string text =
            overall_progress(plan_, shares_, paths_.size(), total_ms_, now).dump();
        shown_.show(text, elapsed_ms(), cancelling_, last);
    }

    int64_t elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - started_)
            .count();
    }

    // For a failure between rounds, when no job is running and nothing has to be cancelled.
    job_outcome failed(const std::string &error) {
        fail(error);
        return ending();
    }

    job_outcome ending() {
        show(true);
        job_outcome outcome;
        outcome.state = state();
        nlohmann::ordered_json result;
        if (outcome.state == JOB_FAILED) {
            result = {{"state", JOB_FAILED}, {"ok", false}, {"error", error_}};
            if (!os_error_.empty()) {
                result["os_error"] = os_error_;
                result["errno"] = errno_;
            }
        } else {
            int64_t packets = 0;
            for (const std::vector<job_share> &round : shares_)
                for (const job_share &share : round)
                    packets += share.packets;
            const bool done = outcome.state == JOB_DONE;
            result = {
                {"state", outcome.state},
                {"ok", done},
                {"out_path", out_},
                {"out_size_bytes", done ? int_field(final_result_, "out_size_bytes") : 0},
                {"files_merged", done ? paths_.size() : 0},
                {"duration_ms", done ? int_field(final_result_, "duration_ms") : 0},
                {"packets_written", done ? int_field(final_result_, "packets_written") : packets},
                {"elapsed_ms", elapsed_ms()},
                {"written_ms", done ? int_field(final_result_, "written_ms") : 0},
                {"ended_early", ended_early_}};
            if (done && !left_out_.empty()) {
                std::stable_sort(left_out_.begin(), left_out_.end(),
                                 [](const nlohmann::ordered_json &a, const nlohmann::ordered_json &b) {
                                     return a["file"].get<int64_t>() < b["file"].get<int64_t>();
                                 });
                result["left_out"] = left_out_;
            }
        }
        if (!removed_.empty())
            result["removed"] = removed_;
        outcome.result = result.dump();
        return outcome;
    }

    const std::vector<std::string> &paths_;
    const std::string &out_;
    const int64_t total_ms_;
    const std::vector<join_round> plan_;
    std::vector<std::vector<job_share>> shares_;
    intermediates made_;
    progress_display shown_;
    const std::string &first_options_, &last_options_;
    const std::string no_options_;
    const steady::time_point started_ = steady::now();
    std::size_t round_ = 0;
    bool cancelling_ = false, failed_ = false, cancels_sent_ = false;
    std::string error_, os_error_;
    int64_t errno_ = 0;
    nlohmann::json final_result_;
    nlohmann::json ended_early_ = nlohmann::json::array();
    nlohmann::json removed_ = nlohmann::json::array();
    std::vector<nlohmann::ordered_json> left_out_;
};

} // namespace

job_outcome join_in_rounds(const std::vector<std::string> &paths, const std::string &out,
                           int64_t total_ms, display how, const std::string &first_options,
                           const std::string &last_options) {
    round_join join(paths, out, total_ms, how, first_options, last_options);
    return join.run();
}

} // namespace kestrin::cli
