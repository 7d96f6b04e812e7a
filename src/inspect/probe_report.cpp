// Writes the probe report of one file.
#include "inspect/probe_report.h"

#include "inspect/inspect.h"
#include "inspect/signature_read.h"
#include "streams/in_band_read.h"
#include "text/text.h"

namespace kestrin {
namespace {

// Past this length the report stops adding streams; a stream object is far
// shorter than the bytes left, so the closing "]}" always fits.
constexpr std::size_t PROBE_STREAMS_LIMIT = 65023;

// Has no default case, so a compiler's switch warning can name an enum value added later; the
// return after it takes values outside the enum.
const char *type_word(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "video";
    case AVMEDIA_TYPE_AUDIO:
        return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
        return "subtitle";
    case AVMEDIA_TYPE_UNKNOWN:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_NB:
        return "other";
    }
    return "other";
}

} // namespace

// AV_NOPTS_VALUE is the lowest int64_t, so dividing it would report a huge negative length.
// Otherwise 1,234,567 microseconds give 1234.
int64_t container_duration_ms(int64_t duration_us) {
    return duration_us == AV_NOPTS_VALUE ? 0 : duration_us / 1000;
}

// FFmpeg gives 0/0 for an unknown rate, which would divide to NaN, a value JSON cannot hold.
// 30000/1001 is printed as 29.970.
double average_fps(int32_t num, int32_t den) {
    return den > 0 ? static_cast<double>(num) / den : 0.0;
}

void write_probe_report(const char *path, char *out, std::size_t cap,
                        void (*each)(const AVStream *, void *), void *arg) {
    input_context input;
    const int rc = open_local_input(path, input);
    if (rc < 0) {
        char reason[128];
        char escaped[256];
        json_escape(error_text(rc, reason, sizeof reason), escaped, sizeof escaped);
        format_text(out, cap, "{\"ok\":false,\"error\":\"open: %s\"}", escaped);
        return;
    }
    // This read leaves fields such as the pixel format unknown or made up, so a field added to the
    // report has to be one that read_stream_signature does fill in.
    if (read_in_band_described(path, input, read_stream_signature) < 0) {
        format_text(out, cap, "{\"ok\":false,\"error\":\"no stream info\"}");
        return;
    }

    std::size_t len = format_text(out, cap,
                                  "{\"ok\":true,\"duration_ms\":%lld,\"format\":\"%s\",\"streams\":[",
                                  static_cast<long long>(container_duration_ms(input->duration)),
                                  input->iformat ? input->iformat->name : "");
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *st = input->streams[i];
        const AVCodecParameters *par = st->codecpar;
        const char *codec = avcodec_get_name(par->codec_id);
        const double fps = average_fps(st->avg_frame_rate.num, st->avg_frame_rate.den);
        if (i != 0)
            len += format_text(out + len, cap - len, ",");
        len += format_text(out + len, cap - len,
                           "{\"index\":%u,\"type\":\"%s\",\"codec\":\"%s\",\"width\":%d,"
                           "\"height\":%d,\"fps\":%.3f,\"channels\":%d,\"sample_rate\":%d,"
                           "\"bitrate\":%lld}",
                           i, type_word(par->codec_type), codec && *codec ? codec : "?", par->width,
                           par->height, fps, par->ch_layout.nb_channels, par->sample_rate,
                           static_cast<long long>(par->bit_rate));
        // Runs before the limit check, so the stream whose object crosses the limit is still
        // handed over, as it is in the report.
        if (each)
            each(st, arg);
        // Checked only once an object is whole: a stream starts with `len` at 65023 at most, which
        // leaves it at least 513 of PROBE_CAP's 65536 bytes.
        if (len > PROBE_STREAMS_LIMIT)
            break;
    }
    format_text(out + len, cap - len, "]}");
}

} // namespace kestrin
