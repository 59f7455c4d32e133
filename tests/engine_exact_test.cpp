// The general engine against a plain search: on small levels, solvable and
// not, the engine solves exactly those that a breadth-first search over every
// man move solves, with every rule on and with each one off. And for each
// rule, a level where it prunes and one that a careless form of it would
// get wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/level.h"
#include "engine/maze.h"
#include "engine/moves.h"
#include "engine/packing.h"
#include "engine/solver.h"
#include "engine/subset.h"

namespace {

/// Solvable by a breadth-first search over man moves, nothing pruned; -1
/// when it has more positions than fit the test.
int plain_solvable(const engine::Level& level) {
    std::vector<int> floor_index(static_cast<std::size_t>(level.cells()), -1);
    int floor = 0;
    for (engine::Cell c = 0; c < level.cells(); ++c)
        if (!level.wall[c]) floor_index[c] = floor++;
    if (floor > 64) return -1;
    struct State {
        std::uint64_t boxes;
        engine::Cell man;
    };
    const auto key = [](const State& s) { return s.boxes * 1000003u + static_cast<std::uint64_t>(s.man); };
    if (level.unreachable_goals > 0) return 0;
    std::uint64_t goals = 0, start = 0;
    for (engine::Cell c = 0; c < level.cells(); ++c)
        if (level.goal[c]) goals |= std::uint64_t{1} << floor_index[c];
    for (const engine::Cell b : level.boxes) start |= std::uint64_t{1} << floor_index[b];
    std::vector<State> queue{{start, level.man}};
    std::unordered_set<std::uint64_t> seen{key(queue[0])};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const State s = queue[i];
        if ((s.boxes & goals) == goals) return 1;
        if (queue.size() > 3'000'000) return -1;
        for (int d = 0; d < engine::directions; ++d) {
            const engine::Cell next = s.man + level.step(d);
            if (level.wall[next]) continue;
            State t{s.boxes, next};
            const std::uint64_t bit = std::uint64_t{1} << floor_index[next];
            if (s.boxes & bit) {
                const engine::Cell beyond = next + level.step(d);
                if (level.wall[beyond]) continue;
                const std::uint64_t to = std::uint64_t{1} << floor_index[beyond];
                if (s.boxes & to) continue;
                t.boxes = (s.boxes & ~bit) | to;
            }
            if (seen.insert(key(t)).second) queue.push_back(t);
        }
    }
    return 0;
}

/// A random closed level: a room of w x h with walls strewn in it, boxes and
/// goals on the man's side.
std::vector<std::string> random_level(std::mt19937& random, int w, int h, int boxes, int goals) {
    for (;;) {
        std::vector<std::string> rows(static_cast<std::size_t>(h + 2),
                                      std::string(static_cast<std::size_t>(w + 2), '#'));
        std::vector<std::pair<int, int>> floor;
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x)
                if (random() % 100 >= 15) {
                    rows[y][x] = ' ';
                    floor.emplace_back(y, x);
                }
        if (static_cast<int>(floor.size()) < boxes + 2) continue;
        std::shuffle(floor.begin(), floor.end(), random);
        const auto [my, mx] = floor[0];
        rows[my][mx] = '@';
        for (int i = 0; i < boxes; ++i) rows[floor[1 + i].first][floor[1 + i].second] = '$';
        // Goals anywhere on the floor but the man's cell, boxes' cells too.
        std::vector<std::pair<int, int>> spots(floor.begin() + 1, floor.end());
        std::shuffle(spots.begin(), spots.end(), random);
        for (int i = 0; i < goals; ++i) {
            char& c = rows[spots[i].first][spots[i].second];
            c = c == '$' ? '*' : '.';
        }
        const engine::Parsed p = engine::parse_level(rows);
        if (p.level && !p.level->boxes.empty()) return rows;
    }
}

struct Variant {
    const char* name;
    engine::Techniques techniques;
};

