// The man-move search and the push step, run in this process on small
// boards: the order of moves, the trail, undoing pushes, the tests of the
// push step in their order, the data errors and the two overflows.
#include "search/search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "board/board.h"
#include "memory/memory.h"
#include "run/run.h"
#include "run_texts.h"
#include "support.h"

namespace {

using Board = std::array<int16_t, board_cells>;
using Rows = std::initializer_list<std::string_view>;

Board board() {
    Board b;
    for (int i = 0; i < board_cells; ++i) b[i] = souko[i];
    return b;
}

/// Cell of row r, column c.
constexpr int16_t cell(int r, int c) { return static_cast<int16_t>(r * board_cols + c); }

/// The cells the man can reach from his cell on the board without moving a
/// box, by a flood of the test's own.
std::set<int16_t> reachable() {
    std::set<int16_t> seen;
    std::vector<int> todo{man_n};
    while (!todo.empty()) {
        const int c = todo.back();
        todo.pop_back();
        if (c < 0 || c >= board_cells || souko[c] > code_goal || !seen.insert(static_cast<int16_t>(c)).second)
            continue;
        for (const int step : {-14, 1, 14, -1}) todo.push_back(c + step);
    }
    return seen;
}

/// The current segment of the trail as a list.
std::vector<int16_t> segment() { return {man_mem + man_mem_mark, man_mem + man_mem_n}; }

class Search : public ::testing::Test {
protected:
    void SetUp() override { test::reset_state(); }
    void TearDown() override { test::reset_state(); }

