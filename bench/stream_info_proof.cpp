// Shows that the ways the library reads stream information leave everything
// a caller can see as a read by read_stream_info leaves it: the check's
// opening, which tells which file it opened, and a join's worker, which takes
// the check's read into its own opening of the same file instead of reading
// again. Compared: the result, FFmpeg's messages, the container's figures and
// chapters, every field of every stream's codec parameters, and every packet
// read afterwards (timestamps, flags, bytes, side data). For the check and
// the probe report, which read without decoding a picture where the header
// describes the streams (read_stream_signature), it compares every field they
// compare or print, and the messages. Prints one line per file (with "taken"
// where the worker took the check's read) and every line of a difference;
// exits 1 on one.
//
//   stream_info_proof [--control] [--packets] FILE...
//
// --control compares the plain avformat_find_stream_info call with
// skip_frame=all handed to every video decoder, a cut that changes results,
// to show what a difference looks like.
#include "ffmpeg_compat.h"
#include "ffmpeg_owners.h"
#include "inspect/declared_fields.h"
#include "inspect/inspect.h"
#include "streams/in_band_read.h"
#include "streams/kept_info.h"
#include "streams/rotation.h"
#include "streams/stream_map.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/crc.h>
}

namespace {

std::string g_messages;
bool g_control = false;
bool g_packets = false; // --packets: every packet's fields, not only their checksum

int skip_all_frames(AVFormatContext *ctx) {
    kestrin::stream_options options(ctx->nb_streams);
    for (unsigned i = 0; i < options.count; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set(&options.sets[i], "skip_frame", "all", 0);
    return avformat_find_stream_info(ctx, options.sets.get());
}

// A decoder's messages are told apart: the signature read decodes no
// picture, so it prints none of those a full read's decoding does (a
// stream cut before its key frame has its decoder complain of references).
void keep_message(void *from, int level, const char *fmt, va_list args) {
    if (level > AV_LOG_INFO)
        return;
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    // A failed assertion aborts next: say it now.
    if (level <= AV_LOG_PANIC)
        std::fputs(line, stderr);
    const AVClass *cls = from ? *static_cast<const AVClass **>(from) : nullptr;
    const bool decoder = cls && std::strcmp(cls->class_name, "AVCodecContext") == 0 &&
                         av_codec_is_decoder(static_cast<const AVCodecContext *>(from)->codec);
    g_messages += decoder ? "  decoder message: " : "  message: ";
    g_messages += line;
}

std::string without_decoder_messages(const std::string &text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 19, "  decoder message: ") != 0)
            out.append(text, at, end - at);
        at = end;
    }
    return out;
}

uint32_t crc(uint32_t c, const void *data, std::size_t size) {
    return data ? av_crc(av_crc_get_table(AV_CRC_32_IEEE), c, static_cast<const uint8_t *>(data),
                         size)
                : c;
}

template <typename... Args> void add(std::string &out, const char *fmt, Args... args) {
    char line[2048];
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
}

// How a context comes to hold its stream information.
enum class way {
    plain,  // avformat_find_stream_info without options
    shared, // read_stream_info: how the probe, the check and the worker read
    check,  // read_stream_info over the check's opening, which tells which
            // file it opened
    kept,   // what a join's worker does now: the check reads as it reads for
            // a join (read_for_check, its messages are the ones kept) and
            // the worker takes that read into its own opening of the file
};

