// The man region flood: the region phase and the box phase on small boards,
// the marks they leave, the result, floods into an array that already holds
// marks, and both data errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "deadlock_fixtures.h"
#include "support.h"

namespace {

using test::cell;
using Rows = std::initializer_list<std::string_view>;

class Flood : public ::testing::Test {
protected:
    void SetUp() override { test::reset_state(); }
    void TearDown() override { test::reset_state(); }
};

struct FloodCase {
    const char* name;
    Rows board;  // the flood starts on the man's cell
    int16_t result;
    Rows marks;
};

TEST_F(Flood, MarksTheRegionItsBoxesAndTheBoxesChainedBehindThem) {
    const FloodCase cases[] = {
        {"walls all round the start", {"###", "#@#", "###"}, 1, {"...", ".1."}},
        {"region touched only by a box on goal, a box off goal chained behind it",
         {"######", "#@*$ #", "######"},
         1,
         {"", ".122"}},
        {"one box off goal next to a region with a goal in it",
         {"#####", "#@ .#", "#  $#", "#####"},
         0,
         {"", ".111", ".112"}},
        {"two adjacent boxes on goals, only the first touches", {"#####", "#@**#", "#####"}, 1, {"", ".12."}},
        {"four box neighbours, one off goal",
         {"#####", "##*##", "#*@$#", "##*##", "#####"},
         0,
         {"", "..2", ".212", "..2"}},
        {"a chain of boxes off goal turns corners",
         {"#######", "#@$$  #", "## $# #", "#######"},
         0,
         {"", ".122", "...2"}},
        {"a chain never passes a box on goal that does not touch",
         {"########", "#@$*$  #", "########"},
         0,
         {"", ".12"}},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        test::load_board(c.board, false);
        const test::BoardCodes before = test::board_codes();
        MarkArray mark;
        EXPECT_EQ(flood_region(man_n, mark), c.result);
        EXPECT_EQ(test::mark_rows(mark), test::marks(c.marks));
        EXPECT_EQ(test::board_codes(), before);
    }
}

TEST_F(Flood, KeepsEarlierMarksAndMarksANewRegionInFull) {
    test::load_board({"#########", "#@  #   #", "#   #  $#", "#########"}, false);
    MarkArray mark;
    EXPECT_EQ(flood_region(man_n, mark), 1);
    EXPECT_EQ(flood_region(cell(1, 5), mark), 0);
    EXPECT_EQ(test::mark_rows(mark), test::marks({"", ".111.111", ".111.112"}));
}

TEST_F(Flood, DoesNotEnterACellThatAlreadyHoldsOne) {
    // The 1 in the middle of the corridor cuts off the box at its far end.
    test::load_board({"#######", "#@   $#", "#######"}, false);
    MarkArray mark;
    mark[cell(1, 3)] = 1;
    EXPECT_EQ(flood_region(man_n, mark), 1);
    EXPECT_EQ(test::mark_rows(mark), test::marks({"", ".111"}));
}

TEST_F(Flood, CollectsAnOldTwoIntoTheBoxListLikeANewOne) {
    // The box at (1,5) does not touch the region; its old mark 2 still makes
    // the box phase walk on to the box chained below it.
    test::load_board({"#######", "#@ # $#", "#### $#", "#######"}, false);
    MarkArray mark;
    mark[cell(1, 5)] = 2;
    EXPECT_EQ(flood_region(man_n, mark), 1);
    EXPECT_EQ(test::mark_rows(mark), test::marks({"", ".11..2", ".....2"}));
}

TEST_F(Flood, RegionPhaseDataErrorReturnsThreeAndLeavesTheMarksSoFar) {
    // Up from the start is a box off goal, marked before the bad cell to the
    // right is met; the box phase does not run, so the box chained to it
    // stays unmarked, and the cell to the left is never reached.
    for (const int16_t bad : {int16_t{5}, int16_t{-1}}) {
        SCOPED_TRACE(bad);
        test::reset_state();
        test::load_board({"######", "#$$  #", "# @# #", "######"}, false);
        souko[cell(2, 3)] = bad;
        MarkArray mark;
        ::testing::internal::CaptureStdout();
        const int16_t result = flood_region(man_n, mark);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 3);
        EXPECT_EQ(out, "\nlp_pos_n:31 " + test::sjis("／") + " [lp_pos_n]:" + std::to_string(bad) + " " +
                           test::sjis("移動先にデータエラーがあります。\n"));
        EXPECT_EQ(test::mark_rows(mark), test::marks({"", "..2", "..1"}));
    }
}

