/*
 * Joins the inputs of one job into a single output by copying packets, with no decoding here.
 * merge_thread() runs join_all() and turns the `ending` it returns into the job's final state. The
 * first input shapes the output's streams and header; later inputs are then checked against that
 * output before their packets are copied. A packet goes from the timeline through rebasing,
 * rescaling, shifting and mending to the muxer, in that order. The `offsets` and `ends` arrays in
 * join_run carry the output position from one input to the next, and complete() reads them for the
 * chapters and the final length.
 */
#include "ffmpeg_owners.h"
#include "streams/left_out.h"
#include "streams/rotation.h"
#include "streams/stream_groups.h"
#include "streams/stream_map.h"
#include "streams/stream_properties.h"
#include "worker/chapter_list.h"
#include "worker/flac_frames.h"
#include "worker/flac_streaminfo.h"
#include "worker/in_band_tags.h"
#include "worker/input_ends.h"
#include "worker/join_timeline.h"
#include "worker/next_input.h"
#include "worker/output_file.h"
#include "worker/parameter_sets.h"
#include "worker/session.h"
#include "worker/tag_updates.h"
#include "worker/timestamp_repair.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

namespace kestrin {
namespace {

constexpr AVRational MILLISECONDS{1, 1000};

// The two failures differ in what becomes of the output: merge_thread() discards the file after
// failed_late and cancelled, but not after failed_early, which stands for failures up to and
// including the opening of the output file.
enum class ending { done, cancelled, failed_early, failed_late };

// The working state of one run. Members are destroyed in reverse order, so
// the output is released before the input and the arrays.
struct join_run {
    session &job;
    output_file &file;
    // Indexed by input stream, like `ends`, and counted in the output stream's time base. Both are
    // allocated in open_output() once the header is written.
    av_array<int64_t> offsets;
    av_array<int64_t> ends;
    next_input ahead;
    input_context input;
    output_context output;
    packet pkt;
    parameter_sets params;
    join_timeline timeline;
    timestamp_repair repair;
    stream_map map;
    chapter_list chapters;
    flac_streaminfo flac;
    flac_frame_numbers flac_numbers;
    in_band_tags tags;
    input_ends lengths;
    left_out_list left_out;
    // Number of streams in the first input. It sizes the arrays above and bounds the stream
    // indexes taken from later inputs.
    int count = 0;
    // The error number of the system call that failed the job, or 0.
    int os_errno = 0;

    join_run(session &s, output_file &f) : job(s), file(f), chapters(s.options.chapters) {}

    // Writes the failure text; the format attribute lets the compiler check
    // every text against its arguments.
    __attribute__((format(printf, 3, 4))) ending fail(ending kind, const char *fmt, ...) {
        // Returns `kind` unchanged so that a caller can record the text and leave in one
        // statement.
        std::va_list args;
        va_start(args, fmt);
        vformat_text(job.error, ERROR_CAP, fmt, args);
        va_end(args);
        return kind;
    }
};

// Takes input `index` (opened and read ahead where it could be) and starts
// on the next, failing with the texts the caller reports for this input.
ending open_input(join_run &run, int index) {
    const char *path = run.job.paths[index];
    // Closes the input before, so that the one taken here and the one begun below are the two open
    // at most.
    run.input.reset();
    switch (run.ahead.take(path, &run.job.kept[index], run.input)) {
    case open_outcome::opened:
        break;
    case open_outcome::cannot_open:
        return run.fail(ending::failed_early, "cannot open %s", path);
    case open_outcome::no_stream_info:
        return run.fail(ending::failed_early, "no stream info: %s", path);
    }
    ask_presentation_times(run.input.get());
    // Begun after take(), because begin() drops an input that was prepared but not yet taken. With
    // three files, index 0 begins file 1, index 1 begins file 2 and index 2 begins nothing.
    if (index + 1 < run.job.n_files)
        run.ahead.begin(run.job.paths[index + 1], &run.job.kept[index + 1]);
    return ending::done;
}

// The title the caller gave replaces the first input's; an empty one
// leaves the output untitled.
bool give_title(AVFormatContext *ctx, const join_options &options) {
    if (!options.has_title)
        return true;
    // av_dict_set() deletes the key when the value is null, which is how an empty title removes
    // the one copied from the first input.
    return av_dict_set(&ctx->metadata, "title", options.title[0] ? options.title : nullptr, 0) >= 0;
}

// What the opening of the output removed, for the reports from now on.
void note_removed(session &job, const output_file &file) {
    // Keeps the list of names from being cut short when it is copied into the job.
    static_assert(output_file::NAMES_CAP <= REMOVED_CAP);
    if (file.removed_count() == 0)
        return;
    format_text(job.removed, REMOVED_CAP, "%s", file.removed_names());
    // The release store comes after the names are written, so a reader that loads a non-zero count
    // with acquire order also sees the complete text.
    job.removed_count.store(file.removed_count(), std::memory_order_release);
}

// Builds the output from the first input, which must already be open. Streams, metadata and muxer
// options have to be in place before avformat_write_header(), and the arrays and the timestamp
// repair are set up after it.
ending open_output(join_run &run) {
    const char *out_path = run.job.out_path;
    AVFormatContext *ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, nullptr, out_path) < 0 || !ctx)
        return run.fail(ending::failed_early, "cannot create output");
    run.output.reset(ctx);
    // Muxers that open files of their own go through this list too, so no
    // output can become a network upload.
    av_opt_set(ctx, "protocol_whitelist", local_files_only, 0);

