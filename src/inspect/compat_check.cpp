#include "inspect/declared_fields.h"
#include "inspect/inspect.h"
#include "kestrin.h"
#include "streams/configs/codec_config.h"

#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace kestrin {
namespace {

constexpr std::size_t MSG_CAP = 512;

// The streams among the first that take part in the comparison.
int32_t compared_streams(const fileinfo &info) {
    int32_t n = 0;
    for (int32_t s = 0; s < info.n_streams; ++s)
        n += info.aside[s] ? 0 : 1;
    return n;
}

// Writes the reason when a stream of `info` (file number `file_no`) is one
// no join can carry as it stands, because FFmpeg could not tell what it is,
// and returns false: no codec, or no sample rate, without which no output
// can be written. Streams are named by their index in that file. A missing
// picture size or channel count is left to the comparison and to the
// output's verdict.
bool described(const fileinfo &info, int32_t file_no, char *msg) {
    for (int32_t s = 0; s < info.n_streams; ++s) {
        if (info.aside[s])
            continue;
        const auto type = static_cast<AVMediaType>(info.codec_type[s]);
        const char *codec = avcodec_get_name(static_cast<AVCodecID>(info.codec_id[s]));
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO &&
            type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        if (info.codec_id[s] == AV_CODEC_ID_NONE) {
            format_text(msg, MSG_CAP, "unknown codec: file %d stream %d (%s)", file_no, s,
                        av_get_media_type_string(type));
            return false;
        }
        if (type == AVMEDIA_TYPE_AUDIO && info.sample_rate[s] <= 0) {
            format_text(msg, MSG_CAP, "no sample rate: file %d stream %d (%s)", file_no, s, codec);
            return false;
        }
    }
    return true;
}

// Where FFmpeg gives one of two streams no picture size or channel count,
// the two are compared by their codec configurations instead: alike, they
// are one shape whatever it is. Otherwise writes the reason, naming the
// stream without the value (the later one where both lack it), and returns
// false.
bool alike_without(const char *what, bool first_lacks, bool other_lacks, int32_t file_no,
                   int32_t s, const fileinfo &first, const config_copy &first_config,
                   const config_copy &other_config, char *msg) {
    const config_bytes a = first_config.view(), b = other_config.view();
    if (a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0))
        return true;
    format_text(msg, MSG_CAP, "no %s: file %d stream %d (%s)", what,
                other_lacks || !first_lacks ? file_no : 1, s,
                avcodec_get_name(static_cast<AVCodecID>(first.codec_id[s])));
    return false;
}

