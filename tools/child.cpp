/*
 * Forks a child, prepares it and runs a callable or another program in it, while the parent gets
 * the pid back at once and collects the status itself. In the child the process group and signals
 * come first, then the directory and files, then the CPU limit, then the body. A failed
 * redirection ends the child with _exit, which skips the exit handlers and stdio buffers copied
 * from the parent.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace tools {

namespace {

/// Standard input from /dev/null, standard output and error to their files
/// in the child's directory. False when any of it fails.
bool redirect(const ChildSetup& s) {
    if (chdir(s.dir.c_str()) != 0) return false;
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(s.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = s.err_file.empty() ? out : open(s.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) return false;
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) return false;
    for (const int fd : {in, out, err})
        if (fd > 2) close(fd);
    return true;
}

}  // namespace

pid_t start_child(const ChildSetup& setup, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) {
        // Parent and child both set the group because either may run first; this way it exists
        // before the parent can signal it.
        if (pid > 0 && setup.own_group) setpgid(pid, pid);
        return pid;
    }
    if (setup.own_group) {
        setpgid(0, 0);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    }
    if (!redirect(setup)) _exit(126);
    if (setup.cpu_seconds > 0) {
        // With 10 seconds and a grace of 1, the soft limit is 10 and the hard limit 11.
        const rlimit cpu{static_cast<rlim_t>(setup.cpu_seconds),
                         static_cast<rlim_t>(setup.cpu_seconds) + static_cast<rlim_t>(setup.cpu_grace)};
        setrlimit(RLIMIT_CPU, &cpu);
    }
    body();
    _exit(126);
}

pid_t spawn(const ChildSetup& setup, const std::string& program, const std::vector<std::string>& args) {
    return start_child(setup, [&] {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, and a relative program path counts from setup.dir, where
        // redirect has already moved the child.
        execv(program.c_str(), argv.data());
        _exit(127);
    });
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace tools