    run.count = static_cast<int>(run.input->nb_streams);
    switch (run.map.plan(run.input.get(), ctx, run.job.error, ERROR_CAP)) {
    case output_fit::fits:
        break;
    case output_fit::refused:
        // The reason is left to plan(), which was handed the error buffer; calling fail() here
        // would overwrite it.
        return ending::failed_early;
    case output_fit::out_of_memory:
        return run.fail(ending::failed_early, "oom");
    }
    run.left_out.note_first(run.input.get(), run.map, ctx->oformat);
    // Streams left out get no output stream, so input and output indexes can drift apart: if
    // stream 1 of three is left out, input stream 2 is the second one created here. Later code
    // therefore looks the output stream up through the map.
    for (int s = 0; s < run.count; ++s) {
        if (run.map.left_out(s))
            continue;
        const AVStream *in = run.input->streams[s];
        AVStream *out = avformat_new_stream(ctx, nullptr);
        if (!out)
            return run.fail(ending::failed_early, "new stream failed");
        if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
            return run.fail(ending::failed_early, "param copy failed");
        if (copy_stream_properties(in, out, ctx->oformat) < 0)
            return run.fail(ending::failed_early, "param copy failed");
        if (!run.tags.note(run.input.get(), s, out, ctx->oformat))
            return run.fail(ending::failed_early, "oom");
        // Only a request: the muxer may choose another time base when it writes the header, so
        // packets are rescaled to whatever the output stream holds by then.
        out->time_base = in->time_base;
        if (!run.map.carry(s, in, out))
            return run.fail(ending::failed_early, "oom");
    }
    if (!run.map.carry_groups(run.input.get(), ctx))
        return run.fail(ending::failed_early, "oom");
    if (copy_container_metadata(run.input.get(), ctx) < 0)
        return run.fail(ending::failed_early, "param copy failed");
    run.tags.settle(run.input.get(), run.job.paths, run.job.n_files);
    // Comes after copy_container_metadata(), so that the caller's title wins over the copied one.
    if (!give_title(ctx, run.job.options))
        return run.fail(ending::failed_early, "oom");
    allow_flac_in_mp4(ctx);
    unset_flac_length(ctx);
    allow_spherical_boxes(ctx);
    leave_out_checksums(ctx);
    const bool opened = run.file.open(ctx);
    // Reported before `opened` is looked at, so that names already removed are recorded even when
    // the opening fails.
    note_removed(run.job, run.file);
    if (!opened) {
        run.os_errno = run.file.failure();
        return run.fail(ending::failed_early, "cannot open output file");
    }
    if (avformat_write_header(ctx, nullptr) < 0) {
        run.os_errno = io_failure(ctx->pb);
        return run.fail(ending::failed_late, "write header failed");
    }

