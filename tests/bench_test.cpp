// The benchmark without its puzzles: it fails at once, in one line that says
// where it looked, and measures nothing.
#include <gtest/gtest.h>

#include "support.h"

namespace {

TEST(Bench, FailsInOneLineThatSaysWhereItLookedWhenThePuzzlesAreAbsent) {
#ifndef SOUKO_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    test::TempDir dir;
    const std::string empty = dir.path();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--puzzles", empty},
         "souko_bench: no puzzle microban/microban-1.dat in " + empty + " (--puzzles names the folder)\n"},
        {{"--no-time", "--puzzles", empty + "/none"},
         "souko_bench: no puzzle microban/microban-1.dat in " + empty + "/none (--puzzles names the folder)\n"},
        {{"--all", empty, empty + "/none"}, "souko_bench: no puzzle files (*.dat) in " + empty + " " + empty + "/none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args{SOUKO_BENCH_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = test::run_program(SOUKO_BENCH_BIN, args, dir.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
#endif
}

}  // namespace
