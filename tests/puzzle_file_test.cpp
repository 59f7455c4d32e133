// The puzzle file: the reader's three failures and the refusals of a puzzle
// without exactly one man or not closed by walls, each end to end with its
// text and exit code 2; what the reader accepts, read through the program's
// own reader into the board.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "board/board.h"
#include "run/run.h"
#include "run_texts.h"
#include "support.h"

namespace {

// A small room with floor to spare: the man, a box, a goal, 9 rows of 14.
const std::vector<std::string> room_rows = {
    "44444444444444",  //
    "45002144444444",  //
    "40000044444444",  //
    "44444444444444",  //
    "44444444444444",  //
    "44444444444444",  //
    "44444444444444",  //
    "44444444444444",  //
    "44444444444444",  //
};

/// The rows joined with line ends, each row after a transformation.
std::string join(const std::vector<std::string>& rows, const std::string& end = "\n") {
    std::string s;
    for (const auto& r : rows) s += r + end;
    return s;
}

/// The room with row r replaced.
std::string room_with(int r, const std::string& row) {
    std::vector<std::string> rows = room_rows;
    rows[r] = row;
    return join(rows);
}

/// The 126 cell characters of the room, with no line ends.
std::string room_cells() {
    std::string s;
    for (const auto& r : room_rows) s += r;
    return s;
}

// ---------------------------------------------------------------------------
// Refusals, end to end

struct Refused {
    std::string name;  // what the case shows
    std::string file;
    std::string message;  // UTF-8, with %s for the puzzle file name
};

std::string with_name(std::string text, const std::string& name) {
    text.replace(text.find("%s"), 2, name);
    return text;
}

void expect_refused(const Refused& c, const std::vector<std::string>& args = {},
                    const std::string& name = "SOUKO.DAT") {
    test::TempDir dir;
    dir.write(name, c.file);
    dir.write("TRACE.DAT", "old trace\r\n");
    const test::RunResult run = test::run_souko(dir.path(), args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, test::banner() + test::file_line(name) + test::sjis(with_name(c.message, name)));
    EXPECT_EQ(run.err, "");
    // The trace file was created before the reader ran; nothing else is left.
    EXPECT_EQ(dir.read("TRACE.DAT"), "");
    std::vector<std::string> left{name, "TRACE.DAT"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::files_in(dir.path()), left);
}

const std::string too_small = "\n\n倉庫が小さいぞ！ '%s'を調べてください。\n";
const std::string too_big = "\n\n倉庫が大きいぞ！ '%s'を調べてください。\n";
const std::string bad_char = "使えない文字があります。 %sを確認してください。\n";
const std::string no_man = "\n\n作業員がいないぞ！ '%s'を調べてください。\n";
const std::string open_walls = "\n\n倉庫が壁で閉じていないぞ！ '%s'を調べてください。\n";

TEST(PuzzleFile, ReaderFailuresEndWithCode2) {
    const std::string cells = room_cells();
    const std::string comment78(78, 'c');
    const std::vector<Refused> cases = {
        {"empty file", "", too_small},
        {"only line ends", "\r\n\n\r\n", too_small},
        {"125 cells", cells.substr(0, 125) + "\n", too_small},
        {"Ctrl-Z before the last cell", cells.substr(0, 125) + "\x1a" + "4\n", too_small},
        {"Ctrl-Z at the start", "\x1a" + join(room_rows), too_small},
        {"only a comment", ";" + join(room_rows), too_small},
        {"127 cells", cells + "4", too_big},
        {"127th cell on a later line", join(room_rows) + "\n0\n", too_big},
        {"127th cell, then a bad character", cells + "4x", too_big},
        {"bad character after the 126th cell", cells + "x4", bad_char},
        {"space between cells", room_with(1, "450021 4444444"), bad_char},
        {"tab between cells", room_with(1, "4500214\t444444"), bad_char},
        {"space at the end of a line", room_with(2, "40000044444444 "), bad_char},
        {"space before a comment", room_with(2, "40000044444444 ;room"), bad_char},
        {"digit 7", room_with(2, "40000074444444"), bad_char},
        {"digit 9", room_with(2, "90000044444444"), bad_char},
        {"lower-case letter", room_with(3, "4444444444444a"), bad_char},
        {"upper-case letter", room_with(3, "Z4444444444444"), bad_char},
        {"common notation", room_with(1, "#@  $.########"), bad_char},
        {"NUL byte",
         room_with(3, std::string("4444444\0"
                                  "444444",
                                  14)),
         bad_char},
        {"double-byte character outside a comment", room_with(3, "4444444" + test::sjis("壁") + "44444"),
         bad_char},
        {"CR dropped, the 7 after it is not", room_with(2, "4000004444444\r7"), bad_char},
        // The line read of a comment takes 78 bytes: a longer comment leaves
        // its tail to the reader.
        {"comment of 79 bytes", room_with(2, "40000044444444;" + comment78 + "x"), bad_char},
        {"comment of 80 bytes", room_with(2, "40000044444444;" + comment78 + "xy"), bad_char},
        {"comment of 79 bytes after the last row, CR LF", join(room_rows, "\r\n") + ";" + comment78 + "4\r\n",
         too_big},
        // The refusals of the reader's own: exactly one man, walls closed.
        {"no man", room_with(1, "40002144444444"), no_man},
        {"no man, man character in a comment", room_with(1, "40002144444444;5"), no_man},
        {"floor on the outer ring, reached by the man", room_with(2, "00000044444444"), open_walls},
        {"floor in the bottom row, reached by the man",
         join({"44444444444444", "45002144444444", "40000044444444", "44404444444444", "44404444444444",
               "44404444444444", "44404444444444", "44404444444444", "44404444444444"}),
         open_walls},
        {"man on the outer ring", room_with(1, "54002144444444"), open_walls},
        {"box on the outer ring", room_with(0, "44444444444442"), open_walls},
        {"goal in a pocket open to the ring", room_with(5, "44444441000000"), open_walls},
        {"box on goal on the ring", room_with(8, "34444444444444"), open_walls},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c);
    }
}

