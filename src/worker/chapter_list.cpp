#include "worker/chapter_list.h"

#include <climits>
#include <cstring>
#include <new>

namespace kestrin {
namespace {

void free_chapter(AVChapter *chapter) {
    av_dict_free(&chapter->metadata);
    av_free(chapter);
}

// The MP4 and MOV muxers store chapters as a text track whose samples lie
// back to back from the track's start, so a first chapter after 0 would be
// read back as starting at 0.
bool chapters_start_at_zero(const AVOutputFormat *format) {
    static constexpr const char *names[] = {"mp4", "mov", "ipod"};
    for (const char *name : names)
        if (format->name && std::strcmp(format->name, name) == 0)
            return true;
    return false;
}

// What a player shows for the part before the first chapter: the first
// input's title, else its file name.
std::string leading_title(const AVFormatContext *input) {
    if (const AVDictionaryEntry *t = av_dict_get(input->metadata, "title", nullptr, 0);
        t && *t->value)
        return t->value;
    const char *path = input->url ? input->url : "";
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

chapter_list::~chapter_list() {
    for (AVChapter *chapter : chapters_)
        free_chapter(chapter);
}

bool chapter_list::add_input(const AVFormatContext *input, int64_t start_us) {
    // The input's own timeline starts at its start time, which the join
    // puts at `start_us`.
    const int64_t zero = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    const int64_t shift_us = start_us - zero;
    try {
        if (!seen_first_)
            first_title_ = leading_title(input);
        seen_first_ = true;
        chapters_.reserve(chapters_.size() + input->nb_chapters);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (unsigned i = 0; i < input->nb_chapters; ++i) {
        const AVChapter *from = input->chapters[i];
        if (from->time_base.num <= 0 || from->time_base.den <= 0)
            continue;
        auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (!chapter)
            return false;
        const int64_t shift = av_rescale_q(shift_us, AV_TIME_BASE_Q, from->time_base);
        chapter->time_base = from->time_base;
        chapter->start = from->start + shift;
        chapter->end = from->end == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : from->end + shift;
        if (av_dict_copy(&chapter->metadata, from->metadata, 0) < 0) {
            free_chapter(chapter);
            return false;
        }
        chapters_.push_back(chapter);
    }
    return true;
}

bool chapter_list::lead_in(const AVOutputFormat *format) {
    if (chapters_.empty() || !chapters_start_at_zero(format))
        return true;
    const AVChapter *first = chapters_.front();
    for (const AVChapter *chapter : chapters_)
        if (av_compare_ts(chapter->start, chapter->time_base, first->start, first->time_base) < 0)
            first = chapter;
    if (first->start <= 0)
        return true;
    auto *lead = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    if (!lead)
        return false;
    lead->time_base = first->time_base;
    lead->start = 0;
    lead->end = first->start;
    if (av_dict_set(&lead->metadata, "title", first_title_.c_str(), 0) < 0) {
        free_chapter(lead);
        return false;
    }
    try {
        chapters_.insert(chapters_.begin(), lead);
    } catch (const std::bad_alloc &) {
        free_chapter(lead);
        return false;
    }
    return true;
}

bool chapter_list::hand_over(AVFormatContext *output) {
    if (!lead_in(output->oformat))
        return false;
    if (chapters_.empty())
        return true;
    if (chapters_.size() > INT_MAX - output->nb_chapters)
        return false;
    const std::size_t total = output->nb_chapters + chapters_.size();
    auto *all =
        static_cast<AVChapter **>(av_realloc_array(output->chapters, total, sizeof(AVChapter *)));
    if (!all)
        return false;
    output->chapters = all;
    for (AVChapter *chapter : chapters_) {
        // Numbered in output order: Matroska needs every number distinct.
        chapter->id = static_cast<int64_t>(output->nb_chapters) + 1;
        all[output->nb_chapters++] = chapter;
    }
    chapters_.clear();
    return true;
}

} // namespace kestrin
