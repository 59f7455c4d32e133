// souko-import: collections in the common text notation to puzzle files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "machine.h"
#include "run/run.h"
#include "run_texts.h"
#include "support.h"
#include "xsb.h"

namespace fs = std::filesystem;

namespace {

const std::string import_bin = SOUKO_TOOLS_DIR "/souko-import";

test::RunResult import(const test::TempDir& dir, std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), import_bin);
    return test::run_program(import_bin, args, dir.path(), input);
}

std::string fixture(const std::string& name) { return test::read_file(SOUKO_FIXTURES "/microban/" + name); }

/// The lines of a text, split at LF, each without its LF.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

/// A puzzle file text without its first line (the comment).
std::string board_part(const std::string& text) { return text.substr(text.find('\n') + 1); }

/// Loads a puzzle file through the solver's reader; fails the test when it
/// is refused.
void expect_reader_takes(const std::string& text) {
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(load_puzzle(f), PuzzleFault::none) << text;
    std::fclose(f);
}

// Microban 1, whose shared conversion is fixtures/microban/microban-1.dat.
constexpr char microban_1[] =
    "####\n"
    "# .#\n"
    "#  ###\n"
    "#*@  #\n"
    "#  $ #\n"
    "#  ###\n"
    "####\n";

}  // namespace

TEST(ToolsImport, WritesEveryLevelOfACollectionAsTheSharedConversionHasIt) {
    test::TempDir dir;
    // Four Microban levels in one file, as a collection stands: number
    // line, board, a blank line between levels; CR LF line ends in one.
    std::string collection = fixture("microban-1.xsb") + "\n" + fixture("microban-2.xsb") + "\n";
    for (const std::string& line : lines_of(fixture("microban-3.xsb"))) collection += line + "\r\n";
    collection += "\n" + fixture("microban-44.xsb");
    dir.write("microban.xsb", collection);

    const test::RunResult r = import(dir, {"microban.xsb", "-o", dir.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, dir.file("microban-1.dat") + "\n" + dir.file("microban-2.dat") + "\n" +
                         dir.file("microban-3.dat") + "\n" + dir.file("microban-4.dat") + "\n");
    EXPECT_EQ(r.err, "microban: 4 levels, 4 written, 0 skipped\n");
    const std::pair<const char*, const char*> expected[] = {{"1", "microban-1.dat"},
                                                            {"2", "microban-2.dat"},
                                                            {"3", "microban-3.dat"},
                                                            {"'Duh!'", "microban-44.dat"}};
    for (int n = 1; n <= 4; ++n) {
        const std::string written = dir.read("microban-" + std::to_string(n) + ".dat");
        EXPECT_EQ(written,
                  std::string("; ") + expected[n - 1].first + "\r\n" + fixture(expected[n - 1].second))
            << "level " << n;
        expect_reader_takes(written);
    }
}

TEST(ToolsImport, EveryLevelOfTheSharedCollectionsConvertsToItsPuzzleFile) {
    REQUIRE_SHARED_PUZZLES();
    int levels = 0;
    for (const auto& set : fs::directory_iterator(SOUKO_PUZZLES)) {
        if (!set.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(set.path())) {
            if (file.path().extension() != ".xsb") continue;
            const std::vector<tools::XsbLevel> parsed =
                tools::parse_xsb(test::read_file(file.path().string()));
            ASSERT_EQ(parsed.size(), 1u) << file.path();
            EXPECT_FALSE(parsed[0].title.empty()) << file.path();
            const tools::Conversion conv = tools::convert_level(parsed[0]);
            ASSERT_EQ(conv.fault, tools::LevelFault::none) << file.path() << ": " << conv.reason;
            fs::path dat = file.path();
            dat.replace_extension(".dat");
            EXPECT_EQ(board_part(tools::puzzle_file_text(conv.cells, parsed[0].title)),
                      test::read_file(dat.string()))
                << file.path();
            ++levels;
        }
    }
    EXPECT_EQ(levels, 778);
}

TEST(ToolsImport, TitlesComeFromTheTitleFieldOrTheLineAboveTheBoard) {
    REQUIRE_SHARED_PUZZLES();
    struct Case {
        const char* file;
        const char* title;
    };
    const Case cases[] = {
        {"microban/microban-1.xsb", "1"},                    // "; 1" above the board
        {"microban/microban-44.xsb", "'Duh!'"},              // the last of two lines above it
        {"sokevo/sokevo-1.xsb", "Claire"},                   // Title: below wins over "1" above
        {"sokogen/sokogen-1.xsb", "'4 mp Jack 990505-01'"},  // three lines above
        {"grigrstar/grigrstar-1.xsb", "Star forces"},        // Comment block after the fields
    };
    for (const Case& c : cases) {
        const auto levels = tools::parse_xsb(test::read_file(std::string(SOUKO_PUZZLES "/") + c.file));
        ASSERT_EQ(levels.size(), 1u) << c.file;
        EXPECT_EQ(levels[0].title, c.title) << c.file;
    }

    // Levels one after the other with no blank line between them: the
    // fields under a board are its own, the number line belongs to the next.
    const std::string two = test::read_file(SOUKO_PUZZLES "/sokevo/sokevo-1.xsb") +
                            test::read_file(SOUKO_PUZZLES "/grigrstar/grigrstar-1.xsb") +
                            test::read_file(SOUKO_PUZZLES "/microban/microban-44.xsb");
    const auto levels = tools::parse_xsb(two, 7);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].title, "Claire");
    EXPECT_EQ(levels[1].title, "Star forces");
    EXPECT_EQ(levels[2].title, "'Duh!'");
    EXPECT_EQ(levels[0].number, 7);
    EXPECT_EQ(levels[2].number, 9);
    EXPECT_EQ(levels[2].rows, (std::vector<std::string>{"#####", "#@$.#", "#####"}));
}

