// The general engine's parts on their own: reading a level and refusing a
// bad one, the dead cells and push distances, the matching bound against
// every assignment, and solutions played back.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/cadence.h"
#include "engine/level.h"
#include "engine/matching.h"
#include "engine/maze.h"
#include "engine/moves.h"
#include "engine/packing.h"
#include "engine/solver.h"

namespace {

engine::Level level_of(const std::vector<std::string>& rows) {
    const engine::Parsed p = engine::parse_level(rows);
    EXPECT_TRUE(p.level.has_value()) << p.error.reason;
    return p.level.value_or(engine::Level{});
}

engine::Cell cell(const engine::Level& level, int row, int col) { return (row + 1) * level.width + col + 1; }

}  // namespace

TEST(EngineLevel, RefusesWhatIsNotALevelWithItsReason) {
    const std::string long_row(engine::max_side + 1, '#');
    struct Case {
        std::vector<std::string> rows;
        std::string reason;
    } cases[] = {
        {{"#####", "# $.#", "#####"}, "no man ('@' or '+')"},
        {{"#######", "#@$.@ #", "#######"}, "more than one man (2)"},
        {{"#####", "#@ .#", "#####"}, "fewer boxes (0) than goals (1)"},
        {{"######", "#@$..#", "######"}, "fewer boxes (1) than goals (2)"},
        {{"#####", "#@$ #", "#####"}, "no goal"},
        // Rows and columns of the cell beyond the walls, counted from 1.
        {{"#####", "#@$.", "#####"}, "not closed: the floor reaches past the walls at row 2, column 5"},
        {{"#####", "@#$.#", "#####"}, "not closed: the floor reaches past the walls at row 2, column 0"},
        {{"#####", "#@$.#", "# ###"}, "not closed: the floor reaches past the walls at row 4, column 2"},
        {{long_row}, "a row is longer than 250 cells"},
        {std::vector<std::string>(engine::max_side + 1, "#"), "more than 250 rows"},
        {{"#####", "#@$x#", "#####"}, "a row holds a character that is not a cell: 'x'"},
        {{}, "no board rows"},
    };
    for (const Case& c : cases) {
        const engine::Parsed p = engine::parse_level(c.rows);
        EXPECT_FALSE(p.level.has_value()) << c.reason;
        EXPECT_EQ(p.error.reason, c.reason);
    }
}

TEST(EngineLevel, ReadsEveryCellAndWallsOffWhatTheManCannotReach) {
    // The box on a goal in the closed room to the right can never move:
    // wall, its goal done. The goal alone in the room below can never get a
    // box: the level has no solution.
    const engine::Level level = level_of({
        "########",
        "#+ $ #*#",
        "#-*_$###",
        "#####.#",
        "    ###",
    });
    EXPECT_EQ(level.width, 10);
    EXPECT_EQ(level.height, 7);
    EXPECT_EQ(level.man, cell(level, 1, 1));
    EXPECT_EQ(level.boxes,
              (std::vector<engine::Cell>{cell(level, 1, 3), cell(level, 2, 2), cell(level, 2, 4)}));
    EXPECT_TRUE(level.goal[cell(level, 1, 1)] && level.goal[cell(level, 2, 2)]);
    EXPECT_TRUE(level.wall[cell(level, 1, 6)] && level.wall[cell(level, 3, 5)]);
    EXPECT_FALSE(level.goal[cell(level, 1, 6)] || level.goal[cell(level, 3, 5)]);
    EXPECT_EQ(level.unreachable_goals, 1);
    EXPECT_EQ(level.goal_count(), 2);
    EXPECT_EQ(engine::level_rows(level), (std::vector<std::string>{"######", "#+ $ #", "# * $#", "######"}));
    EXPECT_EQ(engine::solve(level, {}).outcome, engine::Outcome::no_solution);
}

TEST(EngineLevel, TakesALevelOfTheLargestSize) {
    std::vector<std::string> rows(engine::max_side, "#" + std::string(engine::max_side - 2, ' ') + "#");
    rows.front() = rows.back() = std::string(engine::max_side, '#');
    rows[1][1] = '@';
    rows[1][2] = '$';
    rows[1][3] = '.';
    const engine::Level level = level_of(rows);
    const engine::Result r = engine::solve(level, {});
    EXPECT_EQ(r.outcome, engine::Outcome::solved);
    EXPECT_EQ(r.lurd, "R");
}

