// Man-move search and push step.
#include "search/search.h"

#include <cstdio>

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "display/display.h"
#include "memory/memory.h"

uint64_t pushes_tried = 0;

namespace {

// "\nman_n:%d ／ [man_n]:%d "
constexpr char text_man_cell[] = "\nman_n:%d \x81^ [man_n]:%d ";
// "\nitem_n:%d ／ souko[item_n]:%d "
constexpr char text_beyond_cell[] = "\nitem_n:%d \x81^ souko[item_n]:%d ";
// "荷物の先にデータエラーがあります。\n"
constexpr char text_beyond_error[] =
    "\x89\xd7\x95\xa8\x82\xcc\x90\xe6\x82\xc9\x83" "f\x81[\x83^\x83G\x83\x89\x81[\x82\xaa\x82\xa0"
    "\x82\xe8\x82\xdc\x82\xb7\x81" "B\n";

constexpr bool code_in_range(int code) { return code >= code_floor && code <= code_wall; }

/// The cells of the trail entries from..to, as a set.
CellSet trail_cells(uint32_t from, uint32_t to) {
    CellSet cells;
    for (uint32_t i = from; i < to; ++i)
        if (man_mem[i] >= 0 && man_mem[i] < board_cells) cells.add(man_mem[i]);
    return cells;
}

}  // namespace

void search_clear() { pushes_tried = 0; }

int16_t mem_find(int16_t value, const int16_t* array, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
        if (array[i] == value) return 1;
    return 0;
}

int16_t man_search() {
    // Step 1. The bottom of both stacks stands for the start configuration.
    step_mem[0] = push_mark;
    step_mem_count = 1;
    man_mem[0] = trail_separator;
    // The cells of the current segment, as a set: the answer of a scan of
    // the segment in one load. The man adds his cell as he enters it, an
    // accepted push empties it, and an undone push brings the older
    // segment's cells back from the trail.
    CellSet visited = trail_cells(man_mem_mark, man_mem_n);

    for (;;) {
        // Step 2. Enter a position: the man's cell joins the current segment.
        man_mem[man_mem_n++] = man_n;
        visited.add(man_n);
        step_mem[step_mem_count] = 0;

        // Step 3. Try the directions; leave the loop to enter a new position,
        // or fall out of it to back out once all four are tried.
        bool entered = false;
        while (!entered) {
            while (step_mem[step_mem_count] < 4) {
                const int d = step_mem[step_mem_count];
                const int16_t t = static_cast<int16_t>(man_n + dir_offset[d]);
                const int16_t c = souko[t];
                if (!code_in_range(c)) {
                    std::printf(text_man_cell, t, c);
                    std::printf(text_target_error);
                    return search_data_error;
                }
                if (is_free(c)) {
                    if (!visited.has(t)) {
                        if (step_mem_count + 1u >= step_mem_size) {
                            std::printf(text_stack_full);
                            return search_memory;
                        }
                        man_n = t;
                        ++step_mem_count;
                        entered = true;
                        break;
                    }
                } else if (c != code_wall) {
                    const int16_t r = push_item(static_cast<int16_t>(d));
                    if (r == push_accepted) {
                        show_progress(man_mem_mark, man_mem_n);
                        man_mem[man_mem_n++] = trail_separator;
                        if (man_mem_n >= man_mem_size) {
                            std::printf(text_trail_full);
                            return search_memory;
                        }
                        if (step_mem_count + 2u >= step_mem_size) {
                            std::printf(text_stack_full);
                            return search_memory;
                        }
                        man_mem_mark = man_mem_n;
                        visited = CellSet{};
                        step_mem[++step_mem_count] = push_mark;
                        ++step_mem_count;
                        man_n = t;
                        entered = true;
                        break;
                    }
                    if (r == push_solved) return search_solved;
                    if (r == push_data_error) return search_data_error;
                }
                ++step_mem[step_mem_count];
            }
            if (entered) break;

            // Step 4. Back out of the move that led here.
            --step_mem_count;
            if (step_mem[step_mem_count] == push_mark) {
                if (step_mem_count == 0) return search_unsolved;
                // Drop the current segment and its separator, then find the
                // start of the segment below; entry 0 ends the scan.
                man_mem_n = --man_mem_mark;
                do {
                    --man_mem_mark;
                } while (man_mem[man_mem_mark] != trail_separator);
                ++man_mem_mark;
                visited = trail_cells(man_mem_mark, man_mem_n);
                --step_mem_count;
                const int16_t d = step_mem[step_mem_count];
                souko.move_box(man_n + dir_offset[d], man_n);
                man_n = static_cast<int16_t>(man_n - dir_offset[d]);
                SOUKO_CHECK_BOARD(man_n);
            } else {
                man_n = static_cast<int16_t>(man_n - dir_offset[step_mem[step_mem_count]]);
            }
            ++step_mem[step_mem_count];
        }
    }
}

int16_t push_item(int16_t direction) {
    ++pushes_tried;
    const int16_t box = static_cast<int16_t>(man_n + dir_offset[direction]);
    const int16_t beyond = static_cast<int16_t>(box + dir_offset[direction]);
    const int16_t c = souko[beyond];
    if (!code_in_range(c)) {
        std::printf(text_beyond_cell, beyond, c);
        std::printf(text_beyond_error);
        return push_data_error;
    }
    if (is_blocked(c)) return push_refused;

    souko.move_box(box, beyond);
    if (check_push_dead(beyond, direction) != 0) {
        souko.move_box(beyond, box);
        SOUKO_CHECK_BOARD(man_n);
        return push_refused;
    }
    if (!has_empty_goal()) {
        std::printf(text_solved);
        std::printf("step_mem_count : %d", step_mem_count);
        return push_solved;
    }
    if (item_mem(box) != 0) {
        souko.move_box(beyond, box);
        SOUKO_CHECK_BOARD(man_n);
        return push_refused;
    }
    return push_accepted;
}
