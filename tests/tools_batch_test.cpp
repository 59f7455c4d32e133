// souko-batch: folders and collections solved by the built solver in
// parallel, each in a directory of its own, every trace checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"
#include "run_texts.h"
#include "support.h"
#include "xsb.h"

namespace fs = std::filesystem;

namespace {

// Runs the built souko-batch as a child process on temporary folders of puzzles and checks its
// exit code, table, summary, progress lines, kept traces and solutions files. The helpers run the
// tool and parse its printed table back into cells, so the tests compare text that a user would
// see. Expected moves, pushes and traces come mostly from the solver run directly and replayed,
// not from souko-batch itself. Tests that solve use two temporary directories: one is the working
// directory with the input, the other serves as TMPDIR and must be empty after the runs. Ends that
// are hard to reach with real puzzles come from small shell scripts passed as the solver.
const std::string batch_bin = SOUKO_TOOLS_DIR "/souko-batch";

// Folder name and file name are joined as plain text, so name needs its extension: the same level
// exists as .dat and as .xsb.
std::string fixture(const std::string& name) { return test::read_file(SOUKO_FIXTURES "/microban/" + name); }

/// Runs souko-batch in dir with its temporary directories in scratch: the
/// general engine too, or with --souko-only the solver alone, as the batch
/// ran before the general engine (the tests of that run use this).
test::RunResult run_batch(const test::TempDir& dir, const test::TempDir& scratch,
                          std::vector<std::string> args, bool souko_only) {
    args.insert(args.begin(), batch_bin);
    if (souko_only) args.insert(args.begin() + 1, "--souko-only");
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", scratch.path().c_str(), 1);
    test::RunResult r = test::run_program(batch_bin, args, dir.path());
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    return r;
}

test::RunResult batch(const test::TempDir& dir, const test::TempDir& scratch, std::vector<std::string> args) {
    return run_batch(dir, scratch, std::move(args), true);
}

test::RunResult routed(const test::TempDir& dir, const test::TempDir& scratch,
                       std::vector<std::string> args) {
    return run_batch(dir, scratch, std::move(args), false);
}

/// Cells of a table line: runs of text split at two or more spaces.
std::vector<std::string> cells_of(const std::string& line) {
    // A single space stays inside a cell: "endless  out of time  -" gives "endless", "out of time"
    // and "-". An empty column would vanish and shift the ones after it, so fixed indexes work
    // only because the table prints "-" where it has no value.
    std::vector<std::string> cells;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        // Only trailing spaces were left, and they must not add an empty cell.
        if (pos == line.size()) break;
        std::size_t end = line.find("  ", pos);
        if (end == std::string::npos) end = line.size();
        cells.push_back(line.substr(pos, end - pos));
        // The end is at the separating spaces or at the end of the line; the next round skips the
        // spaces, however many there are.
        pos = end;
    }
    return cells;
}

/// The table lines of the output, keyed by their first cell.
std::map<std::string, std::vector<std::string>> rows_of(const std::string& out) {
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto cells = cells_of(line);
        // Header, summary and indented note lines get entries too, under their own first cell.
        // When two lines start with the same cell, the later one replaces the earlier.
        if (!cells.empty()) rows[cells[0]] = cells;
    }
    return rows;
}

// Parsing stops at the first character that is not part of the number, so "1.23 s" gives 1.23. A
// cell without a number gives 0.
double seconds_of(const std::string& cell) { return std::atof(cell.c_str()); }

// What one puzzle should yield: the bytes of the trace as the solver wrote them, and the moves and
// pushes counted by replaying them.
struct Solve {
    std::string trace;
    test::Replay replay;
};

/// The solver run directly on a puzzle, and an independent replay of its trace.
Solve solve_directly(const std::string& puzzle) {
    test::TempDir dir;
    // The solver takes no file name: it reads SOUKO.DAT and leaves TRACE.DAT in its working
    // directory, so each direct run gets a fresh directory.
    dir.write("SOUKO.DAT", puzzle);
    test::run_souko(dir.path());
    Solve s;
    s.trace = dir.read("TRACE.DAT");
    s.replay = test::replay(puzzle, s.trace);
    return s;
}

// A directory that does not exist makes is_empty throw, so it cannot pass for an empty one.
bool empty_dir(const std::string& path) { return fs::is_empty(path); }

/// The lines of the output after its first empty line (the summary), a
/// line broken to fit joined again, the time of a collection ("in 1.23 s")
/// left out.
std::vector<std::string> summary_lines(const std::string& out) {
    std::vector<std::string> lines;
    // Set by the first empty line, which is itself dropped; everything before it belongs to the
    // table.
    bool after = false;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!after) {
            after = line.empty();
            continue;
        }
        // Four leading spaces mark the rest of a broken line, and one space replaces the break.
        // The check for an earlier line keeps back() off an empty vector.
        if (line.rfind("    ", 0) == 0 && !lines.empty()) {
            lines.back() += " " + line.substr(4);
            continue;
        }
        // In "sample: 4 puzzles in 1.23 s: 2 solved" the two finds give 17 and 25, and erasing 10
        // characters from 17 leaves "sample: 4 puzzles: 2 solved". Only the first " in " is looked
        // at, so the time of an optimisation later in the line stays. Without the order check the
        // length could wrap around.
        const std::size_t in_at = line.find(" in "), s_at = line.find(" s: ");
        if (in_at != std::string::npos && s_at != std::string::npos && in_at < s_at)
            line.erase(in_at, s_at + 2 - in_at);
        lines.push_back(line);
    }
    return lines;
}

/// The outcome of a puzzle in the table, and its note when it has one: on
/// its row, or on the indented line under it.
std::vector<std::string> outcome_of(const std::string& out, const std::string& name) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto cells = cells_of(line);
        if (cells.empty() || cells[0] != name) continue;
        if (cells.size() < 5) return cells;
        std::vector<std::string> got{cells[1]};
        std::string next;
        if (cells.size() > 5)
            got.push_back(cells[5]);
        else if (std::getline(in, next) && next.rfind("    ", 0) == 0)
            got.push_back(next.substr(4));
        return got;
    }
    return {};
}

/// Every line of text is at most 80 columns wide.
void expect_fits_80_columns(const std::string& text) {
    std::istringstream in(text);
    // The width is counted in bytes. A line that is too wide does not end the loop, so one run
    // reports all of them.
    for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
}

// No push can ever be made: the box stands against the wall, the goal
// behind the man.
const std::string stuck = test::puzzle_text({"#####", "#.@$#", "#####"});

}  // namespace