    /// Loads the rows through the reader and the analysis, and prepares the
    /// search memory and the node file as the run does.
    void load(Rows rows) { load(test::puzzle_text(rows)); }
    void load(const std::string& puzzle) {
        puzzle_ = puzzle;
        std::FILE* f = fmemopen(puzzle_.data(), puzzle_.size(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(load_puzzle(f), PuzzleFault::none);
        std::fclose(f);
        ASSERT_EQ(check_dead_point(), 0);
        number_cells();
        test::prepare_search(dir_.path());
        // The push step is called with the first move at entry 1 or later;
        // the trie records that index, never 0.
        step_mem_count = 1;
        start_ = board();
        start_man_ = man_n;
    }

    /// Runs the search; its console output goes to out.
    int16_t search() {
        ::testing::internal::CaptureStdout();
        const int16_t r = man_search();
        out = ::testing::internal::GetCapturedStdout();
        return r;
    }

    /// Runs the push step; its console output goes to out.
    int16_t push(int16_t d) {
        ::testing::internal::CaptureStdout();
        const int16_t r = push_item(d);
        out = ::testing::internal::GetCapturedStdout();
        return r;
    }

    /// The trace file the trace writer makes of the move stack.
    static std::string trace_of_stack() {
        std::FILE* f = std::tmpfile();
        if (f == nullptr) {
            ADD_FAILURE() << "no temporary file";
            return {};
        }
        write_trace(f);
        std::string trace(static_cast<std::size_t>(std::ftell(f)), '\0');
        std::rewind(f);
        EXPECT_EQ(std::fread(trace.data(), 1, trace.size(), f), trace.size());
        std::fclose(f);
        return trace;
    }

    /// The trace of the move stack replays to the end against the puzzle.
    void expect_trace_replays(const std::string& trace) {
        const test::Replay r = test::replay(puzzle_, trace);
        EXPECT_TRUE(r.format_ok && r.moves_ok && r.solved) << r.error;
    }

    /// The trace of the move stack, replayed against the puzzle.
    void expect_trace_solves(const std::string& expected) {
        const std::string trace = trace_of_stack();
        EXPECT_EQ(trace, expected);
        expect_trace_replays(trace);
    }

    /// After the search has given up: every push undone, the man back where
    /// he started, the stacks down to their bottoms.
    void expect_start_restored() {
        EXPECT_EQ(board(), start_);
        EXPECT_EQ(man_n, start_man_);
        EXPECT_EQ(step_mem_count, 0);
        EXPECT_EQ(man_mem_mark, 1u);
    }

    test::TempDir dir_;
    std::string puzzle_;
    Board start_{};
    int16_t start_man_ = 0;
    std::string out;
};

TEST_F(Search, MemFindScansFromUpToButNotTo) {
    load({"#####", "#@$.#"});
    const int16_t a[] = {7, 0, 3, 7, 3};
    struct Case {
        int16_t value;
        uint32_t from, to;
        int16_t found;
    };
    for (const Case& c :
         {Case{7, 0, 5, 1}, Case{3, 2, 3, 1}, Case{3, 3, 4, 0}, Case{3, 3, 5, 1}, Case{7, 1, 3, 0},
          Case{0, 1, 2, 1}, Case{5, 0, 5, 0}, Case{7, 3, 3, 0}, Case{7, 4, 0, 0}}) {
        EXPECT_EQ(mem_find(c.value, a, c.from, c.to), c.found)
            << c.value << " in [" << c.from << "," << c.to << ")";
    }
    // The goal test over the board: the goal of the puzzle is empty.
    EXPECT_EQ(mem_find(code_goal, souko.cells(), 0, board_cells), 1);
    EXPECT_EQ(mem_find(code_goal, souko.cells(), 0, cell(1, 3)), 0);
}

// All four directions fail at the first entry: the entry below is the
// bottom push mark, and the search ends at once.
TEST_F(Search, NoMoveAtTheStartEndsWithoutASolution) {
    struct Case {
        const char* name;
        std::string puzzle;
        uint64_t pushes;  // boxes next to the man, each tried once
    };
    const std::vector<Case> cases = {
        {"walled in", test::puzzle_text({"###", "#@#"}), 0},
        {"boxes against walls", test::puzzle_text({"#####", "##$##", "#$@$#", "##$##", "#####"}), 4},
        {"box behind box", test::puzzle_text({"#######", "#$$@$$#", "##.####"}), 2},
        {"box on goal behind box", test::puzzle_text({"#####", "#*$@#", "#####"}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        load(c.puzzle);
        EXPECT_EQ(search(), search_unsolved);
        EXPECT_EQ(out, "");
        EXPECT_EQ(pushes_tried, c.pushes);
        EXPECT_EQ(positions_recorded, 0u);
        expect_start_restored();
        EXPECT_EQ(segment(), std::vector<int16_t>{man_n});
    }
}

// Within one box configuration the man enters every cell he can reach once,
// and only once, however many ways lead to it; the trail keeps each cell.
TEST_F(Search, EveryReachableCellIsEnteredOnce) {
    const std::vector<std::string> boards = {
        test::puzzle_text({"#####", "#@  #", "#   #", "#   #"}),
        test::puzzle_text({"######", "#@   #", "# ## #", "#    #"}),
        test::puzzle_text({"##############", "#            #", "#    ##      #", "#    #@      #",
                           "#            #", "#  ##  ###   #", "#            #", "#            #"}),
    };
    for (const std::string& puzzle : boards) {
        test::reset_state();
        load(puzzle);
        const std::set<int16_t> cells = reachable();
        EXPECT_EQ(search(), search_unsolved);
        expect_start_restored();
        const std::vector<int16_t> trail = segment();
        EXPECT_EQ(trail.front(), start_man_);
        EXPECT_EQ(std::set<int16_t>(trail.begin(), trail.end()), cells);
        EXPECT_EQ(trail.size(), cells.size());
    }
}

// Pushes made and undone leave the older configuration as it was: the board,
// the man, and a trail that holds every cell of the start configuration once.
TEST_F(Search, UndoingPushesRestoresTheOlderConfiguration) {
    const std::vector<std::string> boards = {
        test::puzzle_text({"#######", "#@$ ..#", "#     #"}),
        test::puzzle_text({"#######", "#     #", "# $@  #", "#  $  #", "#.. . #"}),
        test::puzzle_text({"########", "#@     #", "# $  $ #", "#  ##  #", "# .  . #", "#  .   #"}),
    };
    for (const std::string& puzzle : boards) {
        test::reset_state();
        load(puzzle);
        const std::set<int16_t> cells = reachable();
        EXPECT_EQ(search(), search_unsolved);
        EXPECT_EQ(out, "");
        EXPECT_GT(positions_recorded, 0u);
        expect_start_restored();
        const std::vector<int16_t> trail = segment();
        EXPECT_EQ(std::set<int16_t>(trail.begin(), trail.end()), cells);
        EXPECT_EQ(trail.size(), cells.size());
    }
}

// A push up is accepted (a second goal stays empty), and the new position
// has nothing to offer. Undoing it puts the box back and the man below it,
// and the search goes on with the direction after the push: right, down and
// left are walls, so the push step has been called twice in all.
TEST_F(Search, UndonePushGoesOnWithTheNextDirection) {
    load({"#####", "#.#.#", "#$###", "#@###", "#####"});
    EXPECT_EQ(search(), search_unsolved);
    EXPECT_EQ(pushes_tried, 2u);
    EXPECT_EQ(positions_recorded, 1u);
    expect_start_restored();
    EXPECT_EQ(segment(), std::vector<int16_t>{cell(3, 1)});
}

TEST_F(Search, SolvedLeavesTheSolvingPushOnTopOfTheMoveStack) {
    load({"###", "#.#", "# #", "# #", "#$#", "#@#"});
    EXPECT_EQ(search(), search_solved);
    EXPECT_EQ(out, test::solved_text(5));
    EXPECT_EQ(step_mem_count, 5);
    EXPECT_EQ(std::vector<int8_t>(step_mem, step_mem + 6),
              (std::vector<int8_t>{push_mark, 0, push_mark, 0, push_mark, 0}));
    // The man still stands where he made the last push from.
    EXPECT_EQ(man_n, cell(3, 1));
    EXPECT_EQ(souko[cell(1, 1)], code_box_on_goal);
    for (int r = 2; r <= 5; ++r) EXPECT_EQ(souko[cell(r, 1)], code_floor) << r;
    expect_trace_solves("000\r\n");
}

// ---------------------------------------------------------------------------
// The push step

struct Refused {
    const char* name;
    std::string puzzle;
    int16_t direction;
};

TEST_F(Search, PushRefusedLeavesTheBoardAsItWas) {
    const std::vector<Refused> cases = {
        {"wall beyond", test::puzzle_text({"#####", "#@$##", "# . #"}), 1},
        {"box beyond", test::puzzle_text({"######", "#@$$ #", "# .. #"}), 1},
        {"box on goal beyond", test::puzzle_text({"######", "#@$* #", "# .  #"}), 1},
        {"box on goal beyond, upwards", test::puzzle_text({"#####", "# * #", "# $ #", "# @.#"}), 0},
        {"dead corner beyond", test::puzzle_text({"#####", "#@$ #", "#  .#", "#####"}), 1},
        // Solving, but the box would freeze in a block with two boxes off
        // goal: the deadlock test comes before the goal test.
        {"solving push into a block", test::puzzle_text({"######", "#@$.##", "#  $$#", "#    #"}), 1},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        load(c.puzzle);
        EXPECT_EQ(push(c.direction), push_refused);
        EXPECT_EQ(out, "");
        EXPECT_EQ(board(), start_);
        EXPECT_EQ(man_n, start_man_);
        EXPECT_EQ(positions_recorded, 0u);
    }
}

TEST_F(Search, AcceptedPushMovesTheBoxByTwoCodes) {
    struct Case {
        const char* name;
        std::string puzzle;
        int16_t box_after, beyond_after;
    };
    const std::vector<Case> cases = {
        {"floor to floor", test::puzzle_text({"#######", "#@$  .#", "#     #"}), 0, 2},
        {"floor to goal", test::puzzle_text({"#######", "#@$. .#", "#     #"}), 0, 3},
        // A box pushed off its goal leaves the goal empty: not solved.
        {"goal to floor", test::puzzle_text({"#######", "#@*   #", "#     #"}), 1, 2},
        {"goal to goal", test::puzzle_text({"#######", "#@*.  #", "#     #"}), 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        load(c.puzzle);
        EXPECT_EQ(push(1), push_accepted);
        EXPECT_EQ(out, "");
        EXPECT_EQ(man_n, start_man_);
        EXPECT_EQ(positions_recorded, 1u);
        Board expected = start_;
        expected[cell(1, 2)] = c.box_after;
        expected[cell(1, 3)] = c.beyond_after;
        EXPECT_EQ(board(), expected);
    }
}

TEST_F(Search, PositionReachedAgainIsRefused) {
    load({"#######", "#@$  .#", "#     #"});
    EXPECT_EQ(push(1), push_accepted);
    // Undo by hand, as the search would, and push again.
    souko[cell(1, 3)] -= 2;
    souko[cell(1, 2)] += 2;
    EXPECT_EQ(push(1), push_refused);
    EXPECT_EQ(out, "");
    EXPECT_EQ(board(), start_);
    EXPECT_EQ(positions_recorded, 1u);
}

TEST_F(Search, PushThatCoversEveryGoalSolves) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"one box", test::puzzle_text({"#####", "#@$.#"})},
        {"more boxes than goals", test::puzzle_text({"#######", "#@$.  #", "#   $ #", "#     #"})},
        {"other goals covered", test::puzzle_text({"#######", "#@$. *#", "#  *  #", "#     #"})},
    };
    for (const auto& [name, puzzle] : cases) {
        SCOPED_TRACE(name);
        test::reset_state();
        load(puzzle);
        step_mem_count = 7;
        EXPECT_EQ(push(1), push_solved);
        EXPECT_EQ(out, test::solved_text(7));
        EXPECT_EQ(souko[cell(1, 3)], code_box_on_goal);
        EXPECT_EQ(souko[cell(1, 2)], code_floor);
        EXPECT_EQ(man_n, start_man_);
        // The solved position is never recorded.
        EXPECT_EQ(positions_recorded, 0u);
    }
}

// ---------------------------------------------------------------------------
// Data errors: a code outside 0..4 put on the board after the analysis.

TEST_F(Search, CodeOutsideTheRangeInTheMansTargetIsADataError) {
    for (const int16_t code : {int16_t{5}, int16_t{7}, int16_t{-1}, int16_t{-2}}) {
        SCOPED_TRACE(code);
        test::reset_state();
        load({"#####", "#   #", "#@$.#"});
        souko[cell(1, 1)] = code;  // up, the first direction tried
        EXPECT_EQ(search(), search_data_error);
        EXPECT_EQ(out, "\nman_n:15 " + test::sjis("／") + " [man_n]:" + std::to_string(code) + " " +
                           test::sjis("移動先にデータエラーがあります。\n"));
        EXPECT_EQ(pushes_tried, 0u);
    }
}

TEST_F(Search, CodeOutsideTheRangeBeyondABoxIsADataError) {
    const std::string text = test::sjis("荷物の先にデータエラーがあります。\n");
    for (const int16_t code : {int16_t{6}, int16_t{-3}}) {
        SCOPED_TRACE(code);
        test::reset_state();
        load({"######", "#@$ .#", "#    #"});
        souko[cell(1, 3)] = code;
        const Board before = board();
        const std::string pair =
            "\nitem_n:17 " + test::sjis("／") + " souko[item_n]:" + std::to_string(code) + " " + text;

        EXPECT_EQ(push(1), push_data_error);
        EXPECT_EQ(out, pair);
        EXPECT_EQ(board(), before);

        // Through the search: its result 3, no message of its own. The man
        // first tries up, a wall, then right, the box.
        EXPECT_EQ(search(), search_data_error);
        EXPECT_EQ(out, pair);
    }
}

// ---------------------------------------------------------------------------
// The trail and the move stack

// Two pushes up a corridor solve the puzzle. The trail starts where the test
// puts it, so that the separator of the first push lands at a chosen entry.
TEST_F(Search, TrailOverflowIsTestedAfterTheSeparatorOfAPush) {
    struct Case {
        uint32_t start;  // entry of the man's start cell
        int16_t result;
        std::string out;
    };
    for (const Case& c : {Case{99997, search_solved, test::solved_text(3)},
                          Case{99998, search_memory, test::sjis("man_mem[] が溢れました。 \n\n")}}) {
        SCOPED_TRACE(c.start);
        test::reset_state();
        load({"###", "#.#", "# #", "#$#", "#@#"});
        man_mem_mark = man_mem_n = c.start;
        EXPECT_EQ(search(), c.result);
        EXPECT_EQ(out, c.out);
        // The separator of the first push stands right after the start cell.
        EXPECT_EQ(man_mem[c.start], cell(4, 1));
        EXPECT_EQ(man_mem[c.start + 1], trail_separator);
        if (c.result == search_solved) {
            expect_trace_solves("00\r\n");
        } else {
            EXPECT_EQ(man_mem_n, man_mem_size);
        }
    }
}

// Man steps are not tested against the bound: the segment of the last
// configuration may run past it into the room behind, which holds it.
TEST_F(Search, TrailSegmentMayRunIntoTheRoomBehindTheBound) {
    load({"##############", "###         ##", "#.$         ##", "#.$         ##", "###         ##",
          "###         ##", "###         ##", "###  @      ##"});
    man_mem_mark = man_mem_n = man_mem_size - 20;
    EXPECT_EQ(search(), search_memory);
    EXPECT_EQ(out, test::sjis("man_mem[] が溢れました。 \n\n"));
    EXPECT_GT(man_mem_n, man_mem_size + 20);
    EXPECT_LE(man_mem_n, man_mem_room);
}

// Open rooms whose search goes deeper than the move stack: one runs out at
// a man step, the other at an accepted push. Entry 50,000 does not exist and
// is never written (the sanitizer build checks every write).
TEST_F(Search, MoveStackOverflowEndsTheSearch) {
    struct Case {
        const char* name;
        std::string puzzle;
        uint16_t last;  // step_mem_count at the end
    };
    const std::vector<Case> cases = {
        {"man step", test::deep_puzzle(), step_mem_size - 1},
        {"push",
         test::puzzle_text({"##############", "#  @       . #", "#            #", "#        $   #",
                            "#            #", "# .        $ #", "#      .    $#", "#            #"}),
         step_mem_size - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        load(c.puzzle);

        EXPECT_EQ(search(), search_memory);
        EXPECT_EQ(out, test::sjis("step_mem[] が溢れました。 \n\n"));
        EXPECT_EQ(step_mem_count, c.last);
        EXPECT_LT(man_mem_n, man_mem_size);
    }
}

// With stacks that grow, the open room that fills the move stack and the
// scattered walls that fill the trail are solved: the move stack leaves its
// array for a block of the heap, the trail doubles, and the trace is a
// solution.
TEST_F(Search, GrowingStacksGoOnWhereFixedOnesEnd) {
    struct Case {
        const char* store;
        std::string puzzle;
        uint32_t last;  // step_mem_count at the end
    };
    const std::vector<Case> cases = {
        {"move stack", test::deep_puzzle(), 338825},
        {"trail", test::long_trail_puzzle(), 141445},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        test::reset_state();
        load(c.puzzle);
        stacks_grow = true;
        ASSERT_TRUE(man_mem_take());

        EXPECT_EQ(search(), search_solved);
        EXPECT_EQ(out, test::solved_text(static_cast<int>(c.last)));
        EXPECT_EQ(step_mem_count, c.last);
        EXPECT_NE(step_mem, step_mem_fixed.data());
        EXPECT_GE(step_mem_room, c.last + 1);
        expect_trace_replays(trace_of_stack());
    }
    // The trail of the second puzzle passed its fixed bound.
    EXPECT_GT(man_mem_limit, man_mem_size);
}

// Stacks that cannot grow end the run with the message of the block that
// cannot be had and exit code 5, after growing as far as they could.
TEST_F(Search, GrowingStacksThatCannotGrowEndTheRunWithCode5) {
#if defined(SOUKO_SANITIZE)
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#else
    struct Case {
        const char* store;
        void (*grow_once)();
        std::string message;
        bool stack_grows;  // else the trail
    };
    const std::vector<Case> cases = {
        {"move stack", [] { step_mem_reach(step_mem_room); }, "step_mem[]の確保に失敗しました。\n", true},
        {"trail",
         [] {
             // A push has left the trail at its bound.
             man_mem_n = man_mem_limit;
             if (!man_mem_grow()) std::printf("not grown");
         },
         "man_mem[]の確保に失敗しました。\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        test::reset_state();
        stacks_grow = true;
        ASSERT_TRUE(man_mem_take());
        const test::RunResult run = test::run_forked([&c] {
            // The address space the process has now and 16 MiB more.
            test::limit_address_space(16u << 20);
            std::atexit([] { std::printf("|%u and %u entries", step_mem_room, man_mem_limit); });
            for (int k = 0; k < 40; ++k) c.grow_once();
        });
        EXPECT_EQ(run.code, 5);
        // It grew on the way: 400,000 entries of the move stack, or 800,000
        // of the trail, fit well within the limit; the other kept its size.
        const std::size_t bar = run.out.find('|');
        ASSERT_NE(bar, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(0, bar), test::sjis(c.message));
        const std::string rooms = run.out.substr(bar + 1);
        const uint32_t stack = static_cast<uint32_t>(std::stoul(rooms));
        const uint32_t trail = static_cast<uint32_t>(std::stoul(rooms.substr(rooms.find("and ") + 4)));
        EXPECT_EQ(stack >= 400000, c.stack_grows) << rooms;
        EXPECT_EQ(trail >= 800000, !c.stack_grows) << rooms;
        EXPECT_EQ(c.stack_grows ? trail : stack, c.stack_grows ? man_mem_size : step_mem_size) << rooms;
    }
#endif
}

}  // namespace
