// Carrying an input's stream groups to the output, and comparing a later
// input's with the first's.
#include "streams/stream_groups.h"

#include "ffmpeg_compat.h"

#include "text/text.h"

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

// The kinds of group carried and compared (stream_groups.h).
bool carried_kind(const AVStreamGroup *group) {
    // The counting, finding, carrying and describing functions below all ask here, so they agree
    // on which groups exist. A kind added here also needs its own branch in copy_group, whose last
    // arm takes whatever is not an audio element.
    return group->type == AV_STREAM_GROUP_PARAMS_IAMF_AUDIO_ELEMENT ||
           group->type == AV_STREAM_GROUP_PARAMS_IAMF_MIX_PRESENTATION;
}

// A parameter definition is one block, its subblocks inline after it, with
// no pointer of its own but its classes': a copy is a block of the same
// type and number of subblocks with the same bytes.
bool copy_parameters(const AVIAMFParamDefinition *from, AVIAMFParamDefinition **to) {
    // An absent definition is no failure: `*to` is left as it was, and the callers read false only
    // as out of memory.
    if (!from)
        return true;
    std::size_t size = 0;
    AVIAMFParamDefinition *copy =
        av_iamf_param_definition_alloc(from->type, from->nb_subblocks, &size);
    if (!copy)
        return false;
    // `size` spans the definition and its subblocks, and holds for `from` too because both have
    // the same type and subblock count. The class pointers copied along point to static data, so
    // the two blocks share nothing that would be freed twice.
    std::memcpy(copy, from, size);
    *to = copy;
    return true;
}