TEST(ToolsBatch, SolvesAFolderInParallelAndTimesOutTheHardOne) {
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("sample"));
    for (const char* level : {"microban-1.dat", "microban-2.dat"})
        dir.write(std::string("sample/") + level, fixture(level));
    dir.write("sample/endless.dat", test::read_file(SOUKO_FIXTURES "/long/endless.dat"));
    dir.write("sample/stuck.dat", stuck);
    dir.write("sample/notes.txt", "not a puzzle\n");

    // The endless puzzle keeps the solver searching for over half a minute
    // before it gives up; the limit of 1 s kills it first.
    const test::RunResult r = batch(dir, scratch, {"-j", "2", "-t", "1", "--keep", "traces", "sample"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;

    // The table: a row a puzzle in the order of their numbers, a summary.
    const std::vector<std::string> order = {"endless", "microban-1", "microban-2", "stuck"};
    std::vector<std::string> first_cells;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) first_cells.push_back(cells_of(line)[0]);
    EXPECT_EQ(first_cells.size(), 6u);
    first_cells.resize(5);
    EXPECT_EQ(first_cells,
              (std::vector<std::string>{"puzzle", "endless", "microban-1", "microban-2", "stuck"}));
    auto rows = rows_of(r.out);
    EXPECT_EQ(rows["puzzle"],
              (std::vector<std::string>{"puzzle", "outcome", "moves", "pushes", "time", "note"}));
    for (const char* level : {"microban-1", "microban-2"}) {
        const Solve direct = solve_directly(fixture(std::string(level) + ".dat"));
        ASSERT_TRUE(direct.replay.solved) << level;
        const auto& row = rows[level];
        ASSERT_EQ(row.size(), 5u) << level;
        EXPECT_EQ(row[1], "solved");
        EXPECT_EQ(row[2], std::to_string(direct.replay.moves));
        EXPECT_EQ(row[3], std::to_string(direct.replay.pushes));
        EXPECT_EQ(dir.read(std::string("traces/") + level + ".trace"), direct.trace) << level;
    }
    const auto& hard = rows["endless"];
    ASSERT_EQ(hard.size(), 5u);
    EXPECT_EQ(hard[1], "out of time");
    EXPECT_EQ(hard[2], "-");
    EXPECT_GE(seconds_of(hard[4]), 1.0);
    EXPECT_LT(seconds_of(hard[4]), 30.0);
    EXPECT_EQ(rows["stuck"][1], "not solved");
    EXPECT_FALSE(dir.exists("traces/stuck.trace"));
    // The summary: the puzzles, solved, then each other way they ended.
    EXPECT_EQ(summary_lines(r.out),
              (std::vector<std::string>{"sample: 4 puzzles: 2 solved, 1 not solved, 1 out of time"}));
    expect_fits_80_columns(r.out);

    // Progress, not on a terminal: how many at a time, then a line a
    // finished puzzle.
    std::istringstream progress(r.err);
    std::string first;
    std::getline(progress, first);
    EXPECT_EQ(first, "souko-batch: 4 levels, 2 at a time");
    int lines = 0;
    for (std::string line; std::getline(progress, line); ++lines) {
        EXPECT_EQ(line.rfind("[" + std::to_string(lines + 1) + "/4] ", 0), 0u) << line;
    }
    EXPECT_EQ(lines, 4);
    EXPECT_NE(r.err.find("] endless: out of time, "), std::string::npos) << r.err;
    // Every solve's directory is gone, the killed one's too.
    EXPECT_TRUE(empty_dir(scratch.path()));
}

TEST(ToolsBatch, ImportsACollectionOnTheFlyAndSumsUpEachCollection) {
    test::TempDir dir, scratch;
    dir.write("mini.xsb", fixture("microban-1.xsb") + "\n" + "Title: wide\n" + std::string(15, '#') +
                              "\n#@$." + std::string(10, ' ') + "#\n" + std::string(15, '#') + "\n\n" +
                              fixture("microban-44.xsb"));
    fs::create_directory(dir.file("more"));
    dir.write("more/microban-3.dat", fixture("microban-3.dat"));

    const test::RunResult r = batch(dir, scratch, {"mini.xsb", "more"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    auto rows = rows_of(r.out);
    EXPECT_EQ(rows["mini-1"][1], "solved");
    EXPECT_EQ(rows["mini-3"], (std::vector<std::string>{"mini-3", "solved", "1", "1", rows["mini-3"][4]}));
    EXPECT_EQ(rows.count("mini-2"), 0u);
    EXPECT_EQ(rows["microban-3"][1], "solved");
    EXPECT_EQ(summary_lines(r.out),
              (std::vector<std::string>{"mini: 2 puzzles: 2 solved; 1 skipped by the import",
                                        "more: 1 puzzle: 1 solved",
                                        "all: 3 puzzles: 3 solved; 1 skipped by the import"}));
    EXPECT_NE(r.err.find("mini 2 \"wide\": skipped, too big: 15 x 3 cells"), std::string::npos) << r.err;
    EXPECT_TRUE(empty_dir(scratch.path()));

    // Without the refused level every puzzle is solved: exit code 0.
    const test::RunResult all = batch(dir, scratch, {"more"});
    EXPECT_EQ(all.code, 0) << all.out << all.err;
}

TEST(ToolsBatch, SolverFailuresAndBadTracesAreErrors) {
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("set"));
    dir.write("set/two-men.dat", test::puzzle_text({"#####", "#@$.#", "#@  #", "#####"}));
    dir.write("set/microban-44.dat", fixture("microban-44.dat"));
    const test::RunResult refused = batch(dir, scratch, {"-j", "1", "set"});
    EXPECT_EQ(refused.code, 1);
    auto rows = rows_of(refused.out);
    EXPECT_EQ(rows["two-men"],
              (std::vector<std::string>{"two-men", "error", "-", "-", rows["two-men"][4], "solver exit 2"}));
    EXPECT_EQ(rows["microban-44"][1], "solved");

    // A stand-in solver that writes a trace without its CR: the check
    // refuses it, and the table says why.
    dir.write("fake-souko", "#!/bin/sh\nprintf '1\\n' > TRACE.DAT\n");
    chmod(dir.file("fake-souko").c_str(), 0755);
    const test::RunResult bad = batch(dir, scratch, {"--souko", dir.file("fake-souko"), "set"});
    EXPECT_EQ(bad.code, 1);
    rows = rows_of(bad.out);
    // The note does not fit on its row within 80 columns: it stands under it.
    EXPECT_EQ(rows["microban-44"],
              (std::vector<std::string>{"microban-44", "error", "-", "-", rows["microban-44"][4]}));
    EXPECT_NE(
        bad.out.find(rows["microban-44"][4] + "\n    trace refused: format error: line 1: LF without CR "
                                              "before it\n"),
        std::string::npos)
        << bad.out;
    // A trace is judged on the puzzle as the solver's reader reads it: of a
    // puzzle it refuses, none is a solution.
    EXPECT_NE(bad.out.find("\n    trace refused: the puzzle is refused: more than one man\n"),
              std::string::npos)
        << bad.out;
    expect_fits_80_columns(bad.out);
    EXPECT_TRUE(empty_dir(scratch.path()));
}

TEST(ToolsBatch, BadCommandLinesExitWithTwo) {
    test::TempDir dir, scratch;
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{}, "souko-batch: no folder or collection to solve\n"},
        {{"-j", "0", "."}, "souko-batch: -j takes a number from 1 to 1024\n"},
        {{"-t", "0", "."}, "souko-batch: -t takes a number of seconds above 0\n"},
        {{"-t", "1s", "."}, "souko-batch: -t takes a number of seconds above 0\n"},
        {{"--time", "-1", "."}, "souko-batch: --time takes a number of seconds above 0\n"},
        {{"--bogus", "."}, "souko-batch: unknown option --bogus\n"},
        {{"--souko", "/nonexistent/souko", "."},
         "souko-batch: cannot run /nonexistent/souko (see --souko)\n"},
    };
    for (const auto& c : cases) {
        const test::RunResult r = batch(dir, scratch, c.args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, std::string(c.err) + "(souko-batch --help shows the options)\n");
        EXPECT_EQ(r.out, "");
    }
    const test::RunResult missing = batch(dir, scratch, {"missing.xsb"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err.rfind("souko-batch: cannot read missing.xsb: No such file or directory\n", 0), 0u)
        << missing.err;
    const test::RunResult help = batch(dir, scratch, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("-j, --jobs N"), std::string::npos);
}

