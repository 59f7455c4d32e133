// The benchmark without its puzzles: it fails at once, in one line that says
// where it looked, and measures nothing. With them, the signature of the
// fixed set is the one recorded in bench/results/signature.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Each case points the benchmark at folders that hold no puzzle, by two different options, and
// compares exit code, output and error text in full. Output must stay empty, so a table header
// printed before the puzzles are looked for would fail here.
TEST(Bench, FailsInOneLineThatSaysWhereItLookedWhenThePuzzlesAreAbsent) {
#ifndef SOUKO_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    test::TempDir dir;
    // Nothing is written to the folder before the runs, so its path serves as the empty folder,
    // and a name appended to it as one that does not exist.
    const std::string empty = dir.path();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first two cases show that an empty folder and a nonexistent one get the same message,
    // which names the first puzzle of the fixed set. With --all there is no set list to name a
    // puzzle from, so the message gives the pattern and both folders, joined by a blank.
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
        // run_program takes the whole argument vector, so the program's own path has to go in
        // first, as argv[0], with the case's options behind it.
        std::vector<std::string> args{SOUKO_BENCH_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = test::run_program(SOUKO_BENCH_BIN, args, dir.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // The whole string is compared, closing newline included. That is what holds the program
        // to one line: a second message or a usage text after it would fail.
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
    // The output is compared with a recorded file byte for byte, which only works without measured
    // times, as they differ from run to run. Hence --no-time.
    const test::RunResult r = test::run_program(
        SOUKO_BENCH_BIN, {SOUKO_BENCH_BIN, "--no-time", "--puzzles", SOUKO_PUZZLES}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, test::read_file(SOUKO_SIGNATURE));
#endif
}

}  // namespace

// Two runs: one over a folder without puzzles, which must fail in the same manner as the other
// benchmark, and one over a folder with a single known puzzle, whose figures can be written down
// here.
TEST(Bench, TheOptimiserBenchSumsWhatItMadeOfEachPuzzle) {
#ifndef SOUKO_OPTIMISE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    test::TempDir dir;
    // The folder is a plain operand here, with no option before it. This run comes before the
    // puzzle is copied in, while the folder is still empty.
    const test::RunResult none =
        test::run_program(SOUKO_OPTIMISE_BENCH_BIN, {SOUKO_OPTIMISE_BENCH_BIN, dir.path()}, dir.path());
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "optimise_bench: no puzzle files (*.dat) in " + dir.path() + "\n");

    // Microban 5: the solver's 1,332 pushes and 13,825 moves become 6 and 27,
    // proved the fewest.
    std::filesystem::create_directory(dir.file("set"));
    // The puzzle goes into a subfolder called set, and that name is the label of the table row
    // looked for below.
    dir.write("set/microban-5.dat", test::read_file(SOUKO_FIXTURES "/microban/microban-5.dat"));
    const test::RunResult one =
        test::run_program(SOUKO_OPTIMISE_BENCH_BIN, {SOUKO_OPTIMISE_BENCH_BIN, dir.file("set")}, dir.path());
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.err, "[1/1] microban-5\n");
    // Only part of the row is matched. The newline in front ties it to the start of a line, and
    // the blank after the last 1 keeps a longer number from matching. What the row holds beyond
    // that is not compared.
    EXPECT_NE(one.out.find("\nset                1      1,332      13,825       6      27       1 "),
              std::string::npos)
        << one.out;
    EXPECT_NE(one.out.find("solved 1, optimised 1, proved optimal 1, longer than their input 0, failed 0\n"),
              std::string::npos)
        << one.out;
#endif
}

// solve_bench: souko-solve and the two peers on the same levels. Here both
// are stand-ins that follow their interfaces with canned answers, so what is
// checked is what the benchmark makes of them: the runs it starts, the
// replay of souko-solve's solutions, its lines and its tallies.
#ifdef SOUKO_SOLVE_BENCH_BIN
namespace {

// Five levels; the first is solved by a push right.
constexpr std::string_view solve_bench_levels =
    "; 1\n#####\n#@$.#\n#####\n\n"
    "; 2\n#####\n#@$.#\n#####\n\n"
    "; 3\n######\n#@$ .#\n######\n\n"
    "; 4\n#####\n#@ $#\n#. ##\n#####\n\n"
    "; 5\n#####\n#@$.#\n#####\n";

// souko-solve's interface: a solution that replays, one that walks into a
// wall, the time limit, a proof of no solution, and an outcome whose exit
// code is not its own.
constexpr std::string_view stand_in_solver = R"(#!/bin/sh
echo "$@" >> "$(dirname "$0")/solve.log"
while [ $# -gt 2 ]; do
    case $1 in
    --stats) stats=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    -t|-m|-j) shift 2 ;;
    *) shift ;;
    esac
