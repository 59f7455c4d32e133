// souko-optimise: its outputs, both orders, refused solutions, bad command
// lines, and real levels whose results are never longer than the solver's.
// Every result is replayed by souko-check.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "xsb.h"

namespace fs = std::filesystem;

namespace {

// Runs the command-line programs in fresh temporary folders and compares exit codes, both output
// streams and written files with exact expectations. The usual path is to write a puzzle and a
// solution, call optimise(), read the counts it claims on stderr with reported(), and have a
// second program confirm them through checked() or checked_level(). Where no solution is written
// by hand, a solver must run first, because its solution is the optimiser's input. The expected
// exit codes are 0 for a result, 1 for a solution that is malformed or does not solve the level,
// and 2 for trouble with the command line, a puzzle, a file or an output.
const std::string optimise_bin = SOUKO_TOOLS_DIR "/souko-optimise";
const std::string check_bin = SOUKO_TOOLS_DIR "/souko-check";

// A field stays at -1 when sscanf stops before reaching it. No real count is negative, so an
// unread count differs from every number a test expects.
struct Counts {
    int moves = -1, pushes = -1;
    // Compares both fields, which also lets a std::pair of Counts be compared in one EXPECT_EQ.
    bool operator==(const Counts&) const = default;
};

/// souko-check's verdict on a solution file in dir; fails the test unless
/// it says every goal is covered.
Counts checked(const test::TempDir& dir, const std::string& puzzle, const std::string& solution) {
    // The path of the program goes in twice, as the file to run and as its argument zero. Puzzle
    // and solution are names relative to the test's folder.
    const test::RunResult r = test::run_program(check_bin, {check_bin, puzzle, solution}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("solved: every goal is covered"), std::string::npos) << r.out;
    Counts c;
    // The output has to begin with the moves line, since sscanf matches from the first byte. The
    // line feed in the format accepts any white space between the two lines.
    std::sscanf(r.out.c_str(), "moves: %d\npushes: %d", &c.moves, &c.pushes);
    return c;
}

/// The counts of a line "M moves, P pushes -> M moves, P pushes (...)".
std::pair<Counts, Counts> reported(const std::string& err) {
    Counts in, out;
    // The counts line has to come first in err. Reading ends after the fourth number, so the words
    // in brackets and the further lines of a -v run do no harm.
    std::sscanf(err.c_str(), "%d moves, %d pushes -> %d moves, %d pushes", &in.moves, &in.pushes, &out.moves,
                &out.pushes);
    return {in, out};
}

test::RunResult optimise(const test::TempDir& dir, std::vector<std::string> args) {
    // args is a copy, so putting the program's name in front leaves the caller's list as it was.
    // The tables of cases below are const and index into their own args afterwards.
    args.insert(args.begin(), optimise_bin);
    return test::run_program(optimise_bin, args, dir.path());
}

std::string fixture(const std::string& name) { return test::read_file(SOUKO_FIXTURES "/microban/" + name); }

// The box goes right and comes back, then to the goal: three pushes do.
const std::string room = test::puzzle_text({"########", "#      #", "# @$  .#", "#      #", "########"});

}  // namespace