// How each solve ended, told by the solver's exit code and its last
// messages: real runs for the ends the fixtures reach quickly, a stand-in
// solver that prints the solver's texts for the others.
TEST(ToolsBatch, OutcomesSayHowTheSearchEnded) {
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("real"));
    dir.write("real/not-solved.dat", stuck);
    dir.write("real/table-full.dat", test::read_file(SOUKO_FIXTURES "/microban/microban2-105.dat"));
    dir.write("real/move-stack-full.dat", test::deep_puzzle());
    // A name too long for its column within 80: it stands on its own line.
    const std::string long_name = "a-level-whose-name-takes-more-room-than-the-table-has";
    dir.write("real/" + long_name + ".dat", fixture("microban-1.dat"));
    const test::RunResult real = batch(dir, scratch, {"--time", "60", "real"});
    EXPECT_EQ(real.code, 1) << real.err;
    auto rows = rows_of(real.out);
    EXPECT_EQ(rows["not-solved"][1], "not solved");
    EXPECT_EQ(rows["table-full"][1], "table full");
    EXPECT_EQ(rows["move-stack-full"][1], "move stack full");
    EXPECT_NE(real.out.find("\n" + long_name + "\n "), std::string::npos) << real.out;
    EXPECT_EQ(summary_lines(real.out),
              (std::vector<std::string>{
                  "real: 4 puzzles: 1 solved, 1 not solved, 1 table full, 1 move stack full"}));
    expect_fits_80_columns(real.out);

    const std::string memory = test::sjis("メモリが足りませんでした。 あしからず。\n");
    const struct {
        const char* name;
        std::string out;
        int code;
        std::vector<std::string> row;  ///< outcome and note
    } cases[] = {
        {"given-up", test::unsolved_text(), 0, {"not solved"}},
        {"trail", test::sjis("man_mem[] が溢れました。 \n\n") + memory, 0, {"trail full"}},
        {"stack", test::sjis("step_mem[] が溢れました。 \n\n") + memory, 0, {"move stack full"}},
        {"table",
         test::sjis("\nmem_item[]が溢れました。 仕様なのでこれ以上は無理です。\n"),
         2,
         {"table full"}},
        {"memory", memory, 0, {"error", "memory exhausted"}},
        {"data", test::sjis("データエラーが発生しました。\n"), 0, {"error", "data error"}},
        {"block",
         test::sjis("man_mem[]の確保に失敗しました。\n"),
         5,
         {"error", "a block cannot be allocated"}},
        {"node-file",
         "item_mem_get error[lseek]" + test::sjis("item_mem_nextの取得に失敗しました２。\n"),
         5,
         {"error", "the node file cannot grow"}},
        {"silent", "", 0, {"error", "no trace and no outcome message"}},
        {"crash", "", 3, {"error", "solver exit 3"}},
    };
    fs::create_directory(dir.file("fake"));
    std::string script = "#!/bin/sh\ncase $(head -c 1 SOUKO.DAT) in\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        dir.write(std::string("fake/") + cases[i].name + ".dat", std::to_string(i));
        dir.write("out-" + std::to_string(i), test::banner() + test::file_line() + cases[i].out);
        script += std::to_string(i) + ") cat '" + dir.file("out-" + std::to_string(i)) + "'; exit " +
                  std::to_string(cases[i].code) + ";;\n";
    }
    dir.write("fake-souko", script + "esac\n");
    chmod(dir.file("fake-souko").c_str(), 0755);
    const test::RunResult fake = batch(dir, scratch, {"--souko", dir.file("fake-souko"), "fake"});
    EXPECT_EQ(fake.code, 1) << fake.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_of(fake.out, c.name), c.row);
    }
    EXPECT_EQ(summary_lines(fake.out),
              (std::vector<std::string>{
                  "fake: 10 puzzles: 0 solved, 1 not solved, 1 table full, 1 move stack full, "
                  "1 trail full, 6 error"}));
    expect_fits_80_columns(fake.out);
    EXPECT_TRUE(empty_dir(scratch.path()));
}

// --extended solves with -x: the puzzles that stop at a full table, move
// stack or trail without it are solved, and every trace replays.
TEST(ToolsBatch, ExtendedSolvesWhatAFullStoreStops) {
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("full"));
    dir.write("full/table.dat", test::read_file(SOUKO_FIXTURES "/microban/microban2-105.dat"));
    dir.write("full/move-stack.dat", test::deep_puzzle());
    dir.write("full/trail.dat", test::long_trail_puzzle());
    const test::RunResult fixed = batch(dir, scratch, {"full"});
    EXPECT_EQ(fixed.code, 1) << fixed.err;
    EXPECT_EQ(summary_lines(fixed.out),
              (std::vector<std::string>{
                  "full: 3 puzzles: 0 solved, 1 table full, 1 move stack full, 1 trail full"}));

    const test::RunResult grown = batch(dir, scratch, {"--extended", "--keep", dir.file("kept"), "full"});
    EXPECT_EQ(grown.code, 0) << grown.err;
    EXPECT_EQ(summary_lines(grown.out), (std::vector<std::string>{"full: 3 puzzles: 3 solved"}));
    for (const char* name : {"table", "move-stack", "trail"}) {
        SCOPED_TRACE(name);
        const std::string puzzle = dir.read(std::string("full/") + name + ".dat");
        const test::Replay r = test::replay(puzzle, dir.read(std::string("kept/") + name + ".trace"));
        EXPECT_TRUE(r.format_ok && r.moves_ok && r.solved) << r.error;
    }
    EXPECT_TRUE(empty_dir(scratch.path()));
}

TEST(ToolsBatch, NoLevelFoundIsAnError) {
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("empty"));
    dir.write("empty/notes.txt", "not a puzzle\n");
    dir.write("notes.xsb", "Just notes, no board.\n");
    fs::create_directory(dir.file("good"));
    dir.write("good/microban-1.dat", fixture("microban-1.dat"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"empty"}, "souko-batch: no puzzle file (*.dat) in empty\n"},
        {{"notes.xsb"}, "souko-batch: no level found in notes.xsb\n" + std::string(tools::level_form_text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const test::RunResult r = batch(dir, scratch, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Beside an input that has puzzles: those are solved, the exit code is 2.
    const test::RunResult mixed = batch(dir, scratch, {"notes.xsb", "good"});
    EXPECT_EQ(mixed.code, 2);
    EXPECT_EQ(rows_of(mixed.out)["microban-1"][1], "solved");
    EXPECT_EQ(summary_lines(mixed.out), (std::vector<std::string>{"good: 1 puzzle: 1 solved"}));
    EXPECT_TRUE(empty_dir(scratch.path()));
}

namespace {

// The other two tools read the solutions file back, so its format is checked by programs other
// than the one that wrote it.
const std::string check_bin = SOUKO_TOOLS_DIR "/souko-check";
const std::string import_bin = SOUKO_TOOLS_DIR "/souko-import";

/// Microban 1, 5 and 44 and the stuck puzzle in dir/set.
void write_set(const test::TempDir& dir) {
    fs::create_directory(dir.file("set"));
    for (const char* level : {"microban-1.dat", "microban-5.dat", "microban-44.dat"})
        dir.write(std::string("set/") + level, fixture(level));
    dir.write("set/stuck.dat", stuck);
}

/// The solutions file of the set for the given headings and solutions of
/// Microban 1, 5 and 44; the stuck puzzle has none.
std::string set_file(const std::string& one, const std::string& five, const std::string& duh) {
    // Level 5 stands before level 44: the order follows the numbers, not the text. The unsolved
    // puzzle comes last with its board alone, without a heading or an empty line after it.
    return "microban-1\n####\n# .#\n#  ###\n#*@  #\n#  $ #\n#  ###\n####\n\n" + one +
           "\n\nmicroban-5\n #######\n #     #\n # .$. #\n## $@$ #\n#  .$. #\n#      #\n########\n\n" + five +
           "\n\nmicroban-44\n#####\n#@$.#\n#####\n\n" + duh + "\n\nstuck\n#####\n#.@$#\n#####\n";
}

}  // namespace

TEST(ToolsBatch, SolutionsGoIntoOneCollectionFileOptimisedByDefault) {
    test::TempDir dir, scratch;
    write_set(dir);
    const test::RunResult r = batch(dir, scratch, {"-j", "2", "--solutions", "set.sok", "set"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;  // the stuck puzzle is not solved
    EXPECT_EQ(dir.read("set.sok"),
              set_file("Solution/Pushes (33 moves, 8 pushes, optimal)\ndlUrrrdLullddrUluRuulDrddrruLdlUU",
                       "Solution/Pushes (27 moves, 6 pushes, optimal)\nLulDuurrrdLrrddlUlldRdllluR",
                       "Solution/Pushes (1 moves, 1 pushes, optimal)\nR"));

    // The table: the solver's moves and pushes, then the optimised ones.
    const Solve five = solve_directly(fixture("microban-5.dat"));
    auto rows = rows_of(r.out);
    EXPECT_EQ(rows["microban-5"], (std::vector<std::string>{
                                      "microban-5", "solved", std::to_string(five.replay.moves),
                                      std::to_string(five.replay.pushes), "27", "6", rows["microban-5"][6]}));
    EXPECT_EQ(rows["stuck"],
              (std::vector<std::string>{"stuck", "not solved", "-", "-", "-", "-", rows["stuck"][6]}));
    EXPECT_NE(r.out.find("  solver      optimised\npuzzle "), std::string::npos) << r.out;
    const std::vector<std::string> summary = summary_lines(r.out);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].rfind("set: 4 puzzles: 3 solved, 1 not solved; solutions of ", 0), 0u) << summary[0];
    EXPECT_NE(summary[0].find(" pushes optimised to 61 and 15 in "), std::string::npos) << summary[0];
    expect_fits_80_columns(r.out);
    EXPECT_TRUE(empty_dir(scratch.path()));

    // It reads back, names and all: souko-check replays every solution on
    // its level, souko-import gives back the puzzle files, and a batch over
    // the file solves the same levels under the same names, in its order.
    const test::RunResult check = test::run_program(check_bin, {check_bin, "set.sok"}, dir.path());
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.out,
              "microban-1: solved, 33 moves, 8 pushes\nmicroban-5: solved, 27 moves, 6 pushes\n"
              "microban-44: solved, 1 moves, 1 pushes\nstuck: no solution\n"
              "4 levels: 3 solutions solved, 0 not; 1 level without a solution\n");
    const test::RunResult import =
        test::run_program(import_bin, {import_bin, "-o", "back", "set.sok"}, dir.path());
    EXPECT_EQ(import.code, 0) << import.err;
    EXPECT_EQ(import.out, "back/microban-1.dat\nback/microban-5.dat\nback/microban-44.dat\nback/stuck.dat\n");
    const struct {
        const char* file;
        std::string original;
    } back[] = {{"back/microban-1.dat", fixture("microban-1.dat")},
                {"back/microban-5.dat", fixture("microban-5.dat")},
                {"back/microban-44.dat", fixture("microban-44.dat")},
                {"back/stuck.dat", stuck}};
    for (const auto& b : back) {
        // The name line above the board comes back as the title comment.
        const std::string got = dir.read(b.file);
        EXPECT_EQ(got.substr(got.find("\r\n") + 2), b.original.substr(b.original.find("4444"))) << b.file;
    }
    const test::RunResult again = batch(dir, scratch, {"-j", "2", "set.sok"});
    EXPECT_EQ(again.code, 1);
    std::vector<std::string> names;
    std::istringstream table(again.out.substr(0, again.out.find("\n\n")));
    for (std::string line; std::getline(table, line);) names.push_back(cells_of(line)[0]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"puzzle", "microban-1", "microban-5", "microban-44", "stuck"}));
}

