// souko-solve end to end: the level taken from each kind of file, the
// solution written and replayed by souko-check, the outcomes and their exit
// codes, refused levels and command lines (nothing written then), and the
// limits of time and memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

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
    // souko-check replays the solution of a level of the 14 x 9 board, and
    // of a larger one on a board of its size.
    for (const std::string level : {"puzzle.dat", "wide.xsb"}) {
        const test::RunResult to_file = solve(dir, {"-q", "-o", "out.lurd", level});
        EXPECT_EQ(to_file.code, 0);
        EXPECT_EQ(to_file.out, "");
        EXPECT_EQ(to_file.err, "");
        const test::RunResult check =
            test::run_program(check_bin, {check_bin, level, "out.lurd"}, dir.path());
        EXPECT_EQ(check.code, 0) << check.out;
        EXPECT_NE(check.out.find("solved: every goal is covered"), std::string::npos) << check.out;
    }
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

// A level of hundreds of boxes with little memory: the tables of the bound
// on frozen boxes are thrown away and made again within half a second, and
// the one that the position being expanded reads outlives that. (It was
// read after it was freed: a crash, signal 11.) The search ends by its time
// limit as any other.
TEST(ToolsSolve, TablesThrownAwayForMemoryLeaveTheOneInUse) {
    const std::string collections = std::string(SOUKO_PUZZLES) + "/../collections";
    if (!fs::is_directory(collections)) GTEST_SKIP() << "no shared collections in " << collections;
    const test::TempDir dir;
    const test::RunResult r = solve(dir, {"-q", "--processor-time", "-t", "4", "-m", "32M", "--stats",
                                          "stats.txt", collections + "/Haikemonocollection.xsb", "19"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stat(dir.read("stats.txt"), "outcome"), "out-of-time");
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
    // 300 rows: a level larger than any board, of which only the size is kept.
    std::string tall;
    for (int r = 0; r < 300; ++r) tall += r == 1 ? "#@$.#\n" : "#   #\n";
    dir.write("tall.xsb", tall);
    dir.write("notes.txt", "no board here\n");
    dir.write("puzzle.dat", test::puzzle_text({"#######", "#@ $ .#", "#######"}));
    fs::create_directory(dir.file("set"));
    const std::string hint = "(souko-solve --help shows the options)\n";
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
        {{"tall.xsb"},
         "souko-solve: tall.xsb 1: too big: 5 x 300 cells, walls included; at most 250 x 250\n"},
        {{"notes.txt"}, "souko-solve: notes.txt holds no level: a character that is not a cell digit\n"},
        {{"two.xsb"}, "souko-solve: two.xsb holds 2 levels: name one by its number or title\n"},
        {{"two.xsb", "3"}, "souko-solve: two.xsb has no level 3 (it holds 2)\n"},
        {{"two.xsb", "corner"}, "souko-solve: two.xsb has no level corner (it holds 2)\n"},
        {{"puzzle.dat", "1"}, "souko-solve: a puzzle file holds one level: no level to name\n" + hint},
        {{"nosuch.xsb"}, "souko-solve: cannot read nosuch.xsb: No such file or directory\n"},
        {{"set"},
         "souko-solve: set is a folder, not a level file\n(give one of its files, or solve them all: "
         "souko-batch set)\n"},
        {{}, "souko-solve: no level file given\n" + hint},
        {{"two.xsb", "1", "2"}, "souko-solve: too many arguments\n" + hint},
        {{"-t", "0", "two.xsb"}, "souko-solve: -t takes a number of seconds above 0\n" + hint},
        {{"two.xsb", "--time"}, "souko-solve: --time takes a number of seconds above 0\n" + hint},
        {{"-m", "10M", "two.xsb"},
         "souko-solve: -m takes a size of at least 32M, such as 512M or 2G\n" + hint},
        {{"--memory=lots", "two.xsb"},
         "souko-solve: --memory takes a size of at least 32M, such as 512M or 2G\n" + hint},
        {{"-j", "0", "two.xsb"}, "souko-solve: -j takes a number from 1 to 256\n" + hint},
        {{"--without", "matching,luck", "two.xsb"},
         "souko-solve: no such means of the search: luck\n" + hint},
        {{"--frobnicate", "two.xsb"}, "souko-solve: unknown option --frobnicate\n" + hint},
        // Files that cannot be written are told before the search.
        {{"--solutions", "two.xsb", "two.xsb", "1"},
         "souko-solve: cannot write two.xsb: it is one of the inputs of this run\n"},
        {{"--solutions", "out", "two.xsb", "1"},
         "souko-solve: cannot write out: it is already an output of this run\n"},
        {{"--solutions", "set", "two.xsb", "1"}, "souko-solve: cannot write set: Is a directory\n"},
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
    EXPECT_EQ(dir.read("two.xsb"), collection);
}

// The solutions file: the level and its solution in the form souko-batch
// writes, added when the level is not there, put in place of its entry when
// it is, every other byte kept; the file reads back, every solution replayed
// by souko-check.
TEST(ToolsSolve, TheSolutionsFileTakesTheLevelInPlaceOfItsEntryAndKeepsTheRest) {
    test::TempDir dir;
    dir.write("two.xsb", collection);
    dir.write("puzzle.dat", "; A title\r\n" + test::puzzle_text({"#####", "#@$.#", "#####"}));
    const std::string first =
        "two-1\n#######\n#@ $ .#\n#######\nTitle: 1\n\nSolution (3 moves, 2 pushes)\nrRR\n";
    const std::string second =
        "two-2\n#####\n#@  #\n# $ #\n#  .#\n#####\nTitle: Corner\n\nSolution (5 moves, 2 pushes)\nrDldR\n";
    const std::string puzzle =
        "puzzle\n#####\n#@$.#\n#####\nTitle: A title\n\nSolution (1 moves, 1 pushes)\nR\n";
    // Made, then added to, then brought up to date in place.
    EXPECT_EQ(solve(dir, {"-q", "--solutions", "all.sok", "two.xsb", "2"}).code, 0);
    EXPECT_EQ(dir.read("all.sok"), second);
    EXPECT_EQ(solve(dir, {"-q", "--solutions", "all.sok", "two.xsb", "1"}).code, 0);
    EXPECT_EQ(solve(dir, {"-q", "--solutions", "all.sok", "puzzle.dat"}).code, 0);
    EXPECT_EQ(dir.read("all.sok"), second + "\n" + first + "\n" + puzzle);
    EXPECT_EQ(solve(dir, {"-q", "--solutions", "all.sok", "two.xsb", "Corner"}).code, 0);
    EXPECT_EQ(dir.read("all.sok"), second + "\n" + first + "\n" + puzzle);
    const test::RunResult check = test::run_program(check_bin, {check_bin, "all.sok"}, dir.path());
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(
        check.out,
        "two-2: solved, 5 moves, 2 pushes\ntwo-1: solved, 3 moves, 2 pushes\npuzzle: solved, 1 moves, 1 "
        "pushes\n3 levels: 3 solutions solved, 0 not; 0 levels without a solution\n");

    // A file of one's own: the notes, the other levels, the line ends and a
    // last line without one stay as they are; only the level's own lines,
    // from its name to its last solution, are new.
    const std::string before = "; my notes\r\n\r\nother\r\n#####\r\n#@$.#\r\n#####\r\n\r\n";
    const std::string after =
        "\r\n; a note of the next level\r\nnext\r\n#####\r\n#@$.#\r\n#####\r\nSolution: R";
    const std::string old_entry =
        "two-1\r\n#######\r\n#@ $ .#\r\n#######\r\nTitle: old\r\nAuthor: me\r\n\r\nSolution (9 moves)\r\n"
        "rRR\r\nlr\r\n\r\nSolution/Moves\r\nrRR\r\n";
    dir.write("mine.sok", before + old_entry + after);
    EXPECT_EQ(solve(dir, {"-q", "--solutions", "mine.sok", "two.xsb", "1"}).code, 0);
    EXPECT_EQ(dir.read("mine.sok"), before + first + after);
    // A level not there goes after the last, a blank line between.
    EXPECT_EQ(solve(dir, {"-q", "--solutions", "mine.sok", "two.xsb", "2"}).code, 0);
    EXPECT_EQ(dir.read("mine.sok"), before + first + after + "\n\n" + second);

    // A level without a solution leaves the file as it was.
    dir.write("none.xsb", "#####\n#@$ #\n#  .#\n#####\n");
    EXPECT_EQ(solve(dir, {"-q", "--solutions", "all.sok", "none.xsb"}).code, 3);
    EXPECT_EQ(dir.read("all.sok"), second + "\n" + first + "\n" + puzzle);
}

// A level larger than 14 x 9 goes from souko-batch to souko-solve: both
// write the same file of it.
TEST(ToolsSolve, TheSolutionsFileIsTheOneSoukoBatchWrites) {
    test::TempDir dir, scratch;
    dir.write("wide.xsb", "Far\n" + wide + "Title: A long way\n");
    const test::RunResult ours = solve(dir, {"-q", "--solutions", "solve.sok", "wide.xsb"});
    EXPECT_EQ(ours.code, 0) << ours.err;
    const std::string batch_bin = SOUKO_TOOLS_DIR "/souko-batch";
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const test::RunResult batch = test::run_program(
        batch_bin, {batch_bin, "--raw", "--solutions", "batch.sok", "wide.xsb"}, dir.path());
    unsetenv("TMPDIR");
    EXPECT_EQ(batch.code, 0) << batch.err;
    EXPECT_EQ(dir.read("solve.sok"), "Far\n" + wide +
                                         "Title: A long way\n\nSolution (17 moves, 16 pushes)\nr" +
                                         std::string(16, 'R') + "\n");
    EXPECT_EQ(dir.read("solve.sok"), dir.read("batch.sok"));
}

// The files named are written safely: through no link planted in a folder
// that others can write to (refused before the search), and a device as it
// stands, never removed; its failure is told.
TEST(ToolsSolve, OutputsFollowNoPlantedLinkAndADeviceIsWrittenAsItStands) {
    test::TempDir dir;
    dir.write("two.xsb", collection);
    dir.write("victim", "mine\n");
    fs::create_directory(dir.file("shared"));
    fs::permissions(dir.file("shared"), fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink("../victim", dir.file("shared/out"));
    for (const char* option : {"-o", "--solutions", "--stats"}) {
        const struct {
            std::string path, why;
        } cases[] = {
            {"shared/out", "it is a link, in a folder that other users can write to"},
            {"/dev/full", "No space left on device"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(option) + " " + c.path);
            const test::RunResult r = solve(dir, {"-q", option, c.path, "two.xsb", "1"});
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.err, "souko-solve: cannot write " + c.path + ": " + c.why + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(dir.read("victim"), "mine\n");
    EXPECT_TRUE(fs::is_symlink(dir.file("shared/out")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

namespace {

/// souko-solve started in the background in dir.
test::Job background(const test::TempDir& dir, const std::vector<std::string>& args) {
    return test::Job(dir.path(), args, {}, solve_bin);
}

/// True once dir holds name (10 s at the most).
bool appears(const test::TempDir& dir, const std::string& name) {
    for (int i = 0; i < 1000 && !dir.exists(name); ++i) usleep(10000);
    return dir.exists(name);
}

}  // namespace

// A signal stops the search: the outcome "stopped" and exit code 1, the
// figures written, and the solution's files as they were.
TEST(ToolsSolve, ASignalStopsTheSearchAsAnOutcomeOfItsOwn) {
    REQUIRE_SHARED_PUZZLES();
    const std::string hard = std::string(SOUKO_PUZZLES) + "/sokhard/sokhard-84.xsb";
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        dir.write("sol", "old\n");
        dir.write("all.sok", "old\n");
        test::Job run =
            background(dir, {"-t", "600", "-o", "sol", "--solutions", "all.sok", "--stats", "stats", hard});
        // The stats file is claimed, made empty, once the level is read.
        ASSERT_TRUE(appears(dir, "stats"));
        usleep(200000);
        run.signal(sig);
        const test::RunResult r = run.finish();
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex(".*sokhard-84.xsb 1: stopped \\([0-9.]+ s, [0-9]+ positions, [0-9]+ MiB\\)\n")))
            << r.err;
        EXPECT_EQ(stat(dir.read("stats"), "outcome"), "stopped");
        EXPECT_EQ(dir.read("sol"), "old\n");
        EXPECT_EQ(dir.read("all.sok"), "old\n");
        EXPECT_EQ(r.out, "");
    }
}

// Away from a terminal the progress goes to standard error as a plain line
// every 5 s; -q leaves it out, and the last line too.
TEST(ToolsSolve, ProgressIsAPlainLineEveryFiveSecondsAndQuietLeavesItOut) {
    REQUIRE_SHARED_PUZZLES();
    const std::string hard = std::string(SOUKO_PUZZLES) + "/sokhard/sokhard-84.xsb";
    test::TempDir dir;
    test::Job told = background(dir, {"-t", "6", hard}), silent = background(dir, {"-q", "-t", "6", hard});
    const test::RunResult quiet = silent.finish(), plain = told.finish();
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(quiet.code, 1);
    const std::string& err = plain.err;
    EXPECT_TRUE(std::regex_match(err, std::regex(" +5\\.[0-9] s +[0-9]+ positions +[0-9]+ MiB  bound [0-9]+ "
                                                 "\\(start [0-9]+\\)\n"
                                                 ".*sokhard-84.xsb 1: out of time \\([0-9.]+ s, [0-9]+ "
                                                 "positions, [0-9]+ MiB\\)\n")))
        << err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(plain.out + quiet.out, "");
}
