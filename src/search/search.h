// The search: a depth-first walk over single man steps on the shared board,
// on the move stack and the man trail (board/stacks.h), and the push step
// where the pruning tests and the goal test meet.
#pragma once

#include <cstdint>

#include "board/stacks.h"

/// Results of `man_search`.
enum : int16_t {
    search_solved = 0,
    search_unsolved = 1,
    search_memory = 2,
    search_data_error = 3,
};

/// Results of `push_item`.
enum : int16_t {
    push_accepted = 0,
    push_refused = 1,
    push_solved = 3,
    push_data_error = 4,
};

/// What the search prints when the man trail or the move stack is full, and
/// when a push leaves no empty goal.
// "man_mem[] が溢れました。 \n\n"
inline constexpr char text_trail_full[] =
    "man_mem[] \x82\xaa\x88\xec\x82\xea\x82\xdc\x82\xb5\x82\xbd\x81"
    "B \n\n";
// "step_mem[] が溢れました。 \n\n"
inline constexpr char text_stack_full[] =
    "step_mem[] \x82\xaa\x88\xec\x82\xea\x82\xdc\x82\xb5\x82\xbd\x81"
    "B \n\n";
// "\x1b[15;30Hよくやった。　えらいぞ！！\n"
inline constexpr char text_solved[] =
    "\x1b[15;30H\x82\xe6\x82\xad\x82\xe2\x82\xc1\x82\xbd\x81"
    "B\x81@\x82\xa6\x82\xe7\x82\xa2\x82"
    "\xbc\x81I\x81I\n";

/// Calls of `push_item` in this run: the benchmark's count of pushes tried.
extern uint64_t pushes_tried;

/// 1 if value occurs in array[from..to), scanning upward; 0 otherwise.
int16_t mem_find(int16_t value, const int16_t* array, uint32_t from, uint32_t to);

/// Runs the search from the position on the board. Returns search_solved
/// (the move stack holds the solution), search_unsolved, search_memory or
/// search_data_error.
int16_t man_search();

/// Tries to push the box next to the man in direction d. Returns
/// push_accepted (box moved, position new and recorded), push_refused (board
/// unchanged), push_solved (box moved, no empty goal left) or push_data_error.
int16_t push_item(int16_t direction);

/// Puts the search's own count back to its start-up value; the stacks have
/// `stacks_clear`. The run never needs it; tests do.
void search_clear();
