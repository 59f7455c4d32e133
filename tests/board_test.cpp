// The board's listing of its box cells, which the position keys of the trie
// and of the box-configuration table are built from.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "board/board.h"
#include "search/search.h"
#include "support.h"

namespace {

// Boards of every density, codes out of range included: the listing is the
// cells holding 2 or 3, in increasing order, as a scan of the cells gives.
TEST(Board, BoxCellsAreTheCellsHolding2Or3InIncreasingOrder) {
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        test::reset_state();
        const auto density = rng() % 9;
        std::vector<int16_t> expected;
        for (int16_t i = 0; i < board_cells; ++i) {
            const auto pick = rng() % 8;
            souko[i] = static_cast<int16_t>(pick < density ? 2 + rng() % 2 : static_cast<int>(rng() % 13) - 4);
            if (souko[i] == 2 || souko[i] == 3) expected.push_back(i);
        }
        std::array<int16_t, board_cells> got{};
        const int n = box_cells(got.data());
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + n), expected) << "round " << round;
    }
    test::reset_state();
}

// The goal test of the push step: some cell holds 1, wherever it stands,
// whatever the other cells hold.
TEST(Board, AnEmptyGoalAnywhereIsFound) {
    std::mt19937 rng(12);
    for (int round = 0; round < 2000; ++round) {
        test::reset_state();
        bool any = false;
        for (int16_t i = 0; i < board_cells; ++i) {
            souko[i] = static_cast<int16_t>(static_cast<int>(rng() % 13) - 4);
            if (souko[i] == 1 && rng() % 4 != 0) souko[i] = 3;
            any = any || souko[i] == 1;
        }
        EXPECT_EQ(has_empty_goal(), any) << "round " << round;
        EXPECT_EQ(has_empty_goal(), mem_find(1, souko.cells(), 0, board_cells) == 1);
    }
    for (int16_t cell = 0; cell < board_cells; ++cell) {
        test::reset_state();
        souko.fill(code_wall, code_wall);
        EXPECT_FALSE(has_empty_goal());
        souko[cell] = code_goal;
        EXPECT_TRUE(has_empty_goal()) << cell;
    }
    test::reset_state();
}

}  // namespace
