// The move stack and the man trail: the search's path and the cells the man
// has stood on along it. They sit at the bottom because every layer reads
// them: the dead-square walk borrows the move stack as its walk stack, the
// trie records the move-stack depth of a position, the display draws the
// trail, and the trace writer writes the moves.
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

/// Puts both stacks back to their start-up state: the move stack all 0 with
/// index 0, the trail indices 1, and no trail (its block is its owner's to
/// release). The run never needs it; tests and fuzz targets do.
void stacks_clear();
