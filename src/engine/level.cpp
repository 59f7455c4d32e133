/*
 * Turns board rows into a checked grid and writes a grid back as rows. Parsing checks characters
 * and sizes first, then fills the cells, counts the pieces and floods the floor twice. The first
 * flood, from the man, the boxes and the goals, refuses an open board; the second, from the man
 * alone, decides which cells stay floor. Both use one routine, whose marks and work list belong to
 * the caller. Writing back relies on the wall border that parsing leaves round the grid.
 */
#include "level.h"

#include <algorithm>

namespace engine {

int Level::goal_count() const { return static_cast<int>(std::count(goal.begin(), goal.end(), 1)); }

namespace {

// A character accepted here but given no case of its own in parse_level's switch is taken there as
// floor, so a new kind of cell has to be added in both places.
bool is_cell_char(char c) {
    switch (c) {
    case '#':
    case ' ':
    case '-':
    case '_':
    case '.':
    case '$':
    case '*':
    case '@':
    case '+':
        return true;
    default:
        return false;
    }
}

/// Cells of the grid that a flood over cells that are not wall reaches from
/// the marked starts. Returns the first cell it reaches beyond the rows as
/// written, or -1 when it stays within them.
Cell flood(const Level& level, const std::vector<std::uint8_t>& outside, std::vector<std::uint8_t>& seen,
           std::vector<Cell>& todo) {
    while (!todo.empty()) {
        const Cell c = todo.back();
        todo.pop_back();
        // This test must come before the steps: the border ring is all outside, so no neighbour is
        // ever computed from a border cell and every index stays on the grid.
        if (outside[c]) return c;
        for (int d = 0; d < directions; ++d) {
            const Cell n = c + level.step(d);
            if (!level.wall[n] && !seen[n]) {
                seen[n] = 1;
                todo.push_back(n);
            }
        }
    }
    return -1;
}

}  // namespace

Parsed parse_level(const std::vector<std::string>& rows) {
    Parsed out;
    // A refusal leaves out.level empty, so a caller can tell success by whether the level is
    // there.
    const auto fail = [&out](std::string reason) {
        out.error.reason = std::move(reason);
        return out;
    };
    std::size_t widest = 0;
    for (const std::string& row : rows) {
        widest = std::max(widest, row.size());
        if (widest > static_cast<std::size_t>(max_side))
            return fail("a row is longer than " + std::to_string(max_side) + " cells");
        for (const char c : row)
            if (!is_cell_char(c))
                return fail(std::string("a row holds a character that is not a cell: '") + c + "'");
    }
    // With both sides at most 250, the grid with its border has at most 252 * 252 = 63,504 cells,
    // which keeps a cell index within 16 bits.
    if (rows.size() > static_cast<std::size_t>(max_side))
        return fail("more than " + std::to_string(max_side) + " rows");
    if (rows.empty() || widest == 0) return fail("no board rows");

    Level level;
    level.width = static_cast<int>(widest) + 2;
    level.height = static_cast<int>(rows.size()) + 2;
    const std::size_t cells = static_cast<std::size_t>(level.width) * static_cast<std::size_t>(level.height);
    level.wall.assign(cells, 0);
    level.goal.assign(cells, 0);
    std::vector<std::uint8_t> box(cells, 0), outside(cells, 0);
    int men = 0, boxes = 0, goals = 0;
    for (int y = 0; y < level.height; ++y)
        for (int x = 0; x < level.width; ++x) {
            const Cell c = y * level.width + x;
            // Rows may differ in length: with a widest row of 5, a row of 3 has its cells at x = 4
            // and 5 outside, just like the border.
            const bool inside = y >= 1 && y <= static_cast<int>(rows.size()) && x >= 1 &&
                                x <= static_cast<int>(rows[static_cast<std::size_t>(y - 1)].size());
            outside[c] = !inside;
            const char ch =
                inside ? rows[static_cast<std::size_t>(y - 1)][static_cast<std::size_t>(x - 1)] : ' ';
            switch (ch) {
            case '#':
                level.wall[c] = 1;
                break;
            case '.':
                level.goal[c] = 1;
                ++goals;
                break;
            case '$':
                box[c] = 1;
                ++boxes;
                break;
            case '*':
                box[c] = 1;
                level.goal[c] = 1;
                ++boxes;
                ++goals;
                break;
            case '@':
                level.man = c;
                ++men;
                break;
            case '+':
                level.man = c;
                level.goal[c] = 1;
                ++men;
                ++goals;
                break;
            default:
                break;
            }
        }
    if (men == 0) return fail("no man ('@' or '+')");
    if (men > 1) return fail("more than one man (" + std::to_string(men) + ")");
    if (goals == 0) return fail("no goal");
    if (boxes < goals)
        return fail("fewer boxes (" + std::to_string(boxes) + ") than goals (" + std::to_string(goals) + ")");
    if (boxes > max_boxes) return fail("more than " + std::to_string(max_boxes) + " boxes");

    // Closed: no floor around the man, a box or a goal reaches past the
    // rows as written.
    std::vector<std::uint8_t> seen(cells, 0);
    std::vector<Cell> todo;
    // Boxes and goals are starts too, so a room the man cannot enter is also refused when it is
    // open.
    for (Cell c = 0; c < static_cast<Cell>(cells); ++c)
        if (box[c] || level.goal[c] || c == level.man) {
            seen[c] = 1;
            todo.push_back(c);
        }
    // The border shifts the written rows and columns by one, so the quotient and remainder count
    // from 1: at width 7, cell 23 is row 3, column 2.
    if (const Cell hole = flood(level, outside, seen, todo); hole >= 0)
        return fail("not closed: the floor reaches past the walls at row " +
                    std::to_string(hole / level.width) + ", column " + std::to_string(hole % level.width));
    std::fill(seen.begin(), seen.end(), 0);
    seen[level.man] = 1;
    todo.push_back(level.man);
    flood(level, outside, seen, todo);

    // What the man can never reach is wall from now on.
    for (Cell c = 0; c < static_cast<Cell>(cells); ++c) {
        // The border and the cells past short rows are still unmarked floor here, so this step is
        // also what makes them wall.
        if (seen[c] || level.wall[c]) continue;
        // Tested before the marks are cleared below; a goal with a box already on it is not
        // counted, as it stays covered.
        if (level.goal[c] && !box[c]) ++level.unreachable_goals;
        level.wall[c] = 1;
        level.goal[c] = 0;
        box[c] = 0;
    }
    // Scanning by index gives the increasing order that Level::boxes promises.
    for (Cell c = 0; c < static_cast<Cell>(cells); ++c)
        if (box[c]) level.boxes.push_back(c);
    out.level = std::move(level);
    return out;
}

std::vector<std::string> level_rows(const Level& level) {
    std::vector<std::string> rows;
    std::vector<std::uint8_t> box(static_cast<std::size_t>(level.cells()), 0);
    for (const Cell b : level.boxes) box[b] = 1;
    for (int y = 1; y < level.height - 1; ++y) {
        std::string row;
        for (int x = 1; x < level.width - 1; ++x) {
            const Cell c = y * level.width + x;
            char ch = ' ';
            if (level.wall[c]) {
                // A wall shows only where it touches the floor, corners included.
                bool touches = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Both loops above skip the border, so all eight neighbours lie on the
                        // grid.
                        const Cell n = c + dy * level.width + dx;
                        if (!level.wall[n]) touches = true;
                    }
                ch = touches ? '#' : ' ';
            } else if (c == level.man) {
                ch = level.goal[c] ? '+' : '@';
            } else if (box[c]) {
                ch = level.goal[c] ? '*' : '$';
            } else if (level.goal[c]) {
                ch = '.';
            }
            row += ch;
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        // Blank rows are dropped only at the top and bottom; one in between stays as an empty
        // string, and leading spaces stay so that columns line up.
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    while (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    return rows;
}

}  // namespace engine
