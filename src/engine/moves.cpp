/*
 * Converts between pushes and the man's moves by simulating both on a level. Both directions keep
 * a byte per cell for the boxes and the man's cell, starting from the level's own position and
 * updated after each step, so every step is checked against the board its predecessors left. One
 * direction searches for the walk before each push; the other stops at the first move that breaks
 * a rule.
 */
#include "moves.h"

#include <algorithm>

namespace engine {

namespace {

int direction_of(char c) {
    switch (c) {
    case 'u':
    case 'U':
        return 0;
    case 'r':
    case 'R':
        return 1;
    case 'd':
    case 'D':
        return 2;
    case 'l':
    case 'L':
        return 3;
    default:
        return -1;
    }
}

}  // namespace

std::string lurd_of_pushes(const Level& level, const std::vector<PushStep>& pushes) {
    const int cells = level.cells();
    std::vector<std::uint8_t> box(static_cast<std::size_t>(cells), 0);
    for (const Cell b : level.boxes) box[b] = 1;
    Cell man = level.man;
    std::string out;
    std::vector<int> came(static_cast<std::size_t>(cells));
    std::vector<Cell> queue;
    for (const PushStep& p : pushes) {
        const Cell stand = p.from - level.step(p.dir);
        const Cell to = p.from + level.step(p.dir);
        // One impossible push discards the text built so far. An empty push list also gives an
        // empty result, so callers must tell the two apart.
        if (!box[p.from] || level.wall[to] || box[to] || level.wall[stand] || box[stand]) return {};
        // Breadth-first from the man to his side of the box.
        std::fill(came.begin(), came.end(), -1);
        queue.assign(1, man);
        // Not a direction, but not negative either, so the start counts as visited; the walk back
        // stops before reading it.
        came[man] = directions;
        // A cell's first label lies on a shortest way, so the search can end once stand has one.
        // If the man is already there, the walk is empty.
        for (std::size_t i = 0; i < queue.size() && came[stand] < 0; ++i) {
            const Cell c = queue[i];
            for (int d = 0; d < directions; ++d) {
                const Cell n = c + level.step(d);
                if (level.wall[n] || box[n] || came[n] >= 0) continue;
                came[n] = d;
                queue.push_back(n);
            }
        }
        if (came[stand] < 0) return {};
        std::string walk;
        // Steps are collected from the box back to the man: a walk "rrd" is gathered as "drr",
        // then reversed.
        for (Cell c = stand; c != man; c -= level.step(came[c])) walk += move_letter[came[c]];
        std::reverse(walk.begin(), walk.end());
        out += walk;
        out += static_cast<char>(move_letter[p.dir] - 'a' + 'A');
        box[p.from] = 0;
        box[to] = 1;
        man = p.from;
    }
    return out;
}

Replay replay(const Level& level, std::string_view lurd, bool strict_case) {
    Replay r;
    std::vector<std::uint8_t> box(static_cast<std::size_t>(level.cells()), 0);
    for (const Cell b : level.boxes) box[b] = 1;
    Cell man = level.man;
    for (std::size_t i = 0; i < lurd.size(); ++i) {
        const char c = lurd[i];
        const int d = direction_of(c);
        const std::string where = "move " + std::to_string(i + 1) + " '" + std::string(1, c) + "'";
        // Faults leave solved false and keep the counts of the moves made before them.
        if (d < 0) {
            r.fault = where + ": not a LURD letter";
            return r;
        }
        const Cell next = man + level.step(d);
        if (level.wall[next]) {
            r.fault = where + ": into a wall";
            return r;
        }
        const bool push = box[next] != 0;
        const bool upper = c >= 'A' && c <= 'Z';
        if (strict_case && push != upper) {
            r.fault =
                where + (push ? ": pushes a box but is lower case" : ": pushes nothing but is upper case");
            return r;
        }
        if (push) {
            const Cell beyond = next + level.step(d);
            if (level.wall[beyond] || box[beyond]) {
                r.fault = where + ": the box cannot move";
                return r;
            }
            box[next] = 0;
            box[beyond] = 1;
            ++r.pushes;
        }
        man = next;
        ++r.moves;
    }
    r.legal = true;
    r.solved = true;
    // Only goals are checked, so boxes left over elsewhere do not matter.
    for (Cell c = 0; c < level.cells(); ++c)
        if (level.goal[c] && !box[c]) r.solved = false;
    return r;
}

}  // namespace engine