const Variant variants[] = {
    {"all", {}},
    {"no freeze", {.freeze = false}},
    {"no corrals", {.corrals = false}},
    {"no matching", {.matching = false}},
    {"no backward", {.backward = false}},
    {"no subsets", {.subsets = false}},
    {"no packing", {.packing = false, .macros = false}},
    {"no features", {.features = false}},
    {"none",
     {.freeze = false,
      .corrals = false,
      .matching = false,
      .backward = false,
      .packing = false,
      .macros = false,
      .subsets = false,
      .features = false}},
};

std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += r + "\n";
    return s;
}

bool has(const engine::Successors& s, const std::vector<engine::Cell>& boxes) {
    return std::find(s.boxes.begin(), s.boxes.end(), boxes) != s.boxes.end();
}

engine::Result solve_with(const engine::Level& level, const engine::Techniques& techniques, int way = -1,
                          bool warm = false) {
    engine::Options o;
    if (warm) o.warm_matching_boxes = 0;
    o.seconds = 60;
    o.bytes = std::size_t{256} << 20;
    o.techniques = techniques;
    o.way = way;
    return engine::solve(level, o);
}

}  // namespace

TEST(EngineExact, SolvesExactlyTheSmallLevelsThatAPlainSearchSolves) {
    std::mt19937 random(2026);
    int solvable = 0, unsolvable = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int w = 4 + static_cast<int>(random() % 4), h = 3 + static_cast<int>(random() % 3);
        const int boxes = 1 + static_cast<int>(random() % 4);
        // Now and then a box more than the goals.
        const int goals = boxes > 1 && random() % 5 == 0 ? boxes - 1 : boxes;
        const std::vector<std::string> rows = random_level(random, w, h, boxes, goals);
        const engine::Level level = *engine::parse_level(rows).level;
        const int plain = plain_solvable(level);
        if (plain < 0) continue;
        (plain ? solvable : unsolvable)++;
        // Every technique in the searches' turns, then each way of choosing
        // what to expand next alone, with every technique; last, the first
        // way with every matching made from the last position's, as on large
        // levels: the same bounds, so the same search, position for position.
        const int runs = static_cast<int>(std::size(variants)) + engine::ways() + 1;
        engine::Result first_way;
        for (int run = 0; run < runs; ++run) {
            const bool alone = run >= static_cast<int>(std::size(variants));
            const bool warm = run == runs - 1;
            const Variant& v = alone ? variants[0] : variants[run];
            const int way = warm ? 0 : alone ? run - static_cast<int>(std::size(variants)) : -1;
            const engine::Result r = solve_with(level, v.techniques, way, warm);
            if (alone && way == 0 && !warm) first_way = r;
            if (warm) {
                ASSERT_EQ(r.positions, first_way.positions) << joined(rows);
                ASSERT_EQ(r.lurd, first_way.lurd) << joined(rows);
            }
            ASSERT_EQ(r.outcome, plain ? engine::Outcome::solved : engine::Outcome::no_solution)
                << v.name << " way " << way << (warm ? " warm" : "") << "\n"
                << joined(rows);
            if (plain) {
                const engine::Replay replay = engine::replay(level, r.lurd);
                ASSERT_TRUE(replay.legal && replay.solved)
                    << v.name << " way " << way << " " << replay.fault << "\n"
                    << joined(rows);
            }
        }
    }
    // Both kinds came up often enough to mean something.
    EXPECT_GT(solvable, 400);
    EXPECT_GT(unsolvable, 1000);
}

TEST(EngineExact, AFewBoxesAloneReachGoalsExactlyWhenAPlainSearchSaysSo) {
    // With every box of the level in the test, and as many goals, its
    // answer is the level's own.
    std::mt19937 random(99);
    int solvable = 0, unsolvable = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int boxes = 2 + static_cast<int>(random() % 2);
        const std::vector<std::string> rows = random_level(random, 4 + static_cast<int>(random() % 3),
                                                           3 + static_cast<int>(random() % 3), boxes, boxes);
        const engine::Level level = *engine::parse_level(rows).level;
        if (static_cast<int>(level.boxes.size()) != level.goal_count() || level.unreachable_goals > 0)
            continue;
        const int plain = plain_solvable(level);
        if (plain < 0) continue;
        (plain ? solvable : unsolvable)++;
        const engine::Maze maze(level);
        engine::SubsetTest test(maze);
        const engine::SubsetTest::Answer a = test.test(level.boxes, level.man, 1'000'000);
        ASSERT_EQ(a, plain ? engine::SubsetTest::Answer::solvable : engine::SubsetTest::Answer::no_solution)
            << joined(rows);
    }
    EXPECT_GT(solvable, 250);
    EXPECT_GT(unsolvable, 250);
}

