// FFmpeg I/O contexts of our own over local files, moving large blocks per
// system call where FFmpeg's file protocol moves 32 KiB.
#pragma once

#include <sys/stat.h>

extern "C" {
#include <libavformat/avio.h>
}

namespace kestrin {

// Bytes per read system call: one buffer of this size per open input.
// bench/io_block.sh times joins built with each size (for the output's writes
// too) from 32 KiB to 4 MiB, taking turns: on four 4K files (100 MB) the copy
// took 193 ms and 0.18 CPU seconds at 32 KiB, 131 ms and 0.14 s at 256 KiB, 130
// ms and 0.16 s at 1 MiB, 250 ms at 4 MiB. Past 256 KiB the fewer calls no
// longer pay for copying every packet out of a buffer that outgrows the
// processor's caches (a packet larger than the buffer is read straight into
// place instead).
#ifndef KESTRIN_FILE_BLOCK
#define KESTRIN_FILE_BLOCK (256 * 1024)
#endif
inline constexpr int FILE_BLOCK = KESTRIN_FILE_BLOCK;

// Bytes per write system call of a join's output. Every packet is copied into
// its buffer whatever the buffer's size (a read buffer larger than a packet
// costs a copy that a packet read straight into place does not), so a larger
// one only makes fewer, larger calls. Joins of the 4K set (the library as
// built, and with this at FILE_BLOCK, taking turns, 15 runs, three rounds on a
// loaded machine): 123, 144 and 123 ms against 133, 167 and 124 ms; 189, 211
// and 174 ms against 202, 218 and 213 ms on the 10 s clips.
#ifndef KESTRIN_WRITE_BLOCK
#define KESTRIN_WRITE_BLOCK (1024 * 1024)
#endif
inline constexpr int WRITE_BLOCK = KESTRIN_WRITE_BLOCK;

// The file-system path behind `url` when the file protocol would open it
// ("file:PATH" or a plain path), or null for any other protocol.
const char *local_path(const char *url);

// A reading context over the regular file that `url` names, with the kernel
// told to read ahead. Anything that is no regular file (a FIFO, a device, a
// folder, another protocol) is refused without blocking. Returns 0 and sets
// `pb`, or FFmpeg's error code and leaves `pb` null.
int open_read_io(const char *url, AVIOContext **pb);

// A writing context over `fd`, which it owns from now on: on failure the
// descriptor is closed and null returned.
AVIOContext *open_write_io(int fd);

// True for a context made by one of the two functions above.
bool is_file_io(const AVIOContext *pb);

// The operating system's error number behind FFmpeg's code `averror`
// (AVERROR(errno) of a failed system call), or 0 for any other code.
int system_code(int averror);

// The error number of the last failed read or write under `pb`, or 0.
int io_failure(const AVIOContext *pb);

// What fstat says of the file under such a context; false for any other.
bool file_io_stat(const AVIOContext *pb, struct stat *st);

// Frees such a context and closes its file, dropping bytes not yet written
// (a job that is cancelled or failed deletes what it wrote anyway).
void free_file_io(AVIOContext **pb);

// Writes out what is buffered, then frees the context and closes its file.
// Returns 0, or FFmpeg's code for the first failure of a write or the close.
int close_file_io(AVIOContext **pb);

} // namespace kestrin
