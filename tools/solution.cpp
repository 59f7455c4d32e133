/*
 * Turns the bytes of a solution and a start board into a verdict. The bytes become a list of
 * directions 0 to 3, read either from lines of trace digits or from LURD letters with run-length
 * counts; replay then walks that list over a copy of the board, and judge_read puts the result
 * into words. Faults travel as strings, empty meaning none, and the judge functions replay a list
 * only when reading it gave no fault. Start positions come in by a separate path, through
 * load_puzzle and the souko and man_n it leaves behind.
 */
#include "solution.h"

#include <cstdio>

namespace tools {

namespace {

// Shared by read_trace and trace_text, so that what one writes in full lines the other accepts.
constexpr int line_digits = 79;
// Indexed by direction, as are the two letter tables below and the steps in replay; lurd_direction
// returns the same numbers. A change of order has to be made in all of them.
constexpr std::string_view dir_names[4] = {"up", "right", "down", "left"};
constexpr char lurd_moves[4] = {'u', 'r', 'd', 'l'};
constexpr char lurd_pushes[4] = {'U', 'R', 'D', 'L'};

/// The direction of a LURD letter in either case, or -1.
int lurd_direction(char c) {
    switch (c) {
    case 'u':
    case 'U':
        return 0;
    case 'r':
    case 'R':
        return 1;
    case 'd':
    case 'D':
        return 2;
    case 'l':
    case 'L':
        return 3;
    default:
        return -1;
    }
}

/// "line L, column C: byte 0xNN 'c'" for a fault at a byte.
std::string byte_at(int line, int col, unsigned char b) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "line %d, column %d: byte 0x%02X", line, col, b);
    std::string text = shown;
    // The character is quoted only when it is visible ASCII, so 0x78 is followed by 'x', while a
    // space or a control byte shows its number alone.
    if (b > 0x20 && b < 0x7f) text += std::string(" '") + static_cast<char>(b) + "'";
    return text;
}

}  // namespace

// Moves are appended as they are read, so after a fault out holds those before it; look at the
// returned string first. Empty input passes without a fault and without moves.
std::string read_trace(std::string_view bytes, SolutionText& out) {
    int line = 1, col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::string where = "line " + std::to_string(line);
        if (b >= '0' && b <= '3') {
            if (col == line_digits) return where + ": more than " + std::to_string(line_digits) + " digits";
            out.moves.push_back(static_cast<std::uint8_t>(b - '0'));
            out.shown += static_cast<char>(b);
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
                return where +
                       ": the file ends after a full line; when the moves fill their last line an "
                       "empty line follows";
            ++line;
            col = 0;
        } else if (b == '\n') {
            return where + ": LF without CR before it";
        } else {
            // col counts the digits already taken from this line, so the byte at fault stands one
            // further.
            return byte_at(line, col + 1, b) + " is not a direction digit 0 to 3";
        }
    }
    if (col > 0) return "line " + std::to_string(line) + ": the file ends without a final line end";
    return {};
}

// Blanks and line ends are skipped even inside a count, so "1 2r" is twelve moves right. The place
// where a count began is kept apart, since its fault may come to light lines later.
std::string read_lurd(std::string_view bytes, SolutionText& out, int first_line) {
    int line = first_line, col = 0;
    std::size_t count = 0;  // a run-length count before a letter
    int count_digits = 0;
    int count_line = 0, count_col = 0;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        ++col;
        if (b == '\n') {
            ++line;
            col = 0;
            continue;
        }
        if (b == ' ' || b == '\t' || b == '\r') continue;
        if (b >= '0' && b <= '9') {
            if (count_digits == 0) {
                count_line = line;
                count_col = col;
            }
            // Leading zeros use up digits too. The limit keeps count at 9999999 or less, so
            // neither it nor the sum checked against lurd_moves_max can overflow.
            if (++count_digits > 7)
                return "line " + std::to_string(count_line) + ", column " + std::to_string(count_col) +
                       ": a count of more than 7 digits";
            count = count * 10 + (b - '0');
            continue;
        }
        const int d = lurd_direction(ch);
        if (d < 0) return byte_at(line, col, b) + " is not a move l u r d or a push L U R D";
        const std::size_t times = count_digits > 0 ? count : 1;
        if (count_digits > 0 && count == 0)
            return "line " + std::to_string(count_line) + ", column " + std::to_string(count_col) +
                   ": a count of 0";
        // Checked before the insert, so that a few bytes with a large count cannot fill memory.
        if (out.moves.size() + times > lurd_moves_max)
            return "more than " + std::to_string(lurd_moves_max) + " moves";
        out.moves.insert(out.moves.end(), times, static_cast<std::uint8_t>(d));
        // Repeated as often as the move, which keeps shown[k] the letter of moves[k]; replay
        // relies on that for its message.
        out.shown.append(times, ch);
        count = 0;
        count_digits = 0;
    }
    if (count_digits > 0)
        return "line " + std::to_string(count_line) + ", column " + std::to_string(count_col) +
               ": a count without its letter";
    if (out.moves.empty()) return "no moves";
    return {};
}

