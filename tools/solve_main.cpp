// souko-solve: solves one level of any size with the general engine. Takes
// the level from a collection in the common text notation (by number or
// title), a file of one level, or a puzzle file of the 14 x 9 solver; writes
// the solution in LURD once it has been played back on the level.
#include <getopt.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/level.h"
#include "engine/moves.h"
#include "engine/solver.h"
#include "solution.h"
#include "version.h"
#include "xsb.h"

namespace {

constexpr char usage_text[] =
    "usage: souko-solve [options] FILE [LEVEL]\n"
    "\n"
    "Solves one Sokoban level of any size and writes the solution in LURD\n"
    "(l u r d moves, L U R D pushes) on one line, once it has been played back\n"
    "on the level. FILE is a collection in the common text notation, a file of\n"
    "one level, or a puzzle file of the 14 x 9 solver; LEVEL picks a level of a\n"
    "collection by its number (from 1) or its title.\n"
    "\n"
    "  -o, --output FILE     write the solution to FILE (default: standard output)\n"
    "  -t, --time SEC        time limit (default 60)\n"
    "      --processor-time  the limit counts the search's processor time, not\n"
    "                        the time on the clock (the same search however busy\n"
    "                        the machine is)\n"
    "  -m, --memory SIZE     memory for the search's tables, such as 512M or 2G\n"
    "                        (default: a quarter of the memory, at most 4G)\n"
    "  -j, --threads N       searches at once, each on a thread of its own with a\n"
    "                        share of the memory and its own order of positions to\n"
    "                        try; the first answer wins (default 1)\n"
    "      --stats FILE      write the outcome and figures to FILE, a key and a\n"
    "                        value a line\n"
    "      --without LIST    leave out means of the search, to measure what each\n"
    "                        gains: freeze, corrals, matching, backward,\n"
    "                        packing, macros, subsets (comma-separated)\n"
    "  -q, --quiet           no progress lines on standard error\n"
    "  -h, --help            show this text\n"
    "      --version         show the version\n"
    "\n"
    "Exit code: 0 solved; 1 not solved within the limits (time, memory, or\n"
    "stopped); 2 a bad command line or a level that cannot be read; 3 the level\n"
    "has no solution (proved: every position that can be reached was seen).\n";

constexpr int exit_solved = 0, exit_unsolved = 1, exit_bad = 2, exit_no_solution = 3;

std::atomic<bool> stop_flag{false};
extern "C" void on_signal(int) { stop_flag.store(true); }

int usage_error(const std::string& what) {
    std::fprintf(stderr, "souko-solve: %s\n(souko-solve --help shows the options)\n", what.c_str());
    return exit_bad;
}

bool read_whole(const std::string& path, std::string& bytes, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return true;
}

bool parse_size(const char* text, std::size_t& bytes) {
    const char* end = text + std::strlen(text);
    double value = 0;
    const auto [p, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || value < 0) return false;
    double unit = 1;
    if (p != end) {
        if (p + 1 != end) return false;
        switch (*p) {
        case 'k':
        case 'K':
            unit = 1024.0;
            break;
        case 'm':
        case 'M':
            unit = 1024.0 * 1024;
            break;
        case 'g':
        case 'G':
            unit = 1024.0 * 1024 * 1024;
            break;
        default:
            return false;
        }
    }
    const double b = value * unit;
    if (b > 1e18) return false;
    bytes = static_cast<std::size_t>(b);
    return true;
}

std::size_t default_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    std::size_t quarter = pages > 0 && page > 0
                              ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) / 4
                              : std::size_t{1} << 30;
    return std::min(quarter, std::size_t{4} << 30);
}

std::string mib(std::size_t bytes) { return std::to_string((bytes + (1 << 19)) >> 20) + " MiB"; }

}  // namespace