groups_carried copy_audio_element(const AVIAMFAudioElement *from, AVIAMFAudioElement *to) {
    // av_opt_copy takes only the fields registered as options; the parameter definitions hang off
    // plain pointers and need copies of their own, or input and output would both own them.
    if (av_opt_copy(to, from) < 0 || !copy_parameters(from->demixing_info, &to->demixing_info) ||
        !copy_parameters(from->recon_gain_info, &to->recon_gain_info))
        return groups_carried::out_of_memory;
    for (unsigned i = 0; i < from->nb_layers; ++i) {
        const AVIAMFLayer *layer = from->layers[i];
        // A projection's demixing matrix has a size the layer does not
        // give; such an element is not carried.
        if (layer->demixing_matrix)
            return groups_carried::some;
        // The new layer belongs to `to` from the moment it is added, so a failure after this needs
        // no cleanup here.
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
    // The tree is rebuilt from the top down: each add call attaches an empty child to its parent,
    // which is then filled from the input's child at the same place, so the order of submixes,
    // elements and layouts is kept.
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
            // Set by hand, as it is not copied with the options. It refers to an audio element
            // group by id, and still finds it because copy_group keeps the ids of groups.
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
    // `sources` runs parallel to out's streams and needs an entry for each. Streams are matched by
    // pointer: with sources {in 0, in 2}, input stream 2 gives out->streams[1].
    for (unsigned i = 0; i < out->nb_streams; ++i)
        if (sources[i] == st)
            return out->streams[i];
    return nullptr;
}

groups_carried copy_group(const AVStreamGroup *from, const AVStream *const *sources,
                          AVFormatContext *out) {
    // Checked for the whole group before anything is created, so a group with a stream missing
    // from the output leaves no trace in `out`.
    for (unsigned i = 0; i < from->nb_streams; ++i)
        if (!made_from(from->streams[i], sources, out))
            return groups_carried::some;
    // `out` owns the group from here on, and frees it with itself after a failure below.
    AVStreamGroup *to = avformat_stream_group_create(out, from->type, nullptr);
    if (!to)
        return groups_carried::out_of_memory;
    to->id = from->id;
    to->disposition = from->disposition;
    if (av_dict_copy(&to->metadata, from->metadata, 0) < 0)
        return groups_carried::out_of_memory;
    for (unsigned i = 0; i < from->nb_streams; ++i) {
        AVStream *st = made_from(from->streams[i], sources, out);
        // The muxer and describe_group both name a group's streams by id, so the output's must
        // equal the input's.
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

// Appends to `out` (`cap` bytes, NUL-terminated) as printf would.
template <typename... Args>
void append(char *out, std::size_t cap, const char *pattern, Args... args) {
    // `out` must already hold a terminated string. Text is added only where a character and the
    // NUL fit: with cap 160, 157 characters used leave 3 bytes to write into, and 159 used add
    // nothing.
    const std::size_t used = std::strlen(out);
    if (used + 1 < cap)
        format_text(out + used, cap - used, pattern, args...);
}

void describe_group(const AVStreamGroup *group, char *out, std::size_t cap) {
    const bool element = group->type == AV_STREAM_GROUP_PARAMS_IAMF_AUDIO_ELEMENT;
    const bool mix = group->type == AV_STREAM_GROUP_PARAMS_IAMF_MIX_PRESENTATION;
    append(out, cap, "%s %lld [", element ? "element" : mix ? "mix" : "group",
           static_cast<long long>(group->id));
    for (unsigned i = 0; i < group->nb_streams; ++i)
        append(out, cap, i ? " %d" : "%d", group->streams[i]->id);
    append(out, cap, "]");
    if (element) {
        const AVIAMFAudioElement *e = group->params.iamf_audio_element;
        // The first layer follows a space and later ones a plus sign: layers of stereo and 5.1 add
        // " stereo+5.1".
        for (unsigned i = 0; i < e->nb_layers; ++i) {
            char layout[64] = "";
            av_channel_layout_describe(&e->layers[i]->ch_layout, layout, sizeof layout);
            append(out, cap, "%s%s", i ? "+" : " ", layout);
        }
    }
    if (mix) {
        const AVIAMFMixPresentation *m = group->params.iamf_mix_presentation;
        // Each submix gets brackets of its own after those of the streams: mix 2 over streams 0
        // and 1, with one submix of element 1, reads "mix 2 [0 1] [1]".
        for (unsigned i = 0; i < m->nb_submixes; ++i) {
            const AVIAMFSubmix *submix = m->submixes[i];
            append(out, cap, " [");
            for (unsigned e = 0; e < submix->nb_elements; ++e)
                append(out, cap, e ? " %u" : "%u", submix->elements[e]->audio_element_id);
            append(out, cap, "]");
        }
    }
}

} // namespace

int stream_group_count(const AVFormatContext *ctx) {
    int n = 0;
    for (unsigned g = 0; g < ctx->nb_stream_groups; ++g)
        n += carried_kind(ctx->stream_groups[g]) ? 1 : 0;
    return n;
}

// `s` is compared with the stream's index, not its id. The result is a place in
// ctx->stream_groups, counting groups of other kinds too, so it can differ from a count made by
// stream_group_count.
int stream_group_of(const AVFormatContext *ctx, int s) {
    for (unsigned g = 0; g < ctx->nb_stream_groups; ++g) {
        const AVStreamGroup *group = ctx->stream_groups[g];
        for (unsigned i = 0; carried_kind(group) && i < group->nb_streams; ++i)
            if (group->streams[i]->index == s)
                return static_cast<int>(g);
    }
    return -1;
}

// `g` must be a place found by stream_group_of; its -1 must not be passed on, as the array is read
// without a check.
const char *stream_group_kind(const AVFormatContext *ctx, int g) {
    return avformat_stream_group_name(ctx->stream_groups[g]->type);
}

groups_carried carry_stream_groups(const AVFormatContext *in, const AVStream *const *sources,
                                   AVFormatContext *out) {
    // `some` sticks once a group has given it, while the loop goes on to the groups after it; only
    // out of memory ends it early. Groups of other kinds are passed over without turning `all`
    // into `some`.
    groups_carried carried = groups_carried::all;
    for (unsigned g = 0; g < in->nb_stream_groups; ++g) {
        if (!carried_kind(in->stream_groups[g]))
            continue;
        const groups_carried one = copy_group(in->stream_groups[g], sources, out);
        if (one == groups_carried::out_of_memory)
            return one;
        if (one == groups_carried::some)
            carried = one;
    }
    return carried;
}

void describe_stream_groups(const AVFormatContext *ctx, char *out, std::size_t cap) {
    if (cap == 0)
        return;
    out[0] = '\0';
    for (unsigned g = 0; g < ctx->nb_stream_groups; ++g) {
        if (!carried_kind(ctx->stream_groups[g]))
            continue;
        // Text already present means a group came before, whatever its index, so skipped groups
        // leave no stray separator.
        if (out[0])
            append(out, cap, "; ");
        describe_group(ctx->stream_groups[g], out, cap);
    }
}

#else

int stream_group_count(const AVFormatContext *) { return 0; }

int stream_group_of(const AVFormatContext *, int) { return -1; }

const char *stream_group_kind(const AVFormatContext *, int) { return ""; }

groups_carried carry_stream_groups(const AVFormatContext *, const AVStream *const *,
                                   AVFormatContext *) {
    // With no groups known none can be lost, so callers go on as for an ungrouped input.
    return groups_carried::all;
}

// The empty text must still be written: same_stream_groups hands in uninitialised buffers, and two
// empty texts make inputs count as alike.
void describe_stream_groups(const AVFormatContext *, char *out, std::size_t cap) {
    if (cap > 0)
        out[0] = '\0';
}

#endif

bool same_stream_groups(const AVFormatContext *first, const AVFormatContext *later) {
    char a[STREAM_GROUPS_TEXT_CAP], b[STREAM_GROUPS_TEXT_CAP];
    describe_stream_groups(first, a, sizeof a);
    describe_stream_groups(later, b, sizeof b);
    return std::strcmp(a, b) == 0;
}

} // namespace kestrin
