/*
 * Lays out run results as plain text in two forms, a table and a summary. The table is built in
 * two passes over its rows, one to measure the columns and one to print them, and a note too long
 * for its row is split into words and wrapped below. The summary is first gathered as a list of
 * unbreakable pieces and then goes through the same wrapping. Widths are string sizes, counted in
 * bytes.
 */
#include "columns.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tools {

std::string seconds_text(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    return buf;
}

std::string wrapped_text(const std::vector<std::string>& pieces, std::size_t first_indent) {
    std::string text;
    std::string line(first_indent, ' ');
    bool has_piece = false;
    for (const std::string& piece : pieces) {
        // A line of 70 takes a piece of 9, as 70 + 1 + 9 is 80, but not one of 10. A piece wider
        // than the screen still gets a line, since a line without a piece is never broken.
        if (has_piece && line.size() + 1 + piece.size() > screen_width) {
            text += line + "\n";
            line.assign(4, ' ');
            has_piece = false;
        }
        if (has_piece) line += ' ';
        line += piece;
        has_piece = true;
    }
    if (has_piece) text += line + "\n";
    return text;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        // Repeated spaces make empty stretches, which are passed over: "a  b" gives "a" and "b".
        if (end > pos) list.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return list;
}

std::string table_text(const std::vector<std::vector<std::string>>& rows, bool over_counts,
                       std::size_t labels) {
    std::string text;
    // rows must hold at least the heads, and no row may have fewer cells than they do, as cells
    // are read by index without a check.
    const std::size_t columns = rows[0].size() - 1;  // the note is not aligned
    std::vector<std::size_t> width(columns, 0);
    for (const auto& row : rows)
        for (std::size_t c = 1; c < columns; ++c) width[c] = std::max(width[c], row[c].size());
    // The names column as wide as the longest name that fits.
    std::size_t others = 0;
    for (std::size_t c = 1; c < columns; ++c) others += width[c] + 2;
    // With others at 40 the names get 79 - 40 = 39 columns. The comparison comes first because the
    // unsigned subtraction would wrap around.
    const std::size_t room = screen_width - 1 > others ? screen_width - 1 - others : 0;
    // The head of the names column always fits, even when the figures leave no room.
    const std::size_t name_max = std::max(rows[0][0].size(), room);
    for (const auto& row : rows)
        if (row[0].size() <= name_max) width[0] = std::max(width[0], row[0].size());
    if (over_counts) {
        // "solver" over the first figures, "optimised" over the next, each
        // ending where its second column ends.
        std::string over(width[0], ' ');
        for (std::size_t c = 1; c <= labels; ++c) over += std::string(2 + width[c], ' ');
        for (const auto& [label, first] :
             {std::pair<std::string, std::size_t>{"solver", labels + 1}, {"optimised", labels + 3}}) {
            // Each column has two blanks before it: widths 5 and 6 span 15, so "solver" follows 9
            // blanks. This reads four figure columns after the labels, which over_counts therefore
            // requires.
            const std::size_t span = width[first] + 2 + width[first + 1] + 2;
            over += std::string(span - std::min(span, label.size()), ' ') + label;
        }
        text += over + "\n";
    }
    for (const auto& row : rows) {
        std::string name = row[0];
        // Only names above name_max get here; the row below then starts with blanks in place of
        // the name.
        if (name.size() > width[0]) {
            text += name + "\n";
            name.clear();
        }
        std::string line = name + std::string(width[0] - name.size(), ' ');
        for (std::size_t c = 1; c <= labels; ++c)
            line += "  " + row[c] + std::string(width[c] - row[c].size(), ' ');
        for (std::size_t c = labels + 1; c < columns; ++c)
            line += "  " + std::string(width[c] - row[c].size(), ' ') + row[c];
        const std::string& note = row[columns];
        if (!note.empty() && line.size() + 2 + note.size() <= screen_width) {
            text += line + "  " + note + "\n";
        } else {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
            // The heads are told by address, so the loop must go by reference. A head note that
            // does not fit is dropped, not wrapped.
            if (!note.empty() && &row != &rows[0]) text += wrapped_text(words(note), 4);
        }
    }
    return text;
}

std::string summary_text(const SummaryFigures& f) {
    // A figure stays with its unit: a line breaks only between the pieces.
    std::vector<std::string> pieces{f.name + ":",
                                    std::to_string(f.puzzles) + (f.puzzles == 1 ? " puzzle" : " puzzles"),
                                    "in " + seconds_text(f.seconds) + ":"};
    for (const auto& [count, label] : f.outcomes) {
        pieces.push_back(std::to_string(count) + " " + label + ",");
        // Only the first outcome, again told by address, can have its count split by program.
        if (&label != &f.outcomes.front().second || count == 0) continue;
        // "95 solved (86 by souko, 9 by souko-solve),": the programs that
        // solved any.
        std::vector<std::string> by;
        for (const auto& [n, program] : f.solved_by)
            if (n > 0) by.push_back(std::to_string(n) + " by " + program + ",");
        if (by.empty()) continue;
        // The comma moves behind the bracket: "95 solved," loses its own, and the last program
        // becomes "9 by souko-solve),".
        pieces.back().pop_back();
        by.front().insert(0, "(");
        by.back().insert(by.back().size() - 1, ")");
        pieces.insert(pieces.end(), by.begin(), by.end());
    }
    // Takes off the comma of the last outcome, or the colon after the time when there are no
    // outcomes.
    pieces.back().pop_back();
    if (f.skipped > 0) {
        // Joined to the piece before it, so that a semicolon never begins a line.
        pieces.back() += ";";
        pieces.push_back(std::to_string(f.skipped) + " skipped by the import");
    }
    if (f.optimised) {
        pieces.back() += ";";
        for (std::string piece : {std::string("solutions of"), std::to_string(f.moves) + " moves",
                                  "and " + std::to_string(f.pushes) + " pushes", std::string("optimised to"),
                                  std::to_string(f.best_moves), "and " + std::to_string(f.best_pushes),
                                  "in " + seconds_text(f.optimise_seconds)})
            pieces.push_back(std::move(piece));
    }
    return wrapped_text(pieces);
}

}  // namespace tools
