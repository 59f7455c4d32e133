// Man-move search and push step.
#include "search/search.h"

#include <cstdio>

#include "board/board.h"
#include "board/exit.h"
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
    "\x89\xd7\x95\xa8\x82\xcc\x90\xe6\x82\xc9\x83"
    "f\x81[\x83^\x83G\x83\x89\x81[\x82\xaa\x82\xa0"
    "\x82\xe8\x82\xdc\x82\xb7\x81"
    "B\n";

constexpr bool code_in_range(int code) { return code >= code_floor && code <= code_wall; }

/// The cells of the trail entries from..to, as a set.
CellSet trail_cells(uint32_t from, uint32_t to) {
    CellSet cells;
    for (uint32_t i = from; i < to; ++i)
        if (man_mem[i] >= 0 && man_mem[i] < board_cells) cells.add(man_mem[i]);
    return cells;
}

/// The move stack as the search sees it: the fixed array, where the compiler
/// knows every entry lies, or the block it may grow into.
template <bool grows>
int8_t* move_stack() {
    if constexpr (grows) {
        return step_mem;
    } else {
        return step_mem_fixed.data();
    }
}

/// Whether the move stack holds entry; a growing stack grows for it, and
/// stack follows it into its new block.
template <bool grows>
bool stack_holds(uint32_t entry, int8_t*& stack) {
    if constexpr (grows) {
        if (entry < step_mem_room) return true;
        if (!step_mem_reach(entry)) return false;
        stack = step_mem;
        return true;
    } else {
        return entry < step_mem_size;
    }
}

/// Whether the trail, its separator just written, holds another segment.
template <bool grows>
bool trail_holds() {
    if constexpr (grows) {
        return man_mem_n < man_mem_limit || man_mem_grow();
    } else {
        return man_mem_n < man_mem_size;
    }
}

}  // namespace

void search_clear() { pushes_tried = 0; }

int16_t mem_find(int16_t value, const int16_t* array, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
        if (array[i] == value) return 1;
    return 0;
}

namespace {

/// The search, made twice: with fixed stacks, whose entries the compiler
/// knows to lie in their arrays, as fast as it has always been, and with
/// stacks that grow.
template <bool grows>
int16_t search_on() {
    int8_t* stack = move_stack<grows>();
    // Step 1. The bottom of both stacks stands for the start configuration.
    stack[0] = push_mark;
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
        stack[step_mem_count] = 0;

        // Step 3. Try the directions; leave the loop to enter a new position,
        // or fall out of it to back out once all four are tried.
        bool entered = false;
        while (!entered) {
            // The direction being tried is kept here and written to the move
            // stack before anything that may read the stack: the push, which
            // may end the search with the stack as its solution, and the step
            // into the next cell. When all four are tried the entry holds 4.
            int dir = stack[step_mem_count];
            for (; dir < 4; ++dir) {
                const int16_t t = static_cast<int16_t>(man_n + dir_offset[dir]);
                const int16_t c = souko[t];
                if (!code_in_range(c)) {
                    stack[step_mem_count] = static_cast<int8_t>(dir);
                    say(text_man_cell, t, c);
                    say(text_target_error);
                    return search_data_error;
                }
                if (is_free(c)) {
                    if (!visited.has(t)) {
                        stack[step_mem_count] = static_cast<int8_t>(dir);
                        if (!stack_holds<grows>(step_mem_count + 1u, stack)) {
                            std::printf(text_stack_full);
                            return search_memory;
                        }
                        man_n = t;
                        ++step_mem_count;
                        entered = true;
                        break;
                    }
                } else if (c != code_wall) {
                    stack[step_mem_count] = static_cast<int8_t>(dir);
                    const int16_t r = push_item(static_cast<int16_t>(dir));
                    if (r == push_accepted) {
                        show_progress(man_mem_mark, man_mem_n);
                        man_mem[man_mem_n++] = trail_separator;
                        if (!trail_holds<grows>()) {
                            std::printf(text_trail_full);
                            return search_memory;
                        }
                        if (!stack_holds<grows>(step_mem_count + 2u, stack)) {
                            std::printf(text_stack_full);
                            return search_memory;
                        }
                        man_mem_mark = man_mem_n;
                        visited = CellSet{};
                        stack[++step_mem_count] = push_mark;
                        ++step_mem_count;
                        man_n = t;
                        entered = true;
                        break;
                    }
                    if (r == push_solved) return search_solved;
                    if (r == push_data_error) return search_data_error;
                }
            }
            if (entered) break;
            stack[step_mem_count] = static_cast<int8_t>(dir);

            // Step 4. Back out of the move that led here.
            --step_mem_count;
            if (stack[step_mem_count] == push_mark) {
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
                const int16_t d = stack[step_mem_count];
                souko.move_box(man_n + dir_offset[d], man_n);
                man_n = static_cast<int16_t>(man_n - dir_offset[d]);
                SOUKO_CHECK_BOARD(man_n);
            } else {
                man_n = static_cast<int16_t>(man_n - dir_offset[stack[step_mem_count]]);
            }
            ++stack[step_mem_count];
        }
    }
}

}  // namespace

int16_t man_search() { return stacks_grow ? search_on<true>() : search_on<false>(); }

int16_t push_item(int16_t direction) {
    ++pushes_tried;
    const int16_t box = static_cast<int16_t>(man_n + dir_offset[direction]);
    const int16_t beyond = static_cast<int16_t>(box + dir_offset[direction]);
    const int16_t c = souko[beyond];
    if (!code_in_range(c)) {
        say(text_beyond_cell, beyond, c);
        say(text_beyond_error);
        return push_data_error;
    }
    if (is_blocked(c)) return push_refused;

    souko.move_box(box, beyond);
    // The look-up of the position comes after the deadlock test: its first
    // read is on its way meanwhile.
    item_mem_prefetch(box);
    if (check_push_dead(beyond, direction) != 0) {
        souko.move_box(beyond, box);
        SOUKO_CHECK_BOARD(man_n);
        return push_refused;
    }
    if (!has_empty_goal()) {
        std::printf(text_solved);
        std::printf("step_mem_count : %d", static_cast<int>(step_mem_count));
        return push_solved;
    }
    if (item_mem(box) != 0) {
        souko.move_box(beyond, box);
        SOUKO_CHECK_BOARD(man_n);
        return push_refused;
    }
    return push_accepted;
}
