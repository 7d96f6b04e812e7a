// Carrying an input's stream groups to the output, and comparing a later
// input's with the first's.
#include "streams/stream_groups.h"

#include "ffmpeg_compat.h"

#include <cstring>

#if KESTRIN_STREAM_GROUPS
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/iamf.h>
#include <libavutil/opt.h>
}
#endif

namespace kestrin {

#if KESTRIN_STREAM_GROUPS
namespace {

// A parameter definition is one block, its subblocks inline after it, with
// no pointer of its own but its classes': a copy is a block of the same
// type and number of subblocks with the same bytes.
bool copy_parameters(const AVIAMFParamDefinition *from, AVIAMFParamDefinition **to) {
    if (!from)
        return true;
    std::size_t size = 0;
    AVIAMFParamDefinition *copy =
        av_iamf_param_definition_alloc(from->type, from->nb_subblocks, &size);
    if (!copy)
        return false;
    std::memcpy(copy, from, size);
    *to = copy;
    return true;
}

groups_carried copy_audio_element(const AVIAMFAudioElement *from, AVIAMFAudioElement *to) {
    if (av_opt_copy(to, from) < 0 || !copy_parameters(from->demixing_info, &to->demixing_info) ||
        !copy_parameters(from->recon_gain_info, &to->recon_gain_info))
        return groups_carried::out_of_memory;
    for (unsigned i = 0; i < from->nb_layers; ++i) {
        const AVIAMFLayer *layer = from->layers[i];
        // A projection's demixing matrix has a size the layer does not
        // give; such an element is not carried.
        if (layer->demixing_matrix)
            return groups_carried::some;
        AVIAMFLayer *copy = av_iamf_audio_element_add_layer(to);
        if (!copy || av_opt_copy(copy, layer) < 0)
            return groups_carried::out_of_memory;
    }
    return groups_carried::all;
}

groups_carried copy_mix_presentation(const AVIAMFMixPresentation *from,
                                     AVIAMFMixPresentation *to) {
    if (av_opt_copy(to, from) < 0)
        return groups_carried::out_of_memory;
    for (unsigned i = 0; i < from->nb_submixes; ++i) {
        const AVIAMFSubmix *submix = from->submixes[i];
        AVIAMFSubmix *copy = av_iamf_mix_presentation_add_submix(to);
        if (!copy || av_opt_copy(copy, submix) < 0 ||
            !copy_parameters(submix->output_mix_config, &copy->output_mix_config))
            return groups_carried::out_of_memory;
        for (unsigned e = 0; e < submix->nb_elements; ++e) {
            const AVIAMFSubmixElement *element = submix->elements[e];
            AVIAMFSubmixElement *element_copy = av_iamf_submix_add_element(copy);
            if (!element_copy || av_opt_copy(element_copy, element) < 0 ||
                !copy_parameters(element->element_mix_config, &element_copy->element_mix_config))
                return groups_carried::out_of_memory;
            element_copy->audio_element_id = element->audio_element_id;
        }
        for (unsigned l = 0; l < submix->nb_layouts; ++l) {
            AVIAMFSubmixLayout *layout = av_iamf_submix_add_layout(copy);
            if (!layout || av_opt_copy(layout, submix->layouts[l]) < 0)
                return groups_carried::out_of_memory;
        }
    }
    return groups_carried::all;
}

// The output stream made from input stream `st`, or null.
AVStream *made_from(const AVStream *st, const AVStream *const *sources, AVFormatContext *out) {
    for (unsigned i = 0; i < out->nb_streams; ++i)
        if (sources[i] == st)
            return out->streams[i];
    return nullptr;
}

groups_carried copy_group(const AVStreamGroup *from, const AVStream *const *sources,
                          AVFormatContext *out) {
    for (unsigned i = 0; i < from->nb_streams; ++i)
        if (!made_from(from->streams[i], sources, out))
            return groups_carried::some;
    if (from->type != AV_STREAM_GROUP_PARAMS_IAMF_AUDIO_ELEMENT &&
        from->type != AV_STREAM_GROUP_PARAMS_IAMF_MIX_PRESENTATION)
        return groups_carried::some;
    AVStreamGroup *to = avformat_stream_group_create(out, from->type, nullptr);
    if (!to)
        return groups_carried::out_of_memory;
    to->id = from->id;
    to->disposition = from->disposition;
    if (av_dict_copy(&to->metadata, from->metadata, 0) < 0)
        return groups_carried::out_of_memory;
    for (unsigned i = 0; i < from->nb_streams; ++i) {
        AVStream *st = made_from(from->streams[i], sources, out);
        st->id = from->streams[i]->id;
        if (avformat_stream_group_add_stream(to, st) < 0)
            return groups_carried::out_of_memory;
    }
    return from->type == AV_STREAM_GROUP_PARAMS_IAMF_AUDIO_ELEMENT
               ? copy_audio_element(from->params.iamf_audio_element,
                                    to->params.iamf_audio_element)
               : copy_mix_presentation(from->params.iamf_mix_presentation,
                                       to->params.iamf_mix_presentation);
}

bool same_audio_element(const AVIAMFAudioElement *a, const AVIAMFAudioElement *b) {
    if (a->audio_element_type != b->audio_element_type || a->nb_layers != b->nb_layers)
        return false;
    for (unsigned i = 0; i < a->nb_layers; ++i)
        if (av_channel_layout_compare(&a->layers[i]->ch_layout, &b->layers[i]->ch_layout) != 0)
            return false;
    return true;
}

bool same_mix_presentation(const AVIAMFMixPresentation *a, const AVIAMFMixPresentation *b) {
    if (a->nb_submixes != b->nb_submixes)
        return false;
    for (unsigned i = 0; i < a->nb_submixes; ++i) {
        const AVIAMFSubmix *x = a->submixes[i], *y = b->submixes[i];
        if (x->nb_elements != y->nb_elements || x->nb_layouts != y->nb_layouts)
            return false;
        for (unsigned e = 0; e < x->nb_elements; ++e)
            if (x->elements[e]->audio_element_id != y->elements[e]->audio_element_id)
                return false;
    }
    return true;
}

bool same_group(const AVStreamGroup *a, const AVStreamGroup *b) {
    if (a->type != b->type || a->id != b->id || a->nb_streams != b->nb_streams)
        return false;
    for (unsigned i = 0; i < a->nb_streams; ++i)
        if (a->streams[i]->id != b->streams[i]->id)
            return false;
    if (a->type == AV_STREAM_GROUP_PARAMS_IAMF_AUDIO_ELEMENT)
        return same_audio_element(a->params.iamf_audio_element, b->params.iamf_audio_element);
    if (a->type == AV_STREAM_GROUP_PARAMS_IAMF_MIX_PRESENTATION)
        return same_mix_presentation(a->params.iamf_mix_presentation,
                                     b->params.iamf_mix_presentation);
    return true;
}

} // namespace

int stream_group_count(const AVFormatContext *ctx) {
    return static_cast<int>(ctx->nb_stream_groups);
}

int stream_group_of(const AVFormatContext *ctx, int s) {
    for (unsigned g = 0; g < ctx->nb_stream_groups; ++g) {
        const AVStreamGroup *group = ctx->stream_groups[g];
        for (unsigned i = 0; i < group->nb_streams; ++i)
            if (group->streams[i]->index == s)
                return static_cast<int>(g);
    }
    return -1;
}

const char *stream_group_kind(const AVFormatContext *ctx, int g) {
    return avformat_stream_group_name(ctx->stream_groups[g]->type);
}

groups_carried carry_stream_groups(const AVFormatContext *in, const AVStream *const *sources,
                                   AVFormatContext *out) {
    groups_carried carried = groups_carried::all;
    for (unsigned g = 0; g < in->nb_stream_groups; ++g) {
        const groups_carried one = copy_group(in->stream_groups[g], sources, out);
        if (one == groups_carried::out_of_memory)
            return one;
        if (one == groups_carried::some)
            carried = one;
    }
    return carried;
}

bool same_stream_groups(const AVFormatContext *first, const AVFormatContext *later) {
    if (first->nb_stream_groups != later->nb_stream_groups)
        return false;
    for (unsigned g = 0; g < first->nb_stream_groups; ++g)
        if (!same_group(first->stream_groups[g], later->stream_groups[g]))
            return false;
    return true;
}

#else

int stream_group_count(const AVFormatContext *) { return 0; }

int stream_group_of(const AVFormatContext *, int) { return -1; }

const char *stream_group_kind(const AVFormatContext *, int) { return ""; }

groups_carried carry_stream_groups(const AVFormatContext *, const AVStream *const *,
                                   AVFormatContext *) {
    return groups_carried::all;
}

bool same_stream_groups(const AVFormatContext *, const AVFormatContext *) { return true; }

#endif

} // namespace kestrin
