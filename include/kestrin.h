/*
 * kestrin: join video files into one without re-encoding.
 *
 * Every function returns at once except kestrin_probe, kestrin_check and
 * kestrin_start (which open the files they are given) and kestrin_free
 * (which waits for the job's worker). No function aborts or throws, and the
 * library prints nothing itself: FFmpeg's own messages go wherever the
 * process has set FFmpeg's log to send them.
 *
 * Texts returned by the library are owned by it: never free or change them,
 * and copy one before the next call that rewrites the same buffer (each
 * function says which call that is). Paths are NUL-terminated byte strings
 * handed unchanged to the file system; a path list is such a string of paths
 * separated by line feeds (a trailing carriage return or spaces on a line are
 * ignored, blank lines are skipped; a list takes at most 32 entries of at most
 * 1199 bytes, and a longer one is refused as a whole, never cut).
 *
 * The library takes no lock: callers serialise their calls.
 */
#ifndef KESTRIN_H
#define KESTRIN_H

#include <stdint.h>

#define KESTRIN_VERSION_MAJOR 1
#define KESTRIN_VERSION_MINOR 0
#define KESTRIN_VERSION_PATCH 0

#if defined(KESTRIN_BUILDING)
#define KESTRIN_API __attribute__((visibility("default")))
#else
#define KESTRIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Job states, as kestrin_status returns them and the reports print them
 * under "state": 0 JOB_PENDING, 2 JOB_RUNNING, then exactly one of the final
 * states 3 JOB_DONE, 4 JOB_CANCELLED and 5 JOB_FAILED. No state has the
 * number 1. */
enum kestrin_job_state {
    JOB_PENDING = 0,   /* slot taken, worker not yet running */
    JOB_RUNNING = 2,   /* opening files or copying packets (no state has code 1) */
    JOB_DONE = 3,      /* output complete; size and elapsed time are final */
    JOB_CANCELLED = 4, /* stopped on request; out_path is left as it was */
    JOB_FAILED = 5     /* stopped by an error, which kestrin_result reports */
};

/* Negative results of kestrin_start. */
enum kestrin_start_error {
    KESTRIN_BAD_ARGS = -1,     /* null or empty list or output, output over 1198
                                  bytes, an entry over 1199 bytes, fewer than two
                                  entries or more than 32, or an output that names an input or a
                                  file another unfinished job uses */
    KESTRIN_NO_SLOT = -2,      /* all four job slots are occupied */
    KESTRIN_UNREADABLE = -3,   /* an input cannot be opened or read */
    KESTRIN_NO_THREAD = -4,    /* the worker thread could not be started */
    KESTRIN_INCOMPATIBLE = -5  /* the inputs cannot be joined */
};

/* Describes one media file as a JSON object ("ok", duration, format, streams).
 * The path is used as given (no trimming). Never returns NULL; the text is
 * rewritten by the next kestrin_probe from any thread. */
KESTRIN_API const char *kestrin_probe(const char *path);

/* Says as a JSON object whether the files of a path list can be joined:
 * "ok":false with "error" when the list is unusable (fewer than two entries,
 * more than 32: "too many files: 40 (at most 32)") or a file unreadable, else "compatible" with a "reason" or the file count and total duration.
 * Never returns NULL; the text is rewritten by the next kestrin_check. */
KESTRIN_API const char *kestrin_check(const char *list);

/* Checks the inputs (on the calling thread), then joins them into out_path in
 * the background. The output format follows out_path's extension. Each input
 * keeps its own timeline: its streams move together, by where the picture and
 * sound of the inputs before it end. The output takes the first input's tags,
 * stream flags and side data, and every input's chapters; a data stream,
 * cover or attached file the format cannot store is left out, and a later
 * input's covers and attached files are not written. Whether a format
 * writes out_path at all, whether it can store the other streams of the first
 * input as they are (not as private data a player cannot play, and with a
 * picture's rotation), whether it takes as many pictures as the join writes,
 * and whether any stream is left for it, is judged on the calling thread too:
 * where not, the id returned names a job that has already failed, with the
 * reason as its error (for example "the mp4 format cannot store stream 1
 * (pcm_s16be)", "cannot create output") and "refused":true in its result; no
 * worker runs for it and nothing has been opened at out_path. Where
 * out_path names a regular file or nothing, the job writes a temporary file
 * beside it (".kestrin-XXXXXX.part") and renames it onto out_path only once
 * complete: a job that is cancelled or fails, or whose process dies, leaves
 * out_path as it was. The temporary file is held with a lock while the job
 * runs; before making it the job removes the temporary files in that folder
 * that nobody holds (left by a killed process). A file replaced at out_path
 * keeps its mode, and for root its owner and group. Returns the job id 0 to 3, or a negative
 * kestrin_start_error. The id stays valid until kestrin_free. */
