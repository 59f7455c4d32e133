// The trace file: the writer on prepared move stacks, and whole runs that end
// solved (their traces replayed), unsolved (an empty trace) or out of move
// stack, each with the exact console bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "run/run.h"
#include "run_texts.h"
#include "search/search.h"
#include "support.h"

namespace {

/// What write_trace writes for the move stack entries.
std::string written(const std::vector<int8_t>& entries) {
    std::copy(entries.begin(), entries.end(), step_mem);
    step_mem_count = static_cast<uint16_t>(entries.size() - 1);
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    write_trace(f);
    std::string bytes(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
}

/// A move stack of n moves: the bottom push mark, then directions cycling
/// 3, 2, 1, 0, ..., with a push mark after every fifth move but the last.
std::vector<int8_t> moves(int n) {
    std::vector<int8_t> e{push_mark};
    for (int i = 1; i <= n; ++i) {
        e.push_back(static_cast<int8_t>(3 - i % 4));
        if (i % 5 == 0 && i < n) e.push_back(push_mark);
    }
    return e;
}

/// The digits of moves(n), written as literal text.
std::string digits(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "3210"[i % 4];
    return s;
}

TEST(TraceFile, SeventyNineDigitsALineAndAFinalLineEnd) {
    test::reset_state();
    struct Case {
        std::string name;
        std::vector<int8_t> entries;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"one push", {push_mark, 2}, "2\r\n"},
        {"push marks are skipped", {push_mark, 1, push_mark, 0, 3, push_mark, 3}, "1033\r\n"},
        {"78 moves", moves(78), digits(78) + "\r\n"},
        {"79 moves", moves(79), digits(79) + "\r\n\r\n"},
        {"80 moves", moves(80), digits(79) + "\r\n" + digits(80).substr(79) + "\r\n"},
        {"158 moves", moves(158), digits(79) + "\r\n" + digits(158).substr(79) + "\r\n\r\n"},
        {"159 moves", moves(159),
         digits(79) + "\r\n" + digits(158).substr(79) + "\r\n" + digits(159).substr(158) + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.entries), c.trace);
    }
    // The longest move stack the search can leave.
    std::vector<int8_t> full(step_mem_size, 1);
    full[0] = push_mark;
    const std::string trace = written(full);
    EXPECT_EQ(trace.size(), (step_mem_size - 1) + 2 * ((step_mem_size - 1) / 79 + 1));
    EXPECT_EQ(trace.substr(0, 81), std::string(79, '1') + "\r\n");
    test::reset_state();
}

/// A whole run of puzzle over an old trace file: exit code 0, the console
/// shows tail after the file-name line, and the trace file holds trace.
void expect_run(const std::string& puzzle, const std::string& tail, const std::string& trace) {
    test::TempDir dir;
    dir.write("SOUKO.DAT", puzzle);
    dir.write("TRACE.DAT", "old trace, longer than the new one ............................\r\n");
    const test::RunResult run = test::run_souko(dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, test::banner() + test::file_line() + tail);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("TRACE.DAT"), trace);
    EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{"SOUKO.DAT", "TRACE.DAT", "souko.tmp"}));
}

struct Solved {
    std::string name;
    std::string puzzle;
    std::string trace;
    int step_mem_count;  // the index of the solving push
};

TEST(TraceFile, SolvedRunsWriteTheirMoves) {
    const std::vector<Solved> cases = {
        {"one push", test::one_push_puzzle(), "1\r\n", 1},
        {"three pushes", test::three_push_puzzle(), "000\r\n", 5},
        // Success is tested only after a push: a start with no empty goal is
        // solved by the first push that leaves none.
        {"no empty goal at the start", test::puzzle_text({"#######", "#@$  *#", "#     #"}), "1\r\n", 1},
        // Two boxes, each with a single push onto its goal; the walk between
        // makes the trace exactly one and a bit more than one line long.
        {"79 moves",
         test::puzzle_text({"##############", "###         ##", "#.$         ##", "#.$         ##",
                            "###         ##", "###         ##", "###         ##", "###  @      ##"}),
         "0000003222222300000310111111112222223000003222223000003222223000003222223000033\r\n\r\n", 80},
        {"80 moves",
         test::puzzle_text({"##############", "#.$         ##", "#.$         ##", "###         ##",
                            "###         ##", "###         ##", "###         ##", "###  @      ##"}),
         "0000003222222300000031111111112222223000003222223000003222223000003222223000003\r\n3\r\n", 81},
    };
    for (const Solved& c : cases) {
        SCOPED_TRACE(c.name);
        expect_run(c.puzzle, test::solved_text(c.step_mem_count), c.trace);
        const test::Replay r = test::replay(c.puzzle, c.trace);
        EXPECT_TRUE(r.format_ok) << r.error;
        EXPECT_TRUE(r.moves_ok && r.solved) << r.error;
    }
}

TEST(TraceFile, RunsWithoutASolutionLeaveItEmpty) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {test::unsolvable_puzzle(), test::unsolved_text()},
        {test::puzzle_text({"#######", "#@$ ..#", "#######"}),
         test::unsolved_text()},  // fewer boxes than goals
        {test::deep_puzzle(),     // the move stack full
         test::sjis("step_mem[] が溢れました。 \n\n") +
             test::sjis("メモリが足りませんでした。 あしからず。\n")},
    };
    for (const auto& [puzzle, tail] : cases) {
        SCOPED_TRACE(tail.size());
        expect_run(puzzle, tail, "");
    }
}

}  // namespace