TEST(ToolsBatch, SolutionsStayTheSolversOnRequestOrWhenTheOptimiserFails) {
    test::TempDir dir, scratch;
    write_set(dir);
    const Solve one = solve_directly(fixture("microban-1.dat"));
    const Solve five = solve_directly(fixture("microban-5.dat"));
    const auto raw_heading = [](const Solve& s) {
        return "Solution (" + std::to_string(s.replay.moves) + " moves, " + std::to_string(s.replay.pushes) +
               " pushes)";
    };
    const auto lurd_of = [&](const std::string& name, const Solve& s) {
        dir.write("t.trace", s.trace);
        const test::RunResult r =
            test::run_program(check_bin, {check_bin, "set/" + name, "t.trace"}, dir.path());
        const std::size_t at = r.out.find("solution: ") + 10;
        std::string lurd = r.out.substr(at, r.out.find('\n', at) - at), lines;
        for (std::size_t k = 0; k < lurd.size(); k += 70) lines += (k ? "\n" : "") + lurd.substr(k, 70);
        return lines;
    };
    const std::string raw_file = set_file(raw_heading(one) + "\n" + lurd_of("microban-1.dat", one),
                                          raw_heading(five) + "\n" + lurd_of("microban-5.dat", five),
                                          "Solution (1 moves, 1 pushes)\nR");

    const test::RunResult raw = batch(dir, scratch, {"--solutions", "raw.sok", "--raw", "set"});
    EXPECT_EQ(raw.code, 1);
    EXPECT_EQ(dir.read("raw.sok"), raw_file);
    EXPECT_EQ(rows_of(raw.out)["microban-5"].size(), 5u) << raw.out;  // no optimised columns
    EXPECT_EQ(test::run_program(check_bin, {check_bin, "raw.sok"}, dir.path()).code, 0);

    // An optimiser that fails keeps the solver's solution, with a note.
    dir.write("failing", "#!/bin/sh\necho 'no luck' >&2\nexit 3\n");
    chmod(dir.file("failing").c_str(), 0755);
    const test::RunResult failed =
        batch(dir, scratch, {"-j", "1", "--optimise", dir.file("failing"), "--solutions", "kept.sok", "set"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(dir.read("kept.sok"), raw_file);
    auto rows = rows_of(failed.out);
    EXPECT_EQ(rows["microban-44"], (std::vector<std::string>{"microban-44", "solved", "1", "1", "-", "-",
                                                             rows["microban-44"][6]}));
    // The note stands under each solved row: it does not fit on it.
    std::size_t notes = 0;
    for (std::size_t at = 0;
         (at = failed.out.find(" s\n    optimiser exit 3: no luck\n", at)) != std::string::npos; ++at)
        ++notes;
    EXPECT_EQ(notes, 3u) << failed.out;
    EXPECT_TRUE(empty_dir(scratch.path()));

    // Fewest moves first.
    const test::RunResult moves = batch(dir, scratch, {"--solutions", "moves.sok", "--moves", "set"});
    EXPECT_EQ(moves.code, 1);
    EXPECT_NE(dir.read("moves.sok").find("\nSolution/Moves (25 moves, 8 pushes, optimal)\n"),
              std::string::npos);

    const struct {
        std::vector<std::string> args;
        const char* err;
    } refused[] = {
        {{"--raw", "set"}, "souko-batch: --raw and --moves go with --solutions\n"},
        {{"--moves", "set"}, "souko-batch: --raw and --moves go with --solutions\n"},
        {{"--solutions", "x.sok", "--raw", "--moves", "set"},
         "souko-batch: --raw keeps the solver's solutions; --moves optimises them\n"},
        {{"--solutions", "x.sok", "--optimise", "/nonexistent/opt", "set"},
         "souko-batch: cannot run /nonexistent/opt (see --optimise, --raw)\n"},
        {{"--solutions", "", "set"}, "souko-batch: --solutions takes a path\n"},
    };
    for (const auto& c : refused) {
        const test::RunResult r = batch(dir, scratch, c.args);
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, std::string(c.err) + "(souko-batch --help shows the options)\n");
        EXPECT_FALSE(dir.exists("x.sok"));
    }
    const test::RunResult unwritable = batch(dir, scratch, {"--solutions", "no/such/dir/x.sok", "set"});
    EXPECT_EQ(unwritable.code, 2);
    EXPECT_NE(unwritable.err.find("souko-batch: cannot write no/such/dir/x.sok: No such file or directory\n"),
              std::string::npos)
        << unwritable.err;
}

// The installed programs: cmake --install puts the solver and every
// companion into P/bin, and souko-batch run from there finds the solver
// beside it and solves.
TEST(ToolsBatch, InstalledIntoAPrefixItFindsTheSolverBesideIt) {
    test::TempDir prefix, dir, scratch;
    const test::RunResult install = test::run_program(
        SOUKO_CMAKE, {SOUKO_CMAKE, "--install", SOUKO_BUILD_DIR, "--prefix", prefix.path()}, dir.path());
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    std::vector<std::string> installed;
    for (const auto& entry : fs::directory_iterator(prefix.file("bin")))
        installed.push_back(entry.path().filename().string());
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, (std::vector<std::string>{"souko", "souko-batch", "souko-check", "souko-import",
                                                   "souko-optimise", "souko-solve", "souko-view"}));

    dir.write("microban-1.dat", fixture("microban-1.dat"));
    const std::string installed_batch = prefix.file("bin/souko-batch");
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const test::RunResult r =
        test::run_program(installed_batch, {installed_batch, "-j", "1", "."}, dir.path());
    unsetenv("TMPDIR");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(rows_of(r.out)["microban-1"].size(), 6u) << r.out;
    EXPECT_EQ(rows_of(r.out)["microban-1"][1], "solved");
    EXPECT_EQ(rows_of(r.out)["microban-1"][2], "souko");
    // The general engine beside it too: a level too wide for the solver.
    dir.write("wide.xsb", "######################\n#@ $               . #\n######################\n");
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const test::RunResult wide =
        test::run_program(installed_batch, {installed_batch, "wide.xsb"}, dir.path());
    unsetenv("TMPDIR");
    EXPECT_EQ(wide.code, 0) << wide.out << wide.err;
    EXPECT_EQ(rows_of(wide.out)["wide-1"][2], "souko-solve") << wide.out;
}

