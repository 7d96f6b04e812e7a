// Stream signatures of media files and the comparison that decides whether a
// list of files can be joined.
#pragma once

#include <cstdint>

#include "ffmpeg_owners.h"
#include "inspect/signature_read.h"
#include "streams/configs/codec_config.h"
#include "streams/kept_info.h"
#include "streams/left_out.h"
#include "streams/stream_groups.h"
#include "streams/stream_map.h"
#include "text/text.h"

#include <cstddef>

namespace kestrin {

inline constexpr int MAX_CHECKED_STREAMS = 8;

struct fileinfo {
    int32_t n_streams;
    int32_t codec_id[MAX_CHECKED_STREAMS];
    int32_t codec_type[MAX_CHECKED_STREAMS];
    int32_t width[MAX_CHECKED_STREAMS];
    int32_t height[MAX_CHECKED_STREAMS];
    int32_t sample_rate[MAX_CHECKED_STREAMS];
    int32_t channels[MAX_CHECKED_STREAMS];
    int32_t rotation[MAX_CHECKED_STREAMS]; // degrees, as the display matrix gives them
    // What a player sets its decoder and display up from (declared_fields.h)
    int32_t pix_fmt[MAX_CHECKED_STREAMS];
    int32_t sar_num[MAX_CHECKED_STREAMS]; // reduced, 1:1 where none is given
    int32_t sar_den[MAX_CHECKED_STREAMS];
    int32_t field_order[MAX_CHECKED_STREAMS];
    int32_t color_range[MAX_CHECKED_STREAMS];
    int32_t color_primaries[MAX_CHECKED_STREAMS];
    int32_t color_trc[MAX_CHECKED_STREAMS];
    int32_t color_space[MAX_CHECKED_STREAMS];
    // Of audio whose codec's header fixes them, else AV_SAMPLE_FMT_NONE and 0
    int32_t sample_fmt[MAX_CHECKED_STREAMS];
    int32_t bits_per_sample[MAX_CHECKED_STREAMS];
    // The channel layout's mask where it places every channel (native order),
    // else 0
    uint64_t layout[MAX_CHECKED_STREAMS];
    int32_t packets; // 1 when the read saw a packet of any stream, 0 when none
    // 1 for a stream the join does not compare between inputs: a cover, an
    // attached file or a chapter text track
    int32_t aside[MAX_CHECKED_STREAMS];
    int64_t duration_ms;
    // What its stream groups bind (IAMF: describe_stream_groups), "" for none
    char groups[STREAM_GROUPS_TEXT_CAP];
};

// The codec configuration (extradata) of a file's first streams, copied so
// that later files can be judged against the first as the join will judge
// them.
struct file_configs {
    config_copy streams[MAX_CHECKED_STREAMS];
};

// Container duration in whole milliseconds (truncated toward zero), 0 when
// the container has none.
int64_t container_duration_ms(int64_t duration_us);

// A stream's average frame rate as the probe report prints it: 0 unless the
// denominator is positive; the numerator's sign is kept.
double average_fps(int32_t num, int32_t den);

// What kestrin_start asks of the first file beyond its signature: the output
// format's verdict on its streams (fit_output), taken while the check has
// the file open. No verdict is asked without a format.
struct stream_plan;
struct output_judgement {
    const AVOutputFormat *format = nullptr;
    const char *url = nullptr; // the output's name
    output_fit fit = output_fit::fits;
    char reason[256] = "";
    stream_plan *plan = nullptr; // filled where given and the output fits
};

// What the output makes of the first file's streams, as the worker will:
// each goes to an output stream (numbered in order) or is left out.
struct stream_plan {
    static constexpr int CAP = 64; // streams described; a file may have more
    struct entry {
        AVMediaType type;
        AVCodecID codec_id;
        int32_t out;        // -1 where left out
        left_out_reason why; // where left out
    };
    int32_t streams = 0; // all of the file's streams
    entry entries[CAP];

    void fill(const AVFormatContext *first, const bool *stored, const AVOutputFormat *format);
};

// A file as the check opened and read it.
struct check_read {
    input_context input;
    file_identity id;
    bool identified = false;
    int open_rc = 0;
    int read_rc = 0; // the stream-information read's result
    bool keepable = false; // a join can take the read (kept_info::keep)
    bool derived = false;  // fields came from records or frame headers, no picture decoded
    bool from_header = false; // and the rest from the header: no stream-information read
    bool saw_packet = false; // the read itself took packets from the context
};

// Opens `path` and reads its stream information: for a `join`, in full
// where the worker can take the read (without decoding the H.264 pictures
// of MP4, MOV and Matroska files whose records describe them,
// sequence_header.h), otherwise its signature alone. Returns the open's
// result code.
int read_for_check(const char *path, bool join, check_read &out);

// Reads the signature of the file at `path`, with `configs` its streams'
// configurations, with `output` the output's verdict, and with `kept` what a
// join can take of the read (which then reads all of the stream
// information). Returns 0, or -1 with the reason in `err` (256 bytes).
int read_fileinfo(const char *path, fileinfo *info, char *err, file_configs *configs = nullptr,
                  output_judgement *output = nullptr, kept_info *kept = nullptr);

// One file's read: `rc` and `err` as read_fileinfo leaves them.
struct signature_read {
    fileinfo info;
    int rc;
    char err[256];
    file_configs configs;
    kept_info kept;
};

// Threads that read for a check carry this name.
inline constexpr const char *CHECK_THREAD_NAME = "kestrin-check";

// Reads files 0 to n - 1 side by side, each into its own entry. Every file
// up to the first unreadable one is read; later ones may not be (their `rc`
// stays -1 with no text), since the list fails there whatever they hold.
// With `output`, the first file's read also takes the output's verdict; with
// `keep`, each entry also keeps what a join can take of its read.
void read_fileinfos(const path_field *paths, int32_t n, signature_read *reads,
                    output_judgement *output = nullptr, bool keep = false);

// Compares every file with the first. Returns 1 when all match (`total_ms`
// then holds their summed durations), 0 when one differs, -1 when one cannot
// be read; the reason goes into `msg` (512 bytes). With `output`, the
// output's verdict on the first file is taken too. With `kept` (n entries),
// a list found joinable leaves there what the join can take of each read.
int compat_check(const path_field *paths, int32_t n, int64_t *total_ms, char *msg,
                 output_judgement *output = nullptr, kept_info *kept = nullptr);

} // namespace kestrin