done
solved='outcome solved\nseconds 0.01\npositions 5\npeak-bytes 1000\nmoves 1\npushes 1\nlower-bound 1\n'
case $2 in
1) printf 'R\n' > "$out"; printf "$solved" > "$stats"; exit 0 ;;
2) printf 'L\n' > "$out"; printf "$solved" > "$stats"; exit 0 ;;
3) printf 'outcome out-of-time\nseconds 5\npositions 99\npeak-bytes 4000\nlower-bound 2\n' > "$stats"; exit 1 ;;
4) printf 'outcome no-solution\nseconds 0\npositions 3\npeak-bytes 100\nlower-bound 0\n' > "$stats"; exit 3 ;;
5) printf "$solved" > "$stats"; exit 1 ;;
esac
)";

// The runner's interface: one line a run.
constexpr std::string_view stand_in_runner = R"(#!/bin/sh
echo "$@" >> "$(dirname "$0")/peer.log"
case $1:$3 in
yass:1) echo "yass set:1 solved 0.10 1 1 3 0.09 -" ;;
yass:2) echo "yass set:2 solved 0.20 1 1 3 0.19 -" ;;
yass:3) echo "yass set:3 solved 0.40 2 1 4 0.39 -" ;;
yass:4) echo "yass set:4 unsolved 0.01 - - 3 0.01 -" ;;
yass:5) echo "yass set:5 timeout 10.00 - - 3 9.90 peer_time_limit" ;;
festival:1) echo "festival set:1 solved 1.00 1 1 30 0.99 -" ;;
festival:2) echo "festival set:2 error 0.50 - - 30 0.49 box_num_mismatch" ;;
festival:3) echo "festival set:3 solved 2.00 2 1 31 1.99 -" ;;
festival:4) echo "festival set:4 unsolved 0.01 - - 3 0.01 -" ;;
festival:5) echo "festival set:5 solved 3.00 1 1 30 2.99 -" ;;
esac
)";

// Gives each test its own folder with the five levels, the two scripts and an output folder. The
// scripts append their arguments to solve.log and peer.log beside themselves, so a test can read
// back which runs were started. The logs are never emptied: after two runs of the benchmark in one
// test they hold the calls of both.
struct SolveBenchFixture {
    test::TempDir dir;
    std::string set, solver, runner;
    SolveBenchFixture() {
        dir.write("set.xsb", solve_bench_levels);
        dir.write("souko-solve", stand_in_solver);
        dir.write("run-peer", stand_in_runner);
        // The benchmark starts both scripts as programs, so they need the execute permission. The
        // files must be written first, as std::filesystem::permissions throws for a path that does
        // not exist.
        for (const char* f : {"souko-solve", "run-peer"})
            std::filesystem::permissions(dir.file(f), std::filesystem::perms::owner_all);
        std::filesystem::create_directory(dir.file("out"));
        // The benchmark writes the set as it was typed but the level's file as a resolved path.
        // Passing the resolved path makes the two equal, so the expected lines can use one string
        // for both, even where the temporary folder is reached through a symbolic link.
        set = std::filesystem::canonical(dir.file("set.xsb")).string();
        solver = dir.file("souko-solve");
        runner = dir.file("run-peer");
    }
    // Puts the program and the common options in front of args and the set behind them. A test can
    // therefore repeat an option after its common value, as the resume test does with --jobs. The
    // runner is not among the common options, so each test that needs it names it.
    test::RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {SOUKO_SOLVE_BENCH_BIN, "--limit", "5", "--memory", "64M", "--jobs", "3",
                                   "--out", dir.file("out"), "--solver", solver});
        args.push_back(set);
        return test::run_program(SOUKO_SOLVE_BENCH_BIN, args, dir.path());
    }
    // A script that was never started leaves no log. The empty string lets a test compare or count
    // such a log like any other.
    std::string log(const char* name) const { return dir.exists(name) ? dir.read(name) : ""; }
};

// std::getline ends a line at the newline and drops it, so a closing newline adds no empty entry:
// "a\nb\n" gives two lines. Blank lines in between are kept as empty strings, and they count where
// a test checks the size.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// With three jobs at a time the scripts may write their log lines in any order, so logs are
// compared sorted. Sorting keeps duplicates, so a run started twice still shows.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

/// souko-solve's lines of a raw file with what was measured here (wall time,
/// resident set, CPU time) as "*"; the other lines as they are.
std::vector<std::string> masked_raw(const std::string& text) {
    // The result has one entry for each input line, in the same order, so the settings at the head
    // can still be compared by position.
    std::vector<std::string> out;
    for (std::string line : lines_of(text)) {
        // The peers' times come from the script and are the same each time, so their lines need no
        // mask. The blank after the name belongs to the test: it picks run lines only.
        if (line.starts_with("souko-solve ")) {
            std::istringstream in(line);
            std::vector<std::string> w;
            for (std::string x; in >> x;) w.push_back(x);
            // Word 3 is the wall time, 4 and 5 are moves and pushes, 6 the resident set, 7 the CPU
            // time, 8 the reason and 9 the resident set in KiB. The reason is written without
            // blanks, as in move_1_into_a_wall, so these positions hold. A shorter line stays
            // unmasked and then differs from the expected one.
            if (w.size() >= 10) {
                w[3] = w[6] = w[7] = "*";
                w[9] = "rss-kib=*";
            }
            line.clear();
            // The words are joined again with single blanks, so the comparison does not depend on
            // how many blanks stood between them.
            for (const std::string& x : w) line += (line.empty() ? "" : " ") + x;
        }
        out.push_back(line);
    }
    return out;
}

