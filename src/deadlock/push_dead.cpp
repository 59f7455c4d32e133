// The push deadlock test: dead squares, 2x2 blocks, blind corridors and
// sealed areas that no box can be pushed out of.
#include <cstdio>
#include <cstdlib>

#include "board/exit.h"
#include "board/needed.h"
#include "deadlock/deadlock.h"
#include "memory/memory.h"

int lp_depth = 0;
int lp_depth_max = 0;

namespace {

// The work arrays of every level of the recursion. A level's pair is taken
// from the heap the first time the recursion reaches that depth, in chunks,
// and is kept for the next test that goes as deep, so a push costs no heap
// call. Every level has its own pair, cleared when it is taken. A table of
// fixed size bounds the depth at 25,001 levels, and the search's stack is
// sized for as many; a table that grows does not, so a level deeper than
// that gets no arrays: the run ends as when they cannot be allocated.
constexpr int lp_chunk_levels = 256;
constexpr int lp_chunks_max = (lp_depth_bound + lp_chunk_levels - 1) / lp_chunk_levels;
std::array<MarkArray*, lp_chunks_max> lp_man_chunks{};
std::array<MarkArray*, lp_chunks_max> lp_close_chunks{};

MarkArray& take_level(std::array<MarkArray*, lp_chunks_max>& chunks, int level, const char* failure) {
    const int chunk = level / lp_chunk_levels;
    if (level >= lp_depth_bound) fatal(exit_memory, "%s", failure);
    if (chunks[chunk] == nullptr) {
        // Not cleared here: every level's arrays are cleared when they are
        // taken, so memory of levels never reached is never touched.
        chunks[chunk] = static_cast<MarkArray*>(need_malloc(lp_chunk_levels * sizeof(MarkArray)));
        if (chunks[chunk] == nullptr) fatal(exit_memory, "%s", failure);
    }
    MarkArray& marks = chunks[chunk][level % lp_chunk_levels];
    marks.raw.fill(0);
    return marks;
}

/// `lp_man` and `lp_close` of one level, released on every return.
class LpArrays {
public:
    LpArrays()
        : man(take_level(lp_man_chunks, lp_depth, text_no_lp_man)),
          close(take_level(lp_close_chunks, lp_depth, text_no_lp_close)) {
        if (++lp_depth > lp_depth_max) lp_depth_max = lp_depth;
    }
    LpArrays(const LpArrays&) = delete;
    LpArrays& operator=(const LpArrays&) = delete;
    ~LpArrays() { --lp_depth; }

    MarkArray& man;
    MarkArray& close;
};

bool free_at(int cell) { return is_free(souko[cell]); }

/// The answer 0 of a test that needs neither the man's region nor the work
/// arrays; the level still counts towards the deepest recursion.
int16_t answer_without_arrays() {
    if (lp_depth + 1 > lp_depth_max) lp_depth_max = lp_depth + 1;
    return push_alive;
}

/// Marks 1 on every cell of a set.
void mark_cells(const CellSet& cells, MarkArray& marks) {
    cells.for_each([&marks](int cell) { marks[cell] = 1; });
}

enum class RegionWalk {
    reached_all,   ///< every free examined cell is in the region
    complete,      ///< the whole region is in the set, some free examined cell is not
    out_of_range,  ///< the board holds a code outside 0 to 4
};

/// Grows region from start over the free cells of the board, a step all
/// round at a time, until every free cell of examined is in it or it grows
/// no more.
RegionWalk walk_man_region(int16_t start, const std::array<int16_t, 5>& examined, CellSet& region) {
    if (!souko.sound()) return RegionWalk::out_of_range;
    CellSet wanted;
    for (const int16_t s : examined)
        if (free_at(s)) wanted.add(s);
    CellSet from;
    from.add(start);
    return from.grows_to(souko.free_cells(), wanted, region) ? RegionWalk::reached_all : RegionWalk::complete;
}

/// The trial pushes of the box on cell i, in direction order, each made by
/// the man from a cell of his region: true as soon as one reaches a position
/// the table holds or that passes the push test. The board is as it was.
bool trial_pushes_accept(int16_t i, const MarkArray& lp_man) {
    for (int16_t j = 0; j < 4; ++j) {
        const int16_t t = static_cast<int16_t>(i + dir_offset[j]);
        const int16_t p = static_cast<int16_t>(i - dir_offset[j]);
        if (!is_free(souko[t]) || lp_man[p] != 1) continue;

        souko.move_box(i, t);
        const bool accepted = mem_item(i) == 1 || check_push_dead(t, j) == push_alive;
        souko.move_box(t, i);
        SOUKO_CHECK_BOARD(p);
        if (accepted) return true;
    }
    return false;
}

/// `check_closed_region` on a sound board whose lp_close marks 1 exactly on
/// ones and 2 exactly on twos; both are brought up to date with the marks.
int16_t closed_region_known(int16_t start, const MarkArray& lp_man, MarkArray& lp_close, CellSet& ones,
                            CellSet& twos) {
    // Step 1. Flood the sealed region and the boxes chained to it; all on
    // goal when no box off goal touches the region.
    CellSet region, group;
    const bool all_on_goal = flood_known(start, lp_close, ones, twos, region, group) == 1;
    ones = (ones & ~group) | region;
    twos = group;

    // Step 2. Trial pushes of the region's boxes, in increasing cell order.
    if (group.any_of([&lp_man](int cell) { return trial_pushes_accept(static_cast<int16_t>(cell), lp_man); }))
        return push_alive;

    // Step 3. No trial push gets out: the region is dead when a box off goal
    // touches it.
    return all_on_goal ? push_alive : push_dead;
}

/// True when every free one of the five examined cells of a push onto item_n
/// is reached from the man's cell item_n - D by a walk of free cells around
/// the box, so that none is cut off from him.
bool every_free_cell_near_man(int item_n, int D, int P) {
    const int man = item_n - D;
    const bool plus = free_at(item_n + P) && free_at(man + P);
    const bool minus = free_at(item_n - P) && free_at(man - P);
    const bool plus_ahead = free_at(item_n + P + D) && plus;
    const bool minus_ahead = free_at(item_n - P + D) && minus;
    const bool ahead = free_at(item_n + D) && (plus_ahead || minus_ahead);
    return (plus_ahead || !free_at(item_n + P + D)) && (ahead || !free_at(item_n + D)) &&
           (minus_ahead || !free_at(item_n - P + D)) && (plus || !free_at(item_n + P)) &&
           (minus || !free_at(item_n - P));
}

}  // namespace

