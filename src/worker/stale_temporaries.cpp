// Finding and removing temporary files whose job is gone.
#include "worker/stale_temporaries.h"

#include "text/text.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {
namespace {

// ".kestrin-" and 6 to 8 letters, digits or underscores (the library's own
// six, or what a binding's mkstemp makes), then ".part" and nothing or an
// extension: the names joins and the rounds of long lists give their files.
bool temporary_name(const char *name) {
    static constexpr char prefix[] = ".kestrin-";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *p = name + sizeof prefix - 1;
    int letters = 0;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') {
        ++p;
        ++letters;
    }
    if (letters < 6 || letters > 8 || std::strncmp(p, ".part", 5) != 0)
        return false;
    p += 5;
    return *p == '\0' || *p == '.';
}

bool same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void append_name(const char *name, char *names, std::size_t cap) {
    char escaped[600];
    json_escape(name, escaped, sizeof escaped);
    const std::size_t used = std::strlen(names);
    const std::size_t need = std::strlen(escaped) + (used > 0 ? 3 : 2);
    if (used + need < cap)
        format_text(names + used, cap - used, "%s\"%s\"", used > 0 ? "," : "", escaped);
}

} // namespace

int hold_temporary(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

int remove_stale_temporaries(const char *folder, char *names, std::size_t cap) {
    DIR *dir = opendir(folder[0] != '\0' ? folder : ".");
    if (!dir)
        return 0;
    const int dir_fd = dirfd(dir);
    int removed = 0;
    while (const dirent *entry = readdir(dir)) {
        if (!temporary_name(entry->d_name))
            continue;
        struct stat named;
        if (fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
            continue;
        const int fd = openat(dir_fd, entry->d_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held by nobody: the exclusive lock is had at once. While it is
        // held no job can take the file up, and a job that made it a moment
        // ago and has not locked it yet finds it gone and makes another. The
        // name must still lead to the file locked.
        struct stat locked;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &locked) == 0 &&
            fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_inode(locked, named) && unlinkat(dir_fd, entry->d_name, 0) == 0) {
            ++removed;
            if (names && cap > 0)
                append_name(entry->d_name, names, cap);
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

} // namespace kestrin
