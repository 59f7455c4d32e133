// The push deadlock test on small boards: the dead square, the 2x2 blocks,
// the corridor walk and the sealed regions with their trial pushes, the
// box-configuration table that bounds them, and the board and the depth as
// they were after every return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "deadlock_fixtures.h"
#include "memory/memory.h"
#include "support.h"

namespace {

using test::cell;
using Rows = std::initializer_list<std::string_view>;

enum : int16_t { up = 0, right = 1, down = 2, left = 3 };
constexpr int16_t step[4] = {-14, 1, 14, -1};

class PushDead : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { test::reset_state(); }

    /// Start-up state with the table taken, as before a search.
    static void fresh() {
        test::reset_state();
        ASSERT_TRUE(item_mem2.take(item_mem2_size));
    }

    /// Moves the box at (r,c) one cell in direction d, runs the test on the
    /// new cell, checks that the board and the depth are as they were, and
    /// undoes the push. Returns the answer.
    static int16_t push(int r, int c, int16_t d) {
        const int16_t from = cell(r, c);
        const int16_t to = static_cast<int16_t>(from + step[d]);
        souko[from] -= 2;
        souko[to] += 2;
        const int16_t answer = tested(to, d);
        souko[to] -= 2;
        souko[from] += 2;
        return answer;
    }

    /// Runs the test on the board as it stands, the box already on item_n.
    /// Boxes written onto the board by hand count as pieces, as the reader
    /// would count them.
    static int16_t tested(int16_t item_n, int16_t d) {
        piece_count = static_cast<int16_t>(souko.boxes().size() + 1);
        const test::BoardCodes entry = test::board_codes();
        const int16_t answer = check_push_dead(item_n, d);
        EXPECT_EQ(test::board_codes(), entry);
        EXPECT_EQ(lp_depth, 0);
        return answer;
    }

    /// Stores the configuration of the box at (r,c) pushed in direction d,
    /// as many cells as given; the man stands where the box was last.
    static void store_push(int r, int c, int16_t d, int cells = 1) {
        const int16_t start = cell(r, c);
        const int16_t end = static_cast<int16_t>(start + cells * step[d]);
        souko[start] -= 2;
        souko[end] += 2;
        EXPECT_EQ(mem_item(static_cast<int16_t>(end - step[d])), 0);
        souko[end] -= 2;
        souko[start] += 2;
    }

    /// Records of the table, piece_count words each.
    static std::vector<std::vector<int16_t>> records() {
        std::vector<std::vector<int16_t>> out;
        for (uint32_t n = 0; n < mem_item_n; ++n) {
            const int16_t* r = item_mem2.get() + n * static_cast<uint32_t>(piece_count);
            out.emplace_back(r, r + piece_count);
        }
        return out;
    }
};

TEST_F(PushDead, DeadSquareIsRefusedBeforeAnyWorkArrayIsTaken) {
    test::load_board({"######", "#   .#", "# $  #", "#  @ #", "######"});
    ASSERT_GE(dead_point[cell(2, 1)], dead_inner);
    EXPECT_EQ(push(2, 2, left), 1);
    EXPECT_EQ(lp_depth_max, 0);
}

// An open room with a goal in the middle, where the blocks are built on the
// board around the box at (4,4).
const Rows open_room = {"#########", "#       #", "#       #", "#       #", "#   .   #",
                        "#       #", "#       #", "#@      #", "#########"};
/// The same room with a box at (5,3).
const Rows room_with_box = {"#########", "#       #", "#       #", "#       #", "#   .   #",
                            "#  $    #", "#       #", "#@      #", "#########"};