    // av_calloc() zeroes the entries, so the first input begins with offsets of 0. With no
    // streams, a null array does not count as a failure.
    const auto entries = static_cast<std::size_t>(run.count);
    run.offsets.reset(static_cast<int64_t *>(av_calloc(entries, sizeof(int64_t))));
    run.ends.reset(static_cast<int64_t *>(av_calloc(entries, sizeof(int64_t))));
    if ((entries > 0 && (!run.offsets || !run.ends)) || !run.repair.setup(ctx, run.count))
        return run.fail(ending::failed_late, "oom");
    return ending::done;
}

// A later input must offer, at every index the output has, a stream of the
// same kind and codec: the files may have changed since they were checked,
// and the check looks at the first streams only.
ending check_later_input(join_run &run, const char *path) {
    const AVFormatContext *in = run.input.get();
    // Runs over the first input's streams, so extra ones in this file are not looked at here. If
    // the first input had three streams and this one has two, `st` is null at s = 2 and
    // judge_later() decides whether that matters.
    for (int s = 0; s < run.count; ++s) {
        const AVStream *st = s < static_cast<int>(in->nb_streams) ? in->streams[s] : nullptr;
        const later_stream fit = run.map.judge_later(s, st);
        if (fit == later_stream::skip)
            continue;
        if (fit == later_stream::missing)
            return run.fail(ending::failed_late, "stream count mismatch in %s", path);
        // From here on `st` is dereferenced, so judge_later() must answer skip or missing for a
        // null stream.
        const AVCodecParameters *have = st->codecpar;
        const AVCodecParameters *want = run.map.output_stream(run.output.get(), s)->codecpar;
        if (fit == later_stream::mismatch || have->codec_id != want->codec_id ||
            have->codec_type != want->codec_type)
            return run.fail(ending::failed_late, "codec mismatch in %s", path);
        // The header is already written with the first input's rotation, so a later input cannot
        // bring its own.
        if (stream_rotation(st) != stream_rotation(run.map.output_stream(run.output.get(), s)))
            return run.fail(ending::failed_late, "rotation differs in %s", path);
    }
    if (!same_stream_groups(run.output.get(), in))
        return run.fail(ending::failed_late, "stream groups differ in %s", path);
    const config_outcome config = run.params.open_later(in, run.map);
    if (config == config_outcome::refused)
        return run.fail(ending::failed_late, "codec parameters differ in %s", path);
    if (config == config_outcome::out_of_memory)
        return run.fail(ending::failed_late, "oom");
    return ending::done;
}