// The head of a raw file made by SolveBenchFixture::run: two comment lines and five settings, then
// the levels. The memory is in bytes: 64M is 64 * 1024 * 1024 = 67108864. The rerun test relies on
// there being seven lines before the first level.
std::vector<std::string> expected_raw(const std::string& set) {
    std::vector<std::string> lines = {
        "# solve_bench: the settings, a line per level (level SET COLLECTION KEY FILE INDEX), then a",
        "# line per run in the peers' runner form; souko-solve's with its measures after them",
        "limit 5",
        "memory 67108864",
        "jobs 3",
        "sample 1",
    };
    // The solver's path is expected in resolved form, so it is built from the folder of the
    // resolved set path and not from the string passed with --solver.
    lines.push_back("solver " + std::filesystem::path(set).parent_path().string() + "/souko-solve");
    // The file stands both as the set and as the level's file. Its stem names the collection and,
    // with the level's number, the key, such as set:3.
    for (int i = 1; i <= 5; ++i)
        lines.push_back("level " + set + " set set:" + std::to_string(i) + " " + set + " " +
                        std::to_string(i));
    return lines;
}

// These must stay in sorted order, as expect_raw sorts only what it read. Level 2 claims to be
// solved, but its solution L walks into the wall at the first move, so it becomes bad-solution
// with 0 moves and 0 pushes. Level 5 claims the same with exit code 1, and the mismatch alone
// makes it an error, whatever the figures beside it say.
const std::vector<std::string> expected_runs = {
    "festival set:1 solved 1.00 1 1 30 0.99 -",
    "festival set:2 error 0.50 - - 30 0.49 box_num_mismatch",
    "festival set:3 solved 2.00 2 1 31 1.99 -",
    "festival set:4 unsolved 0.01 - - 3 0.01 -",
    "festival set:5 solved 3.00 1 1 30 2.99 -",
    "souko-solve set:1 solved * 1 1 * * - rss-kib=* peak-bytes=1000 positions=5 lower-bound=1 exit=0",
    "souko-solve set:2 bad-solution * 0 0 * * move_1_into_a_wall rss-kib=* peak-bytes=1000 positions=5 "
    "lower-bound=1 exit=0",
    "souko-solve set:3 out-of-time * 0 0 * * - rss-kib=* peak-bytes=4000 positions=99 lower-bound=2 exit=1",
    "souko-solve set:4 no-solution * 0 0 * * - rss-kib=* peak-bytes=100 positions=3 lower-bound=0 exit=3",
    "souko-solve set:5 error * 0 0 * * outcome_solved_exit_1 rss-kib=* peak-bytes=1000 positions=5 "
    "lower-bound=1 exit=1",
    "yass set:1 solved 0.10 1 1 3 0.09 -",
    "yass set:2 solved 0.20 1 1 3 0.19 -",
    "yass set:3 solved 0.40 2 1 4 0.39 -",
    "yass set:4 unsolved 0.01 - - 3 0.01 -",
    "yass set:5 timeout 10.00 - - 3 9.90 peer_time_limit",
};

/// The settings and levels of a raw file, then its runs in sorted order.
void expect_raw(const std::string& text, const std::string& set) {
    std::vector<std::string> got = masked_raw(text);
    const std::vector<std::string> head = expected_raw(set);
    // The slices below start at head.size(), which would lie past the end of a shorter vector. A
    // failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_GE(got.size(), head.size()) << text;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(head.size())), head);
    std::vector<std::string> runs(got.begin() + static_cast<long>(head.size()), got.end());
    // The runs stand in the order they ended, which changes with several jobs. The head is
    // compared in its own order, the runs as a sorted list.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, expected_runs);
}

// The lines of the tables that do not depend on souko-solve's measured times.
constexpr std::string_view expected_solved_row =
    "\nset                              5           1       3         3        1        1        0        "
    "2\n";
// The end of the report, derived from the scripts' answers. Yass solves levels 1, 2 and 3,
// festival 1, 3 and 5, souko-solve only 1. So yass is ahead on 2 and 3, festival on 3 and 5. Level
// 3 ran out of time, which is an ordinary end, so the last list holds only 2 and 5.
constexpr std::string_view expected_lists =
    "\nLevels yass solves and souko-solve does not: 2\n"
    "  set:2                        set                            0.20 s   souko-solve bad-solution\n"
    "  set:3                        set                            0.40 s   souko-solve out-of-time\n"
    "\n"
    "Levels festival solves and souko-solve does not: 2\n"
    "  set:3                        set                            2.00 s   souko-solve out-of-time\n"
    "  set:5                        set                            3.00 s   souko-solve error\n"
    "\n"
    "souko-solve's runs that went wrong (an error, a solution that does not replay, killed, beyond -m): 2\n"
    "  set:2 bad-solution move_1_into_a_wall exit 0\n"
    "  set:5 error outcome_solved_exit_1 exit 1\n";

}  // namespace
#endif

