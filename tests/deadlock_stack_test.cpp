// The stack that the recursion of the push deadlock test needs: the bytes
// one level takes, measured on a thread whose stack was filled with a
// pattern beforehand, against the budget the search's stack is sized from;
// and the deepest recursion known on a board, run on a thread with the
// search's stack.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "deadlock_fixtures.h"
#include "memory/memory.h"
#include "run/run.h"
#include "support.h"

namespace {

using test::cell;

using test::deep_board;

struct Push {
    int r, c;
    int16_t d;
};
constexpr Push deep_push{7, 10, 3};
constexpr int deep_depth = 112;
/// A push on the same board whose test goes one level deep.
constexpr Push shallow_push{2, 8, 3};

struct Outcome {
    int16_t answer = -1;
    int depth = 0;
    unsigned records = 0;
    bool board_kept = false;
};

/// The test of one push on a fresh table, as a thread body.
struct PushRun {
    Push push;
    Outcome outcome;

    static void* body(void* p) {
        auto* run = static_cast<PushRun*>(p);
        const int16_t from = cell(run->push.r, run->push.c);
        const int16_t to = static_cast<int16_t>(from + dir_offset[run->push.d]);
        mem_item_n = 0;
        lp_depth_max = 0;
        souko[from] -= 2;
        souko[to] += 2;
        const test::BoardCodes entry = test::board_codes();
        run->outcome.answer = check_push_dead(to, run->push.d);
        run->outcome.board_kept = test::board_codes() == entry && lp_depth == 0;
        souko[to] -= 2;
        souko[from] += 2;
        run->outcome.depth = lp_depth_max;
        run->outcome.records = mem_item_n;
        return nullptr;
    }
};

constexpr unsigned char stack_pattern = 0xa5;

/// Bytes at the top of the stack that no longer hold the pattern.
__attribute__((no_sanitize_address)) std::size_t bytes_touched(const unsigned char* stack, std::size_t size) {
    std::size_t untouched = 0;
    while (untouched < size && stack[untouched] == stack_pattern) ++untouched;
    return size - untouched;
}

class DeadlockStack : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_state();
        ASSERT_TRUE(item_mem2.take(item_mem2_size));
        test::load_board(deep_board);
    }
    void TearDown() override { test::reset_state(); }

    /// Runs the push on a thread whose stack of size bytes is filled with
    /// the pattern first; returns the bytes of it the thread used.
    static std::size_t stack_used(Push push, std::size_t size, Outcome* outcome) {
        void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(stack, MAP_FAILED);
        if (stack == MAP_FAILED) return 0;
        std::memset(stack, stack_pattern, size);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, size);
        PushRun run{push, {}};
        pthread_t thread;
        EXPECT_EQ(pthread_create(&thread, &attr, PushRun::body, &run), 0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        const std::size_t used = bytes_touched(static_cast<const unsigned char*>(stack), size);
        munmap(stack, size);
        *outcome = run.outcome;
        return used;
    }
};

TEST_F(DeadlockStack, EachLevelOfTheRecursionStaysWellInsideItsBudget) {
    constexpr std::size_t size = 8u << 20;
    Outcome deep, shallow;
    const std::size_t deep_used = stack_used(deep_push, size, &deep);
    const std::size_t shallow_used = stack_used(shallow_push, size, &shallow);
    ASSERT_EQ(deep.depth, deep_depth);
    ASSERT_EQ(shallow.depth, 1);
    ASSERT_GT(deep_used, shallow_used);

    const std::size_t per_level = (deep_used - shallow_used) / (deep_depth - 1);
    RecordProperty("stack_bytes_per_level", std::to_string(per_level));
    RecordProperty("stack_bytes_one_level", std::to_string(shallow_used));
    EXPECT_LE(2 * per_level, lp_frame_budget) << per_level << " bytes a level";
    // The deepest recursion the table allows, with what one level needs
    // besides, fits twice into the search's stack.
    EXPECT_LE(2 * (shallow_used + lp_depth_bound * per_level), search_stack_size);
}

TEST_F(DeadlockStack, DeepRecursionRunsOnTheSearchStack) {
    PushRun run{deep_push, {}};
    auto body = [&run] { PushRun::body(&run); };
    ASSERT_TRUE(on_search_stack(body));

    // The chain ends at a trial position that is accepted, and 0 comes back
    // up through every level; the values agree with a separate
    // transcription of the test run on the same push.
    EXPECT_EQ(run.outcome.answer, 0);
    EXPECT_EQ(run.outcome.depth, deep_depth);
    EXPECT_EQ(run.outcome.records, 299u);
    EXPECT_TRUE(run.outcome.board_kept);
}

// A table that grows no longer bounds the recursion, and the search's stack
// holds lp_depth_bound levels: a recursion that would go one level deeper
// ends the run as when that level's work arrays cannot be had, and one that
// reaches the bound exactly still runs.
TEST_F(DeadlockStack, LevelPastTheStacksBoundEndsTheRunWithCode5) {
    struct Case {
        int levels_above;  // levels of the recursion already running
        int code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {lp_depth_bound - deep_depth, 0, "answer 0, deepest " + std::to_string(lp_depth_bound)},
        {lp_depth_bound - deep_depth + 1, 5, test::sjis("lp_man[]の確保に失敗しました。\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels_above);
        const test::RunResult run = test::run_forked([&c] {
            const int16_t from = cell(deep_push.r, deep_push.c);
            const int16_t to = static_cast<int16_t>(from + dir_offset[deep_push.d]);
            souko[from] -= 2;
            souko[to] += 2;
            lp_depth = c.levels_above;
            const int16_t answer = check_push_dead(to, deep_push.d);
            std::printf("answer %d, deepest %d", answer, lp_depth_max);
        });
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
    }
}

}  // namespace