// Copies every packet of the open input, retimed onto the output timeline,
// and notes how far the input reached.
ending copy_packets(join_run &run, int file_no) {
    session &job = run.job;
    AVPacket *pkt = run.pkt.get();

    run.lengths.start_input();
    int rc = 0;
    // A negative code ends the loop without failing the job here, whether it means end of file or
    // a read error; `rc` is passed to finish_input() below.
    while ((rc = run.timeline.read(run.input.get(), pkt)) >= 0) {
        if (job.cancel.load(std::memory_order_relaxed)) {
            av_packet_unref(pkt);
            return ending::cancelled;
        }
        const int s = pkt->stream_index;
        // A demuxer can add streams while it reads, so an index may lie beyond the arrays. The
        // bound is tested before the index is used.
        if (s >= run.count || !run.map.writes(s, file_no > 1)) {
            av_packet_unref(pkt);
            continue;
        }
        const AVStream *in_stream = run.input->streams[s];
        if (!run.timeline.rebase(s, in_stream, pkt)) {
            av_packet_unref(pkt);
            continue;
        }
        const AVStream *out_stream = run.map.output_stream(run.output.get(), s);
        // The order matters: rebase() works in input ticks, while shift() and mend() work in
        // output ticks. A pts of 3000 at 1/90000 becomes 33 at 1/1000.
        av_packet_rescale_ts(pkt, in_stream->time_base, out_stream->time_base);
        run.timeline.shift(s, in_stream, out_stream, pkt, run.offsets[s], run.ends[s]);
        // Mended after the shift, so that the repair sees times on the output timeline, and before
        // the lengths are counted, so that they use the mended values.
        run.repair.mend(s, out_stream, pkt);
        run.lengths.count(out_stream, pkt);
        // The byte position refers to the input file and means nothing in the output; -1 marks it
        // as unknown.
        pkt->pos = -1;
        drop_tag_updates(pkt);

        // Packets arrive in decoding order, so pts can step back. After 40 and 120 ms, a packet at
        // 80 ms leaves the progress at 120.
        if (s == run.map.progress_stream() && pkt->pts != AV_NOPTS_VALUE) {
            const int64_t position_ms = av_rescale_q(pkt->pts, out_stream->time_base, MILLISECONDS);
            if (position_ms > job.processed_ms.load(std::memory_order_relaxed))
                job.processed_ms.store(position_ms, std::memory_order_relaxed);
        }

        // Comes before count() and write(), which both receive the packet as renumber() left it.
        if (run.flac_numbers.renumber(out_stream, pkt) < 0) {
            av_packet_unref(pkt);
            return run.fail(ending::failed_late, "oom");
        }
        run.flac.count(out_stream, pkt);
        job.packets.fetch_add(1, std::memory_order_relaxed);
        if (run.params.prepare(pkt) < 0 || run.map.write(run.output.get(), pkt) < 0) {
            av_packet_unref(pkt);
            run.os_errno = io_failure(run.output->pb);
            return run.fail(ending::failed_late, "write frame failed (file %d)", file_no);
        }
        // One packet object serves the whole run, so its reference is dropped before the next
        // read. On a packet the write has already emptied, this does nothing.
        av_packet_unref(pkt);
    }
    // Must run before the next start_input(), which zeroes `ends`. The input index passed is
    // zero-based, so file 1 is index 0.
    run.lengths.finish_input(job, file_no - 1, run.input.get(), run.output.get(), run.map,
                             run.count, run.ends.get(), rc);
    return ending::done;
}

// Writes the trailer, closes the file and records the final figures.
ending complete(join_run &run, int64_t start_us) {
    session &job = run.job;
    AVFormatContext *ctx = run.output.get();
    // Chapters go in before the trailer, the last point at which a muxer can still write them.
    if (!run.chapters.hand_over(ctx, run.map.input_end(ctx, run.offsets.get(), run.ends.get())))
        return run.fail(ending::failed_late, "oom");
    // The trailer and the close carry the muxer's last writes (an MP4's
    // whole index): a failure there leaves an unusable file.
    const int trailer_rc = av_write_trailer(ctx);
    // Read before close(), after which ctx->pb is no longer to be relied on. The close runs even
    // when the trailer failed, and the write's error number is preferred over the close's.
    const int write_errno = io_failure(ctx->pb);
    const int close_rc = run.file.close(ctx);
    if (trailer_rc < 0 || close_rc < 0) {
        run.os_errno = write_errno != 0 ? write_errno : system_code(close_rc);
        return run.fail(ending::failed_late, "write trailer failed");
    }
    // Reached only when trailer and close both succeeded. It must precede the size reading below,
    // which opens the file by its final path.
    if (!run.file.put_in_place()) {
        run.os_errno = run.file.failure();
        return run.fail(ending::failed_late, "write trailer failed");
    }
    job.written_ms.store(
        input_ends::written_ms(ctx, run.map, run.count, run.offsets.get(), run.ends.get()),
        std::memory_order_relaxed);

    if (std::FILE *f = std::fopen(job.out_path, "rb")) {
        std::fseek(f, 0, SEEK_END);
        job.out_size_bytes.store(std::ftell(f), std::memory_order_relaxed);
        std::fclose(f);
    }
    // av_gettime() counts microseconds: a difference of 2500000 is stored as 2500 ms.
    job.elapsed_ms.store((av_gettime() - start_us) / 1000, std::memory_order_relaxed);
    // `left_out` must stay an array in the session, since sizeof on a pointer would not give the
    // buffer's size.
    run.left_out.write(job.left_out, sizeof job.left_out);
    return ending::done;
}

