#include "ffmpeg_owners.h"
#include "inspect/inspect.h"
#include "inspect/kept_info.h"
#include "worker/rotation.h"

#include <cstring>

namespace kestrin {

int64_t container_duration_ms(int64_t duration_us) {
    return duration_us == AV_NOPTS_VALUE ? 0 : duration_us / 1000;
}

int read_fileinfo(const char *path, fileinfo *info, char *err, file_configs *configs,
                  kept_info *kept) {
    input_context input;
    file_identity id;
    bool identified = false;
    const int rc = open_identified_input(path, input, id, identified);
    if (rc < 0) {
        char reason[128];
        format_text(err, 256, "open %s: %s", path, error_text(rc, reason, sizeof reason));
        return -1;
    }
    if (read_stream_info(input.get()) < 0) {
        format_text(err, 256, "no stream info: %s", path);
        return -1;
    }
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
        info->attached_pic[s] =
            (input->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC) ? 1 : 0;
        info->rotation[s] = stream_rotation(input->streams[s]);
        if (configs && !configs->streams[s].assign(par)) {
            format_text(err, 256, "oom");
            return -1;
        }
    }
    info->duration_ms = container_duration_ms(input->duration);
    if (kept && identified)
        kept->keep(input.get(), id);
    return 0;
}

} // namespace kestrin
