// The batch's progress as a person reads it: on a terminal one line that is
// drawn again and again, elsewhere a line a finished level.
#pragma once

#include <cstddef>
#include <string>

namespace tools {

/// Where a batch stands.
struct Progress {
    std::size_t done = 0, total = 0, solved = 0;
    int jobs = 1;         ///< solves at a time
    std::string longest;  ///< the level being solved longest; empty when none runs
    double longest_seconds = 0;
    double elapsed = 0;  ///< seconds since the batch began
};

/// "[12/778] 10 solved, 4 at a time; longest sokhard-35 41 s; about 3 min
/// left", cut to width bytes (between two UTF-8 characters). The time left
/// is the time the levels not yet done take at the rate of those done; it
/// is left out until a level is done.
std::string progress_line(const Progress& p, std::size_t width);

/// A span of time as a person says it: "41 s", "3 min", "2 h 05 min".
std::string duration_text(double seconds);

/// The CPUs this process may run on (its affinity), at least 1.
int usable_cpus();

}  // namespace tools
