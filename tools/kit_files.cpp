// The kit's files: an output written beside its target and renamed over it,
// the folders and inputs it is checked against, temporary folders and
// bounded reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

#include "kit.h"
#include "kit_cleanup.h"

namespace kit {

namespace {

/// The files of the run, by device and inode: its inputs, and the outputs
/// it holds.
std::vector<std::pair<dev_t, ino_t>> inputs, outputs;

bool listed(const std::vector<std::pair<dev_t, ino_t>>& list, const struct stat& st) {
    return std::find(list.begin(), list.end(), std::pair{st.st_dev, st.st_ino}) != list.end();
}

/// A folder that a user other than this one and root can write to: its
/// mode lets its group or everyone write, or it belongs to another user.
/// Root's own folders are trusted: root can do anything anyway.
bool others_can_write(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != geteuid() && folder.st_uid != 0);
}

bool write_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

const char* const link_refused = "it is a link, in a folder that other users can write to";
const char* const foreign_refused =
    "it is not this user's own file, in a folder that other users can write to";

/// A path with its links followed.
struct Resolved {
    std::string path;         ///< absolute, no link at any name
    bool descriptor = false;  ///< path names a descriptor of a process: /proc/<pid>/fd/<n>
    int own_fd = -1;          ///< that descriptor's number when the process is this one
};

/// True when folder is /proc/<pid>/fd, whose links are a process's descriptors.
bool descriptor_folder(const std::string& folder, std::string& pid) {
    if (folder.rfind("/proc/", 0) != 0 || folder.size() < 10 ||
        folder.compare(folder.size() - 3, 3, "/fd") != 0)
        return false;
    pid = folder.substr(6, folder.size() - 9);
    return !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
}

/// Follows the links of path name by name, as open would, and refuses a
/// link that stands in a folder others can write to. A missing last name
/// is no fault. False with why and error (0 for a refusal).
bool resolve(const std::string& path, Resolved& out, std::string& why, int& error) {
    const auto fault = [&](int e) {
        error = e;
        why = error_text(e);
        return false;
    };
    if (path.empty()) return fault(ENOENT);
    std::deque<std::string> todo;
    const auto push_front_names = [&todo](const std::string& p) {
        std::vector<std::string> names;
        for (std::size_t at = 0; at <= p.size();) {
            const std::size_t slash = std::min(p.find('/', at), p.size());
            if (slash > at) names.push_back(p.substr(at, slash - at));
            at = slash + 1;
        }
        todo.insert(todo.begin(), names.begin(), names.end());
    };
    std::string done;  // resolved so far, "" for the root
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return fault(errno);
        done = cwd;
        if (done == "/") done.clear();
    }
    push_front_names(path);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            done.erase(std::min(done.size(), done.rfind('/')));
            continue;
        }
        const std::string here = done + "/" + name;
        struct stat st {};
        if (lstat(here.c_str(), &st) != 0) {
            if (errno == ENOENT && todo.empty()) {
                done = here;
                break;
            }
            return fault(errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!todo.empty() && !S_ISDIR(st.st_mode)) return fault(ENOTDIR);
            done = here;
            continue;
        }
        std::string pid;
        if (todo.empty() && descriptor_folder(done.empty() ? "/" : done, pid)) {
            // /dev/stdout and its kind: the descriptor itself, not what its
            // link's text says.
            out.descriptor = true;
            int fd = -1;
            if (pid == std::to_string(getpid()) && parse_int(name, 0, 1 << 20, fd)) out.own_fd = fd;
            done = here;
            break;
        }
        if (++links > 40) return fault(ELOOP);
        struct stat folder {};
        if (stat(done.empty() ? "/" : done.c_str(), &folder) != 0) return fault(errno);
        if (others_can_write(folder)) {
            error = 0;
            why = link_refused;
            return false;
        }
        char target[4096];
        const ssize_t n = readlink(here.c_str(), target, sizeof target - 1);
        if (n < 0) return fault(errno);
        const std::string text(target, static_cast<std::size_t>(n));
        if (!text.empty() && text[0] == '/') done.clear();
        push_front_names(text);
    }
    out.path = done.empty() ? "/" : done;
    return true;
}

}  // namespace

