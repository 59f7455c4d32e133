// The report of a batch as one HTML page that needs nothing but itself: a
// summary of the outcomes per collection, then every level with its board
// drawn, its facts, and for a solved one a replay of its solution on the
// board. Boards are drawn as they scroll into view, so that a page of
// thousands of levels opens at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tools {

/// One level of the report.
struct ReportLevel {
    std::string name;
    std::string title;           ///< empty when it has none
    std::size_t collection = 0;  ///< index into Report::collections
    /// The board in the common notation ('#' wall, ' ' '-' '_' floor, '.'
    /// goal, '$' box, '*' box on goal, '@' man, '+' man on goal).
    std::vector<std::string> rows;
    std::string outcome;          ///< as the batch's table says it
    std::string engine;           ///< the program that solved it; empty when none did
    int moves = -1, pushes = -1;  ///< of its solution, -1 without one
    double seconds = 0;
    std::string lurd;  ///< its solution in LURD; empty without one
    std::string note;
};

struct Report {
    std::string heading;   ///< the page's title
    std::string subtitle;  ///< a line under it: what was run, and when
    std::vector<std::string> collections;
    /// Every outcome in the order of the summary's columns; those that no
    /// level has are left out of it.
    std::vector<std::string> outcomes;
    std::vector<ReportLevel> levels;
};

/// The page. Texts that are not valid UTF-8 are taken as Latin-1.
std::string report_html(const Report& report);

/// text as a JSON string, quotes included, safe inside a <script> element:
/// '<', '>' and '&' escaped; text that is not valid UTF-8 taken as Latin-1.
std::string json_string(std::string_view text);

/// text with '&', '<', '>' and '"' escaped for HTML, in UTF-8 as above.
std::string html_text(std::string_view text);

}  // namespace tools
