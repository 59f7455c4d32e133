// Shorter solutions of levels of any size: shortest walks and cut returns.
#include "optimise_any.h"

#include <gtest/gtest.h>

#include <string>

#include "xsb.h"

namespace {

// 20 x 6, wider than the solver's board.
const std::vector<std::string> wide = {"####################", "#                  #",
                                       "# $ .            @ #", "#                  #",
                                       "# $ .              #", "####################"};

tools::Board board_of(const std::vector<std::string>& rows) {
    tools::XsbLevel level;
    level.rows = rows;
    const tools::LevelBoard b = tools::board_of_level(level);
    // EXPECT, since ASSERT cannot be used in a function that returns a value: after a fault the
    // test is marked failed but still goes on with this board.
    EXPECT_EQ(b.fault, tools::LevelFault::none) << b.reason;
    return b.board;
}

tools::MoveList moves_of(const std::string& lurd) {
    tools::SolutionText s;
    EXPECT_EQ(tools::read_lurd(lurd, s), "") << lurd;
    return s.moves;
}

std::string lurd_of(const tools::Board& b, const tools::MoveList& moves) {
    // The letters come from replaying the moves on b, capitals for pushes, so comparing them also
    // checks which steps push a box.
    return tools::replay(b, moves).lurd;
}

}  // namespace

TEST(OptimiseAny, WalksBecomeShortestAndReturnsAreCutOut) {
    const tools::Board b = board_of(wide);
    const struct {
        const char* what;
        std::string in, out;
        // Counts of the expected output: u, 16 l, d, RR, dll, d, RR make 1 + 16 + 1 + 2 + 3 + 1 +
        // 2 = 26 moves, 4 of them pushes.
        int moves, pushes;
    } cases[] = {
        {"already short", "u" + std::string(16, 'l') + "dRRdlldRR", "u" + std::string(16, 'l') + "dRRdlldRR",
         26, 4},
        {"a detour before the first push and after the last",
         "rl" + std::string("u") + std::string(16, 'l') + "dRRdlldRRu",
         "u" + std::string(16, 'l') + "dRRdlldRR", 26, 4},
        // Pushed onto its goal, then back off it and on again: the position
        // after the first time comes back, and what lies between goes.
        {"a return", "u" + std::string(16, 'l') + "dRRurrdLulldRdlldRR",
         "u" + std::string(16, 'l') + "dRRdlldRR", 26, 4},
    };
    // In the last case urrdLulldR is cut, 10 moves with 2 pushes: it ends with the boxes and the
    // man where they stood before it.
    for (const auto& c : cases) {
        const opt::AnyReport r = opt::shorten_any(b, moves_of(c.in));
        EXPECT_EQ(lurd_of(b, r.moves), c.out) << c.what;
        EXPECT_TRUE(tools::replay(b, r.moves).solved()) << c.what;
        EXPECT_EQ(r.moves_out, c.moves) << c.what;
        EXPECT_EQ(r.pushes_out, c.pushes) << c.what;
    }
}

TEST(OptimiseAny, MovesThatAreNoSolutionComeBackAsTheyWere) {
    const tools::Board b = board_of(wide);
    // The first walks into the bottom wall at its third step; the second is playable but leaves
    // the lower box off its goal.
    for (const std::string& lurd : {std::string("dddd"), "u" + std::string(16, 'l') + "dRR"}) {
        const opt::AnyReport r = opt::shorten_any(b, moves_of(lurd));
        EXPECT_EQ(r.moves, moves_of(lurd)) << lurd;
    }
}