TEST_F(Flood, BoxPhaseDataErrorEndsTheProcessWithCodeThree) {
    // The bad cell touches only the box, so the region phase never sees it.
    test::load_board({"#####", "#@$##", "#####"}, false);
    souko[cell(1, 3)] = 6;
    const test::RunResult run = test::run_forked([] {
        MarkArray mark;
        flood_region(man_n, mark);
        std::printf("returned");
    });
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.out, "\nitem_n:17 " + test::sjis("／") + " [item_n]:6 " +
                           test::sjis("移動先にデータエラーがあります。\n"));
}

// The flood as it is written down: a depth-first walk in direction order,
// region phase then box phase, transcribed here on its own, for boards that
// hold only codes 0 to 4.
int16_t reference_flood(int16_t start, MarkArray& mark) {
    int16_t result = 1;
    std::vector<int> path{start};
    std::vector<int> dir{0};
    mark[start] = 1;
    while (!path.empty()) {
        if (dir.back() == 4) {
            path.pop_back();
            dir.pop_back();
            if (!dir.empty()) ++dir.back();
            continue;
        }
        const int n = path.back() + dir_offset[dir.back()];
        const int code = souko[n];
        if ((code == 0 || code == 1) && mark[n] != 1) {
            mark[n] = 1;
            path.push_back(n);
            dir.push_back(0);
            continue;
        }
        if (code == 2) result = 0;
        if (code == 2 || code == 3) mark[n] = 2;
        ++dir.back();
    }
    std::vector<int> boxes;
    for (int i = 0; i < board_cells; ++i)
        if (mark[i] == 2) boxes.push_back(i);
    for (const int b : boxes) {
        std::vector<int> todo{b};
        while (!todo.empty()) {
            const int c = todo.back();
            todo.pop_back();
            mark[c] = 2;
            for (const int16_t step : dir_offset)
                if (mark[c + step] != 2 && souko[c + step] == 2) todo.push_back(c + step);
        }
    }
    return result;
}

// Random boards inside a wall, floods started from random free cells into
// arrays that already hold marks of every kind: the flood leaves the marks
// and gives the result of the walk as written down.
TEST_F(Flood, AnyBoardAndAnyEarlierMarksGiveTheMarksOfTheWalkInOrder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        board_clear();
        for (int r = 0; r < board_rows; ++r)
            for (int c = 0; c < board_cols; ++c) {
                const bool edge = r == 0 || c == 0 || r == board_rows - 1 || c == board_cols - 1;
                const auto pick = rng() % 10;
                souko[r * board_cols + c] = static_cast<int16_t>(edge       ? code_wall
                                                                 : pick < 4 ? code_floor
                                                                 : pick < 5 ? code_goal
                                                                 : pick < 7 ? code_box
                                                                 : pick < 8 ? code_box_on_goal
                                                                            : code_wall);
            }
        std::vector<int16_t> free_cells;
        for (int16_t i = 0; i < board_cells; ++i)
            if (is_free(souko[i])) free_cells.push_back(i);
        if (free_cells.empty()) continue;
        MarkArray earlier;
        for (int i = 0; i < board_cells; ++i)
            earlier[i] = static_cast<int16_t>(rng() % 8 == 0 ? rng() % 3 : 0);
        const int16_t start = free_cells[rng() % free_cells.size()];

        MarkArray got = earlier, want = earlier;
        const int16_t result = flood_region(start, got);
        EXPECT_EQ(result, reference_flood(start, want)) << "round " << round;
        EXPECT_TRUE(got.raw == want.raw) << "round " << round;
    }
}

}  // namespace
