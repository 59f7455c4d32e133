// The kit's children: posix_spawn into a process group and a folder of
// their own, one wait, and a keeper that outlives the program to end them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit.h"
#include "kit_cleanup.h"

extern char** environ;

namespace kit {

namespace {

/// The keeper's end of the line from this program: a record a group that
/// starts or ends; -1 while there is no keeper.
int keeper_fd = -1;

struct Note {
    int starts;  ///< 1 a group starts, 0 it has ended
    pid_t group;
};

void tell_keeper(bool starts, pid_t group) {
    if (keeper_fd < 0) return;
    const Note note{starts ? 1 : 0, group};
    // MSG_NOSIGNAL: a keeper that is gone is no reason to stop.
    while (send(keeper_fd, &note, sizeof note, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

/// Blocks the ending signals for its lifetime: a child is started and
/// noted in the clean-up table as one step.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : cleanup::ending_signals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

}  // namespace

Child::~Child() {
    if (running()) {
        kill();
        wait();
    }
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), slot_(other.slot_), ended_(other.ended_) {
    other.pid_ = -1;
    other.slot_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (running()) {
            kill();
            wait();
        }
        pid_ = other.pid_;
        slot_ = other.slot_;
        ended_ = other.ended_;
        other.pid_ = -1;
        other.slot_ = -1;
    }
    return *this;
}

bool Child::start(const ChildSetup& setup, int& error) {
    if (running()) {
        error = EBUSY;
        return false;
    }
    std::vector<char*> argv{const_cast<char*>(setup.program.c_str())};
    for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // In the child, in this order: its folder, then its three descriptors,
    // the output files made there. Every other descriptor of this program
    // is closed on exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, setup.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    constexpr int out_flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.out.c_str(), out_flags, 0644);
    if (setup.err.empty())
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.err.c_str(), out_flags, 0644);

    // A process group of its own, so that one kill reaches all it starts;
    // every signal at its default, none blocked, whatever this program has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = -1;
    {
        const EndingSignalsHeld held;
        error = posix_spawn(&pid, setup.program.c_str(), &actions, &attributes, argv.data(), environ);
        if (error == 0) {
            pid_ = pid;
            slot_ = cleanup::add_group(pid);
            tell_keeper(true, pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return false;
    if (slot_ < 0) {
        // More children than the table holds: none is started unwatched.
        kill();
        wait();
        error = EAGAIN;
        return false;
    }
    if (setup.cpu_seconds > 0) {
        const rlimit cpu{static_cast<rlim_t>(setup.cpu_seconds),
                         static_cast<rlim_t>(setup.cpu_seconds) + static_cast<rlim_t>(setup.cpu_grace)};
        prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
    }
    ended_ = {};
    return true;
}

bool Child::reap(bool block) {
    // Seen ended but not yet reaped, the child keeps its number, so that
    // its group is ended and forgotten before the number can be another's.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) != 0 ||
        info.si_pid == 0)
        return false;
    ::kill(-pid_, SIGKILL);  // whatever it left running in its group
    {
        const EndingSignalsHeld held;
        cleanup::remove_group(slot_);
        tell_keeper(false, pid_);
    }
    slot_ = -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ended_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ended_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + ended_.signal;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    ended_.user_seconds = seconds(usage.ru_utime);
    ended_.system_seconds = seconds(usage.ru_stime);
    ended_.cpu_seconds = ended_.user_seconds + ended_.system_seconds;
    ended_.peak_kib = usage.ru_maxrss;
    pid_ = -1;
    return true;
}

bool Child::poll() { return running() && reap(false); }

const Ended& Child::wait() {
    while (running() && !reap(true)) {
        // Interrupted: a stop asked for ends the child too.
        if (stopping() != 0) kill();
    }
    return ended_;
}

void Child::kill() {
    if (running()) ::kill(-pid_, SIGKILL);
}

bool run_child(const ChildSetup& setup, Ended& ended, int& error) {
    Child child;
    if (!child.start(setup, error)) return false;
    ended = child.wait();
    return true;
}

// ---------------------------------------------------------------------------
// The keeper

namespace {

/// The keeper's life: every group it is told of, until the program's end of
/// the line closes; then each group left is killed, and the folder removed
/// once they are gone. Only calls that are safe in a forked child.
[[noreturn]] void keeper(int from_program, const char* folder) {
    setsid();  // a kill of the program's group or session misses the keeper
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_IGN);
    for (int fd = 0; fd < 1024; ++fd)
        if (fd != from_program) close(fd);
    static pid_t groups[1100];
    Note note{};
    for (;;) {
        const ssize_t n = recv(from_program, &note, sizeof note, MSG_WAITALL);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof note)) break;
        for (pid_t& g : groups) {
            if (note.starts && g == 0) {
                g = note.group;
                break;
            }
            if (!note.starts && g == note.group) {
                g = 0;
                break;
            }
        }
    }
    for (const pid_t g : groups)
        if (g > 0) ::kill(-g, SIGKILL);
    // The killed leave their folders in the next few milliseconds: up to a
    // second for the last of them.
    for (int tries = 0; tries < 100; ++tries) {
        bool left = false;
        for (const pid_t g : groups) left = left || (g > 0 && ::kill(-g, 0) == 0);
        if (!left) break;
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    cleanup::remove_tree_at(AT_FDCWD, folder, 0);
    _exit(0);
}

}  // namespace

bool keep_after_end(const TempFolder& folder, std::string& why) {
    if (keeper_fd >= 0) return true;
    int line[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
        why = error_text(errno);
        return false;
    }
    const std::string path = folder.path();
    const pid_t pid = fork();
    if (pid < 0) {
        why = error_text(errno);
        close(line[0]);
        close(line[1]);
        return false;
    }
    if (pid == 0) {
        close(line[1]);
        keeper(line[0], path.c_str());
    }
    close(line[0]);
    keeper_fd = line[1];
    return true;
}

}  // namespace kit
