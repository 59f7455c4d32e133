// The box-configuration table: every configuration that a trial push of the
// deadlock test has produced in this run.
//
// The records lie back to back in `item_mem2` as they always have; an index
// beside them finds a record by its content, so a look-up costs a hash and a
// comparison or two instead of a scan of every record. Records are stored
// only when no equal one exists, so the index finds exactly the records a
// scan from the oldest would, and the table fills at the same record.
#include <algorithm>
#include <cstdio>

#include "board/board.h"
#include "memory/memory.h"
#include "run/run.h"

Block<int16_t> item_mem2;
uint16_t mem_item_n = 0;

namespace {

// "\nmem_item[]が溢れました。 仕様なのでこれ以上は無理です。\n"
constexpr char text_table_full[] =
    "\nmem_item[]\x82\xaa\x88\xec\x82\xea\x82\xdc\x82\xb5\x82\xbd\x81" "B \x8e" "d\x97l\x82\xc8\x82\xcc"
    "\x82\xc5\x82\xb1\x82\xea\x88\xc8\x8f\xe3\x82\xcd\x96\xb3\x97\x9d\x82\xc5\x82\xb7\x81" "B\n";

/// Open-addressed index over the records: record number + 1, 0 for a free
/// place. At most 25,000 records are ever stored, so it stays under
/// two-fifths full.
constexpr uint32_t index_size = 1u << 16;
std::array<uint16_t, index_size> record_index{};
/// `mem_item_n` when the index was last brought in step with the table.
uint16_t indexed_n = 0;

uint32_t hash_of(const int16_t* words, int width) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < width; ++i) h = (h ^ static_cast<uint16_t>(words[i])) * 16777619u;
    return h ^ (h >> 15);
}

/// The place of words in the index: where an equal record stands, or the
/// free place where it would go.
uint32_t place_of(const int16_t* table, const int16_t* words, int width) {
    uint32_t place = hash_of(words, width) & (index_size - 1);
    for (;;) {
        const uint16_t entry = record_index[place];
        if (entry == 0) return place;
        const int16_t* record = table + uint32_t{entry - 1u} * width;
        if (std::equal(record, record + width, words)) return place;
        place = (place + 1) & (index_size - 1);
    }
}

/// Indexes records stored without the index (a table filled or cleared
/// from outside), so that the index always covers records 0 to n - 1.
void catch_up(const int16_t* table, int width) {
    if (indexed_n > mem_item_n) {
        record_index.fill(0);
        indexed_n = 0;
    }
    for (; indexed_n < mem_item_n; ++indexed_n) {
        const uint32_t place = place_of(table, table + uint32_t{indexed_n} * width, width);
        if (record_index[place] == 0) record_index[place] = static_cast<uint16_t>(indexed_n + 1);
    }
}

}  // namespace

void item_table_clear() {
    record_index.fill(0);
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
    if (record_index[place] != 0) return 1;

    // Steps 3 and 4. Append, then make sure one more record would fit.
    std::copy(image.begin(), image.begin() + width, table + uint32_t{mem_item_n} * width);
    ++mem_item_n;
    record_index[place] = mem_item_n;
    indexed_n = mem_item_n;
    if ((mem_item_n + 1u) * width > item_mem2_size) {
        std::printf(text_table_full);
        exit_run(exit_puzzle);
    }
    return 0;
}
