// Text laid out for a terminal of 80 columns: the table of a run's puzzles
// and its summary lines, broken between pieces so that no figure is parted
// from its unit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tools {

/// Columns of the screen that a table and a summary fit in.
inline constexpr std::size_t screen_width = 80;

/// "12.34 s": a time in seconds, one piece that never breaks.
std::string seconds_text(double seconds);

/// The pieces, a space between two, on lines of at most screen_width
/// columns broken between pieces; the first line indented by first_indent,
/// the others by four. Every line ends in a line end.
std::string wrapped_text(const std::vector<std::string>& pieces, std::size_t first_indent = 0);

/// The words of text, split at its spaces.
std::vector<std::string> words(const std::string& text);

/// A table: rows[0] the heads, each row the same number of cells, the first
/// a name (left-aligned), then `labels` labels (left-aligned), then figures
/// (right-aligned), the last a note that is not aligned. The names column
/// is as wide as the longest name that fits within screen_width beside the
/// others; a longer name stands on a line of its own above its row. A note
/// that does not fit on its row goes under it, indented by four. With
/// over_counts, the two pairs of figures after the labels are headed by
/// "solver" and "optimised" on a line above the heads.
std::string table_text(const std::vector<std::vector<std::string>>& rows, bool over_counts,
                       std::size_t labels = 1);

/// The figures of a summary line: a collection, or all of a run.
struct SummaryFigures {
    std::string name;
    int puzzles = 0;
    double seconds = 0;
    /// How many ended each way, in the order given: (count, label).
    std::vector<std::pair<int, std::string>> outcomes;
    /// The solved ones by the program that solved them, (count, program),
    /// after the count of solved; none when empty.
    std::vector<std::pair<int, std::string>> solved_by;
    int skipped = 0;  ///< levels the import skipped
    bool optimised = false;
    long long moves = 0, pushes = 0, best_moves = 0, best_pushes = 0;
    double optimise_seconds = 0;
};

/// "name: N puzzles in T s: a solved (a1 by x, a2 by y), b not solved; c
/// skipped by the import; solutions of M moves and P pushes optimised to M'
/// and P' in T s", wrapped.
std::string summary_text(const SummaryFigures& f);

}  // namespace tools
