// Helpers shared by the tests of the region flood, the corridor walk, the
// box-configuration table and the push deadlock test: cells by row and
// column, snapshots of the board and mark arrays drawn as rows.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "deadlock/deadlock.h"

namespace test {

/// The board of the deepest recursion of the push deadlock test known.
/// Found by a search over generated boards for the deepest recursion. The box
/// at (7,10), pushed left, starts a chain of trial pushes in which the box in
/// the second row runs left and right and down and up the shaft at column
/// 11, again and again, while the boxes in the middle shift a little each
/// round, so that every round is new to the table.
inline const std::initializer_list<std::string_view> deep_board = {
    "##############", "## ## ## #  ##", "#       $..  #", "# . #$.#$ # ##", "#. # .   ## ##",
    "##  $ $# #  ##", "# $.#$  #@ . #", "###.      $ $#", "##############"};

/// Cell of row r, column c.
constexpr int16_t cell(int r, int c) { return static_cast<int16_t>(r * board_cols + c); }

/// The 126 cell codes of the board, margin left out.
using BoardCodes = std::array<int16_t, board_cells>;
inline BoardCodes board_codes() {
    BoardCodes b{};
    for (int i = 0; i < board_cells; ++i) b[i] = souko[i];
    return b;
}

/// A mark array drawn as 9 rows of 14: '.' for 0, the digit for 1 and 2, '?'
/// for anything else. A mark written into the margin shows as a tenth row
/// "margin".
inline std::vector<std::string> mark_rows(const MarkArray& m) {
    std::vector<std::string> rows;
    for (int r = 0; r < board_rows; ++r) {
        std::string row;
        for (int c = 0; c < board_cols; ++c) {
            const int16_t v = m[cell(r, c)];
            row += v == 0 ? '.' : v == 1 ? '1' : v == 2 ? '2' : '?';
        }
        rows.push_back(row);
    }
    for (int i = -cell_margin; i < 0; ++i)
        if (m[i] != 0 || m[board_cells - 1 - i] != 0) {
            rows.push_back("margin");
            break;
        }
    return rows;
}

/// Expected mark rows: rows shorter than 14 are filled with '.', missing
/// rows are all '.'.
inline std::vector<std::string> marks(std::initializer_list<std::string_view> rows) {
    std::vector<std::string> out;
    auto row = rows.begin();
    for (int r = 0; r < board_rows; ++r) {
        std::string line(row != rows.end() ? *row++ : std::string_view{});
        line.resize(board_cols, '.');
        out.push_back(line);
    }
    return out;
}

}  // namespace test