TEST_F(PushDead, RefusesA2x2BlockOnTheSideTheBoxMovedTowards) {
    struct Offset {
        int dr, dc;
    };
    using Block = std::array<Offset, 3>;
    constexpr Block above_left{{{-1, -1}, {-1, 0}, {0, -1}}};
    constexpr Block above_right{{{-1, 0}, {-1, 1}, {0, 1}}};
    constexpr Block below_right{{{0, 1}, {1, 0}, {1, 1}}};
    constexpr Block below_left{{{0, -1}, {1, -1}, {1, 0}}};
    struct Case {
        int16_t d;
        Block block;
    };
    const Case cases[] = {{up, above_left},    {up, above_right},  {right, above_right}, {right, below_right},
                          {down, below_right}, {down, below_left}, {left, below_left},   {left, above_left}};
    struct Fill {
        const char* name;
        int16_t box;                   // code of the pushed box
        std::array<int16_t, 3> cells;  // codes of the three other cells
        bool refused;
    };
    const Fill fills[] = {
        {"box off goal, walls", code_box, {code_wall, code_wall, code_wall}, true},
        {"box off goal, boxes on goals", code_box, {code_box_on_goal, code_box_on_goal, code_wall}, true},
        {"box on goal, walls and a box on goal",
         code_box_on_goal,
         {code_wall, code_box_on_goal, code_wall},
         false},
        {"box on goal, a box off goal among them", code_box_on_goal, {code_wall, code_wall, code_box}, true},
        {"box off goal, one cell free", code_box, {code_wall, code_floor, code_wall}, false},
    };
    for (const Case& c : cases) {
        for (const Fill& f : fills) {
            SCOPED_TRACE(::testing::Message() << "direction " << c.d << ", cell (" << c.block[0].dr << ","
                                              << c.block[0].dc << ") first, " << f.name);
            fresh();
            test::load_board(open_room);
            const int16_t item_n = cell(4, 4);
            souko[item_n] = f.box;
            for (int k = 0; k < 3; ++k) souko[cell(4 + c.block[k].dr, 4 + c.block[k].dc)] = f.cells[k];
            EXPECT_EQ(tested(item_n, c.d), f.refused ? 1 : 0);
            // A refusal by the block comes before the work arrays are taken.
            EXPECT_EQ(lp_depth_max, f.refused ? 0 : 1);
        }
    }
}

TEST_F(PushDead, PushThatSealsNothingIsAcceptedAfterOneFlood) {
    // In the open room every examined cell stays in reach; in the dead end
    // every examined cell is a wall, and the box on its goal completes
    // blocks of walls only.
    const struct {
        Rows board;
        int r, c;
        int16_t d;
    } cases[] = {
        {room_with_box, 5, 3, up},
        {{"######", "#@ $.#", "######"}, 1, 3, right},
    };
    for (const auto& c : cases) {
        fresh();
        test::load_board(c.board);
        EXPECT_EQ(push(c.r, c.c, c.d), 0);
        EXPECT_EQ(lp_depth_max, 1);
        EXPECT_EQ(mem_item_n, 0u);
    }
}

TEST_F(PushDead, BlindDiagonalPocketIsDeadOnlyForABoxOffGoal) {
    // Pushed up onto the goal at (3,3), the box seals the pocket at (2,2),
    // diagonally ahead. The corridor walk finds it a dead end; with the box
    // on its goal the walk gives 0, and the sealed region, touched by no box
    // at all, gives 0 as well.
    test::load_board({"#######", "#######", "## #  #", "###.  #", "## $  #", "## @  #", "#######"});
    EXPECT_EQ(push(4, 3, up), 0);
    EXPECT_EQ(lp_depth_max, 1);

    souko[cell(4, 3)] -= 2;
    souko[cell(3, 3)] = code_box;  // the same push, the box off goal
    EXPECT_EQ(tested(cell(3, 3), up), 1);
}

// The junction: the box is pushed right onto (2,3), whose upper neighbour is
// the only goal and whose lower neighbour the man can no longer reach; ahead
// lies a corridor that a wall closes.
const Rows junction = {"#", "###.", "#@$   #", "### #"};

TEST_F(PushDead, JunctionIsRefusedByTheNestedCorridorWalk) {
    test::load_board(junction);
    // Seen from the corridor, both sides of (2,4) are walls with a free cell
    // behind them: the corridor walk has two exits and gives 0.
    souko[cell(2, 2)] -= 2;
    souko[cell(2, 3)] += 2;
    EXPECT_EQ(count_side_exits(cell(2, 4), 1, -14), 2);
    souko[cell(2, 3)] -= 2;
    souko[cell(2, 2)] += 2;

    // The only trial push moves the box on to (2,4); the nested test finds
    // the rest of the corridor a dead end.
    EXPECT_EQ(push(2, 2, right), 1);
    EXPECT_EQ(lp_depth_max, 2);
    ASSERT_EQ(mem_item_n, 1u);
    EXPECT_EQ(records()[0], (std::vector<int16_t>{cell(2, 3), cell(2, 4)}));
}