// Writes the reason when `other` (file number `file_no`) differs from `first`
// and returns false; returns true when they match. Streams are paired by
// index, as the worker pairs them; one set aside pairs with one set aside or
// with none, since the join writes the first file's covers and attached
// files only.
bool same_signature(const fileinfo &first, const file_configs &first_configs,
                    const fileinfo &other, const file_configs &other_configs, int32_t file_no,
                    char *msg) {
    // Counts first, as a reader of the reason expects: a file with other
    // streams altogether is not named for the first stream that differs.
    // Where only a cover or attached file makes the difference, the streams
    // are paired below and a mismatch is named there.
    if (other.n_streams != first.n_streams && compared_streams(other) != compared_streams(first)) {
        format_text(msg, MSG_CAP, "stream count mismatch: file %d has %d streams (expected %d)",
                    file_no, compared_streams(other), compared_streams(first));
        return false;
    }
    const int32_t both = first.n_streams > other.n_streams ? first.n_streams : other.n_streams;
    for (int32_t s = 0; s < both; ++s) {
        const bool first_has = s < first.n_streams && !first.aside[s];
        const bool other_has = s < other.n_streams && !other.aside[s];
        if (!first_has && !other_has)
            continue;
        if (first_has != other_has && (s >= first.n_streams || s >= other.n_streams)) {
            format_text(msg, MSG_CAP,
                        "stream count mismatch: file %d has %d streams (expected %d)", file_no,
                        compared_streams(other), compared_streams(first));
            return false;
        }
        if (first_has && other_has && other_pcm_format(first, other, s, file_no, msg, MSG_CAP))
            return false;
        if (first_has != other_has || other.codec_id[s] != first.codec_id[s] ||
            other.codec_type[s] != first.codec_type[s]) {
            format_text(msg, MSG_CAP, "codec mismatch: file %d stream %d", file_no, s);
            return false;
        }
        const bool first_sized = first.width[s] > 0 && first.height[s] > 0;
        const bool other_sized = other.width[s] > 0 && other.height[s] > 0;
        if (first.codec_type[s] == AVMEDIA_TYPE_VIDEO && (!first_sized || !other_sized)) {
            if (!alike_without("picture size", !first_sized, !other_sized, file_no, s, first,
                               first_configs.streams[s], other_configs.streams[s], msg))
                return false;
        } else if (first.codec_type[s] == AVMEDIA_TYPE_VIDEO &&
                   (other.width[s] != first.width[s] || other.height[s] != first.height[s])) {
            format_text(msg, MSG_CAP, "resolution mismatch: file %d (%dx%d vs %dx%d)", file_no,
                        other.width[s], other.height[s], first.width[s], first.height[s]);
            return false;
        }
        const bool first_counted = first.channels[s] > 0, other_counted = other.channels[s] > 0;
        if (first.codec_type[s] == AVMEDIA_TYPE_AUDIO && (!first_counted || !other_counted) &&
            !alike_without("channel count", !first_counted, !other_counted, file_no, s, first,
                           first_configs.streams[s], other_configs.streams[s], msg))
            return false;
        if (first.codec_type[s] == AVMEDIA_TYPE_AUDIO &&
            (other.sample_rate[s] != first.sample_rate[s] ||
             (first_counted && other_counted && other.channels[s] != first.channels[s]))) {
            format_text(msg, MSG_CAP, "audio format mismatch: file %d", file_no);
            return false;
        }
        if (!same_declared_fields(first, other, s, file_no, msg, MSG_CAP))
            return false;
    }
    // Streams alike may still be bound otherwise into one presentation.
    if (std::strcmp(first.groups, other.groups) != 0) {
        format_text(msg, MSG_CAP, "stream group mismatch: file %d (%s vs %s)", file_no,
                    other.groups[0] ? other.groups : "none", first.groups[0] ? first.groups : "none");
        return false;
    }
    return true;
}

// What the join worker refuses beyond the signature: a rotation other than
// the first file's, and a codec configuration its packets would not decode
// under. Asked once the signatures match. Returns 1 when the files can be
// joined, 0 with the reason in `msg` when not, -1 when out of memory.
int joinable_as_first(const fileinfo &first, const file_configs &first_configs,
                      const fileinfo &other, const file_configs &other_configs, int32_t file_no,
                      char *msg) {
    for (int32_t s = 0; s < first.n_streams; ++s) {
        // The join writes the first file's covers and attached files only.
        if (first.aside[s])
            continue;
        if (other.rotation[s] != first.rotation[s]) {
            format_text(msg, MSG_CAP, "rotation mismatch: file %d stream %d (%d vs %d)", file_no, s,
                        other.rotation[s], first.rotation[s]);
            return 0;
        }
        const config_verdict verdict =
            judge_stream_config(static_cast<AVMediaType>(first.codec_type[s]),
                                static_cast<AVCodecID>(first.codec_id[s]),
                                first_configs.streams[s].view(), other_configs.streams[s].view());
        if (verdict == config_verdict::out_of_memory) {
            format_text(msg, MSG_CAP, "oom");
            return -1;
        }
        if (verdict == config_verdict::refused) {
            format_text(msg, MSG_CAP, "codec parameters mismatch: file %d stream %d", file_no, s);
            return 0;
        }
    }
    return 1;
}

} // namespace