TEST(ToolsImport, RunLengthEncodedRowsReadLikeThePlainOnes) {
    test::TempDir dir;
    const std::string expected = "; 1\r\n" + fixture("microban-1.dat");
    // Microban 1: all rows on one line with '|' between them; then one row
    // a line with counts; then counts of two digits around the board.
    const std::string collection =
        "; 1\n4#|#-.#|#--3#|#*@2-#|#2-$-#|#--3#|4#\n\n"
        "; 1\n4#\n#-.#\n#2-3#\n#*@2-#\n#2-$-#\n#2-3#\n4#\n\n"
        "; 1\n10-4#\n10-#-.#\n10-#2-3#\n10-#*@2-#\n10-#2-$-#\n10-#2-3#\n10-4#|\n";
    dir.write("rle.xsb", collection);
    const test::RunResult r = import(dir, {"-q", "rle.xsb"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(dir.read("rle-" + std::to_string(n) + ".dat"), expected) << n;
}

TEST(ToolsImport, RefusedLevelsAreReportedAndSkippedAndTheOthersWritten) {
    test::TempDir dir;
    // Microban 1 spoilt in each way the import refuses, the good one
    // between them.
    const std::string collection =
        "Title: wide\n####\n# .#\n#  ###\n#*@  #\n#  $ #\n#  ############\n###############\n\n"  // 15 wide
        "Title: tall\n####\n# .#\n#  #\n#  #\n#  #\n#  ###\n#*@  #\n#  $ #\n#  ###\n####\n\n"    // 10 tall
        "; 3\n" +
        std::string(microban_1) +
        "\n"
        "Title: open\n####\n# .#\n#  ###\n#*@   \n#  $ #\n#  ###\n####\n\n"  // gap in a wall
        "Title: no man\n####\n# .#\n#  ###\n#* $ #\n#  $ #\n#  ###\n####\n\n"
        "Title: two men\n####\n# .#\n#  ###\n#*@ @#\n#  $ #\n#  ###\n####\n\n"
        "Title: goals\n####\n# .#\n#  ###\n#*@ .#\n#  $ #\n#  ###\n####\n";
    dir.write("spoilt.xsb", collection);
    const test::RunResult r = import(dir, {"spoilt.xsb"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "./spoilt-3.dat\n");
    EXPECT_EQ(
        r.err,
        "spoilt 1 \"wide\": skipped, too big: 15 x 7 cells, walls included; the board holds 14 x 9\n"
        "spoilt 2 \"tall\": skipped, too big: 6 x 10 cells, walls included; the board holds 14 x 9\n"
        "spoilt 4 \"open\": skipped, not enclosed: the man at row 4, column 3 reaches beyond the walls\n"
        "spoilt 5 \"no man\": skipped, no man\n"
        "spoilt 6 \"two men\": skipped, 2 men\n"
        "spoilt 7 \"goals\": skipped, fewer boxes than goals: 2 boxes, 3 goals\n"
        "spoilt: 7 levels, 1 written, 6 skipped\n");
    EXPECT_EQ(dir.read("spoilt-3.dat"), "; 3\r\n" + fixture("microban-1.dat"));
    for (const int n : {1, 2, 4, 5, 6, 7})
        EXPECT_FALSE(dir.exists("spoilt-" + std::to_string(n) + ".dat")) << n;
}

TEST(ToolsImport, ABoxOrGoalOutsideTheWallsIsNotEnclosed) {
    const struct {
        std::vector<std::string> rows;
        const char* reason;
    } cases[] = {
        {{"#####", "#@$.#", "#####", "  $"},
         "not enclosed: a box at row 4, column 3 reaches beyond the walls"},
        {{"#####", "#@$.#", "#####  ."}, "not enclosed: a goal at row 3, column 8 reaches beyond the walls"},
    };
    for (const auto& c : cases) {
        tools::XsbLevel level;
        level.rows = c.rows;
        const tools::Conversion conv = tools::convert_level(level);
        EXPECT_EQ(conv.fault, tools::LevelFault::open);
        EXPECT_EQ(conv.reason, c.reason);
    }
}

TEST(ToolsImport, TitlesAreCutToTheCommentLineAtACharacterBoundary) {
    test::TempDir dir;
    const std::string ascii(100, 'a');
    // 75 ASCII bytes, then "é" in UTF-8 (2 bytes) across the 76-byte cut.
    const std::string utf8 = std::string(75, 'b') + "\xc3\xa9" + "cc";
    // The same text in Latin-1: one byte a character, cut after 76 bytes.
    const std::string latin1 = std::string(75, 'b') + "\xe9" + "cc";
    // A Ctrl-Z in a title would end the puzzle file for the reader.
    const std::string ctrl_z = std::string("ab\x1a") + "cd";
    std::string collection;
    for (const std::string& title : {ascii, utf8, latin1, ctrl_z})
        collection += "Title: " + title + "\n" + microban_1 + "\n";
    const test::RunResult r = import(dir, {"-q", "-n", "cut", "-"}, collection);
    EXPECT_EQ(r.code, 0) << r.err;

    const std::string expected_comment[] = {
        "; " + std::string(76, 'a'),
        "; " + std::string(75, 'b'),
        "; " + std::string(75, 'b') + "\xe9",
        "; ab cd",
    };
    for (int n = 1; n <= 4; ++n) {
        const std::string text = dir.read("cut-" + std::to_string(n) + ".dat");
        EXPECT_EQ(text, expected_comment[n - 1] + "\r\n" + fixture("microban-1.dat")) << n;
        EXPECT_LE(text.find('\r'), tools::comment_line_max) << n;
        expect_reader_takes(text);
    }

    // The solver itself solves the level behind the longest comment line.
    test::TempDir run;
    run.write("SOUKO.DAT", dir.read("cut-1.dat"));
    const test::RunResult solved = test::run_souko(run.path());
    EXPECT_EQ(solved.code, 0);
    const test::Replay replay = test::replay(fixture("microban-1.dat"), run.read("TRACE.DAT"));
    EXPECT_TRUE(replay.solved) << replay.error;
}

TEST(ToolsImport, NeverOverwritesAFileUnlessForced) {
    test::TempDir dir;
    dir.write("microban.xsb", fixture("microban-1.xsb") + "\n" + fixture("microban-2.xsb"));
    dir.write("microban-1.dat", "mine");

    const test::RunResult kept = import(dir, {"microban.xsb"});
    EXPECT_EQ(kept.code, 1);
    EXPECT_EQ(kept.out, "./microban-2.dat\n");
    EXPECT_EQ(kept.err,
              "microban 1 \"1\": skipped, ./microban-1.dat exists (--force overwrites it)\n"
              "microban: 2 levels, 1 written, 1 skipped\n");
    EXPECT_EQ(dir.read("microban-1.dat"), "mine");

    const test::RunResult again = import(dir, {"microban.xsb"});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(dir.read("microban-1.dat"), "mine");

    const test::RunResult forced = import(dir, {"--force", "microban.xsb"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(dir.read("microban-1.dat"), "; 1\r\n" + fixture("microban-1.dat"));
    EXPECT_EQ(dir.read("microban-2.dat"), "; 2\r\n" + fixture("microban-2.dat"));
}

TEST(ToolsImport, StandardInputNamesAndNumbers) {
    test::TempDir dir;
    const test::RunResult plain = import(dir, {}, fixture("microban2-1.xsb"));
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "./level-1.dat\n");
    EXPECT_EQ(dir.read("level-1.dat"), "; 1\r\n" + fixture("microban2-1.dat"));

    const test::RunResult named =
        import(dir, {"--name", "microban2", "--start", "70"}, fixture("microban2-1.xsb"));
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(named.out, "./microban2-70.dat\n");
}

TEST(ToolsImport, BadCommandLinesAndInputs) {
    test::TempDir dir;
    dir.write("notes.txt", "Just notes, no board.\n12\n");
    fs::create_directory(dir.file("levels"));
    const struct {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{"--bogus"}, 2, "souko-import: unknown option --bogus\n(souko-import --help shows the options)\n"},
        {{"-s", "x"},
         2,
         "souko-import: --start takes a number: x\n(souko-import --help shows the options)\n"},
        {{"-o"}, 2, "souko-import: missing folder after -o\n(souko-import --help shows the options)\n"},
        {{"-n", "a/b", "x"},
         2,
         "souko-import: a collection name is not empty and holds no '/': a/b\n"
         "(souko-import --help shows the options)\n"},
        {{"missing.xsb"}, 2, "souko-import: cannot read missing.xsb: No such file or directory\n"},
        {{"levels"},
         2,
         "souko-import: levels is a folder, not a collection file\n(give a collection file, such as "
         "levels/NAME.xsb)\n"},
        // What a level is, when the file holds none.
        {{"notes.txt"}, 1, nullptr},
        // A folder that cannot be made: a file stands in its way.
        {{"-o", "notes.txt/levels", "-"},
         2,
         "level: cannot make the folder notes.txt/levels: Not a directory\n"
         "level: 1 levels, 0 written, 0 skipped\n"},
    };
    for (const auto& c : cases) {
        const test::RunResult r = import(dir, c.args, fixture("microban-1.xsb"));
        EXPECT_EQ(r.code, c.code) << c.args[0];
        if (c.err) {
            EXPECT_EQ(r.err, c.err) << c.args[0];
        }
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    const test::RunResult help = import(dir, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Exit code: 0 every level written"), std::string::npos);
}

// A file without a level: what a level looks like, with an example that
// is one, and exit code 1, nothing written.
TEST(ToolsImport, AFileWithoutALevelIsToldWhatALevelIs) {
    test::TempDir dir;
    dir.write("notes.txt", "Just notes, no board.\n12\n");
    const std::string form =
        "A level is its board, a row a line: '#' wall, ' ' floor, '.' goal, '$' box,\n"
        "'*' box on goal, '@' man, '+' man on goal. For example:\n"
        "    #####\n"
        "    #@$.#\n"
        "    #####\n";
    EXPECT_EQ(form, tools::level_form_text);
    const struct {
        std::vector<std::string> args;
        std::string input, where;
    } cases[] = {
        {{"notes.txt"}, "", "notes.txt"},
        {{}, "", "standard input"},
        {{"-"}, "; only a title\n\nTitle: none\n", "standard input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const test::RunResult r = import(dir, c.args, c.input);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "souko-import: no level found in " + c.where + "\n" + form +
                             "(souko-import --help says more)\n");
    }
    EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{"notes.txt"}));

    // The example, taken as it is shown, is a level.
    std::string example;
    for (std::size_t at = form.find("\n    "); at != std::string::npos; at = form.find("\n    ", at + 1))
        example += form.substr(at + 5, form.find('\n', at + 1) - at - 4);
    EXPECT_EQ(example, "#####\n#@$.#\n#####\n");
    const test::RunResult level = import(dir, {"-n", "example"}, example);
    EXPECT_EQ(level.code, 0) << level.err;
    EXPECT_EQ(level.out, "./example-1.dat\n");
}

TEST(ToolsImport, MakesTheOutputFolderWhenItIsMissing) {
    test::TempDir dir;
    dir.write("microban.xsb", fixture("microban-1.xsb") + "\n" + fixture("microban-2.xsb"));
    // As the README shows it, and a folder two levels down.
    for (const std::string out : {"levels", "deep/er/levels"}) {
        SCOPED_TRACE(out);
        const test::RunResult r = import(dir, {"-o", out, "microban.xsb"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, out + "/microban-1.dat\n" + out + "/microban-2.dat\n");
        EXPECT_EQ(r.err, "microban: 2 levels, 2 written, 0 skipped\n");
        EXPECT_EQ(dir.read(out + "/microban-2.dat"), "; 2\r\n" + fixture("microban-2.dat"));
    }
    // No level to write: no folder is made.
    dir.write("notes.txt", "Just notes.\n");
    EXPECT_EQ(import(dir, {"-o", "empty", "notes.txt"}).code, 1);
    EXPECT_FALSE(dir.exists("empty"));
}

TEST(ToolsImport, ATabInABoardRowIsFloorUpToTheNextMultipleOfEightColumns) {
    // The same 10 x 3 board (the box pushed right six times onto the goal at
    // column 8) written with tabs in different places; in the last two the
    // tabs move it.
    const std::vector<std::string> rows{"##########", "#@$     .#", "##########"};
    const struct {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"##########\n#@$\t.#\n##########\n", rows},      // the tab from column 3 to 8
        {"##########\n#@$    \t.#\n##########\n", rows},  // from column 7 to 8
        {"##########|#@$ \t.#\n##########\n", rows},      // after '|', columns count from 0
        {"\t##########\n\t#@$\t.#\n\t##########\n",       // a tab before every row
         {"        ##########", "        #@$     .#", "        ##########"}},
        {"##########\n#@$     \t.#\n##########\n",  // from column 8 to 16
         {rows[0], "#@$             .#", rows[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const auto levels = tools::parse_xsb(c.text);
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels[0].rows, c.rows);
    }
    // A count before a tab makes no board line.
    std::vector<std::string> out;
    EXPECT_FALSE(tools::decode_board_line("#3\t#", out));

    // End to end: a collection written with tabs imports to the board it shows.
    test::TempDir dir;
    dir.write("tabs.xsb", "Title: tabs\n\t##########\n\t#@$\t.#\n\t##########\n");
    const test::RunResult r = import(dir, {"-q", "tabs.xsb"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.read("tabs-1.dat"),
              "; tabs\r\n" + test::puzzle_text({"##########", "#@$     .#", "##########"}));
    // The solver solves it in six pushes.
    test::TempDir run;
    run.write("SOUKO.DAT", dir.read("tabs-1.dat"));
    EXPECT_EQ(test::run_souko(run.path()).code, 0);
    EXPECT_EQ(test::replay(dir.read("tabs-1.dat"), run.read("TRACE.DAT")).pushes, 6);
}

TEST(ToolsImport, AByteOrderMarkAtTheStartIsDropped) {
    test::TempDir dir;
    const std::string bom = "\xef\xbb\xbf";
    // Before a title line, and right before the first board row.
    dir.write("titled.xsb", bom + "; 1\n" + microban_1);
    dir.write("bare.xsb", bom + microban_1);
    const test::RunResult r = import(dir, {"-q", "titled.xsb", "bare.xsb"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "titled: 1 levels, 1 written, 0 skipped\nbare: 1 levels, 1 written, 0 skipped\n");
    EXPECT_EQ(dir.read("titled-1.dat"), "; 1\r\n" + fixture("microban-1.dat"));
    EXPECT_EQ(dir.read("bare-1.dat"), "; bare 1\r\n" + fixture("microban-1.dat"));
}

TEST(ToolsImport, LevelsNamedByTheLineAboveTheirBoardKeepTheirNames) {
    test::TempDir dir;
    // As souko-batch --solutions writes them: a name line right above each
    // board, a Title: field under some; one level too big to import.
    const std::string text = "Boring-2\n" + std::string(microban_1) + "Title: 1\n\nSolution\nlrR\n\n" +
                             "duh\n#####\n#@$.#\n#####\n\nwide\n################\n#@$.           #\n"
                             "################\n";
    dir.write("all.sok", text);
    const test::RunResult r = import(dir, {"-o", "out", "all.sok"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "out/Boring-2.dat\nout/duh.dat\n");
    EXPECT_EQ(r.err,
              "wide \"wide\": skipped, too big: 16 x 3 cells, walls included; the board holds 14 x 9\n"
              "all: 3 levels, 2 written, 1 skipped\n");
    EXPECT_EQ(dir.read("out/Boring-2.dat"), "; 1\r\n" + fixture("microban-1.dat"));
    EXPECT_EQ(dir.read("out/duh.dat"), "; duh\r\n" + fixture("microban-44.dat"));

    // --name and --start number the levels as they stand.
    const test::RunResult numbered = import(dir, {"-o", "n", "--name", "set", "all.sok"});
    EXPECT_EQ(numbered.out, "n/set-1.dat\nn/set-2.dat\n");
    const test::RunResult started = import(dir, {"-o", "s", "--start", "5", "all.sok"});
    EXPECT_EQ(started.out, "s/all-5.dat\ns/all-6.dat\n");
}

// Where a level stands in its file: from its name line (its first row when
// it has none) to the last of its own lines, the fields under its board and
// its solutions; the notes after them go with the next level.
TEST(ToolsImport, EachLevelKnowsItsOwnLinesInTheFile) {
    const std::string text =
        "; notes\n\nfirst\n#####\n#@$.#\n#####\nTitle: One\nComment:\nits own\nComment-End:\n\n"
        "Solution (1 moves)\nR\n\n; a note of the next\n#####\n#@$.#\n#####\n\n; the end\n"
        "#####|#@$.#|#####\nSolution: R";
    const std::vector<tools::XsbLevel> levels = tools::parse_xsb(text);
    ASSERT_EQ(levels.size(), 3u);
    const std::pair<int, int> lines[] = {{3, 13}, {16, 18}, {21, 22}};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(levels[i].first_line, lines[i].first) << i;
        EXPECT_EQ(levels[i].last_line, lines[i].second) << i;
    }
}

// Onto a full disk no part of a puzzle file stays, not even an empty one
// that the next run would skip as existing: with room again, it writes the
// file.
TEST(ToolsImport, OnAFullDiskNoPartOfAFileStaysAndTheNextRunWritesIt) {
    REQUIRE_MOUNT_NAMESPACE();
    test::TempDir dir, mount_point;
    dir.write("mini.xsb", fixture("microban-1.xsb"));
    const test::RunResult r = test::with_tmpfs(mount_point.path(), "size=64k", [&] {
        const std::string out = mount_point.path() + "/levels";
        fs::create_directory(out);
        test::fill_up(mount_point.path(), 0);
        const test::RunResult full =
            test::run_program(import_bin, {import_bin, "-o", out, "mini.xsb"}, dir.path());
        std::printf("%d|%s|%s|", full.code, full.out.c_str(), full.err.c_str());
        for (const auto& e : fs::directory_iterator(out)) std::printf(" %s", e.path().filename().c_str());
        fs::remove(mount_point.path() + "/filler");
        const test::RunResult again =
            test::run_program(import_bin, {import_bin, "-o", out, "mini.xsb"}, dir.path());
        std::printf("|%d|%s", again.code, test::read_file(out + "/mini-1.dat").c_str());
    });
    const std::string out = mount_point.path() + "/levels";
    EXPECT_EQ(r.out, "2||mini 1 \"1\": cannot write " + out + "/mini-1.dat: No space left on device\n" +
                         "mini: 1 levels, 0 written, 0 skipped\n||0|; 1\r\n" + fixture("microban-1.dat"));
}

// --force overwrites a file of this user's; in a folder others can write
// to it follows no link planted there, and what it names is left alone.
TEST(ToolsImport, ForceFollowsNoLinkPlantedInAFolderOthersCanWriteTo) {
    test::TempDir dir;
    dir.write("mini.xsb", fixture("microban-1.xsb"));
    dir.write("victim", "precious\n");
    fs::create_directory(dir.file("shared"));
    chmod(dir.file("shared").c_str(), 01777);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("shared/mini-1.dat").c_str()), 0);
    const test::RunResult r = import(dir, {"--force", "-o", "shared", "mini.xsb"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "mini 1 \"1\": cannot write shared/mini-1.dat: it is a link, in a folder that other users can "
              "write to\nmini: 1 levels, 0 written, 0 skipped\n");
    EXPECT_EQ(dir.read("victim"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(dir.file("shared/mini-1.dat")));
}
