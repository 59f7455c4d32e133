#include "subset.h"

#include <algorithm>
#include <queue>
#include <unordered_set>

namespace engine {

SubsetTest::SubsetTest(const Maze& maze)
    : maze_(maze), box_(static_cast<std::size_t>(maze.cells()), 0), seen_(maze) {}

Cell SubsetTest::flood_min(Cell from) {
    seen_.run(from, [this](Cell c) { return !maze_.wall(c) && !box_[c]; });
    return seen_.least();
}

SubsetTest::State SubsetTest::state_of(const std::vector<Cell>& boxes, Cell man) {
    State s;
    s.man = static_cast<std::uint16_t>(man);
    const std::size_t n = std::min(boxes.size(), max_boxes);  // test() takes no more
    for (std::size_t i = 0; i < n; ++i) s.boxes[i] = static_cast<std::uint16_t>(boxes[i]);
    std::sort(s.boxes.begin(), s.boxes.begin() + static_cast<std::ptrdiff_t>(n));
    return s;
}

// A best-first search over the few boxes' pushes, nearest to goals first,
// every position seen kept: it ends when each box is on a goal, when no
// position is left (no solution), or at the limit.
SubsetTest::Answer SubsetTest::test(std::vector<Cell> boxes, Cell man, int limit,
                                    const std::vector<std::uint8_t>* opens) {
    const std::size_t k = boxes.size();
    if (k > max_boxes) return Answer::unknown;
    for (const Cell b : boxes) box_[b] = 1;
    const State start = state_of(boxes, flood_min(man));
    for (const Cell b : boxes) box_[b] = 0;
    if (const auto it = answers_.find(start); it != answers_.end()) return it->second;

    const auto nearest = [&](Cell c) {
        int best = no_distance;
        for (std::size_t g = 0; g < maze_.goals().size(); ++g)
            best = std::min<int>(best, maze_.distance(static_cast<int>(g), c));
        return best;
    };
    struct Entry {
        int h;
        std::uint32_t index;
        bool operator<(const Entry& o) const { return h > o.h; }
    };
    std::vector<State> states{start};
    std::unordered_set<State, Hash> seen{start};
    std::priority_queue<Entry> open;
    open.push({0, 0});
    Answer answer = Answer::no_solution;
    std::vector<Cell> cells(k);
    while (!open.empty()) {
        if (static_cast<int>(states.size()) > limit) {
            answer = Answer::unknown;
            break;
        }
        const State s = states[open.top().index];
        open.pop();
        for (std::size_t i = 0; i < k; ++i) cells[i] = s.boxes[i];
        bool done = true;
        for (const Cell c : cells) done = done && maze_.goal(c);
        if (done) {
            answer = Answer::solvable;
            break;
        }
        for (const Cell c : cells) box_[c] = 1;
        flood_min(s.man);
        if (opens != nullptr && std::any_of(seen_.cells().begin(), seen_.cells().end(),
                                            [&](Cell c) { return (*opens)[c] != 0; })) {
            answer = Answer::unknown;
            break;
        }
        // The man's region stays marked while the pushes are tried: seen_
        // is taken again by the flood of each new position.
        std::vector<std::pair<Cell, int>> pushes;
        for (std::size_t i = 0; i < k; ++i)
            for (int d = 0; d < directions; ++d) {
                const Cell stand = cells[i] - maze_.step(d), to = cells[i] + maze_.step(d);
                if (seen_.reached(stand) && !maze_.wall(to) && !box_[to] && !maze_.dead(to))
                    pushes.push_back({static_cast<Cell>(i), d});
            }
        for (const auto& [i, d] : pushes) {
            const Cell from = cells[static_cast<std::size_t>(i)], to = from + maze_.step(d);
            box_[from] = 0;
            box_[to] = 1;
            cells[static_cast<std::size_t>(i)] = to;
            const State t = state_of(cells, flood_min(from));
            if (seen.insert(t).second) {
                int h = 0;
                for (const Cell c : cells) h += nearest(c);
                states.push_back(t);
                open.push({h, static_cast<std::uint32_t>(states.size() - 1)});
            }
            cells[static_cast<std::size_t>(i)] = from;
            box_[to] = 0;
            box_[from] = 1;
        }
        for (const Cell c : cells) box_[c] = 0;
    }
    for (const Cell c : cells) box_[c] = 0;
    // An unknown answer is kept too: the same test with the same limit
    // would only find it again.
    if (answers_.size() >= max_answers) answers_.clear();
    answers_.emplace(start, answer);
    return answer;
}

}  // namespace engine
