#include "maze.h"

#include <algorithm>
#include <deque>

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

// Per goal, a breadth-first search backwards from the box on the goal: a
// state is the box's cell and the side the man is on. The man walks round the
// box between joined sides at no cost; a pull takes the box one step towards
// the man, who steps back: the push that it undoes.
void Maze::find_distances() {
    const std::size_t n = static_cast<std::size_t>(cells_);
    distance_.assign(goals_.size() * n, no_distance);
    std::vector<std::uint16_t> state(n * 4);
    std::deque<std::uint32_t> queue;
    for (std::size_t g = 0; g < goals_.size(); ++g) {
        std::fill(state.begin(), state.end(), no_distance);
        std::uint16_t* best = &distance_[g * n];
        const auto reach = [&](Cell c, int side, std::uint16_t dist) {
            // The state and every side joined to it.
            for (int s = 0; s < directions; ++s) {
                if (wall_[c + step_[s]] || !sides_joined(c, side, s)) continue;
                std::uint16_t& st = state[static_cast<std::size_t>(c) * 4 + s];
                if (st != no_distance) continue;
                st = dist;
                queue.push_back(static_cast<std::uint32_t>(c) * 4 + static_cast<std::uint32_t>(s));
            }
        };
        const Cell goal = goals_[g];
        for (int s = 0; s < directions; ++s)
            if (!wall_[goal + step_[s]]) reach(goal, s, 0);
        best[goal] = 0;
        while (!queue.empty()) {
            const std::uint32_t st = queue.front();
            queue.pop_front();
            const Cell c = static_cast<Cell>(st / 4);
            const int s = static_cast<int>(st % 4);
            const std::uint16_t dist = state[st];
            const Cell to = c + step_[s];
            if (wall_[to + step_[s]]) continue;
            const std::uint16_t next = static_cast<std::uint16_t>(dist + 1);
            if (next >= no_distance) continue;
            if (best[to] > next) best[to] = next;
            reach(to, s, next);
        }
    }
}

}  // namespace engine