// Runs the whole join. The first input is opened ahead of the loop because the output is modelled
// on it, so the loop opens inputs from the second on.
ending join_all(session &job, output_file &file, int64_t start_us) {
    join_run run(job, file);
    // Stored on every path out, before the final state.
    struct store_errno {
        // The guard is declared after `run` and so destroyed before it, which keeps this reference
        // valid. Its destructor runs once the return value is computed, so an error number set on
        // the way out is included.
        join_run &run;
        ~store_errno() { run.job.os_errno.store(run.os_errno, std::memory_order_relaxed); }
    } errno_on_exit{run};
    if (ending e = open_input(run, 0); e != ending::done)
        return e;
    if (ending e = open_output(run); e != ending::done)
        return e;
    run.pkt.reset(av_packet_alloc());
    run.flac_numbers.setup(run.output.get());
    if (!run.pkt || !run.params.remember_first(run.input.get(), run.output.get()) ||
        !run.flac.setup(run.output.get()) ||
        !run.timeline.setup(run.output.get(), run.map, run.count))
        return run.fail(ending::failed_late, "oom");

    for (int file_no = 1; file_no <= job.n_files; ++file_no) {
        job.current_file.store(file_no, std::memory_order_relaxed);
        if (file_no > 1) {
            const char *path = job.paths[file_no - 1];
            // The output file exists by now, so an early failure is turned into a late one to have
            // the partial file discarded.
            if (ending e = open_input(run, file_no - 1); e != ending::done)
                return e == ending::failed_early ? ending::failed_late : e;
            if (ending e = check_later_input(run, path); e != ending::done)
                return e;
            run.left_out.note_later(file_no, run.input.get());
        }
        if (!run.timeline.start_input(run.input.get(), run.offsets.get(), run.ends.get(),
                                      run.repair))
            return run.fail(ending::failed_late, "oom");
        // Depends on start_input() having moved the offsets and fixed the base: add_input() needs
        // both the input's place in the output and its own starting time.
        const int64_t input_us = run.map.input_start(run.output.get(), run.offsets.get());
        if (!run.chapters.add_input(run.input.get(), input_us, run.timeline.base_us()))
            return run.fail(ending::failed_late, "oom");
        if (ending e = copy_packets(run, file_no); e != ending::done)
            return e;
    }
    // Comes after the last input's packets have been counted and before complete() writes the
    // trailer.
    if (run.flac.finish(run.output.get()) < 0) {
        run.os_errno = io_failure(run.output->pb);
        return run.fail(ending::failed_late, "write frame failed (file %d)", job.n_files);
    }
    return complete(run, start_us);
}

} // namespace

// Sets the running state first and the final state last. `s` must stay valid until that last
// store.
void merge_thread(session *s) {
    s->state.store(JOB_RUNNING, std::memory_order_relaxed);
    const int64_t start_us = av_gettime();
    output_file file(s->out_path);
    const ending e = join_all(*s, file, start_us);
    // Every FFmpeg handle is closed by now, so the partial file can go.
    if (e == ending::cancelled || e == ending::failed_late)
        file.discard();
    // Stored before the state, so that a reader who loads JOB_DONE with acquire order also sees
    // the lock descriptor.
    if (e == ending::done)
        s->lock_fd = file.take_lock();
    switch (e) {
    case ending::done:
        s->state.store(JOB_DONE, std::memory_order_release);
        break;
    case ending::cancelled:
        s->state.store(JOB_CANCELLED, std::memory_order_release);
        break;
    // Both failures look the same to the caller; the difference mattered only for discarding the
    // file above.
    case ending::failed_early:
    case ending::failed_late:
        s->state.store(JOB_FAILED, std::memory_order_release);
        break;
    }
}

} // namespace kestrin
