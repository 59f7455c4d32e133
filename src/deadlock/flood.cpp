// The man region flood: a region of free cells, the boxes that bound it and
// the boxes off goal chained to those.
#include <cstdio>

#include "board/exit.h"
#include "deadlock/deadlock.h"

namespace {

// "\nlp_pos_n:%d ／ [lp_pos_n]:%d "
constexpr char text_region_cell[] = "\nlp_pos_n:%d \x81^ [lp_pos_n]:%d ";
// "\nitem_n:%d ／ [item_n]:%d "
constexpr char text_group_cell[] = "\nitem_n:%d \x81^ [item_n]:%d ";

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
                say(text_region_cell, lp_pos_n, code);
                say(text_target_error);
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
                        say(text_group_cell, item_n, code);
                        fatal(exit_data, text_target_error);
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

int16_t flood_known(int16_t start, MarkArray& mark, const CellSet& ones, const CellSet& twos, CellSet& region,
                    CellSet& group) {
    // Region phase: the walk enters every free cell not marked 1 that it
    // finds next to a cell it entered, the start first whatever its code,
    // and marks 2 on every box next to a cell it entered.
    const CellSet enterable = souko.free_cells() & ~ones;
    region = CellSet{};
    region.add(start);
    region = region.grown_into(enterable);
    const CellSet touching = region.neighbours() & souko.boxes();
    const CellSet& off_goal = souko.boxes_off_goal();
    const int16_t result = (region.neighbours() & off_goal).empty() ? 1 : 0;

    // Box phase: from every cell marked 2 when the region phase ends, the
    // boxes off goal chained to it.
    group = (twos & ~region) | touching;
    group = group.grown_into(off_goal);

    region.for_each([&mark](int cell) { mark[cell] = 1; });
    group.for_each([&mark](int cell) { mark[cell] = 2; });
    return result;
}

void marked_cells(const MarkArray& mark, CellSet& ones, CellSet& twos) {
    ones = twos = CellSet{};
    for (int i = 0; i < board_cells; ++i) {
        if (mark[i] == 1) ones.add(i);
        if (mark[i] == 2) twos.add(i);
    }
}

int16_t flood_region(int16_t start, MarkArray& mark) {
    // A sound board, the only kind a run has, takes the flood on the board's
    // sets; the walk in order is there for a code out of range, which it
    // reports where it meets it.
    if (!souko.sound()) return flood_in_order(start, mark);
    CellSet ones, twos, region, group;
    marked_cells(mark, ones, twos);
    return flood_known(start, mark, ones, twos, region, group);
}
