/*
 * Turns a batch's counters and times into one status line of bounded width, with spans of time
 * rounded to the unit a person would use, and finds how many CPUs the process may run on.
 */
#include "progress.h"

#include <sched.h>
#include <unistd.h>

#include <cmath>

#include "xsb.h"

namespace tools {

std::string duration_text(double seconds) {
    const long s = seconds > 0 ? std::lround(seconds) : 0;
    if (s < 60) return std::to_string(s) + " s";
    // Rounded to whole minutes before the unit is chosen, so 3599 s counts as 60 minutes and reads
    // "1 h 00 min", not "60 min".
    const long minutes = (s + 30) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    const long m = minutes % 60;
    return std::to_string(minutes / 60) + " h " + (m < 10 ? "0" : "") + std::to_string(m) + " min";
}

std::string progress_line(const Progress& p, std::size_t width) {
    std::string line = "[" + std::to_string(p.done) + "/" + std::to_string(p.total) + "] " +
                       std::to_string(p.solved) + " solved, " + std::to_string(p.jobs) + " at a time";
    if (!p.longest.empty()) line += "; longest " + p.longest + " " + duration_text(p.longest_seconds);
    if (p.done > 0 && p.done < p.total)
        line +=
            "; about " +
            duration_text(p.elapsed / static_cast<double>(p.done) * static_cast<double>(p.total - p.done)) +
            " left";
    return cut_text(line, width);
}

int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    // Reached when the affinity cannot be read, for example when the kernel's CPU mask is larger
    // than cpu_set_t.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace tools
