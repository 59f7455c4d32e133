#include "maze.h"

#include <algorithm>

namespace engine {

Maze::Maze(const Level& level)
    : width_(level.width),
      height_(level.height),
      cells_(level.cells()),
      wall_(level.wall),
      goal_(level.goal) {
    for (int d = 0; d < directions; ++d) step_[d] = level.step(d);
    goal_index_.assign(static_cast<std::size_t>(cells_), -1);
    for (Cell c = 0; c < cells_; ++c)
        if (goal_[c]) {
            goal_index_[c] = static_cast<int>(goals_.size());
            goals_.push_back(c);
        }
    find_side_parts();
    find_distances();
    dead_.assign(static_cast<std::size_t>(cells_), 1);
    for (Cell c = 0; c < cells_; ++c) {
        if (wall_[c]) continue;
        for (std::size_t g = 0; g < goals_.size(); ++g)
            if (distance(static_cast<int>(g), c) != no_distance) {
                dead_[c] = 0;
                break;
            }
    }
}

std::size_t Maze::bytes() const {
    return wall_.size() * 3 + goal_index_.size() * sizeof(int) + distance_.size() * 2 + side_part_.size();
}

// The neighbours of a cell c that stay joined once c is taken out of the
// floor, by depth-first search (Tarjan's articulation points). In the search
// tree, a child subtree whose low point does not climb above c is cut off
// from the rest when c goes; every other neighbour stays with c's parent.
// The root's children are each cut off from one another.
void Maze::find_side_parts() {
    const std::size_t n = static_cast<std::size_t>(cells_);
    side_part_.assign(n * 4, 255);
    std::vector<int> disc(n, -1), low(n, 0), finish(n, 0), parent(n, -1);
    struct Frame {
        Cell c;
        int next_dir;
    };
    std::vector<Frame> stack;
    int time = 0;
    for (Cell root = 0; root < cells_; ++root) {
        if (wall_[root] || disc[root] >= 0) continue;
        disc[root] = low[root] = time++;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next_dir < directions) {
                const Cell m = f.c + step_[f.next_dir++];
                if (wall_[m]) continue;
                if (disc[m] < 0) {
                    parent[m] = f.c;
                    disc[m] = low[m] = time++;
                    stack.push_back({m, 0});
                } else if (m != parent[f.c]) {
                    low[f.c] = std::min(low[f.c], disc[m]);
                }
                continue;
            }
            const Cell c = f.c;
            finish[c] = time - 1;
            stack.pop_back();
            if (!stack.empty()) low[stack.back().c] = std::min(low[stack.back().c], low[c]);
        }
    }
    for (Cell c = 0; c < cells_; ++c) {
        if (wall_[c]) continue;
        const bool root = parent[c] < 0;
        for (int d = 0; d < directions; ++d) {
            const Cell m = c + step_[d];
            if (wall_[m]) continue;
            // The child subtree of c that m lies in, if any: m is c's child or
            // a descendant reached by a back edge.
            std::uint8_t part = 0;  // with c's parent
            if (disc[m] > disc[c]) {
                // Find the child of c whose interval holds m.
                for (int e = 0; e < directions; ++e) {
                    const Cell k = c + step_[e];
                    if (wall_[k] || parent[k] != c) continue;
                    if (disc[k] <= disc[m] && disc[m] <= finish[k]) {
                        if (root || low[k] >= disc[c]) part = static_cast<std::uint8_t>(1 + e);
                        break;
                    }
                }
            }
            side_part_[static_cast<std::size_t>(c) * 4 + d] = part;
        }
    }
}

// Per target, a breadth-first search over the lone box's states: its cell
// and the side the man is on. The man walks round the box between joined
// sides at no cost. Towards a target the search runs backwards from the box
// on it: a pull takes the box one step towards the man, who steps back, the
// push it undoes. From a target it runs forwards: the man pushes the box
// away from his side.
std::vector<std::uint16_t> Maze::distances(const std::vector<Cell>& targets, bool towards,
                                           const std::vector<std::uint8_t>& walled) const {
    const auto wall = [&](Cell c) { return wall_[c] != 0 || (!walled.empty() && walled[c] != 0); };
    const std::size_t n = static_cast<std::size_t>(cells_);
    std::vector<std::uint16_t> out(targets.size() * n, no_distance);
    std::vector<std::uint16_t> state(n * 4);
    std::vector<std::uint32_t> queue;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        std::fill(state.begin(), state.end(), no_distance);
        queue.clear();
        std::uint16_t* best = &out[t * n];
        const auto reach = [&](Cell c, int side, std::uint16_t dist) {
            // The state and every side joined to it.
            for (int s = 0; s < directions; ++s) {
                if (wall(c + step_[s]) || !sides_joined(c, side, s)) continue;
                std::uint16_t& st = state[static_cast<std::size_t>(c) * 4 + s];
                if (st != no_distance) continue;
                st = dist;
                queue.push_back(static_cast<std::uint32_t>(c) * 4 + static_cast<std::uint32_t>(s));
            }
        };
        const Cell target = targets[t];
        if (wall(target)) continue;
        for (int s = 0; s < directions; ++s)
            if (!wall(target + step_[s])) reach(target, s, 0);
        best[target] = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t st = queue[head];
            const Cell c = static_cast<Cell>(st / 4);
            const int s = static_cast<int>(st % 4);
            const std::uint16_t next = static_cast<std::uint16_t>(state[st] + 1);
            if (next >= no_distance) continue;
            // Backwards: the man on side s pulls the box to his cell and
            // steps on, which needs the cell beyond him. Forwards: he pushes
            // it away from his side, which needs the cell beyond the box.
            const Cell to = towards ? c + step_[s] : c - step_[s];
            const Cell needed = towards ? to + step_[s] : to;
            if (wall(needed)) continue;
            if (best[to] > next) best[to] = next;
            reach(to, s, next);
        }
    }
    return out;
}

void Maze::find_distances() { distance_ = distances(goals_, true); }

}  // namespace engine
