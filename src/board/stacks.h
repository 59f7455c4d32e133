// The move stack and the man trail: the search's path and the cells the man
// has stood on along it. They sit at the bottom because every layer reads
// them: the dead-square walk borrows the move stack as its walk stack, the
// trie records the move-stack depth of a position, the display draws the
// trail, and the trace writer writes the moves.
//
// Both have fixed sizes, and the search ends when one is full. When the
// stacks grow (-x), a full one doubles instead: the move stack leaves its
// fixed array for a block of the heap twice as large, the trail's block
// doubles in place.
#pragma once

#include <array>
#include <cstdint>

/// Entries of the move stack.
inline constexpr uint32_t step_mem_size = 50000;
/// Entries of the man trail that the overflow test allows.
inline constexpr uint32_t man_mem_size = 100000;
/// Room the trail keeps behind its tested bound: one more segment, which
/// holds at most one entry per cell.
inline constexpr uint32_t man_mem_segment_room = 126;
/// Entries the run allocates for the trail: the tested bound and the room of
/// one more segment.
inline constexpr uint32_t man_mem_room = man_mem_size + man_mem_segment_room;

/// Move stack entry that follows the direction of every push.
inline constexpr int8_t push_mark = 5;
/// Value of the man trail that opens a segment.
inline constexpr int16_t trail_separator = 0;

/// The failure to take or grow the trail.
// "man_mem[]の確保に失敗しました。\n"
inline constexpr char text_no_man_mem[] =
    "man_mem[]\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";
/// The failure to grow the move stack.
// "step_mem[]の確保に失敗しました。\n"
inline constexpr char text_no_step_mem[] =
    "step_mem[]\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";

/// The move stack: directions 0..3 of the moves on the current path, the push
/// mark after every push, and at `step_mem_count` the direction being tried
/// (4 once all are tried). Entry 0 is the push mark of the start position.
/// `step_mem_room` entries: a fixed array of `step_mem_size`, or the block
/// it has grown into.
extern int8_t* step_mem;
/// The fixed array `step_mem` points at until it grows.
extern std::array<int8_t, step_mem_size> step_mem_fixed;
/// Entries `step_mem` holds.
extern uint32_t step_mem_room;
/// Index of the current entry of `step_mem`. Below `step_mem_size` unless
/// the stacks grow, hence 32 bits.
extern uint32_t step_mem_count;

/// The man trail: for every box configuration on the current path, a
/// segment of the cells the man has stood on in it, each segment preceded
/// by the separator 0. The run's block (`man_mem_take`), or one a test
/// provides.
extern int16_t* man_mem;
/// Index of the first entry of the current segment.
extern uint32_t man_mem_mark;
/// Index of the next free entry of the trail.
extern uint32_t man_mem_n;
/// The trail's tested bound: the search ends, or the trail grows, once a
/// push leaves `man_mem_n` there. The trail holds a segment more.
extern uint32_t man_mem_limit;

/// When true, a full move stack or trail doubles instead of ending the search.
extern bool stacks_grow;

/// Takes the run's trail, `man_mem_room` zero entries, into `man_mem`;
/// false if it cannot be had.
bool man_mem_take();
/// Releases the run's trail.
void man_mem_release();

/// Whether the move stack can hold entry: true when it does already or, with
/// growing stacks, once it has doubled until it does. A stack that cannot
/// grow ends the run with exit code 5.
bool step_mem_reach(uint32_t entry);
/// Whether the run's trail can take another segment after `man_mem_n`: with
/// growing stacks it doubles and raises `man_mem_limit` past `man_mem_n`;
/// false with fixed stacks. A trail that cannot grow ends the run with exit
/// code 5.
bool man_mem_grow();

/// Puts both stacks back to their start-up state: the fixed move stack all 0
/// with index 0, the trail indices 1 and its bound, fixed sizes, and no trail
/// (a block of the run's is released; a test's block is its owner's). The run
/// never needs it; tests and fuzz targets do.
void stacks_clear();