int main(int argc, char** argv) {
    std::string output, stats;
    double seconds = 60;
    std::size_t memory = default_memory();
    int threads = 1;
    bool quiet = false;
    engine::Techniques techniques;
    bool processor_time = false;
    enum { opt_stats = 1000, opt_version, opt_without, opt_processor_time };
    const option longs[] = {{"output", required_argument, nullptr, 'o'},
                            {"time", required_argument, nullptr, 't'},
                            {"memory", required_argument, nullptr, 'm'},
                            {"threads", required_argument, nullptr, 'j'},
                            {"stats", required_argument, nullptr, opt_stats},
                            {"without", required_argument, nullptr, opt_without},
                            {"processor-time", no_argument, nullptr, opt_processor_time},
                            {"quiet", no_argument, nullptr, 'q'},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, opt_version},
                            {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":o:t:m:j:qh", longs, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            output = optarg;
            break;
        case 't': {
            const char* end = optarg + std::strlen(optarg);
            const auto [p, ec] = std::from_chars(optarg, end, seconds);
            if (ec != std::errc() || p != end || !(seconds > 0))
                return usage_error("bad time: " + std::string(optarg));
            break;
        }
        case 'm':
            if (!parse_size(optarg, memory)) return usage_error("bad memory size: " + std::string(optarg));
            if (memory < (std::size_t{32} << 20))
                return usage_error("memory below 32M: " + std::string(optarg));
            break;
        case 'j': {
            const char* end = optarg + std::strlen(optarg);
            const auto [p, ec] = std::from_chars(optarg, end, threads);
            if (ec != std::errc() || p != end || threads < 1 || threads > 256)
                return usage_error("bad thread count: " + std::string(optarg));
            break;
        }
        case opt_stats:
            stats = optarg;
            break;
        case opt_processor_time:
            processor_time = true;
            break;
        case opt_without:
            for (std::string_view rest = optarg; !rest.empty();) {
                const std::size_t comma = rest.find(',');
                const std::string_view name = rest.substr(0, comma);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                if (name == "freeze")
                    techniques.freeze = false;
                else if (name == "corrals")
                    techniques.corrals = false;
                else if (name == "matching")
                    techniques.matching = false;
                else if (name == "backward")
                    techniques.backward = false;
                else if (name == "packing")
                    techniques.packing = false;
                else if (name == "macros")
                    techniques.macros = false;
                else if (name == "subsets")
                    techniques.subsets = false;
                else
                    return usage_error("no such means of the search: " + std::string(name));
            }
            break;
        case 'q':
            quiet = true;
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            return 0;
        case opt_version:
            std::printf("souko-solve %s\n", SOUKO_VERSION);
            return 0;
        case ':':
            return usage_error(std::string("option needs a value: ") + argv[optind - 1]);
        default:
            return usage_error(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    if (optind >= argc) return usage_error("no level file given");
    if (argc - optind > 2) return usage_error("too many arguments");
    const std::string path = argv[optind];
    const std::string which = argc - optind == 2 ? argv[optind + 1] : "";

    std::string bytes, why;
    if (!read_whole(path, bytes, why)) {
        std::fprintf(stderr, "souko-solve: cannot read %s: %s\n", path.c_str(), why.c_str());
        return exit_bad;
    }
    std::vector<std::string> rows;
    std::string name = path;
    const std::vector<tools::XsbLevel> levels = tools::parse_xsb(bytes);
    if (!levels.empty()) {
        const tools::XsbLevel* pick = nullptr;
        if (which.empty()) {
            if (levels.size() != 1) {
                std::fprintf(stderr, "souko-solve: %s holds %zu levels: name one by its number or title\n",
                             path.c_str(), levels.size());
                return exit_bad;
            }
            pick = &levels[0];
        } else {
            int number = 0;
            const auto [p, ec] = std::from_chars(which.data(), which.data() + which.size(), number);
            for (const tools::XsbLevel& l : levels)
                if ((ec == std::errc() && p == which.data() + which.size() && l.number == number) ||
                    l.title == which) {
                    pick = &l;
                    break;
                }
            if (pick == nullptr) {
                std::fprintf(stderr, "souko-solve: %s has no level %s (it holds %zu)\n", path.c_str(),
                             which.c_str(), levels.size());
                return exit_bad;
            }
        }
        rows = pick->rows;
        name = path + " " + std::to_string(pick->number);
    } else {
        const tools::PuzzleRead read = tools::read_puzzle_text(bytes);
        if (read.fault != PuzzleFault::none) {
            std::fprintf(stderr, "souko-solve: %s holds no level: %s\n", path.c_str(),
                         tools::puzzle_fault_text(read.fault));
            return exit_bad;
        }
        if (!which.empty()) return usage_error("a puzzle file holds one level: no LEVEL needed");
        rows = tools::level_rows(read.start.codes, read.start.man);
    }
    const engine::Parsed parsed = engine::parse_level(rows);
    if (!parsed.level) {
        std::fprintf(stderr, "souko-solve: %s: %s\n", name.c_str(), parsed.error.reason.c_str());
        return exit_bad;
    }
    const engine::Level& level = *parsed.level;

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
    engine::Options options;
    options.seconds = seconds;
    // What the process needs besides the tables.
    options.bytes = memory - (std::size_t{24} << 20);
    options.stop = &stop_flag;
    options.techniques = techniques;
    options.processor_time = processor_time;
    options.threads = threads;
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (!quiet) {
        options.progress_seconds = terminal ? 0.1 : 5.0;
        options.progress = [terminal](const engine::Progress& p) {
            std::fprintf(stderr, "%s%7.1f s  %12llu positions  %8s  bound %d (start %d)%s",
                         terminal ? "\r" : "", p.seconds, static_cast<unsigned long long>(p.positions),
                         mib(p.bytes).c_str(), p.closest_bound, p.start_bound, terminal ? "\033[K" : "\n");
        };
    }
    const engine::Result result = engine::solve(level, options);
    if (!quiet && terminal) std::fputs("\r\033[K", stderr);

    int code = exit_unsolved;
    std::string message;
    switch (result.outcome) {
    case engine::Outcome::solved: {
        const engine::Replay check = engine::replay(level, result.lurd);
        if (!check.legal || !check.solved) {
            std::fprintf(stderr, "souko-solve: internal error: the solution found does not replay (%s)\n",
                         check.fault.c_str());
            return exit_unsolved;
        }
        code = exit_solved;
        message = "solved: " + std::to_string(result.moves) + " moves, " + std::to_string(result.pushes) +
                  " pushes";
        break;
    }
    case engine::Outcome::no_solution:
        code = exit_no_solution;
        message = "no solution: every position that can be reached was seen";
        break;
    case engine::Outcome::out_of_time:
        message = "out of time";
        break;
    case engine::Outcome::out_of_memory:
        message = "out of memory: the tables reached " + mib(memory);
        break;
    case engine::Outcome::stopped:
        message = "stopped";
        break;
    }
    if (code == exit_solved) {
        const std::string line = result.lurd + "\n";
        if (output.empty()) {
            if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
                std::fprintf(stderr, "souko-solve: cannot write the solution: %s\n", std::strerror(errno));
                return exit_unsolved;
            }
        } else {
            std::FILE* f = std::fopen(output.c_str(), "wb");
            if (f == nullptr || std::fwrite(line.data(), 1, line.size(), f) != line.size() ||
                std::fclose(f) != 0) {
                std::fprintf(stderr, "souko-solve: cannot write %s: %s\n", output.c_str(),
                             std::strerror(errno));
                return exit_unsolved;
            }
        }
    }
    if (!quiet)
        std::fprintf(stderr, "%s: %s (%.2f s, %llu positions, %s)\n", name.c_str(), message.c_str(),
                     result.seconds, static_cast<unsigned long long>(result.positions),
                     mib(result.peak_bytes).c_str());
    if (!stats.empty()) {
        std::FILE* f = std::fopen(stats.c_str(), "wb");
        if (f != nullptr) {
            std::fprintf(f,
                         "outcome %s\nseconds %.3f\npositions %llu\npeak-bytes %zu\nmoves %d\npushes %d\n"
                         "lower-bound %d\n",
                         engine::outcome_name(result.outcome), result.seconds,
                         static_cast<unsigned long long>(result.positions), result.peak_bytes, result.moves,
                         result.pushes, result.start_bound);
            std::fclose(f);
        }
    }
    return code;
}
