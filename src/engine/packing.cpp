#include "packing.h"

#include <algorithm>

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

    std::vector<int> run() {
        const std::vector<Cell>& goals = maze_.goals();
        std::vector<std::uint8_t> left(goals.size(), 1);
        for (const Cell g : goals) box_[g] = 1;
        std::vector<int> removed;
        for (std::size_t step = 0; step < goals.size(); ++step) {
            outside();
            int best = -1, best_pulls = 0;
            for (std::size_t g = 0; g < goals.size(); ++g) {
                if (!left[g]) continue;
                const int pulls = pull_off(goals[g]);
                if (pulls >= 0 && (best < 0 || pulls < best_pulls)) {
                    best = static_cast<int>(g);
                    best_pulls = pulls;
                }
                if (work_ > work_limit) return {};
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
    static constexpr long work_limit = 40'000'000;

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
    /// man starting outside and the other boxes in place; -1 if none.
    int pull_off(Cell g) {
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
        for (std::size_t i = 0; i < todo.size() && found < 0; ++i) {
            const State st = todo[i];
            box_[st.box] = 1;
            flood(st.man);
            for (int s = 0; s < directions && found < 0; ++s) {
                const Cell m = st.box + maze_.step(s), beyond = m + maze_.step(s);
                if (!seen_.reached(m) || !free_cell(beyond)) continue;
                if (!maze_.goal(m)) found = st.pulls + 1;
                std::uint32_t& mark = state_[static_cast<std::size_t>(m) * 4 + s];
                if (mark == round_) continue;
                mark = round_;
                todo.push_back({m, beyond, st.pulls + 1});
            }
            box_[st.box] = 0;
            if (work_ > work_limit) break;
        }
        box_[g] = 1;
        return found;
    }

    const Maze& maze_;
    std::size_t n_;
    std::vector<std::uint8_t> box_, region_;
    Flood seen_;  // the man's region
    std::vector<std::uint32_t> state_;
    std::uint32_t round_ = 0;
    std::vector<Cell> queue_;
    long work_ = 0;
};

}  // namespace

std::vector<int> packing_order(const Maze& maze) { return Packer(maze).run(); }

}  // namespace engine
