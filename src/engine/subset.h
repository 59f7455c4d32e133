// Deadlocks of a few boxes: the boxes near a push, every other box taken
// away, searched until each stands on a goal. Taking boxes away only frees
// the way of the man and of the boxes left: every push of those boxes in a
// solution of the whole position can be made in the same order without the
// others, and leaves each of them on a goal. So when the few boxes alone
// cannot all reach goals, the whole position has no solution.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "maze.h"

namespace engine {

class SubsetTest {
public:
    explicit SubsetTest(const Maze& maze);

    enum class Answer { solvable, no_solution, unknown };
    static constexpr std::size_t max_boxes = 8;
    /// The boxes (at most max_boxes) alone, the man on man: can they all be
    /// brought onto goals? unknown when that takes more than limit
    /// positions to tell; unknown too as soon as the man can reach a cell
    /// marked in opens (a mark per maze cell), when given, such as those of
    /// the corral that the boxes fence: that proves less, sooner, and what
    /// either proves (no_solution) holds for both, so they share answers.
    Answer test(std::vector<Cell> boxes, Cell man, int limit,
                const std::vector<std::uint8_t>* opens = nullptr);
    /// Bytes the remembered answers take.
    std::size_t bytes() const { return answers_.size() * 32; }
    void forget() { answers_.clear(); }

private:
    static constexpr std::size_t max_answers = 1 << 18;
    struct State {
        std::array<std::uint16_t, max_boxes> boxes{};  ///< in increasing order, the rest 0
        std::uint16_t man = 0;                         ///< the lowest cell of his region
        bool operator==(const State&) const = default;
    };
    struct Hash {
        std::size_t operator()(const State& s) const {
            std::uint64_t h = s.man;
            for (const std::uint16_t b : s.boxes) h = (h ^ b) * 0x100000001B3ull;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    State state_of(const std::vector<Cell>& boxes, Cell man);
    Cell flood_min(Cell from);

    const Maze& maze_;
    std::vector<std::uint8_t> box_;
    Flood seen_;  // the man's region
    std::unordered_map<State, Answer, Hash> answers_;
};

}  // namespace engine
