// Board model and the analysis made once on the start position.
#include "board/board.h"

#include <cstdio>
#include <cstdlib>

#include "board/stacks.h"

Warehouse souko = [] {
    Warehouse w;
    w.fill(code_floor, code_wall);
    return w;
}();
int16_t man_n = 0;
int16_t piece_count = 0;

CellArray<int16_t> dead_point = [] {
    CellArray<int16_t> a;
    a.fill(dead_live, dead_wall);
    return a;
}();
std::array<int16_t, board_cells> man_index{};
std::array<int16_t, board_cells> item_index{};
int16_t man_cells = 0;
int16_t item_cells = 0;

int box_cells(int16_t* cells) {
    int count = 0;
    souko.boxes().for_each([&](int cell) { cells[count++] = static_cast<int16_t>(cell); });
    return count;
}

bool has_empty_goal() { return !souko.empty_goals().empty(); }

void board_clear() {
    souko.fill(code_floor, code_wall);
    man_n = 0;
    piece_count = 0;
    dead_point.fill(dead_live, dead_wall);
    man_index.fill(0);
    item_index.fill(0);
    man_cells = 0;
    item_cells = 0;
}

bool board_ok(int man_cell) {
    const bool man_free = man_cell >= 0 && man_cell < board_cells && is_free(souko[man_cell]);
    return souko.boxes().size() + 1 == piece_count && man_free && souko.sets_agree();
}

#if SOUKO_BOARD_CHECKS
void board_check_failed_unless(bool ok, const char* file, int line) {
    if (ok) return;
    std::fprintf(stderr, "%s:%d: the board is out of order\n", file, line);
    std::abort();
}
#endif

// Pulls a box backwards from every goal, depth first: a box can be pulled
// from the current cell to next when the man can stand on far, the cell
// beyond next. Every cell a pull reaches is live. A dead neighbour of a live
// cell whose far cell is a wall is marked 9, which the numbering keeps apart.
int16_t check_dead_point() {
    // Only cells inside the walls can be goals, so 84 would do; the list has
    // room for every cell so that no board can overrun it.
    std::array<int16_t, board_cells> goals{};
    int goal_count = 0;

    for (int16_t i = 0; i < board_cells; ++i) {
        const int16_t code = souko[i];
        if (code == code_goal || code == code_box_on_goal) {
            goals[goal_count++] = i;
            dead_point[i] = dead_inner;
        } else if (code == code_wall) {
            dead_point[i] = dead_wall;
        } else {
            dead_point[i] = dead_inner;
        }
    }

    for (int g = 0; g < goal_count; ++g) {
        int16_t cur = goals[g];
        step_mem_count = 0;
        step_mem[0] = 0;
        for (;;) {
            while (step_mem[step_mem_count] < 4) {
                dead_point[cur] = dead_live;
                const int d = step_mem[step_mem_count];
                const int16_t next = static_cast<int16_t>(cur + dir_offset[d]);
                const int16_t far = static_cast<int16_t>(next + dir_offset[d]);
                if (dead_point[next] >= dead_inner) {
                    const int16_t far_code = dead_point[far];
                    if (far_code == dead_live || far_code == dead_inner || far_code == dead_edge) {
                        cur = next;
                        ++step_mem_count;
                        step_mem[step_mem_count] = 0;
                        continue;
                    }
                    if (far_code == dead_wall) {
                        if (dead_point[next] == dead_inner) dead_point[next] = dead_edge;
                    } else {
                        std::printf("item_nn : %d   [item_nn] : %d", far, far_code);
                        std::printf("\x89\xd7 error(check_dead_point)");
                        return 1;
                    }
                }
                ++step_mem[step_mem_count];
            }
            if (step_mem_count == 0) break;
            --step_mem_count;
            cur = static_cast<int16_t>(cur - dir_offset[step_mem[step_mem_count]]);
            ++step_mem[step_mem_count];
        }
    }
    return 0;
}

int16_t number_cells() {
    item_cells = 0;
    man_cells = 0;
    for (int i = 0; i < board_cells; ++i) {
        switch (dead_point[i]) {
        case dead_live:
            man_index[i] = man_cells++;
            item_index[i] = item_cells++;
            break;
        case dead_edge:
            man_index[i] = man_cells++;  // item_index keeps what it holds
            break;
        default:
            man_index[i] = 0;
            item_index[i] = 0;
            break;
        }
    }
    return 0;
}
