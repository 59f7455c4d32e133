// souko-optimise: makes a solution of a puzzle shorter. Reads the puzzle
// with the solver's reader and the solution as a trace file or in LURD,
// replays it, optimises it (optimise.h), replays the result and writes it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collection.h"
#include "optimise.h"
#include "solution.h"
#include "version.h"

namespace {

constexpr char usage_text[] =
    "usage: souko-optimise [options] <puzzle file> <solution file>\n"
    "\n"
    "Reads a solution of the puzzle, either a trace file as the solver writes it\n"
    "or LURD (l u r d moves, L U R D pushes, either case; a count before a letter\n"
    "repeats it; spaces and line ends are ignored), replays it, and writes a\n"
    "solution of the same puzzle that is never longer: every walk of the man\n"
    "between two pushes a shortest one, every stretch of pushes that comes back\n"
    "to a position it has been in cut out, and a search for fewer pushes and\n"
    "moves within the time and memory given. The result is replayed before it is\n"
    "written, in LURD on one line.\n"
    "\n"
    "  -o, --output FILE   write the solution to FILE (default: standard output)\n"
    "      --trace FILE    also write it as a trace file in the solver's form\n"
    "      --moves         fewest moves first, then fewest pushes (default: fewest\n"
    "                      pushes first, then fewest moves)\n"
    "  -t, --time SEC      time for the whole optimisation (default 10)\n"
    "  -m, --memory MIB    memory for the search's tables (default 256)\n"
    "  -h, --help          show this text\n"
    "      --version       show the version\n"
    "\n"
    "Standard error gets one line: the moves and pushes before and after, and\n"
    "whether the result is proved to be the shortest.\n"
    "\n"
    "Exit code: 0 written; 1 the solution is malformed, makes an illegal move or\n"
    "leaves a goal empty, and nothing is written; 2 a bad command line, a file\n"
    "that cannot be read or written, or a puzzle the solver's reader refuses.\n";

int usage_error(const std::string& what) {
    std::fprintf(stderr, "souko-optimise: %s\n(souko-optimise --help shows the options)\n", what.c_str());
    return 2;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        const int saved = errno;
        std::remove(path.c_str());
        errno = saved;
        return false;
    }
    return true;
}

std::string counts_text(opt::Counts c) {
    return std::to_string(c.moves) + " moves, " + std::to_string(c.pushes) + " pushes";
}

std::string proof_text(const opt::Report& r, opt::Order order) {
    if (r.optimal)
        return order == opt::Order::pushes ? "optimal: fewest pushes, then fewest moves"
                                           : "optimal: fewest moves, then fewest pushes";
    if (r.pushes_optimal) return "fewest pushes; fewer moves not ruled out";
    return "not proved optimal";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::string output, trace_output;
    opt::Order order = opt::Order::pushes;
    opt::Limits limits;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            return tools::show_version("souko-optimise");
        } else if (arg == "-v" || arg == "--verbose") {
            verbose = true;
        } else if (arg == "--moves") {
            order = opt::Order::moves;
        } else if (arg == "-o" || arg == "--output" || arg == "--trace") {
            if (v == nullptr || *v == '\0') return usage_error(arg + " takes a file name");
            (arg == "--trace" ? trace_output : output) = v;
            ++i;
        } else if (arg == "-t" || arg == "--time") {
            char* end = nullptr;
            limits.seconds = v ? std::strtod(v, &end) : 0;
            if (v == nullptr || *end != '\0' || !(limits.seconds > 0) || !std::isfinite(limits.seconds) ||
                limits.seconds > 1e6)
                return usage_error(arg + " takes a number of seconds above 0");
            ++i;
        } else if (arg == "-m" || arg == "--memory") {
            int mib = 0;
            if (v == nullptr || !tools::parse_int(v, 1, 1 << 20, mib))
                return usage_error(arg + " takes a number of MiB from 1 to 1048576");
            limits.bytes = static_cast<std::size_t>(mib) << 20;
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) return usage_error("give a puzzle file and a solution file");
    const std::string& puzzle_path = files[0];
    const std::string& solution_path = files[1];

    if (tools::is_folder(puzzle_path))
        return tools::folder_given("souko-optimise", puzzle_path, "a puzzle file",
                                   "give one of its files, " + tools::inside(puzzle_path, "NAME.dat") +
                                       ", or all: souko-batch --solutions all.sok " + puzzle_path);
    if (tools::is_folder(solution_path))
        return tools::folder_given("souko-optimise", solution_path, "a solution file",
                                   "give the trace file that souko wrote, or a file of LURD moves");
    const tools::PuzzleRead puzzle = tools::read_puzzle_file(puzzle_path.c_str());
    if (!puzzle.opened) {
        std::fprintf(stderr, "souko-optimise: cannot read %s: %s\n", puzzle_path.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (puzzle.fault != PuzzleFault::none) {
        std::fprintf(stderr, "souko-optimise: %s: the puzzle is refused: %s\n", puzzle_path.c_str(),
                     tools::puzzle_fault_text(puzzle.fault));
        return 2;
    }
    std::string bytes;
    if (!tools::read_whole(solution_path, bytes)) {
        std::fprintf(stderr, "souko-optimise: cannot read %s: %s\n", solution_path.c_str(),
                     std::strerror(errno));
        return 2;
    }
    const tools::Verdict given = tools::judge_solution(puzzle.start, bytes);
    if (!given.solved()) {
        std::fprintf(stderr, "souko-optimise: %s\n", given.fault.c_str());
        return 1;
    }
    const tools::SolutionText& solution = given.solution;

    const opt::Level level = opt::make_level(puzzle.start);
    const opt::Report report = opt::optimise(level, solution.moves, order, limits);
    const tools::Replay result = tools::replay(puzzle.start, report.moves);
    if (!result.solved()) {
        std::fprintf(stderr, "souko-optimise: internal fault: the result does not solve the puzzle (%s)\n",
                     result.illegal.empty() ? "goals left empty" : result.illegal.c_str());
        return 3;
    }

    const std::string lurd = result.lurd + "\n";
    if (output.empty()) {
        std::fputs(lurd.c_str(), stdout);
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "souko-optimise: cannot write the solution: %s\n", std::strerror(errno));
            return 2;
        }
    } else if (!write_file(output, lurd)) {
        std::fprintf(stderr, "souko-optimise: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return 2;
    }
    if (!trace_output.empty() && !write_file(trace_output, tools::trace_text(report.moves))) {
        std::fprintf(stderr, "souko-optimise: cannot write %s: %s\n", trace_output.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::fprintf(stderr, "%s -> %s (%s)\n", counts_text(report.input).c_str(),
                 counts_text(report.output).c_str(), proof_text(report, order).c_str());
    if (verbose)
        std::fprintf(stderr, "shortened by: %s\npositions stored: %zu\npeak memory of the tables: %.1f MiB\n",
                     report.how.empty() ? "nothing" : report.how.c_str(), report.positions,
                     static_cast<double>(report.peak_bytes) / (1 << 20));
    return 0;
}
