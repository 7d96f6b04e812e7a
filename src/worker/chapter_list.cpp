#include "worker/chapter_list.h"

#include <climits>
#include <new>

namespace kestrin {
namespace {

void free_chapter(AVChapter *chapter) {
    av_dict_free(&chapter->metadata);
    av_free(chapter);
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
        // Numbered in output order: Matroska needs every number distinct.
        chapter->id = static_cast<int64_t>(chapters_.size()) + 1;
        if (av_dict_copy(&chapter->metadata, from->metadata, 0) < 0) {
            free_chapter(chapter);
            return false;
        }
        chapters_.push_back(chapter);
    }
    return true;
}

bool chapter_list::hand_over(AVFormatContext *output) {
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
    for (AVChapter *chapter : chapters_)
        all[output->nb_chapters++] = chapter;
    chapters_.clear();
    return true;
}

} // namespace kestrin
