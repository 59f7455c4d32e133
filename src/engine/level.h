// A Sokoban level of any size, as the general engine takes it: a grid of
// walls, floor and goals, the boxes and the man. Built from board rows in the
// common text notation and checked there: a level the engine cannot take is
// refused with a reason, never half read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

/// A cell of the grid: its index, row by row. Fits 16 bits on every level
/// the engine takes.
using Cell = std::int32_t;

/// Directions as the trace digits number them: 0 up, 1 right, 2 down, 3 left.
inline constexpr int directions = 4;
constexpr int opposite(int d) { return d ^ 2; }
/// The LURD letter of a move in direction d, lower case; upper case a push.
inline constexpr char move_letter[directions] = {'u', 'r', 'd', 'l'};

/// Largest rows and columns of a level, and cells in all: far beyond the
/// largest published levels, and a bound on what a hostile file can make the
/// engine allocate.
inline constexpr int max_side = 250;
inline constexpr int max_boxes = 4000;

struct Level {
    /// The grid, one cell of wall all round the rows as written, so that a
    /// step from any floor cell stays on the grid.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> wall;  ///< per cell: no man or box ever stands there
    std::vector<std::uint8_t> goal;
    std::vector<Cell> boxes;  ///< in increasing order
    Cell man = 0;
    /// Goals that no box can ever reach, whatever is pushed: a level with one
    /// has no solution.
    int unreachable_goals = 0;

    int cells() const { return width * height; }
    int step(int d) const {
        constexpr int dx[directions] = {0, 1, 0, -1};
        constexpr int dy[directions] = {-1, 0, 1, 0};
        return dy[d] * width + dx[d];
    }
    int goal_count() const;
};

/// Why board rows are not a level the engine takes.
struct LevelError {
    std::string reason;
};

/// The level of board rows in the common notation ('#' wall, ' ' '-' '_'
/// floor, '.' goal, '$' box, '*' box on goal, '@' man, '+' man on goal),
/// the run-length form already expanded. A level must hold one man, no
/// fewer boxes than goals and at least one goal, and be closed: no flood
/// from the man, a box or a goal over cells that are not wall leaves the
/// rows. Cells that the man can never reach become wall: a box there stays
/// where it is for good, on its goal or off one.
struct Parsed {
    std::optional<Level> level;
    LevelError error;
};
Parsed parse_level(const std::vector<std::string>& rows);

/// Rows of a level in the common notation, the border left out.
std::vector<std::string> level_rows(const Level& level);

}  // namespace engine