TEST(EngineExact, TheGoalMacroFillsTheNextGoalInOneMoveOnlyWhereThePushesCanBeMade) {
    // clang-format off
    // The box on the right can be pushed left and up onto the first goal
    // of the packing order in three pushes.
    const std::vector<std::string> made = {
        "########",
        "## $  .#",
        "# #.   #",
        "#  # $@#",
        "#      #",
        "########"};
    // Pushed alone, the lower box would need two pushes to the goal on the
    // bottom row: but the man would have to stand where the other box is.
    const std::vector<std::string> not_made = {
        "#######",
        "#  $ .#",
        "#  $# #",
        "#   .@#",
        "# ## ##",
        "#######"};
    // clang-format on
    for (const bool expect_macro : {true, false}) {
        const std::vector<std::string>& rows = expect_macro ? made : not_made;
        const engine::Level level = *engine::parse_level(rows).level;
        const engine::Maze maze(level);
        const std::vector<int> order = engine::packing_order(maze);
        ASSERT_FALSE(order.empty());
        const engine::Cell first = maze.goals()[static_cast<std::size_t>(order[0])];
        // (The subset test would find the made macro's end dead: the box
        // it brings sits frozen below the other, which is left only a
        // dead corner.)
        const engine::Successors with = engine::successors(level, {.corrals = false, .subsets = false});
        const engine::Successors without =
            engine::successors(level, {.corrals = false, .macros = false, .subsets = false});
        std::vector<std::vector<engine::Cell>> extra;
        for (const auto& boxes : with.boxes)
            if (!has(without, boxes)) extra.push_back(boxes);
        if (expect_macro) {
            ASSERT_EQ(extra.size(), 1u) << joined(rows);
            EXPECT_NE(std::find(extra[0].begin(), extra[0].end(), first), extra[0].end());
            EXPECT_EQ(with.boxes.size(), without.boxes.size() + 1);
        } else {
            // (The goal at the top, of a group of its own, may have its macro.)
            for (const auto& boxes : extra)
                EXPECT_EQ(std::find(boxes.begin(), boxes.end(), first), boxes.end()) << joined(rows);
        }
        EXPECT_EQ(engine::solve(level, {}).outcome,
                  plain_solvable(level) == 1 ? engine::Outcome::solved : engine::Outcome::no_solution)
            << joined(rows);
    }
}

namespace {

/// A push of the start position: the box's row and column (counted from 0
/// in the rows as drawn) and the direction (0 up, 1 right, 2 down, 3 left).
struct PushAt {
    int row, col, dir;
};

struct RuleCase {
    const char* what;
    std::vector<std::string> rows;
    engine::Techniques without;  ///< the rule switched off
    std::vector<PushAt> pruned;  ///< kept without the rule, left out with it
    std::vector<PushAt> kept;    ///< kept with the rule
    int solvable;                ///< by the plain search
    bool dead = false;           ///< every push from the start left out
};

/// The box cells after a push from the start.
std::vector<engine::Cell> after(const engine::Level& level, PushAt p) {
    const engine::Cell from = (p.row + 1) * level.width + p.col + 1;
    std::vector<engine::Cell> boxes = level.boxes;
    for (engine::Cell& b : boxes)
        if (b == from) b = from + level.step(p.dir);
    std::sort(boxes.begin(), boxes.end());
    return boxes;
}

}  // namespace