std::string describe(const char *path, way how, double &ms, bool &taken, bool &derived) {
    derived = false;
    g_messages.clear();
    std::string out;
    taken = false;
    kestrin::input_context input;
    int rc = 0;
    std::string check_messages;
    auto start = std::chrono::steady_clock::now();
    if (how == way::kept) {
        kestrin::kept_info kept;
        kestrin::file_identity id;
        bool identified = false;
        {
            kestrin::check_read first;
            const int open_rc = kestrin::read_for_check(path, true, first);
            if (open_rc < 0) {
                add(out, "open %d\n", open_rc);
                ms = 0;
                return out + g_messages;
            }
            rc = first.read_rc;
            derived = first.derived;
            if (rc >= 0 && first.keepable)
                kept.keep(first.input.get(), first.id, first.derived);
        }
        check_messages = g_messages;
        g_messages.clear();
        start = std::chrono::steady_clock::now();
        if (rc >= 0) {
            if (kestrin::open_identified_input(path, input, id, identified) < 0) {
                add(out, "reopen failed\n");
                return out;
            }
            const int given = identified ? kept.give_to(input.get(), id) : 0;
            taken = given > 0;
            rc = given == 0 ? kestrin::read_in_band_described(path, input, kestrin::read_stream_info)
                            : std::min(given, 0);
            if (taken && !g_messages.empty())
                check_messages += "  (the worker's opening printed)\n" + g_messages;
            g_messages = check_messages;
        } else {
            g_messages = check_messages;
            ms = 0;
            add(out, "result %d\n", rc);
            return out + g_messages;
        }
    } else {
        kestrin::file_identity id;
        bool identified = false;
        const int open_rc = how == way::check
                                ? kestrin::open_identified_input(path, input, id, identified)
                                : kestrin::open_local_input(path, input);
        if (open_rc < 0) {
            add(out, "open %d\n", open_rc);
            ms = 0;
            return out + g_messages;
        }
        rc = how == way::plain ? avformat_find_stream_info(input.get(), nullptr)
             : g_control       ? skip_all_frames(input.get())
                               : kestrin::read_stream_info(input.get());
        if (rc < 0) {
            ms = 0;
            add(out, "result %d\n", rc);
            return out + g_messages;
        }
    }
    AVFormatContext *ctx = input.get();
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    add(out, "result %d format %s duration %lld start %lld bit_rate %lld streams %u chapters %u\n",
        rc < 0 ? rc : 0, ctx->iformat->name, static_cast<long long>(ctx->duration),
        static_cast<long long>(ctx->start_time), static_cast<long long>(ctx->bit_rate),
        ctx->nb_streams, ctx->nb_chapters);
    for (unsigned c = 0; c < ctx->nb_chapters; ++c)
        add(out, " chapter %lld %lld\n", static_cast<long long>(ctx->chapters[c]->start),
            static_cast<long long>(ctx->chapters[c]->end));
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        const AVCodecParameters *p = st->codecpar;
        add(out,
            " stream %u type %d codec %d tag %u extradata %d/%08x format %d bit_rate %lld "
            "coded_bits %d raw_bits %d profile %d level %d size %dx%d par_sar %d/%d field %d "
            "color %d/%d/%d/%d chroma %d delay %d layout %d/%d/%llu rate %d align %d frame %d "
            "padding %d/%d preroll %d\n",
            i, p->codec_type, p->codec_id, p->codec_tag, p->extradata_size,
            crc(0, p->extradata, static_cast<std::size_t>(p->extradata_size)), p->format,
            static_cast<long long>(p->bit_rate), p->bits_per_coded_sample, p->bits_per_raw_sample,
            p->profile, p->level, p->width, p->height, p->sample_aspect_ratio.num,
            p->sample_aspect_ratio.den, p->field_order, p->color_range, p->color_primaries,
            p->color_trc, p->color_space, p->chroma_location, p->video_delay, p->ch_layout.order,
            p->ch_layout.nb_channels,
            static_cast<unsigned long long>(
                p->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? p->ch_layout.u.mask : 0),
            p->sample_rate, p->block_align, p->frame_size, p->initial_padding, p->trailing_padding,
            p->seek_preroll);
        add(out,
            "   time_base %d/%d start %lld duration %lld frames %lld avg_rate %d/%d real_rate "
            "%d/%d "
            "sar %d/%d disposition %d side_data %d\n",
            st->time_base.num, st->time_base.den, static_cast<long long>(st->start_time),
            static_cast<long long>(st->duration), static_cast<long long>(st->nb_frames),
            st->avg_frame_rate.num, st->avg_frame_rate.den, st->r_frame_rate.num,
            st->r_frame_rate.den, st->sample_aspect_ratio.num, st->sample_aspect_ratio.den,
            st->disposition, kestrin::stream_side_data_count(st));
        for (int k = 0; k < kestrin::stream_side_data_count(st); ++k) {
            const AVPacketSideData &sd = kestrin::stream_side_data_at(st, k);
            add(out, "   side %d %08x\n", sd.type, crc(0, sd.data, sd.size));
        }
    }
    kestrin::packet pkt(av_packet_alloc());
    long count = 0;
    uint32_t sum = 0;
    while (pkt && av_read_frame(ctx, pkt.get()) >= 0) {
        const int64_t fields[] = {pkt->stream_index, pkt->pts,  pkt->dts, pkt->duration,
                                  pkt->flags,        pkt->size, pkt->pos};
        sum = crc(sum, fields, sizeof fields);
        if (g_packets)
            add(out,
                "  packet %lld pts %lld dts %lld duration %lld flags %lld size %lld pos %lld\n",
                static_cast<long long>(fields[0]), static_cast<long long>(fields[1]),
                static_cast<long long>(fields[2]), static_cast<long long>(fields[3]),
                static_cast<long long>(fields[4]), static_cast<long long>(fields[5]),
                static_cast<long long>(fields[6]));
        sum = crc(sum, pkt->data, static_cast<std::size_t>(pkt->size));
        for (int k = 0; k < pkt->side_data_elems; ++k) {
            sum = crc(sum, &pkt->side_data[k].type, sizeof pkt->side_data[k].type);
            sum = crc(sum, pkt->side_data[k].data, pkt->side_data[k].size);
        }
        ++count;
        av_packet_unref(pkt.get());
    }
    add(out, " packets %ld checksum %08x\n", count, sum);
    return out + g_messages;
}

