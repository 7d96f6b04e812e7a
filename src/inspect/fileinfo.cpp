/*
 * Opens one input and copies what its streams declare into fixed arrays indexed by stream number,
 * so that inputs can later be compared without being open. The same open context then serves the
 * optional steps: codec configurations, the output's fit and plan, and the kept information. The
 * packet probe comes last because it may take a packet from that context.
 */
#include "ffmpeg_owners.h"
#include "inspect/declared_fields.h"
#include "inspect/inspect.h"
#include "streams/kept_info.h"
#include "streams/rotation.h"
#include "streams/stream_map.h"

#include <cstring>
#include <memory>
#include <new>

namespace kestrin {

// Returns 0, or -1 with the reason in `err`, which must hold 256 bytes. `configs`, `output` and
// `kept` may be null. A failed open or stream read leaves `info` untouched; running out of memory
// leaves it partly filled.
int read_fileinfo(const char *path, fileinfo *info, char *err, file_configs *configs,
                  output_judgement *output, kept_info *kept) {
    check_read read;
    if (const int rc = read_for_check(path, kept != nullptr, read); rc < 0) {
        char reason[128];
        format_text(err, 256, "open %s: %s", path, error_text(rc, reason, sizeof reason));
        return -1;
    }
    if (read.read_rc < 0) {
        format_text(err, 256, "no stream info: %s", path);
        return -1;
    }
    const input_context &input = read.input;
    // same_declared_fields compares picture fields for sound too, so fields that do not apply must
    // be equal: two audio streams both hold aspect 0:0.
    std::memset(info, 0, sizeof *info);
    const unsigned streams = input->nb_streams;
    info->n_streams =
        streams < MAX_CHECKED_STREAMS ? static_cast<int32_t>(streams) : MAX_CHECKED_STREAMS;
    for (int32_t s = 0; s < info->n_streams; ++s) {
        const AVCodecParameters *par = input->streams[s]->codecpar;
        info->codec_id[s] = par->codec_id;
        info->codec_type[s] = par->codec_type;
        info->width[s] = par->width;
        info->height[s] = par->height;
        info->sample_rate[s] = par->sample_rate;
        info->channels[s] = par->ch_layout.nb_channels;
        info->rotation[s] = stream_rotation(input->streams[s]);
        info->aside[s] = set_aside(input->streams[s]) ? 1 : 0;
        read_declared_fields(input.get(), input->streams[s], s, *info);
        if (configs && !configs->streams[s].assign(par)) {
            format_text(err, 256, "oom");
            return -1;
        }
    }
    info->duration_ms = container_duration_ms(input->duration);
    describe_stream_groups(input.get(), info->groups, sizeof info->groups);
    if (output && output->format) {
        const unsigned n = input->nb_streams;
        // Sized by the file's own stream count, not the capped `n_streams`, since `fill` reads a
        // flag for every stream.
        std::unique_ptr<bool[]> stored(new (std::nothrow) bool[n > 0 ? n : 1]);
        output->fit = stored ? fit_output(input.get(), output->format, output->url, stored.get(),
                                          output->reason, sizeof output->reason)
                             : output_fit::out_of_memory;
        if (output->fit == output_fit::out_of_memory) {
            format_text(err, 256, "oom");
            return -1;
        }
        if (output->fit == output_fit::fits && output->plan)
            output->plan->fill(input.get(), stored.get(), output->format);
    }
    if (kept && read.keepable)
        kept->keep(input.get(), read.id, read.derived);
    info->packets = read.saw_packet || yields_packet(read.input.get()) ? 1 : 0;
    return 0;
}

void stream_plan::fill(const AVFormatContext *first, const bool *stored,
                       const AVOutputFormat *format) {
    streams = static_cast<int32_t>(first->nb_streams);
    int32_t next = 0;
    for (int32_t s = 0; s < streams; ++s) {
        // Stored streams are numbered without gaps: flags 1, 0, 1 give outputs 0, -1, 1. `streams`
        // keeps the full count even where it exceeds `CAP`, so it does not bound `entries`.
        const int32_t out = stored[s] ? next++ : -1;
        const AVStream *st = first->streams[s];
        if (s < CAP)
            entries[s] = entry{st->codecpar->codec_type, st->codecpar->codec_id, out,
                               why_left_out(first, st, format)};
    }
}

} // namespace kestrin