TEST(EngineExact, EachRulePrunesWhereItShouldAndNowhereElse) {
    // clang-format off
    const RuleCase cases[] = {
        // Pushing the lower box up beside the other against the top wall
        // freezes both, off their goals.
        {"freeze prunes",
         {"########",
          "#. $  .#",
          "#   $  #",
          "#   @  #",
          "########"},
         {.freeze = false, .subsets = false},
         {{2, 4, 0}},
         {{2, 4, 1}},
         1},
        // Two boxes frozen side by side on their goals are no deadlock.
        {"freeze spares boxes frozen on goals",
         {"#######",
          "#*.  .#",
          "# $ $ #",
          "#  @  #",
          "#######"},
         {.freeze = false},
         {},
         {{2, 2, 0}},
         1},
        // The box pushed left freezes with the one on the goal beside it,
        // both on goals: but they wall off the goal at the corridor's end,
        // which no other box can reach then.
        {"frozen boxes wall off a goal",
         {"#########",
          "#. *.$@ #",
          "######  #",
          "#     $ #",
          "#       #",
          "#########"},
         {.freeze = false},
         {{1, 5, 3}},
         {{3, 6, 3}},
         0},
        // The left box pushed right stands beside the other with the man
        // shut off on the left: alone, those two boxes can reach no goals
        // (the one below the wall can only go right, into a dead corner),
        // though neither is frozen.
        {"subsets prune",
         {"########",
          "#    # #",
          "## $ $ #",
          "# .  .@#",
          "########"},
         {.subsets = false},
         {{2, 3, 1}},
         {{2, 3, 2}},
         1},
        // The area above the boxes in the gap must change (its goals are
        // empty) and both boxes can only go up into it: only those pushes
        // are tried, not those of the box below.
        {"corrals prune",
         {"########",
          "#      #",
          "#  ..  #",
          "###$$###",
          "#  @   #",
          "#  $ . #",
          "########"},
         {.corrals = false},
         {{5, 3, 1}, {5, 3, 3}},
         {{3, 3, 0}, {3, 4, 0}},
         1},
        // The box in the gap can go up only once the box below it has moved
        // away: a box where the man must stand is no wall, so the area is
        // not one whose pushes alone need trying, and no deadlock either.
        {"corrals spare an area that opens once another box moves",
         {"########",
          "#  .   #",
          "###$####",
          "#  $@ .#",
          "#      #",
          "########"},
         {.corrals = false},
         {},
         {{3, 3, 3}},
         1},
        // The column on the right, with its goal, is shut off by the two
        // boxes beside it, neither frozen. Each can only be pushed into the
        // column, where it stays for good: they can neither let the man in
        // nor both reach goals, whatever the other boxes do.
        {"corrals' boxes alone prune",
         {"########",
          "# . @# #",
          "#  $ # #",
          "# $# $ #",
          "# .. $.#",
          "########"},
         {.subsets = false},
         {{4, 5, 1}},
         {},
         0,
         true},
        // Both boxes are stuck on the bottom row, which has one goal: no
        // assignment of the goals to boxes that can reach them.
        {"matching prunes",
         {"#######",
          "#.    #",
          "#  @  #",
          "# $ $.#",
          "#######"},
         {.matching = false},
         {{3, 4, 1}},
         {},
         0,
         true},
    };
    // clang-format on
    for (const RuleCase& c : cases) {
        const engine::Level level = *engine::parse_level(c.rows).level;
        EXPECT_EQ(plain_solvable(level), c.solvable) << c.what;
        const engine::Successors on = engine::successors(level, {});
        const engine::Successors off = engine::successors(level, c.without);
        for (const PushAt& p : c.pruned) {
            EXPECT_TRUE(has(off, after(level, p)))
                << c.what << ": push " << p.row << "," << p.col << "," << p.dir;
            EXPECT_FALSE(has(on, after(level, p)))
                << c.what << ": push " << p.row << "," << p.col << "," << p.dir;
        }
        for (const PushAt& p : c.kept)
            EXPECT_TRUE(has(on, after(level, p)))
                << c.what << ": push " << p.row << "," << p.col << "," << p.dir;
        EXPECT_EQ(on.dead, c.dead) << c.what;
        if (c.dead) {
            EXPECT_FALSE(off.dead) << c.what;
        }
        const engine::Result r = solve_with(level, {});
        EXPECT_EQ(r.outcome, c.solvable ? engine::Outcome::solved : engine::Outcome::no_solution) << c.what;
    }
}