TEST(ToolsOptimise, WritesTheShorterSolutionInLurdAndOnRequestAsATrace) {
    test::TempDir dir;
    dir.write("room.dat", room);
    // LURD in, with a count and line breaks; a trace file of the same moves.
    dir.write("given.lurd", "Rurrd\nLu2ld\n3R\n");
    // The digits are 0 up, 1 right, 2 down and 3 left, and do not tell a push from a step. Rurrd
    // is 10112, Lu2ld is 30332 and 3R is 111.
    dir.write("given.trace", "1011230332111\r\n");

    const test::RunResult out = optimise(dir, {"room.dat", "given.lurd"});
    EXPECT_EQ(out.code, 0) << out.err;
    // The box starts in column 4 and the goal is in column 7, so three pushes to the right are the
    // least that can do.
    EXPECT_EQ(out.out, "RRR\n");
    EXPECT_EQ(out.err,
              "13 moves, 5 pushes -> 3 moves, 3 pushes (optimal: fewest pushes, then fewest moves)\n");

    const test::RunResult files =
        optimise(dir, {"-o", "best.lurd", "--trace", "best.trace", "room.dat", "given.trace"});
    EXPECT_EQ(files.code, 0) << files.err;
    EXPECT_EQ(files.out, "");
    // The same moves as a trace must give the same report as the LURD file did, so the input
    // format has no effect on counts or proof.
    EXPECT_EQ(files.err, out.err);
    EXPECT_EQ(dir.read("best.lurd"), "RRR\n");
    // A trace ends its line with CR and LF, the LURD file with LF alone.
    EXPECT_EQ(dir.read("best.trace"), "111\r\n");
    EXPECT_EQ(checked(dir, "room.dat", "best.trace"), (Counts{3, 3}));
    EXPECT_EQ(checked(dir, "room.dat", "best.lurd"), (Counts{3, 3}));

    // What shortened it, and the search's tables.
    const test::RunResult verbose = optimise(dir, {"-v", "room.dat", "given.lurd"});
    EXPECT_EQ(verbose.code, 0);
    // The first ten moves, RurrdLulld, push the box from column 4 to 5 and back and return the man
    // to column 3. That is the starting position again, so cutting them leaves RRR. The leading
    // line feed in the search text requires the line to come after the counts line.
    EXPECT_NE(verbose.err.find("\nshortened by: returns cut\n"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("\npositions stored: "), std::string::npos) << verbose.err;
}

TEST(ToolsOptimise, OrdersByPushesThenMovesOrOnRequestByMovesThenPushes) {
    // Microban 5: its fewest pushes take two moves more than its fewest moves.
    test::TempDir dir;
    dir.write("SOUKO.DAT", fixture("microban-5.dat"));
    // The solver is given only the folder: it takes the puzzle under the name SOUKO.DAT and leaves
    // its solution in TRACE.DAT, which the cases below pass on. Without this run there is no
    // solution to optimise.
    ASSERT_EQ(test::run_souko(dir.path()).code, 0);
    const struct {
        std::vector<std::string> args;
        Counts result;
        // Looked for as a part of stderr, so each order must name itself in the proof and not just
        // reach the right counts.
        const char* proof;
    } cases[] = {
        {{"--trace", "pushes.trace", "SOUKO.DAT", "TRACE.DAT"},
         {27, 6},
         "optimal: fewest pushes, then fewest moves"},
        {{"--moves", "--trace", "moves.trace", "SOUKO.DAT", "TRACE.DAT"},
         {25, 8},
         "optimal: fewest moves, then fewest pushes"},
    };
    for (const auto& c : cases) {
        const test::RunResult r = optimise(dir, c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(reported(r.err).second, c.result) << r.err;
        EXPECT_NE(r.err.find(c.proof), std::string::npos) << r.err;
        // Both lists end with the trace's name, the puzzle and the solution, so the third argument
        // from the end is the trace just written. A new case has to keep that order.
        EXPECT_EQ(checked(dir, "SOUKO.DAT", c.args[c.args.size() - 3]), c.result);
        // --trace does not replace the LURD text on stdout, only -o does. It is saved to a file
        // here so that it can be replayed as well.
        dir.write("out.lurd", r.out);
        EXPECT_EQ(checked(dir, "SOUKO.DAT", "out.lurd"), c.result);
        // One letter for each move and one line end: 27 moves make 28 bytes. This also rules out
        // repeat counts and line breaks, which the input may contain.
        EXPECT_EQ(r.out.size(), static_cast<std::size_t>(c.result.moves) + 1);
    }
}

TEST(ToolsOptimise, ASolutionThatDoesNotSolveThePuzzleIsRefusedAndNothingIsWritten) {
    // Rows and columns count from 1, and "from" is where the man stands before the failing move.
    // In the puzzle below he starts at row 3, column 2: "11" takes him to column 3, and the second
    // step meets the wall in column 4. "0" and "u" are the same legal step up, which moves no box
    // and leaves both goals empty.
    const struct {
        const char* what;
        std::string solution;
        std::string message;  // after "souko-optimise: "; souko-check's own line for a trace
    } cases[] = {
        {"a move into a wall", "11\r\n",
         "illegal move 2 of 2 (1, right) from row 3, column 3: the man walks into the wall at row 3, column "
         "4"},
        {"a push into a box", "2\r\n",
         "illegal move 1 of 1 (2, down) from row 3, column 2: the box at row 4, column 2 would go into the "
         "box at "
         "row 5, column 2"},
        {"a push into a wall, in LURD", "uR\n",
         "illegal move 2 of 2 (R, right) from row 2, column 2: the box at row 2, column 3 would go into the "
         "wall at "
         "row 2, column 4"},
        {"goals left", "0\r\n", "not solved: 2 goals left empty"},
        {"goals left, in LURD", "u", "not solved: 2 goals left empty"},
        {"a malformed trace", "1\n", "format error: line 1: LF without CR before it"},
        {"a letter that is no move", "lurdx\n",
         "format error: line 1, column 5: byte 0x78 'x' is not a move l u r d or a push L U R D"},
        {"a trace without its last line end", "0",
         "format error: line 1: the file ends without a final line end"},
        {"a count without its letter, in LURD", "r3\n",
         "format error: line 1, column 2: a count without its letter"},
        {"an empty trace", "", "no solution: the trace file is empty"},
    };
    // The man between a box above and two boxes below; walls to his right.
    const std::string puzzle = test::puzzle_text({"#####", "# $##", "#@.##", "#$.##", "#$ ##", "#####"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that no output of an earlier case can affect the checks
        // for missing files below.
        test::TempDir dir;
        dir.write("p.dat", puzzle);
        dir.write("s", c.solution);
        const test::RunResult r = optimise(dir, {"-o", "out.lurd", "--trace", "out.trace", "p.dat", "s"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "souko-optimise: " + c.message + "\n");
        // Both outputs were asked for, so neither may appear once the solution has been refused.
        EXPECT_FALSE(dir.exists("out.lurd"));
        EXPECT_FALSE(dir.exists("out.trace"));
        // A trace gets the very words of souko-check.
        if (c.solution.find_first_of("lurdLURD") == std::string::npos) {
            // A solution without any LURD letter counts as a trace here, the empty one included.
            // souko-check prints its verdict on stdout, while the optimiser reports on stderr.
            const test::RunResult check = test::run_program(check_bin, {check_bin, "p.dat", "s"}, dir.path());
            EXPECT_EQ(check.code, 1);
            EXPECT_NE(check.out.find(c.message + "\n"), std::string::npos) << check.out;
        }
    }
}

TEST(ToolsOptimise, ABadCommandLineOrAnUnreadableFileEndsWithCode2) {
    test::TempDir dir;
    dir.write("room.dat", room);
    dir.write("bad.dat", "not a puzzle\r\n");
    // A correct solution of the room, so that a failure in the cases below comes from the
    // arguments or the files and not from the moves.
    dir.write("s.lurd", "RRR\n");
    // "nan" is there because it reads as a floating-point number, yet it is not above 0 and must
    // be refused just as 0 is.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "give a puzzle file and a solution file"},
        {{"room.dat"}, "give a puzzle file and a solution file"},
        {{"-x", "room.dat", "s.lurd"}, "unknown option -x"},
        {{"-t", "0", "room.dat", "s.lurd"}, "-t takes a number of seconds above 0"},
        {{"--time", "nan", "room.dat", "s.lurd"}, "--time takes a number of seconds above 0"},
        {{"-m", "0", "room.dat", "s.lurd"}, "-m takes a number of MiB from 1 to 1048576"},
        {{"room.dat", "s.lurd", "-o"}, "-o takes a file name"},
    };
    for (const auto& c : cases) {
        const test::RunResult r = optimise(dir, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        // Mistakes in the command line end with the pointer to --help. The file errors further
        // down are compared whole and have no such line.
        EXPECT_EQ(r.err, "souko-optimise: " + c.err + "\n(souko-optimise --help shows the options)\n");
    }
    const test::RunResult missing = optimise(dir, {"none.dat", "s.lurd"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "souko-optimise: cannot read none.dat: No such file or directory\n");
    const test::RunResult refused = optimise(dir, {"bad.dat", "s.lurd"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err,
              "souko-optimise: bad.dat: the puzzle is refused: a character that is not a cell digit\n");
    // A folder where a file belongs: said so, with what to give instead.
    std::filesystem::create_directory(dir.file("levels"));
    // The name is echoed as it was typed, with its slash, and the suggested levels/NAME.dat must
    // not double that slash. The solution case below gives the same folder without one.
    const test::RunResult folder = optimise(dir, {"levels/", "s.lurd"});
    EXPECT_EQ(folder.code, 2);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err,
              "souko-optimise: levels/ is a folder, not a puzzle file\n"
              "(give one of its files, levels/NAME.dat, or all: souko-batch --solutions all.sok levels/)\n");
    const test::RunResult folder_solution = optimise(dir, {"room.dat", "levels"});
    EXPECT_EQ(folder_solution.code, 2);
    EXPECT_EQ(folder_solution.err,
              "souko-optimise: levels is a folder, not a solution file\n"
              "(give the trace file that souko wrote, or a file of LURD moves)\n");
    // The inputs are good here, so the only thing that can fail is opening the output, whose
    // folder does not exist.
    const test::RunResult unwritable = optimise(dir, {"-o", "no/such/dir/out", "room.dat", "s.lurd"});
    EXPECT_EQ(unwritable.code, 2);
    EXPECT_EQ(unwritable.err, "souko-optimise: cannot write no/such/dir/out: No such file or directory\n");
    const test::RunResult help = optimise(dir, {"--help"});
    EXPECT_EQ(help.code, 0);
    // rfind with position 0 can match only at the very start, so this tests that the help begins
    // with the usage line and leaves the rest free to change.
    EXPECT_EQ(help.out.rfind("usage: souko-optimise [options] <puzzle file> <solution file>\n", 0), 0u);
}

TEST(ToolsOptimise, OnRealLevelsTheResultIsNeverLongerInTheOrderAskedFor) {
    REQUIRE_SHARED_PUZZLES();
    const char* levels[] = {
        "microban/microban-100",
        "microban2/microban2-70",
        "minicosmos/minicosmos-20",
        "microcosmos/microcosmos-1",
        "nabokosmos/nabokosmos-12",
        "sokogen/sokogen-30",
        "sokwhole/sokwhole-97",
        "sokevo/sokevo-7",
        "sokhard/sokhard-1",
        "grigr2001/grigr2001-8",
        "grigrspecial/grigrspecial-22",
        "grigrstar/grigrstar-3",
    };
    for (const char* level : levels) {
        SCOPED_TRACE(level);
        test::TempDir dir;
        dir.write("SOUKO.DAT", test::read_file(std::string(SOUKO_PUZZLES) + "/" + level + ".dat"));
        ASSERT_EQ(test::run_souko(dir.path()).code, 0);
        // Measured before optimising, as an independent figure for the left half of the
        // optimiser's report.
        const Counts raw = checked(dir, "SOUKO.DAT", "TRACE.DAT");
        for (const bool moves_first : {false, true}) {
            std::vector<std::string> args{"--trace", "out.trace", "SOUKO.DAT", "TRACE.DAT"};
            // Put in front so that the puzzle and the solution stay the last two arguments.
            if (moves_first) args.insert(args.begin(), "--moves");
            const test::RunResult r = optimise(dir, args);
            ASSERT_EQ(r.code, 0) << r.err;
            const Counts got = checked(dir, "SOUKO.DAT", "out.trace");
            dir.write("out.lurd", r.out);
            // The trace and the LURD text of one run must replay to the same counts.
            EXPECT_EQ(checked(dir, "SOUKO.DAT", "out.lurd"), got);
            // Both halves of the report are held against counts that souko-check found: the left
            // against the solver's trace, the right against the optimised one.
            EXPECT_EQ(reported(r.err), std::make_pair(raw, got)) << r.err;
            // The second count matters only when the first is equal. With pushes first, a result
            // of 27 moves and 6 pushes beats one of 25 moves and 8 pushes; with moves first it is
            // the other way round.
            if (moves_first)
                EXPECT_TRUE(got.moves < raw.moves || (got.moves == raw.moves && got.pushes <= raw.pushes));
            else
                EXPECT_TRUE(got.pushes < raw.pushes || (got.pushes == raw.pushes && got.moves <= raw.moves));
        }
    }
}

TEST(ToolsOptimise, WithTooLittleMemoryForTheExactSearchTheVicinityStillShortensIt) {
    REQUIRE_SHARED_PUZZLES();
    // SokWhole 97: the exact search stores some 200,000 positions, more than 1 MiB holds.
    // The time is ample: the searches near the solution end when they stop shortening it.
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::read_file(SOUKO_PUZZLES "/sokwhole/sokwhole-97.dat"));
    ASSERT_EQ(test::run_souko(dir.path()).code, 0);
    // The limit of 1 MiB is what keeps the exact search from finishing. The report must then claim
    // no proof, and -v must name the vicinity search among its lines.
    const test::RunResult walks =
        optimise(dir, {"-v", "-m", "1", "-t", "60", "--trace", "out.trace", "SOUKO.DAT", "TRACE.DAT"});
    ASSERT_EQ(walks.code, 0) << walks.err;
    EXPECT_NE(walks.err.find("(not proved optimal)\n"), std::string::npos) << walks.err;
    EXPECT_NE(walks.err.find("vicinity search"), std::string::npos) << walks.err;
    const Counts got = checked(dir, "SOUKO.DAT", "out.trace");
    EXPECT_EQ(reported(walks.err).second, got);
    EXPECT_LT(got.pushes, 100);  // the walks and the cut alone leave more
}

namespace {

/// souko-check's verdict on lurd as the solution of the level of rows, in a
/// collection; fails the test unless it solves the level.
Counts checked_level(const std::vector<std::string>& rows, const std::string& lurd) {
    test::TempDir dir;
    // The first line is the level's title, which souko-check repeats before its verdict. The blank
    // line ends the board, and the moves follow under the word Solution, so one file carries both
    // and no solution file is passed.
    std::string text = "level\n";
    for (const std::string& row : rows) text += row + "\n";
    dir.write("level.sok", text + "\nSolution\n" + lurd + "\n");
    const test::RunResult r = test::run_program(check_bin, {check_bin, "level.sok"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    Counts c;
    // Both numbers must be read, otherwise the test fails here and does not go on to compare
    // counts left at -1 without notice.
    EXPECT_EQ(std::sscanf(r.out.c_str(), "level: solved, %d moves, %d pushes", &c.moves, &c.pushes), 2)
        << r.out;
    return c;
}

std::string lines(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

// 20 x 6, larger than the solver's board: two boxes, two goals.
const std::vector<std::string> wide = {"####################", "#                  #",
                                       "# $ .            @ #", "#                  #",
                                       "# $ .              #", "####################"};
// 20 x 6: the box goes right, up twice and left, where two pushes up do;
// only a search finds them.
const std::vector<std::string> wide_detour = {"####################", "#  .               #",
                                              "#                  #", "#  $               #",
                                              "#  @               #", "####################"};

}  // namespace

TEST(ToolsOptimise, ALevelInTheCommonNotationOfAnySize) {
    test::TempDir dir;
    // The room above as a level file: read as souko-import converts it,
    // and optimised as its puzzle file is.
    dir.write("room.xsb", "; room\n########\n#      #\n# @$  .#\n#      #\n########\n");
    dir.write("given.lurd", "Rurrd\nLu2ld\n3R\n");
    // The expected moves and report are those of the first test, which gave the same board as a
    // puzzle file.
    const test::RunResult fits = optimise(dir, {"room.xsb", "given.lurd"});
    EXPECT_EQ(fits.code, 0) << fits.err;
    EXPECT_EQ(fits.out, "RRR\n");
    EXPECT_EQ(fits.err,
              "13 moves, 5 pushes -> 3 moves, 3 pushes (optimal: fewest pushes, then fewest moves)\n");

    // Larger than the solver's board: optimised as a puzzle is, searches
    // and all; with no trace file.
    dir.write("wide.xsb", lines(wide));
    // Of these 39 moves 13 are waste: "rl" at the start, "urrdLulldR", which pulls the first box
    // off its goal and puts it back, and the last "u". Without them 26 moves remain, and 4 of the
    // 6 pushes.
    dir.write("wide.lurd", "rlu" + std::string(16, 'l') + "dRRurrdLulldRdlldRRu");
    dir.write("detour.xsb", lines(wide_detour));
    dir.write("detour.lurd", "luRdrUUruL");
    const std::string left = std::string(16, 'l');
    const struct {
        std::vector<std::string> args;
        std::string lurd, err;
        // A reference to one of the boards above, which live as long as the program does.
        const std::vector<std::string>& rows;
    } cases[] = {
        {{"-o", "best.lurd", "wide.xsb", "wide.lurd"},
         "u" + left + "dRRdlldRR",
         "39 moves, 6 pushes -> 26 moves, 4 pushes (optimal: fewest pushes, then fewest moves)\n",
         wide},
        {{"--moves", "-o", "best.lurd", "wide.xsb", "wide.lurd"},
         "u" + left + "dRRdlldRR",
         "39 moves, 6 pushes -> 26 moves, 4 pushes (optimal: fewest moves, then fewest pushes)\n",
         wide},
        {{"-o", "best.lurd", "detour.xsb", "detour.lurd"},
         "UU",
         "10 moves, 4 pushes -> 2 moves, 2 pushes (optimal: fewest pushes, then fewest moves)\n",
         wide_detour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        const test::RunResult r = optimise(dir, c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("best.lurd"), c.lurd + "\n");
        // best.lurd has just been shown to hold exactly c.lurd, so checking that text checks the
        // file, and its counts must be those the report gives.
        EXPECT_EQ(checked_level(c.rows, c.lurd), reported(c.err).second);
    }
    const test::RunResult verbose = optimise(dir, {"-v", "detour.xsb", "detour.lurd"});
    EXPECT_EQ(verbose.code, 0);
    EXPECT_EQ(verbose.out, "UU\n");
    // No position of man and box occurs twice in the detour, so there is no return to cut, and the
    // shorter solution has to come from a search.
    EXPECT_NE(verbose.err.find("\nshortened by: push search\n"), std::string::npos) << verbose.err;

    const test::RunResult trace = optimise(dir, {"--trace", "t.dat", "wide.xsb", "wide.lurd"});
    EXPECT_EQ(trace.code, 2);
    EXPECT_EQ(trace.err,
              "souko-optimise: --trace: a trace file holds a solution of a 14 x 9 puzzle, and this level is "
              "larger\n(souko-optimise --help shows the options)\n");
    // The refusal must come before the output is created.
    EXPECT_FALSE(dir.exists("t.dat"));
    dir.write("bad.lurd", "dddd");
    // The man starts in row 3, column 18. Two steps down bring him to row 5, and the third meets
    // the wall in row 6.
    const test::RunResult bad = optimise(dir, {"wide.xsb", "bad.lurd"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(
        bad.err,
        "souko-optimise: illegal move 3 of 4 (d, down) from row 5, column 18: the man walks into the wall "
        "at row 6, column 18\n");
}

TEST(ToolsOptimise, ACollectionNamesItsLevelByNumberOrTitle) {
    test::TempDir dir;
    // The small level comes first and the wide one second, so the numbers and titles below reach
    // one level on each side of the solver's board size.
    dir.write("levels.sok", "Title: Small\n#####\n#@$.#\n#####\n\nTitle: Wide\n" + lines(wide_detour));
    dir.write("detour.lurd", "luRdrUUruL");
    dir.write("room.dat", room);
    const std::string usage = "\n(souko-optimise --help shows the options)\n";
    // The level is named between the collection and the solution, by a number from 1 or by its
    // exact title: "Wide" is found, "wide" is not. A collection of two levels cannot go without a
    // name. The pointer to --help follows only where the arguments themselves are wrong, not where
    // the level is not found.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {{"levels.sok", "2", "detour.lurd"},
         0,
         "UU\n",
         "10 moves, 4 pushes -> 2 moves, 2 pushes (optimal: fewest pushes, then fewest moves)\n"},
        {{"levels.sok", "Wide", "detour.lurd"},
         0,
         "UU\n",
         "10 moves, 4 pushes -> 2 moves, 2 pushes (optimal: fewest pushes, then fewest moves)\n"},
        // The first level is small: its moves are told on the solver's board.
        {{"levels.sok", "Small", "detour.lurd"},
         1,
         "",
         "souko-optimise: illegal move 1 of 10 (l, left) from row 2, column 2: the man walks into the "
         "wall at row 2, column 1\n"},
        {{"levels.sok", "detour.lurd"},
         2,
         "",
         "souko-optimise: levels.sok holds 2 levels: name one by its number or title\n"},
        {{"levels.sok", "3", "detour.lurd"},
         2,
         "",
         "souko-optimise: levels.sok has no level 3 (it holds 2)\n"},
        {{"levels.sok", "wide", "detour.lurd"},
         2,
         "",
         "souko-optimise: levels.sok has no level wide (it holds 2)\n"},
        {{"room.dat", "1", "detour.lurd"},
         2,
         "",
         "souko-optimise: a puzzle file holds one level: no level to name" + usage},
        {{"levels.sok", "2", "detour.lurd", "more"},
         2,
         "",
         "souko-optimise: give a puzzle file and a solution file" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const test::RunResult r = optimise(dir, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // A file of one level takes its number too.
    dir.write("detour.xsb", lines(wide_detour));
    // With a single level the name may be left out, as in the tests above, or given as 1.
    const test::RunResult one = optimise(dir, {"detour.xsb", "1", "detour.lurd"});
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, "UU\n");
}

TEST(ToolsOptimise, OnRealLevelsLargerThanTheSolversBoardTheResultIsNeverLonger) {
    const std::string collections = std::string(SOUKO_PUZZLES) + "/../collections";
    if (!fs::is_directory(collections)) GTEST_SKIP() << "no shared collections in " << collections;
    const std::string solve_bin = SOUKO_TOOLS_DIR "/souko-solve";
    const struct {
        const char* file;
        const char* level;
    } levels[] = {{"Sasquatch.xsb", "1"}, {"Microban01Arranged.xsb", "1"}, {"Microban01Arranged.xsb", "9"}};
    for (const auto& l : levels) {
        SCOPED_TRACE(std::string(l.file) + " " + l.level);
        test::TempDir dir;
        const std::string file = collections + "/" + l.file;
        const std::vector<tools::XsbLevel> all = tools::parse_xsb(test::read_file(file));
        // The tools' own parser is used in the test to get the rows of the level, which
        // checked_level needs. The result is null when the collection has no such level.
        const tools::XsbLevel* level = tools::find_level(all, l.level);
        ASSERT_NE(level, nullptr);
        const std::vector<std::string> rows = level->rows;
        const test::RunResult solved = test::run_program(
            solve_bin, {solve_bin, "-q", "-t", "60", "-o", "given.lurd", file, l.level}, dir.path());
        ASSERT_EQ(solved.code, 0) << solved.err;
        for (const bool moves_first : {false, true}) {
            // Two seconds may be too few to prove an optimum, so only "not longer" is required
            // below, not a certain count.
            std::vector<std::string> args{"-t", "2", "-o", "best.lurd", file, l.level, "given.lurd"};
            if (moves_first) args.insert(args.begin(), "--moves");
            const test::RunResult r = optimise(dir, args);
            ASSERT_EQ(r.code, 0) << r.err;
            // Here the counts of the given solution are the optimiser's own. Only those of the
            // result are confirmed by a replay.
            const auto [raw, got] = reported(r.err);
            std::string best = dir.read("best.lurd");
            // pop_back on an empty string is undefined, so the test has to stop here if nothing
            // was written. The character removed is the line end, because checked_level adds its
            // own.
            ASSERT_FALSE(best.empty());
            best.pop_back();
            EXPECT_EQ(checked_level(rows, best), got);
            if (moves_first)
                EXPECT_TRUE(got.moves < raw.moves || (got.moves == raw.moves && got.pushes <= raw.pushes));
            else
                EXPECT_TRUE(got.pushes < raw.pushes || (got.pushes == raw.pushes && got.moves <= raw.moves));
        }
    }
}

// The outputs never remove what the optimiser did not make, and never
// overwrite one of its inputs: a device, or a link to one, is written
// directly and stays when it is full; an input named as an output, by any
// name, is refused before anything is written; so is a link that another
// user could have planted in a folder others can write to.
TEST(ToolsOptimise, OutputsRemoveNothingTheyDidNotMakeAndOverwriteNoInput) {
    test::TempDir dir;
    dir.write("room.dat", room);
    dir.write("given.lurd", "Rurrd\nLu2ld\n3R\n");
    // A hard link: a second name for the same file, which a comparison of paths alone would not
    // recognise as the input.
    ASSERT_EQ(link(dir.file("room.dat").c_str(), dir.file("same-room.dat").c_str()), 0);
    // /dev/full accepts being opened and fails each write with "No space left on device", so the
    // error arrives after the output has been opened.
    ASSERT_EQ(symlink("/dev/full", dir.file("full-link").c_str()), 0);
    if (geteuid() == 0) {
        // Making a device node takes root's rights. Major 1, minor 7 is the number of /dev/full on
        // Linux, so a node of the test's own can show whether a failed output is removed.
        ASSERT_EQ(mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    dir.write("victim", "precious\n");
    fs::create_directory(dir.file("shared"));
    // Writable by everyone and with the sticky bit, as /tmp usually is. It is set by chmod because
    // the mode given when a folder is created is narrowed by the umask.
    chmod(dir.file("shared").c_str(), 01777);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("shared/best.lurd").c_str()), 0);
    const std::string input = "it is one of the inputs of this run";
    // The cases hold only the output options. The loop below appends the same puzzle and solution
    // to each, which is why it takes them by non-const reference.
    struct Case {
        std::vector<std::string> args;
        std::string err;  ///< after "souko-optimise: cannot write "
    };
    std::vector<Case> cases = {
        {{"-o", "full-link"}, "full-link: No space left on device"},
        {{"--trace", "full-link"}, "full-link: No space left on device"},
        {{"--trace", "room.dat"}, "room.dat: " + input},
        {{"--trace", "./same-room.dat"}, "./same-room.dat: " + input},
        {{"-o", "given.lurd"}, "given.lurd: " + input},
        {{"-o", "both", "--trace", "both"}, "both: it is already an output of this run"},
        {{"-o", "shared/best.lurd"},
         "shared/best.lurd: it is a link, in a folder that other users can write to"},
        {{"--trace", "shared/best.lurd"},
         "shared/best.lurd: it is a link, in a folder that other users can write to"},
    };
    if (geteuid() == 0) cases.push_back({{"-o", "full"}, "full: No space left on device"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.err);
        c.args.insert(c.args.end(), {"room.dat", "given.lurd"});
        const test::RunResult r = optimise(dir, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "souko-optimise: cannot write " + c.err + "\n");
    }
    // Checked after all the cases, so damage done by any one of them shows here: inputs and link
    // target keep their bytes, and links and devices are still what they were.
    EXPECT_EQ(dir.read("room.dat"), room);
    EXPECT_EQ(dir.read("given.lurd"), "Rurrd\nLu2ld\n3R\n");
    EXPECT_EQ(dir.read("victim"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(dir.file("full-link")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    if (geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(dir.file("full")));
    }
    // The name was free for the first output, so its absence shows that the clash was found before
    // either was written.
    EXPECT_FALSE(dir.exists("both"));
    EXPECT_TRUE(fs::is_symlink(dir.file("shared/best.lurd")));
}

// Under an address-space limit the search's tables give way: the optimiser
// ends with a shorter solution, never an abort. Sokevo 19 with fewest moves
// first wants about 117 MiB of tables unlimited.
TEST(ToolsOptimise, UnderAnAddressSpaceLimitTheSearchGivesWayAndTheRunEndsWritten) {
#if defined(__SANITIZE_ADDRESS__) || defined(SOUKO_SANITIZE)
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
    REQUIRE_SHARED_PUZZLES();
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::read_file(SOUKO_PUZZLES "/sokevo/sokevo-19.dat"));
    ASSERT_EQ(test::run_souko(dir.path()).code, 0);
    // setrlimit acts on the process that calls it, so the limit goes in as a function for the
    // optimiser's run and is not set in the test body, where it would bind the test program.
    const test::RunResult r = test::run_program_prepared(
        optimise_bin, {optimise_bin, "--moves", "-t", "2", "-o", "best.lurd", "SOUKO.DAT", "TRACE.DAT"},
        dir.path(), [] {
            // 60 MiB, or 62,914,560 bytes, as both the soft and the hard limit: about half of what
            // the tables want.
            const rlimit limit{60u << 20, 60u << 20};
            setrlimit(RLIMIT_AS, &limit);
        });
    EXPECT_EQ(r.code, 0) << r.err;
    // The solver's own counts for this level are fixed here and again below. If the solver comes
    // to find another solution, both places have to follow.
    EXPECT_EQ(r.err.rfind("12448 moves, 1608 pushes -> ", 0), 0u) << r.err;
    const Counts best = checked(dir, "SOUKO.DAT", "best.lurd");
    EXPECT_EQ(reported(r.err).second, best);
    EXPECT_LT(best.moves, 12448);
}