void note_input(const std::string& path) {
    struct stat st {};
    if (path != "-" && stat(path.c_str(), &st) == 0) inputs.emplace_back(st.st_dev, st.st_ino);
}

// ---------------------------------------------------------------------------
// Output

Output::~Output() { abandon(); }

bool Output::refuse(const std::string& why) {
    why_ = why;
    error_ = 0;
    abandon();
    return false;
}

bool Output::failed(int error) {
    error_ = error;
    why_ = error_text(error);
    abandon();
    return false;
}

bool Output::stale() {
    // After a failure its reason stands.
    if (why_.empty()) failed(EBADF);
    return false;
}

bool Output::open(const std::string& path, Existing existing) {
    path_ = path;
    struct stat st {};
    if (existing == Existing::keep && lstat(path.c_str(), &st) == 0) return failed(EEXIST);
    Resolved target;
    int error = 0;
    if (!resolve(path, target, why_, error)) {
        error_ = error;
        done_ = true;
        return false;
    }
    if (target.descriptor) {
        // Written through the descriptor as it stands, at its offset.
        direct_ = true;
        fd_ = target.own_fd >= 0 ? fcntl(target.own_fd, F_DUPFD_CLOEXEC, 3)
                                 : ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        return fd_ >= 0 || failed(errno);
    }
    const std::size_t slash = target.path.rfind('/');
    const std::string folder = slash == 0 ? "/" : target.path.substr(0, slash);
    name_ = target.path.substr(slash + 1);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat in {};
    if (folder_ < 0 || fstat(folder_, &in) != 0) return failed(errno);
    const bool shared = others_can_write(in);

    // The name may change under us: each try looks, opens, and checks that
    // the name is still what was opened.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return failed(errno);
            fd_ = openat(folder_, name_.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno == EEXIST && existing == Existing::replace) continue;
            if (fd_ < 0) return failed(errno);
            made_ = true;
        } else if (existing == Existing::keep) {
            return failed(EEXIST);
        } else if (S_ISDIR(st.st_mode)) {
            return failed(EISDIR);
        } else if (S_ISLNK(st.st_mode)) {
            continue;  // made since it was resolved: resolve again
        } else if (shared && (st.st_uid != geteuid() || (!S_ISREG(st.st_mode) && st.st_nlink != 1))) {
            return refuse(foreign_refused);
        } else if (S_ISREG(st.st_mode) && listed(inputs, st)) {
            return refuse("it is one of the inputs of this run");
        } else if (S_ISREG(st.st_mode) && listed(outputs, st)) {
            return refuse("it is already an output of this run");
        } else {
            // A device or a pipe is written directly, waiting for a reader
            // as a shell's redirection does.
            const bool regular = S_ISREG(st.st_mode);
            while ((fd_ = openat(folder_, name_.c_str(),
                                 O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (regular ? O_NONBLOCK : 0))) <
                       0 &&
                   errno == EINTR) {
            }
            if (fd_ < 0 && (errno == ENOENT || errno == ELOOP)) continue;
            if (fd_ < 0) return failed(errno);
            if (!regular) {
                struct stat now {};
                if (fstat(fd_, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
                    ::close(fd_);
                    fd_ = -1;
                    continue;
                }
                direct_ = true;
                return true;
            }
        }
        // The lock of the run that writes the file, taken with the file
        // open for writing: a user who may only read the file can hold no
        // lock of the kind, and one who holds a read lock stops nothing.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd_, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
            struct flock held {};
            held.l_type = F_WRLCK;
            held.l_whence = SEEK_SET;
            if (fcntl(fd_, F_OFD_GETLK, &held) == 0 && held.l_type == F_WRLCK) {
                made_ = false;  // the other run's now
                return refuse("another run is writing it");
            }
        }
        struct stat opened {
        }, named{};
        if (fstat(fd_, &opened) != 0) return failed(errno);
        if (fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            ::close(fd_);
            fd_ = -1;
            made_ = false;
            continue;
        }
        if (made_) slot_ = cleanup::add_file(folder_, name_.c_str(), true, opened.st_dev, opened.st_ino);
        outputs.emplace_back(opened.st_dev, opened.st_ino);
        held_ = true;
        return true;
    }
    return failed(EAGAIN);
}