// The files are read side by side but judged in list order, so the verdict
// and its text are those of reading them one after another.
int compat_check(const path_field *paths, int32_t n, int64_t *total_ms, char *msg,
                 output_judgement *output, kept_info *kept) {
    // On the heap: callers' threads may have small stacks (an FFI's worker
    // threads), and FFmpeg's reads need room of their own.
    std::unique_ptr<signature_read[]> held(new (std::nothrow) signature_read[n > 0 ? n : 1]);
    if (!held) {
        format_text(msg, MSG_CAP, "oom");
        return -1;
    }
    signature_read *const reads = held.get();
    read_fileinfos(paths, n, reads, output, kept != nullptr);
    const signature_read &first = reads[0];
    if (first.rc < 0) {
        format_text(msg, MSG_CAP, "%s", first.err);
        return -1;
    }
    if (!described(first.info, 1, msg))
        return 0;
    *total_ms = first.info.duration_ms;
    for (int32_t i = 1; i < n; ++i) {
        const signature_read &other = reads[i];
        if (other.rc < 0) {
            format_text(msg, MSG_CAP, "%s", other.err);
            return -1;
        }
        if (!described(other.info, i + 1, msg) ||
            !same_signature(first.info, first.configs, other.info, other.configs, i + 1, msg))
            return 0;
        if (const int joinable = joinable_as_first(first.info, first.configs, other.info,
                                                   other.configs, i + 1, msg);
            joinable != 1)
            return joinable;
        *total_ms += other.info.duration_ms;
    }
    // Inputs that yield no packet (an MP4 initialisation segment, FLAC whose
    // frames FFmpeg cannot read) join into a file no reader opens. Files
    // without streams declare nothing to miss.
    bool any_packet = compared_streams(first.info) == 0;
    for (int32_t i = 0; i < n; ++i)
        any_packet = any_packet || reads[i].info.packets != 0;
    if (!any_packet) {
        format_text(msg, MSG_CAP, "no packets: file 1");
        return 0;
    }
    for (int32_t i = 0; kept && i < n; ++i)
        kept[i] = std::move(reads[i].kept);
    return 1;
}

} // namespace kestrin

namespace {
char g_check_json[65536];
}

extern "C" const char *kestrin_check(const char *list) {
    using namespace kestrin;
    if (!list || list[0] == '\0') {
        format_text(g_check_json, sizeof g_check_json, "{\"ok\":false,\"error\":\"empty input\"}");
        return g_check_json;
    }
    path_field paths[MAX_FILES];
    const int32_t count = split_paths(list, paths);
    if (count < 2) {
        format_text(g_check_json, sizeof g_check_json,
                    "{\"ok\":false,\"error\":\"need at least 2 files (got %d)\"}",
                    count < 0 ? 0 : count);
        return g_check_json;
    }
    // Judging the first MAX_FILES and calling the list compatible would hide
    // the rest from a caller who did not count.
    if (count > MAX_FILES) {
        format_text(g_check_json, sizeof g_check_json,
                    "{\"ok\":false,\"error\":\"too many files: %d (at most %d)\"}", count,
                    MAX_FILES);
        return g_check_json;
    }
    int64_t total_ms = 0;
    char msg[MSG_CAP];
    const int verdict = compat_check(paths, count, &total_ms, msg);
    if (verdict == 1) {
        format_text(g_check_json, sizeof g_check_json,
                    "{\"ok\":true,\"compatible\":true,\"files\":%d,\"total_duration_ms\":%lld}",
                    count, static_cast<long long>(total_ms));
        return g_check_json;
    }
    char escaped[600];
    json_escape(msg, escaped, sizeof escaped);
    if (verdict == 0)
        format_text(g_check_json, sizeof g_check_json,
                    "{\"ok\":true,\"compatible\":false,\"reason\":\"%s\"}", escaped);
    else
        format_text(g_check_json, sizeof g_check_json, "{\"ok\":false,\"error\":\"%s\"}", escaped);
    return g_check_json;
}
