// The benchmark without its puzzles: it fails at once, in one line that says
// where it looked, and measures nothing. With them, the signature of the
// fixed set is the one recorded in bench/results/signature.txt.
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
         "souko_bench: no puzzle microban/microban-1.dat in " + empty +
             "/none (--puzzles names the folder)\n"},
        {{"--all", empty, empty + "/none"},
         "souko_bench: no puzzle files (*.dat) in " + empty + " " + empty + "/none\n"},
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

// The columns of the fixed set that the search order fixes are those
// recorded: a change of the search's behaviour shows here.
TEST(Bench, TheSignatureOfTheFixedSetIsTheRecordedOne) {
#ifndef SOUKO_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    REQUIRE_SHARED_PUZZLES();
    test::TempDir dir;
    const test::RunResult r = test::run_program(
        SOUKO_BENCH_BIN, {SOUKO_BENCH_BIN, "--no-time", "--puzzles", SOUKO_PUZZLES}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, test::read_file(SOUKO_SIGNATURE));
#endif
}

}  // namespace

TEST(Bench, TheOptimiserBenchSumsWhatItMadeOfEachPuzzle) {
#ifndef SOUKO_OPTIMISE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    test::TempDir dir;
    const test::RunResult none =
        test::run_program(SOUKO_OPTIMISE_BENCH_BIN, {SOUKO_OPTIMISE_BENCH_BIN, dir.path()}, dir.path());
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "optimise_bench: no puzzle files (*.dat) in " + dir.path() + "\n");

    // Microban 5: the solver's 1,332 pushes and 13,825 moves become 6 and 27,
    // proved the fewest.
    std::filesystem::create_directory(dir.file("set"));
    dir.write("set/microban-5.dat", test::read_file(SOUKO_FIXTURES "/microban/microban-5.dat"));
    const test::RunResult one =
        test::run_program(SOUKO_OPTIMISE_BENCH_BIN, {SOUKO_OPTIMISE_BENCH_BIN, dir.file("set")}, dir.path());
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.err, "[1/1] microban-5\n");
    EXPECT_NE(one.out.find("\nset                1      1,332      13,825       6      27       1 "),
              std::string::npos)
        << one.out;
    EXPECT_NE(one.out.find("solved 1, optimised 1, proved optimal 1, longer than their input 0, failed 0\n"),
              std::string::npos)
        << one.out;
#endif
}