SolutionText read_solution(std::string_view bytes) {
    SolutionText s;
    // Digits occur in both forms, as directions or as counts, so only a letter decides: "0123" is
    // read as a trace, "3R" as LURD.
    for (const char c : bytes)
        if (lurd_direction(c) >= 0) s.lurd = true;
    s.fault = s.lurd ? read_lurd(bytes, s) : read_trace(bytes, s);
    return s;
}

std::string trace_text(const MoveList& moves) {
    std::string text;
    text.reserve(moves.size() + moves.size() / line_digits * 2 + 4);
    int col = 0;
    for (const std::uint8_t d : moves) {
        text += static_cast<char>('0' + d);
        if (++col == line_digits) {
            text += "\r\n";
            col = 0;
        }
    }
    // Written even after a full line, where it makes the empty line that read_trace asks for.
    text += "\r\n";
    return text;
}

namespace {

// Takes over f and closes it. The position is copied out of souko and man_n at once, as the next
// load would replace it; this happens after a fault too, so check fault before using start.
PuzzleRead read_puzzle(std::FILE* f) {
    PuzzleRead r;
    if (f == nullptr) return r;
    r.opened = true;
    r.fault = load_puzzle(f);
    std::fclose(f);
    for (int c = 0; c < board_cells; ++c) r.start.codes[c] = souko[c];
    r.start.man = man_n;
    return r;
}

}  // namespace

PuzzleRead read_puzzle_file(const char* path) { return read_puzzle(std::fopen(path, "rb")); }

PuzzleRead read_puzzle_text(std::string_view text) {
    std::string bytes(text);
    // fmemopen wants a writable buffer, hence the copy, which outlives the stream because
    // read_puzzle closes it before returning. Empty text goes in as a null stream and comes back
    // with opened unset.
    return read_puzzle(bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "rb"));
}

const char* puzzle_fault_text(PuzzleFault fault) {
    switch (fault) {
    case PuzzleFault::none:
        return "none";
    case PuzzleFault::too_small:
        return "fewer than 126 cells";
    case PuzzleFault::too_big:
        return "more than 126 cells";
    case PuzzleFault::bad_char:
        return "a character that is not a cell digit";
    case PuzzleFault::no_man:
        return "no man";
    case PuzzleFault::many_men:
        return "more than one man";
    case PuzzleFault::open_walls:
        return "not enclosed by walls";
    }
    return "refused";
}

std::string place(int cell) {
    return "row " + std::to_string(cell / board_cols + 1) + ", column " +
           std::to_string(cell % board_cols + 1);
}

Board board_of(const StartPosition& start) {
    Board b;
    b.width = board_cols;
    b.height = board_rows;
    b.codes.assign(start.codes.begin(), start.codes.end());
    b.man = start.man;
    return b;
}

// Rows and columns count from 1 after origin cells are taken off each way: with width 10 and
// origin 1, cell 23 is row 2, column 3.
std::string place(const Board& board, int cell) {
    return "row " + std::to_string(cell / board.width - board.origin + 1) + ", column " +
           std::to_string(cell % board.width - board.origin + 1);
}

