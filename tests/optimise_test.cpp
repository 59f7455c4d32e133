// The optimiser's engine: each reduction on a fixture that shows it, and the
// exact searches against a plain search over every man move. Every result is
// replayed by the built souko-check.
#include "optimise.h"

#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

#include "solution.h"
#include "support.h"

namespace {

const std::string check_bin = SOUKO_TOOLS_DIR "/souko-check";

struct Puzzle {
    std::string text;  ///< the puzzle file
    tools::StartPosition start;
    opt::Level level;
};

Puzzle puzzle_of(const std::string& text) {
    test::TempDir dir;
    dir.write("puzzle.dat", text);
    const tools::PuzzleRead read = tools::read_puzzle_file(dir.file("puzzle.dat").c_str());
    EXPECT_TRUE(read.opened);
    EXPECT_EQ(read.fault, PuzzleFault::none);
    return {text, read.start, opt::make_level(read.start)};
}

opt::MoveList lurd(std::string_view text) {
    tools::SolutionText s;
    EXPECT_EQ(tools::read_lurd(text, s), "") << text;
    return s.moves;
}

std::string lurd_of(const Puzzle& p, const opt::MoveList& moves) {
    return tools::replay(p.start, moves).lurd;
}

/// The counts souko-check gives moves as a trace file of the puzzle; fails
/// the test unless it says every goal is covered.
opt::Counts checked(const Puzzle& p, const opt::MoveList& moves) {
    test::TempDir dir;
    dir.write("puzzle.dat", p.text);
    dir.write("trace.dat", tools::trace_text(moves));
    const test::RunResult r =
        test::run_program(check_bin, {check_bin, "puzzle.dat", "trace.dat"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("solved: every goal is covered"), std::string::npos) << r.out;
    opt::Counts c;
    std::sscanf(r.out.c_str(), "moves: %d\npushes: %d", &c.moves, &c.pushes);
    return c;
}

// A corridor: the man walks back once between the two pushes.
const std::string corridor = test::puzzle_text({"#######", "#@ $ .#", "#######"});
// A room: the box goes right and is brought back (the man walks round it),
// then to the goal.
const std::string room = test::puzzle_text({"########", "#      #", "# @$  .#", "#      #", "########"});
// A room: the box goes right, up twice and left, where two pushes up do.
const std::string detour =
    test::puzzle_text({"########", "#  .   #", "#      #", "#  $   #", "#  @   #", "########"});

opt::MoveList exact(const opt::Level& level, const opt::MoveList& moves) {
    return opt::optimise(level, moves, opt::Order::pushes, {}).moves;
}

opt::MoveList near(const opt::Level& level, const opt::MoveList& moves) {
    return opt::shorten_near(level, moves, opt::Order::pushes, {});
}

}  // namespace

TEST(Optimise, EachReductionShortensTheFixtureThatShowsIt) {
    using Reduction = opt::MoveList (*)(const opt::Level&, const opt::MoveList&);
    const struct {
        const char* what;
        const std::string& puzzle;
        const char* input;
        Reduction reduce;
        const char* output;
    } cases[] = {
        {"shortest walks", corridor, "rRlrR", opt::shortest_walks, "rRR"},
        {"returns cut", room, "RurrdLulldRRR", opt::cut_returns, "RRR"},
        {"exact search", detour, "luRdrUUruL", exact, "UU"},
        {"vicinity search", detour, "luRdrUUruL", near, "UU"},
        // What each fixture needs: the walks alone keep the return, the cut
        // alone keeps the detour, which comes back to no position.
        {"walks on the return", room, "RurrdLulldRRR", opt::shortest_walks, "RurrdLulldRRR"},
        {"cut on the detour", detour, "luRdrUUruL", opt::cut_returns, "luRdrUUruL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Puzzle p = puzzle_of(c.puzzle);
        const opt::MoveList out = c.reduce(p.level, lurd(c.input));
        EXPECT_EQ(lurd_of(p, out), c.output);
        const opt::Counts counts = checked(p, out);
        EXPECT_EQ(counts, opt::counts_of(p.level, out));
    }
}

TEST(Optimise, TheWalksAreShortestAndNothingFollowsTheLastPush) {
    // Round the room and back before the push, and a walk after it.
    const Puzzle p = puzzle_of(room);
    const opt::MoveList out = opt::shortest_walks(p.level, lurd("uldrRRRul"));
    EXPECT_EQ(lurd_of(p, out), "RRR");
    checked(p, out);
}

TEST(Optimise, ThePushesAndTheirMovesGoBothWays) {
    const Puzzle p = puzzle_of(detour);
    const opt::PushList pushes = opt::pushes_of(p.level, lurd("luRdrUUruL"));
    ASSERT_EQ(pushes.size(), 4u);
    EXPECT_EQ(pushes[0], (opt::Push{3 * 14 + 3, 1}));
    EXPECT_EQ(pushes[3], (opt::Push{1 * 14 + 4, 3}));
    opt::MoveList moves;
    ASSERT_TRUE(opt::moves_of(p.level, pushes, moves));
    EXPECT_EQ(lurd_of(p, moves), "luRdrUUruL");
    // A push whose box is elsewhere, and one whose side the man cannot reach.
    EXPECT_FALSE(opt::moves_of(p.level, {{3 * 14 + 4, 1}}, moves));
    const Puzzle c = puzzle_of(corridor);
    EXPECT_FALSE(opt::moves_of(c.level, {{1 * 14 + 3, 3}}, moves));
}

namespace {

/// The shortest solution in the order, by a plain search over every man move
/// with no bound and no pruning: a reference the optimiser shares nothing with.
opt::Counts plain_search(const opt::Level& level, opt::Order order) {
    using Key = std::tuple<std::uint64_t, std::uint64_t, int>;
    using Cost = std::pair<int, int>;  // in the order's terms
    std::map<Key, Cost> best;
    std::priority_queue<std::pair<Cost, Key>, std::vector<std::pair<Cost, Key>>, std::greater<>> open;
    const auto key = [](const CellSet& boxes, int man) { return Key{boxes.bits[0], boxes.bits[1], man}; };
    best[key(level.boxes, level.man)] = {0, 0};
    open.push({{0, 0}, key(level.boxes, level.man)});
    while (!open.empty()) {
        const auto [cost, k] = open.top();
        open.pop();
        if (best[k] < cost) continue;
        CellSet boxes;
        boxes.bits = {std::get<0>(k), std::get<1>(k)};
        const int man = std::get<2>(k);
        if ((level.goals & ~boxes).empty())
            return order == opt::Order::pushes ? opt::Counts{cost.second, cost.first}
                                               : opt::Counts{cost.first, cost.second};
        for (int d = 0; d < 4; ++d) {
            const int to = man + dir_offset[d];
            if (!level.floor.has(to)) continue;
            CellSet next = boxes;
            bool push = false;
            if (boxes.has(to)) {
                const int beyond = to + dir_offset[d];
                if (!level.floor.has(beyond) || boxes.has(beyond)) continue;
                next.remove(to);
                next.add(beyond);
                push = true;
            }
            const Cost step = order == opt::Order::pushes ? Cost{push, 1} : Cost{1, push};
            const Cost c{cost.first + step.first, cost.second + step.second};
            const Key nk = key(next, to);
            const auto it = best.find(nk);
            if (it != best.end() && !(c < it->second)) continue;
            best[nk] = c;
            open.push({c, nk});
        }
    }
    return {-1, -1};
}

std::vector<std::string> reference_puzzles() {
    std::vector<std::string> texts{room, detour};
    for (const char* name : {"microban-1", "microban-2", "microban-3", "microban-5", "microban-44"})
        texts.push_back(test::read_file(std::string(SOUKO_FIXTURES "/microban/") + name + ".dat"));
    return texts;
}

}  // namespace

TEST(Optimise, ExactResultsAreThoseOfAPlainSearchOfEveryMove) {
    std::vector<std::string> texts = reference_puzzles();
    if (std::filesystem::is_directory(SOUKO_PUZZLES))
        for (const int n : {1, 4, 9, 13, 17, 23, 28, 33})
            texts.push_back(test::read_file(std::string(SOUKO_PUZZLES) + "/minicosmos/minicosmos-" +
                                            std::to_string(n) + ".dat"));
    else
        std::printf("only the fixtures: no shared puzzles in %s\n", SOUKO_PUZZLES);
    for (const std::string& text : texts) {
        const Puzzle p = puzzle_of(text);
        // The solver's own solution is the input.
        test::TempDir dir;
        dir.write("SOUKO.DAT", text);
        ASSERT_EQ(test::run_souko(dir.path()).code, 0);
        tools::SolutionText trace;
        ASSERT_EQ(tools::read_trace(dir.read("TRACE.DAT"), trace), "") << text;
        ASSERT_FALSE(trace.moves.empty()) << "the solver finds no solution of\n" << text;
        for (const opt::Order order : {opt::Order::pushes, opt::Order::moves}) {
            SCOPED_TRACE(text + (order == opt::Order::pushes ? "pushes first" : "moves first"));
            const opt::Report r = opt::optimise(p.level, trace.moves, order, {});
            EXPECT_TRUE(r.optimal);
            EXPECT_EQ(r.output, plain_search(p.level, order));
            EXPECT_EQ(checked(p, r.moves), r.output);
        }
    }
}

TEST(Optimise, ALevelWithMoreBoxesThanGoalsKeepsItsSpareBoxWhereItIs) {
    // Two boxes, one goal: the nearer box goes in; no box may be taken for dead.
    const Puzzle p = puzzle_of(test::puzzle_text({"########", "#  $@$.#", "#      #", "########"}));
    const opt::Report r = opt::optimise(p.level, lurd("LrR"), opt::Order::pushes, {});
    EXPECT_EQ(lurd_of(p, r.moves), "R");
    EXPECT_TRUE(r.optimal);
    EXPECT_EQ(checked(p, r.moves), (opt::Counts{1, 1}));
}
