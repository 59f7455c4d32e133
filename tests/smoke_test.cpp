// The first end-to-end run: a small real puzzle solved, its trace replayed.
#include <gtest/gtest.h>

#include "support.h"

TEST(Smoke, SolvesAMicrobanLevelAndTheTraceReplays) {
    test::TempDir dir;
    const std::string puzzle = test::read_file(SOUKO_FIXTURES "/microban/microban-1.dat");
    dir.write("SOUKO.DAT", puzzle);
    const test::RunResult run = test::run_souko(dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    // substr takes what there is when the output is shorter than the banner, so a cut-off banner
    // fails the comparison instead of throwing.
    EXPECT_EQ(run.out.substr(0, test::banner().size()), test::banner());
    // The replay starts from the very text written as SOUKO.DAT.
    const test::Replay r = test::replay(puzzle, dir.read("TRACE.DAT"));
    EXPECT_TRUE(r.format_ok) << r.error;
    EXPECT_TRUE(r.solved) << r.error;
    EXPECT_TRUE(dir.exists("souko.tmp"));
}
