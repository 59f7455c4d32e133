// Push deadlock detection: the tests that refuse a push whose position can no
// longer lead to a solution. The push test is recursive through trial pushes
// of the boxes that seal an area; the box-configuration table bounds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "board/board.h"

/// A mark array: 0 not reached, 1 a free cell of a flooded region, 2 a box of
/// its group.
using MarkArray = CellArray<int16_t>;

/// For each push direction, the three cells that close a 2x2 block with the
/// box; rows d and d + 1 are the blocks on the side the box moved towards.
inline constexpr std::array<std::array<int16_t, 3>, 5> block_cells{{
    {-15, -14, -1},  // above left
    {-14, -13, +1},  // above right
    {+1, +14, +15},  // below right
    {-1, +13, +14},  // below left
    {-15, -14, -1},  // above left again, so that d + 1 needs no wrap
}};

/// For each push direction, the step a quarter turn anticlockwise from it.
inline constexpr std::array<int16_t, 4> side_offset{-1, -14, +1, +14};

/// Results of the deadlock tests.
enum : int16_t { push_alive = 0, push_dead = 1 };

/// The data error of a cell that a step leads to, printed after the cell's
/// line by the flood and by the search.
// "移動先にデータエラーがあります。\n"
inline constexpr char text_target_error[] =
    "\x88\xda\x93\xae\x90\xe6\x82\xc9\x83"
    "f\x81[\x83^\x83G\x83\x89\x81[\x82\xaa\x82\xa0\x82"
    "\xe8\x82\xdc\x82\xb7\x81"
    "B\n";

/// Floods from start the free cells the man can walk through, marking them 1,
/// and marks 2 on the boxes next to them and the boxes off goal chained to
/// those. Returns 1 when no box off goal touches the region, 0 when one does,
/// 3 after a data error in the region phase. A data error in the box phase
/// ends the process with exit code 3.
int16_t flood_region(int16_t start, MarkArray& mark);

/// The cells of a mark array marked 1 and marked 2.
void marked_cells(const MarkArray& mark, CellSet& ones, CellSet& twos);

/// `flood_region` on a sound board for a caller that knows the marks: ones
/// and twos are exactly the cells marked 1 and 2 before the call. Returns the
/// same, marks the same, and gives the cells of the region (now marked 1) and
/// every cell marked 2 after the call.
int16_t flood_known(int16_t start, MarkArray& mark, const CellSet& ones, const CellSet& twos, CellSet& region,
                    CellSet& group);

/// Exits already open beside cell, seen along ahead: 0, 1 or 2.
int16_t count_side_exits(int16_t cell, int16_t ahead, int16_t side);

/// Walks from cell along ahead through passages one cell wide, side branches
/// turned by a quarter. Returns 1 when the sealed area is a dead end without
/// a goal, 0 otherwise. exits and on_goal are the walk's own copies.
int16_t walk_corridor(int16_t cell, int16_t ahead, int16_t side, int16_t exits, MarkArray& walk_mark,
                      int16_t on_goal);

/// Decides whether the push of a box onto item_n in direction d, already made
/// on the board, leaves a position that is dead (1) or may stand (0). The
/// board is as it was on entry when it returns.
int16_t check_push_dead(int16_t item_n, int16_t direction);

/// Floods the sealed region of start into lp_close and tries to push a box
/// of its group, with the man in lp_man, into a position that is known or
/// alive. 1 dead, 0 acceptable.
int16_t check_closed_region(int16_t start, const MarkArray& lp_man, MarkArray& lp_close);

/// Deepest recursion of `check_push_dead`: every level below the first
/// stores a new record in the box-configuration table first, and the table
/// ends the run when 25,000 records of two words have been stored. A table
/// that grows has no such bound: a level past this one ends the run with
/// exit code 5, as when its work arrays cannot be allocated.
inline constexpr int lp_depth_bound = 25001;
/// Stack bytes one level of the recursion may take (check_push_dead and
/// check_closed_region together). Measured on a deep recursion: about 740
/// bytes a level in a plain optimised build, about 3,200 with the sanitizers,
/// whose guard zones around every small local add up; the stack test
/// requires the budget to be twice that or more.
#if defined(__SANITIZE_ADDRESS__) || defined(SOUKO_SANITIZE)
inline constexpr std::size_t lp_frame_budget = 8192;
#else
inline constexpr std::size_t lp_frame_budget = 2048;
#endif
/// Stack of the thread the run goes on: the deepest recursion, and room for
/// the search and everything the test calls at the deepest level.
inline constexpr std::size_t search_stack_size = lp_depth_bound * lp_frame_budget + (8u << 20);

/// The failures to take the work arrays of a level of the recursion.
// "lp_man[]の確保に失敗しました。\n"
inline constexpr char text_no_lp_man[] =
    "lp_man[]\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";
// "lp_close[]の確保に失敗しました。\n"
inline constexpr char text_no_lp_close[] =
    "lp_close[]\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";

/// Levels of `check_push_dead` now running; the recursion's depth.
extern int lp_depth;
/// Deepest level of `check_push_dead` reached in the run.
extern int lp_depth_max;

/// Puts the depths back to 0. The work arrays of the levels stay taken, as
/// every level clears its pair when it takes it. The run never needs it;
/// tests do.
void deadlock_clear();
