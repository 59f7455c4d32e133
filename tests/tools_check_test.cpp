// souko-check: the trace file's format, its replay, and the solver's traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"
#include "xsb.h"

namespace {

// Serves both as the program to start and as element 0 of each argument list. The two literals
// join at compile time, so SOUKO_TOOLS_DIR has to expand to a string literal.
const std::string check_bin = SOUKO_TOOLS_DIR "/souko-check";

// Runs the two-file form with the test's directory as working directory, so the bare names resolve
// there. The file names are fixed: a loop that shares one dir overwrites the files of the case
// before. The solution is called trace.dat whether it holds direction digits or LURD letters, so
// the program has to tell the two apart by content.
test::RunResult check(const test::TempDir& dir, const std::string& puzzle, const std::string& trace) {
    dir.write("puzzle.dat", puzzle);
    dir.write("trace.dat", trace);
    return test::run_program(check_bin, {check_bin, "puzzle.dat", "trace.dat"}, dir.path());
}

std::string fixture(const std::string& name) { return test::read_file(SOUKO_FIXTURES "/microban/" + name); }

// Appends s to an empty string n times, so n of 0 or less gives an empty string. repeat("13", 38)
// is 76 digits.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

/// souko-check run on a collection file of that name and text in dir.
test::RunResult check_collection(const test::TempDir& dir, const std::string& name, const std::string& text) {
    // The name matters beyond the file system: its stem becomes the prefix of the level ids in the
    // output, so "forms.sok" yields "forms-1", "forms-2" and so on.
    dir.write(name, text);
    return test::run_program(check_bin, {check_bin, name}, dir.path());
}

// A corridor: the man, two floors, a box, a goal. Walking right and back
// ("13") any number of times, then "111", solves it.
const std::string corridor = test::puzzle_text({"#######", "#@  $.#", "#######"});

}  // namespace

// Uses puzzles solved by a known last push, so the whole of stdout can be compared. In the
// corridor each "13" pair steps right and back without touching the box; the closing "111" takes
// two steps and then pushes, hence "rrR" and a single push whatever the length.
TEST(ToolsCheck, ASolvedTracePrintsItsCountsAndLurd) {
    test::TempDir dir;
    // Microban 44: one push to the right.
    const test::RunResult duh = check(dir, fixture("microban-44.dat"), "1\r\n");
    EXPECT_EQ(duh.code, 0);
    EXPECT_EQ(duh.out, "moves: 1\npushes: 1\nsolution: R\nsolved: every goal is covered\n");
    EXPECT_EQ(duh.err, "");

    // 79 moves fill one line, and the empty line after it ends the file.
    const std::string moves79 = repeat("13", 38) + "111";
    // 38 pairs make 76 digits and "111" brings them to 79, exactly one full line. The second CR LF
    // is the empty line that must follow a full last line; without it the same moves are a format
    // error, as the cases of the next test show.
    const test::RunResult full = check(dir, corridor, moves79 + "\r\n\r\n");
    EXPECT_EQ(full.code, 0) << full.out;
    EXPECT_EQ(full.out,
              "moves: 79\npushes: 1\nsolution: " + repeat("rl", 38) + "rrR\nsolved: every goal is covered\n");

    // 81 moves: a line of 79 and a line of 2.
    const std::string moves81 = repeat("13", 39) + "111";
    // 39 pairs and "111" make 81 digits. The cut after 79 falls inside the final "111", so the
    // second line is "11". The replay must carry on across the line break for the box to be
    // pushed.
    const test::RunResult two =
        check(dir, corridor, moves81.substr(0, 79) + "\r\n" + moves81.substr(79) + "\r\n");
    EXPECT_EQ(two.code, 0) << two.out;
    EXPECT_EQ(two.out,
              "moves: 81\npushes: 1\nsolution: " + repeat("rl", 39) + "rrR\nsolved: every goal is covered\n");
}

