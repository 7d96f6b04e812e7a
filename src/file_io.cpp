// Block I/O between FFmpeg and local files.
#include "file_io.h"

#include "ffmpeg_compat.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace kestrin {
namespace {

// The descriptor rides in the context's opaque pointer, so a context needs
// no allocation beyond FFmpeg's own and its buffer.
void *as_opaque(int fd) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(fd));
}
int descriptor(void *opaque) {
    return static_cast<int>(reinterpret_cast<intptr_t>(opaque));
}

int read_block(void *opaque, uint8_t *buf, int size) {
    for (;;) {
        const ssize_t n = ::read(descriptor(opaque), buf, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int write_block(void *opaque, avio_write_buffer buf, int size) {
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(descriptor(opaque), buf + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return done;
}

int64_t seek_file(void *opaque, int64_t offset, int whence) {
    const int fd = descriptor(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// The buffer is FFmpeg's from here on: it may grow or replace it, and frees
// whatever the context holds at the end.
AVIOContext *block_context(int fd, int write_flag) {
    const int size = write_flag ? WRITE_BLOCK : FILE_BLOCK;
    auto *buffer = static_cast<unsigned char *>(av_malloc(size));
    if (!buffer)
        return nullptr;
    AVIOContext *pb = avio_alloc_context(buffer, size, write_flag, as_opaque(fd),
                                         write_flag ? nullptr : read_block,
                                         write_flag ? write_block : nullptr, seek_file);
    if (!pb)
        av_free(buffer);
    return pb;
}

// Frees the context and its buffer and closes the file; the close's result.
int release(AVIOContext **pb) {
    const int fd = descriptor((*pb)->opaque);
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
    return ::close(fd) == 0 ? 0 : AVERROR(errno);
}

} // namespace

const char *local_path(const char *url) {
    const char *protocol = avio_find_protocol_name(url);
    if (!protocol || std::strcmp(protocol, "file") != 0)
        return nullptr;
    const char *path = url;
    av_strstart(path, "file:", &path);
    return path;
}

int open_read_io(const char *url, AVIOContext **pb) {
    *pb = nullptr;
    const char *path = local_path(url);
    if (!path)
        return AVERROR(EINVAL);
    // O_NONBLOCK: a FIFO without a writer would otherwise hold the open for
    // ever; for a regular file the flag changes nothing.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return AVERROR(errno);
    struct stat st;
    int rc = 0;
    if (fstat(fd, &st) != 0)
        rc = AVERROR(errno);
    else if (S_ISDIR(st.st_mode))
        rc = AVERROR(EISDIR);
    else if (!S_ISREG(st.st_mode))
        rc = AVERROR(EINVAL);
    if (rc == 0) {
        // Demuxers read a file front to back, but for an index or two; the
        // kernel then reads twice as far ahead as by default.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        *pb = block_context(fd, 0);
        if (!*pb)
            rc = AVERROR(ENOMEM);
    }
    if (rc < 0)
        ::close(fd);
    return rc;
}

AVIOContext *open_write_io(int fd) {
    AVIOContext *pb = block_context(fd, 1);
    if (!pb) {
        ::close(fd);
        return nullptr;
    }
    // A muxer marks a flush point after every packet, and a context writes
    // out at each one what it holds beyond this size: unset, that is one
    // write per packet.
    pb->min_packet_size = WRITE_BLOCK;
    return pb;
}

int system_code(int averror) {
    return averror < 0 && averror > -4096 ? -averror : 0;
}

int io_failure(const AVIOContext *pb) {
    return pb ? system_code(pb->error) : 0;
}

bool is_file_io(const AVIOContext *pb) {
    return pb && pb->seek == seek_file;
}

bool file_io_stat(const AVIOContext *pb, struct stat *st) {
    return is_file_io(pb) && fstat(descriptor(pb->opaque), st) == 0;
}

void free_file_io(AVIOContext **pb) {
    if (is_file_io(*pb))
        release(pb);
}

int close_file_io(AVIOContext **pb) {
    if (!is_file_io(*pb))
        return 0;
    avio_flush(*pb);
    const int write_rc = (*pb)->error;
    const int close_rc = release(pb);
    return write_rc < 0 ? write_rc : close_rc;
}

} // namespace kestrin
