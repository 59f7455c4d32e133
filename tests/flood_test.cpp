// The man region flood: the region phase and the box phase on small boards,
// the marks they leave, the result, floods into an array that already holds
// marks, and both data errors.
#include <gtest/gtest.h>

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
        {"walls all round the start",
         {"###", "#@#", "###"},
         1,
         {"...", ".1."}},
        {"region touched only by a box on goal, a box off goal chained behind it",
         {"######", "#@*$ #", "######"},
         1,
         {"", ".122"}},
        {"one box off goal next to a region with a goal in it",
         {"#####", "#@ .#", "#  $#", "#####"},
         0,
         {"", ".111", ".112"}},
        {"two adjacent boxes on goals, only the first touches",
         {"#####", "#@**#", "#####"},
         1,
         {"", ".12."}},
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

}  // namespace