TEST_F(PushDead, RefusalFromFourLevelsDownComesBackThroughEveryLevel) {
    // Two junctions in a row: each level's only trial push moves the box one
    // cell on, and the corridor behind the second junction is a dead end.
    test::load_board({"#", "###.##.", "#@$      #", "### ## #"});
    EXPECT_EQ(push(2, 2, right), 1);
    EXPECT_EQ(lp_depth_max, 5);
    EXPECT_EQ(records(), (std::vector<std::vector<int16_t>>{
                             {cell(2, 3), cell(2, 4)},
                             {cell(2, 4), cell(2, 5)},
                             {cell(2, 5), cell(2, 6)},
                             {cell(2, 6), cell(2, 7)},
                         }));
}

TEST_F(PushDead, WorkArraysAreClearWhenTakenAgain) {
    // A first test whose man's region covers the corridor of the junction,
    // then the junction twice: neither the man's marks nor the sealed
    // regions of an earlier test may be left in the arrays of a level.
    test::load_board(room_with_box);
    EXPECT_EQ(push(5, 3, up), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        fresh();
        test::load_board(junction);
        EXPECT_EQ(push(2, 2, right), 1);
        EXPECT_EQ(lp_depth_max, 2);
    }
}

// The box is pushed right off its goal onto (2,3). It seals a pocket that it
// touches at (2,4) and that lies diagonally ahead at (3,4) as well. Walked
// from (2,4) the pocket has room ahead; walked from (3,4) it is a dead end.
const Rows pocket = {"#", "#", "#@*  #", "####  #", "##### #"};

