// The board's listing of its box cells, which the position keys of the trie
// and of the box-configuration table are built from; the box move; the check
// of the board that a checking build makes after every undo and at every
// return of the push deadlock test; the messages checked against their
// arguments, and the fatal path.
#include "board/board.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "board/exit.h"
#include "deadlock/deadlock.h"
#include "deadlock_fixtures.h"
#include "search/search.h"
#include "support.h"

namespace {

// Boards of every density, codes out of range included: the listing is the
// cells holding 2 or 3, in increasing order, as a scan of the cells gives.
TEST(Board, BoxCellsAreTheCellsHolding2Or3InIncreasingOrder) {
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        test::reset_state();
        const auto density = rng() % 9;
        std::vector<int16_t> expected;
        for (int16_t i = 0; i < board_cells; ++i) {
            const auto pick = rng() % 8;
            souko[i] =
                static_cast<int16_t>(pick < density ? 2 + rng() % 2 : static_cast<int>(rng() % 13) - 4);
            if (souko[i] == 2 || souko[i] == 3) expected.push_back(i);
        }
        std::array<int16_t, board_cells> got{};
        const int n = box_cells(got.data());
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + n), expected) << "round " << round;
    }
    test::reset_state();
}

// The goal test of the push step: some cell holds 1, wherever it stands,
// whatever the other cells hold.
TEST(Board, AnEmptyGoalAnywhereIsFound) {
    std::mt19937 rng(12);
    for (int round = 0; round < 2000; ++round) {
        test::reset_state();
        bool any = false;
        for (int16_t i = 0; i < board_cells; ++i) {
            souko[i] = static_cast<int16_t>(static_cast<int>(rng() % 13) - 4);
            if (souko[i] == 1 && rng() % 4 != 0) souko[i] = 3;
            any = any || souko[i] == 1;
        }
        EXPECT_EQ(has_empty_goal(), any) << "round " << round;
        EXPECT_EQ(has_empty_goal(), mem_find(1, souko.cells(), 0, board_cells) == 1);
    }
    for (int16_t cell = 0; cell < board_cells; ++cell) {
        test::reset_state();
        souko.fill(code_wall, code_wall);
        EXPECT_FALSE(has_empty_goal());
        souko[cell] = code_goal;
        EXPECT_TRUE(has_empty_goal()) << cell;
    }
    test::reset_state();
}

// Every pair of codes a move can meet, out of range included: the move
// takes 2 from one cell and gives 2 to the other, and the sets follow.
TEST(Board, MoveBoxTakes2FromOneCellAndGives2ToTheOther) {
    for (int from_code = -2; from_code <= 6; ++from_code)
        for (int to_code = -2; to_code <= 6; ++to_code) {
            SCOPED_TRACE(::testing::Message() << from_code << " to " << to_code);
            test::reset_state();
            const int from = test::cell(4, 4), to = test::cell(4, 5);
            souko[from] = from_code;
            souko[to] = to_code;
            souko.move_box(from, to);
            EXPECT_EQ(souko[from], from_code - 2);
            EXPECT_EQ(souko[to], to_code + 2);
            EXPECT_TRUE(souko.sets_agree());
            EXPECT_EQ(souko.boxes().has(to), to_code == 0 || to_code == 1);
            EXPECT_EQ(souko.free_cells().has(from), from_code == 2 || from_code == 3);
        }
    test::reset_state();
}

