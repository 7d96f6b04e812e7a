// What a player sets its decoder and display up from, as each input declares
// it: one output header serves every input, so inputs that declare these
// differently cannot share it.
#pragma once

#include "inspect/inspect.h"

namespace kestrin {

// Fills stream `s` of `info` from the stream `st` of `ctx` after a read of
// its stream information.
void read_declared_fields(const AVFormatContext *ctx, const AVStream *st, int32_t s,
                          fileinfo &info);

// Writes the reason when stream `s` of `other` (file number `file_no`)
// declares any of them other than stream `s` of `first`, and returns false;
// both streams are of one codec and kind.
bool same_declared_fields(const fileinfo &first, const fileinfo &other, int32_t s,
                          int32_t file_no, char *msg, std::size_t cap);

// Writes the reason when stream `s` of `other` and of `first` are PCM of
// different sample formats (to FFmpeg, different codecs), naming both, and
// returns true.
bool other_pcm_format(const fileinfo &first, const fileinfo &other, int32_t s, int32_t file_no,
                      char *msg, std::size_t cap);

// The name of stream `s`'s channel layout ("5.1(side)"), "" where it
// declares none.
void layout_name(const fileinfo &info, int32_t s, char *out, std::size_t cap);

// Whether the read of `ctx` yields a packet: a join of inputs that yield
// none writes none. Reads one packet of the context, after everything else
// has been taken from it.
bool yields_packet(AVFormatContext *ctx);

} // namespace kestrin