// Output formats whose verdict on a file (fit_output) the check's read must
// leave as a full read leaves it.
constexpr const char *verdict_formats[] = {"mp4",  "mov", "matroska", "webm", "mpegts", "avi",
                                           "flv",  "nut", "mpeg",     "h264", "hevc",   "adts",
                                           "ogg",  "mp3", "ipod",     "3gp",  "mxf",    "asf"};

enum class reading {
    full,      // read_stream_info
    signature, // read_stream_signature: the probe's and a plain check's read
    join,      // read_for_check as kestrin_start's check reads for a join
    check,     // read_for_check as kestrin_check reads
};

// What the check compares and the probe report prints, after a read, with
// FFmpeg's messages; with `verdicts`, also the output's verdicts, which
// kestrin_start's check takes.
std::string signature(const char *path, reading how, bool verdicts_too, double &ms,
                      bool fields = false) {
    g_messages.clear();
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    kestrin::check_read read;
    int open_rc = 0, rc = 0;
    if (how == reading::join || how == reading::check) {
        open_rc = kestrin::read_for_check(path, how == reading::join, read);
        rc = read.read_rc;
    } else {
        open_rc = kestrin::open_local_input(path, read.input);
        if (open_rc >= 0)
            rc = how == reading::signature
                     ? kestrin::read_in_band_described(path, read.input,
                                                       kestrin::read_stream_signature)
                     : kestrin::read_stream_info(read.input.get());
    }
    if (open_rc < 0) {
        ms = 0;
        add(out, "open %d\n", open_rc);
        return out + g_messages;
    }
    AVFormatContext *ctx = read.input.get();
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    add(out, "result %d\n", rc < 0 ? rc : 0);
    if (rc < 0)
        return out + g_messages;
    add(out, "format %s duration %lld streams %u\n", ctx->iformat->name,
        static_cast<long long>(ctx->duration), ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream *st = ctx->streams[i];
        const AVCodecParameters *p = st->codecpar;
        add(out,
            " stream %u type %d codec %d size %dx%d rate %d/%d channels %d sample_rate %d "
            "bit_rate %lld disposition %d config %d/%08x rotation %d\n",
            i, p->codec_type, p->codec_id, p->width, p->height, st->avg_frame_rate.num,
            st->avg_frame_rate.den, p->ch_layout.nb_channels, p->sample_rate,
            static_cast<long long>(p->bit_rate), st->disposition, p->extradata_size,
            crc(0, p->extradata, static_cast<std::size_t>(p->extradata_size)),
            kestrin::stream_rotation(st));
        if (!fields || i >= kestrin::MAX_CHECKED_STREAMS)
            continue;
        kestrin::fileinfo info{};
        kestrin::read_declared_fields(ctx, st, static_cast<int32_t>(i), info);
        add(out, "  declared %d sar %d:%d field %d colour %d/%d/%d/%d samples %d/%d layout %llx\n",
            info.pix_fmt[i], info.sar_num[i], info.sar_den[i], info.field_order[i],
            info.color_range[i], info.color_primaries[i], info.color_trc[i], info.color_space[i],
            info.sample_fmt[i], info.bits_per_sample[i],
            static_cast<unsigned long long>(info.layout[i]));
    }
    std::string verdicts = " verdicts";
    for (const char *name : verdict_formats) {
        if (!verdicts_too)
            break;
        const AVOutputFormat *format = av_guess_format(name, nullptr, nullptr);
        if (!format)
            continue;
        bool stored[64];
        char reason[256] = "";
        const kestrin::output_fit fit =
            ctx->nb_streams <= 64
                ? kestrin::fit_output(ctx, format, nullptr, stored, reason, sizeof reason)
                : kestrin::output_fit::out_of_memory;
        add(verdicts, " %s:%d", name, static_cast<int>(fit));
        for (unsigned s = 0; s < ctx->nb_streams && s < 64 && fit == kestrin::output_fit::fits; ++s)
            verdicts += stored[s] ? "+" : "-";
        if (*reason)
            add(verdicts, "(%s)", reason);
    }
    return out + verdicts + "\n" + g_messages;
}

} // namespace

