// souko-solve end to end: the level taken from each kind of file, the
// solution written and replayed by souko-check, the outcomes and their exit
// codes, refused levels and command lines (nothing written then), and the
// limits of time and memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

const std::string solve_bin = SOUKO_TOOLS_DIR "/souko-solve";
const std::string check_bin = SOUKO_TOOLS_DIR "/souko-check";

test::RunResult solve(const test::TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), solve_bin);
    return test::run_program(solve_bin, args, dir.path());
}

/// The lines of a --stats file as key -> value.
std::string stat(const std::string& stats, const std::string& key) {
    const std::string k = key + " ";
    for (std::size_t at = 0; at < stats.size();) {
        const std::size_t end = stats.find('\n', at);
        const std::string line = stats.substr(at, end - at);
        if (line.rfind(k, 0) == 0) return line.substr(k.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

// Two levels, the second titled; both fit the 14 x 9 board.
const std::string collection =
    "; 1\n"
    "#######\n"
    "#@ $ .#\n"
    "#######\n"
    "\n"
    "Corner\n"
    "#####\n"
    "#@  #\n"
    "# $ #\n"
    "#  .#\n"
    "#####\n";

// Larger than 14 x 9: a corridor 20 wide.
const std::string wide =
    "######################\n"
    "#@ $               . #\n"
    "######################\n";

}  // namespace

TEST(ToolsSolve, SolvesALevelOfEachKindOfFileAndSoukoCheckReplaysIt) {
    test::TempDir dir;
    dir.write("two.xsb", collection);
    dir.write("wide.xsb", wide);
    dir.write("puzzle.dat", test::puzzle_text({"#######", "#@ $ .#", "#######"}));
    // Levels with one solution, written as it is.
    struct Case {
        std::vector<std::string> args;
        std::string lurd;
    } cases[] = {
        {{"two.xsb", "1"}, "rRR"},
        {{"puzzle.dat"}, "rRR"},
        {{"wide.xsb"}, "r" + std::string(16, 'R')},
    };
    for (const Case& c : cases) {
        const test::RunResult r = solve(dir, c.args);
        EXPECT_EQ(r.code, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, c.lurd + "\n") << c.args[0];
        EXPECT_NE(r.err.find("solved: "), std::string::npos) << r.err;
    }
    // The second level by its number and by its title; souko-check replays
    // what was written.
    dir.write("corner.dat", test::puzzle_text({"#####", "#@  #", "# $ #", "#  .#", "#####"}));
    for (const std::string which : {"2", "Corner"}) {
        const test::RunResult r = solve(dir, {"-q", "-o", "corner.lurd", "two.xsb", which});
        EXPECT_EQ(r.code, 0) << r.err;
        const test::RunResult check =
            test::run_program(check_bin, {check_bin, "corner.dat", "corner.lurd"}, dir.path());
        EXPECT_EQ(check.code, 0) << check.out;
        EXPECT_NE(check.out.find("pushes: 2\n"), std::string::npos) << check.out;
    }
    // souko-check replays the solution of a level of the 14 x 9 board.
    const test::RunResult to_file = solve(dir, {"-q", "-o", "out.lurd", "puzzle.dat"});
    EXPECT_EQ(to_file.code, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "");
    const test::RunResult check =
        test::run_program(check_bin, {check_bin, "puzzle.dat", "out.lurd"}, dir.path());
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("solved: every goal is covered"), std::string::npos);
}

TEST(ToolsSolve, RealLevelsAreSolvedAndReplayed) {
    REQUIRE_SHARED_PUZZLES();
    test::TempDir dir;
    for (const char* name : {"microban/microban-1", "sokwhole/sokwhole-5", "minicosmos/minicosmos-10"}) {
        const std::string base = std::string(SOUKO_PUZZLES) + "/" + name;
        const test::RunResult r = solve(dir, {"-q", "-t", "60", "-o", "sol.lurd", base + ".xsb"});
        ASSERT_EQ(r.code, 0) << name << r.err;
        const test::RunResult check =
            test::run_program(check_bin, {check_bin, base + ".dat", dir.file("sol.lurd")}, dir.path());
        EXPECT_EQ(check.code, 0) << name << check.out;
    }
}

TEST(ToolsSolve, SeveralSearchesAtOnceGiveOneAnswer) {
    REQUIRE_SHARED_PUZZLES();
    test::TempDir dir;
    const std::string base = std::string(SOUKO_PUZZLES) + "/microban/microban-3";
    const test::RunResult r = solve(dir, {"-q", "-j", "3", "-o", "sol.lurd", base + ".xsb"});
    ASSERT_EQ(r.code, 0) << r.err;
    const test::RunResult check =
        test::run_program(check_bin, {check_bin, base + ".dat", dir.file("sol.lurd")}, dir.path());
    EXPECT_EQ(check.code, 0) << check.out;
    // A level with no solution is proved so by whichever search ends first.
    dir.write("none.xsb", "#####\n#@$ #\n#  .#\n#####\n");
    EXPECT_EQ(solve(dir, {"-q", "-j", "4", "none.xsb"}).code, 3);
}

TEST(ToolsSolve, OutcomesHaveTheirExitCodesAndStats) {
    test::TempDir dir;
    // The goal in the corner can never get a box.
    dir.write("none.xsb", "#####\n#@$ #\n#  .#\n#####\n");
    const test::RunResult none = solve(dir, {"--stats", "s1", "none.xsb"});
    EXPECT_EQ(none.code, 3);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no solution: every position that can be reached was seen"), std::string::npos);
    EXPECT_EQ(stat(dir.read("s1"), "outcome"), "no-solution");

    dir.write("wide.xsb", wide);
    const test::RunResult solved = solve(dir, {"-q", "--stats", "s2", "wide.xsb"});
    EXPECT_EQ(solved.code, 0);
    const std::string s2 = dir.read("s2");
    EXPECT_EQ(stat(s2, "outcome"), "solved");
    EXPECT_EQ(stat(s2, "moves"), "17");
    EXPECT_EQ(stat(s2, "pushes"), "16");
    EXPECT_EQ(stat(s2, "lower-bound"), "16");
}

TEST(ToolsSolve, TimeAndMemoryLimitsEndTheSearchAsSuch) {
    REQUIRE_SHARED_PUZZLES();
    test::TempDir dir;
    // A level that no solver here has solved.
    const std::string hard = std::string(SOUKO_PUZZLES) + "/sokhard/sokhard-84.xsb";
    const test::RunResult time = solve(dir, {"-t", "0.3", "--stats", "t", "-o", "sol", hard});
    EXPECT_EQ(time.code, 1);
    EXPECT_NE(time.err.find(": out of time ("), std::string::npos) << time.err;
    EXPECT_EQ(stat(dir.read("t"), "outcome"), "out-of-time");
    EXPECT_FALSE(dir.exists("sol"));

    // The process holds to the limit: with its address space no larger, the
    // search ends with the message, never an allocation failure. (The
    // sanitizers' shadow memory cannot be had under such a limit.)
#ifdef SOUKO_SANITIZE
    const std::vector<std::string> limited = {solve_bin};
#else
    const std::vector<std::string> limited = {"/usr/bin/prlimit", "--as=" + std::to_string(40 << 20),
                                              solve_bin};
#endif
    std::vector<std::string> args = limited;
    args.insert(args.end(), {"-m", "40M", "-t", "600", "--stats", "m", hard});
    const test::RunResult memory = test::run_program(args[0], args, dir.path());
    EXPECT_EQ(memory.code, 1) << memory.err;
    EXPECT_NE(memory.err.find(": out of memory: the tables reached 40 MiB ("), std::string::npos)
        << memory.err;
    const std::string m = dir.read("m");
    EXPECT_EQ(stat(m, "outcome"), "out-of-memory");
    EXPECT_LE(std::stoull(stat(m, "peak-bytes")), std::size_t{40} << 20);
}

TEST(ToolsSolve, RefusedLevelsAndCommandLinesWriteNothing) {
    test::TempDir dir;
    dir.write("noman.xsb", "#####\n# $.#\n#####\n");
    dir.write("twomen.xsb", "#######\n#@$.@ #\n#######\n");
    dir.write("few.xsb", "######\n#@$..#\n######\n");
    dir.write("open.xsb", "#####\n#@$.\n#####\n");
    dir.write("two.xsb", collection);
    // A row of a million columns.
    dir.write("wide.xsb", "#" + std::string(1'000'000, ' ') + "#\n#@$.#\n#####\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"noman.xsb"}, "souko-solve: noman.xsb 1: no man ('@' or '+')\n"},
        {{"twomen.xsb"}, "souko-solve: twomen.xsb 1: more than one man (2)\n"},
        {{"few.xsb"}, "souko-solve: few.xsb 1: fewer boxes (1) than goals (2)\n"},
        {{"open.xsb"},
         "souko-solve: open.xsb 1: not closed: the floor reaches past the walls at row 2, column 5\n"},
        {{"wide.xsb"}, "souko-solve: wide.xsb 1: a row is longer than 250 cells\n"},
        {{"two.xsb"}, "souko-solve: two.xsb holds 2 levels: name one by its number or title\n"},
        {{"two.xsb", "3"}, "souko-solve: two.xsb has no level 3 (it holds 2)\n"},
        {{"nosuch.xsb"}, "souko-solve: cannot read nosuch.xsb: No such file or directory\n"},
        {{}, "souko-solve: no level file given\n(souko-solve --help shows the options)\n"},
        {{"-t", "0", "two.xsb"}, "souko-solve: bad time: 0\n(souko-solve --help shows the options)\n"},
        {{"-m", "10M", "two.xsb"},
         "souko-solve: memory below 32M: 10M\n(souko-solve --help shows the options)\n"},
        {{"-m", "lots", "two.xsb"},
         "souko-solve: bad memory size: lots\n(souko-solve --help shows the options)\n"},
        {{"--frobnicate", "two.xsb"},
         "souko-solve: unknown option: --frobnicate\n(souko-solve --help shows the options)\n"},
        {{"two.xsb", "1", "2"}, "souko-solve: too many arguments\n(souko-solve --help shows the options)\n"},
    };
    for (Case& c : cases) {
        std::vector<std::string> args = {"-o", "out", "--stats", "stats"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = solve(dir, args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(dir.exists("out") || dir.exists("stats")) << c.err;
    }
}
