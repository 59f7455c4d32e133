// The batch's table and summary lines within 80 columns at the widest
// figures a run of 5,000 levels can print, and no figure parted from its
// unit where a line breaks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "columns.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void expect_fits_80_columns(const std::string& text) {
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : lines_of(text)) EXPECT_LE(line.size(), 80u) << line;
}

/// The lines of a wrapped text joined again: the result of a layout that
/// loses or adds nothing but its breaks.
std::string joined(const std::string& text) {
    std::string all;
    for (const std::string& line : lines_of(text))
        all += (all.empty() ? "" : " ") + line.substr(line.rfind("    ", 0) == 0 ? 4 : 0);
    return all;
}

/// True when some one line holds piece whole.
bool on_one_line(const std::string& text, const std::string& piece) {
    for (const std::string& line : lines_of(text))
        if (line.find(piece) != std::string::npos) return true;
    return false;
}

// Beyond anything a run prints: solutions under a billion moves and pushes
// (the longest the solver has written is under a million), a day and more
// for one level, numbers up to 5000 in the names.
const std::string widest_count = "999999999";
const std::string widest_time = tools::seconds_text(99999.99);

TEST(ToolsColumns, TheTableFitsAtTheWidestFigures) {
    for (const bool optimised : {false, true}) {
        SCOPED_TRACE(optimised ? "optimised" : "solver's");
        std::vector<std::vector<std::string>> rows{{"puzzle", "outcome", "moves", "pushes"}};
        if (optimised) rows[0].insert(rows[0].end(), {"moves", "pushes"});
        rows[0].insert(rows[0].end(), {"time", "note"});
        for (const std::string label : {"solved", "not solved", "table full", "move stack full", "trail full",
                                        "out of time", "error"}) {
            std::vector<std::string> row{"microcosmos2-5000", label, widest_count, widest_count};
            if (optimised) row.insert(row.end(), {widest_count, widest_count});
            row.insert(row.end(), {widest_time, label == "error" ? "optimiser exit 3: the solution does not "
                                                                   "solve the puzzle, and a note that runs on"
                                                                 : ""});
            rows.push_back(row);
        }
        rows.push_back({"s-1", "solved", "1", "1"});
        if (optimised) rows.back().insert(rows.back().end(), {"1", "1"});
        rows.back().insert(rows.back().end(), {tools::seconds_text(0), ""});
        const std::string text = tools::table_text(rows, optimised);
        expect_fits_80_columns(text);
        // Every figure stands whole on its row, with its unit.
        for (const std::string& piece : {widest_count, widest_time, std::string("move stack full")})
            EXPECT_TRUE(on_one_line(text, "  " + piece)) << piece << "\n" << text;
        EXPECT_TRUE(on_one_line(text, "0.00 s")) << text;
        // Beside four columns of figures a long name stands above its row.
        EXPECT_EQ(text.find("\nmicrocosmos2-5000\n") != std::string::npos, optimised) << text;
        EXPECT_NE(
            text.find("\n    optimiser exit 3: the solution does not solve the puzzle, and a note that\n"
                      "    runs on\n"),
            std::string::npos)
            << text;
    }
}

TEST(ToolsColumns, AShortTableKeepsItsNamesOnTheirRows) {
    const std::string text = tools::table_text({{"puzzle", "outcome", "moves", "pushes", "time", "note"},
                                                {"microban-5", "solved", "27", "6", "0.01 s", ""},
                                                {"stuck", "not solved", "-", "-", "0.00 s", "a note"}},
                                               false);
    EXPECT_EQ(text,
              "puzzle      outcome     moves  pushes    time  note\n"
              "microban-5  solved         27       6  0.01 s\n"
              "stuck       not solved      -       -  0.00 s  a note\n");
}

tools::SummaryFigures widest_summary() {
    tools::SummaryFigures f;
    f.name = "all";
    f.puzzles = 5000;
    f.seconds = 5000 * 99999.99;
    f.outcomes = {{4994, "solved"},  {1, "not solved"},  {1, "table full"}, {1, "move stack full"},
                  {1, "trail full"}, {1, "out of time"}, {1, "error"}};
    f.skipped = 5000;
    f.optimised = true;
    f.moves = f.pushes = f.best_moves = f.best_pushes = 4994LL * 999999999;
    f.optimise_seconds = 5000 * 99999.99;
    return f;
}

TEST(ToolsColumns, TheSummaryFitsAtTheWidestFigures) {
    const std::string sum = "4993999995006";
    const std::string text = tools::summary_text(widest_summary());
    expect_fits_80_columns(text);
    EXPECT_EQ(joined(text),
              "all: 5000 puzzles in 499999950.00 s: 4994 solved, 1 not solved, 1 table full, "
              "1 move stack full, 1 trail full, 1 out of time, 1 error; 5000 skipped by the "
              "import; solutions of " +
                  sum + " moves and " + sum + " pushes optimised to " + sum + " and " + sum +
                  " in 499999950.00 s");
    for (const std::string& piece :
         {std::string("5000 puzzles"), std::string("499999950.00 s"), sum + " moves", sum + " pushes",
          std::string("1 move stack full"), std::string("5000 skipped by the import")})
        EXPECT_TRUE(on_one_line(text, piece)) << piece << "\n" << text;
}

// The line that broke "in 20.44 s" after its figure, and a name that fills
// most of the first line: the break comes before "in", never inside a time.
TEST(ToolsColumns, ATimeIsNeverPartedFromItsUnit) {
    tools::SummaryFigures f;
    f.name = "set";
    f.puzzles = 100;
    f.seconds = 1.5;
    f.outcomes = {{87, "solved"}, {12, "not solved"}, {1, "out of time"}};
    f.optimised = true;
    f.moves = 123;
    f.pushes = 12345;
    f.best_moves = 23456;
    f.best_pushes = 2345;
    f.optimise_seconds = 20.44;
    EXPECT_EQ(tools::summary_text(f),
              "set: 100 puzzles in 1.50 s: 87 solved, 12 not solved, 1 out of time;\n"
              "    solutions of 123 moves and 12345 pushes optimised to 23456 and 2345\n"
              "    in 20.44 s\n");
    f.name = std::string(45, 'c');
    f.outcomes = {{100, "solved"}};
    f.optimised = false;
    EXPECT_EQ(tools::summary_text(f), f.name + ": 100 puzzles in 1.50 s: 100 solved\n");
    f.name = std::string(60, 'c');
    EXPECT_EQ(tools::summary_text(f), f.name + ": 100 puzzles\n    in 1.50 s: 100 solved\n");
    f.name = std::string(70, 'c');
    EXPECT_EQ(tools::summary_text(f), f.name + ":\n    100 puzzles in 1.50 s: 100 solved\n");
}

}  // namespace