int16_t check_push_dead(int16_t item_n, int16_t d) {
    SOUKO_CHECK_BOARD_AT_RETURN(item_n - dir_offset[d]);

    // Step 1. Dead square.
    if (dead_point[item_n] >= dead_inner) return push_dead;

    // Step 2. A 2x2 block on the side the box moved towards.
    const bool box_on_goal = souko[item_n] == code_box_on_goal;
    for (int row = d; row <= d + 1; ++row) {
        const auto& steps = block_cells[row];
        bool blocked = true, off_goal = false;
        for (const int16_t step : steps) {
            blocked = blocked && is_blocked(souko[item_n + step]);
            off_goal = off_goal || souko[item_n + step] == code_box;
        }
        if (blocked && (!box_on_goal || off_goal)) return push_dead;
    }

    // Step 3. The step across the push (P) and along it (D), and whether
    // the pushed box stands on a goal.
    const int16_t P = side_offset[d];
    const int16_t D = dir_offset[d];
    const int16_t on_goal = box_on_goal ? 1 : 0;

    // Step 6 looks only at examined cells that are free and that the man
    // cannot reach. A free examined cell that a short walk from the man's
    // cell reaches is in his region: beside the box through the cell beside
    // the man, diagonally ahead through the cell beside the box, straight
    // ahead through a cell diagonally ahead. When every free examined cell is
    // reached so, step 6 has nothing to test and the answer is 0, which the
    // flood and the work arrays would only confirm.
    if (every_free_cell_near_man(item_n, D, P)) return answer_without_arrays();

    // Steps 4 and 5. The man's region after the push. Of the man's marks the
    // test reads only whether a free cell is reached, so a walk over free
    // cells gives it, and it stops as soon as every free examined cell is
    // reached: then nothing is sealed, and the answer is 0. A code out of
    // range on the board leaves the region to the flood, which reports it.
    const std::array<int16_t, 5> examined{static_cast<int16_t>(item_n + P + D),
                                          static_cast<int16_t>(item_n + D),
                                          static_cast<int16_t>(item_n - P + D),
                                          static_cast<int16_t>(item_n + P), static_cast<int16_t>(item_n - P)};
    CellSet region;
    const RegionWalk walk = walk_man_region(static_cast<int16_t>(item_n - D), examined, region);
    if (walk == RegionWalk::reached_all) return answer_without_arrays();
    LpArrays lp;
    if (walk == RegionWalk::complete) {
        mark_cells(region, lp.man);
    } else {
        flood_region(static_cast<int16_t>(item_n - D), lp.man);
    }

    // Step 6. Every examined cell cut off from the man opens a sealed area.
    // On a sound board the cells marked 1 and 2 in lp_close are kept as sets
    // too, so that clearing the 2s and finding the region's boxes need not
    // look at every cell.
    const bool sound = souko.sound();
    CellSet ones, twos;
    for (const int16_t s : examined) {
        if (lp.man[s] != 0 || lp.close[s] != 0 || !is_free(souko[s])) continue;

        MarkArray walk_mark;  // all 0
        const int16_t exits = count_side_exits(s, D, P);
        if (walk_corridor(s, D, P, exits, walk_mark, on_goal) == push_dead) return push_dead;

        if (sound) {
            twos.for_each([&lp](int cell) { lp.close[cell] = 0; });
            twos = CellSet{};
            if (closed_region_known(s, lp.man, lp.close, ones, twos) == push_dead) return push_dead;
        } else {
            for (int i = 0; i < board_cells; ++i)
                if (lp.close[i] == 2) lp.close[i] = 0;
            if (check_closed_region(s, lp.man, lp.close) == push_dead) return push_dead;
        }
    }
    // Step 7. No examined cell opens a dead area: the push may stand.
    return push_alive;
}

int16_t check_closed_region(int16_t start, const MarkArray& lp_man, MarkArray& lp_close) {
    if (souko.sound()) {
        CellSet ones, twos;
        marked_cells(lp_close, ones, twos);
        return closed_region_known(start, lp_man, lp_close, ones, twos);
    }

    // Step 1. Flood the sealed region and the boxes chained to it, in
    // direction order, which reports a code out of range.
    const bool all_on_goal = flood_region(start, lp_close) == 1;

    // Step 2. Trial pushes of the region's boxes by the man where he stands.
    for (int16_t i = 0; i < board_cells; ++i)
        if (lp_close[i] == 2 && trial_pushes_accept(i, lp_man)) return push_alive;

    // Step 3. No trial push gets out: the region is dead when a box off goal
    // touches it.
    return all_on_goal ? push_alive : push_dead;
}

void deadlock_clear() {
    lp_depth = 0;
    lp_depth_max = 0;
}