// On a terminal the progress is one line, drawn over itself: levels done of
// all, solved, the level being solved longest, the time left; never a line
// end, and the line is gone when the table comes.
TEST(ToolsBatch, ProgressOnATerminalIsOneLineDrawnOverItself) {
    REQUIRE_PSEUDO_TERMINAL();
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("set"));
    dir.write("set/endless.dat", test::read_file(SOUKO_FIXTURES "/long/endless.dat"));
    for (const char* level : {"microban-1.dat", "microban-44.dat"})
        dir.write(std::string("set/") + level, fixture(level));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_name = ptsname(master);
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ioctl(master, TIOCSWINSZ, &ws);
    fcntl(master, F_SETFL, O_NONBLOCK);
    setenv("TMPDIR", scratch.path().c_str(), 1);
    // Standard error on the terminal, standard output a pipe as ever.
    const test::RunResult r = test::run_program_prepared(
        batch_bin, {batch_bin, "--souko-only", "-j", "1", "-t", "1.5", "set"}, dir.path(), [&slave_name] {
            const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0 || dup2(slave, 2) < 0) _exit(125);
        });
    unsetenv("TMPDIR");
    std::string screen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, static_cast<std::size_t>(n));
    close(master);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(rows_of(r.out)["endless"][1], "out of time");

    EXPECT_EQ(screen.find('\n'), std::string::npos) << screen;
    ASSERT_GE(screen.size(), 4u);
    EXPECT_EQ(screen.substr(screen.size() - 4), "\r\x1b[K");
    const std::regex line(
        R"(\[[0-3]/3\] [0-2] solved, 1 at a time(; longest [a-z0-9-]+ [0-9]+( h [0-9]+)? (s|min))?(; about [0-9]+( h [0-9]+)? (s|min) left)?)");
    std::vector<std::string> lines;
    for (std::size_t at = 0; (at = screen.find("\r\x1b[K", at)) != std::string::npos;) {
        at += 4;
        const std::string l = screen.substr(at, screen.find('\r', at) - at);
        if (l.empty()) continue;
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        lines.push_back(l);
    }
    // The endless one is seen running, and, once it is done, the time left.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("[0/3] 0 solved, 1 at a time; longest endless 1 s", 0) == 0;
    })) << screen;
}

// Without -j, a solve for every CPU the batch may run on: its affinity, not
// the machine's count.
TEST(ToolsBatch, JobsDefaultToTheCpusOfTheAffinity) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one CPU only: nothing to tell apart";
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("set"));
    for (const char* name : {"a.dat", "b.dat", "c.dat"})
        dir.write(std::string("set/") + name, fixture("microban-44.dat"));
    const struct {
        int cpus;
        std::vector<std::string> args;
        const char* first;
    } cases[] = {
        {1, {}, "souko-batch: 3 levels, 1 at a time"},
        {2, {}, "souko-batch: 3 levels, 2 at a time"},
        {1, {"-j", "3"}, "souko-batch: 3 levels, 3 at a time"},
        {2, {"-j", "5"}, "souko-batch: 3 levels, 3 at a time"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{batch_bin};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("set");
        setenv("TMPDIR", scratch.path().c_str(), 1);
        const test::RunResult r = test::run_program_prepared(batch_bin, args, dir.path(), [&mine, &c] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < c.cpus; ++cpu)
                if (CPU_ISSET(cpu, &mine)) {
                    CPU_SET(cpu, &some);
                    ++n;
                }
            if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(125);
        });
        unsetenv("TMPDIR");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first) << c.cpus;
    }
}

// ---------------------------------------------------------------------------
// The batch under hostile conditions: signals, a full disk, a second run,
// its own inputs as its output, and links planted by another user.

