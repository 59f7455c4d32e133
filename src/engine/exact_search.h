// The push search of the optimiser: a best-first search over the positions
// after each push, in the order of a cost (pushes, or pushes and moves in
// either order), with an admissible lower bound (a least-cost matching of
// boxes to their destinations on lone-box push distances), dead-cell and
// frozen-box pruning and a table of the positions seen. When it ends within
// its limits, what it found is the shortest there is. Its own tables and
// state; it shares nothing with the solver's search.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "level.h"
#include "maze.h"
#include "optimise.h"

namespace engine::opt {

using Clock = std::chrono::steady_clock;

/// What the searches of one level share: its maze to the goals, and the
/// random keys that hash box sets and the man's cell.
struct Tables {
    explicit Tables(const Level& level);

    const Level& level;
    Maze maze;
    std::vector<std::uint64_t> box_key, man_key;  ///< per cell
};

/// A position: the boxes, in increasing order of their cells, and the man.
struct Position {
    std::vector<Cell> boxes;
    Cell man = 0;
};

/// Where a search ends.
struct Target {
    /// True: every goal covered. False: the boxes exactly on boxes (in
    /// increasing order), the man then walking to man (any cell of his
    /// region when man is -1).
    bool goals = true;
    std::vector<Cell> boxes;
    Cell man = -1;
};

/// What is counted and in which order.
enum class Cost {
    pushes,        ///< pushes only; the man's cell inside his region does not matter
    pushes_moves,  ///< pushes, then moves
    moves_pushes,  ///< moves, then pushes
};

/// The box sets the search may enter: those with at most `boxes` boxes off
/// the boxes of one of the listed positions (each in increasing order).
struct Vicinity {
    std::vector<std::vector<Cell>> near;
    int boxes = 1;
};

struct SearchLimits {
    Clock::time_point deadline;
    std::size_t bytes = 0;  ///< for the search's tables
};

struct Found {
    bool found = false;  ///< a solution shorter than the bound
    /// Nothing shorter than found (or than the bound) is left, within the
    /// vicinity if one is given.
    bool complete = false;
    PushList pushes;
    Counts counts;  ///< of the pushes found; moves counted only when the cost counts them
    std::size_t positions = 0;
    std::size_t bytes = 0;  ///< peak memory of the tables
};

/// True when the tables that a search to this many destinations needs
/// before its first position (the push distances of a lone box to each, and
/// the matching's costs) take at most half of bytes. A search that they do
/// not fit is not made.
bool tables_fit(const Level& level, std::size_t destinations, std::size_t bytes);

/// Searches from start for the target, for push sequences shorter than bound
/// in the cost's order (for Cost::pushes only the pushes of bound count).
Found search(const Tables& tables, const Position& start, const Target& target, Cost cost, Counts bound,
             const SearchLimits& limits, const Vicinity* vicinity = nullptr);

}  // namespace engine::opt
