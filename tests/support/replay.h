// An independent replay of a trace file against a puzzle file, sharing no
// code with the solver: the tests and the benchmark check every trace with it.
// Header only and free of the test framework, so that the benchmark can use
// it without linking the test support.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

/// Outcome of replaying a trace against a puzzle.
struct Replay {
    bool format_ok = false;  ///< digits, 79 a line, CR LF, a final line end
    bool moves_ok = false;   ///< every move legal
    bool solved = false;     ///< every goal covered at the end
    int moves = 0;
    int pushes = 0;
    std::string error;  ///< what went wrong first, if anything
};

/// Replays trace (the bytes of a trace file) from the start position of
/// puzzle (the text of a puzzle file): the man moves one cell per digit and
/// pushes a box in his way when the cell beyond is free.
inline Replay replay(std::string_view puzzle, std::string_view trace) {
    Replay r;
    // The puzzle: cell digits in order, CRs and comment lines skipped.
    std::vector<int> cell;
    int man = -1;
    for (std::size_t i = 0; i < puzzle.size(); ++i) {
        const char ch = puzzle[i];
        if (ch == ';') {
            while (i < puzzle.size() && puzzle[i] != '\n') ++i;
        } else if (ch >= '0' && ch <= '6') {
            if (ch >= '5') man = static_cast<int>(cell.size());
            cell.push_back(ch >= '5' ? ch - '5' : ch - '0');
        }
    }
    if (cell.size() != 126 || man < 0) {
        r.error = "puzzle unreadable";
        return r;
    }

    // The format: lines of 79 digits, the last one shorter (possibly
    // empty), every line closed by CR LF.
    std::string digits;
    std::size_t pos = 0;
    r.format_ok = !trace.empty();
    while (pos < trace.size() && r.format_ok) {
        const std::size_t end = trace.find("\r\n", pos);
        if (end == std::string_view::npos) {
            r.format_ok = false;
            r.error = "line without CR LF";
            break;
        }
        const std::string_view line = trace.substr(pos, end - pos);
        pos = end + 2;
        const bool last = pos == trace.size();
        if (line.size() > 79 || (!last && line.size() != 79) || line.find_first_not_of("0123") != line.npos) {
            r.format_ok = false;
            r.error = "bad line";
        }
        digits += line;
    }
    if (trace.empty()) r.error = "empty trace";

    static constexpr int step[4] = {-14, 1, 14, -1};
    r.moves_ok = true;
    for (const char d : digits) {
        if (d < '0' || d > '3') continue;
        const int next = man + step[d - '0'];
        if (next < 0 || next >= 126 || cell[next] == 4) {
            r.moves_ok = false;
            r.error = "move " + std::to_string(r.moves + 1) + " into a wall";
            break;
        }
        if (cell[next] >= 2) {
            const int beyond = next + step[d - '0'];
            if (beyond < 0 || beyond >= 126 || cell[beyond] >= 2) {
                r.moves_ok = false;
                r.error = "push " + std::to_string(r.moves + 1) + " blocked";
                break;
            }
            cell[next] -= 2;
            cell[beyond] += 2;
            ++r.pushes;
        }
        man = next;
        ++r.moves;
    }
    r.solved = r.moves_ok;
    for (const int c : cell)
        if (c == 1) r.solved = false;
    return r;
}

}  // namespace test
