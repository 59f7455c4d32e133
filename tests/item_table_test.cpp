// The box-configuration table: records of the man's cell and the box cells,
// the look-up of an equal record, appending, and the end of the run when a
// record leaves no room for another, or, in a table that grows, when it
// cannot grow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/board.h"
#include "deadlock_fixtures.h"
#include "memory/memory.h"
#include "support.h"

namespace {

using test::cell;

class ItemTable : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_state();
        ASSERT_TRUE(item_mem2.take(item_mem2_size));
    }
    void TearDown() override { test::reset_state(); }

    /// Words first to first + n - 1 of the table.
    static std::vector<int16_t> words(uint32_t first, uint32_t n) {
        return {item_mem2.get() + first, item_mem2.get() + first + n};
    }
};

TEST_F(ItemTable, StoresTheMansCellAndTheBoxCellsInReadingOrder) {
    test::load_board({"#######", "#*   #", "# @$ #", "#  . #", "#######"}, false);
    EXPECT_EQ(mem_item(cell(2, 2)), 0);
    EXPECT_EQ(mem_item_n, 1u);
    EXPECT_EQ(words(0, 4), (std::vector<int16_t>{cell(2, 2), cell(1, 1), cell(2, 3), 0}));
}

TEST_F(ItemTable, FindsAnEqualRecordAndAppendsEveryOtherOne) {
    test::load_board({"#######", "#*   #", "# @$ #", "#  . #", "#######"}, false);
    EXPECT_EQ(mem_item(cell(2, 2)), 0);
    EXPECT_EQ(mem_item(cell(2, 2)), 1);
    EXPECT_EQ(mem_item_n, 1u);

    // The same boxes with another man's cell.
    EXPECT_EQ(mem_item(cell(2, 4)), 0);
    EXPECT_EQ(mem_item_n, 2u);

    // The same man's cell with the last box moved: equal in every word but
    // the last.
    souko[cell(2, 3)] -= 2;
    souko[cell(3, 3)] += 2;
    EXPECT_EQ(mem_item(cell(2, 2)), 0);
    EXPECT_EQ(mem_item_n, 3u);
    EXPECT_EQ(words(0, 9), (std::vector<int16_t>{cell(2, 2), cell(1, 1), cell(2, 3), cell(2, 4), cell(1, 1),
                                                 cell(2, 3), cell(2, 2), cell(1, 1), cell(3, 3)}));

    // Every earlier record is still found.
    EXPECT_EQ(mem_item(cell(2, 2)), 1);
    souko[cell(3, 3)] -= 2;
    souko[cell(2, 3)] += 2;
    EXPECT_EQ(mem_item(cell(2, 4)), 1);
    EXPECT_EQ(mem_item(cell(2, 2)), 1);
    EXPECT_EQ(mem_item_n, 3u);
}

TEST_F(ItemTable, EndsTheRunRightAfterTheRecordThatLeavesNoRoom) {
    struct Case {
        int16_t piece_count;
        int records;  // the record whose append ends the run
    };
    for (const Case c : {Case{5, 10000}, Case{3, 16666}, Case{2, 25000}}) {
        SCOPED_TRACE(c.piece_count);
        const test::RunResult run = test::run_forked([c] {
            // Boxes in the first cells; the man's word differs from record to
            // record, so each one is new.
            board_clear();
            piece_count = c.piece_count;
            for (int b = 1; b < c.piece_count; ++b) souko[b] = code_box;
            std::atexit([] {
                const int16_t* last =
                    item_mem2.get() + (mem_item_n - 1u) * static_cast<uint32_t>(piece_count);
                std::printf("|%u records, the last for man %d", unsigned{mem_item_n}, last[0]);
            });
            for (int k = 0; k < c.records - 1; ++k)
                if (mem_item(static_cast<int16_t>(k)) != 0) std::printf("record %d found", k);
            std::printf("%d stored|", c.records - 1);
            mem_item(static_cast<int16_t>(c.records - 1));
            std::printf("returned");
        });
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, std::to_string(c.records - 1) + " stored|" +
                               test::sjis("\nmem_item[]が溢れました。 仕様なのでこれ以上は無理です。\n") +
                               "|" + std::to_string(c.records) + " records, the last for man " +
                               std::to_string(c.records - 1));
    }
}

// A table that grows goes on past the record that fills the fixed block,
// far past 65,536 records, and finds every record it stored.
TEST_F(ItemTable, GrowingTableKeepsEveryRecordAndFindsItAgain) {
    item_mem2_grows = true;
    test::load_board({"#######", "#*   #", "# @$ #", "#  . #", "#######"}, false);
    // Man's words 0 to 59,999 (the table compares words, not cells), with
    // the last box in one cell and then in the next.
    constexpr int n = 60000;
    auto store_all = [](int16_t expected) {
        for (int k = 0; k < n; ++k) ASSERT_EQ(mem_item(static_cast<int16_t>(k)), expected) << k;
    };
    store_all(0);
    souko[cell(2, 3)] -= 2;
    souko[cell(3, 3)] += 2;
    store_all(0);
    EXPECT_EQ(mem_item_n, 2u * n);
    store_all(1);
    souko[cell(3, 3)] -= 2;
    souko[cell(2, 3)] += 2;
    store_all(1);
    EXPECT_EQ(mem_item_n, 2u * n);
    // The records lie back to back, the oldest first, as in a fixed table.
    EXPECT_EQ(words(3u * 5, 3), (std::vector<int16_t>{5, cell(1, 1), cell(2, 3)}));
    EXPECT_EQ(words(3u * (n + 10000), 3), (std::vector<int16_t>{10000, cell(1, 1), cell(3, 3)}));
}

// A table that cannot grow ends the run with the message of a block that
// cannot be had, and exit code 5.
TEST_F(ItemTable, GrowingTableThatCannotGrowEndsTheRunWithCode5) {
#if defined(SOUKO_SANITIZE)
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#else
    const test::RunResult run = test::run_forked([] {
        item_mem2_grows = true;
        board_clear();
        piece_count = 17;
        for (int b = 1; b < piece_count; ++b) souko[b] = code_box;
        // The address space the process has now and 64 MiB more: far less
        // than the records below would take.
        test::limit_address_space(64u << 20);
        std::atexit([] { std::printf("|%s", mem_item_n > 25000 ? "past the fixed table" : "too soon"); });
        // Every man's word, then the last box one cell on, and again.
        for (uint32_t k = 0; k < 100u << 16; ++k) {
            if (k != 0 && (k & 0xffff) == 0) {
                const int round = static_cast<int>(k >> 16);
                souko[15 + round] = code_floor;
                souko[16 + round] = code_box;
            }
            if (mem_item(static_cast<int16_t>(k & 0xffff)) != 0) std::printf("record %u found", k);
        }
    });
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.out, test::sjis("item_mem2[]の確保に失敗しました。\n") + "|past the fixed table");
#endif
}

}  // namespace
