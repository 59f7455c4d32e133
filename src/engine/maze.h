// What a level's walls and goals say before any box is pushed: which cells a
// box can still be pushed to a goal from, how many pushes at least that
// takes, and which sides of a box the man can walk between. Worked out once
// a level; the search only reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "level.h"

namespace engine {

inline constexpr std::uint16_t no_distance = 0xFFFF;

class Maze {
public:
    explicit Maze(const Level& level);

    int width() const { return width_; }
    int height() const { return height_; }
    int cells() const { return cells_; }
    int step(int d) const { return step_[d]; }
    bool wall(Cell c) const { return wall_[c] != 0; }
    bool goal(Cell c) const { return goal_[c] != 0; }
    /// No box on this cell can ever reach a goal, whatever else moves: a
    /// floor cell from which no pull sequence of a lone box, the man able to
    /// walk round it, reaches one.
    bool dead(Cell c) const { return dead_[c] != 0; }
    const std::vector<Cell>& goals() const { return goals_; }
    int goal_index(Cell c) const { return goal_index_[c]; }
    /// Fewest pushes that bring a lone box from c onto goal number g, the
    /// man starting on any side of it; no_distance when it cannot be done.
    std::uint16_t distance(int g, Cell c) const {
        return distance_[static_cast<std::size_t>(g) * static_cast<std::size_t>(cells_) + c];
    }
    /// The man, next to a box on c on side a (the cell c + step(a)), can walk
    /// to side b with that box as the only obstacle: the two neighbours are
    /// joined in the floor without c.
    bool sides_joined(Cell c, int a, int b) const {
        return side_part_[static_cast<std::size_t>(c) * 4 + a] ==
               side_part_[static_cast<std::size_t>(c) * 4 + b];
    }
    /// Fewest pushes of a lone box, the man starting on any side of it:
    /// towards each target from every cell (towards), or from each target to
    /// every cell; no_distance where it cannot be done. Indexed by target
    /// number times cells() plus cell.
    /// Cells marked in walled (when not empty) are walls too.
    std::vector<std::uint16_t> distances(const std::vector<Cell>& targets, bool towards,
                                         const std::vector<std::uint8_t>& walled = {}) const;
    /// Bytes the tables take.
    std::size_t bytes() const;

private:
    void find_side_parts();
    void find_distances();

    int width_, height_, cells_;
    std::array<int, directions> step_{};
    std::vector<std::uint8_t> wall_, goal_, dead_;
    std::vector<Cell> goals_;
    std::vector<int> goal_index_;
    std::vector<std::uint16_t> distance_;
    /// Per cell and side: a label of the part of the floor without the cell
    /// that the neighbour on that side lies in; 255 for a wall side.
    std::vector<std::uint8_t> side_part_;
};

}  // namespace engine
