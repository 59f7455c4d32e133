// The dead-end corridor test: from a cell sealed off by a push, walk ahead
// through passages one cell wide and decide whether the area ends blind.
#include "deadlock/deadlock.h"

namespace {
bool free_at(int cell) { return is_free(souko[cell]); }
bool box_off_goal_at(int cell) { return souko[cell] == code_box; }
}  // namespace

int16_t count_side_exits(int16_t cell, int16_t ahead, int16_t side) {
    int16_t count = 0;
    for (const int n : {cell + side, cell - side})
        if (is_blocked(souko[n]) && free_at(n - ahead)) ++count;
    return count;
}

int16_t walk_corridor(int16_t cell, int16_t ahead, int16_t side, int16_t exits, MarkArray& walk_mark,
                      int16_t on_goal) {
    if (exits >= 2) return 0;

    int16_t x = cell;
    for (;;) {
        if (souko[x] == code_goal) return 0;
        if (walk_mark[x] == 1) return 1;
        walk_mark[x] = 1;

        // Minus side, then plus side: an opening with room around it is a
        // way out; a narrow one is walked as a branch, turned by a quarter.
        if (free_at(x - side)) {
            if (free_at(x - ahead) && free_at(x - ahead - side)) return 0;
            if (free_at(x + ahead - side) && free_at(x + ahead - 2 * side)) return 0;
            if (walk_corridor(static_cast<int16_t>(x - side), static_cast<int16_t>(-side), ahead, exits,
                              walk_mark, on_goal) == 0)
                return 0;
        } else if (box_off_goal_at(x - side)) {
            on_goal = 0;
        }
        if (free_at(x + side)) {
            if (free_at(x - ahead) && free_at(x - ahead + side)) return 0;
            if (free_at(x + ahead + side) && free_at(x + ahead + 2 * side)) return 0;
            if (walk_corridor(static_cast<int16_t>(x + side), side, static_cast<int16_t>(-ahead), exits,
                              walk_mark, on_goal) == 0)
                return 0;
        } else if (box_off_goal_at(x + side)) {
            on_goal = 0;
        }

        if (!free_at(x + ahead)) break;
        x = static_cast<int16_t>(x + ahead);
    }

    // The closed end: two exits, counting the free cells diagonally ahead,
    // make a way out.
    if (box_off_goal_at(x + ahead)) on_goal = 0;
    for (const int diagonal : {x + ahead + side, x + ahead - side}) {
        if (free_at(diagonal)) {
            if (exits == 1) return 0;
            ++exits;
        } else if (box_off_goal_at(diagonal)) {
            on_goal = 0;
        }
    }
    return static_cast<int16_t>(1 - on_goal);
}
