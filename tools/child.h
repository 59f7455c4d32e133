// Child processes of the companion programs: a solve, a check or a run of a
// solver build, each in a directory of its own with its output in files
// there and nothing on standard input.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tools {

/// Where a child runs and what it starts with.
struct ChildSetup {
    std::string dir;       ///< working directory of the child
    std::string out_file;  ///< standard output, a name in dir (or a path)
    std::string err_file;  ///< standard error likewise; empty: with standard output
    /// A process group of its own, so that a kill of the group reaches
    /// everything it starts; SIGINT, SIGTERM and SIGHUP at their defaults.
    bool own_group = false;
    /// CPU time limit in seconds (RLIMIT_CPU), 0 for none: SIGXCPU at the
    /// limit, the process killed cpu_grace seconds later.
    int cpu_seconds = 0;
    int cpu_grace = 1;
};

/// Forks a child that sets itself up as setup says (standard input from
/// /dev/null) and then calls body, which must not return. A child that
/// cannot be set up ends with exit code 126. Returns the child's pid, or
/// -1 when there is none. Buffered output of the parent is written out first,
/// so that the child never writes it again.
pid_t start_child(const ChildSetup& setup, const std::function<void()>& body);

/// `start_child` running program with args after argv[0], which is program
/// itself; exit code 127 when it cannot be run.
pid_t spawn(const ChildSetup& setup, const std::string& program, const std::vector<std::string>& args);

/// Exit code of a finished child, 128 + the signal when a signal ended it.
int exit_code(int status);

}  // namespace tools
