// The box-configuration table: every configuration that a trial push of the
// deadlock test has produced in this run.
//
// The records lie back to back in `item_mem2` as they always have; an index
// beside them finds a record by its content, so a look-up costs a hash and a
// comparison or two instead of a scan of every record. Records are stored
// only when no equal one exists, so the index finds exactly the records a
// scan from the oldest would, and the table fills at the same record.
//
// A table that grows doubles its block when the next record would not fit,
// and doubles its index when the records come to fill half of it, so a
// look-up stays a hash and a comparison or two however many records it holds.
#include <algorithm>
#include <cstdio>

#include "board/board.h"
#include "board/exit.h"
#include "memory/memory.h"

Block<int16_t> item_mem2;
uint32_t mem_item_n = 0;
bool item_mem2_grows = false;

namespace {

/// Open-addressed index over the records: record number + 1, 0 for a free
/// place. A table that does not grow stores at most 25,000 records, so its
/// index of 65,536 places stays under two-fifths full; a growing table
/// doubles the index before it is half full.
constexpr uint32_t index_first_size = 1u << 16;
Block<uint32_t> record_index;
/// `mem_item_n` when the index was last brought in step with the table.
uint32_t indexed_n = 0;

uint32_t hash_of(const int16_t* words, int width) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < width; ++i) h = (h ^ static_cast<uint16_t>(words[i])) * 16777619u;
    return h ^ (h >> 15);
}

const int16_t* record(const int16_t* table, uint32_t n, int width) { return table + std::size_t{n} * width; }

/// The place of words in the index: where an equal record stands, or the
/// free place where it would go.
uint32_t place_of(const int16_t* table, const int16_t* words, int width) {
    const uint32_t* index = record_index.get();
    const uint32_t mask = static_cast<uint32_t>(record_index.size()) - 1;
    uint32_t place = hash_of(words, width) & mask;
    for (;;) {
        const uint32_t entry = index[place];
        if (entry == 0) return place;
        const int16_t* r = record(table, entry - 1, width);
        if (std::equal(r, r + width, words)) return place;
        place = (place + 1) & mask;
    }
}

/// A fresh empty index of places entries; ends the run when there is none.
void take_index(std::size_t places) {
    if (!record_index.take(places)) fatal(exit_memory, text_no_item_mem2);
    indexed_n = 0;
}

/// Indexes records stored without the index (a table filled or cleared
/// from outside, or an index just taken afresh), so that the index always
/// covers records 0 to n - 1.
void catch_up(const int16_t* table, int width) {
    if (record_index.size() == 0 || indexed_n > mem_item_n) take_index(index_first_size);
    for (; indexed_n < mem_item_n; ++indexed_n) {
        const uint32_t place = place_of(table, record(table, indexed_n, width), width);
        if (record_index.get()[place] == 0) record_index.get()[place] = indexed_n + 1;
    }
}

/// Makes room in a growing table for the record after the last one: the
/// block doubles when that record would not fit, and the index doubles once
/// the records fill half of it. Ends the run with exit code 5 when either
/// cannot grow.
void make_room(int width) {
    const std::size_t words_wanted = (std::size_t{mem_item_n} + 1) * width;
    if (words_wanted > item_mem2.size() && !item_mem2.grow(std::max(2 * item_mem2.size(), words_wanted)))
        fatal(exit_memory, text_no_item_mem2);
    if (std::size_t{mem_item_n} * 2 > record_index.size()) {
        take_index(2 * record_index.size());
        catch_up(item_mem2.get(), width);
    }
}

}  // namespace

void item_table_clear() {
    item_mem2.release();
    mem_item_n = 0;
    item_mem2_grows = false;
    record_index.release();
    indexed_n = 0;
}

int16_t mem_item(int16_t man_cell) {
    // Step 1. The record image.
    std::array<int16_t, board_cells + 1> image{};
    image[0] = man_cell;
    box_cells(image.data() + 1);

    // Step 2. Search.
    const int width = piece_count;
    int16_t* const table = item_mem2.get();
    catch_up(table, width);
    const uint32_t place = place_of(table, image.data(), width);
    if (record_index.get()[place] != 0) return 1;

    // Steps 3 and 4. Append, then make sure one more record would fit.
    std::copy(image.begin(), image.begin() + width, table + std::size_t{mem_item_n} * width);
    ++mem_item_n;
    record_index.get()[place] = mem_item_n;
    indexed_n = mem_item_n;
    if (uint64_t{mem_item_n + 1u} * width > item_mem2_size) {
        if (!item_mem2_grows) fatal(exit_puzzle, text_table_full);
        make_room(width);
    }
    return 0;
}