KESTRIN_API int32_t kestrin_start(const char *list, const char *out_path);

/* As kestrin_start, with options for the join: a text of "key=value" lines
 * (a trailing carriage return is ignored, blank lines are skipped). NULL or
 * an empty text is kestrin_start. The keys:
 *   chapters=keep    every input's own chapters, each moved to where its
 *                    input starts (what kestrin_start does);
 *   chapters=inputs  one chapter per input, from its start to the next's,
 *                    titled with the input's title tag, else its file name
 *                    without the extension; the inputs' own chapters are
 *                    not written;
 *   chapters=both    those, each followed by its input's own chapters
 *                    (every chapter then ends where the next begins, as
 *                    MP4's chapter track and a player's list have them; an
 *                    input's chapter whose own first chapter starts with it
 *                    takes that one's title after its own, "Input: Own");
 *   title=TEXT       the output's title tag (up to 1023 bytes; an empty
 *                    TEXT writes none), in place of the first input's.
 * An unknown key, a line without '=', a value the key does not take or a
 * key given twice returns KESTRIN_BAD_ARGS, and nothing is started. The
 * options text is read before the call returns and not kept. */
KESTRIN_API int32_t kestrin_start_with(const char *list, const char *out_path,
                                       const char *options);

/* Says as a JSON object what kestrin_start would do with the list and the
 * output, deciding as it and the job's worker decide, without starting a job
 * or opening anything for writing: "ok":false with "error" for arguments the
 * start refuses (the same as kestrin_check for the list, and "empty output
 * path", "output path longer than 1198 bytes", "the output is one of the
 * inputs or a file another unfinished job uses") or an unreadable file;
 * "compatible":false with the check's "reason"; else the check's "files" and
 * "total_duration_ms", the output's "format" (FFmpeg's muxer name), and
 * either "refused" with the reason the job would fail with before writing
 * anything, or "streams": for each stream of the first input (up to 64) its
 * "index", "type", "codec" and the "output" stream it is written as, or
 * "left_out" with why. Later inputs' streams go to the same output streams
 * as the first's. Never returns NULL; the text is rewritten by the next
 * kestrin_plan. */
KESTRIN_API const char *kestrin_plan(const char *list, const char *out_path);

/* Returns the job's kestrin_job_state, or -1 for an id not in use. */
KESTRIN_API int32_t kestrin_status(int32_t id);

/* Returns the job's progress as a JSON object (state, percent, file, times,
 * packets), or {"error":"bad id"}. The text lives in the job's slot and is
 * rewritten by the next kestrin_progress for that job. */
KESTRIN_API const char *kestrin_progress(int32_t id);

/* Returns the job's result as a JSON object: "ok":true with output path,
 * size, packet count and elapsed time once done, the error text once failed,
 * or {"error":"bad id"}. Rewritten by the next kestrin_result for that job.
 * After those fields come: but for a failed job, "written_ms" (the output's
 * own length, 0 until done; "duration_ms" is the inputs' summed container
 * durations) and "ended_early", a list of the inputs whose packets ended
 * more than a frame before the length their container declares or at a read
 * error, each as {"file":N,"ended_ms":..,"duration_ms":..} (-1 for a length
 * not declared) with "read_error" (FFmpeg's text) where a read error stopped
 * it; for a failed job whose failure was a system call's (opening, writing
 * or renaming the output), "os_error" (the operating system's text, e.g.
 * "No space left on device") and "errno"; and where the job removed
 * temporary files that stopped joins had left beside its output (held by
 * nobody), "removed" with their names; and for a completed join that left
 * streams out, "left_out": an array of objects, each with "file" (from 1),
 * "stream", "type", "codec", "tag", "cover" and "reason": "not_stored" (the
 * format cannot store it), "chapter_track" (its chapters are kept) or
 * "first_input_only" (a later input's cover or attached file). A job that
 * kestrin_start refused before any file was opened has "refused":true. */
KESTRIN_API const char *kestrin_result(int32_t id);

/* Asks the job to stop at its next packet; its partial output is then
 * deleted and out_path left as it was. A job already finished is not
 * affected. Bad ids are ignored. */
KESTRIN_API void kestrin_cancel(int32_t id);

/* Cancels the job if it still runs, waits for its worker to end and releases
 * the slot; the id and every text of the job become invalid. A finished
 * job's output stays; the job holds a shared lock (flock) on it until now,
 * so that a caller who joins into temporary files of its own named
 * ".kestrin-XXXXXX.part..." can take the lock over before it is freed. Bad
 * ids are ignored. */
KESTRIN_API void kestrin_free(int32_t id);

/* Returns "1.0.0 (libavformat M.m.u)" with the libavformat version the
 * library was built against. The text is constant for the process. */
KESTRIN_API const char *kestrin_version(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIN_H */