// Which cells and trial pushes the test looks at, told by its answer, the
// depth it went to and the records it left in the table.
TEST_F(PushDead, WhatTheTestLooksAtShowsInItsDepthAndRecords) {
    const struct {
        const char* what;
        Rows rows;
        int row, col;  ///< the box pushed right
        bool stored;   ///< that box pushed two cells on is in the table already
        int16_t answer;
        int depth;
        uint32_t records;
    } cases[] = {
        // The junction's only trial push is met in the table: accepted with
        // no nested test.
        {"a trial push the table holds", junction, 2, 2, true, 0, 1, 1},
        // The nested test refuses the push into (2,4) at once.
        {"a trial push into a dead square", pocket, 2, 2, false, 1, 1, 1},
        // With that trial push in the table, the region of (2,4) is
        // acceptable; (3,4), in the same region, is passed over, so its
        // corridor walk never runs.
        {"two examined cells of one sealed region", pocket, 2, 2, true, 0, 1, 1},
        // The pocket turned upside down: the cell diagonally ahead, (2,4),
        // comes first and its corridor walk finds a dead end, before the cell
        // ahead, whose walk would have room, leads to any trial push.
        {"the cell diagonally ahead first", {"#", "##### #", "####  #", "#@*  #"}, 3, 2, false, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        test::load_board(c.rows);
        if (c.stored) store_push(c.row, c.col, right, 2);
        EXPECT_EQ(push(c.row, c.col, right), c.answer);
        EXPECT_EQ(lp_depth_max, c.depth);
        EXPECT_EQ(mem_item_n, c.records);
    }
}

TEST_F(PushDead, BoxMarksOfAnEarlierRegionAreClearedBeforeTheNext) {
    // Pushed right onto (3,3), the box seals two regions. The first, the
    // goal at (4,4) diagonally ahead, is touched by boxes on goals only; its
    // group, the box chained to them included, has one trial push (the box
    // at (4,5) to the left), which is refused and recorded. The second, the
    // goal at (2,3) above, has the pushed box alone in its group, and it
    // cannot be pushed: the answer is 1. Were the group of the first region
    // still marked, its recorded trial push would be met again and accepted.
    test::load_board({"#", "#", "###.", "#@$ *###", "# ##.* #", "# #### #", "#      #"});
    EXPECT_EQ(push(3, 2, right), 1);
    ASSERT_EQ(mem_item_n, 1u);
    EXPECT_EQ(records()[0], (std::vector<int16_t>{cell(4, 5), cell(3, 3), cell(3, 4), cell(4, 4)}));
}

// The box at (2,3) seals the cell below it; it cannot be pushed at all.
const Rows doorway = {"#####", "#####", "#@ *#", "### #", "#####"};

TEST_F(PushDead, SealedRegionTouchedOnlyByBoxesOnGoalsIsAcceptable) {
    for (const int16_t box : {code_box_on_goal, code_box}) {
        SCOPED_TRACE(box);
        fresh();
        test::load_board(doorway);
        souko[cell(2, 3)] = box;
        MarkArray lp_man, lp_close;
        flood_region(man_n, lp_man);
        const test::BoardCodes entry = test::board_codes();
        EXPECT_EQ(check_closed_region(cell(3, 3), lp_man, lp_close), box == code_box_on_goal ? 0 : 1);
        EXPECT_EQ(test::board_codes(), entry);
        EXPECT_EQ(test::mark_rows(lp_close), test::marks({"", "", "...2", "...1"}));
    }
}

TEST_F(PushDead, SealedRegionWithADataErrorCountsAsTouchedByABoxOffGoal) {
    test::load_board(doorway);
    souko[cell(4, 3)] = 5;
    MarkArray lp_man, lp_close;
    flood_region(man_n, lp_man);
    ::testing::internal::CaptureStdout();
    const int16_t answer = check_closed_region(cell(3, 3), lp_man, lp_close);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(out, "\nlp_pos_n:59 " + test::sjis("／") + " [lp_pos_n]:5 " +
                       test::sjis("移動先にデータエラーがあります。\n"));
}

TEST_F(PushDead, TrialPushesGoBoxByBoxInCellOrderAndDirectionByDirection) {
    // Four boxes round the sealed cell (3,3), on a board without a goal, so
    // that every trial push lands on a dead square and is refused at once.
    // The man reaches every other cell.
    test::load_board({"#######", "#     #", "#  $  #", "# $ $ #", "#  $  #", "#@    #", "#######"});
    MarkArray lp_man, lp_close;
    flood_region(man_n, lp_man);
    const test::BoardCodes entry = test::board_codes();
    EXPECT_EQ(check_closed_region(cell(3, 3), lp_man, lp_close), 1);
    EXPECT_EQ(test::board_codes(), entry);
    const int16_t u = cell(2, 3), l = cell(3, 2), r = cell(3, 4), d = cell(4, 3), s = cell(3, 3);
    const std::vector<std::vector<int16_t>> tried = {
        {u, cell(2, 4), l, r, d},  // (2,3) right
        {u, l, s, r, d},           // (2,3) down, into the sealed cell
        {u, cell(2, 2), l, r, d},  // (2,3) left
        {l, cell(2, 2), u, r, d},  // (3,2) up
        {l, u, s, r, d},           // (3,2) right
        {l, u, r, cell(4, 2), d},  // (3,2) down
        {r, u, cell(2, 4), l, d},  // (3,4) up
        {r, u, l, d, cell(4, 4)},  // (3,4) down
        {r, u, l, s, d},           // (3,4) left
        {d, u, l, s, r},           // (4,3) up
        {d, u, l, r, cell(4, 4)},  // (4,3) right
        {d, u, l, r, cell(4, 2)},  // (4,3) left
    };
    EXPECT_EQ(records(), tried);

    // The first trial push that the table already holds ends the region's
    // test with 0.
    fresh();
    test::load_board({"#######", "#     #", "#  $  #", "# $ $ #", "#  $  #", "#@    #", "#######"});
    store_push(3, 2, up);
    lp_man = {};
    lp_close = {};
    flood_region(man_n, lp_man);
    EXPECT_EQ(check_closed_region(cell(3, 3), lp_man, lp_close), 0);
    EXPECT_EQ(test::board_codes(), entry);
    ASSERT_EQ(mem_item_n, 4u);
    EXPECT_EQ(records().back(), tried[2]);
}

}  // namespace