namespace {

/// A stand-in solver: for a puzzle whose file begins with 'q' it waits
/// until the others have started and ends at once; every other one notes
/// its pid in $PIDS and sleeps, in the solver's own process.
const char* const sleeping_solver =
    "#!/bin/sh\n"
    "case $(head -c 1 SOUKO.DAT) in\n"
    "q) while [ $(wc -l < \"$PIDS\") -lt 2 ]; do sleep 0.05; done; exit 0;;\n"
    "*) echo $$ >> \"$PIDS\"; exec sleep 100;;\n"
    "esac\n";

void make_executable(const test::TempDir& dir, const std::string& name, const std::string& text) {
    dir.write(name, text);
    chmod(dir.file(name).c_str(), 0755);
}

/// The pids the stand-in solver noted.
std::vector<pid_t> noted_pids(const test::TempDir& dir) {
    std::vector<pid_t> pids;
    std::istringstream in(dir.exists("pids") ? dir.read("pids") : "");
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
}

/// A batch started in the background in dir, its temporary folders in
/// scratch, the stand-in solver's pids noted in dir/pids; its standard
/// output and error go to the files out and err in dir, or, with
/// head_output, to a pipe that `head -1` reads: its first line, then the
/// pipe closed.
class BackgroundBatch {
public:
    BackgroundBatch(const test::TempDir& dir, const test::TempDir& scratch, std::vector<std::string> args,
                    bool head_output = false) {
        args.insert(args.begin(), batch_bin);
        int out[2] = {-1, -1};
        if (head_output && pipe(out) != 0) ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            test::default_signals();
            setenv("TMPDIR", scratch.path().c_str(), 1);
            setenv("PIDS", dir.file("pids").c_str(), 1);
            const int o =
                head_output ? out[1] : open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e =
                head_output ? out[1] : open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(dir.path().c_str()) != 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            if (head_output) close(out[0]);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(batch_bin.c_str(), argv.data());
            _exit(127);
        }
        if (head_output) {
            close(out[1]);
            char c = 0;
            while (read(out[0], &c, 1) == 1 && c != '\n') {
            }
            close(out[0]);
        }
    }
    ~BackgroundBatch() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    /// True once the stand-in solver has noted n pids (10 s at the most).
    bool started(const test::TempDir& dir, std::size_t n) const {
        for (int i = 0; i < 1000; ++i) {
            if (noted_pids(dir).size() >= n) return true;
            usleep(10000);
        }
        return false;
    }
    void signal(int sig) const { kill(pid_, sig); }
    /// Its exit code, 128 + the signal that ended it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

// No solve outlives the batch, whatever signal ends it: a closed output
// (SIGPIPE, as under `| head -1`), SIGUSR1, SIGALRM and the others end the
// solves and remove their folders; so does SIGKILL, which leaves the batch
// no time, through its keeper.
TEST(ToolsBatch, NoSolveOutlivesTheBatchWhateverSignalEndsIt) {
    const struct {
        int sig;
        bool head_output;
        int code;
    } cases[] = {
        {SIGPIPE, true, 128 + SIGPIPE},  {SIGUSR1, false, 128 + SIGUSR1}, {SIGALRM, false, 128 + SIGALRM},
        {SIGTERM, false, 128 + SIGTERM}, {SIGHUP, false, 128 + SIGHUP},   {SIGKILL, false, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        test::TempDir dir, scratch;
        make_executable(dir, "fake-souko", sleeping_solver);
        fs::create_directory(dir.file("set"));
        for (const char* name : {"a.dat", "b.dat"}) dir.write(std::string("set/") + name, "sleep");
        // Under `| head -1` a solve that ends makes the progress line that
        // meets the closed pipe.
        if (c.head_output) dir.write("set/quick.dat", "quick");
        std::vector<pid_t> pids;
        {
            BackgroundBatch b(dir, scratch,
                              {"-j", "3", "-t", "100", "--souko", dir.file("fake-souko"), "set"},
                              c.head_output);
            ASSERT_TRUE(b.started(dir, 2));
            pids = noted_pids(dir);
            // A closed output ends the batch at its next progress line.
            if (!c.head_output) b.signal(c.sig);
            EXPECT_EQ(b.wait(), c.code);
        }
        // The keeper ends the solves of a batch killed outright a moment later.
        for (int i = 0; i < 200 && (test::process_alive(pids[0]) || test::process_alive(pids[1]) ||
                                    !fs::is_empty(scratch.path()));
             ++i)
            usleep(10000);
        for (const pid_t pid : pids) {
            EXPECT_FALSE(test::process_alive(pid)) << pid;
            kill(pid, SIGKILL);  // none left behind by a failure
        }
        EXPECT_TRUE(fs::is_empty(scratch.path()));
        if (c.sig == SIGUSR1) {
            EXPECT_EQ(dir.read("err"),
                      "souko-batch: 2 levels, 2 at a time\nsouko-batch: stopped by signal 10\n");
        }
    }
}

// A disk that fills while the batch runs cannot make a failed write a
// success: the trace is judged in the batch itself, not through a report
// written to the full disk.
TEST(ToolsBatch, ATemporaryFolderThatFillsUpMakesNoFalseSolution) {
    REQUIRE_MOUNT_NAMESPACE();
    test::TempDir dir, mount_point;
    const Solve one = solve_directly(fixture("microban-1.dat"));
    dir.write("trace", one.trace);
    // The solver's trace, then a full disk.
    make_executable(
        dir, "filling-souko",
        "#!/bin/sh\ncp '" + dir.file("trace") + "' TRACE.DAT\ncat /dev/zero > filler 2>/dev/null\nexit 0\n");
    fs::create_directory(dir.file("set"));
    dir.write("set/microban-1.dat", fixture("microban-1.dat"));
    const test::RunResult r = test::with_tmpfs(mount_point.path(), "size=256k", [&] {
        setenv("TMPDIR", mount_point.path().c_str(), 1);
        const test::RunResult inner = test::run_program(batch_bin,
                                                        {batch_bin, "--souko", dir.file("filling-souko"),
                                                         "--raw", "--solutions", dir.file("set.sok"), "set"},
                                                        dir.path());
        std::printf("%d\n%s", inner.code, inner.out.c_str());
    });
    EXPECT_EQ(r.out.substr(0, 2), "0\n") << r.out;
    const auto row = rows_of(r.out)["microban-1"];
    ASSERT_EQ(row.size(), 6u) << r.out;
    EXPECT_EQ(row[1], "solved");
    EXPECT_EQ(row[2], "souko");
    EXPECT_EQ(row[3], std::to_string(one.replay.moves));
    EXPECT_EQ(row[4], std::to_string(one.replay.pushes));
    // The same file as a run of the solver itself on a disk with room.
    test::TempDir scratch;
    ASSERT_EQ(batch(dir, scratch, {"--raw", "--solutions", "reference.sok", "set"}).code, 0);
    EXPECT_EQ(dir.read("set.sok"), dir.read("reference.sok"));
}

// The solutions file is claimed before the solves: a second batch that
// names it is refused at once, a file that is one of the run's inputs is
// refused, and a disk too full for it leaves the file there whole.
TEST(ToolsBatch, TheSolutionsFileIsNeverCutNorSharedNorAnInput) {
    test::TempDir dir, scratch;
    make_executable(dir, "fake-souko", sleeping_solver);
    write_set(dir);
    dir.write("held.sok", "the older solutions\n");
    fs::create_directory(dir.file("slow"));
    for (const char* name : {"a.dat", "b.dat"}) dir.write(std::string("slow/") + name, "sleep");
    {
        BackgroundBatch first(
            dir, scratch, {"--souko", dir.file("fake-souko"), "--raw", "--solutions", "held.sok", "slow"});
        ASSERT_TRUE(first.started(dir, 2));
        const test::RunResult second = batch(dir, scratch, {"--raw", "--solutions", "held.sok", "set"});
        EXPECT_EQ(second.code, 2);
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(second.err, "souko-batch: cannot write held.sok: another run is writing it\n");
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(), 128 + SIGTERM);
    }
    EXPECT_EQ(dir.read("held.sok"), "the older solutions\n");
    for (const pid_t pid : noted_pids(dir)) kill(pid, SIGKILL);

    dir.write("col.xsb", fixture("microban-1.xsb") + "\nNote: kept\n");
    ASSERT_EQ(link(dir.file("col.xsb").c_str(), dir.file("other-name.xsb").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        const char* err;
    } inputs[] = {
        {{"--solutions", "col.xsb", "col.xsb"},
         "souko-batch: cannot write col.xsb: it is one of the inputs of this run\n"},
        {{"--solutions", "other-name.xsb", "col.xsb"},
         "souko-batch: cannot write other-name.xsb: it is one of the inputs of this run\n"},
        {{"--solutions", "set/microban-5.dat", "set"},
         "souko-batch: cannot write set/microban-5.dat: it is one of the inputs of this run\n"},
        {{"--report", "col.xsb", "col.xsb"},
         "souko-batch: cannot write col.xsb: it is one of the inputs of this run\n"},
    };
    for (const auto& c : inputs) {
        SCOPED_TRACE(c.err);
        const test::RunResult r = batch(dir, scratch, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.read("col.xsb"), fixture("microban-1.xsb") + "\nNote: kept\n");
    EXPECT_EQ(dir.read("set/microban-5.dat"), fixture("microban-5.dat"));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(ToolsBatch, OnAFullDiskTheOlderSolutionsFileStaysWhole) {
    REQUIRE_MOUNT_NAMESPACE();
    test::TempDir dir, scratch, mount_point;
    dir.write("microban-44.dat", fixture("microban-44.dat"));
    const test::RunResult r = test::with_tmpfs(mount_point.path(), "size=64k", [&] {
        const std::string target = mount_point.path() + "/all.sok";
        test::write_file(target, "the older solutions\n");
        test::fill_up(mount_point.path(), 0);
        setenv("TMPDIR", scratch.path().c_str(), 1);
        const test::RunResult inner = test::run_program(
            batch_bin, {batch_bin, "--raw", "--solutions", target, "microban-44.dat"}, dir.path());
        std::printf("%d|%s|%s|", inner.code, inner.err.c_str(), test::read_file(target).c_str());
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(mount_point.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) std::printf(" %s", name.c_str());
    });
    const std::string target = mount_point.path() + "/all.sok";
    EXPECT_EQ(
        std::regex_replace(r.out, std::regex("[0-9]+\\.[0-9][0-9] s"), "T s"),
        "2|souko-batch: 1 level, 1 at a time\n[1/1] microban-44: solved by souko, 1 moves, 1 pushes, T s\n"
        "souko-batch: cannot write " +
            target + ": No space left on device\n|the older solutions\n| all.sok filler")
        << r.out;
}

// In a folder others can write to, --solutions, --keep and a kept trace
// follow no link another user planted there, and what it names is left as
// it was.
TEST(ToolsBatch, OutputsFollowNoLinkPlantedInAFolderOthersCanWriteTo) {
    test::TempDir dir, scratch;
    dir.write("microban-44.dat", fixture("microban-44.dat"));
    dir.write("victim", "root's own\n");
    fs::create_directories(dir.file("roots-folder"));
    fs::create_directory(dir.file("shared"));
    chmod(dir.file("shared").c_str(), 01777);
    fs::create_directory(dir.file("shared/keep"));
    chmod(dir.file("shared/keep").c_str(), 01777);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("shared/all.sok").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("roots-folder").c_str(), dir.file("shared/traces").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("shared/keep/microban-44.trace").c_str()), 0);
    const std::string planted = "it is a link, in a folder that other users can write to";

    const test::RunResult solutions =
        batch(dir, scratch, {"--raw", "--solutions", "shared/all.sok", "microban-44.dat"});
    EXPECT_EQ(solutions.code, 2);
    EXPECT_EQ(solutions.err, "souko-batch: cannot write shared/all.sok: " + planted + "\n");
    const test::RunResult keep = batch(dir, scratch, {"--keep", "shared/traces/mine", "microban-44.dat"});
    EXPECT_EQ(keep.code, 2);
    EXPECT_EQ(keep.err, "souko-batch: cannot make shared/traces/mine: " + planted +
                            "\n(souko-batch --help shows the options)\n");
    const test::RunResult kept = batch(dir, scratch, {"--keep", "shared/keep", "microban-44.dat"});
    EXPECT_EQ(kept.code, 0);
    EXPECT_NE(kept.err.find("souko-batch: cannot keep the trace of microban-44: " + planted + "\n"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(dir.read("victim"), "root's own\n");
    EXPECT_TRUE(fs::is_empty(dir.file("roots-folder")));
    EXPECT_TRUE(fs::is_symlink(dir.file("shared/all.sok")));
}

namespace {

// 20 x 6, wider than the solver's board: two boxes to push right.
const std::string wide =
    "####################\n#                  #\n# $ .            @ #\n"
    "#                  #\n# $ .              #\n####################\n";
// The same with a box in a corner: no solution.
const std::string wide_dead =
    "####################\n#                  #\n#$  .            @ #\n"
    "#                  #\n# $ .              #\n####################\n";

/// The outcome of a level in the table with the program's column, and its
/// note when it has one: on its row, or on the indented lines under it.
std::vector<std::string> routed_outcome(const std::string& out, const std::string& name) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto cells = cells_of(line);
        if (cells.empty() || cells[0] != name) continue;
        std::vector<std::string> got{cells[1]};
        if (cells.size() > 6) got.push_back(cells[6]);
        for (std::string next; std::getline(in, next) && next.rfind("    ", 0) == 0;)
            got.size() == 1 ? got.push_back(next.substr(4)) : (void)(got[1] += " " + next.substr(4));
        return got;
    }
    return {};
}

/// The first cells of the table's rows, in order, the heads' first.
std::vector<std::string> table_names(const std::string& out) {
    std::vector<std::string> names;
    std::istringstream in(out.substr(0, out.find("\n\n")));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    ", 0) != 0) names.push_back(cells_of(line)[0]);
    return names;
}

}  // namespace

// A level that fits goes to the solver first, one it does not solve and one
// that does not fit to the general engine; --souko-only is the run before it.
TEST(ToolsBatch, EveryLevelGoesToTheSolverThatCanTakeItAndTheGeneralEngineTakesTheRest) {
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("small"));
    dir.write("small/microban-44.dat", fixture("microban-44.dat"));
    dir.write("small/microban2-105.dat", fixture("microban2-105.dat"));  // the solver's table fills
    dir.write("small/stuck.dat", stuck);
    // Levels of three sizes in one collection, the last solved as it stands.
    dir.write("sizes.xsb", "; 1\n#####\n#@$.#\n#####\n\n; 2\n" + wide + "\n; 3\n" + wide_dead +
                               "\n; 4\n#####\n#@ *#\n#####\n");
    const test::RunResult r =
        routed(dir, scratch, {"-j", "2", "--solutions", "all.sok", "small", "sizes.xsb"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(table_names(r.out), (std::vector<std::string>{"puzzle", "microban-44", "microban2-105", "stuck",
                                                            "sizes-1", "sizes-2", "sizes-3", "sizes-4"}));
    auto rows = rows_of(r.out);
    // The figures of the solutions kept, optimised.
    EXPECT_EQ(rows["puzzle"],
              (std::vector<std::string>{"puzzle", "outcome", "by", "moves", "pushes", "time", "note"}));
    const auto outcome = [&](const std::string& name) {
        const auto& row = rows[name];
        return std::vector<std::string>{row[1], row[2]};
    };
    EXPECT_EQ(outcome("microban-44"), (std::vector<std::string>{"solved", "souko"}));
    EXPECT_EQ(outcome("microban2-105"), (std::vector<std::string>{"solved", "souko-solve"}));
    EXPECT_EQ(outcome("stuck"), (std::vector<std::string>{"no solution (proved)", "-"}));
    EXPECT_EQ(outcome("sizes-1"), (std::vector<std::string>{"solved", "souko"}));
    EXPECT_EQ(outcome("sizes-2"), (std::vector<std::string>{"solved", "souko-solve"}));
    EXPECT_EQ(outcome("sizes-3"), (std::vector<std::string>{"no solution (proved)", "-"}));
    EXPECT_EQ(outcome("sizes-4"), (std::vector<std::string>{"solved", "souko-solve"}));
    EXPECT_EQ(rows["sizes-4"][3], "0");
    // What the solver made of a level the general engine took is noted.
    EXPECT_NE(r.out.find("  souko: table full\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  souko: not solved\n"), std::string::npos) << r.out;
    const std::vector<std::string> summary = summary_lines(r.out);
    ASSERT_EQ(summary.size(), 3u) << r.out;
    for (const auto& [line, start] :
         {std::pair{0, "small: 3 puzzles: 2 solved (1 by souko, 1 by souko-solve), 1 no solution (proved); "},
          {1, "sizes: 4 puzzles: 3 solved (1 by souko, 2 by souko-solve), 1 no solution (proved); "},
          {2, "all: 7 puzzles: 5 solved (2 by souko, 3 by souko-solve), 2 no solution (proved); "}})
        EXPECT_EQ(summary[line].rfind(std::string(start) + "solutions of ", 0), 0u) << summary[line];
    expect_fits_80_columns(r.out);
    EXPECT_TRUE(empty_dir(scratch.path()));

    // Every level of any size is in the solutions file, and reads back.
    const std::string sok = dir.read("all.sok");
    EXPECT_NE(sok.find("\nsizes-2\n" + wide + "Title: 2\n\nSolution/Pushes ("), std::string::npos) << sok;
    const std::string last = "\nsizes-4\n#####\n#@ *#\n#####\nTitle: 4\n\nSolution (0 moves, 0 pushes)\n";
    EXPECT_EQ(sok.substr(sok.size() - std::min(sok.size(), last.size())), last) << sok;
    const test::RunResult check = test::run_program(check_bin, {check_bin, "all.sok"}, dir.path());
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("\n7 levels: 5 solutions solved, 0 not; 2 levels without a solution\n"),
              std::string::npos)
        << check.out;

    // The solver alone, as before: the large levels skipped by the import,
    // the others as the solver ends them, no column for the program.
    const test::RunResult alone = routed(dir, scratch, {"--souko-only", "-j", "2", "small", "sizes.xsb"});
    EXPECT_EQ(alone.code, 1);
    EXPECT_EQ(table_names(alone.out), (std::vector<std::string>{"puzzle", "microban-44", "microban2-105",
                                                                "stuck", "sizes-1", "sizes-4"}));
    rows = rows_of(alone.out);
    EXPECT_EQ(rows["puzzle"],
              (std::vector<std::string>{"puzzle", "outcome", "moves", "pushes", "time", "note"}));
    EXPECT_EQ(rows["microban2-105"][1], "table full");
    EXPECT_EQ(rows["stuck"][1], "not solved");
    // The solver takes no level solved as it stands for solved.
    EXPECT_EQ(rows["sizes-4"][1], "not solved");
    EXPECT_EQ(summary_lines(alone.out),
              (std::vector<std::string>{"small: 3 puzzles: 1 solved, 1 not solved, 1 table full",
                                        "sizes: 2 puzzles: 1 solved, 1 not solved; 2 skipped by the import",
                                        "all: 5 puzzles: 2 solved, 2 not solved, 1 table full; 2 skipped by "
                                        "the import"}));
    EXPECT_NE(alone.err.find("sizes 2 \"2\": skipped, too big: 20 x 6 cells, walls included; the board holds "
                             "14 x 9\n"),
              std::string::npos)
        << alone.err;
}

// How the general engine ended, as souko-solve tells it by its exit code and
// its --stats file; and the time it gets: what the level has left of -t.
TEST(ToolsBatch, TheGeneralEnginesOutcomesAndTheTimeItGets) {
    test::TempDir dir, scratch;
    const struct {
        const char* name;
        const char* act;  ///< what the fake does
        std::vector<std::string> row;
    } cases[] = {
        {"memory", "echo 'outcome out-of-memory' > stats.txt; exit 1", {"out of memory"}},
        {"late", "echo 'outcome out-of-time' > stats.txt; exit 1", {"out of time"}},
        {"halted", "echo 'outcome stopped' > stats.txt; exit 1", {"stopped"}},
        {"none", "echo 'outcome no-solution' > stats.txt; exit 3", {"no solution (proved)"}},
        {"wrong",
         "echo 'outcome solved' > stats.txt; echo u > solution.lurd; exit 0",
         {"error",
          "souko-solve's solution refused: illegal move 1 of 1 (u, up) from row 2, column 2: the man "
          "walks into the wall at row 1, column 2"}},
        {"refused",
         "echo 'souko-solve: level.xsb 1: fewer boxes (1) than goals (2)' >&2; exit 2",
         {"error", "souko-solve exit 2: fewer boxes (1) than goals (2)"}},
        {"crash", "exit 4", {"error", "souko-solve exit 4"}},
    };
    std::string script = "#!/bin/sh\necho \"$@\" > \"" + dir.file("args-") + "$(head -n 1 level.xsb)\"\n" +
                         "case $(head -n 1 level.xsb) in\n";
    std::string levels;
    for (const auto& c : cases) {
        script += std::string(c.name) + ") " + c.act + ";;\n";
        levels +=
            std::string(c.name) + "\n####################\n#@ $              .#\n####################\n\n";
    }
    dir.write("fake-solve", script + "esac\n");
    chmod(dir.file("fake-solve").c_str(), 0755);
    // Named levels, all too wide for the solver: the general engine's alone.
    dir.write("fake.xsb", levels);
    // Two levels for the solver first: one it gives up at once, one it
    // searches past its share of the time.
    fs::create_directory(dir.file("first"));
    dir.write("first/given-up.dat", stuck);
    dir.write("first/searching.dat", test::read_file(SOUKO_FIXTURES "/long/endless.dat"));
    const test::RunResult r = routed(
        dir, scratch,
        {"--souko-solve", dir.file("fake-solve"), "-t", "4", "--souko-time", "1", "fake.xsb", "first"});
    EXPECT_EQ(r.code, 1) << r.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routed_outcome(r.out, c.name), c.row) << r.out;
    }
    // The time left of the level, whole for one the solver does not take.
    const auto limit_of = [&](const char* name) {
        const std::string args = test::read_file(dir.file(std::string("args-") + name));
        EXPECT_EQ(args.rfind("-q -t ", 0), 0u) << args;
        return std::atof(args.c_str() + 6);
    };
    for (const auto& c : cases) {
        EXPECT_LE(limit_of(c.name), 4.0) << c.name;
        EXPECT_GT(limit_of(c.name), 3.0) << c.name;
    }
    EXPECT_LE(limit_of("given-up"), 4.0);
    EXPECT_GT(limit_of("given-up"), 3.0);
    EXPECT_LE(limit_of("searching"), 3.0);  // the solver had its second
    EXPECT_GT(limit_of("searching"), 2.0);
    expect_fits_80_columns(r.out);
    EXPECT_TRUE(empty_dir(scratch.path()));
}

