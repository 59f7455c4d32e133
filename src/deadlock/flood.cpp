// The man region flood: a region of free cells, the boxes that bound it and
// the boxes off goal chained to those.
#include <cstdio>

#include "deadlock/deadlock.h"
#include "run/run.h"

namespace {

// "\nlp_pos_n:%d ／ [lp_pos_n]:%d "
constexpr char text_region_cell[] = "\nlp_pos_n:%d \x81^ [lp_pos_n]:%d ";
// "\nitem_n:%d ／ [item_n]:%d "
constexpr char text_group_cell[] = "\nitem_n:%d \x81^ [item_n]:%d ";
// "移動先にデータエラーがあります。\n"
constexpr char text_target_error[] =
    "\x88\xda\x93\xae\x90\xe6\x82\xc9\x83" "f\x81[\x83^\x83G\x83\x89\x81[\x82\xaa\x82\xa0\x82"
    "\xe8\x82\xdc\x82\xb7\x81" "B\n";

/// A change of a mark, kept so that the quick flood can be taken back.
struct MarkChange {
    int16_t cell;
    int16_t was;
};

/// The flood without its direction stack: every free cell is marked when it
/// is first seen and expanded later, in whatever order. The marks and the
/// result are those of the walk below, which fixes an order only for what it
/// reports about a code out of range. So the quick flood gives up at such a
/// code: it takes back every mark it changed and lets the walk run.
/// Returns the result, or -1 after giving up.
int16_t flood_quickly(int16_t start, MarkArray& mark) {
    std::array<MarkChange, 2 * board_cells> changes;
    int changed = 0;
    auto set = [&](int cell, int16_t value) {
        if (mark[cell] != value) {
            changes[changed++] = {static_cast<int16_t>(cell), mark[cell]};
            mark[cell] = value;
        }
    };
    auto give_up = [&] {
        while (changed > 0) {
            const MarkChange& c = changes[--changed];
            mark[c.cell] = c.was;
        }
        return int16_t{-1};
    };

    // Region phase. Every free cell is put on the stack once, when marked 1.
    std::array<int16_t, board_cells + 1> todo;
    int todo_n = 0;
    int16_t result = 1;
    set(start, 1);
    todo[todo_n++] = start;
    while (todo_n > 0) {
        const int cell = todo[--todo_n];
        for (const int16_t step : dir_offset) {
            const int n = cell + step;
            switch (souko[n]) {
            case code_floor:
            case code_goal:
                if (mark[n] != 1) {
                    set(n, 1);
                    todo[todo_n++] = static_cast<int16_t>(n);
                }
                break;
            case code_box: result = 0; set(n, 2); break;
            case code_box_on_goal: set(n, 2); break;
            case code_wall: break;
            default: return give_up();
            }
        }
    }

    // Box phase: from every box marked 2 when the region phase ends, the
    // boxes off goal chained to it.
    std::array<int16_t, board_cells> boxes;
    int box_count = 0;
    for (int16_t i = 0; i < board_cells; ++i)
        if (mark[i] == 2) boxes[box_count++] = i;
    for (int b = 0; b < box_count; ++b) {
        todo[todo_n++] = boxes[b];
        while (todo_n > 0) {
            const int cell = todo[--todo_n];
            for (const int16_t step : dir_offset) {
                const int n = cell + step;
                if (mark[n] == 2) continue;
                const int16_t code = souko[n];
                if (code == code_box) {
                    set(n, 2);
                    todo[todo_n++] = static_cast<int16_t>(n);
                } else if (code < code_floor || code > code_wall) {
                    return give_up();
                }
            }
        }
    }
    return result;
}

/// The flood as a depth-first walk in direction order, which reports the
/// first code out of range that it meets.
int16_t flood_in_order(int16_t start, MarkArray& mark) {
    // Direction tried at each depth of the walk. Every step enters a cell
    // not marked before, so the walk is never deeper than the grid is large.
    std::array<int8_t, board_cells> dirs;
    int16_t result = 1;

    // Region phase.
    int16_t cur = start;
    mark[cur] = 1;
    int depth = 0;
    dirs[0] = 0;
    for (;;) {
        while (dirs[depth] < 4) {
            const int16_t lp_pos_n = static_cast<int16_t>(cur + dir_offset[dirs[depth]]);
            const int16_t code = souko[lp_pos_n];
            if (is_free(code)) {
                if (mark[lp_pos_n] != 1) {
                    cur = lp_pos_n;
                    mark[cur] = 1;
                    dirs[++depth] = 0;
                    continue;
                }
            } else if (code == code_box) {
                result = 0;
                mark[lp_pos_n] = 2;
            } else if (code == code_box_on_goal) {
                mark[lp_pos_n] = 2;
            } else if (code != code_wall) {
                std::printf(text_region_cell, lp_pos_n, code);
                std::printf(text_target_error);
                return 3;
            }
            ++dirs[depth];
        }
        if (depth == 0) break;
        --depth;
        cur = static_cast<int16_t>(cur - dir_offset[dirs[depth]]);
        ++dirs[depth];
    }

    // Box phase: the list is fixed before any chain is walked.
    std::array<int16_t, board_cells> boxes;
    int box_count = 0;
    for (int16_t i = 0; i < board_cells; ++i)
        if (mark[i] == 2) boxes[box_count++] = i;

    for (int b = 0; b < box_count; ++b) {
        cur = boxes[b];
        depth = 0;
        dirs[0] = 0;
        for (;;) {
            mark[cur] = 2;
            bool stepped = false;
            while (dirs[depth] < 4) {
                const int16_t item_n = static_cast<int16_t>(cur + dir_offset[dirs[depth]]);
                if (mark[item_n] != 2) {
                    const int16_t code = souko[item_n];
                    if (code == code_box) {
                        cur = item_n;
                        dirs[++depth] = 0;
                        stepped = true;
                        break;
                    }
                    if (code < code_floor || code > code_wall) {
                        std::printf(text_group_cell, item_n, code);
                        std::printf(text_target_error);
                        exit_run(exit_data);
                    }
                }
                ++dirs[depth];
            }
            if (stepped) continue;
            if (depth == 0) break;
            --depth;
            cur = static_cast<int16_t>(cur - dir_offset[dirs[depth]]);
            ++dirs[depth];
        }
    }
    return result;
}

}  // namespace

int16_t flood_region(int16_t start, MarkArray& mark) {
    // Sound boards never hold a code out of range; the walk in order is
    // there for one that does.
    const int16_t quick = flood_quickly(start, mark);
    if (quick >= 0) return quick;
    return flood_in_order(start, mark);
}