// Each fault gives exit code 1 and a message on stdout, with stderr left empty. Several traces
// would solve the corridor if played, such as "111 " with its trailing space, so getting nothing
// but the format error shows that the whole file is judged before the replay prints anything.
TEST(ToolsCheck, FormatFaultsAreFoundBeforeAnyMove) {
    const std::string line79 = repeat("13", 39) + "1";
    const struct {
        const char* what;
        std::string trace;
        std::string out;
    } cases[] = {
        {"empty file", "", "no solution: the trace file is empty\n"},
        {"letter", "1x1\r\n",
         "format error: line 1, column 2: byte 0x78 'x' is not a direction digit 0 to 3\n"},
        {"digit 4", "114\r\n",
         "format error: line 1, column 3: byte 0x34 '4' is not a direction digit 0 to 3\n"},
        {"space", "111 \r\n", "format error: line 1, column 4: byte 0x20 is not a direction digit 0 to 3\n"},
        {"Ctrl-Z", "111\r\n\x1a",
         "format error: line 1: 3 digits, but every line before the last holds 79\n"},
        {"Ctrl-Z after a full line", line79 + "\r\n\x1a",
         "format error: line 2, column 1: byte 0x1A is not a direction digit 0 to 3\n"},
        {"line of 78", line79.substr(0, 78) + "\r\n111\r\n",
         "format error: line 1: 78 digits, but every line before the last holds 79\n"},
        {"line of 80", line79 + "1\r\n", "format error: line 1: more than 79 digits\n"},
        {"LF without CR", "111\n", "format error: line 1: LF without CR before it\n"},
        {"LF without CR on line 2", line79 + "\r\n11\n", "format error: line 2: LF without CR before it\n"},
        {"CR without LF", "1\r11\r\n", "format error: line 1: CR without LF after it\n"},
        {"no final line end", "111", "format error: line 1: the file ends without a final line end\n"},
        {"no final line end on line 2", line79 + "\r\n11",
         "format error: line 2: the file ends without a final line end\n"},
        {"a full last line without the empty line", line79 + "\r\n",
         "format error: line 1: the file ends after a full line; when the moves fill their last line an "
         "empty "
         "line follows\n"},
        {"an empty line after a short one", "111\r\n\r\n",
         "format error: line 1: 3 digits, but every line before the last holds 79\n"},
        {"only a line end", "\r\n", "format error: line 1: an empty line, no moves\n"},
    };
    test::TempDir dir;
    // The label in what is streamed into each expectation, because the loop shares the same three
    // assertions and a failure would not otherwise say which case it came from.
    for (const auto& c : cases) {
        const test::RunResult r = check(dir, corridor, c.trace);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// Checks the wording for each kind of obstacle: man into wall, box into wall, box into box. Rows
// and columns count from 1 with the walls included, and the place given is where the man stands
// before the refused move.
TEST(ToolsCheck, TheFirstIllegalMoveIsNamedWithItsPlace) {
    // Man on row 2, column 2; boxes at (2,3), (2,4) and (3,4).
    const std::string puzzle = test::puzzle_text({"#######", "#@$$ .#", "#  $ .#", "#    .#", "#######"});
    // The total in "move 3 of 4" is the length of the trace, not the moves played. "21111" steps
    // down and right, pushes the box on row 3 from column 4 to 5 and then to 6, and fails on the
    // fifth move because column 7 is wall.
    const struct {
        const char* what;
        const char* trace;
        const char* out;
    } cases[] = {
        {"into a wall", "0\r\n",
         "illegal move 1 of 1 (0, up) from row 2, column 2: the man walks into the wall at row 1, column "
         "2\n"},
        {"into a wall later", "2223\r\n",
         "illegal move 3 of 4 (2, down) from row 4, column 2: the man walks into the wall at row 5, column "
         "2\n"},
        {"box into a box", "1\r\n",
         "illegal move 1 of 1 (1, right) from row 2, column 2: the box at row 2, column 3 would go into the "
         "box at "
         "row 2, column 4\n"},
        {"box into a wall", "21111\r\n",
         "illegal move 5 of 5 (1, right) from row 3, column 5: the box at row 3, column 6 would go into the "
         "wall at "
         "row 3, column 7\n"},
        {"box up into a box", "22110\r\n",
         "illegal move 5 of 5 (0, up) from row 4, column 4: the box at row 3, column 4 would go into the box "
         "at row "
         "2, column 4\n"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const test::RunResult r = check(dir, puzzle, c.trace);
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }

    // Legal all through, but goals are left empty: the counts and the
    // solution are shown, and the exit code says not solved.
    const test::RunResult left = check(dir, puzzle, "2111\r\n");
    EXPECT_EQ(left.code, 1);
    EXPECT_EQ(left.out, "moves: 4\npushes: 2\nsolution: drRR\nnot solved: 2 goals left empty\n");
    // A man standing on a goal does not cover it.
    const test::RunResult man = check(dir, test::puzzle_text({"######", "#@$. #", "######"}), "11\r\n");
    EXPECT_EQ(man.code, 1);
    EXPECT_EQ(man.out, "moves: 2\npushes: 2\nsolution: RR\nnot solved: 1 goal left empty\n");
}

// The accepted forms must all print the same canonical line: one letter a move, with capitals
// worked out from the replay and not copied from the input.
TEST(ToolsCheck, ASolutionInLurdIsReadAndReplayed) {
    // Microban 1: the man on row 4, column 3, boxes on rows 4 and 5.
    const std::string puzzle = fixture("microban-1.dat");
    const std::string best = "dlUrrrdLullddrUluRuulDrddrruLdlUU";
    const std::string solved =
        "moves: 33\npushes: 8\nsolution: " + best + "\nsolved: every goal is covered\n";
    // In "drR" the lower-case r already pushes the box from column 4 to 5 and is accepted, so the
    // case of a letter is no condition on the move; the next push fails at the wall. "3u" is
    // unrolled before it is numbered, so its last step is move 3 of 3. Each count in
    // "9999999r9999999r" fits in 7 digits, but together they make 19999998 moves, over the limit
    // of 10000000.
    const struct {
        const char* what;
        std::string lurd;
        std::string out;
        int code;
    } cases[] = {
        {"as the check writes it", best, solved, 0},
        {"either case, line breaks, spaces and a final line end",
         "DLuRRRDl\r\nULL DDRuLUr\n\tUULdRDDRRUlDLuu\n", solved, 0},
        {"run-length counts", "dlU3rdLu2l2drUluR2ulDr2d2ruLdl2U", solved, 0},
        {"a count with a space before its letter", "dlU3rdLu2l2drUluR2ulDr2d2ruLdl2 U", solved, 0},
        {"goals left", "dlU", "moves: 3\npushes: 1\nsolution: dlU\nnot solved: 2 goals left empty\n", 1},
        {"an illegal push, named by its letter", "drR",
         "illegal move 3 of 3 (R, right) from row 5, column 4: the box at row 5, column 5 would go into the "
         "wall at "
         "row 5, column 6\n",
         1},
        {"an illegal move of a count", "3u",
         "illegal move 3 of 3 (u, up) from row 2, column 3: the man walks into the wall at row 1, column 3\n",
         1},
        {"a letter that is no move", "dl\nUxr",
         "format error: line 2, column 2: byte 0x78 'x' is not a move l u r d or a push L U R D\n", 1},
        {"a count at the end", "r4", "format error: line 1, column 2: a count without its letter\n", 1},
        {"a count of 0", "d0r", "format error: line 1, column 2: a count of 0\n", 1},
        {"a count of 8 digits", "12345678r",
         "format error: line 1, column 1: a count of more than 7 digits\n", 1},
        {"a count past every solution", "9999999r9999999r", "format error: more than 10000000 moves\n", 1},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        // The letters go through the same helper and file name as the digit traces. "12345678r" is
        // judged as counts with letters, while "1x1" in the format test is judged as direction
        // digits.
        const test::RunResult r = check(dir, puzzle, c.lurd);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

// Levels are numbered in file order, and ", solution N" is added when a level has more than one. A
// failing solution does not stop the run: set-3 and the totals still follow.
TEST(ToolsCheck, ACollectionHasEverySolutionCheckedAgainstItsLevel) {
    test::TempDir dir;
    // Shared by both collections below, so the level that passes next to a failing one is the same
    // that passes alone.
    const std::string one = "; 1\n\n####\n# .#\n#  ###\n#*@  #\n#  $ #\n#  ###\n####\n";
    // Microban 1 and 44, the second with two solutions, a third level without one.
    const std::string text = one +
                             "\nSolution (33 moves, 8 pushes)\ndlUrrrdLullddrUluRuulDrddrruLdlUU\n\n"
                             "; 44\n\n#####\n#@$.#\n#####\n\nSolution/Pushes\nR\n\nSolution\nlR\n\n"
                             "; a third\n\n#####\n#@$.#\n#####\n";
    dir.write("set.sok", text);
    const test::RunResult good = test::run_program(check_bin, {check_bin, "set.sok"}, dir.path());
    // The illegal "lR" causes this 1, even though the same level also has a working solution. A
    // level without a solution is not enough for it, as the titles.sok run further down ends with
    // 0.
    EXPECT_EQ(good.code, 1);
    EXPECT_EQ(good.out,
              "set-1: solved, 33 moves, 8 pushes\n"
              "set-2, solution 1: solved, 1 moves, 1 pushes\n"
              "set-2, solution 2: illegal move 1 of 2 (l, left) from row 2, column 2: the man walks into the "
              "wall at "
              "row 2, column 1\n"
              "set-3: no solution\n"
              "3 levels: 2 solutions solved, 1 not; 1 level without a solution\n");
    EXPECT_EQ(good.err, "");

    // With its one solution solved the exit code is 0. The summary line also switches to the
    // singular "1 level: 1 solution".
    dir.write("fine.sok", one + "\nSolution\ndlUrrrdLullddrUluRuulDrddrruLdlUU\n");
    const test::RunResult fine = test::run_program(check_bin, {check_bin, "fine.sok"}, dir.path());
    EXPECT_EQ(fine.code, 0);
    EXPECT_EQ(fine.out,
              "fine-1: solved, 33 moves, 8 pushes\n1 level: 1 solution solved, 0 not; 0 levels without a "
              "solution\n");
}

// Runs the solver, then compares the program's counts with those of test::replay on the same
// trace. The solution text is checked by its properties, so the test does not depend on which
// solution the solver finds.
TEST(ToolsCheck, TracesOfTheSolverPassOnRealLevels) {
    for (const char* level : {"microban-1.dat", "microban-2.dat", "microban-3.dat", "microban2-1.dat"}) {
        // A fresh directory for each level keeps a TRACE.DAT of the level before from being taken
        // for this one's.
        test::TempDir dir;
        const std::string puzzle = fixture(level);
        dir.write("SOUKO.DAT", puzzle);
        // Stops the test here on failure, since the steps below need the trace this run leaves in
        // the directory. The ASSERT on the replay does the same before its counts are used as the
        // reference.
        ASSERT_EQ(test::run_souko(dir.path()).code, 0) << level;
        const std::string trace = dir.read("TRACE.DAT");
        const test::Replay expected = test::replay(puzzle, trace);
        ASSERT_TRUE(expected.solved) << level << ": " << expected.error;

        const test::RunResult r =
            test::run_program(check_bin, {check_bin, "SOUKO.DAT", "TRACE.DAT"}, dir.path());
        EXPECT_EQ(r.code, 0) << level << ": " << r.out;
        // Compares what comes before the solution line. If that line were missing, find would
        // return npos, substr would give the whole output, and the comparison would fail.
        EXPECT_EQ(r.out.substr(0, r.out.find("solution: ")),
                  "moves: " + std::to_string(expected.moves) +
                      "\npushes: " + std::to_string(expected.pushes) + "\n")
            << level;
        // The LURD solution has a letter a move, capitals for pushes.
        const std::size_t from = r.out.find("solution: ") + 10;
        // The 10 skips the length of "solution: "; the text then runs to the end of that line,
        // leaving out the verdict below it.
        const std::string lurd = r.out.substr(from, r.out.find('\n', from) - from);
        EXPECT_EQ(lurd.size(), static_cast<std::size_t>(expected.moves)) << level;
        EXPECT_EQ(static_cast<int>(
                      std::count_if(lurd.begin(), lurd.end(), [](char c) { return c >= 'A' && c <= 'Z'; })),
                  expected.pushes)
            << level;
        // Rules out digits too, so the printed solution must be written out move by move and not
        // with run-length counts.
        EXPECT_EQ(lurd.find_first_not_of("lurdLURD"), std::string::npos) << level;
    }
}

// Exit code 2 goes with a message on stderr and nothing on stdout. This separates a run that could
// not check anything from one that found a bad solution, which gives 1 and reports on stdout.
TEST(ToolsCheck, UsageAndUnreadablePuzzlesExitWithTwo) {
    test::TempDir dir;
    dir.write("trace.dat", "1\r\n");
    // The puzzle is refused for its second man, so it can stand wherever a case needs a file that
    // can be read but not played.
    dir.write("two-men.dat", test::puzzle_text({"#####", "#@$.#", "#@  #", "#####"}));
    dir.write("short.dat", "4444\r\n");
    // The folder has to exist before a file is written into it. It holds a real level, so the
    // refusal is about being given a folder, not about an empty one.
    std::filesystem::create_directory(dir.file("levels"));
    dir.write("levels/microban-1.dat", fixture("microban-1.dat"));
    const std::string usage =
        "usage: souko-check <puzzle file> <solution file>\n       souko-check <collection file>\n"
        "(souko-check --help says more)\n";
    // The pairs with two faults fix the order of the checks. "two-men.dat" with "levels/" reports
    // the folder, so folders are looked for before the puzzle is judged; "short.dat" with
    // "missing.dat" reports the puzzle, so that is judged before the solution file is found
    // missing.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"trace.dat", "trace.dat", "trace.dat"}, usage},
        {{"-x"}, usage},
        // One file is a collection; what a level is, when it holds none.
        {{"trace.dat"},
         "souko-check: no level found in trace.dat\n" + std::string(tools::level_form_text) +
             "(souko-check PUZZLE SOLUTION checks a solution of one puzzle file)\n"},
        // A folder where a file belongs: said so, with what to give instead.
        {{"levels", "trace.dat"},
         "souko-check: levels is a folder, not a puzzle file\n"
         "(give one of its files, levels/NAME.dat, or solve them all: souko-batch levels)\n"},
        {{"two-men.dat", "levels/"},
         "souko-check: levels/ is a folder, not a solution file\n"
         "(give the trace file that souko wrote, or a file of LURD moves)\n"},
        {{"levels"},
         "souko-check: levels is a folder, not a collection file\n"
         "(souko-check takes a collection file, or a puzzle file and its solution)\n"},
        {{"missing.sok"}, "souko-check: cannot read missing.sok: No such file or directory\n"},
        {{"missing.dat", "trace.dat"}, "souko-check: cannot read missing.dat: No such file or directory\n"},
        {{"two-men.dat", "trace.dat"},
         "souko-check: two-men.dat: the puzzle is refused: more than one man\n"},
        {{"short.dat", "trace.dat"}, "souko-check: short.dat: the puzzle is refused: fewer than 126 cells\n"},
        {{"short.dat", "missing.dat"},
         "souko-check: short.dat: the puzzle is refused: fewer than 126 cells\n"},
    };
    for (const auto& c : cases) {
        // The program name comes first, as in any argv, so the case with empty args is a run
        // without arguments.
        std::vector<std::string> argv{check_bin};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test::RunResult r = test::run_program(check_bin, argv, dir.path());
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // A valid puzzle is needed here, because a refused one would be reported first and hide the
    // missing solution file.
    dir.write("puzzle.dat", fixture("microban-44.dat"));
    const test::RunResult no_trace =
        test::run_program(check_bin, {check_bin, "puzzle.dat", "missing.dat"}, dir.path());
    EXPECT_EQ(no_trace.code, 2);
    EXPECT_EQ(no_trace.err, "souko-check: cannot read missing.dat: No such file or directory\n");
}

// The ids are numbered because titles such as "same line" contain spaces. Line numbers in the
// messages count from the top of the collection, so adding or removing a line in an earlier level
// shifts the numbers expected for the later ones.
TEST(ToolsCheck, SolutionSectionsAreReadInEveryFormCollectionsHaveThem) {
    // One level, a corridor of two floors, a box and a goal, each time with
    // its solutions written another way.
    const std::string board = "######\n# @$.#\n######\n";
    // Text after the word is skipped when it is not moves, as "(push-optimal)" is, and moves are
    // then taken from the lines below. "111" under a heading is read as a count that lacks its
    // letter, although a separate solution file may hold direction digits. In the last level the
    // first r of "rrR" already pushes the box onto the goal at column 5, so the second has the
    // wall at column 6 in its way.
    const std::string text = "same line\n" + board + "\nSolution: R\n\n" +                        // lines 1-7
                             "no blank line\n" + board + "Solution:lrR\n\n" +                     // 8-13
                             "a variant, continued\n" + board + "\nsolution/Moves: l\n rR\n\n" +  // 14-21
                             "text after the word\n" + board +
                             "\nSolution (push-optimal)\nl r\nR\n\n" +                          // 22-30
                             "counts\n" + board + "\nSolution/Pushes : lr 1R\r\n\n" +           // 31-37
                             "prose\n" + board + "\nSolution: see the website\n\n" +            // 38-44
                             "prose below\n" + board + "\nSolution\nlr\nsee the website\n\n" +  // 45-53
                             "nothing\n" + board + "\nSolution\n\n" +                           // 54-60
                             "a trace\n" + board + "\nSolution 2\n111\n\n" +                    // 61-68
                             "two\n" + board + "\nSolution: lrR\nSolution/Moves\nrrR\n";        // 69-76
    test::TempDir dir;
    const test::RunResult r = check_collection(dir, "forms.sok", text);
    // Forms 6 to 9 cannot be read as LURD and count as not solved, which with the second solution
    // of forms-10 makes 5. A heading with nothing under it still counts as a solution, so the last
    // total stays 0.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "forms-1: solved, 1 moves, 1 pushes\n"
              "forms-2: solved, 3 moves, 1 pushes\n"
              "forms-3: solved, 3 moves, 1 pushes\n"
              "forms-4: solved, 3 moves, 1 pushes\n"
              "forms-5: solved, 3 moves, 1 pushes\n"
              "forms-6: not LURD: no moves on or under line 43, \"Solution: see the website\"\n"
              "forms-7: not LURD: line 52, column 1: byte 0x73 's' is not a move l u r d or a push L U R D\n"
              "forms-8: not LURD: no moves on or under line 59, \"Solution\"\n"
              "forms-9: not LURD: line 67, column 1: a count without its letter\n"
              "forms-10, solution 1: solved, 3 moves, 1 pushes\n"
              "forms-10, solution 2: illegal move 2 of 3 (r, right) from row 2, column 4: the box at row 2, "
              "column 5 would go into the wall at row 2, column 6\n"
              "10 levels: 6 solutions solved, 5 not; 0 levels without a solution\n");
    EXPECT_EQ(r.err, "");

    // A level's solution lines are never taken for the next level's title.
    const test::RunResult titles =
        check_collection(dir, "titles.sok", board + "\nSolution\nlrR\n\n" + board + "Title: second\n");
    // One solved solution beside a level that has none still gives 0: a missing solution is
    // reported but is no failure.
    EXPECT_EQ(titles.code, 0);
    EXPECT_EQ(titles.out,
              "titles-1: solved, 3 moves, 1 pushes\ntitles-2: no solution\n"
              "2 levels: 1 solution solved, 0 not; 1 level without a solution\n");
}

// Naming is all or nothing. In the refused cases the first level has the usable name "Boring-2",
// yet both levels fall back to the file's stem and their number as soon as the second has no
// usable name or repeats the first.
TEST(ToolsCheck, LevelsAreCalledByTheLineAboveTheirBoardWhenEveryOneHasADistinctOne) {
    const std::string board = "#####\n#@$.#\n#####\n";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> ids;
    } cases[] = {
        {"every level named",
         "Boring-2\n" + board + "Title: a box\n\nmicroban-44\n" + board,
         {"Boring-2", "microban-44"}},
        {"a name with a space is a title",
         "Boring-2\n" + board + "\nsecond one\n" + board,
         {"all-1", "all-2"}},
        {"a bare number", "Boring-2\n" + board + "\n44\n" + board, {"all-1", "all-2"}},
        {"a comment", "Boring-2\n" + board + "\n; Boring-3\n" + board, {"all-1", "all-2"}},
        {"a blank line between name and board",
         "Boring-2\n" + board + "\nBoring-3\n\n" + board,
         {"all-1", "all-2"}},
        {"two levels of one name", "Boring-2\n" + board + "\nBoring-2\n" + board, {"all-1", "all-2"}},
        {"a '/' in the name", "Boring-2\n" + board + "\nBoring/3\n" + board, {"all-1", "all-2"}},
        {"a leading '-'", "Boring-2\n" + board + "\n-3\n" + board, {"all-1", "all-2"}},
        {"a field", "Boring-2\n" + board + "\nLevel:3\n" + board, {"all-1", "all-2"}},
    };
    test::TempDir dir;
    // The levels have no solutions, so the output is one line for each id and a fixed summary, and
    // a difference can come only from the naming.
    for (const auto& c : cases) {
        const test::RunResult r = check_collection(dir, "all.sok", c.text);
        std::string expected;
        // Ids are expected in the order of the levels in the file.
        for (const std::string& id : c.ids) expected += id + ": no solution\n";
        expected += "2 levels: 0 solutions solved, 0 not; 2 levels without a solution\n";
        EXPECT_EQ(r.out, expected) << c.what;
    }
}

// The board is 20 columns wide, and the man starts at the far right while the boxes must be pushed
// from the left.
TEST(ToolsCheck, ALevelLargerThanTheSolversBoardIsPlayedOnABoardOfItsSize) {
    // 20 x 6: two boxes pushed right onto their goals from the far end.
    const std::string wide =
        "####################\n#                  #\n# $ .            @ #\n"
        "#                  #\n# $ .              #\n####################\n";
    // Up to row 2, 16 steps left to column 2, down to row 3: 18 moves that end just left of the
    // upper box.
    const std::string walk = "u" + std::string(16, 'l') + "d";
    // After the walk, RR pushes the upper box from column 3 to 5, dlld goes round to the lower
    // row, and RR does the same there: 18 + 8 = 26 moves. With 17 pushes instead, the box reaches
    // column 19 after 16 of them, and move 18 + 17 = 35 meets the wall at column 20. The open
    // level lacks its right wall on row 2, and the huge one is 260 cells wide.
    const std::string text =
        "; wide\n" + wide + "\nSolution\n" + walk + "RRdlldRR\n\nSolution\n" + walk + std::string(17, 'R') +
        "\n\n" +
        "; open\n####################\n#   $ .  @         \n####################\n\nSolution\nR\n\n" +
        "; huge\n" + std::string(260, '#') + "\n#@$." + std::string(255, ' ') + "#\n" +
        std::string(260, '#') + "\n\nSolution\nR\n";
    test::TempDir dir;
    const test::RunResult r = check_collection(dir, "big.sok", text);
    // Levels that cannot be checked do not end the run. Their solutions are added to the illegal
    // one, which gives the 3 in "3 not".
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "big-1, solution 1: solved, 26 moves, 4 pushes\n"
              "big-1, solution 2: illegal move 35 of 35 (R, right) from row 3, column 18: the box at row 3, "
              "column 19 would go into the wall at row 3, column 20\n"
              "big-2: cannot be checked: not enclosed: the man at row 2, column 10 reaches beyond the walls\n"
              "big-3: cannot be checked: too big: 260 x 3 cells, walls included; at most 250 x 250\n"
              "3 levels: 1 solution solved, 3 not; 0 levels without a solution\n");

    // The same level alone in its file, its solution in another.
    dir.write("wide.xsb", wide);
    // The moves are split over two lines, but the output has to join them into one.
    dir.write("wide.lurd", walk + "RR\ndlldRR\n");
    const test::RunResult one =
        test::run_program(check_bin, {check_bin, "wide.xsb", "wide.lurd"}, dir.path());
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out,
              "moves: 26\npushes: 4\nsolution: " + walk + "RRdlldRR\nsolved: every goal is covered\n");
    dir.write("open.xsb", "####################\n#   $ .  @         \n####################\n");
    const test::RunResult open =
        test::run_program(check_bin, {check_bin, "open.xsb", "wide.lurd"}, dir.path());
    // The open board that gives just a report line in a collection is fatal when it is the one
    // puzzle asked for: exit code 2, with the reason on stderr.
    EXPECT_EQ(open.code, 2);
    EXPECT_EQ(
        open.err,
        "souko-check: open.xsb: the level is refused: not enclosed: the man at row 2, column 10 reaches "
        "beyond the walls\n");
}
