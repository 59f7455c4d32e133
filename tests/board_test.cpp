// The board's listing of its box cells, which the position keys of the trie
// and of the box-configuration table are built from.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "board/board.h"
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

}  // namespace
