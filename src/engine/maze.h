// What a level's walls and goals say before any box is pushed: which cells a
// box can still be pushed to a goal from, how many pushes at least that
// takes, and which sides of a box the man can walk between. Worked out once
// a level; the search only reads it.
#pragma once

#include <algorithm>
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

/// A flood of the floor: the cells reached from a cell through those that
/// `open` lets in, each once, in the order they were reached. The marks are
/// stamped, so a new flood needs no clearing; `begin` starts one and `fill`
/// adds to it from another cell, for several regions counted apart.
class Flood {
public:
    explicit Flood(const Maze& maze) : mark_(static_cast<std::size_t>(maze.cells()), 0) {
        for (int d = 0; d < directions; ++d) step_[d] = maze.step(d);
    }

    void begin() {
        if (++stamp_ == 0) {  // the stamps went round: no mark may pass for a new one
            std::fill(mark_.begin(), mark_.end(), 0);
            stamp_ = 1;
        }
        cells_.clear();
        least_ = -1;
    }

    /// Adds the region of from (which must be open) to the flood; its cells
    /// follow those of the regions added before.
    template <class Open>
    void fill(Cell from, Open open) {
        // Locals, so that the loop keeps them in registers.
        const std::uint32_t stamp = stamp_;
        const std::array<int, directions> step = step_;
        std::uint32_t* const mark = mark_.data();
        Cell least = least_ < 0 ? from : std::min(least_, from);
        std::size_t i = cells_.size();
        cells_.push_back(from);
        mark[from] = stamp;
        for (; i < cells_.size(); ++i) {
            const Cell c = cells_[i];
            least = std::min(least, c);
            for (int d = 0; d < directions; ++d) {
                const Cell n = c + step[d];
                if (!open(n) || mark[n] == stamp) continue;
                mark[n] = stamp;
                cells_.push_back(n);
            }
        }
        least_ = least;
    }

    /// A new flood of the region of from.
    template <class Open>
    const std::vector<Cell>& run(Cell from, Open open) {
        begin();
        fill(from, open);
        return cells_;
    }

    /// In the flood since the last begin.
    bool reached(Cell c) const { return mark_[c] == stamp_; }
    const std::vector<Cell>& cells() const { return cells_; }
    /// The lowest cell of the flood: a name for the man's region.
    Cell least() const { return least_; }

private:
    std::array<int, directions> step_{};
    std::vector<std::uint32_t> mark_;
    std::uint32_t stamp_ = 0;
    std::vector<Cell> cells_;
    Cell least_ = -1;
};

}  // namespace engine