TEST(PuzzleFile, SeveralMenAreCounted) {
    const std::string men_text = "\n\n作業員が%d人もいるぞ！ '%s'を調べてください。\n";
    for (const auto& [men, row] : {std::pair{2, "40500044444444"}, std::pair{3, "40505044444444"}}) {
        SCOPED_TRACE(men);
        std::string message = men_text;
        message.replace(message.find("%d"), 2, std::to_string(men));
        expect_refused({"men", room_with(2, row), message});
    }
}

TEST(PuzzleFile, MessagesNameTheFileOfTheCommandLine) {
    expect_refused({"too small", "4444", too_small}, {"-rlevel.txt"}, "level.txt");
    expect_refused({"bad", "4444 ", bad_char}, {"-rlevel.txt"}, "level.txt");
    expect_refused({"no man", room_with(1, "40002144444444"), no_man}, {"-rlevel.txt"}, "level.txt");
}

// A file with CR LF line ends, CRs anywhere, or no line ends at all reads
// like the same file with LF line ends: same output, same trace.
TEST(PuzzleFile, LineEndsDoNotMatter) {
    const std::vector<std::string> spellings = {
        join(room_rows),
        join(room_rows, "\r\n"),
        room_cells(),
        "\r" + room_cells() + "\r\r\n",
        join(room_rows, "\n\n\r\n"),
    };
    std::string first_out, first_trace;
    for (const std::string& file : spellings) {
        test::TempDir dir;
        dir.write("SOUKO.DAT", file);
        const test::RunResult run = test::run_souko(dir.path());
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "");
        const std::string trace = dir.read("TRACE.DAT");
        if (first_out.empty()) {
            first_out = run.out;
            first_trace = trace;
            EXPECT_EQ(run.out, test::banner() + test::file_line() + test::solved_text(3));
            EXPECT_EQ(trace, "111\r\n");
            const test::Replay r = test::replay(file, trace);
            EXPECT_TRUE(r.format_ok && r.solved) << r.error;
        }
        EXPECT_EQ(run.out, first_out);
        EXPECT_EQ(trace, first_trace);
    }
}

// ---------------------------------------------------------------------------
// What the reader accepts, read into the board

struct Loaded {
    PuzzleFault fault;
    std::array<int16_t, board_cells> cells;
    int16_t man;
    int16_t pieces;
};

Loaded load(const std::string& bytes) {
    std::string copy = bytes;
    std::FILE* f = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
    EXPECT_NE(f, nullptr);
    Loaded l{};
    l.fault = f ? load_puzzle(f) : PuzzleFault::too_small;
    if (f) std::fclose(f);
    for (int i = 0; i < board_cells; ++i) l.cells[i] = souko[i];
    l.man = man_n;
    l.pieces = piece_count;
    return l;
}

