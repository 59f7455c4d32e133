// Start-up of the solver: the time from starting the process to its end for
// a run that ends at once (an option it refuses, after the banner), for the
// solver as built and for the same program linked dynamically. It shows what
// the static link saves on every run, which counts where a batch starts
// hundreds of short solves.
//
//   startup_bench [Google Benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

/// Starts program with a refused option, its output going nowhere, and
/// waits for it. Aborts unless it ends with the refusal's exit code 4.
void run_once(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string name = program, option = "-q";
    char* argv[] = {name.data(), option.data(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 4)
        std::abort();
}

void BM_startup(benchmark::State& state, const char* program) {
    for (auto _ : state) run_once(program);
}

BENCHMARK_CAPTURE(BM_startup, as_built, SOUKO_BIN)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_startup, dynamic, SOUKO_DYNAMIC_BIN)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
