// show_progress: the step count on row 6 and the board from row 10, column 36.
#include <cstdio>

#include "board/board.h"
#include "board/stacks.h"
#include "display/display.h"

namespace {

/// The mode a character selects, or -1.
int mode_of(int c) { return c >= '0' && c <= '3' ? c - '0' : -1; }

bool on_board(int cell) { return cell >= 0 && cell < board_cells; }

}  // namespace

int16_t display_mode = 0;

int16_t show_progress(uint32_t from, uint32_t to) {
    // Step 1. At most one key per call.
    if (key_waiting()) {
        const int mode = mode_of(key_read());
        if (mode >= 0) display_mode = static_cast<int16_t>(mode);
    }
    // Steps 2 to 4. Mode 0 shows nothing; every other mode the step count on
    // row 6, and mode 1 nothing more.
    if (display_mode == 0) return 0;
    std::printf("\x1b[6;0H");
    std::printf("step_mem_count : %u    ", static_cast<unsigned>(step_mem_count));
    if (display_mode == 1) {
        std::fflush(stdout);
        return 0;
    }

    // Step 5. The drawing copy: board, then trail, then man. The trail and
    // the man hold cells of the board; anything else is left out.
    std::array<int16_t, board_cells> draw;
    for (int i = 0; i < board_cells; ++i) draw[i] = souko[i];
    for (uint32_t i = from; i < to; ++i)
        if (on_board(man_mem[i])) draw[man_mem[i]] = draw_trail;
    if (on_board(man_n)) draw[man_n] = draw_man;

    // Step 6. A code outside the table, which a sound board never holds, is
    // drawn as "-".
    for (int r = 0; r < board_rows; ++r) {
        std::printf("\x1b[%d;36H", r + 10);
        for (int col = 0; col < board_cols; ++col) {
            const int16_t code = draw[r * board_cols + col];
            if (code < 0 || code >= static_cast<int16_t>(glyph.size()))
                std::printf("-");
            else
                std::printf("%c", glyph[code]);
        }
    }
    std::fflush(stdout);
    if (display_mode == 2) return 0;

    // Steps 7 and 8. Mode 3 waits; the character read governs the next call.
    const int mode = mode_of(wait_char());
    if (mode >= 0) display_mode = static_cast<int16_t>(mode);
    return 0;
}