// Checks a full run from both sides: what the benchmark reports, in its table, lists and raw file,
// and what it started, through the arguments the scripts logged.
TEST(SolveBench, RunsAllThreeOnEachLevelAndCountsOnlySolutionsThatReplay) {
#ifndef SOUKO_SOLVE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    const SolveBenchFixture f;
    const test::RunResult r = f.run({"--name", "t", "--runner", f.runner});
    ASSERT_EQ(r.code, 0) << r.err;
    // Five levels for three programs make 15 runs.
    EXPECT_EQ(lines_of(r.err).size(), 15u) << r.err;  // a progress line a run
    EXPECT_EQ(f.dir.read("out/t.txt"), r.out);
    // The row reads: 5 levels; solved by souko-solve 1, yass 3, festival 3; then 1 without a
    // solution (level 4), 1 out of time (level 3), 0 out of memory and 2 others (levels 2 and 5).
    // Souko-solve's columns add up to the 5 levels.
    EXPECT_NE(r.out.find(expected_solved_row), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(expected_lists)) << r.out;
    expect_raw(f.dir.read("out/t-raw.txt"), f.set);

    std::vector<std::string> solves, peers;
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i);
        // The limit and memory reach the solver as -t and -m, with one thread for each run, while
        // --jobs sets only how many runs go side by side. The lines are built in the order of the
        // last digit, so they are sorted already.
        solves.push_back("-q -t 5 -m 64M -j 1 --stats stats.txt -o solution.txt " + f.set + " " + n);
        // Only yass is given the memory, in MiB: 64M becomes 64. The two peers' lines are pushed
        // by turns, hence the sort below.
        peers.push_back("yass " + f.set + " " + n + " --timeout 5 --cores 1 --extra --yass-mib 64");
        peers.push_back("festival " + f.set + " " + n + " --timeout 5 --cores 1 --extra");
    }
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(sorted_lines(f.log("solve.log")), solves);
    EXPECT_EQ(sorted_lines(f.log("peer.log")), peers);
#endif
}

// A level that starts with every goal covered is solved by no moves: the
// empty solution souko-solve writes for it replays; the same empty solution
// of a level with a goal to fill does not.
TEST(SolveBench, AnEmptySolutionSolvesOnlyALevelThatStartsSolved) {
#ifndef SOUKO_SOLVE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    SolveBenchFixture f;
    // In the first level the box starts on the goal, written as *, so there is nothing to push.
    // The second has a box and an uncovered goal. The file replaces the five levels under the same
    // name, so run() needs no change.
    f.dir.write("set.xsb", "; 1\n####\n#@*#\n####\n\n; 2\n#####\n#@$.#\n#####\n");
    // This solver gives the same answer for both levels: a solution file with one blank line and
    // the outcome solved with 0 moves. Any difference between the two results must therefore come
    // from the benchmark's own replay.
    f.dir.write("souko-solve",
                "#!/bin/sh\n"
                "while [ $# -gt 2 ]; do\n"
                "    case $1 in\n"
                "    --stats) stats=$2; shift 2 ;;\n"
                "    -o) out=$2; shift 2 ;;\n"
                "    -t|-m|-j) shift 2 ;;\n"
                "    *) shift ;;\n"
                "    esac\n"
                "done\n"
                "printf '\\n' > \"$out\"\n"
                "printf 'outcome solved\\nseconds 0\\npositions 1\\npeak-bytes 100\\nmoves 0\\npushes 0\\n"
                "lower-bound 0\\n' > \"$stats\"\n");
    const test::RunResult r = f.run({"--name", "t", "--runner", f.runner});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> ours;
    // The settings line for the solver begins with "solver ", so this prefix picks the runs alone.
    for (const std::string& l : masked_raw(f.dir.read("out/t-raw.txt")))
        if (l.starts_with("souko-solve ")) ours.push_back(l);
    std::sort(ours.begin(), ours.end());
    // The claimed outcome and exit code are the same on both lines. The second is turned down
    // because the replay ends with 1 goal uncovered, and the reason carries that count.
    EXPECT_EQ(ours,
              (std::vector<std::string>{
                  "souko-solve set:1 solved * 0 0 * * - rss-kib=* peak-bytes=100 positions=1 lower-bound=0 "
                  "exit=0",
                  "souko-solve set:2 bad-solution * 0 0 * * 1_goals_without_a_box_at_the_end rss-kib=* "
                  "peak-bytes=100 positions=1 lower-bound=0 exit=0",
              }));
#endif
}

