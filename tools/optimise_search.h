// The push search of the optimiser: a best-first search over positions after
// a push, with an admissible lower bound (a least-cost matching of boxes to
// their destinations on lone-box push distances), dead-cell and frozen-box
// pruning, and a table of the positions seen. Its own tables and state; it
// shares nothing with the solver's search.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optimise.h"

namespace opt {

using Clock = std::chrono::steady_clock;

/// Distances of a level that do not depend on the boxes.
struct Tables {
    explicit Tables(const Level& level);

    CellSet floor;
    CellSet goals;
    /// Pushes that bring a lone box from one cell to another, the man free to
    /// start on any side of it; 255 when it cannot be done.
    std::array<std::array<std::uint8_t, board_cells>, board_cells> push_dist{};
};

/// A position: the boxes and the man's cell.
struct Position {
    CellSet boxes;
    int man = 0;
};

/// Where a search ends.
struct Target {
    /// True: every goal covered. False: the boxes exactly on boxes, the man
    /// then walking to man (any cell of his region when man is -1).
    bool goals = true;
    CellSet boxes;
    int man = -1;
};

/// What is counted and in which order.
enum class Cost {
    pushes,        ///< pushes only; the man's cell inside his region does not matter
    pushes_moves,  ///< pushes, then moves
    moves_pushes,  ///< moves, then pushes
};

/// The box sets the search may enter: those with at most `boxes` boxes off
/// the boxes of one of the listed positions.
struct Vicinity {
    std::vector<CellSet> near;
    int boxes = 1;
};

struct Budget {
    Clock::time_point deadline;
    std::size_t bytes = 0;
};

struct Found {
    bool found = false;  ///< a solution shorter than the bound
    bool complete =
        false;  ///< nothing shorter than found (or the bound) is left, within the vicinity if one is given
    PushList pushes;
    Counts counts;  ///< of the pushes found; moves counted only when the cost counts them
    std::size_t positions = 0;
    std::size_t bytes = 0;  ///< peak memory of the tables
};

/// Searches from start for the target, for push sequences shorter than bound
/// in the cost's order (for Cost::pushes only the pushes of bound count).
Found search(const Tables& tables, const Position& start, const Target& target, Cost cost, Counts bound,
             const Budget& budget, const Vicinity* vicinity = nullptr);

}  // namespace opt
