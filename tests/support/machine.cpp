/*
 * Finds out what the machine allows by trying it: the probes open a pseudo-terminal, mount a tmpfs
 * in a private mount namespace, or run a child as another user, and return the reason for a
 * failure as text, empty on success. Each answer is kept in a function's static, so a probe runs
 * at most once per process. Probe steps that change namespace or identity happen in a forked
 * child, which leaves the test program as it was. The remaining functions give tests the same
 * abilities.
 */
#include "machine.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support.h"

namespace test {

namespace {

// Reads errno, so it must run right after the failing call, before another call can overwrite it.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string probe_pseudo_terminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        // The kernel hands out a terminal from /dev/ptmx only when a devpts
        // file system is mounted on /dev/pts beside it; a bare chroot has
        // the device node but not the mount.
        std::string why = failed("posix_openpt");
        if (errno == ENODEV) why += " (no devpts file system mounted on /dev/pts)";
        return why;
    }
    std::string why;
    const char* name = nullptr;
    // The chain stops at the first step that fails; the slave side can be opened only after
    // grantpt and unlockpt. If why is still empty at the end, both sides opened.
    if (grantpt(master) != 0)
        why = failed("grantpt");
    else if (unlockpt(master) != 0)
        why = failed("unlockpt");
    else if ((name = ptsname(master)) == nullptr)
        why = failed("ptsname");
    else if (const int slave = open(name, O_RDWR | O_NOCTTY); slave < 0)
        why = failed(name);
    else
        close(slave);
    close(master);
    return why;
}

std::string probe_mount_namespace() {
    TempDir dir;
    int report[2];
    if (pipe(report) != 0) return failed("pipe");
    const pid_t pid = fork();
    if (pid < 0) return failed("fork");
    if (pid == 0) {
        // The same steps as the tests that use it: a namespace of its own,
        // mounts kept from the rest of the machine, a small tmpfs.
        close(report[0]);
        std::string why;
        if (unshare(CLONE_NEWNS) != 0)
            why = failed("unshare(CLONE_NEWNS)");
        else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = failed("making / private");
        else if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            why = failed("mounting a tmpfs");
        // The reason travels to the parent through the pipe. _exit skips destructors, so the child
        // does not remove dir, which the parent still owns.
        if (!why.empty() && write(report[1], why.data(), why.size()) < 0) _exit(2);
        _exit(0);
    }
    // The parent's own copy of the write end must go, or the read loop below would never see the
    // end of the pipe.
    close(report[1]);
    std::string why;
    char buf[256];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) why.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) why = "the probe's child failed";
    return why;
}

std::string probe_second_user() {
    if (geteuid() != 0) return "the tests do not run as root";
    TempDir dir;
    const std::string file = dir.file("owned");
    write_file(file, "");
    if (chown(file.c_str(), second_uid, second_gid) != 0) return failed("chown to the second user");
    // The second user runs the built program: every folder above it must
    // let others through, which a checkout in root's home does not.
    const std::string program = souko_path();
    const pid_t pid = fork();
    if (pid < 0) return failed("fork");
    if (pid == 0) {
        become_user();
        // The exit code tells the cases apart: 1 when the user did not change, 2 when the program
        // cannot be run, 0 when both work; become_user ends the child with 125.
        _exit(geteuid() != second_uid ? 1 : access(program.c_str(), X_OK) != 0 ? 2 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return "the second user cannot run " + program + ": a folder above it is closed to other users";
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return "a child cannot become the second user";
    return {};
}

}  // namespace

// Process id 1234 gives 0x40000000 + 1234 = 1073743058.
unsigned lone_uid() { return 0x40000000u + static_cast<unsigned>(getpid()); }
unsigned lone_gid() { return lone_uid(); }

void become_user(unsigned uid, unsigned gid) {
    // Groups go first and the user last, since a process that has given up root may no longer
    // change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(125);
}

const std::string& second_user_missing() {
    static const std::string why = probe_second_user();
    return why;
}

const std::string& pseudo_terminal_missing() {
    static const std::string why = probe_pseudo_terminal();
    return why;
}

const std::string& mount_namespace_missing() {
    static const std::string why = probe_mount_namespace();
    return why;
}

RunResult with_tmpfs(const std::string& mount_point, const char* size, const std::function<void()>& body) {
    return run_forked([&] {
        // / becomes private before the tmpfs is mounted, so that the mount does not spread to
        // other namespaces.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mount_point.c_str(), "tmpfs", 0, size) != 0) {
            std::printf("no tmpfs");
            return;
        }
        body();
    });
}

void fill_up(const std::string& dir, long room) {
    const std::string path = dir + "/filler";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
    struct stat st {};
    // Cuts the filler's tail: a filler of 65536 bytes with room 4096 shrinks to 61440; a room
    // larger than the filler empties it.
    if (stat(path.c_str(), &st) == 0 && truncate(path.c_str(), std::max<off_t>(0, st.st_size - room)) != 0)
        std::printf("cannot free room");
}

}  // namespace test
