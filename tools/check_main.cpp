// souko-check: checks a trace file against its puzzle. The format first (only
// the digits 0 to 3, 79 a line, CR LF after every line, a final line end),
// then a replay of the moves on the board read by the solver's own reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board.h"
#include "collection.h"
#include "run/run.h"

namespace {

constexpr char usage_text[] =
    "usage: souko-check <puzzle file> <trace file>\n"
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

constexpr int line_digits = 79;
constexpr std::string_view dir_names[4] = {"up", "right", "down", "left"};
constexpr char lurd_moves[4] = {'u', 'r', 'd', 'l'};
constexpr char lurd_pushes[4] = {'U', 'R', 'D', 'L'};

const char* fault_text(PuzzleFault fault) {
    switch (fault) {
    case PuzzleFault::none: return "none";
    case PuzzleFault::too_small: return "fewer than 126 cells";
    case PuzzleFault::too_big: return "more than 126 cells";
    case PuzzleFault::bad_char: return "a character that is not a cell digit";
    case PuzzleFault::no_man: return "no man";
    case PuzzleFault::many_men: return "more than one man";
    case PuzzleFault::open_walls: return "not enclosed by walls";
    }
    return "refused";
}

std::string place(int cell) {
    return "row " + std::to_string(cell / board_cols + 1) + ", column " + std::to_string(cell % board_cols + 1);
}

/// Checks the form of a trace file; on success digits holds its moves.
/// Otherwise returns the first fault found.
std::string check_format(std::string_view bytes, std::string& digits) {
    int line = 1, col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::string where = "line " + std::to_string(line);
        if (b >= '0' && b <= '3') {
            if (col == line_digits) return where + ": more than " + std::to_string(line_digits) + " digits";
            digits += static_cast<char>(b);
            ++col;
        } else if (b == '\r') {
            if (i + 1 == bytes.size() || bytes[i + 1] != '\n') return where + ": CR without LF after it";
            ++i;
            const bool last = i + 1 == bytes.size();
            if (col < line_digits && !last)
                return where + ": " + std::to_string(col) + " digits, but every line before the last holds " +
                       std::to_string(line_digits);
            if (last && col == 0 && line == 1) return where + ": an empty line, no moves";
            if (last && col == line_digits)
                return where + ": the file ends after a full line; when the moves fill their last line an "
                               "empty line follows";
            ++line;
            col = 0;
        } else if (b == '\n') {
            return where + ": LF without CR before it";
        } else {
            char shown[64];
            std::snprintf(shown, sizeof shown, ", column %d: byte 0x%02X", col + 1, b);
            std::string text = where + shown;
            if (b > 0x20 && b < 0x7f) text += std::string(" '") + static_cast<char>(b) + "'";
            return text + " is not a direction digit 0 to 3";
        }
    }
    if (col > 0) return "line " + std::to_string(line) + ": the file ends without a final line end";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: souko-check <puzzle file> <trace file>\n(souko-check --help says more)\n", stderr);
        return 2;
    }
    const char* puzzle_path = argv[1];
    const char* trace_path = argv[2];

    std::FILE* f = std::fopen(puzzle_path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "souko-check: cannot read %s: %s\n", puzzle_path, std::strerror(errno));
        return 2;
    }
    const PuzzleFault fault = load_puzzle(f);
    std::fclose(f);
    if (fault != PuzzleFault::none) {
        std::fprintf(stderr, "souko-check: %s: the puzzle is refused: %s\n", puzzle_path, fault_text(fault));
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
    std::string digits;
    if (const std::string bad = check_format(trace, digits); !bad.empty()) {
        std::printf("format error: %s\n", bad.c_str());
        return 1;
    }

    std::string lurd;
    lurd.reserve(digits.size());
    int pushes = 0;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        const int d = digits[k] - '0';
        const int from = man_n;
        const int to = from + dir_offset[d];
        const int beyond = to + dir_offset[d];
        std::string why;
        if (souko[to] == code_wall) {
            why = "the man walks into the wall at " + place(to);
        } else if (is_box(souko[to])) {
            if (souko[beyond] == code_wall) why = "the box at " + place(to) + " would go into the wall at " + place(beyond);
            else if (is_box(souko[beyond])) why = "the box at " + place(to) + " would go into the box at " + place(beyond);
        }
        if (!why.empty()) {
            std::printf("illegal move %zu of %zu (%d, %s) from %s: %s\n", k + 1, digits.size(), d,
                        std::string(dir_names[d]).c_str(), place(from).c_str(), why.c_str());
            return 1;
        }
        if (is_box(souko[to])) {
            souko[to] = static_cast<int16_t>(souko[to] - 2);
            souko[beyond] = static_cast<int16_t>(souko[beyond] + 2);
            ++pushes;
            lurd += lurd_pushes[d];
        } else {
            lurd += lurd_moves[d];
        }
        man_n = static_cast<int16_t>(to);
    }
    int empty_goals = 0;
    for (int c = 0; c < board_cells; ++c) empty_goals += souko[c] == code_goal;
    std::printf("moves: %zu\npushes: %d\nsolution: %s\n", digits.size(), pushes, lurd.c_str());
    if (empty_goals > 0) {
        std::printf("not solved: %d goal%s left empty\n", empty_goals, empty_goals == 1 ? "" : "s");
        return 1;
    }
    std::puts("solved: every goal is covered");
    return 0;
}