TEST(PuzzleFile, CellCharactersGiveTheirCodes) {
    // Every cell character, the man on floor and the man on a goal.
    const Loaded a = load(room_with(2, "40123044444444"));
    ASSERT_EQ(a.fault, PuzzleFault::none);
    const std::array<int16_t, 6> row1{4, 0, 0, 0, 2, 1};
    const std::array<int16_t, 6> row2{4, 0, 1, 2, 3, 0};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(a.cells[14 + c], row1[c]) << c;
        EXPECT_EQ(a.cells[28 + c], row2[c]) << c;
    }
    EXPECT_EQ(a.man, 15);
    EXPECT_EQ(a.pieces, 4);  // three boxes and the man

    const Loaded b = load(room_with(1, "46002144444444"));
    ASSERT_EQ(b.fault, PuzzleFault::none);
    EXPECT_EQ(b.cells[15], code_goal);  // the man's goal keeps its code
    EXPECT_EQ(b.man, 15);
    EXPECT_EQ(b.pieces, 2);
}

TEST(PuzzleFile, AcceptedSpellingsReadTheSameBoard) {
    const Loaded base = load(join(room_rows));
    ASSERT_EQ(base.fault, PuzzleFault::none);
    const std::string c77(77, 'c'), c78(78, 'c');
    auto shifted = [&](const std::string& head, const std::string& tail) {
        // Row 2 split around a comment: head, ';' and 78 bytes, then tail.
        return room_with(2, head + ";" + c78 + tail);
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"one line of 126", room_cells()},
        {"lines of 7",
         [] {
             std::string s, cells = room_cells();
             for (std::size_t i = 0; i < cells.size(); i += 7) s += cells.substr(i, 7) + "\n";
             return s;
         }()},
        {"no final line end",
         [] {
             std::string s = join(room_rows);
             s.pop_back();
             return s;
         }()},
        {"Ctrl-Z after the 126th cell ends the file", room_cells() + "\x1a" + "garbage 7777"},
        {"trailing blank lines", join(room_rows) + "\n\n\r\n\n"},
        {"trailing comment lines", join(room_rows) + ";done\n; 2nd \t line\n;"},
        {"comment lines before and between", ";title\n" + join({room_rows[0], room_rows[1]}) + ";\n" +
                                                 join({room_rows[2], room_rows[3], room_rows[4], room_rows[5],
                                                       room_rows[6], room_rows[7], room_rows[8]})},
        {"14 walls and a comment", room_with(0, "44444444444444;comment 0123456")},
        {"Japanese comment", room_with(0, "44444444444444;" + test::sjis("倉庫番の面です。"))},
        {"comment of 77 bytes", room_with(2, "40000044444444;" + c77)},
        {"comment of 78 bytes", room_with(2, "40000044444444;" + c78)},
        {"comment of 78 bytes, CR LF",
         [&] {
             std::vector<std::string> rows = room_rows;
             rows[2] += ";" + c78;
             return join(rows, "\r\n");
         }()},
        {"comment of 78 bytes with CRs in it", room_with(2, "40000044444444;\r" + c78 + "\r")},
        // The 79th byte of a comment and the bytes after it are read as cells.
        {"comment of 79 bytes ends a row", shifted("4000004444444", "4")},
        {"comment of 80 bytes ends a row", shifted("400000444444", "44")},
        {"comment of 85 bytes ends a row", shifted("4000004", "4444444")},
        {"Ctrl-Z in a comment ends the file", join(room_rows) + ";end\x1a"
                                                                "4444"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const Loaded l = load(file);
        EXPECT_EQ(l.fault, PuzzleFault::none);
        EXPECT_EQ(l.cells, base.cells);
        EXPECT_EQ(l.man, base.man);
        EXPECT_EQ(l.pieces, base.pieces);
    }
}

// A floor cell on the outer ring that nothing reaches does not open the
// warehouse: only the flood from the man, the boxes and the goals counts.
TEST(PuzzleFile, UnreachedFloorOnTheRingIsAccepted) {
    EXPECT_EQ(load(room_with(8, "04444444444440")).fault, PuzzleFault::none);
    EXPECT_EQ(load(room_with(5, "00000000000000")).fault, PuzzleFault::none);
}

}  // namespace
