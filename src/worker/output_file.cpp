// A join's output written beside its path and renamed there once complete.
#include "worker/output_file.h"

#include "file_io.h"
#include "worker/stale_temporaries.h"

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

// Where a chain of links ends when nothing stands there: the path that
// opening the link to create a file would create. False for a loop, a chain
// that ends at something, or a name too long.
bool dangling_end(const char *link, char (&end)[PATH_MAX]) {
    char at[PATH_MAX];
    if (std::strlen(link) >= PATH_MAX)
        return false;
    std::strcpy(at, link);
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(at, &st) != 0) {
            if (errno != ENOENT)
                return false;
            std::strcpy(end, at);
            return true;
        }
        if (!S_ISLNK(st.st_mode))
            return false;
        char to[PATH_MAX];
        const ssize_t len = readlink(at, to, sizeof to);
        if (len < 0 || len >= static_cast<ssize_t>(sizeof to))
            return false;
        to[len] = '\0';
        // A relative target is read from the folder of the link that holds it.
        const char *slash = std::strrchr(at, '/');
        const int folder_len = to[0] == '/' || !slash ? 0 : static_cast<int>(slash - at + 1);
        char next[PATH_MAX];
        const int n = std::snprintf(next, sizeof next, "%.*s%s", folder_len, at, to);
        if (n < 0 || n >= static_cast<int>(sizeof next))
            return false;
        std::strcpy(at, next);
    }
    return false;
}

// Where a rename can put a complete output: the path itself when it names a
// regular file or nothing, or, for a link, the regular file it leads to or
// the missing file it would create, so that the link stays a link. False
// where the output has to be written in place.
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
    if (!S_ISLNK(st.st_mode))
        return false;
    if (stat(path, &st) == 0)
        return S_ISREG(st.st_mode) && realpath(path, target) != nullptr;
    return errno == ENOENT && dangling_end(path, target);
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

output_file::~output_file() {
    drop_temporary();
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

int output_file::take_lock() {
    const int fd = lock_fd_;
    lock_fd_ = -1;
    return fd;
}

bool output_file::open(AVFormatContext *ctx) {
    failure_ = 0;
    if (ctx->oformat->flags & AVFMT_NOFILE)
        return true;
    // A FIFO without a reader would block the open, and the job, for ever.
    if (names_fifo(out_path_))
        return false;
    const char *path = local_path(out_path_);
    if (!path || !rename_target(path, target_)) {
        dictionary options;
        av_dict_set(&options.entries, "protocol_whitelist", local_files_only, 0);
        return open_in_place(ctx, &options.entries);
    }

    const int fd = create_temporary();
    if (fd < 0)
        return false;
    in_place_ = false;
    // MP4's and FLV's second pass, which moves the index to the front, reads
    // the output back through the context's url: it must name this file.
    char *url = av_asprintf("file:%s", temporary_);
    if (!url) {
        ::close(fd);
        drop_temporary();
        return false;
    }
    av_free(ctx->url);
    ctx->url = url;
    ctx->pb = open_write_io(fd);
    if (!ctx->pb) {
        drop_temporary();
        return false;
    }
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

int output_file::close(AVFormatContext *ctx) {
    if (ctx->oformat->flags & AVFMT_NOFILE)
        return 0;
    if (is_file_io(ctx->pb))
        return close_file_io(&ctx->pb);
    return avio_closep(&ctx->pb);
}

bool output_file::open_in_place(AVFormatContext *ctx, AVDictionary **options) {
    // avio_open2 creates the file before it allocates its buffer, so when the
    // allocation fails an empty file of this job's making is left; it goes
    // again, but only if nothing stood at the path before.
    struct stat st;
    const bool path_was_free = lstat(out_path_, &st) != 0;
    if (const int rc = avio_open2(&ctx->pb, out_path_, AVIO_FLAG_WRITE, nullptr, options); rc < 0) {
        failure_ = system_code(rc);
        if (path_was_free && lstat(out_path_, &st) == 0 && S_ISREG(st.st_mode))
            std::remove(out_path_);
        return false;
    }
    return true;
}

// A new file in the target's folder, made here and nowhere else (O_EXCL),
// with the rights a new output gets, 0666 less the umask, as the file
// protocol creates one, or those of the file it replaces. It is held from
// the start; one that a cleaner took before it could be held is left to the
// cleaner. Returns its descriptor, or -1.
int output_file::create_temporary() {
    const char *slash = std::strrchr(target_, '/');
    const int folder_len = slash ? static_cast<int>(slash - target_ + 1) : 0;
    {
        char folder[PATH_MAX];
        std::snprintf(folder, sizeof folder, "%.*s", folder_len, target_);
        removed_count_ = remove_stale_temporaries(folder, removed_, sizeof removed_);
    }
    struct stat replaced;
    const bool replacing = stat(target_, &replaced) == 0 && S_ISREG(replaced.st_mode);
    for (int attempt = 0; attempt < TEMP_TRIES; ++attempt) {
        char letters[TEMP_LETTERS + 1];
        random_letters(letters);
        const int len = std::snprintf(temporary_, sizeof temporary_, "%.*s%s%s%s", folder_len,
                                      target_, TEMP_PREFIX, letters, TEMP_SUFFIX);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof temporary_)
            break;
        const int fd = ::open(temporary_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            failure_ = errno;
            break;
        }
        const int held = hold_temporary(fd);
        struct stat mine, named;
        if (held == 0 ||
            (held == 1 && (fstat(fd, &mine) != 0 || stat(temporary_, &named) != 0 ||
                           mine.st_dev != named.st_dev || mine.st_ino != named.st_ino))) {
            ::close(fd);
            continue;
        }
        // The lock lives with the open file, which this second descriptor
        // keeps open after the writing one is closed, until the job ends.
        if (held == 1)
            lock_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (replacing) {
            // Owner first: a change of owner clears the set-id bits. Where
            // either fails, the file keeps the rights a new output gets.
            [[maybe_unused]] const bool owned =
                geteuid() == 0 && fchown(fd, replaced.st_uid, replaced.st_gid) == 0;
            // The permission and sticky bits only: a media file does not
            // take the set-user-ID or set-group-ID bit of what it replaces.
            fchmod(fd, replaced.st_mode & 01777);
        }
        return fd;
    }
    temporary_[0] = '\0';
    return -1;
}

bool output_file::put_in_place() {
    if (in_place_)
        return true;
    if (std::rename(temporary_, target_) != 0) {
        failure_ = errno;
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

// The file goes before its lock, so that no cleaner finds it unheld.
void output_file::drop_temporary() {
    if (temporary_[0] != '\0')
        unlink(temporary_);
    temporary_[0] = '\0';
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    lock_fd_ = -1;
}

} // namespace kestrin
