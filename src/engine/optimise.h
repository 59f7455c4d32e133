// The optimiser behind souko-optimise: turns a solution of a level of any
// size into a shorter one. Three reductions, each usable on its own:
//   - every walk of the man between two pushes becomes a shortest walk;
//   - a stretch of pushes that comes back to a position it has been in (the
//     same boxes, the man in the same region) is cut out;
//   - a search over push sequences: an exact best-first search from the start
//     position when it ends within its limits, else searches in the vicinity
//     of the solution (windows of pushes solved again exactly, and a search
//     over the positions whose boxes differ little from the solution's).
// Solutions are LURD (l u r d moves, L U R D pushes). Every result is a legal
// solution that is never longer than the input in the order asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "level.h"
#include "moves.h"

namespace engine::opt {

/// The order solutions are compared in.
enum class Order {
    pushes,  ///< fewest pushes, then fewest moves
    moves,   ///< fewest moves, then fewest pushes
};

struct Counts {
    int moves = 0;
    int pushes = 0;
    bool operator==(const Counts&) const = default;
};

/// True when a is shorter than b in the order.
bool shorter(Counts a, Counts b, Order order);

/// Limits of one optimisation.
struct Limits {
    double seconds = 10;                         ///< wall time of the whole optimisation
    std::size_t bytes = std::size_t{256} << 20;  ///< memory of the search tables
};

using PushList = std::vector<PushStep>;

/// The pushes of legal moves played from the start of level: a move into a
/// box pushes it, whatever the letter's case.
PushList pushes_of(const Level& level, std::string_view lurd);

/// The LURD that makes pushes from the start of level with a shortest walk
/// of the man before each. False when a push cannot be made (its box is not
/// there, the man cannot reach its side or the cell beyond is taken).
bool moves_of(const Level& level, const PushList& pushes, std::string& lurd);

/// The counts of legal moves.
Counts counts_of(const Level& level, std::string_view lurd);

/// Reduction 1: the same pushes, each walk of the man before a push a
/// shortest one, and no walk after the last push.
std::string shortest_walks(const Level& level, std::string_view lurd);

/// Reduction 2: pushes cut out wherever the position after a push (the boxes
/// and the man's region) comes back later; the walks made shortest.
std::string cut_returns(const Level& level, std::string_view lurd);

/// Reduction 3 in the vicinity of a solution, for levels too big for an exact
/// search: searches restricted to box sets that differ from one of the
/// solution's in one or two boxes, and windows of pushes solved again
/// exactly, repeated while they shorten it and time is left. The result is
/// never longer than lurd in order.
std::string shorten_near(const Level& level, std::string_view lurd, Order order, const Limits& limits);

/// What an optimisation did.
struct Report {
    std::string lurd;  ///< the result, a legal solution, a push in upper case
    Counts input, output;
    bool optimal = false;         ///< proved shortest in the order asked for
    bool pushes_optimal = false;  ///< proved to have the fewest pushes of all solutions
    std::string how;              ///< the reductions and searches that shortened it
    std::size_t positions = 0;    ///< positions the searches stored
    std::size_t peak_bytes = 0;   ///< largest memory of the search tables
};

/// Optimises a solution: lurd must be a legal solution of level (replayed by
/// the caller), in either case. The result is never longer than it in order.
Report optimise(const Level& level, std::string_view lurd, Order order, const Limits& limits);

}  // namespace engine::opt