int main(int argc, char **argv) {
    av_log_set_callback(keep_message);
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
        if (std::string(argv[first]) == "--control")
            g_control = true;
        else if (std::string(argv[first]) == "--packets")
            g_packets = true;
    }
    int differ = 0, taken_count = 0, derived_count = 0;
    double today_total = 0, check_total = 0, worker_total = 0, signature_total = 0,
           join_check_total = 0;
    for (int i = first; i < argc; ++i) {
        double today_ms = 0, check_ms = 0, worker_ms = 0;
        bool taken = false, derived = false;
        if (g_control) {
            const std::string plain = describe(argv[i], way::plain, today_ms, taken, derived);
            const std::string cut = describe(argv[i], way::shared, check_ms, taken, derived);
            const bool same = plain == cut;
            differ += !same;
            std::printf("%s %-40s plain %7.2f ms  skip_frame=all %7.2f ms\n",
                        same ? "same" : "DIFF", argv[i], today_ms, check_ms);
            if (!same)
                std::printf("--- plain\n%s--- skip_frame=all\n%s", plain.c_str(), cut.c_str());
            continue;
        }
        const std::string today = describe(argv[i], way::shared, today_ms, taken, derived);
        const std::string check = describe(argv[i], way::check, check_ms, taken, derived);
        const std::string worker = describe(argv[i], way::kept, worker_ms, taken, derived);
        derived_count += derived;
        today_total += today_ms;
        check_total += check_ms;
        worker_total += worker_ms;
        taken_count += taken;
        double full_ms = 0, signature_ms = 0, join_check_ms = 0;
        const std::string full = signature(argv[i], reading::full, false, full_ms);
        const std::string fast = signature(argv[i], reading::signature, false, signature_ms);
        const std::string judged = signature(argv[i], reading::full, true, full_ms);
        const std::string join_check = signature(argv[i], reading::join, true, join_check_ms);
        // What the check compares beyond the signature, as each of its reads
        // gives it.
        double fields_ms = 0;
        const std::string declared = signature(argv[i], reading::full, false, fields_ms, true);
        const std::string plain_check = signature(argv[i], reading::check, false, fields_ms, true);
        const std::string join_declared = signature(argv[i], reading::join, false, fields_ms, true);
        signature_total += signature_ms;
        join_check_total += join_check_ms;
        const bool same = today == check && today == worker &&
                          without_decoder_messages(full) == without_decoder_messages(fast) &&
                          judged == join_check &&
                          without_decoder_messages(declared) ==
                              without_decoder_messages(plain_check) &&
                          without_decoder_messages(declared) ==
                              without_decoder_messages(join_declared);
        differ += !same;
        std::printf("%s %-44s %-10s %-7s read %7.2f ms  check %7.2f ms  join %7.2f ms  signature "
                    "%6.2f ms  check for a join %6.2f ms\n",
                    same ? "same" : "DIFF", argv[i], taken ? "taken" : "read again",
                    derived ? "derived" : "full", today_ms,
                    check_ms, worker_ms, signature_ms, join_check_ms);
        if (today != check || today != worker)
            std::printf("--- today\n%s--- check\n%s--- join\n%s", today.c_str(), check.c_str(),
                        worker.c_str());
        if (without_decoder_messages(full) != without_decoder_messages(fast))
            std::printf("--- signature after a read\n%s--- signature read\n%s", full.c_str(),
                        fast.c_str());
        if (judged != join_check)
            std::printf("--- signature after a read\n%s--- the check's read for a join\n%s",
                        judged.c_str(), join_check.c_str());
        if (without_decoder_messages(declared) != without_decoder_messages(plain_check) ||
            without_decoder_messages(declared) != without_decoder_messages(join_declared))
            std::printf("--- declared after a read\n%s--- the check's read\n%s--- the check's read "
                        "for a join\n%s",
                        declared.c_str(), plain_check.c_str(), join_declared.c_str());
    }
    std::printf("%d of %d files differ; the join took %d reads as they were, %d of them with "
                "fields derived from records or frame headers; stream information "
                "took %.1f ms a read, %.1f ms in the check, %.1f ms in the join, "
                "signatures %.1f ms, the check's reads for a join %.1f ms\n",
                differ, argc - first, taken_count, derived_count, today_total, check_total, worker_total,
                signature_total, join_check_total);
    return differ ? 1 : 0;
}
