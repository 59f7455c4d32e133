// Folders reached without planted links, the run's lock, a fresh file in
// the place of one that a reader holds.
#include "board/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

/// Links followed on the way to a folder at most, as the system allows.
constexpr int links_most = 40;

bool trusted(uid_t user) { return user == geteuid() || user == 0; }

/// Opens the folder that path leads to from the folder at, one name at a
/// time; links is what may still be followed. A new descriptor, or -1.
int walk(int at, std::string_view path, int& links) {
    int fd =
        path.starts_with('/') ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : fcntl(at, F_DUPFD_CLOEXEC, 0);
    while (fd >= 0 && !path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        std::array<char, NAME_MAX + 1> name{};
        if (part.size() >= name.size()) {
            close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(name.data(), part.data(), part.size());
        int next = openat(fd, name.data(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) {
            // A link, maybe: opened as itself, it tells whose it is and
            // where it leads, with nothing in between that could change it.
            const int link = openat(fd, name.data(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat own {
            }, folder{};
            if (link >= 0 && fstat(link, &own) == 0 && S_ISLNK(own.st_mode) && fstat(fd, &folder) == 0 &&
                (!others_may_write(folder) || trusted(own.st_uid)) && links-- > 0) {
                std::array<char, PATH_MAX> target{};
                const ssize_t n = readlinkat(link, "", target.data(), target.size() - 1);
                if (n > 0)
                    next = walk(fd, std::string_view(target.data(), static_cast<std::size_t>(n)), links);
            } else {
                errno = ELOOP;
            }
            if (link >= 0) close(link);
        }
        close(fd);
        fd = next;
    }
    return fd;
}

}  // namespace

bool others_may_write(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !trusted(folder.st_uid);
}

int open_folder_of(const char* path, const char** name) {
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    *name = slash == std::string_view::npos ? path : path + slash + 1;
    const int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return -1;
    int links = links_most;
    // "/name" lies in the root folder, "name" in the current one.
    const int folder = slash == std::string_view::npos ? fcntl(here, F_DUPFD_CLOEXEC, 0)
                       : slash == 0                    ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                                       : walk(here, whole.substr(0, slash), links);
    close(here);
    return folder;
}

RunLock lock_for_run(int fd) {
    // A lock released between the refusal and the question is tried again.
    for (int tries = 0; tries < 3; ++tries) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return RunLock::held;
        if (errno != EAGAIN && errno != EACCES) return RunLock::unsupported;
        struct flock in_the_way {};
        in_the_way.l_type = F_WRLCK;
        in_the_way.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_GETLK, &in_the_way) != 0) return RunLock::in_use;
        // A write lock excludes every other lock: when one is in the way,
        // it is the only one.
        if (in_the_way.l_type == F_WRLCK) return RunLock::in_use;
        if (in_the_way.l_type == F_RDLCK) return RunLock::read_locked;
    }
    return RunLock::in_use;
}

int take_place_of(int folder, const char* name, const struct stat& old) {
    if (!S_ISREG(old.st_mode) || old.st_uid != geteuid() || old.st_nlink != 1) return -1;
    // Only the file itself is replaced, never a link that leads to it.
    struct stat named {};
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != old.st_dev ||
        named.st_ino != old.st_ino)
        return -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<char, PATH_MAX> fresh_name{};
        const int length = std::snprintf(fresh_name.data(), fresh_name.size(), "%s.%ld.%d", name,
                                         static_cast<long>(getpid()), attempt);
        if (length < 0 || static_cast<std::size_t>(length) >= fresh_name.size()) return -1;
        // No one else may open it until it is locked.
        const int fd =
            openat(folder, fresh_name.data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        if (lock_for_run(fd) == RunLock::held && fchmod(fd, old.st_mode & 0777) == 0 &&
            renameat(folder, fresh_name.data(), folder, name) == 0)
            return fd;
        unlinkat(folder, fresh_name.data(), 0);
        close(fd);
        return -1;
    }
    return -1;
}
