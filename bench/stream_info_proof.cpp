// Shows that read_stream_info leaves everything a caller can see as the plain
// avformat_find_stream_info call leaves it: its result, FFmpeg's messages,
// the container's figures, every field of every stream's codec parameters,
// and every packet read afterwards (timestamps, flags, bytes, side data).
// Prints one line per file and every line of a difference; exits 1 on one.
//
//   stream_info_proof [--control] FILE...
//
// --control compares with skip_frame=all handed to every video decoder
// instead, the larger cut that changes results, to show what a difference
// looks like.
#include "ffmpeg_owners.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/crc.h>
}

namespace {

std::string g_messages;
bool g_control = false;

int skip_all_frames(AVFormatContext *ctx) {
    kestrin::stream_options options(ctx->nb_streams);
    for (unsigned i = 0; i < options.count; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set(&options.sets[i], "skip_frame", "all", 0);
    return avformat_find_stream_info(ctx, options.sets.get());
}

void keep_message(void *, int level, const char *fmt, va_list args) {
    if (level > AV_LOG_WARNING)
        return;
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, args);
    g_messages += "  message: ";
    g_messages += line;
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

std::string describe(const char *path, bool shared, double &ms) {
    g_messages.clear();
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    kestrin::input_context input;
    const int open_rc = kestrin::open_local_input(path, input);
    if (open_rc < 0) {
        add(out, "open %d\n", open_rc);
        ms = 0;
        return out + g_messages;
    }
    AVFormatContext *ctx = input.get();
    const int rc = !shared     ? avformat_find_stream_info(ctx, nullptr)
                   : g_control ? skip_all_frames(ctx)
                               : kestrin::read_stream_info(ctx);
    ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    add(out, "result %d format %s duration %lld start %lld bit_rate %lld streams %u\n",
        rc < 0 ? rc : 0, ctx->iformat->name, static_cast<long long>(ctx->duration),
        static_cast<long long>(ctx->start_time), static_cast<long long>(ctx->bit_rate),
        ctx->nb_streams);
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
            st->disposition, st->nb_side_data);
        for (int k = 0; k < st->nb_side_data; ++k)
            add(out, "   side %d %08x\n", st->side_data[k].type,
                crc(0, st->side_data[k].data, st->side_data[k].size));
    }
    kestrin::packet pkt(av_packet_alloc());
    long count = 0;
    uint32_t sum = 0;
    while (pkt && av_read_frame(ctx, pkt.get()) >= 0) {
        const int64_t fields[] = {pkt->stream_index, pkt->pts,  pkt->dts, pkt->duration,
                                  pkt->flags,        pkt->size, pkt->pos};
        sum = crc(sum, fields, sizeof fields);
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

} // namespace

int main(int argc, char **argv) {
    av_log_set_callback(keep_message);
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--control") {
        g_control = true;
        first = 2;
    }
    int differ = 0;
    double plain_total = 0, shared_total = 0;
    for (int i = first; i < argc; ++i) {
        double plain_ms = 0, shared_ms = 0;
        const std::string plain = describe(argv[i], false, plain_ms);
        const std::string shared = describe(argv[i], true, shared_ms);
        plain_total += plain_ms;
        shared_total += shared_ms;
        const bool same = plain == shared;
        differ += !same;
        std::printf("%s %-40s plain %7.2f ms  shared %7.2f ms  %zu bytes of figures\n",
                    same ? "same" : "DIFF", argv[i], plain_ms, shared_ms, plain.size());
        if (!same)
            std::printf("--- plain\n%s--- shared\n%s", plain.c_str(), shared.c_str());
    }
    std::printf("%d of %d files differ; stream information took %.1f ms plain, %.1f ms shared\n",
                differ, argc - first, plain_total, shared_total);
    return differ ? 1 : 0;
}
