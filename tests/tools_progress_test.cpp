// The batch's progress line and the CPUs it counts on.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>

#include "progress.h"

// Checks the text of the batch's status line, the wording of durations and the number of
// processors against tables of fixed values and the scheduler's own mask. The estimate of time
// left takes the average so far: 100 of 778 done in 300 s leaves 678 at 3 s each, 2034 s or about
// 34 min.
TEST(ToolsProgress, TheLineSaysWhereTheBatchStands) {
    const struct {
        const char* what;
        tools::Progress p;
        // Counted in bytes: at 39 the line ends just after the two bytes of the first accented
        // letter.
        std::size_t width;
        const char* line;
    } cases[] = {
        {"nothing done, nothing running yet",
         {0, 778, 0, 4, "", 0, 0.5},
         79,
         "[0/778] 0 solved, 4 at a time"},
        {"the first ones running",
         {0, 778, 0, 4, "sokhard-35", 41.4, 41.6},
         79,
         "[0/778] 0 solved, 4 at a time; longest sokhard-35 41 s"},
        {"the rate of the ones done",
         {100, 778, 80, 4, "sokhard-35", 600, 300},
         79,
         "[100/778] 80 solved, 4 at a time; longest sokhard-35 10 min; about 34 min left"},
        {"hours left",
         {1, 5000, 1, 2, "x", 1, 60},
         79,
         "[1/5000] 1 solved, 2 at a time; longest x 1 s; about 83 h 19 min left"},
        {"all done", {3, 3, 3, 1, "", 0, 9}, 79, "[3/3] 3 solved, 1 at a time"},
        {"cut to the terminal", {0, 778, 0, 4, "sokhard-35", 41, 42}, 30, "[0/778] 0 solved, 4 at a time;"},
        {"cut between two characters",
         {0, 9, 0, 1, "\xc3\xa9t\xc3\xa9", 2, 2},
         39,
         "[0/9] 0 solved, 1 at a time; longest \xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::progress_line(c.p, c.width), c.line) << c.what;
}

TEST(ToolsProgress, TimeIsSaidAsAPersonSaysIt) {
    // Minutes round to the nearest, halves upwards: 89 s is 1 min, 90 s is 2. At 3570 s that gives
    // 60 minutes, which must turn into an hour.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{-1, "0 s"},
                 {0.4, "0 s"},
                 {59.4, "59 s"},
                 {59.6, "1 min"},
                 {89, "1 min"},
                 {90, "2 min"},
                 {3569, "59 min"},
                 {3570, "1 h 00 min"},
                 {3600 + 5 * 60, "1 h 05 min"},
                 {100 * 3600, "100 h 00 min"}};
    for (const auto& c : cases) EXPECT_EQ(tools::duration_text(c.seconds), c.text) << c.seconds;
}

TEST(ToolsProgress, TheCpusAreThoseOfTheAffinity) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    // The mask can hold fewer processors than the machine has.
    EXPECT_EQ(tools::usable_cpus(), CPU_COUNT(&mine));
}