bool Output::write(std::string_view bytes) {
    if (done_ || fd_ < 0) return stale();
    int error = 0;
    if (direct_) return write_all(fd_, bytes, error) || failed(error);
    if (temp_ < 0) {
        // Beside the target, so that the rename stays in one file system;
        // a name of its own, never one that is there.
        std::random_device random;
        const std::string stem = "." + name_.substr(0, 200) + ".";
        for (int attempt = 0; temp_ < 0 && attempt < 100; ++attempt) {
            temp_name_ = stem;
            for (unsigned r = random(), k = 0; k < 6; ++k, r /= 36)
                temp_name_ += "0123456789abcdefghijklmnopqrstuvwxyz"[r % 36];
            temp_ = openat(folder_, temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600);
            if (temp_ < 0 && errno != EEXIST) return failed(errno);
        }
        if (temp_ < 0) return failed(EEXIST);
        const int entry = cleanup::add_file(folder_, temp_name_.c_str(), false, 0, 0);
        if (entry < 0) {
            unlinkat(folder_, temp_name_.c_str(), 0);
            ::close(temp_);
            temp_ = -1;
            return failed(ENFILE);
        }
        temp_slot_ = entry;
        // The target's mode, and its owner when root writes another user's
        // file.
        struct stat st {};
        if (fstat(fd_, &st) == 0) {
            fchmod(temp_, st.st_mode & 07777);
            if (st.st_uid != geteuid() || st.st_gid != getegid()) {
                [[maybe_unused]] const int ignored = fchown(temp_, st.st_uid, st.st_gid);
            }
        }
    }
    return write_all(temp_, bytes, error) || failed(error);
}

bool Output::commit() {
    if (done_) return stale();
    if (direct_) {
        const int fd = fd_;
        fd_ = -1;
        done_ = true;
        if (::close(fd) != 0 && errno != EINTR) return failed(errno);
        return true;
    }
    if (temp_ < 0 && checkpointed_) {
        // Nothing written since the last version: that one stays.
        release();
        done_ = true;
        ::close(fd_);
        ::close(folder_);
        fd_ = folder_ = -1;
        return true;
    }
    if (temp_ < 0 && !write({})) return false;
    if (fsync(temp_) != 0) return failed(errno);
    const int temp = temp_;
    temp_ = -1;
    if (::close(temp) != 0) {
        const int error = errno;
        unlinkat(folder_, temp_name_.c_str(), 0);
        cleanup::remove_file(temp_slot_);
        temp_slot_ = -1;
        return failed(error);
    }
    if (renameat(folder_, temp_name_.c_str(), folder_, name_.c_str()) != 0) {
        const int error = errno;
        unlinkat(folder_, temp_name_.c_str(), 0);
        cleanup::remove_file(temp_slot_);
        temp_slot_ = -1;
        return failed(error);
    }
    cleanup::remove_file(temp_slot_);
    cleanup::remove_file(slot_);
    temp_slot_ = slot_ = -1;
    made_ = false;
    release();
    fsync(folder_);  // the new name on the disk too; a folder that cannot be synced is no failure
    done_ = true;
    ::close(fd_);
    ::close(folder_);
    fd_ = folder_ = -1;
    return true;
}

