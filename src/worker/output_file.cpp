// A join's output written beside its path and renamed there once complete.
#include "worker/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/time.h>
}

namespace kestrin {
namespace {

// Short whatever the output's own name, so it fits every file system's name
// limit; the leading dot keeps it out of plain listings while it is written.
constexpr char TEMP_PREFIX[] = ".kestrin-";
constexpr char TEMP_SUFFIX[] = ".part";
constexpr int TEMP_LETTERS = 6;
constexpr int TEMP_TRIES = 64;

// The file-system path behind an output path that the file protocol would
// open, or null for any other protocol (which the whitelist then refuses).
const char *local_path(const char *out_path) {
    const char *protocol = avio_find_protocol_name(out_path);
    if (!protocol || std::strcmp(protocol, "file") != 0)
        return nullptr;
    const char *path = out_path;
    av_strstart(path, "file:", &path);
    return path;
}

// Where a rename can put a complete output: the path itself when it names a
// regular file or nothing, or the regular file a link leads to, so that the
// link stays a link. False where the output has to be written in place.
bool rename_target(const char *path, char (&target)[PATH_MAX]) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT || std::strlen(path) >= PATH_MAX)
            return false;
        std::strcpy(target, path);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        if (std::strlen(path) >= PATH_MAX)
            return false;
        std::strcpy(target, path);
        return true;
    }
    return S_ISLNK(st.st_mode) && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
           realpath(path, target) != nullptr;
}

// Letters for a temporary name; the kernel's random bytes where it has them,
// else a mix of the clock, the process and a counter (O_EXCL catches a clash).
void random_letters(char (&letters)[TEMP_LETTERS + 1]) {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
        bits = static_cast<uint64_t>(av_gettime()) * 6364136223846793005u ^
               (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(1);
    for (int i = 0; i < TEMP_LETTERS; ++i) {
        letters[i] = alphabet[bits % (sizeof alphabet - 1)];
        bits /= sizeof alphabet - 1;
    }
    letters[TEMP_LETTERS] = '\0';
}

} // namespace

bool output_file::open(AVFormatContext *ctx) {
    if (ctx->oformat->flags & AVFMT_NOFILE)
        return true;
    // A FIFO without a reader would block the open, and the job, for ever.
    if (names_fifo(out_path_))
        return false;
    dictionary options;
    av_dict_set(&options.entries, "protocol_whitelist", local_files_only, 0);
    const char *path = local_path(out_path_);
    if (!path || !rename_target(path, target_))
        return open_in_place(ctx, &options.entries);

    if (!create_temporary())
        return false;
    in_place_ = false;
    // MP4's and FLV's second pass, which moves the index to the front, reads
    // the output back through the context's url: it must name this file.
    char *url = av_asprintf("file:%s", temporary_);
    if (!url) {
        drop_temporary();
        return false;
    }
    av_free(ctx->url);
    ctx->url = url;
    // The file was just made, empty. Truncating it again would mark it, on
    // ext4, to have all its data allocated and written out at its close,
    // which held up the close by about 40 ms per 200 MB.
    av_dict_set(&options.entries, "truncate", "0", 0);
    if (avio_open2(&ctx->pb, url, AVIO_FLAG_WRITE, nullptr, &options.entries) < 0) {
        drop_temporary();
        return false;
    }
    return true;
}

bool output_file::open_in_place(AVFormatContext *ctx, AVDictionary **options) {
    // avio_open2 creates the file before it allocates its buffer, so when the
    // allocation fails an empty file of this job's making is left; it goes
    // again, but only if nothing stood at the path before.
    struct stat st;
    const bool path_was_free = lstat(out_path_, &st) != 0;
    if (avio_open2(&ctx->pb, out_path_, AVIO_FLAG_WRITE, nullptr, options) < 0) {
        if (path_was_free && lstat(out_path_, &st) == 0 && S_ISREG(st.st_mode))
            std::remove(out_path_);
        return false;
    }
    return true;
}

// A new file in the target's folder, made here and nowhere else (O_EXCL),
// with the rights a new output gets: 0666 less the umask, as the file
// protocol creates one.
bool output_file::create_temporary() {
    const char *slash = std::strrchr(target_, '/');
    const int folder_len = slash ? static_cast<int>(slash - target_ + 1) : 0;
    for (int attempt = 0; attempt < TEMP_TRIES; ++attempt) {
        char letters[TEMP_LETTERS + 1];
        random_letters(letters);
        const int len = std::snprintf(temporary_, sizeof temporary_, "%.*s%s%s%s", folder_len,
                                      target_, TEMP_PREFIX, letters, TEMP_SUFFIX);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof temporary_)
            break;
        const int fd = ::open(temporary_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    temporary_[0] = '\0';
    return false;
}

bool output_file::put_in_place() {
    if (in_place_)
        return true;
    if (std::rename(temporary_, target_) != 0) {
        drop_temporary();
        return false;
    }
    temporary_[0] = '\0';
    return true;
}

void output_file::discard() {
    if (!in_place_) {
        drop_temporary();
        return;
    }
    // Only a regular file can be a partial output. Anything else at the path
    // (a device such as /dev/full, a pipe) was there before the job and must
    // outlive it: a root process would otherwise delete the device node.
    struct stat st;
    if (stat(out_path_, &st) == 0 && S_ISREG(st.st_mode))
        std::remove(out_path_);
}

void output_file::drop_temporary() {
    if (temporary_[0] != '\0')
        unlink(temporary_);
    temporary_[0] = '\0';
}

} // namespace kestrin