// The development run: the peers' lines of an earlier run, souko-solve run
// anew; the raw file keeps the peers' lines as they stood.
TEST(SolveBench, RerunsOnlySoukoSolveWithThePeersLinesOfAnEarlierRun) {
#ifndef SOUKO_SOLVE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    const SolveBenchFixture f;
    // This run has to succeed, since its raw file is the input of the next one. ASSERT stops the
    // test here if it does not.
    ASSERT_EQ(f.run({"--name", "first", "--runner", f.runner}).code, 0);
    const std::string earlier = f.dir.file("out/first-raw.txt");
    const std::string peers_before = f.log("peer.log");

    // The runner named here does not exist, which is an error in a run that needs one. Success
    // shows that with --peers-from the runner is not needed at all.
    const test::RunResult r = f.run({"--name", "again", "--runner", "/nonexistent", "--peers-from", earlier});
    ASSERT_EQ(r.code, 0) << r.err;
    // Five progress lines for souko-solve's five runs. Below, the peers' log is unchanged, and
    // solve.log holds 10 lines, five from each of the two runs.
    EXPECT_EQ(lines_of(r.err).size(), 5u) << r.err;
    EXPECT_EQ(f.log("peer.log"), peers_before);
    EXPECT_EQ(lines_of(f.log("solve.log")).size(), 10u);
    EXPECT_NE(r.out.find("the peers' lines read from " + earlier + ": not run with souko-solve\n"),
              std::string::npos);
    EXPECT_NE(r.out.find(expected_solved_row), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(expected_lists)) << r.out;
    std::vector<std::string> raw = lines_of(f.dir.read("out/again-raw.txt"));
    // Guards the index 7 and the erase below, both of which need at least eight lines.
    ASSERT_GT(raw.size(), 7u);
    // Two comment lines and the five settings take indexes 0 to 6, so the line that names the
    // source of the peers' runs comes next, before the levels.
    EXPECT_EQ(raw[7], "peers-from " + earlier);
    // With that one line gone the file must equal that of a full run, so expect_raw can check it
    // unchanged. It takes text, so the lines are joined again.
    raw.erase(raw.begin() + 7);
    std::string text;
    for (const std::string& l : raw) text += l + "\n";
    expect_raw(text, f.set);

    // Lines of another limit are refused.
    const test::RunResult other =
        test::run_program(SOUKO_SOLVE_BENCH_BIN,
                          {SOUKO_SOLVE_BENCH_BIN, "--limit", "6", "--out", f.dir.file("out"), "--solver",
                           f.solver, "--peers-from", earlier, f.set},
                          f.dir.path());
    EXPECT_EQ(other.code, 1);
    EXPECT_EQ(other.err, "solve_bench: " + earlier + " was run at 5 s, not 6 s\n");
#endif
}

