// Shorter solutions of levels of any size, larger than the optimiser's
// search takes: the two reductions that need no search.
#pragma once

#include "solution.h"

namespace opt {

/// What the reductions made of a solution.
struct AnyReport {
    tools::MoveList moves;  ///< the result, a legal solution
    int moves_in = 0, pushes_in = 0, moves_out = 0, pushes_out = 0;
};

/// Shortens a legal solution of board (replayed by the caller): every
/// stretch of pushes that comes back to a position it has been in (the same
/// boxes, the man in the same region) is cut out, and every walk of the man
/// before a push becomes a shortest walk (of the shortest, the first in the
/// order up, right, down, left), with no walk after the last push. Never
/// more pushes, nor more moves, than the input.
AnyReport shorten_any(const tools::Board& board, const tools::MoveList& moves);

}  // namespace opt
