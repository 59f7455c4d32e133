// The order in which to fill the goals: found backwards from the end, every
// goal holding a box, by taking away one box at a time that the man can
// pull off the goals with the others in place, and first one that he can
// pull on into the open beyond the goals. Filled in the reverse order, no
// goal shuts off one still empty. A guide for the search, never a rule:
// positions that fill the goals in another order are searched all the same.
#pragma once

#include <vector>

#include "maze.h"

namespace engine {

/// Goal numbers (as Maze::goals() numbers them), the first to fill first;
/// empty when no such order was found within the work allowed.
std::vector<int> packing_order(const Maze& maze);

/// The goals in groups that fill up together, such as the goals of one room:
/// two goals are of one group when the floor joins them in at most two steps,
/// through at most one cell off the goals. Each goal's group (0 up), by goal
/// number.
std::vector<int> goal_groups(const Maze& maze);

}  // namespace engine
