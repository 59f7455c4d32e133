// The child processes of the companion programs: the directory they run in,
// their output files, empty standard input, their own process group, the
// CPU time limit, and the exit codes of a child that cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child.h"
#include "support.h"

namespace {

/// Waits for pid and returns its exit code as the companions see it.
int wait_code(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return tools::exit_code(status);
}

TEST(Child, RunsInItsDirectoryWithItsOutputInFilesThereAndNothingOnInput) {
    test::TempDir dir;
    tools::ChildSetup setup;
    setup.dir = dir.path();
    setup.out_file = "out.txt";
    // Output and error share the file unless error has one of its own.
    const pid_t joined = tools::spawn(setup, "/bin/sh", {"-c", "pwd; echo err >&2; cat; echo end"});
    ASSERT_GT(joined, 0);
    EXPECT_EQ(wait_code(joined), 0);
    EXPECT_EQ(dir.read("out.txt"), dir.path() + "\nerr\nend\n");

    setup.err_file = "err.txt";
    const pid_t apart = tools::spawn(setup, "/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_GT(apart, 0);
    EXPECT_EQ(wait_code(apart), 3);
    EXPECT_EQ(dir.read("out.txt"), "out\n");
    EXPECT_EQ(dir.read("err.txt"), "err\n");
}

TEST(Child, ABodyRunsInTheSetUpChildAndOutputBufferedBeforeIsWrittenOnce) {
    test::TempDir dir;
    tools::ChildSetup setup;
    setup.dir = dir.path();
    setup.out_file = "out.txt";
    // The parent's buffered line goes to the parent's own output before the
    // fork, never into the child's file.
    const test::RunResult parent = test::run_forked([&setup] {
        std::printf("parent line\n");
        const pid_t pid = tools::start_child(setup, [] {
            std::printf("child line\n");
            std::fflush(stdout);
            _exit(4);
        });
        int status = 0;
        waitpid(pid, &status, 0);
        std::printf("child %d\n", tools::exit_code(status));
    });
    EXPECT_EQ(parent.out, "parent line\nchild 4\n");
    EXPECT_EQ(dir.read("out.txt"), "child line\n");
}

TEST(Child, AChildThatCannotStartEndsWith126Or127) {
    test::TempDir dir;
    tools::ChildSetup setup;
    setup.dir = dir.file("none");
    setup.out_file = "out.txt";
    const pid_t no_dir = tools::spawn(setup, "/bin/true", {});
    ASSERT_GT(no_dir, 0);
    EXPECT_EQ(wait_code(no_dir), 126);

    setup.dir = dir.path();
    const pid_t no_program = tools::spawn(setup, dir.file("no-such-program"), {});
    ASSERT_GT(no_program, 0);
    EXPECT_EQ(wait_code(no_program), 127);
}

TEST(Child, OwnGroupAndCpuLimit) {
    test::TempDir dir;
    tools::ChildSetup setup;
    setup.dir = dir.path();
    setup.out_file = "out.txt";
    setup.own_group = true;
    setup.cpu_seconds = 1;
    // The child leads a group of its own, and a loop that never ends is
    // stopped by SIGXCPU after a second of CPU time.
    const pid_t pid =
        tools::spawn(setup, "/bin/sh", {"-c", "cut -d' ' -f5 /proc/$$/stat; while :; do :; done"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_code(pid), 128 + SIGXCPU);
    EXPECT_EQ(dir.read("out.txt"), std::to_string(pid) + "\n");
}

}  // namespace