namespace {

/// Waits up to a minute until the file holds count solutions; false when it
/// does not.
bool holds_solutions(const std::string& path, int count) {
    for (int k = 0; k < 3000; ++k) {
        std::ifstream in(path);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.rfind("Solution", 0) == 0;
        if (n >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/// Three levels the solver solves at once, and one too wide for it, for a
/// general engine that works on it for a while: act is what it does.
void write_long_set(const test::TempDir& dir, const std::string& act) {
    fs::create_directory(dir.file("set"));
    for (const char* level : {"microban-1.dat", "microban-5.dat", "microban-44.dat"})
        dir.write(std::string("set/") + level, fixture(level));
    dir.write("long.xsb", "long\n" + wide);
    dir.write("slow-solve", "#!/bin/sh\n" + act + "\n");
    chmod(dir.file("slow-solve").c_str(), 0755);
}

}  // namespace

// The solutions file is put in place as levels end: stopped by a signal, the
// batch leaves every level solved so far in it, and its table says which
// levels were stopped.
TEST(ToolsBatch, AStoppedBatchKeepsEveryLevelSolvedSoFarAndSaysWhichItStopped) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test::TempDir dir, scratch;
        write_long_set(dir, "exec sleep 100");
        BackgroundBatch b(dir, scratch,
                          {"-j", "2", "-t", "60", "--souko-solve", dir.file("slow-solve"), "--solutions",
                           "all.sok", "--report", "all.html", "long.xsb", "set"});
        ASSERT_TRUE(holds_solutions(dir.file("all.sok"), 3));
        b.signal(sig);
        EXPECT_EQ(b.wait(), 128 + sig);
        const std::string out = dir.read("out");
        EXPECT_EQ(routed_outcome(out, "long"), (std::vector<std::string>{"stopped"})) << out;
        EXPECT_EQ(routed_outcome(out, "microban-5")[0], "solved") << out;
        EXPECT_NE(dir.read("err").find("souko-batch: stopped by signal " + std::to_string(sig) + "\n"),
                  std::string::npos)
            << dir.read("err");
        // The file: every level, the three solved with their solutions.
        const test::RunResult check = test::run_program(check_bin, {check_bin, "all.sok"}, dir.path());
        EXPECT_EQ(check.code, 0) << check.out;
        EXPECT_EQ(
            check.out,
            "long: no solution\nmicroban-1: solved, 33 moves, 8 pushes\nmicroban-5: solved, 27 moves, 6 "
            "pushes\nmicroban-44: solved, 1 moves, 1 pushes\n4 levels: 3 solutions solved, 0 not; 1 level "
            "without a solution\n");
        // The report is written too, and nothing else is left.
        EXPECT_NE(dir.read("all.html").find("\"o\":\"stopped\""), std::string::npos);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"all.html", "all.sok", "err", "long.xsb", "out", "set",
                                                   "slow-solve"}));
        EXPECT_TRUE(empty_dir(scratch.path()));
    }
}