// Stops at the first illegal move, leaving end, moves, pushes and lurd as they were after the last
// legal one.
Replay replay(const Board& start, const MoveList& moves, std::string_view shown) {
    Replay r;
    r.end = start;
    auto& codes = r.end.codes;
    // Cells off the grid read as wall; a level keeps every cell the man or a
    // box can reach off the outermost ring anyway.
    const auto code_at = [&codes](int cell) {
        return cell < 0 || cell >= static_cast<int>(codes.size()) ? std::int16_t{code_wall} : codes[cell];
    };
    const int step[4] = {-start.width, 1, start.width, -1};
    r.lurd.reserve(moves.size());
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const int d = moves[k] & 3;
        const int from = r.end.man;
        const int to = from + step[d];
        const int beyond = to + step[d];
        std::string why;
        if (code_at(to) == code_wall) {
            why = "the man walks into the wall at " + place(start, to);
        } else if (is_box(code_at(to))) {
            if (code_at(beyond) == code_wall)
                why = "the box at " + place(start, to) + " would go into the wall at " + place(start, beyond);
            else if (is_box(code_at(beyond)))
                why = "the box at " + place(start, to) + " would go into the box at " + place(start, beyond);
        }
        if (!why.empty()) {
            const char token = k < shown.size() ? shown[k] : static_cast<char>('0' + d);
            r.illegal = "illegal move " + std::to_string(k + 1) + " of " + std::to_string(moves.size()) +
                        " (" + token + ", " + std::string(dir_names[d]) + ") from " + place(start, from) +
                        ": " + why;
            break;
        }
        // Past the checks above, to is no wall, and beyond is neither wall nor box when a box is
        // pushed, so both index into codes.
        if (is_box(codes[to])) {
            // A box adds 2 to the code of its cell, so taking 2 away brings back what lay under
            // it, such as a goal.
            codes[to] = static_cast<std::int16_t>(codes[to] - 2);
            codes[beyond] = static_cast<std::int16_t>(codes[beyond] + 2);
            ++r.pushes;
            // The case comes from what happened on the board, not from the input, so a push typed
            // as 'r' is returned as 'R'.
            r.lurd += lurd_pushes[d];
        } else {
            r.lurd += lurd_moves[d];
        }
        r.end.man = to;
        ++r.moves;
    }
    // Steps of the man never change codes, so a goal he has walked onto still counts as empty.
    for (const std::int16_t code : codes) r.empty_goals += code == code_goal;
    return r;
}

Replay replay(const StartPosition& start, const MoveList& moves, std::string_view shown) {
    return replay(board_of(start), moves, shown);
}

namespace {

/// The verdict on moves read without a fault: their replay, and the lines
/// that tell it.
Verdict judge_read(const Board& start, SolutionText solution) {
    Verdict v;
    v.solution = std::move(solution);
    v.replay = replay(start, v.solution.moves, v.solution.shown);
    const Replay& r = v.replay;
    if (!r.illegal.empty()) {
        v.fault = r.illegal;
        v.text = v.fault + "\n";
        return v;
    }
    v.text = "moves: " + std::to_string(r.moves) + "\npushes: " + std::to_string(r.pushes) +
             "\nsolution: " + r.lurd + "\n";
    if (r.empty_goals > 0)
        v.fault = "not solved: " + std::to_string(r.empty_goals) + (r.empty_goals == 1 ? " goal" : " goals") +
                  " left empty";
    v.text += v.solved() ? "solved: every goal is covered\n" : v.fault + "\n";
    return v;
}

Verdict fault_verdict(SolutionText solution, std::string fault) {
    Verdict v;
    v.solution = std::move(solution);
    v.fault = std::move(fault);
    v.text = v.fault + "\n";
    return v;
}

}  // namespace

Verdict judge_solution(const Board& start, std::string_view bytes) {
    // Caught here because read_trace finds no fault in empty input, and the start board would then
    // be judged as it stands.
    if (bytes.empty()) return fault_verdict({}, "no solution: the trace file is empty");
    SolutionText s = read_solution(bytes);
    if (!s.fault.empty()) {
        // Built before the call, since s.fault may no longer be read once s has been moved from.
        std::string fault = "format error: " + s.fault;
        return fault_verdict(std::move(s), std::move(fault));
    }
    return judge_read(start, std::move(s));
}

// Skips the choice made in read_solution: digits alone are a count without its letter here, not a
// trace. first_line shifts the line numbers in faults, for moves that begin further down in a
// larger text.
Verdict judge_lurd(const Board& start, std::string_view moves, int first_line) {
    SolutionText s;
    s.lurd = true;
    s.fault = read_lurd(moves, s, first_line);
    if (!s.fault.empty()) {
        std::string fault = "not LURD: " + s.fault;
        return fault_verdict(std::move(s), std::move(fault));
    }
    return judge_read(start, std::move(s));
}

Verdict judge_solution(const StartPosition& start, std::string_view bytes) {
    return judge_solution(board_of(start), bytes);
}

}  // namespace tools
