// The box-configuration table: every configuration that a trial push of the
// deadlock test has produced in this run, searched from the oldest record.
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
}

int16_t mem_item(int16_t man_cell) {
    // Step 1. The record image.
    std::array<int16_t, board_cells> image{};
    int image_n = 0;
    image[image_n++] = man_cell;
    for (int16_t i = 0; i < board_cells; ++i)
        if (is_box(souko[i])) image[image_n++] = i;

    // Step 2. Search, oldest record first.
    const int width = piece_count;
    int16_t* const table = item_mem2.get();
    for (uint32_t n = 0; n < mem_item_n; ++n) {
        const int16_t* record = table + n * width;
        if (std::equal(record, record + width, image.begin())) return 1;
    }

    // Steps 3 and 4. Append, then make sure one more record would fit.
    std::copy(image.begin(), image.begin() + width, table + uint32_t{mem_item_n} * width);
    ++mem_item_n;
    if ((mem_item_n + 1u) * width > item_mem2_size) {
        std::printf(text_table_full);
        exit_run(exit_puzzle);
    }
    return 0;
}
