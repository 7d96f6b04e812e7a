// Stream groups an input binds its streams into (IAMF's audio elements and
// mix presentations: several sound streams that a player renders as one
// presentation), carried to the output as the input has them.
#pragma once

#include <cstddef>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrin {

// The groups carried and compared are IAMF's; a group of another kind (a
// picture's tiles, or, from FFmpeg 8 on, a timecode track with the video it
// refers to) is passed over, left to the demuxer and muxer as before.

// How many stream groups the file has; 0 where this FFmpeg knows none.
int stream_group_count(const AVFormatContext *ctx);

// The first stream group holding stream s, -1 for none.
int stream_group_of(const AVFormatContext *ctx, int s);

// The name of group g's kind ("IAMF Audio Element").
const char *stream_group_kind(const AVFormatContext *ctx, int g);

enum class groups_carried { all, some, out_of_memory };

// Gives `out` each group of `in` whose streams all reach it, holding the
// output streams they went to: `sources` has for each of out's streams the
// input stream it was made from. A grouped stream keeps its id, by which
// the group names it. `some` where a group has a stream out lacks, or is
// of a kind or shape that cannot be carried: that group is left out.
groups_carried carry_stream_groups(const AVFormatContext *in, const AVStream *const *sources,
                                   AVFormatContext *out);

// What the file's groups bind, as a player sets up from it, into `out`
// (`cap` bytes, "" for no groups): each group's kind, id and streams (by
// their ids), an audio element's layers, a mix presentation's submixes (by
// the elements they mix): "element 1 [0 1 2 3] stereo+5.1; mix 2 [1]".
// A later input joins where its text is the first's (or the output's,
// which holds the first's groups).
void describe_stream_groups(const AVFormatContext *ctx, char *out, std::size_t cap);
inline constexpr std::size_t STREAM_GROUPS_TEXT_CAP = 160;

// Whether `later` binds its streams as `first` does, by their texts.
bool same_stream_groups(const AVFormatContext *first, const AVFormatContext *later);

} // namespace kestrin