// Two batches naming the same solutions file: the second is refused at once,
// before it solves anything, and the first goes on unharmed.
TEST(ToolsBatch, ASecondBatchOnTheSameSolutionsFileIsRefusedAndTheFirstGoesOn) {
    test::TempDir dir, scratch;
    write_long_set(dir, "sleep 3; echo 'outcome out-of-time' > stats.txt; exit 1");
    BackgroundBatch first(
        dir, scratch,
        {"-j", "2", "--souko-solve", dir.file("slow-solve"), "--solutions", "all.sok", "long.xsb", "set"});
    ASSERT_TRUE(holds_solutions(dir.file("all.sok"), 1));
    const test::RunResult second = routed(dir, scratch, {"-j", "1", "--solutions", "all.sok", "set"});
    EXPECT_EQ(second.code, 2);
    EXPECT_EQ(second.err, "souko-batch: cannot write all.sok: another run is writing it\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(first.wait(), 1);  // the long one runs out of time
    EXPECT_EQ(routed_outcome(dir.read("out"), "long")[0], "out of time");
    const test::RunResult check = test::run_program(check_bin, {check_bin, "all.sok"}, dir.path());
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("4 levels: 3 solutions solved, 0 not; 1 level without a solution\n"),
              std::string::npos)
        << check.out;
}