TEST(Board, BoardOkCountsTheBoxesAndWantsTheManOnAFreeCell) {
    const std::initializer_list<std::string_view> room = {"######", "#@ $.#", "# *  #", "######"};
    struct Case {
        const char* name;
        int pieces_off;  // added to piece_count
        int man_r, man_c;
        bool ok;
    };
    const Case cases[] = {
        {"as read", 0, 1, 1, true},
        {"the man on a goal cell", 0, 1, 4, true},
        {"a box too many", -1, 1, 1, false},
        {"a box too few", 1, 1, 1, false},
        {"the man on a box", 0, 1, 3, false},
        {"the man on a box on goal", 0, 2, 2, false},
        {"the man in the wall", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        test::load_board(room);
        piece_count = static_cast<int16_t>(piece_count + c.pieces_off);
        EXPECT_EQ(board_ok(test::cell(c.man_r, c.man_c)), c.ok);
    }
    test::reset_state();
    test::load_board(room);
    EXPECT_FALSE(board_ok(-1));
    EXPECT_FALSE(board_ok(board_cells));
    test::reset_state();
}

// A build that checks the board (every debug build, and the sanitizer
// build) checks it at every return of the push deadlock test and after every
// undo of a push, and ends the process where it finds the board out of order.
#if SOUKO_BOARD_CHECKS
TEST(BoardCheckDeathTest, ACheckingBuildStopsOnABoardOutOfOrder) {
    const std::initializer_list<std::string_view> room = {"#######", "#@$  .#", "#     #", "#######"};
    EXPECT_DEATH(
        {
            test::reset_state();
            test::load_board(room);
            ++piece_count;
            souko.move_box(test::cell(1, 2), test::cell(1, 3));
            check_push_dead(test::cell(1, 3), 1);
        },
        "push_dead.cpp:[0-9]+: the board is out of order");
    // The push into the corner is refused and undone; the man's own cell,
    // walled up, is found after the undo.
    EXPECT_DEATH(
        {
            test::reset_state();
            test::load_board({"#####", "#@$ #", "#  .#", "#####"});
            souko[man_n] = code_wall;
            push_item(1);
        },
        "search.cpp:[0-9]+: the board is out of order");
    test::reset_state();
}
#endif

// The release build carries none of the check: not even its message is in
// the program. A checking build's program has it, which shows that the
// message is looked for where it would be.
TEST(BoardCheck, OnlyACheckingBuildCarriesTheCheck) {
    const std::string program = test::read_file(test::souko_path());
    const bool carried = program.find("the board is out of order") != std::string::npos;
    EXPECT_EQ(carried, SOUKO_BOARD_CHECKS != 0);
}

// A message is checked against its arguments when it is compiled: one
// argument of the kind its conversion takes, per conversion and in order,
// and no conversion that the messages do not use.
TEST(Message, FitsOnlyTheArgumentsItsConversionsTake) {
    using A = TextArgument;
    static_assert(text_fits("plain", {}));
    static_assert(text_fits("'%s%s' : ", {A::text, A::text}));
    static_assert(text_fits("-%c (%s)", {A::number, A::text}));
    static_assert(text_fits("%zu KB", {A::size}));
    static_assert(text_fits("%u", {A::unsigned_number}));
    static_assert(!text_fits("%s", {}));
    static_assert(!text_fits("plain", {A::text}));
    static_assert(!text_fits("%s %d", {A::number, A::text}));
    static_assert(!text_fits("%d", {A::size}));
    static_assert(!text_fits("%ld", {A::other}));
    static_assert(!text_fits("100%", {}));
    static_assert(!text_fits("%%", {}));
    static_assert(text_argument_of<char*>() == A::text);
    static_assert(text_argument_of<const char(&)[4]>() == A::text);
    static_assert(text_argument_of<int16_t>() == A::number);
    static_assert(text_argument_of<char>() == A::number);
    static_assert(text_argument_of<unsigned>() == A::unsigned_number);
    static_assert(text_argument_of<std::size_t>() == A::size);
    static_assert(text_argument_of<long long>() == A::other);
    static_assert(text_argument_of<bool>() == A::other);
    static_assert(text_argument_of<double>() == A::other);

    // The fatal path prints the message with its arguments, and nothing
    // else, and ends the process with its code.
    const test::RunResult run = test::run_forked([] { fatal(exit_puzzle, "-%c %s %d|", 'r', "name", -7); });
    EXPECT_EQ(run.out, "-r name -7|");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.code, exit_puzzle);
}

}  // namespace
