// The search: a depth-first walk over single man steps on the shared board,
// with the move stack, the man trail, and the push step where the pruning
// tests and the goal test meet.
#pragma once

#include <array>
#include <cstdint>

/// Entries of the move stack.
inline constexpr uint32_t step_mem_size = 50000;
/// Entries of the man trail that the overflow test allows.
inline constexpr uint32_t man_mem_size = 100000;
/// Entries the run allocates for the trail: the tested bound plus room for
/// one more segment, which holds at most one entry per cell.
inline constexpr uint32_t man_mem_room = man_mem_size + 126;

/// Move stack entry that follows the direction of every push.
inline constexpr int8_t push_mark = 5;
/// Value of the man trail that opens a segment.
inline constexpr int16_t trail_separator = 0;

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

/// The move stack: directions 0..3 of the moves on the current path, the push
/// mark after every push, and at `step_mem_count` the direction being tried
/// (4 once all are tried). Entry 0 is the push mark of the start position.
extern std::array<int8_t, step_mem_size> step_mem;
/// Index of the current entry of `step_mem`.
extern uint16_t step_mem_count;

/// The man trail, `man_mem_room` entries, allocated by the run: for every box
/// configuration on the current path, a segment of the cells the man has
/// stood on in it, each segment preceded by the separator 0.
extern int16_t* man_mem;
/// Index of the first entry of the current segment.
extern uint32_t man_mem_mark;
/// Index of the next free entry of the trail.
extern uint32_t man_mem_n;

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

/// Puts the search's counters back to their start-up values (trail indices 1,
/// move stack index 0). The run never needs it; tests do.
void search_clear();