TEST(EngineMaze, DeadCellsAndPushDistancesOfALoneBox) {
    // The corners, the cells along the walls that hold no goal and the
    // left column are dead; the box needs 3 pushes to the goal.
    const engine::Level level = level_of({
        "#######",
        "#     #",
        "# @$ .#",
        "#     #",
        "#######",
    });
    const engine::Maze maze(level);
    EXPECT_TRUE(maze.dead(cell(level, 1, 1)));
    EXPECT_TRUE(maze.dead(cell(level, 1, 3)));  // along the top wall, no goal there
    EXPECT_TRUE(maze.dead(cell(level, 3, 5)));
    EXPECT_TRUE(maze.dead(cell(level, 2, 1)));
    EXPECT_FALSE(maze.dead(cell(level, 2, 2)));
    EXPECT_FALSE(maze.dead(cell(level, 2, 4)));
    EXPECT_EQ(maze.distance(0, cell(level, 2, 2)), 3);
    EXPECT_EQ(maze.distance(0, cell(level, 2, 5)), 0);
    EXPECT_EQ(maze.distance(0, cell(level, 1, 1)), engine::no_distance);
}

TEST(EngineMaze, TheManMustWalkRoundTheBoxToPushItBack) {
    // A box in the one-wide corridor can be pushed right to the goal, never
    // left again: the man cannot get past it to its right side.
    const engine::Level level = level_of({
        "########",
        "#@ $  .#",
        "########",
    });
    const engine::Maze maze(level);
    EXPECT_EQ(maze.distance(0, cell(level, 1, 3)), 3);
    EXPECT_FALSE(maze.sides_joined(cell(level, 1, 3), 1, 3));
    // In the open room the man walks round.
    const engine::Level open = level_of({"######", "#    #", "# $  #", "#.  @#", "######"});
    const engine::Maze room(open);
    EXPECT_TRUE(room.sides_joined(cell(open, 2, 2), 0, 2));
    EXPECT_EQ(room.distance(0, cell(open, 2, 2)), 2);
}

TEST(EngineMatching, TheLeastAssignmentAndItsRepairAgreeWithEveryAssignment) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 1000; ++trial) {
        const int rows = 1 + static_cast<int>(random() % 6);
        const int cols = rows + static_cast<int>(random() % 3);
        engine::Assignment a;
        a.resize(rows, cols);
        const auto fill = [&](int c) {
            for (int r = 0; r < rows; ++r)
                a.cost(r, c) =
                    random() % 5 == 0 ? engine::Assignment::impossible : static_cast<int>(random() % 20);
        };
        for (int c = 0; c < cols; ++c) fill(c);
        // Every way to give each row its own column.
        const auto brute = [&] {
            std::vector<int> perm(static_cast<std::size_t>(cols));
            std::iota(perm.begin(), perm.end(), 0);
            std::int64_t best = INT64_MAX;
            do {
                std::int64_t s = 0;
                for (int r = 0; r < rows; ++r) s += a.cost(r, perm[static_cast<std::size_t>(r)]);
                best = std::min(best, s);
            } while (std::next_permutation(perm.begin(), perm.end()));
            return best;
        };
        ASSERT_EQ(a.solve(), brute()) << "trial " << trial;
        for (int r = 0; r < rows; ++r) EXPECT_EQ(a.row_of(a.col_of(r)), r);
        // A column moves to another place, as a box does among the others in
        // the order of their cells, and its costs change, as after a push
        // (each by one, or anew); repaired, and again.
        for (int step = 0; step < 6; ++step) {
            const int from = static_cast<int>(random() % static_cast<unsigned>(cols));
            const int c = static_cast<int>(random() % static_cast<unsigned>(cols));
            a.move_column(from, c);
            for (int r = 0; r < rows; ++r) ASSERT_EQ(a.row_of(a.col_of(r)), r);
            if (step % 2 == 0) {
                fill(c);
            } else {
                for (int r = 0; r < rows; ++r)
                    if (a.cost(r, c) != engine::Assignment::impossible)
                        a.cost(r, c) = std::max(0, a.cost(r, c) + static_cast<int>(random() % 3) - 1);
            }
            ASSERT_EQ(a.repair(c), brute()) << "trial " << trial << " step " << step;
        }
    }
}

TEST(EngineMoves, PushesBecomeShortestWalksAndReplayChecksEveryMove) {
    const engine::Level level = level_of({
        "#######",
        "#@    #",
        "#  $ .#",
        "#######",
    });
    const engine::Cell box = cell(level, 2, 3);
    // Of the shortest walks, the one that tries up, right, down, left first.
    const std::string lurd = engine::lurd_of_pushes(level, {{box, 1}, {box + 1, 1}});
    EXPECT_EQ(lurd, "rdRR");
    const engine::Replay ok = engine::replay(level, lurd);
    EXPECT_TRUE(ok.legal && ok.solved);
    EXPECT_EQ(ok.moves, 4);
    EXPECT_EQ(ok.pushes, 2);
    struct Case {
        std::string lurd, fault;
        bool legal, solved;
    } cases[] = {
        {"rdrr", "move 3 'r': pushes a box but is lower case", false, false},
        {"RDRR", "move 1 'R': pushes nothing but is upper case", false, false},
        {"u", "move 1 'u': into a wall", false, false},
        {"rdRRR", "move 5 'R': the box cannot move", false, false},
        {"rdR", "", true, false},
        {"rdR x", "move 4 ' ': not a LURD letter", false, false},
    };
    for (const Case& c : cases) {
        const engine::Replay r = engine::replay(level, c.lurd);
        EXPECT_EQ(r.fault, c.fault) << c.lurd;
        EXPECT_EQ(r.legal, c.legal) << c.lurd;
        EXPECT_EQ(r.solved, c.solved) << c.lurd;
    }
    EXPECT_TRUE(engine::replay(level, "rdrr", false).solved);
    // A push into the wall, and one of a box that is not there.
    EXPECT_EQ(engine::lurd_of_pushes(level, {{box, 2}}), "");
    EXPECT_EQ(engine::lurd_of_pushes(level, {{box + 1, 1}}), "");
}

