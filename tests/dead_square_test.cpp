// Dead-square analysis and cell numbering: small boards whose maps are
// worked out by hand, the numbering of live cells and of dead cells next to
// them, every real puzzle against an independent computation, and a board
// without goals run end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "run/run.h"
#include "search/search.h"
#include "support.h"

namespace {

/// dead_point as 9 rows of 14 characters: '#' wall, '0' live, '8', '9'.
std::vector<std::string> dead_map() {
    std::vector<std::string> rows;
    for (int r = 0; r < board_rows; ++r) {
        std::string row;
        for (int c = 0; c < board_cols; ++c) {
            const int code = dead_point[r * board_cols + c];
            row += code == dead_wall ? '#' : static_cast<char>('0' + code);
        }
        rows.push_back(row);
    }
    return rows;
}

/// Expected rows, filled out with wall to 14 columns and 9 rows.
std::vector<std::string> full_map(std::initializer_list<std::string> rows) {
    std::vector<std::string> out(rows);
    out.resize(board_rows);
    for (std::string& row : out) row.resize(board_cols, '#');
    return out;
}

class DeadSquare : public ::testing::Test {
protected:
    void SetUp() override { test::reset_state(); }
    void TearDown() override { test::reset_state(); }
};

struct MapCase {
    const char* name;
    std::initializer_list<std::string_view> board;
    std::initializer_list<std::string> map;
    int man_cells;
    int item_cells;
};

// Worked by hand: a pull from cur to next needs the man on far, the cell
// beyond next; a dead neighbour whose far cell is a wall becomes 9.
const MapCase map_cases[] = {
    // Only the middle row can take a box; its ends and the rows above and
    // below border it with a wall behind them (9), the corners border no
    // live cell (8).
    {"nine_and_eight",
     {"#######", "#     #", "# @.$ #", "#     #", "#######"},
     {"#######", "#89998#", "#90009#", "#89998#", "#######"},
     11,
     3},
    // No pull leaves the goal: each neighbour has a wall behind it.
    {"goal_without_pull", {"####", "#.@#", "# $#", "####"}, {"####", "#09#", "#98#", "####"}, 3, 1},
    // The first goal's walk leaves (2,1) and the bottom row at 9; the second
    // goal's walk enters them, so they end live, and it marks (1,1) 9.
    {"overlapping_walks",
     {"#######", "#     #", "# @.$ #", "#.    #", "#######"},
     {"#######", "#99998#", "#00009#", "#00009#", "#######"},
     14,
     8},
    // The man's goal and the box's goal are goals; a box off a goal is floor.
    {"goals_under_man_and_box", {"######", "#+ *$#", "######"}, {"######", "#0009#", "######"}, 4, 3},
    // Nothing is live without a goal.
    {"no_goal", {"######", "#@$  #", "#    #", "######"}, {"######", "#8888#", "#8888#", "######"}, 0, 0},
    // 84 goal cells fill the goal list.
    {"every_cell_a_goal",
     {"##############", "#+...........#", "#............#", "#.....*......#", "#............#",
      "#............#", "#............#", "#............#", "##############"},
     {"##############", "#000000000000#", "#000000000000#", "#000000000000#", "#000000000000#",
      "#000000000000#", "#000000000000#", "#000000000000#", "##############"},
     84,
     84},
};

TEST_F(DeadSquare, MapsOfSmallBoards) {
    for (const MapCase& c : map_cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        test::load_board(c.board);
        EXPECT_EQ(dead_map(), full_map(c.map));
        EXPECT_EQ(man_cells, c.man_cells);
        EXPECT_EQ(item_cells, c.item_cells);
        // The walk borrowed the move stack and leaves its index at 0.
        EXPECT_EQ(step_mem_count, 0);
    }
}

TEST_F(DeadSquare, ANineShiftsTheManNumbersButNotTheBoxNumbers) {
    test::load_board({"#######", "#     #", "# @.$ #", "#     #", "#######"}, false);
    ASSERT_EQ(check_dead_point(), 0);
    // number_cells leaves the box number of a 9 as it finds it (zero in a
    // run); a sentinel shows that it is not written.
    item_index.fill(77);
    man_index.fill(77);
    EXPECT_EQ(number_cells(), 0);

    // Cell index = 14 * row + column.
    const int live[] = {30, 31, 32};
    const int nine[] = {16, 17, 18, 29, 33, 44, 45, 46};
    const int eight[] = {15, 19, 43, 47};
    // man_index counts the 0 and 9 cells in cell order.
    const int man_order[] = {16, 17, 18, 29, 30, 31, 32, 33, 44, 45, 46};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(man_index[man_order[k]], k) << man_order[k];
    // The three 9s before cell 30 shift its man number to 4; its box number is 0.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(item_index[live[k]], k) << live[k];
    for (const int cell : nine) EXPECT_EQ(item_index[cell], 77) << cell;
    for (const int cell : eight) {
        EXPECT_EQ(man_index[cell], 0) << cell;
        EXPECT_EQ(item_index[cell], 0) << cell;
    }
    EXPECT_EQ(man_index[0], 0);
    EXPECT_EQ(item_index[0], 0);
    EXPECT_EQ(man_cells, 11);
    EXPECT_EQ(item_cells, 3);
}

// The classification and numbering of every real puzzle, computed again
// from their definition: the live cells are those a box can be pulled to
// from a goal with the man behind it; a 9 is a dead cell next to a live cell
// with a wall beyond it seen from there; every other floor cell is 8.
TEST_F(DeadSquare, EveryRealPuzzleMatchesAnIndependentComputation) {
    REQUIRE_SHARED_PUZZLES();
    int boards = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SOUKO_PUZZLES)) {
        if (entry.path().extension() != ".dat") continue;
        SCOPED_TRACE(entry.path().string());
        test::reset_state();
        std::FILE* f = std::fopen(entry.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(load_puzzle(f), PuzzleFault::none);
        std::fclose(f);
        ASSERT_EQ(check_dead_point(), 0);
        number_cells();
        ++boards;

        static constexpr int step[4] = {-14, 1, 14, -1};
        auto wall = [](int i) { return i < 0 || i >= 126 || souko[i] == code_wall; };
        std::vector<bool> live(126, false);
        std::vector<int> queue;
        for (int i = 0; i < 126; ++i)
            if (souko[i] == code_goal || souko[i] == code_box_on_goal) {
                live[i] = true;
                queue.push_back(i);
            }
        for (std::size_t q = 0; q < queue.size(); ++q)
            for (const int d : step) {
                const int next = queue[q] + d;
                if (!wall(next) && !wall(next + d) && !live[next]) {
                    live[next] = true;
                    queue.push_back(next);
                }
            }
        int man_n_count = 0, item_n_count = 0;
        for (int i = 0; i < 126; ++i) {
            int expected = 8;
            if (wall(i)) {
                expected = 4;
            } else if (live[i]) {
                expected = 0;
            } else {
                for (const int d : step)
                    if (!wall(i - d) && live[i - d] && wall(i + d)) expected = 9;
            }
            ASSERT_EQ(dead_point[i], expected) << "cell " << i;
            const int man_number = expected == 0 || expected == 9 ? man_n_count++ : 0;
            const int item_number = expected == 0 ? item_n_count++ : 0;
            ASSERT_EQ(man_index[i], man_number) << "cell " << i;
            ASSERT_EQ(item_index[i], item_number) << "cell " << i;
        }
        ASSERT_EQ(man_cells, man_n_count);
        ASSERT_EQ(item_cells, item_n_count);
    }
    EXPECT_EQ(boards, 778);
}

// Without a goal every cell is dead, so every push is refused and nothing
// reaches the trie: the search ends unsolved and the node file holds the
// root of no slots, 0 bytes.
TEST(DeadSquareRun, ABoardWithoutGoalsEndsUnsolvedWithAnEmptyNodeFile) {
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::puzzle_text({"######", "#@$  #", "#    #", "######"}));
    const test::RunResult run = test::run_souko(dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, test::banner() + test::sjis("入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]"
                                                   "解けなかったぞ、プログラム及びデータをチェックだ。\n"));
    EXPECT_EQ(dir.read("TRACE.DAT"), "");
    ASSERT_TRUE(dir.exists("souko.tmp"));
    EXPECT_EQ(dir.read("souko.tmp"), "");
}

}  // namespace
