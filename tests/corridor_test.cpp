// The dead-end corridor test: the exits open at the starting cell, and the
// walk through passages one cell wide with its side branches, on small
// boards. Every walk here goes right (ahead +1) with side -14, as for a
// push to the right: the minus side is the cell below, the plus side the
// cell above.
#include <gtest/gtest.h>

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "deadlock_fixtures.h"
#include "support.h"

namespace {

using test::cell;
using Rows = std::initializer_list<std::string_view>;

constexpr int16_t right = 1;
constexpr int16_t up = -14;

class Corridor : public ::testing::Test {
protected:
    void SetUp() override { test::reset_state(); }
    void TearDown() override { test::reset_state(); }
};

TEST_F(Corridor, CountsABlockedSideWithAFreeCellBehindIt) {
    // The walk starts at (2,4); the sides are (1,4) and (3,4), the cells
    // behind them (1,3) and (3,3). A wall counts as readily as a box.
    struct Case {
        int16_t plus, plus_behind, minus, minus_behind, exits;
    };
    const Case cases[] = {
        {code_wall, code_floor, code_floor, code_floor, 1},
        {code_box, code_floor, code_box_on_goal, code_goal, 2},
        {code_wall, code_wall, code_wall, code_floor, 1},
        {code_wall, code_floor, code_wall, code_floor, 2},
        {code_floor, code_floor, code_box, code_box, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.plus << c.plus_behind << c.minus << c.minus_behind);
        test::reset_state();
        test::load_board({"#", "#     #", "#@    #", "#     #"}, false);
        souko[cell(1, 4)] = c.plus;
        souko[cell(1, 3)] = c.plus_behind;
        souko[cell(3, 4)] = c.minus;
        souko[cell(3, 3)] = c.minus_behind;
        EXPECT_EQ(count_side_exits(cell(2, 4), right, up), c.exits);
    }
}

struct WalkCase {
    const char* name;
    Rows board;
    int start_row, start_col;
    int16_t exits, on_goal;
    int16_t result;
    Rows walked;  // the walk marks afterwards
};

// A passage from (2,3) to (2,6), walls on both sides, closed by the wall at
// (2,7); the man sits apart at (2,1).
constexpr std::string_view passage = "#@#    #";

TEST_F(Corridor, WalksAheadAndThroughItsSideBranches) {
    const WalkCase cases[] = {
        {"two exits return at once", {"#", "#", passage}, 2, 3, 2, 0, 0, {}},
        {"the first cell is an empty goal", {"#", "#", "#@#.   #"}, 2, 3, 0, 1, 0, {}},
        {"closed passage, pushed box off goal", {"#", "#", passage}, 2, 3, 0, 0, 1, {"", "", "...1111"}},
        {"closed passage, pushed box on goal", {"#", "#", passage}, 2, 3, 0, 1, 0, {"", "", "...1111"}},
        {"box off goal below the passage", {"#", "#", passage, "####$"}, 2, 3, 0, 1, 1, {"", "", "...1111"}},
        {"box off goal above the passage", {"#", "####$", passage}, 2, 3, 0, 1, 1, {"", "", "...1111"}},
        {"box off goal closing the passage", {"#", "#", "#@#    $"}, 2, 3, 0, 1, 1, {"", "", "...1111"}},
        {"box off goal diagonally ahead, above",
         {"#", "#######$", passage},
         2,
         3,
         0,
         1,
         1,
         {"", "", "...1111"}},
        {"box off goal diagonally ahead, below",
         {"#", "#", passage, "#######$"},
         2,
         3,
         0,
         1,
         1,
         {"", "", "...1111"}},
        {"a box on goal beside the passage changes nothing",
         {"#", "#", passage, "####*"},
         2,
         3,
         0,
         1,
         0,
         {"", "", "...1111"}},
        {"one cell diagonally ahead free, no exit yet",
         {"#", "####### ", passage},
         2,
         3,
         0,
         0,
         1,
         {"", "", "...1111"}},
        {"one cell diagonally ahead free, one exit",
         {"#", "####### ", passage},
         2,
         3,
         1,
         0,
         0,
         {"", "", "...1111"}},
        {"both cells diagonally ahead free",
         {"#", "####### ", passage, "####### "},
         2,
         3,
         0,
         0,
         0,
         {"", "", "...1111"}},
        {"opening below with room behind it", {"#", "#", passage, "###  "}, 2, 4, 0, 0, 0, {"", "", "....1"}},
        {"opening below with room ahead of it",
         {"#", "#", passage, "###  ", "#### "},
         2,
         3,
         0,
         0,
         0,
         {"", "", "...1"}},
        {"opening above with room ahead of it",
         {"#", "#", "#### ", "###  ", passage},
         4,
         3,
         0,
         0,
         0,
         {"", "", "", "", "...1"}},
        {"a branch below that ends blind lets the walk go on",
         {"#", "#", passage, "#### ", "#### "},
         2,
         3,
         0,
         0,
         1,
         {"", "", "...1111", "....1", "....1"}},
        {"a branch below with a goal in it",
         {"#", "#", passage, "#### ", "####."},
         2,
         3,
         0,
         0,
         0,
         {"", "", "...11", "....1"}},
        {"a branch above with a goal at its far end",
         {"#", "#", "####.", "#### ", passage},
         4,
         3,
         0,
         0,
         0,
         {"", "", "", "....1", "...11"}},
        // Turned by a quarter, a branch below has the walk's own ahead as
        // its side: its minus side is to the left, looked at first.
        {"a branch below looks left first",
         {"#", "#", passage, "#### ", "##.   ##"},
         2,
         3,
         0,
         0,
         0,
         {"", "", "...11", "....1", "...11"}},
        // A branch above has the walk's ahead reversed as its side: its
        // minus side is to the right.
        {"a branch above looks right first",
         {"#", "#", "##    .", "#### ", passage},
         4,
         3,
         0,
         0,
         0,
         {"", "", "....11", "....1", "...11"}},
        // Each nested walk has its own on_goal and exits.
        {"a box off goal in a blind branch leaves the walk's on_goal",
         {"#", "#", passage, "#### ", "#### $"},
         2,
         3,
         0,
         1,
         0,
         {"", "", "...1111", "....1", "....1"}},
        {"an exit found in a blind branch stays in the branch",
         {"#", "####### ", passage, "#### ", "#### ", "##### "},
         2,
         3,
         0,
         0,
         1,
         {"", "", "...1111", "....1", "....1"}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        test::load_board(c.board, false);
        const test::BoardCodes before = test::board_codes();
        MarkArray walk_mark;
        EXPECT_EQ(walk_corridor(cell(c.start_row, c.start_col), right, up, c.exits, walk_mark, c.on_goal),
                  c.result);
        EXPECT_EQ(test::mark_rows(walk_mark), test::marks(c.walked));
        EXPECT_EQ(test::board_codes(), before);
    }
}

TEST_F(Corridor, StepOntoAWalkedCellEndsTheWalkAsDead) {
    // Even with the pushed box on a goal, which would make the closed end 0.
    test::load_board({"#", "#", passage}, false);
    MarkArray walk_mark;
    walk_mark[cell(2, 5)] = 1;
    EXPECT_EQ(walk_corridor(cell(2, 3), right, up, 0, walk_mark, 1), 1);
    EXPECT_EQ(test::mark_rows(walk_mark), test::marks({"", "", "...111"}));
}

}  // namespace
