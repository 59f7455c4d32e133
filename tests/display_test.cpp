// The progress display: the exact bytes that show_progress prints in each
// mode, the mode-3 wait on standard input, and the keyboard layer when
// standard input is not a terminal. Runs under a real terminal are in
// terminal_test.cpp.
#include "display/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "run/run.h"
#include "search/search.h"
#include "support.h"

namespace {

// The step-count line and the board, written out by hand: "\x1b[r;36H" and
// 14 characters for each of the 9 rows, goals as the byte 0xA5.
std::string step_line(const char* count) {
    return std::string("\x1b[6;0Hstep_mem_count : ") + count + "    ";
}

std::string board_rows(const std::array<const char*, 9>& rows) {
    std::string s;
    for (int r = 0; r < 9; ++r) s += "\x1b[" + std::to_string(r + 10) + ";36H" + rows[r];
    return s;
}

constexpr const char* walls = "**************";

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_state();
        // A man on a goal, a box on a goal, two boxes on floor, three empty
        // goals.
        test::load_board({"##############", "#  . $  #    #", "# *+ $ .# $. #", "#       #    #"}, false);
        // The trail: a floor cell, a box's cell and a goal are drawn "@";
        // the entries outside from..to are not.
        trail = {0, 45, 46, 32, 33, 17, 0, 47};
        man_mem = trail.data();
        man_n = 31;              // the man on his goal
        souko[53] = -2;          // a code that a sound board never holds
        step_mem_count = 40000;  // drawn as an unsigned number
    }
    void TearDown() override { test::reset_state(); }

    /// show_progress(1, 6) in a child, once for each mode given; the mode
    /// after each call is written to stderr.
    test::RunResult show(std::initializer_list<int> modes, std::string_view input = {}) {
        return test::run_forked(
            [&] {
                for (const int mode : modes) {
                    display_mode = static_cast<int16_t>(mode);
                    std::fflush(stdout);
                    show_progress(1, 6);
                    std::fprintf(stderr, "%d", display_mode);
                }
            },
            -1, input);
    }

    std::array<int16_t, 8> trail{};
    const std::string picture = board_rows({walls, "*  @ O  *    *", "* +I@@ \xa5* O\xa5 *", "*  @@   *  - *",
                                            walls, walls, walls, walls, walls});
};

TEST_F(Display, EachModeDrawsItsBytes) {
    struct Case {
        int mode;
        std::string out;
    };
    const Case cases[] = {
        {0, ""},
        {1, step_line("40000")},
        {2, step_line("40000") + picture},
    };
    for (const Case& c : cases) {
        const test::RunResult run = show({c.mode});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, c.out) << "mode " << c.mode;
        EXPECT_EQ(run.err, std::to_string(c.mode));
    }
}

TEST_F(Display, DrawingChangesNothingButTheScreen) {
    const test::RunResult run = test::run_forked([&] {
        const auto board = souko.codes();
        const std::array<int16_t, 8> kept = trail;
        display_mode = 2;
        show_progress(1, 6);
        std::fprintf(stderr, "%d",
                     board == souko.codes() && kept == trail && man_n == 31 && step_mem_count == 40000 &&
                         display_mode == 2);
    });
    EXPECT_EQ(run.out, step_line("40000") + picture);
    EXPECT_EQ(run.err, "1");
}

TEST_F(Display, ModeThreeWaitsForOneCharacterOfStandardInput) {
    // A line "1" and Enter: the first wait takes "1", which governs only the
    // next call (drawn in mode 1); the wait after that takes the line end,
    // and the one after it the end of input, neither changing the mode.
    const test::RunResult run = show({3, 1, 3, 3, 3}, "1\n");
    EXPECT_EQ(run.code, 0);
    const std::string drawing = step_line("40000") + picture;
    // The 2nd call is given mode 1 by the test, whatever the wait chose.
    EXPECT_EQ(run.out, drawing + step_line("40000") + drawing + drawing + drawing);
    EXPECT_EQ(run.err, "11333");

    // Each of "0" to "3" read at the wait sets the mode for later calls.
    for (const char c : std::string("0123")) {
        const test::RunResult one = show({3}, std::string(1, c) + "\n");
        EXPECT_EQ(one.out, drawing) << c;
        EXPECT_EQ(one.err, std::string(1, c));
    }
}

TEST(Keyboard, WithoutATerminalNoKeyWaitsAndTheWaitReadsStandardInput) {
    const test::RunResult run = test::run_forked(
        [] {
            // What was printed before the search is out before it starts.
            std::printf("before");
            display_begin();
            const char said[] = "|";
            if (write(STDOUT_FILENO, said, 1) != 1) return;
            std::fprintf(stderr, "%d", key_waiting() ? 1 : 0);
            for (int i = 0; i < 3; ++i) std::fprintf(stderr, " %d", wait_char());
            std::fprintf(stderr, " %d", key_waiting() ? 1 : 0);
            display_end();
        },
        -1, "2\n");
    EXPECT_EQ(run.out, "before|");
    EXPECT_EQ(run.err, "0 50 10 -1 0");
}

TEST(DisplayRun, ModeThreeWithoutATerminalSteps) {
    // The man walks up, then pushes the box right four times to accepted
    // positions and a fifth time onto the goal. "-d2" waits after the first
    // drawing and reads "1" there; the other pushes show the step count only.
    // The solving push prints its own message and count.
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::puzzle_text({"##############", "# $    .######", "#@############"}));
    const test::RunResult run = test::run_souko(dir.path(), {"-d2"}, "1\n");
    std::string lines;
    for (int i = 0; i < 18; ++i) lines += " \n";
    const std::string expected =
        test::banner() + lines + test::sjis("入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]") +
        step_line("2") +
        board_rows({walls, "*I O   \xa5******", "*@************", walls, walls, walls, walls, walls, walls}) +
        step_line("4") + step_line("6") + step_line("8") + "\x1b[15;30H" +
        test::sjis("よくやった。　えらいぞ！！\n") + "step_mem_count : 10";
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

}  // namespace