// A run cut short goes on with the runs it has not done, and only with the
// settings it was started with.
TEST(SolveBench, ResumesWithTheRunsNotYetDone) {
#ifndef SOUKO_SOLVE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    const SolveBenchFixture f;
    ASSERT_EQ(f.run({"--name", "t", "--runner", f.runner}).code, 0);
    const std::string raw = f.dir.file("out/t-raw.txt");
    std::string kept;
    // Makes the file look cut short by dropping the three runs of level 4. Its level line also
    // contains " set:4 " and has to stay, or the list of levels would no longer match the
    // settings.
    for (const std::string& l : lines_of(test::read_file(raw)))
        if (l.starts_with("level ") || l.find(" set:4 ") == std::string::npos) kept += l + "\n";
    test::write_file(raw, kept);

    // Without --resume or --force an existing raw file is not touched, so results cannot be
    // overwritten by repeating a command.
    const test::RunResult again = f.run({"--name", "t", "--runner", f.runner});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, "solve_bench: " + raw + " exists: --resume goes on with it, --force starts anew\n");
    // A sample of 2 would choose other levels than those listed in the file, so resuming is
    // refused.
    const test::RunResult other = f.run({"--name", "t", "--runner", f.runner, "--resume", "--sample", "2"});
    EXPECT_EQ(other.code, 1);
    EXPECT_EQ(other.err, "solve_bench: " + raw +
                             " was made with other settings or levels: it cannot be resumed with these\n");

    // The number of jobs may differ from that of the first run. The file keeps its "jobs 3" line,
    // which expect_raw checks at the end.
    const test::RunResult r = f.run({"--name", "t", "--runner", f.runner, "--resume", "--jobs", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Only level 4 is left, once for each program. The logs then hold 5 + 1 = 6 solver calls and
    // 10 + 2 = 12 peer calls, which also shows that the two refused commands started nothing.
    EXPECT_EQ(lines_of(r.err).size(), 3u) << r.err;
    EXPECT_EQ(lines_of(f.log("solve.log")).size(), 6u);
    EXPECT_EQ(lines_of(f.log("peer.log")).size(), 12u);
    EXPECT_NE(r.out.find(expected_solved_row), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(expected_lists)) << r.out;
    expect_raw(test::read_file(raw), f.set);
#endif
}

// A folder's one-level files make its collection, a file of several levels
// is one of its own; --sample takes every K-th level of each set.
TEST(SolveBench, ChoosesTheLevelsOfEachSetAndItsSample) {
#ifndef SOUKO_SOLVE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    const SolveBenchFixture f;
    std::filesystem::create_directories(f.dir.file("lv/p"));
    // p-1 and p-2 hold one level each and so belong to the collection p, named after their folder.
    // The title and author lines of p-2 are not taken for levels. m.xsb gets the first three
    // levels, cut off before "; 4", and forms the collection m.
    f.dir.write("lv/p/p-1.xsb", "; 1\n#####\n#@$.#\n#####\n");
    f.dir.write("lv/p/p-2.xsb", "Title line\n#####\n#@$.#\n#####\nAuthor: someone\n");
    f.dir.write("lv/p/m.xsb", solve_bench_levels.substr(0, solve_bench_levels.find("; 4")));
    const std::string p = std::filesystem::canonical(f.dir.file("lv/p")).string();
    // --list prints the chosen levels and needs neither solver nor runner. The name lv is
    // relative, so it is found from the folder the program is run in.
    const test::RunResult r = test::run_program(
        SOUKO_SOLVE_BENCH_BIN, {SOUKO_SOLVE_BENCH_BIN, "--list", "--sample", "2", "lv", f.set}, f.dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The sample counts through a whole set, across its collections, and starts again with the
    // next set. In lv the order is m:1, m:2, m:3, p-1:1, p-2:1, and places 1, 3 and 5 give m:1,
    // m:3 and p-2:1. The second set gives its own 1, 3 and 5. The set stands as typed, the file as
    // a resolved path.
    EXPECT_EQ(r.out, "level lv m m:1 " + p + "/m.xsb 1\n" + "level lv m m:3 " + p + "/m.xsb 3\n" +
                         "level lv p p-2:1 " + p + "/p-2.xsb 1\n" + "level " + f.set + " set set:1 " + f.set +
                         " 1\n" + "level " + f.set + " set set:3 " + f.set + " 3\n" + "level " + f.set +
                         " set set:5 " + f.set + " 5\n");
#endif
}

TEST(SolveBench, FailsInOneLineOnWhatItCannotUse) {
#ifndef SOUKO_SOLVE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    const SolveBenchFixture f;
    std::filesystem::create_directory(f.dir.file("empty"));
    // The second line has a word where the seconds belong, so the message gives the file and 2 as
    // the place. The other file has valid settings but lists no level, so its message concerns the
    // file as a whole.
    f.dir.write("bad-raw.txt", "limit 60\nyass x:1 solved fast 1 1 3\n");
    f.dir.write("no-levels.txt", "limit 60\nmemory 100\n");
    const std::string d = f.dir.path();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The runner's case passes a solver that exists, so the runner is the only thing that cannot
    // be found.
    const Case cases[] = {
        {{"--report", "bad-raw.txt"}, "solve_bench: bad-raw.txt:2: not a line of a raw file\n"},
        {{"--report", "no-levels.txt"},
         "solve_bench: no-levels.txt: no limit or no levels: not a raw file\n"},
        {{"--report", "none.txt"}, "solve_bench: cannot read none.txt: No such file or directory\n"},
        {{"--list", "empty"}, "solve_bench: no levels (*.xsb) in empty\n"},
        {{"--list", "none"}, "solve_bench: no levels at none: No such file or directory\n"},
        {{"--solver", d + "/none", "--out", d + "/out", f.set},
         "solve_bench: no souko-solve at " + d + "/none (--solver names it)\n"},
        {{"--solver", f.solver, "--runner", d + "/none", "--out", d + "/out", f.set},
         "solve_bench: no peers' runner at " + d + "/none (--runner names it)\n"},
    };
    for (const Case& c : cases) {
        // Each of these cases has at least two arguments, so args[1] exists. In the list of usage
        // errors below, --report stands alone, so only args[0] is used there.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args{SOUKO_SOLVE_BENCH_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = test::run_program(SOUKO_SOLVE_BENCH_BIN, args, d);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // The two cases that name an output folder give no --name or --limit. The file looked for is
    // the one such a run would make, so the check shows that they fail before any raw file is
    // written.
    EXPECT_FALSE(f.dir.exists("out/solve-60s-raw.txt"));
    // Mistakes in the command line itself: a zero limit or job count, an unknown unit, two options
    // that exclude each other, and an option without its value. They end with exit code 2 and the
    // usage text, where something that cannot be found or read ends with 1.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string> >{
             {"--limit", "0"}, {"--memory", "2X"}, {"--jobs", "0"}, {"--resume", "--force"}, {"--report"}}) {
        std::vector<std::string> argv{SOUKO_SOLVE_BENCH_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::RunResult r = test::run_program(SOUKO_SOLVE_BENCH_BIN, argv, d);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_TRUE(r.err.starts_with("usage: solve_bench")) << r.err;
    }
#endif
}

// The tables of a raw file: the tallies per collection, per set and for all;
// the medians on the levels both solve (an even count takes the mean of the
// middle two), the faster peer by its median on the levels both peers
// solve, the runs beyond -m by resident set or by the tables' own count,
// levels without a peer's line, and the lists.
TEST(SolveBench, TalliesARawFile) {
#ifndef SOUKO_SOLVE_BENCH_BIN
    GTEST_SKIP() << "built without the benchmarks (SOUKO_BENCH=OFF)";
#else
    // --report works from the raw file alone and starts no program, so this test needs neither the
    // scripts nor the levels. The paths under /x do not have to exist.
    test::TempDir dir;
    // Each level is there for a case. Yass has no line for d:1, and festival none for b:2 and d:1.
    // The limit of 1048576 bytes is 1024 KiB: b:1 is beyond it by its resident set of 2048 KiB,
    // though its tables only just reach the limit, and c:3 by both measures. The -1 figures of the
    // killed run c:2 do not count as a peak.
    dir.write("raw.txt",
              "# a raw file\n"
              "limit 10\n"
              "memory 1048576\n"
              "jobs 4\n"
              "sample 1\n"
              "solver /bin/souko-solve\n"
              "level small A a-1:1 /x/A/a-1.xsb 1\n"
              "level small A a-2:1 /x/A/a-2.xsb 1\n"
              "level small A a-3:1 /x/A/a-3.xsb 1\n"
              "level small B b:1 /x/b.xsb 1\n"
              "level small B b:2 /x/b.xsb 2\n"
              "level big C c:1 /x/c.xsb 1\n"
              "level big C c:2 /x/c.xsb 2\n"
              "level big C c:3 /x/c.xsb 3\n"
              "level big D d:1 /x/d.xsb 1\n"
              "souko-solve a-1:1 solved 1.00 10 2 1 0.90 - rss-kib=800 peak-bytes=1000 positions=5 "
              "lower-bound=2 exit=0\n"
              "yass a-1:1 solved 2.00 12 2 3 1.90 -\n"
              "festival a-1:1 solved 4.00 12 2 30 3.90 -\n"
              "souko-solve a-2:1 solved 3.00 10 2 1 2.90 - rss-kib=900 peak-bytes=2000 positions=5 "
              "lower-bound=2 exit=0\n"
              "yass a-2:1 solved 1.00 12 2 3 0.90 -\n"
              "festival a-2:1 solved 5.00 12 2 30 4.90 -\n"
              "souko-solve a-3:1 out-of-time 10.01 0 0 1 9.90 - rss-kib=1000 peak-bytes=900000 positions=50 "
              "lower-bound=7 exit=1\n"
              "yass a-3:1 solved 6.00 12 2 3 5.90 -\n"
              "festival a-3:1 timeout 15.00 - - 30 14.90 killed_at_limit+5s\n"
              "souko-solve b:1 out-of-memory 2.00 0 0 2 1.90 - rss-kib=2048 peak-bytes=1048576 positions=500 "
              "lower-bound=3 exit=1\n"
              "yass b:1 unsolved 0.50 - - 3 0.40 -\n"
              "festival b:1 solved 8.00 40 9 31 7.90 -\n"
              "souko-solve b:2 no-solution 0.10 0 0 1 0.05 - rss-kib=700 peak-bytes=100 positions=3 "
              "lower-bound=0 exit=3\n"
              "yass b:2 unsolved 0.01 - - 3 0.01 -\n"
              "souko-solve c:1 solved 2.00 30 6 1 1.90 - rss-kib=1000 peak-bytes=1000 positions=9 "
              "lower-bound=6 exit=0\n"
              "yass c:1 solved 9.00 30 6 5 8.90 -\n"
              "festival c:1 solved 1.00 30 6 33 0.90 -\n"
              "souko-solve c:2 killed 20.00 0 0 1 19.90 outlived_the_limit rss-kib=1000 peak-bytes=-1 "
              "positions=-1 lower-bound=-1 exit=137\n"
              "yass c:2 solved 7.00 30 6 5 6.90 -\n"
              "festival c:2 solved 3.00 30 6 33 2.90 -\n"
              "souko-solve c:3 bad-solution 4.00 3 1 1 3.90 move_4_into_a_wall rss-kib=1200 "
              "peak-bytes=1200000 positions=9 lower-bound=6 exit=0\n"
              "yass c:3 error 0.20 - - 5 0.10 refused\n"
              "festival c:3 solved 2.00 30 6 33 1.90 -\n"
              "souko-solve d:1 no-solution 0.20 0 0 1 0.10 - rss-kib=600 peak-bytes=100 positions=3 "
              "lower-bound=0 exit=3\n");
    const test::RunResult r =
        test::run_program(SOUKO_SOLVE_BENCH_BIN, {SOUKO_SOLVE_BENCH_BIN, "--report", "raw.txt"}, dir.path());
    // The file holds killed, wrong and oversized runs, yet the exit code is 0: the report lists
    // them and does not itself fail because of them.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // On A, souko-solve and yass both solve a-1 and a-2: 1.00 and 3.00 give 2.00, 2.00 and 1.00
    // give 1.50. The faster peer uses levels both peers solve: for all, yass has 1, 2, 7 and 9,
    // median 4.50, festival 1, 3, 4 and 5, median 3.50. Medians for a total come from its levels,
    // not from the medians above it. Row "all" adds up: 3 solved, 2 without a solution, 1 timeout,
    // 1 memory and 2 others make 9.
    EXPECT_EQ(
        r.out,
        "souko-solve, YASS and Festival on the same levels in one run, one thread each\n"
        "limit 10 s a level; memory: souko-solve -m 1 MiB, YASS -memory 1 MiB, Festival has no setting\n"
        "runs at a time, of the three together: 4\n"
        "solver: /bin/souko-solve\n"
        "yass: no line for 1 levels\n"
        "festival: no line for 2 levels\n"
        "\n"
        "collection                  levels souko-solve    yass  festival   no-sol  timeout   memory    "
        "other\n"
        "A                                3           2       3         2        0        1        0        "
        "0\n"
        "B                                2           0       0         1        1        0        1        "
        "0\n"
        "small total                      5           2       3         3        1        1        1        "
        "0\n"
        "C                                3           1       2         3        0        0        0        "
        "2\n"
        "D                                1           0       0         0        1        0        0        "
        "0\n"
        "big total                        4           1       2         3        1        0        0        "
        "2\n"
        "all                              9           3       5         6        2        1        1        "
        "2\n"
        "\n"
        "Solved: a solution replayed to every goal covered. The last four columns are souko-solve's other\n"
        "levels: no solution (proved), time or memory limit reached, and any other end (an error, a\n"
        "solution that does not replay, a run killed past the limit).\n"
        "\n"
        "Median seconds (wall time) on the levels that souko-solve and the peer both solve:\n"
        "collection                   both souko-solve     yass     both souko-solve festival\n"
        "A                               2        2.00     1.50        2        2.00     4.50\n"
        "B                               0           -        -        0           -        -\n"
        "small total                     2        2.00     1.50        2        2.00     4.50\n"
        "C                               1        2.00     9.00        1        2.00     1.00\n"
        "D                               0           -        -        0           -        -\n"
        "big total                       1        2.00     9.00        1        2.00     1.00\n"
        "all                             3        2.00     2.00        3        2.00     4.00\n"
        "\n"
        "small total: the faster peer is yass (median 1.50 s against 4.50 s on the 2 levels both solve);\n"
        "  on the 2 levels it and souko-solve solve, souko-solve 2.00 s, yass 1.50 s: HIGHER\n"
        "big total: the faster peer is festival (median 2.00 s against 8.00 s on the 2 levels both solve);\n"
        "  on the 1 levels it and souko-solve solve, souko-solve 2.00 s, festival 1.00 s: HIGHER\n"
        "all: the faster peer is festival (median 3.50 s against 4.50 s on the 4 levels both solve);\n"
        "  on the 3 levels it and souko-solve solve, souko-solve 2.00 s, festival 4.00 s: no higher\n"
        "\n"
        "Peak memory, MiB (resident set; tables: souko-solve's own count of its search tables):\n"
        "collection                 souko-solve   tables  over -m     yass  festival\n"
        "A                                    1        1        0        3        30\n"
        "B                                    2        1        1        3        31\n"
        "small total                          2        1        1        3        31\n"
        "C                                    1        1        1        5        33\n"
        "D                                    1        0        0        -         -\n"
        "big total                            1        1        1        5        33\n"
        "all                                  2        1        2        5        33\n"
        "OVER: 2 runs of souko-solve went beyond -m 1 MiB\n"
        "\n"
        "Levels yass solves and souko-solve does not: 2\n"
        "  a-3:1                        A                              6.00 s   souko-solve out-of-time\n"
        "  c:2                          C                              7.00 s   souko-solve killed\n"
        "\n"
        "Levels festival solves and souko-solve does not: 3\n"
        "  b:1                          B                              8.00 s   souko-solve out-of-memory\n"
        "  c:2                          C                              3.00 s   souko-solve killed\n"
        "  c:3                          C                              2.00 s   souko-solve bad-solution\n"
        "\n"
        "souko-solve's runs that went wrong (an error, a solution that does not replay, killed, beyond -m): "
        "3\n"
        "  b:1 out-of-memory - exit 1 beyond -m\n"
        "  c:2 killed outlived_the_limit exit 137\n"
        "  c:3 bad-solution move_4_into_a_wall exit 0 beyond -m\n");
#endif
}
