// souko-check: checks a trace file against its puzzle. The format first (only
// the digits 0 to 3, 79 a line, CR LF after every line, a final line end),
// then a replay of the moves on the board read by the solver's own reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "collection.h"
#include "solution.h"
#include "version.h"

namespace {

constexpr char usage_text[] =
    "usage: souko-check <puzzle file> <trace file>\n"
    "       souko-check --help | --version\n"
    "\n"
    "Checks that the trace file has the form the solver writes: one digit a move,\n"
    "0 up, 1 right, 2 down, 3 left; 79 digits a line, the last line 1 to 78 (an\n"
    "empty line when the moves fill the line before it); every line end CR LF,\n"
    "one after the last line too; nothing else. An empty file means no solution.\n"
    "Then replays it from the start position of the puzzle: the man moves one\n"
    "cell a digit and pushes the box in his way when the cell beyond it is free.\n"
    "\n"
    "Prints the number of moves and pushes and the solution in LURD notation\n"
    "(l u r d moves, L U R D pushes), or the first illegal move with its number\n"
    "and the man's cell (rows 1 to 9 from the top, columns 1 to 14 from the\n"
    "left) and why, or the first fault of the format.\n"
    "\n"
    "Exit code: 0 every goal ends covered; 1 the trace is empty, malformed,\n"
    "makes an illegal move or leaves a goal empty; 2 a bad command line, a file\n"
    "that cannot be read, or a puzzle the solver's reader refuses.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return tools::show_version("souko-check");
    if (argc != 3) {
        std::fputs("usage: souko-check <puzzle file> <trace file>\n(souko-check --help says more)\n", stderr);
        return 2;
    }
    const char* puzzle_path = argv[1];
    const char* trace_path = argv[2];

    const tools::PuzzleRead puzzle = tools::read_puzzle_file(puzzle_path);
    if (!puzzle.opened) {
        std::fprintf(stderr, "souko-check: cannot read %s: %s\n", puzzle_path, std::strerror(errno));
        return 2;
    }
    if (puzzle.fault != PuzzleFault::none) {
        std::fprintf(stderr, "souko-check: %s: the puzzle is refused: %s\n", puzzle_path,
                     tools::puzzle_fault_text(puzzle.fault));
        return 2;
    }
    std::string trace;
    if (!tools::read_whole(trace_path, trace)) {
        std::fprintf(stderr, "souko-check: cannot read %s: %s\n", trace_path, std::strerror(errno));
        return 2;
    }
    if (trace.empty()) {
        std::puts("no solution: the trace file is empty");
        return 1;
    }
    tools::SolutionText solution;
    if (const std::string bad = tools::read_trace(trace, solution); !bad.empty()) {
        std::printf("format error: %s\n", bad.c_str());
        return 1;
    }

    const tools::Replay r = tools::replay(puzzle.start, solution.moves, solution.shown);
    if (!r.illegal.empty()) {
        std::printf("%s\n", r.illegal.c_str());
        return 1;
    }
    std::printf("moves: %d\npushes: %d\nsolution: %s\n", r.moves, r.pushes, r.lurd.c_str());
    if (r.empty_goals > 0) {
        std::printf("not solved: %d goal%s left empty\n", r.empty_goals, r.empty_goals == 1 ? "" : "s");
        return 1;
    }
    std::puts("solved: every goal is covered");
    return 0;
}
