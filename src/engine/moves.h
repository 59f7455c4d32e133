// Solutions as the man's moves: pushes turned into LURD with the shortest
// walk before each, and LURD played back on a level.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "level.h"

namespace engine {

/// One push: the box's cell before it and the direction.
struct PushStep {
    Cell from;
    int dir;
};

/// The LURD of pushes made from the start of level, the man walking the
/// shortest way to each push (of the shortest ways, the first in the order
/// up, right, down, left). Empty if a push cannot be made.
std::string lurd_of_pushes(const Level& level, const std::vector<PushStep>& pushes);

/// What a LURD text does on a level.
struct Replay {
    bool legal = false;   ///< every move can be made
    bool solved = false;  ///< and every goal holds a box at the end
    int moves = 0, pushes = 0;
    std::string fault;  ///< the first move that cannot be made, and why
};

/// Plays LURD from the start of level. Letters are l u r d L U R D; with
/// strict_case a lower-case letter must not push and an upper-case one must.
/// Anything else is a fault.
Replay replay(const Level& level, std::string_view lurd, bool strict_case = true);

}  // namespace engine
