// The puzzle file: 126 cell characters "0" to "6", line ends ignored, ";"
// comments, read as a text file (every CR dropped, Ctrl-Z ends the file).
#include <cstdio>

#include "board/board.h"
#include "run/run.h"

namespace {

// "\n\n倉庫が小さいぞ！ '%s'を調べてください。\n"
constexpr char text_too_small[] =
    "\n\n\x91q\x8c\xc9\x82\xaa\x8f\xac\x82\xb3\x82\xa2\x82\xbc\x81I '%s'\x82\xf0\x92\xb2\x82\xd7\x82"
    "\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "\n\n倉庫が大きいぞ！ '%s'を調べてください。\n"
constexpr char text_too_big[] =
    "\n\n\x91q\x8c\xc9\x82\xaa\x91\xe5\x82\xab\x82\xa2\x82\xbc\x81I '%s'\x82\xf0\x92\xb2\x82\xd7\x82"
    "\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "使えない文字があります。 %sを確認してください。\n"
constexpr char text_bad_char[] =
    "\x8eg\x82\xa6\x82\xc8\x82\xa2\x95\xb6\x8e\x9a\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\x81"
    "B %s"
    "\x82\xf0\x8am\x94"
    "F\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "\n\n作業員がいないぞ！ '%s'を調べてください。\n"
constexpr char text_no_man[] =
    "\n\n\x8d\xec\x8b\xc6\x88\xf5\x82\xaa\x82\xa2\x82\xc8\x82\xa2\x82\xbc\x81I '%s'\x82\xf0\x92\xb2"
    "\x82\xd7\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "\n\n作業員が%d人もいるぞ！ '%s'を調べてください。\n"
constexpr char text_many_men[] =
    "\n\n\x8d\xec\x8b\xc6\x88\xf5\x82\xaa%d\x90l\x82\xe0\x82\xa2\x82\xe9\x82\xbc\x81I '%s'\x82\xf0\x92"
    "\xb2\x82\xd7\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "\n\n倉庫が壁で閉じていないぞ！ '%s'を調べてください。\n"
constexpr char text_open_walls[] =
    "\n\n\x91q\x8c\xc9\x82\xaa\x95\xc7\x82\xc5\x95\xc2\x82\xb6\x82\xc4\x82\xa2\x82\xc8\x82\xa2\x82\xbc"
    "\x81I '%s'\x82\xf0\x92\xb2\x82\xd7\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";

/// Bytes of a comment that the line read takes, its newline included.
constexpr int comment_read_max = 78;
constexpr int ctrl_z = 0x1a;

/// A file read in text mode: every CR is dropped, and a Ctrl-Z ends the file
/// for good. A read error counts as the end of the file.
class TextIn {
public:
    explicit TextIn(std::FILE* f) : f_(f) {}

    int get() {
        while (!ended_) {
            const int c = std::getc(f_);
            if (c == EOF || c == ctrl_z) {
                ended_ = true;
                break;
            }
            if (c != '\r') return c;
        }
        return EOF;
    }

    /// The line read: up to n characters, stopping after the first newline.
    void skip_line(int n) {
        for (int k = 0; k < n; ++k) {
            const int c = get();
            if (c == EOF || c == '\n') return;
        }
    }

private:
    std::FILE* f_;
    bool ended_ = false;
};

constexpr bool on_outer_ring(int cell) {
    const int row = cell / board_cols, col = cell % board_cols;
    return row == 0 || row == board_rows - 1 || col == 0 || col == board_cols - 1;
}

/// True when a flood over non-wall cells from the man, every box and every
/// goal stays off the outermost ring of the grid. The flood never steps from
/// a cell of the ring, so it never leaves the grid or wraps around a row.
bool walls_closed() {
    std::array<bool, board_cells> seen{};
    std::array<int16_t, board_cells> todo{};
    int todo_n = 0;
    auto visit = [&](int cell) {
        if (!seen[cell] && souko[cell] != code_wall) {
            seen[cell] = true;
            todo[todo_n++] = static_cast<int16_t>(cell);
        }
    };
    visit(man_n);
    for (int i = 0; i < board_cells; ++i)
        if (souko[i] != code_floor && souko[i] != code_wall) visit(i);
    while (todo_n > 0) {
        const int cell = todo[--todo_n];
        if (on_outer_ring(cell)) return false;
        for (const int16_t step : dir_offset) visit(cell + step);
    }
    return true;
}

}  // namespace

PuzzleFault load_puzzle(std::FILE* f, int* men_out) {
    board_clear();
    TextIn in(f);
    int cells = 0;
    int men = 0;
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (c == '\n') continue;
        if (c == ';') {
            in.skip_line(comment_read_max);
            continue;
        }
        if (c < '0' || c > '6') return PuzzleFault::bad_char;
        if (cells == board_cells) return PuzzleFault::too_big;
        const int code = c - '0';
        if (code <= code_wall) {
            souko[cells] = static_cast<int16_t>(code);
            if (is_box(code)) ++piece_count;
        } else {
            // The man's cell keeps its floor or goal code.
            souko[cells] = code == 5 ? code_floor : code_goal;
            man_n = static_cast<int16_t>(cells);
            ++piece_count;
            ++men;
        }
        ++cells;
    }
    if (men_out) *men_out = men;
    if (cells != board_cells) return PuzzleFault::too_small;
    if (men == 0) return PuzzleFault::no_man;
    if (men > 1) return PuzzleFault::many_men;
    if (!walls_closed()) return PuzzleFault::open_walls;
    return PuzzleFault::none;
}

void read_puzzle(std::FILE* f, const char* name) {
    int men = 0;
    switch (load_puzzle(f, &men)) {
    case PuzzleFault::none:
        return;
    case PuzzleFault::too_small:
        fatal(exit_puzzle, text_too_small, name);
    case PuzzleFault::too_big:
        fatal(exit_puzzle, text_too_big, name);
    case PuzzleFault::bad_char:
        fatal(exit_puzzle, text_bad_char, name);
    case PuzzleFault::no_man:
        fatal(exit_puzzle, text_no_man, name);
    case PuzzleFault::many_men:
        fatal(exit_puzzle, text_many_men, men, name);
    case PuzzleFault::open_walls:
        fatal(exit_puzzle, text_open_walls, name);
    }
}
