// souko-view away from a terminal, and the two readers of the console
// stream it is made of: the screen it follows on a terminal and the plain
// lines it writes elsewhere. The runs on a real terminal are in
// terminal_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen.h"
#include "support.h"

namespace {

// Checks how console bytes with cursor moves turn into a tracked screen position or into plain
// lines, first on the two reader classes directly, then through the viewer program. The direct
// tests go through follow and plain, which feed a table's pieces to a fresh reader one by one, so
// a sequence or double-byte character may be split between calls. The last test runs the solver
// once, records its output and gives those same bytes to the viewer under different options.
// Solver text is Shift-JIS on the way in and UTF-8 in the viewer's expected output.
const std::string view_bin = SOUKO_TOOLS_DIR "/souko-view";

/// Where the cursor stands and which row is the lowest with text.
struct Screen {
    // Rows and columns count from 1, and bottom is 0 when no text is on the screen. After a
    // character in the last column col is one past the width: 81 on 80 columns.
    int row, col, bottom;
    // The bytes that bring the cursor under the text: a move to column 1 of the bottom row and a
    // line feed. It is empty when the cursor already stands lower than bottom, as with row 9 and
    // bottom 5.
    std::string below;
    bool operator==(const Screen&) const = default;
};

// PrintToString shows the escape bytes of below in readable form, so a failure message does not
// move the cursor of the terminal it is printed on.
std::ostream& operator<<(std::ostream& os, const Screen& s) {
    return os << "row " << s.row << ", col " << s.col << ", bottom " << s.bottom << ", below "
              << testing::PrintToString(s.below);
}

/// A screen of rows x cols after the pieces, fed one by one.
Screen follow(int rows, int cols, const std::vector<std::string>& pieces) {
    tools::ScreenTracker t(rows, cols);
    for (const std::string& p : pieces) t.feed(p);
    t.end();
    return {t.row(), t.col(), t.bottom(), t.below_picture()};
}

// Joins what take() hands over after every piece with what is left after finish(). Text handed
// over twice would show up doubled, and a space at the end of a piece must be held back until it
// is known whether text follows it.
std::string plain(const std::vector<std::string>& pieces) {
    tools::PlainLines p;
    std::string out;
    for (const std::string& piece : pieces) {
        p.feed(piece);
        out += p.take();
    }
    // An unended last line gets its line feed by the time of the final take(), so "ab" comes out
    // as "ab\n".
    p.finish();
    return out + p.take();
}

TEST(ViewScreen, FollowsTheCursorAndTheLowestRowWithText) {
    const std::string a = "\x82\xa0";  // a double-byte character, two columns wide
    // In the solved end, the move to row 15 and the line feed give row 16, and the 19 characters
    // of the count line leave the cursor at column 20. In the cut pieces, the return goes to
    // column 1, the tab to 9 and the x leaves it at 10.
    const struct {
        const char* what;
        int rows, cols;
        std::vector<std::string> pieces;
        Screen screen;
    } cases[] = {
        {"nothing drawn", 24, 80, {}, {1, 1, 0, ""}},
        {"a line not ended", 24, 80, {"ab"}, {1, 3, 1, "\x1b[1;1H\n"}},
        {"a line ended", 24, 80, {"ab\n"}, {2, 1, 1, ""}},
        {"the solved end of a run",
         24,
         80,
         {"banner\n\n\nnames\x1b[15;30H" + a + "\nstep_mem_count : 97"},
         {16, 20, 16, "\x1b[16;1H\n"}},
        {"a move below the picture", 24, 80, {"\x1b[5;1Hx\x1b[9;1H"}, {9, 1, 5, ""}},
        {"a move back into it", 24, 80, {"\x1b[5;1Hx\x1b[2;1H"}, {2, 1, 5, "\x1b[5;1H\n"}},
        {"0 and missing numbers read as 1", 24, 80, {"\x1b[6;0Hx\x1b[Hy"}, {1, 2, 6, "\x1b[6;1H\n"}},
        {"moves held to the screen", 24, 80, {"\x1b[99;99Hx"}, {24, 81, 24, "\x1b[24;1H\n"}},
        {"the screen scrolls", 3, 80, {"a\nb\nc\nd"}, {3, 2, 3, "\x1b[3;1H\n"}},
        {"text scrolled off", 3, 80, {"a\n\n\n\n"}, {3, 1, 0, ""}},
        {"a long line wraps", 24, 4, {"abcde"}, {2, 2, 2, "\x1b[2;1H\n"}},
        {"a wide character does not fit the last column", 24, 3, {"a" + a + a}, {2, 3, 2, "\x1b[2;1H\n"}},
        {"pieces cut anywhere",
         24,
         80,
         {"\x1b[1", "2;5H", "\x82", "\xa0", "\r", "\tx"},
         {12, 10, 12, "\x1b[12;1H\n"}},
        {"other sequences move nothing", 24, 80, {"ab\x1b[2J\x1b(B\x1b[?25l"}, {1, 3, 1, "\x1b[1;1H\n"}},
        {"a backspace", 24, 80, {"ab\b"}, {1, 2, 1, "\x1b[1;1H\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(follow(c.rows, c.cols, c.pieces), c.screen);
    }
}

TEST(ViewPlain, CursorMovesBecomeLinesAndNoEscapeIsLeft) {
    // A move to column n ends a line that has text and indents the next by n - 1 spaces, so column
    // 36 gives 35. The row number adds no blank lines.
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        std::string out;
    } cases[] = {
        {"nothing", {}, ""},
        {"a line not ended is ended", {"ab"}, "ab\n"},
        {"blank lines stay, spaces at line ends go", {" \n \nab   \na  b"}, "\n\nab\na  b\n"},
        {"a step count and a board row",
         {"\x1b[6;0Hstep_mem_count : 81    \x1b[10;36H****"},
         "step_mem_count : 81\n" + std::string(35, ' ') + "****\n"},
        {"the solved end of a run",
         {"names\x1b[15;30H\x82\xa0\nstep_mem_count : 97"},
         "names\n" + std::string(29, ' ') + "\x82\xa0\nstep_mem_count : 97\n"},
        {"a move on a line without text only indents", {"\n\x1b[3;4Hx"}, "\n   x\n"},
        {"other sequences and controls go, tabs stay", {"a\x1b[2Jb\x1b(Bc\x1b[?25l\r\x07\td\n"}, "abc\td\n"},
        {"pieces cut anywhere", {"\x1b[", "2;3", "Hx\x82", "\xa0", " ", " \n"}, "  x\x82\xa0\n"},
        {"a lead byte at the end is handed on", {"x\x82"}, "x\x82\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plain(c.pieces), c.out);
    }
}

// The solver's real output on a small puzzle, through the viewer by a pipe:
// plain lines by default, the terminal's form on request.
TEST(ToolsView, TheSolversOutputAsPlainLinesAndForATerminal) {
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::puzzle_text({"#####", "#@$.#", "#####"}));
    const test::RunResult run = test::run_souko(dir.path());
    ASSERT_EQ(run.code, 0);
    const std::string names = test::sjis("入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]");
    const std::string solved = test::sjis("よくやった。　えらいぞ！！") + "\nstep_mem_count : ";
    const std::string move = "\x1b[15;30H";
    // Pins the raw form first: the move directly follows the file names with no line feed, so the
    // line break expected in plain output must come from the viewer.
    ASSERT_EQ(run.out.substr(0, test::banner().size() + names.size() + move.size() + solved.size()),
              test::banner() + names + move + solved);
    // The step count is taken from the run itself, as everything after the last space, and reused
    // in the expected texts.
    const std::string count = run.out.substr(run.out.rfind(' ') + 1);

    const std::string head =
        "倉庫番自動解析コンテスト用プログラム\n"
        "　　　「ポルカミ」 VerＴＶ放送第９話です。 ハイ☆　　　　Ｂｙ ぺぺろね\n\n\n"
        "入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]";
    const std::string tail = "よくやった。　えらいぞ！！\nstep_mem_count : " + count;
    // Output is captured here, so no option gives the same as --plain: the move to column 30
    // becomes a line feed and 29 spaces. --terminal clears the screen first, keeps the move and
    // ends with a move to row 16, the row of the count line.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, head + "\n" + std::string(29, ' ') + tail + "\n"},
        {{"--plain"}, head + "\n" + std::string(29, ' ') + tail + "\n"},
        {{"--terminal"}, "\x1b[H\x1b[2J" + head + move + tail + "\x1b[16;1H\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
        // The program's own path comes first in its argument list, before the options of the case.
        std::vector<std::string> args{view_bin};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::RunResult r = test::run_program(view_bin, args, dir.path(), run.out);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
