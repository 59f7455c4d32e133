#include "packing.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

class Packer {
public:
    explicit Packer(const Maze& maze)
        : maze_(maze),
          n_(static_cast<std::size_t>(maze.cells())),
          box_(n_, 0),
          region_(n_, 0),
          seen_(maze),
          state_(n_ * 4, 0) {}

    /// With into_open, a goal whose box can be pulled on into the open is
    /// taken before one whose box cannot.
    std::vector<int> run(bool into_open, long work_limit) {
        limit_ = work_limit;
        const std::vector<Cell>& goals = maze_.goals();
        std::vector<std::uint8_t> left(goals.size(), 1);
        for (const Cell g : goals) box_[g] = 1;
        std::vector<int> removed;
        for (std::size_t step = 0; step < goals.size(); ++step) {
            outside();
            // The goal whose box takes the fewest pulls off the goals (with
            // into_open, of those that can be pulled on into the open first).
            int best = -1, best_pulls = 0;
            bool best_open = false;
            for (std::size_t g = 0; g < goals.size(); ++g) {
                if (!left[g]) continue;
                const auto [pulls, open] = pull_off(goals[g], into_open);
                if (pulls >= 0 &&
                    (best < 0 || (open && !best_open) || (open == best_open && pulls < best_pulls))) {
                    best = static_cast<int>(g);
                    best_pulls = pulls;
                    best_open = open;
                }
                if (work_ > limit_) return {};
            }
            if (best < 0) return {};
            left[static_cast<std::size_t>(best)] = 0;
            box_[goals[static_cast<std::size_t>(best)]] = 0;
            removed.push_back(best);
        }
        std::reverse(removed.begin(), removed.end());
        return removed;
    }

private:
    bool free_cell(Cell c) const { return !maze_.wall(c) && !box_[c]; }

    /// The man's cells: every free cell joined to a free cell off the goals.
    void outside() {
        std::fill(region_.begin(), region_.end(), 0);
        queue_.clear();
        for (Cell c = 0; c < maze_.cells(); ++c)
            if (free_cell(c) && !maze_.goal(c)) {
                region_[c] = 1;
                queue_.push_back(c);
            }
        for (std::size_t i = 0; i < queue_.size(); ++i)
            for (int d = 0; d < directions; ++d) {
                const Cell m = queue_[i] + maze_.step(d);
                if (free_cell(m) && !region_[m]) {
                    region_[m] = 1;
                    queue_.push_back(m);
                }
            }
        work_ += maze_.cells();
    }

    /// Flood from a cell with the boxes as they stand, into seen_.
    void flood(Cell from) {
        work_ += static_cast<long>(seen_.run(from, [this](Cell c) { return free_cell(c); }).size());
    }

    /// Fewest pulls that take the box on goal g to a cell off the goals, the
    /// man starting outside and the other boxes in place, -1 if none; and,
    /// when asked, whether it can be pulled on into the open, to a cell next
    /// to no goal (a box that can leave the goals only for a nook, where it
    /// can go no further, cannot come in that way either).
    std::pair<int, bool> pull_off(Cell g, bool into_open) {
        ++round_;
        struct State {
            Cell box, man;
            int pulls;
        };
        std::vector<State> todo;
        box_[g] = 0;
        for (int s = 0; s < directions; ++s) {
            const Cell m = g + maze_.step(s);
            if (free_cell(m) && region_[m]) todo.push_back({g, m, 0});
        }
        int found = -1;
        bool open = false;
        const auto more = [&] { return into_open ? !open : found < 0; };
        for (std::size_t i = 0; i < todo.size() && more(); ++i) {
            const State st = todo[i];
            box_[st.box] = 1;
            flood(st.man);
            for (int s = 0; s < directions && more(); ++s) {
                const Cell m = st.box + maze_.step(s), beyond = m + maze_.step(s);
                if (!seen_.reached(m) || !free_cell(beyond)) continue;
                if (!maze_.goal(m) && found < 0) found = st.pulls + 1;
                if (!near_goal(m)) open = true;
                std::uint32_t& mark = state_[static_cast<std::size_t>(m) * 4 + s];
                if (mark == round_) continue;
                mark = round_;
                todo.push_back({m, beyond, st.pulls + 1});
            }
            box_[st.box] = 0;
            if (work_ > limit_) break;
        }
        box_[g] = 1;
        return {found, open};
    }

    bool near_goal(Cell c) const {
        if (maze_.goal(c)) return true;
        for (int d = 0; d < directions; ++d)
            if (maze_.goal(c + maze_.step(d))) return true;
        return false;
    }

    const Maze& maze_;
    std::size_t n_;
    std::vector<std::uint8_t> box_, region_;
    Flood seen_;  // the man's region
    std::vector<std::uint32_t> state_;
    std::uint32_t round_ = 0;
    std::vector<Cell> queue_;
    long work_ = 0, limit_ = 0;
};

}  // namespace

std::vector<int> packing_order(const Maze& maze) {
    // Goals that can be left only for a nook are filled before the goals
    // that shut the nook in; when no such order was found, the order of the
    // fewest pulls alone.
    std::vector<int> order = Packer(maze).run(true, 20'000'000);
    if (order.empty()) order = Packer(maze).run(false, 40'000'000);
    return order;
}

std::vector<int> goal_groups(const Maze& maze) {
    const std::vector<Cell>& goals = maze.goals();
    std::vector<int> parent(goals.size());
    for (std::size_t g = 0; g < goals.size(); ++g) parent[g] = static_cast<int>(g);
    const auto root = [&](int g) {
        while (parent[static_cast<std::size_t>(g)] != g)
            g = parent[static_cast<std::size_t>(g)] =
                parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(g)])];
        return g;
    };
    const auto join = [&](Cell a, Cell b) {
        const int ra = root(maze.goal_index(a)), rb = root(maze.goal_index(b));
        parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
    };
    // A goal's group takes the goals within two steps of it, through
    // cells off the goals.
    constexpr int reach = 2;
    std::vector<int> depth(static_cast<std::size_t>(maze.cells()), -1);
    std::vector<Cell> queue;
    for (const Cell g : goals) {
        queue.assign(1, g);
        depth[g] = 0;
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const Cell c = queue[i];
            if (maze.goal(c)) join(g, c);
            if (depth[c] >= reach || (c != g && maze.goal(c))) continue;
            for (int d = 0; d < directions; ++d) {
                const Cell n = c + maze.step(d);
                if (maze.wall(n) || depth[n] >= 0) continue;
                depth[n] = depth[c] + 1;
                queue.push_back(n);
            }
        }
        for (const Cell c : queue) depth[c] = -1;
    }
    std::vector<int> group(goals.size()), number(goals.size(), -1);
    int groups = 0;
    for (std::size_t g = 0; g < goals.size(); ++g) {
        int& n = number[static_cast<std::size_t>(root(static_cast<int>(g)))];
        if (n < 0) n = groups++;
        group[g] = n;
    }
    return group;
}

}  // namespace engine
