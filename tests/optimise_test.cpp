// The optimiser's engine: each reduction on a fixture that shows it, and the
// exact searches against a plain search over every man move, on puzzles of
// the 14 x 9 board and on levels larger than it. Every result is replayed by
// the built souko-check.
#include "engine/optimise.h"

#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/exact_search.h"
#include "engine/level.h"
#include "engine/solver.h"
#include "solution.h"
#include "support.h"
#include "xsb.h"

namespace opt = engine::opt;

namespace {

const std::string check_bin = SOUKO_TOOLS_DIR "/souko-check";

/// A level as the tests give it: its rows, and the engine's level of them.
struct Puzzle {
    std::vector<std::string> rows;
    engine::Level level;
};

Puzzle puzzle_of(const std::vector<std::string>& rows) {
    const engine::Parsed parsed = engine::parse_level(rows);
    EXPECT_TRUE(parsed.level) << parsed.error.reason;
    return {rows, parsed.level ? *parsed.level : engine::Level{}};
}

/// The level of a puzzle file, through the solver's reader.
Puzzle puzzle_file(const std::string& text) {
    const tools::PuzzleRead read = tools::read_puzzle_text(text);
    EXPECT_EQ(read.fault, PuzzleFault::none);
    return puzzle_of(tools::level_rows(read.start.codes, read.start.man));
}

/// The counts souko-check gives lurd as the solution of the level in a
/// collection; fails the test unless it solves the level.
opt::Counts checked(const Puzzle& p, const std::string& lurd) {
    test::TempDir dir;
    std::string text = "level\n";
    for (const std::string& row : p.rows) text += row + "\n";
    text += "\nSolution\n" + lurd + "\n";
    dir.write("level.sok", text);
    const test::RunResult r = test::run_program(check_bin, {check_bin, "level.sok"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    opt::Counts c{-1, -1};
    const std::size_t at = r.out.find("level: solved, ");
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at != std::string::npos)
        std::sscanf(r.out.c_str() + at, "level: solved, %d moves, %d pushes", &c.moves, &c.pushes);
    return c;
}

std::vector<std::string> rows_of(std::initializer_list<const char*> rows) {
    return {rows.begin(), rows.end()};
}

// A corridor: the man walks back once between the two pushes.
const std::vector<std::string> corridor = rows_of({"#######", "#@ $ .#", "#######"});
// A room: the box goes right and is brought back (the man walks round it),
// then to the goal.
const std::vector<std::string> room = rows_of({"########", "#      #", "# @$  .#", "#      #", "########"});
// A room: the box goes right, up twice and left, where two pushes up do.
const std::vector<std::string> detour =
    rows_of({"########", "#  .   #", "#      #", "#  $   #", "#  @   #", "########"});
// The detour in a room of 20 x 6: more words of floor cells than boxes.
const std::vector<std::string> wide_detour =
    rows_of({"####################", "#  .               #", "#                  #", "#  $               #",
             "#  @               #", "####################"});
// 20 x 6, wider than the solver's board.
const std::vector<std::string> wide =
    rows_of({"####################", "#                  #", "# $ .            @ #", "#                  #",
             "# $ .              #", "####################"});

std::string exact(const engine::Level& level, std::string_view lurd) {
    return opt::optimise(level, lurd, opt::Order::pushes, {}).lurd;
}

std::string near(const engine::Level& level, std::string_view lurd) {
    return opt::shorten_near(level, lurd, opt::Order::pushes, {});
}

std::string times(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

}  // namespace

TEST(Optimise, EachReductionShortensTheFixtureThatShowsIt) {
    using Reduction = std::string (*)(const engine::Level&, std::string_view);
    const std::string left = times(16, 'l');
    const struct {
        const char* what;
        const std::vector<std::string>& rows;
        std::string input;
        Reduction reduce;
        std::string output;
    } cases[] = {
        {"shortest walks", corridor, "rRlrR", opt::shortest_walks, "rRR"},
        {"returns cut", room, "RurrdLulldRRR", opt::cut_returns, "RRR"},
        {"exact search", detour, "luRdrUUruL", exact, "UU"},
        {"vicinity search", detour, "luRdrUUruL", near, "UU"},
        {"vicinity search, wide detour", wide_detour, "luRdrUUruL", near, "UU"},
        // What each fixture needs: the walks alone keep the return, the cut
        // alone keeps the detour, which comes back to no position.
        {"walks on the return", room, "RurrdLulldRRR", opt::shortest_walks, "RurrdLulldRRR"},
        {"cut on the detour", detour, "luRdrUUruL", opt::cut_returns, "luRdrUUruL"},
        // On a level wider than the solver's board; the case of the letters
        // given does not matter.
        {"walks, wide", wide, "rlu" + left + "dRRdlldRRu", opt::shortest_walks, "u" + left + "dRRdlldRR"},
        {"returns cut, wide", wide, "u" + left + "dRRurrdLulldRdlldRR", opt::cut_returns,
         "u" + left + "dRRdlldRR"},
        {"any case, wide", wide, "U" + left + "Drrdlldrr", opt::shortest_walks, "u" + left + "dRRdlldRR"},
        {"exact search, wide", wide, "u" + left + "dRRurrdLulldRdlldRR", exact, "u" + left + "dRRdlldRR"},
        // Another of the shortest: the lower box first.
        {"vicinity search, wide", wide, "u" + left + "dRRurrdLulldRdlldRR", near, "d" + left + "dRRulluRR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Puzzle p = puzzle_of(c.rows);
        const std::string out = c.reduce(p.level, c.input);
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(checked(p, out), opt::counts_of(p.level, out));
    }
}

TEST(Optimise, TheWalksAreShortestAndNothingFollowsTheLastPush) {
    // Round the room and back before the push, and a walk after it.
    const Puzzle p = puzzle_of(room);
    const std::string out = opt::shortest_walks(p.level, "uldrRRRul");
    EXPECT_EQ(out, "RRR");
    checked(p, out);
}

TEST(Optimise, ThePushesAndTheirMovesGoBothWays) {
    const Puzzle p = puzzle_of(detour);
    const int w = p.level.width;
    const opt::PushList pushes = opt::pushes_of(p.level, "luRdrUUruL");
    ASSERT_EQ(pushes.size(), 4u);
    // The box at row 4, column 4 of the rows goes right, ..., and last left
    // from row 2, column 5 (the grid has a ring of wall round the rows).
    EXPECT_EQ(pushes[0].from, 4 * w + 4);
    EXPECT_EQ(pushes[0].dir, 1);
    EXPECT_EQ(pushes[3].from, 2 * w + 5);
    EXPECT_EQ(pushes[3].dir, 3);
    std::string lurd;
    ASSERT_TRUE(opt::moves_of(p.level, pushes, lurd));
    EXPECT_EQ(lurd, "luRdrUUruL");
    // A push whose box is elsewhere, and one whose side the man cannot reach.
    EXPECT_FALSE(opt::moves_of(p.level, {{4 * w + 5, 1}}, lurd));
    const Puzzle c = puzzle_of(corridor);
    EXPECT_FALSE(opt::moves_of(c.level, {{2 * c.level.width + 4, 3}}, lurd));
    // No push at all is a solution of no move.
    EXPECT_TRUE(opt::moves_of(p.level, {}, lurd));
    EXPECT_EQ(lurd, "");
}

namespace {

/// The shortest solution in the order, by a plain search over every man move
/// with no bound and no pruning: a reference the optimiser shares nothing
/// with. {-1, -1} when there is none.
opt::Counts plain_search(const engine::Level& level, opt::Order order) {
    using Key = std::pair<std::vector<engine::Cell>, engine::Cell>;
    using Cost = std::pair<int, int>;  // in the order's terms
    std::map<Key, Cost> best;
    std::priority_queue<std::pair<Cost, Key>, std::vector<std::pair<Cost, Key>>, std::greater<>> open;
    const Key start{level.boxes, level.man};
    best[start] = {0, 0};
    open.push({{0, 0}, start});
    while (!open.empty()) {
        const auto [cost, k] = open.top();
        open.pop();
        if (best[k] < cost) continue;
        const auto& [boxes, man] = k;
        bool done = true;
        for (engine::Cell c = 0; c < level.cells(); ++c)
            if (level.goal[c] && !std::binary_search(boxes.begin(), boxes.end(), c)) done = false;
        if (done)
            return order == opt::Order::pushes ? opt::Counts{cost.second, cost.first}
                                               : opt::Counts{cost.first, cost.second};
        for (int d = 0; d < engine::directions; ++d) {
            const engine::Cell to = man + level.step(d);
            if (level.wall[to]) continue;
            std::vector<engine::Cell> next = boxes;
            bool push = false;
            if (const auto at = std::find(next.begin(), next.end(), to); at != next.end()) {
                const engine::Cell beyond = to + level.step(d);
                if (level.wall[beyond] || std::binary_search(boxes.begin(), boxes.end(), beyond)) continue;
                *at = beyond;
                std::sort(next.begin(), next.end());
                push = true;
            }
            const Cost step = order == opt::Order::pushes ? Cost{push, 1} : Cost{1, push};
            const Cost c{cost.first + step.first, cost.second + step.second};
            Key nk{std::move(next), to};
            const auto it = best.find(nk);
            if (it != best.end() && !(c < it->second)) continue;
            best[nk] = c;
            open.push({c, std::move(nk)});
        }
    }
    return {-1, -1};
}

/// Optimises a solution of p in both orders and checks every result against
/// the plain search and souko-check.
void expect_exact(const Puzzle& p, const std::string& solution) {
    for (const opt::Order order : {opt::Order::pushes, opt::Order::moves}) {
        SCOPED_TRACE(order == opt::Order::pushes ? "pushes first" : "moves first");
        const opt::Report r = opt::optimise(p.level, solution, order, {});
        EXPECT_TRUE(r.optimal);
        EXPECT_TRUE(r.pushes_optimal || order == opt::Order::moves);
        EXPECT_EQ(r.output, plain_search(p.level, order));
        EXPECT_EQ(r.output, opt::counts_of(p.level, r.lurd));
        EXPECT_EQ(checked(p, r.lurd), r.output);
    }
}

std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += r + "\n";
    return s;
}

}  // namespace

TEST(Optimise, ExactResultsAreThoseOfAPlainSearchOfEveryMove) {
    std::vector<std::string> texts;
    for (const char* name : {"microban-1", "microban-2", "microban-3", "microban-5", "microban-44"})
        texts.push_back(test::read_file(std::string(SOUKO_FIXTURES "/microban/") + name + ".dat"));
    if (std::filesystem::is_directory(SOUKO_PUZZLES))
        for (const int n : {1, 4, 9, 13, 17, 23, 28, 33})
            texts.push_back(test::read_file(std::string(SOUKO_PUZZLES) + "/minicosmos/minicosmos-" +
                                            std::to_string(n) + ".dat"));
    else
        std::printf("only the fixtures: no shared puzzles in %s\n", SOUKO_PUZZLES);
    std::vector<Puzzle> puzzles{puzzle_of(room), puzzle_of(detour)};
    for (const std::string& text : texts) puzzles.push_back(puzzle_file(text));
    for (const Puzzle& p : puzzles) {
        SCOPED_TRACE(joined(p.rows));
        // The solver's own solution is the input.
        test::TempDir dir;
        tools::XsbLevel level;
        level.rows = p.rows;
        dir.write("SOUKO.DAT", tools::puzzle_file_text(tools::convert_level(level).cells, ""));
        ASSERT_EQ(test::run_souko(dir.path()).code, 0);
        tools::SolutionText trace;
        ASSERT_EQ(tools::read_trace(dir.read("TRACE.DAT"), trace), "");
        ASSERT_FALSE(trace.moves.empty()) << "the solver finds no solution";
        std::string lurd;
        for (const std::uint8_t d : trace.moves) lurd += engine::move_letter[d];
        expect_exact(p, lurd);
    }
}

TEST(Optimise, OnRandomLevelsOfAnySizeExactResultsAreThoseOfAPlainSearch) {
    // Rooms with walls strewn in them, some wider or taller than the solver's
    // board, solved by the general engine's solver; the optimiser's results
    // are the plain search's.
    std::mt19937 random(18);
    int tried = 0;
    for (int trial = 0; tried < 30 && trial < 2000; ++trial) {
        // Small rooms; rooms wider than the solver's board; and corridors
        // of 64 cells and more with bays on one side, where a box set is
        // kept as a list of cells and the man's region found cell by cell.
        const int kind = trial % 3;
        const int w = kind == 0   ? 4 + static_cast<int>(random() % 4)
                      : kind == 1 ? 15 + static_cast<int>(random() % 6)
                                  : 64 + static_cast<int>(random() % 6);
        const int h = kind == 0   ? 3 + static_cast<int>(random() % 3)
                      : kind == 1 ? 3 + static_cast<int>(random() % 2)
                                  : 2;
        const int boxes = kind == 2 ? 2 : 1 + static_cast<int>(random() % (kind == 0 ? 3 : 2));
        const int goals = boxes > 1 && random() % 4 == 0 ? boxes - 1 : boxes;
        std::vector<std::string> rows(static_cast<std::size_t>(h + 2),
                                      std::string(static_cast<std::size_t>(w + 2), '#'));
        std::vector<std::pair<int, int>> floor;
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x)
                if (random() % 100 >= (kind < 2 ? 12 : y == 1 ? 3 : 70)) {
                    rows[y][x] = ' ';
                    floor.emplace_back(y, x);
                }
        if (static_cast<int>(floor.size()) < boxes + goals + 1) continue;
        std::shuffle(floor.begin(), floor.end(), random);
        rows[floor[0].first][floor[0].second] = '@';
        for (int i = 0; i < boxes; ++i) rows[floor[1 + i].first][floor[1 + i].second] = '$';
        for (int i = 0; i < goals; ++i) {
            char& c = rows[floor[1 + boxes + i].first][floor[1 + boxes + i].second];
            c = c == '$' ? '*' : '.';
        }
        const engine::Parsed parsed = engine::parse_level(rows);
        if (!parsed.level) continue;
        engine::Options options;
        options.seconds = 20;
        options.bytes = std::size_t{64} << 20;
        const engine::Result solved = engine::solve(*parsed.level, options);
        if (solved.outcome != engine::Outcome::solved || solved.pushes == 0) continue;
        ++tried;
        SCOPED_TRACE(joined(rows));
        expect_exact({rows, *parsed.level}, solved.lurd);
    }
    EXPECT_EQ(tried, 30);
}

TEST(Optimise, ALevelWithMoreBoxesThanGoalsKeepsItsSpareBoxWhereItIs) {
    // Two boxes, one goal: the nearer box goes in; no box may be taken for
    // dead. Once on the solver's board, once on a wider one.
    for (const auto& [rows, input, output] :
         {std::tuple{rows_of({"########", "#  $@$.#", "#      #", "########"}), "LrR", "R"},
          std::tuple{rows_of({"##################", "#  $@$.          #", "#                #",
                              "##################"}),
                     "LrR", "R"}}) {
        const Puzzle p = puzzle_of(rows);
        const opt::Report r = opt::optimise(p.level, input, opt::Order::pushes, {});
        EXPECT_EQ(r.lurd, output);
        EXPECT_TRUE(r.optimal);
        EXPECT_EQ(checked(p, r.lurd), (opt::Counts{1, 1}));
    }
}

TEST(Optimise, WithTooLittleMemoryNothingIsProvedAndTheResultIsStillNoLonger) {
    // Room for no search: the result is the reductions' and proves nothing.
    const Puzzle p = puzzle_of(detour);
    const opt::Report r = opt::optimise(p.level, "luRdrUUruL", opt::Order::pushes, {1, 0});
    EXPECT_FALSE(r.optimal);
    EXPECT_FALSE(r.pushes_optimal);
    EXPECT_EQ(r.output, opt::counts_of(p.level, r.lurd));
    EXPECT_FALSE(opt::shorter(r.input, r.output, opt::Order::pushes));
    EXPECT_EQ(checked(p, r.lurd), r.output);
}

TEST(Optimise, ASearchInAVicinityKeepsToBoxSetsNearTheListedOnes) {
    // Two boxes, each three pushes from its goal: a solution moves both. With
    // the start as the only listed box set, a vicinity of one box off it
    // holds no solution, one of two does. Once in a room whose floor fits a
    // word, once in one of three words of floor and two boxes.
    for (const int width : {8, 50}) {
        SCOPED_TRACE(width);
        const std::string wall(static_cast<std::size_t>(width), '#');
        const std::string pad(static_cast<std::size_t>(width - 8), ' ');
        const Puzzle p =
            puzzle_of({wall, "# $  . " + pad + "#", "#@     " + pad + "#", "# $  . " + pad + "#", wall});
        const opt::Tables tables(p.level);
        const opt::SearchLimits limits{opt::Clock::now() + std::chrono::seconds(60), std::size_t{64} << 20};
        const opt::Position start{p.level.boxes, p.level.man};
        for (const int boxes : {0, 1, 2}) {
            SCOPED_TRACE(boxes);
            opt::Vicinity near;
            near.near = {p.level.boxes};
            near.boxes = boxes;
            const opt::Found f =
                opt::search(tables, start, opt::Target{}, opt::Cost::pushes, {0, 100}, limits, &near);
            EXPECT_TRUE(f.complete);
            EXPECT_EQ(f.found, boxes == 2);
            EXPECT_EQ(f.counts.pushes, f.found ? 6 : 0);
        }
        const opt::Found all = opt::search(tables, start, opt::Target{}, opt::Cost::pushes, {0, 100}, limits);
        EXPECT_TRUE(all.found && all.complete);
        EXPECT_EQ(all.counts.pushes, 6);
    }
}
