// Puts the program's shared state back to its start-up values, for the tests
// and the fuzz targets, which run many boards in one process. Header only and
// free of the test framework, so that the fuzz targets can use it.
#pragma once

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "memory/memory.h"
#include "run/run.h"
#include "search/search.h"

namespace test {

/// Clears the board, the analysis, the search's counters and stacks, the
/// settings, and releases the blocks and the node file the program owns.
/// The man trail is the caller's block: it only loses its pointer.
inline void clear_program_state() {
    board_clear();
    search_clear();
    memory_clear();
    item_mem_delmap.release();
    item_mem2.release();
    man_mem = nullptr;
    run_settings_clear();
    node_cache_wanted = true;
    node_cache_bytes = node_cache_default_bytes;
    step_mem.fill(0);
    dead_point.fill(dead_live, dead_wall);
    man_index.fill(0);
    item_index.fill(0);
    man_cells = 0;
    item_cells = 0;
    lp_depth = 0;
    lp_depth_max = 0;
}

}  // namespace test