namespace {

// The goal cells of a level in the packing order, the first to fill first.
std::vector<engine::Cell> fill_order(const engine::Level& level) {
    const engine::Maze maze(level);
    std::vector<engine::Cell> order;
    for (const int g : engine::packing_order(maze))
        order.push_back(maze.goals()[static_cast<std::size_t>(g)]);
    return order;
}

}  // namespace

TEST(EnginePacking, GoalsAreFilledFromTheFarEndOfADeadEnd) {
    // Three goals at the end of a corridor: the deepest first, or the
    // others shut it off.
    const engine::Level level = level_of({
        "#########",
        "#@ $$$...#",
        "#        #",
        "##########",
    });
    EXPECT_EQ(fill_order(level),
              (std::vector<engine::Cell>{cell(level, 1, 8), cell(level, 1, 7), cell(level, 1, 6)}));
}

TEST(EnginePacking, AGoalLeftOnlyForANookIsFilledFirst) {
    // Either goal's box can be pulled one cell off the goals. But the box on
    // the top goal only into the nook below it, from where it can go no
    // further while the lower goal holds its box: that goal must be filled
    // first, before the lower one shuts its way in.
    const engine::Level level = level_of({
        "#######",
        "#.#####",
        "# #####",
        "#     #",
        "#.  $ #",
        "#   $@#",
        "#######",
    });
    EXPECT_EQ(fill_order(level), (std::vector<engine::Cell>{cell(level, 1, 1), cell(level, 4, 1)}));
}

TEST(EnginePacking, GoalsWithinTwoStepsAreOneGroup) {
    // Goals side by side, or one floor cell apart, are of a group; four
    // cells apart, of two.
    const engine::Level level = level_of({
        "############",
        "#. .   . ..#",
        "# $$ $@$ $ #",
        "############",
    });
    const engine::Maze maze(level);
    const std::vector<int> groups = engine::goal_groups(maze);
    const auto group_of = [&](int col) {
        return groups[static_cast<std::size_t>(maze.goal_index(cell(level, 1, col)))];
    };
    EXPECT_EQ(group_of(1), group_of(3));
    EXPECT_EQ(group_of(7), group_of(9));
    EXPECT_EQ(group_of(9), group_of(10));
    EXPECT_NE(group_of(3), group_of(7));
}

// The clock is looked at about every 5 ms of expansions: every expansion when
// each one takes longer, never fewer than every 256 however cheap they are,
// and a stretch of slow expansions after cheap ones brings the looks back at
// once, so that a time limit is never passed by more than a few expansions.
TEST(EngineCadence, LooksAtTheClockAsOftenAsTheExpansionsTake) {
    struct Case {
        const char* what;
        double seconds_each;  // one expansion's time in the stretches
        int stretches;
        int every;  // the expansions between two looks at the end
    };
    const Case cases[] = {
        {"slow expansions: a look after each", 0.050, 10, 1},
        {"5 ms each: a look after each", 0.005, 10, 1},
        {"1 ms each: about 5 a look", 0.001, 10, 5},
        {"cheap expansions: at most 256 a look", 1e-6, 20, engine::Cadence::max_every},
        {"a clock that did not move", 0, 20, engine::Cadence::max_every},
    };
    for (const Case& c : cases) {
        engine::Cadence cadence(0.005);
        for (int s = 0; s < c.stretches; ++s) {
            int made = 1;
            while (!cadence.due()) ++made;
            ASSERT_EQ(made, cadence.every()) << c.what;
            cadence.looked(c.seconds_each * made);
        }
        EXPECT_EQ(cadence.every(), c.every) << c.what;
    }

    // Cheap, then one expansion that takes a second: the next look comes
    // after the next expansion.
    engine::Cadence cadence(0.005);
    for (int s = 0; s < 20; ++s) {
        while (!cadence.due()) {
        }
        cadence.looked(1e-6 * cadence.every());
    }
    ASSERT_EQ(cadence.every(), engine::Cadence::max_every);
    while (!cadence.due()) {
    }
    cadence.looked(1.0);
    EXPECT_EQ(cadence.every(), 1);
    // It grows back by doubling, not at once.
    EXPECT_TRUE(cadence.due());
    cadence.looked(1e-6);
    EXPECT_EQ(cadence.every(), 2);
}