bool Output::checkpoint() {
    if (done_) return stale();
    if (direct_) return true;  // a device has had every byte already
    if (temp_ < 0 && !write({})) return false;
    if (fsync(temp_) != 0) return failed(errno);
    // Locked before it takes the name: the name never stands for a file of
    // this run that another run could claim.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    struct stat st {};
    if (fcntl(temp_, F_OFD_SETLK, &lock) != 0 || fstat(temp_, &st) != 0) return failed(errno);
    if (renameat(folder_, temp_name_.c_str(), folder_, name_.c_str()) != 0) return failed(errno);
    cleanup::remove_file(temp_slot_);
    cleanup::remove_file(slot_);
    temp_slot_ = slot_ = -1;
    made_ = false;
    fsync(folder_);  // as in commit
    // The new version is the target now, and the output this run holds.
    release();
    ::close(fd_);
    fd_ = temp_;
    temp_ = -1;
    outputs.emplace_back(st.st_dev, st.st_ino);
    held_ = true;
    checkpointed_ = true;
    return true;
}

void Output::release() {
    if (!held_) return;
    held_ = false;
    struct stat st {};
    if (fstat(fd_, &st) == 0)
        outputs.erase(std::remove(outputs.begin(), outputs.end(), std::pair{st.st_dev, st.st_ino}),
                      outputs.end());
}

void Output::abandon() {
    if (done_) return;
    release();
    done_ = true;
    if (temp_ >= 0) ::close(temp_);
    if (temp_slot_ >= 0) unlinkat(folder_, temp_name_.c_str(), 0);
    if (made_ && fd_ >= 0) {
        // Only while the name is still the file this output made.
        struct stat mine {
        }, named{};
        if (fstat(fd_, &mine) == 0 && fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            unlinkat(folder_, name_.c_str(), 0);
    }
    cleanup::remove_file(temp_slot_);
    cleanup::remove_file(slot_);
    for (int* fd : {&temp_, &fd_, &folder_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

bool write_file(const std::string& path, std::string_view bytes, std::string& why,
                Output::Existing existing) {
    Output out;
    const bool ok = out.open(path, existing) && out.write(bytes) && out.commit();
    if (!ok) why = out.why();
    return ok;
}

// ---------------------------------------------------------------------------
// Folders and reads

bool make_folders(const std::string& path, std::string& why) {
    // Each name in turn, as mkdir -p makes them, every one looked at as an
    // output's folder is.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        Resolved r;
        int error = 0;
        if (!resolve(path.substr(0, at), r, why, error)) return false;
        struct stat st {};
        if (stat(r.path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            why = error_text(ENOTDIR);
            return false;
        }
        if (mkdir(r.path.c_str(), 0777) != 0 && errno != EEXIST) {
            why = error_text(errno);
            return false;
        }
    }
    return true;
}

bool read_regular(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = error_text(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    bytes.clear();
    bool ok = S_ISREG(st.st_mode);
    if (!ok) why = "not a regular file";
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = error_text(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            why = "larger than " + std::to_string(max_bytes) + " bytes";
            ok = false;
        } else {
            bytes.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

bool TempFolder::make(const char* prefix, std::string& why) {
    remove();
    const char* t = std::getenv("TMPDIR");
    Resolved root;
    int error = 0;
    if (!resolve(t != nullptr && *t != '\0' ? t : "/tmp", root, why, error)) return false;
    std::string pattern = (root.path == "/" ? "" : root.path) + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        why = error_text(errno);
        return false;
    }
    slot_ = cleanup::add_folder(pattern.c_str());
    if (slot_ < 0) {
        rmdir(pattern.c_str());
        why = error_text(ENFILE);
        return false;
    }
    path_ = pattern;
    return true;
}

std::string TempFolder::make_inside(const char* prefix, std::string& why) const {
    std::string pattern = path_ + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        why = error_text(errno);
        return {};
    }
    return pattern;
}

void TempFolder::remove() {
    if (path_.empty()) return;
    remove_tree(path_);
    cleanup::remove_folder(slot_);
    slot_ = -1;
    path_.clear();
}

bool write_scratch(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    int error = 0;
    const bool ok = write_all(fd, bytes, error);
    if (::close(fd) != 0 || !ok) {
        if (!ok) errno = error;
        return false;
    }
    return true;
}

void remove_tree(const std::string& path) { cleanup::remove_tree_at(AT_FDCWD, path.c_str(), 0); }

}  // namespace kit
