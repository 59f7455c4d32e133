// Solutions of a puzzle as the companion programs read and write them: the
// solver's trace file (a digit a move, 79 a line, CR LF) and LURD (l u r d
// moves, L U R D pushes), and their replay on the start position of the
// puzzle as the solver's reader reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "run/run.h"

namespace tools {

/// Man moves in order, each a direction of `dir_offset`: 0 up, 1 right,
/// 2 down, 3 left. A move into a box pushes it.
using MoveList = std::vector<std::uint8_t>;

/// Most moves a LURD text may expand to, run-length counts included: far
/// beyond any solution of a 14 x 9 board, and a bound on what a hostile count
/// can allocate.
inline constexpr std::size_t lurd_moves_max = 10'000'000;

/// A solution as read from its bytes.
struct SolutionText {
    bool lurd = false;  ///< written in LURD, else the trace file form
    MoveList moves;
    std::string shown;  ///< each move as written: its digit or its letter
    std::string fault;  ///< why the bytes are not a solution; empty when they are
};

/// Reads a solution: LURD when the bytes hold one of the letters l u r d in
/// either case, the trace file form otherwise. An empty trace is a fault.
SolutionText read_solution(std::string_view bytes);

/// Checks the strict form of a trace file (digits 0 to 3, 79 a line, CR LF
/// after every line, an empty last line when the moves fill the line before)
/// and appends its moves. Returns the first fault, or an empty text.
std::string read_trace(std::string_view bytes, SolutionText& out);

/// Reads LURD: l u r d L U R D in either case (a move pushes whatever box is
/// in its way, so the case is not checked against the replay), a count of at
/// most 7 digits before a letter repeats it, and spaces, tabs and line ends
/// are ignored wherever they stand, inside a count too. Returns the first
/// fault, or an empty text. Lines are counted from first_line on.
std::string read_lurd(std::string_view bytes, SolutionText& out, int first_line = 1);

/// The bytes of a trace file holding moves, as the solver writes them.
std::string trace_text(const MoveList& moves);

/// The start position of a puzzle: its 126 cell codes (0 floor, 1 goal,
/// 2 box, 3 box on goal, 4 wall) and the man's cell.
struct StartPosition {
    std::array<std::int16_t, board_cells> codes{};
    int man = 0;
};

/// Reads a puzzle file through the solver's reader. errno tells why a file
/// that cannot be opened could not.
struct PuzzleRead {
    bool opened = false;
    PuzzleFault fault = PuzzleFault::none;
    StartPosition start;
};
PuzzleRead read_puzzle_file(const char* path);
/// The same for the text of a puzzle file.
PuzzleRead read_puzzle_text(std::string_view text);

/// What the reader's refusal means, in words.
const char* puzzle_fault_text(PuzzleFault fault);

/// "row R, column C" of a cell of the 14 x 9 board, both counted from 1.
std::string place(int cell);

/// A position on a board of any size: its cells row by row, each a code as
/// in StartPosition, and the man's cell. Row 1, column 1 of what a person
/// sees is the grid's row and column origin; a board of a level of the
/// common notation has a ring of wall around it there, so that no step
/// leaves the grid.
struct Board {
    int width = 0, height = 0;
    int origin = 0;  ///< the grid row and column shown as row 1, column 1
    std::vector<std::int16_t> codes;
    int man = 0;
    int cells() const { return width * height; }
};

/// The 14 x 9 board of a start position, its origin at the top left.
Board board_of(const StartPosition& start);

/// "row R, column C" of a cell of a board, both counted from 1.
std::string place(const Board& board, int cell);

/// The outcome of playing moves from a start position.
struct Replay {
    std::string illegal;  ///< the first illegal move, where and why; empty when all are legal
    int moves = 0;        ///< moves made (all of them when legal)
    int pushes = 0;
    int empty_goals = 0;  ///< goals without a box at the end
    std::string lurd;     ///< the moves made, l u r d and L U R D
    Board end;            ///< the position after the moves made
    bool solved() const { return illegal.empty() && empty_goals == 0; }
};

/// Plays moves from start: the man steps one cell a move and pushes the box
/// in his way when the cell beyond it is free. shown gives each move as
/// written, for the message of an illegal one (the digits 0 to 3 when empty).
/// A cell off the grid is wall.
Replay replay(const Board& start, const MoveList& moves, std::string_view shown = {});
Replay replay(const StartPosition& start, const MoveList& moves, std::string_view shown = {});

/// A solution's bytes judged against a start position, as souko-check
/// tells it.
struct Verdict {
    SolutionText solution;
    Replay replay;
    std::string text;   ///< the lines souko-check prints, each ended by a line feed
    std::string fault;  ///< the line that says why it is no solution; empty when it is one
    bool solved() const { return fault.empty(); }
};
Verdict judge_solution(const Board& start, std::string_view bytes);
Verdict judge_solution(const StartPosition& start, std::string_view bytes);

/// The moves of a solution section of a collection judged the same way:
/// they are LURD whatever they hold, their lines counted from first_line
/// on (the line of the file they begin on). A section without a move, or
/// with anything that is not LURD, is "not LURD: " and why.
Verdict judge_lurd(const Board& start, std::string_view moves, int first_line);

}  // namespace tools
