// The general engine's solver: a best-first search over the positions after
// each push, for a level of any size. Every rule that leaves positions out
// is exact (see each one where it is coded), so a search that runs out of
// positions proves that the level has no solution.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "level.h"

namespace engine {

enum class Outcome {
    solved,
    no_solution,  ///< every position reachable from the start was seen, none solved
    out_of_time,
    out_of_memory,  ///< the tables reached the memory limit
    stopped,        ///< the stop flag was raised
};

/// What a search has done so far, for a progress line.
struct Progress {
    double seconds = 0;
    std::uint64_t positions = 0;
    std::size_t bytes = 0;
    /// Lower bound of the pushes still needed from the start, and the least
    /// over the positions seen since.
    int start_bound = 0;
    int closest_bound = 0;
};

/// The rules and means of the search, each of which can be switched off to
/// measure what it gains.
struct Techniques {
    bool freeze = true;    ///< boxes that can never move again, off a goal
    bool corrals = true;   ///< only the pushes into a closed-off area that must change
    bool matching = true;  ///< the lower bound by least-cost matching, else the nearest goal of each box
    bool backward = true;  ///< a second search from the goals backwards by pulls, meeting the first
    bool packing = true;   ///< prefer positions that fill the goals in an order that shuts none off
    bool macros = true;    ///< also push a box to the next goal of that order in one move
    bool subsets = true;   ///< the boxes around a push, alone, must still reach goals
    bool features = true;  ///< positions taken in turns by goals filled in order and areas of floor
};

struct Options {
    double seconds = 60;
    /// Threads. The searches, each with a way of its own to choose what to
    /// expand next, are shared out among them, each thread with its share
    /// of the memory; those of a thread take turns. The first search to end
    /// with an answer ends them all.
    int threads = 1;
    /// The one way to search in (0 to ways() - 1), for tests; -1 for all.
    int way = -1;
    /// Levels of more boxes than this make the matching of a position from
    /// that of the last one expanded, which is faster there, and the same;
    /// for tests, which take 0.
    int warm_matching_boxes = 16;
    /// The limit counts the searching thread's processor time, not the time
    /// on the clock: the same search however busy the machine is.
    bool processor_time = false;
    std::size_t bytes = std::size_t{1} << 30;  ///< for the search's tables
    const std::atomic<bool>* stop = nullptr;
    Techniques techniques;
    /// Called at most every progress_seconds, from the first search's thread.
    std::function<void(const Progress&)> progress;
    double progress_seconds = 0.1;
};

struct Result {
    Outcome outcome = Outcome::no_solution;
    std::string lurd;  ///< the solution, when solved
    int moves = 0, pushes = 0;
    std::uint64_t positions = 0;
    std::size_t peak_bytes = 0;
    int start_bound = 0;
    double seconds = 0;
};

Result solve(const Level& level, const Options& options);

/// The ways of choosing what to expand next that solve() can search in.
int ways();

/// The positions one push from the start of a level that the search keeps,
/// each as its box cells in increasing order; dead when the rules show the
/// start to have no solution. For tests of the rules.
struct Successors {
    bool dead = false;
    std::vector<std::vector<Cell>> boxes;
};
Successors successors(const Level& level, const Techniques& techniques);

/// The name of an outcome, as tables and --stats print it.
const char* outcome_name(Outcome outcome);

}  // namespace engine
