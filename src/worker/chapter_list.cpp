#include "worker/chapter_list.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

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

// What a player shows for an input: its title, else its file name (without
// the extension where `bare`, as a list of parts names them).
std::string input_title(const AVFormatContext *input, bool bare) {
    if (const AVDictionaryEntry *t = av_dict_get(input->metadata, "title", nullptr, 0);
        t && *t->value)
        return t->value;
    const char *path = input->url ? input->url : "";
    const char *slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    if (const std::size_t dot = name.rfind('.'); bare && dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

const char *chapter_title(const AVChapter *chapter) {
    const AVDictionaryEntry *t = av_dict_get(chapter->metadata, "title", nullptr, 0);
    return t ? t->value : "";
}

AVChapter *new_chapter(AVRational time_base, int64_t start, int64_t end, const char *title) {
    auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    if (!chapter)
        return nullptr;
    chapter->time_base = time_base;
    chapter->start = start;
    chapter->end = end;
    if (av_dict_set(&chapter->metadata, "title", title, 0) < 0) {
        free_chapter(chapter);
        return nullptr;
    }
    return chapter;
}

bool starts_before(const AVChapter *a, const AVChapter *b) {
    return av_compare_ts(a->start, a->time_base, b->start, b->time_base) < 0;
}

} // namespace

chapter_list::~chapter_list() {
    for (const taken &t : chapters_)
        free_chapter(t.chapter);
}

bool chapter_list::add_input(const AVFormatContext *input, int64_t start_us, int64_t base_us) {
    // Chapters are on the input's own timeline, as its packets are; its start
    // time may lie earlier, on a lead that is not heard.
    const int64_t shift_us = start_us - base_us;
    try {
        if (!seen_first_)
            first_title_ = input_title(input, false);
        seen_first_ = true;
        chapters_.reserve(chapters_.size() + input->nb_chapters + 1);
        if (mode_ != chapter_mode::keep) {
            AVChapter *own = new_chapter(AV_TIME_BASE_Q, start_us, AV_NOPTS_VALUE,
                                         input_title(input, true).c_str());
            if (!own)
                return false;
            chapters_.push_back(taken{own, true});
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (mode_ == chapter_mode::inputs)
        return true;
    for (unsigned i = 0; i < input->nb_chapters; ++i) {
        const AVChapter *from = input->chapters[i];
        if (from->time_base.num <= 0 || from->time_base.den <= 0)
            continue;
        auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (!chapter)
            return false;
        const int64_t shift = av_rescale_q(shift_us, AV_TIME_BASE_Q, from->time_base);
        // A chapter from before the first time heard (from 0, where AAC's
        // priming frame lies) starts with the part.
        const int64_t part = av_rescale_q(start_us, AV_TIME_BASE_Q, from->time_base);
        chapter->time_base = from->time_base;
        chapter->start = std::max(from->start + shift, part);
        chapter->end =
            from->end == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : std::max(from->end + shift, chapter->start);
        if (av_dict_copy(&chapter->metadata, from->metadata, 0) < 0) {
            free_chapter(chapter);
            return false;
        }
        chapters_.push_back(taken{chapter, false});
    }
    return true;
}

bool chapter_list::lay_out_inputs(int64_t end_us) {
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
        if (!chapters_[i].of_input)
            continue;
        // Sorted within each input only: a part's chapters stay in its part
        // even where its own times run past the next part's start.
        std::size_t next = i + 1;
        while (next < chapters_.size() && !chapters_[next].of_input)
            ++next;
        std::stable_sort(chapters_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         chapters_.begin() + static_cast<std::ptrdiff_t>(next),
                         [](const taken &a, const taken &b) {
                             return starts_before(a.chapter, b.chapter);
                         });
        if (next == i + 1)
            continue;
        // An own chapter that starts with its input (within a millisecond)
        // would leave the input's chapter no length: the two become one.
        AVChapter *input = chapters_[i].chapter;
        AVChapter *first = chapters_[i + 1].chapter;
        const int64_t apart = av_rescale_q(first->start, first->time_base, AV_TIME_BASE_Q) -
                              av_rescale_q(input->start, input->time_base, AV_TIME_BASE_Q);
        if (apart <= -1000 || apart >= 1000)
            continue;
        if (*chapter_title(first)) {
            try {
                const std::string joined =
                    std::string(chapter_title(input)) + ": " + chapter_title(first);
                if (av_dict_set(&input->metadata, "title", joined.c_str(), 0) < 0)
                    return false;
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        free_chapter(first);
        chapters_.erase(chapters_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    for (std::size_t i = 0; i < chapters_.size(); ++i) {
        AVChapter *chapter = chapters_[i].chapter;
        chapter->end = i + 1 < chapters_.size()
                           ? av_rescale_q(chapters_[i + 1].chapter->start,
                                          chapters_[i + 1].chapter->time_base, chapter->time_base)
                           : av_rescale_q(end_us, AV_TIME_BASE_Q, chapter->time_base);
        chapter->end = std::max(chapter->end, chapter->start);
    }
    return true;
}

bool chapter_list::lead_in(const AVOutputFormat *format) {
    if (chapters_.empty() || !chapters_start_at_zero(format))
        return true;
    const AVChapter *first = chapters_.front().chapter;
    for (const taken &t : chapters_)
        if (starts_before(t.chapter, first))
            first = t.chapter;
    if (first->start <= 0)
        return true;
    AVChapter *lead = new_chapter(first->time_base, 0, first->start, first_title_.c_str());
    if (!lead)
        return false;
    try {
        chapters_.insert(chapters_.begin(), taken{lead, false});
    } catch (const std::bad_alloc &) {
        free_chapter(lead);
        return false;
    }
    return true;
}

bool chapter_list::hand_over(AVFormatContext *output, int64_t end_us) {
    if (mode_ != chapter_mode::keep && !lay_out_inputs(end_us))
        return false;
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
    for (const taken &t : chapters_) {
        // Numbered in output order: Matroska needs every number distinct.
        t.chapter->id = static_cast<int64_t>(output->nb_chapters) + 1;
        all[output->nb_chapters++] = t.chapter;
    }
    chapters_.clear();
    return true;
}

} // namespace kestrin
