/*
 * Reads text collections of box-pushing levels, turns levels into boards and writes boards back as
 * text. Lines pass one at a time through XsbParser, which sorts them into board rows, solution
 * lines and other notes. It holds a level back until the next board or finish(), because its title
 * and solutions may stand below it, and then hands it to a callback that can stop the reading.
 * warehouse_of checks a level by flooding from its pieces, and the result becomes a fixed-size
 * puzzle or a larger board. The writers lay text out so that the parser can read it back.
 */
#include "xsb.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>

namespace tools {

namespace {

/// Longest row a run-length count may build; far beyond any board, and a
/// bound on what a hostile count can allocate.
constexpr std::size_t row_max = 4096;

// Digits, '|' and tabs are not listed: is_board_line and decode_board_line handle them before they
// ask here, so a new cell character must not clash with those.
constexpr bool is_cell_char(char c) {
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

// XsbParser::add_row spells the same set as " -_" when it measures a row. The two must agree, or
// the span it records differs from the picture warehouse_of finds.
constexpr bool is_floor_char(char c) { return c == ' ' || c == '-' || c == '_'; }

/// Columns of a tab stop: a tab in a board row is floor up to the next
/// multiple of 8, as the row shows in a text editor.
constexpr std::size_t tab_width = 8;

/// The byte-order mark some editors put at the start of a UTF-8 file.
constexpr std::string_view utf8_bom = "\xef\xbb\xbf";

// The result is a view into s, so it lives no longer than the text behind s.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

/// A "Key: value" note line: a letter, then letters, digits, spaces, '-' or
/// '_', then a colon. key receives the key in lower case, value the rest.
bool split_field(std::string_view line, std::string& key, std::string_view& value) {
    if (line.empty() || !std::isalpha(static_cast<unsigned char>(line[0]))) return false;
    std::size_t i = 1;
    while (i < line.size()) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (!(std::isalnum(c) || c == ' ' || c == '-' || c == '_')) break;
        ++i;
    }
    // The scan stops at the first character a key cannot hold, and that must be the colon. "Title
    // : A" passes with key "title", since blanks before the colon are trimmed; "a,b: c" stops at
    // the comma and is no field.
    if (i == line.size() || line[i] != ':') return false;
    key.clear();
    for (const char c : trim(line.substr(0, i)))
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    value = trim(line.substr(i + 1));
    return true;
}

struct Note {
    std::string_view text;
    int line = 0;           ///< its line in the file, from 1
    bool field = false;     ///< a "Key: value" line or a line of a Comment block
    bool title = false;     ///< a Title: field; text is then its value
    bool solution = false;  ///< a line of a solution section
};

/// The title a note line gives when it stands before a board: without the
/// ';' of a comment and without surrounding blanks.
std::string_view note_title(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.front() == ';') text.remove_prefix(1);
    return trim(text);
}

/// The length of the word "Solution" (any case) that begins line after
/// its leading blanks, with an optional "/Variant" and an optional ':' after
/// it; 0 when the line does not begin with the word.
std::size_t solution_word(std::string_view line) {
    constexpr std::string_view word = "solution";
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // i is at most line.size() here, so the unsigned subtraction cannot wrap, and the test keeps
    // std::equal inside the line.
    if (line.size() - i < word.size() ||
        !std::equal(word.begin(), word.end(), line.begin() + static_cast<std::ptrdiff_t>(i),
                    [](char w, char c) { return std::tolower(static_cast<unsigned char>(c)) == w; }))
        return 0;
    i += word.size();
    if (i < line.size() && line[i] == '/') {
        ++i;
        while (i < line.size() && std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
    }
    // Blanks after the word count only when a colon follows them. "Solution/Ab : lr" gives 13,
    // past the colon, while "Solution lr" gives 8 and leaves " lr" to the caller.
    std::size_t colon = i;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    if (colon < line.size() && line[colon] == ':') i = colon + 1;
    return i;
}

/// True when text is moves in LURD: its letters, run-length counts and
/// blanks, with one letter at least.
bool is_lurd(std::string_view text) {
    bool letter = false;
    for (const char c : text) {
        // strchr also finds the terminator of its string, so a zero byte in the text would pass as
        // a letter without the second test.
        if (std::strchr("lurdLURD", c) != nullptr && c != '\0')
            letter = true;
        else if (!(std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\t'))
            return false;
    }
    return letter;
}

/// The name a note line right above a board gives, or an empty text.
std::string name_of(const Note& note) {
    const std::string_view text = trim(note.text);
    // A field or a solution line often stands right above a board too, and must not become its
    // name.
    if (note.field || note.solution || text.empty() || text.size() > level_name_max) return {};
    if (text.front() == ';' || text.front() == '.' || text.front() == '-' || text.starts_with("::"))
        return {};
    // A bare number such as "12" gives no name, but "12a" does. The loop also refuses blanks,
    // control characters and '/', so a name is one word.
    bool digits_only = true;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/') return {};
        digits_only = digits_only && std::isdigit(u);
    }
    return digits_only ? std::string{} : std::string(text);
}

}  // namespace

// Checks lead bytes and the form of the bytes that follow them. cut_text relies on it before it
// steps back to the start of a character.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        // The bytes 0x80 to 0xbf cannot begin a character, and 0xc0 and 0xc1 would only begin
        // overlong forms, so both ranges fall through to the refusal.
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            extra = 1;
        else if (c >= 0xe0 && c <= 0xef)
            extra = 2;
        else if (c >= 0xf0 && c <= 0xf4)
            extra = 3;
        else
            return false;
        // i + extra is the index of the character's last byte and must exist before the loop reads
        // it. With i = 1, extra = 2 and size 3 that index is 3, so the text is cut short and
        // refused.
        if (i + extra >= s.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// A count must be followed by a cell character: "3#" is a row, while "3|" and "#3" are not. A wall
// is required as well, so a note line of dashes or dots is not taken for a board, and a row
// without a wall ends the board it stands in.
bool is_board_line(std::string_view line) {
    if (is_blank(line)) return false;
    bool counted = false, wall = false;
    for (const char c : line) {
        if (c >= '0' && c <= '9') {
            counted = true;
        } else if (c == '|' || c == '\t') {
            if (counted) return false;
        } else if (is_cell_char(c)) {
            wall = wall || c == '#';
            counted = false;
        } else {
            return false;
        }
    }
    return !counted && wall;
}

bool decode_board_line(std::string_view line, const std::function<void(std::string&& row)>& take) {
    // The whole line is checked before the first row is delivered, so a false result means that
    // take was not called.
    if (!is_board_line(line)) return false;
    // One row at a time: a line of many short run-length rows never stands
    // expanded whole.
    std::string row;
    std::size_t count = 0;
    bool counted = false, open = true;  // open: the row after the last '|' has begun
    for (const char c : line) {
        if (c >= '0' && c <= '9') {
            // Clamping at each digit keeps the product small: 99999 runs 9, 99, 999, 4096, 4096,
            // and the largest value before a clamp is 40969.
            count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(c - '0'), row_max);
            counted = true;
        } else if (c == '|') {
            // take may have moved the row out or left it alone; clear() gives an empty row in both
            // cases. Two bars in a row deliver an empty row.
            take(std::move(row));
            row.clear();
        } else if (c == '\t') {
            // A row of 3 cells is filled to 8, and one of 8 to 16. At row_max the stop equals the
            // size and nothing is added.
            const std::size_t stop = std::min(row_max, (row.size() / tab_width + 1) * tab_width);
            if (row.size() < stop) row.append(stop - row.size(), ' ');
        } else {
            const std::size_t n = counted ? count : 1;
            // The row gets no more than the room left: with 4090 cells, a count of 10 adds 6. The
            // inner min keeps the unsigned subtraction from wrapping.
            row.append(std::min(n, row_max - std::min(row_max, row.size())), c);
            count = 0;
            counted = false;
        }
        open = c != '|';
    }
    // A '|' at the end of a line closes its row and opens none.
    if (open) take(std::move(row));
    return true;
}

// Rows are appended; what rows held before stays.
bool decode_board_line(std::string_view line, std::vector<std::string>& rows) {
    return decode_board_line(line, [&rows](std::string&& row) { rows.push_back(std::move(row)); });
}

// ---------------------------------------------------------------------------
// XsbParser

XsbParser::XsbParser(const std::function<bool(XsbLevel&&)>& take, int first_number)
    : take_(take), next_number_(first_number) {}

// Keeps three candidates for a title, which emit() later ranks: the first Title: field since the
// last blank line, the last plain note, and the last Title: field of all. A blank line inside a
// Comment block counts as a field and so does not end the paragraph.
void XsbParser::Notes::add(std::string_view text, int line, bool field, bool title, bool solution) {
    // The last paragraph: notes after the last blank line that is no field.
    if (is_blank(text) && !field) has_para_title = false;
    if (title && !has_para_title) {
        para_title = std::string(text);
        has_para_title = true;
    }
    if (title) {
        last_title = std::string(text);
        has_last_title = true;
    }
    if (!field && !solution && !is_blank(text)) {
        const std::string_view t = note_title(text);
        if (!t.empty()) {
            plain_title = std::string(t);
            has_plain_title = true;
        }
    }
    // The last line is copied, not viewed, because the caller may reuse its buffer for the next
    // line. start_board needs its number and text to decide on a name.
    last_line = line;
    last_text = std::string(text);
    last_field = field;
    last_solution = solution;
    any = true;
}

void XsbParser::line(std::string_view text) {
    ++line_number_;
    // The mark must go before the line is classified: its bytes are no cell characters, so a board
    // on the first line would be taken for a note.
    if (line_number_ == 1 && text.starts_with(utf8_bom)) text.remove_prefix(utf8_bom.size());
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (stopped_) return;
    // Inside a Comment block a line that looks like a board row stays a note. Outside one, a board
    // row ends a running solution.
    if (!in_block_ && is_board_line(text)) {
        in_solution_ = false;
        // start_board may hand over the previous level, and the callback may then stop the parser.
        // The rows of this line still land in level_, but have_level_ is false by then, so nothing
        // more is handed over.
        if (!board_open_) start_board();
        decode_board_line(text, [this](std::string&& row) { add_row(std::move(row)); });
        level_.last_line = line_number_;
        return;
    }
    // The board must be closed first, so that the next row after a note or a blank line starts a
    // new level and does not extend this one.
    if (board_open_) end_board();
    note(text);
}

// Must be called after the last line: the last level has no board below it to push it out. It does
// nothing when there was no board.
void XsbParser::finish() {
    if (board_open_) end_board();
    if (have_level_) emit();
}

void XsbParser::start_board() {
    // The previous level goes out first, since emit() reads above_ and the post_ fields, which are
    // overwritten below.
    if (have_level_) emit();
    if (stopped_) return;
    board_open_ = true;
    have_level_ = true;
    level_ = XsbLevel{};
    level_.number = next_number_++;
    first_line_ = line_number_;
    top_ = bottom_ = left_ = right_ = -1;
    row_count_ = 0;
    // What the notes above give: the title of the last paragraph, else of
    // the last plain note, else the last Title: field; the name when the
    // last note stands right above the board.
    if (first_board_) titles_above_ = pre_.has_para_title;
    first_board_ = false;
    above_ = pre_;
    if (pre_.any && pre_.last_line + 1 == first_line_) {
        Note last{pre_.last_text, pre_.last_line, pre_.last_field, false, pre_.last_solution};
        level_.name = name_of(last);
    }
    level_.first_line = level_.name.empty() ? first_line_ : first_line_ - 1;
    // The notes now live in above_. Starting afresh keeps them from giving a title or a name to
    // the next board too.
    pre_ = Notes{};
    post_open_ = !titles_above_;
    post_has_title_ = false;
    post_title_.clear();
    solution_open_ = false;
}

void XsbParser::add_row(std::string&& row) {
    // Counts rows that are later dropped as well, so top_ and bottom_ stay true after the level
    // has become oversize.
    const int r = row_count_++;
    const std::size_t first = row.find_first_not_of(" -_");
    if (first != std::string::npos) {
        const std::size_t last = row.find_last_not_of(" -_");
        if (top_ < 0) top_ = r;
        bottom_ = r;
        // The box around non-floor cells only grows. "  ###" followed by " #####" gives left_ 1
        // and right_ 5, a span of 5 x 2.
        left_ = left_ < 0 ? static_cast<int>(first) : std::min(left_, static_cast<int>(first));
        right_ = std::max(right_, static_cast<int>(last));
    }
    // A level too big for any board keeps its size, not its rows: what it
    // holds is never asked again.
    const bool too_big =
        (top_ >= 0 && (right_ - left_ + 1 > level_side_max || bottom_ - top_ + 1 > level_side_max)) ||
        row_count_ > static_cast<int>(row_max);
    // Once true this stays true for the level, because the box and the row count never shrink. The
    // spans below are still updated, so a refusal can tell the full size.
    if (too_big) {
        level_.rows.clear();
        level_.rows.shrink_to_fit();
        level_.oversize = true;
    }
    if (!level_.oversize) level_.rows.push_back(std::move(row));
    level_.span_width = top_ < 0 ? 0 : right_ - left_ + 1;
    level_.span_height = top_ < 0 ? 0 : bottom_ - top_ + 1;
}

void XsbParser::end_board() { board_open_ = false; }

// Sorts a line into blank, solution, field or plain note, then gives it to the level above, to the
// notes for the board below, or to both. The order matters: a running solution claims lines before
// they are tested as fields.
void XsbParser::note(std::string_view text) {
    bool field = false, title = false, solution = false;
    std::string key;
    std::string_view value;
    // A blank line ends a solution; without one, every following note would be read as part of it.
    if (is_blank(text)) {
        in_solution_ = false;
    } else if (!in_block_ && (in_solution_ || solution_word(text) > 0)) {
        // A solution's lines are none of the level's fields or titles.
        in_solution_ = true;
        solution = true;
    }
    if (!solution) {
        // Each line of the block is a field, the closing comment-end line included, so its text
        // can give neither a plain title nor a name.
        if (in_block_) {
            field = true;
            if (split_field(text, key, value) && key == "comment-end") in_block_ = false;
        } else if (split_field(text, key, value)) {
            field = true;
            // Only an empty value opens a block: "Comment: nice one" is a single field, while
            // "Comment:" alone runs on to comment-end.
            if (key == "comment" && value.empty()) in_block_ = true;
            if (key == "title") {
                title = true;
                text = value;
            }
        }
    }
    // Called for other notes too, since a line that is no solution must close the one being
    // collected.
    if (have_level_) add_solution_line(text, line_number_, solution);
    // Under a board, its own fields end at a line that is no field or at a
    // second Title: field; every other note belongs to the board below.
    if (have_level_ && post_open_) {
        // A blank line is no field, so it also ends the level's own fields: a Title: after it goes
        // to the board below. A second Title: falls through to pre_ in the same way and is not
        // lost.
        if (!field || (title && post_has_title_)) {
            post_open_ = false;
        } else {
            if (title) {
                post_has_title_ = true;
                post_title_ = std::string(text);
            }
            level_.last_line = line_number_;
            return;
        }
    }
    pre_.add(text, line_number_, field, title, solution);
}

// Collects solutions so that places in moves match places in the file: line k of moves, from 0, is
// file line s.line + k, and columns agree.
void XsbParser::add_solution_line(std::string_view text, int line, bool solution) {
    if (!solution) {
        solution_open_ = false;
        return;
    }
    level_.last_line = line;
    const std::size_t word = solution_word(text);
    // A line that begins with the word starts a new solution even when no blank line parts it from
    // the one before.
    if (!solution_open_ || word > 0) {
        XsbSolution s;
        s.line = line;
        const std::string_view rest = text.substr(word);
        // "Solution/A: lurR" has moves after the word: the heading is "Solution/A:" and moves
        // starts with 11 spaces in its place, which keeps the columns. In the other branch the
        // whole line is heading, and a bare newline holds its place.
        if (is_lurd(rest)) {
            s.heading = std::string(trim(text.substr(0, word)));
            s.moves = std::string(word, ' ') + std::string(rest) + "\n";
        } else {
            s.heading = std::string(trim(text));
            s.moves = "\n";
        }
        level_.solutions.push_back(std::move(s));
        solution_open_ = true;
    } else {
        level_.solutions.back().moves += std::string(text) + "\n";
    }
}

void XsbParser::emit() {
    // Cleared before the callback runs, so that neither the next board nor finish() hands the
    // level over twice.
    have_level_ = false;
    std::string_view title = post_has_title_ ? std::string_view(post_title_) : std::string_view();
    // A title from under the board wins. Above it, a Title: in the last paragraph beats a plain
    // note, and a plain note beats a Title: from an earlier paragraph.
    if (!post_has_title_) {
        if (above_.has_para_title)
            title = above_.para_title;
        else if (above_.has_plain_title)
            title = above_.plain_title;
        else if (above_.has_last_title)
            title = above_.last_title;
    }
    level_.title = std::string(trim(title));
    // level_ is moved from after this; start_board replaces it before another level is built.
    if (!take_(std::move(level_))) stopped_ = true;
}

// The callback never stops the parser, so the result holds the levels in file order, numbered
// upwards from first_number.
std::vector<XsbLevel> parse_xsb(std::string_view text, int first_number) {
    std::vector<XsbLevel> levels;
    XsbParser parser(
        [&levels](XsbLevel&& level) {
            levels.push_back(std::move(level));
            return true;
        },
        first_number);
    parser.lines(text);
    parser.finish();
    return levels;
}

// A newline at the very end makes no extra empty line, and a last line without one is still read.
// Text given in pieces must be cut at line ends, or a line split in two is parsed as two lines.
void XsbParser::lines(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size() && !stopped_;) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        line(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

bool names_level(std::string_view which, const XsbLevel& level) {
    int number = 0;
    // The whole text must be the number: "3a" or a number too large for int can match a title
    // only. "3" matches level 3 and also a level titled "3".
    const auto [end, ec] = std::from_chars(which.data(), which.data() + which.size(), number);
    return (ec == std::errc() && end == which.data() + which.size() && level.number == number) ||
           level.title == which;
}

// The first match in file order wins, so an earlier title "3" comes before level number 3. The
// pointer is into levels and ends with it.
const XsbLevel* find_level(const std::vector<XsbLevel>& levels, std::string_view which) {
    for (const XsbLevel& l : levels)
        if (names_level(which, l)) return &l;
    return nullptr;
}

// Without a choice the file is read to its end, and picked stays true only if it holds exactly one
// level. With two, level still contains the first, so callers must look at picked. With a choice
// the reading stops at the match, and levels counts no further.
LevelOfFile read_level_of_file(const std::string& path, std::string_view which) {
    LevelOfFile out;
    out.read = read_xsb_file(path, [&](XsbLevel&& level) {
        ++out.levels;
        if (which.empty()) {
            // The only level, or none: the others are counted, not kept.
            if (out.levels == 1) out.level = std::move(level);
            out.picked = out.levels == 1;
            return true;
        }
        if (!names_level(which, level)) return true;
        out.level = std::move(level);
        out.picked = true;
        return false;
    });
    return out;
}

// True when every level has a name and no two share one; an empty collection gives false. Sorting
// brings equal names side by side for adjacent_find.
bool named_levels(const std::vector<XsbLevel>& levels) {
    std::vector<std::string_view> names;
    for (const XsbLevel& level : levels) {
        if (level.name.empty()) return false;
        names.push_back(level.name);
    }
    std::sort(names.begin(), names.end());
    return !names.empty() && std::adjacent_find(names.begin(), names.end()) == names.end();
}

std::vector<std::string> level_ids(const std::vector<XsbLevel>& levels, std::string_view collection) {
    // One missing or repeated name turns the whole collection to numbered ids, so the two kinds
    // are never mixed.
    const bool named = named_levels(levels);
    std::vector<std::string> ids;
    for (const XsbLevel& level : levels)
        ids.push_back(named ? level.name : std::string(collection) + "-" + std::to_string(level.number));
    return ids;
}

namespace {

/// A level's warehouse: its picture (from its topmost and leftmost cell that
/// is not floor), each cell the level's character where a flood from the
/// man, a box or a goal over cells that are not wall reaches, else '#'; or
/// why it is no level. too_big when the picture is wider than max_width or
/// taller than max_height; limit then ends the reason.
struct Warehouse {
    LevelFault fault = LevelFault::none;
    std::string reason;
    int width = 0, height = 0;
    std::vector<char> cells;  ///< row by row
};

// The checks run in order and the first fault is the one reported: size, walls, men, then boxes
// against goals. The cells are filled in only when no fault is found.
Warehouse warehouse_of(const XsbLevel& level, int max_width, int max_height, const std::string& limit) {
    Warehouse w;
    // add_row has dropped the rows of an oversize level, so its size has to come from the recorded
    // span.
    if (level.oversize) {
        w.fault = LevelFault::too_big;
        // Rows are kept no longer than row_max: a wider one is told as such.
        const std::string across = level.span_width >= static_cast<int>(row_max)
                                       ? "at least " + std::to_string(row_max)
                                       : std::to_string(level.span_width);
        w.reason = "too big: " + across + " x " + std::to_string(level.span_height) +
                   " cells, walls included; " + limit;
        return w;
    }
    const auto& rows = level.rows;
    // The picture: every cell that is not floor.
    int top = -1, bottom = -1, left = -1, right = -1;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) {
            if (is_floor_char(rows[r][c])) continue;
            if (top < 0) top = r;
            bottom = r;
            if (left < 0 || c < left) left = c;
            if (c > right) right = c;
        }
    }
    const int width = right - left + 1, height = bottom - top + 1;
    if (top < 0 || width > max_width || height > max_height) {
        w.fault = LevelFault::too_big;
        w.reason = "too big: " + std::to_string(width) + " x " + std::to_string(height) +
                   " cells, walls included; " + limit;
        return w;
    }

    // The picture on a grid with one cell of open floor around it.
    const int gw = width + 2, gh = height + 2;
    // Grid cell (1, 1) is the picture's top left corner. Rows may differ in length; cells past the
    // end of a short row read as floor.
    auto at = [&](int gr, int gc) -> char {
        const int r = top + gr - 1, c = left + gc - 1;
        if (gr < 1 || gr > height || gc < 1 || gc > width) return ' ';
        return c < static_cast<int>(rows[r].size()) ? rows[r][c] : ' ';
    };
    int men = 0, boxes = 0, goals = 0;
    // For each flooded cell, the piece or goal its flood began at, so that the refusal can name
    // it; -1 where no flood has come.
    std::vector<int> origin(static_cast<std::size_t>(gw * gh), -1);
    std::deque<int> todo;
    for (int gr = 1; gr <= height; ++gr) {
        for (int gc = 1; gc <= width; ++gc) {
            const char ch = at(gr, gc);
            // The characters overlap: '*' counts as a box and a goal, '+' as a man and a goal.
            men += ch == '@' || ch == '+';
            boxes += ch == '$' || ch == '*';
            goals += ch == '.' || ch == '*' || ch == '+';
            if (ch == '@' || ch == '+' || ch == '$' || ch == '*' || ch == '.') {
                const int g = gr * gw + gc;
                origin[g] = g;
                todo.push_back(g);
            }
        }
    }
    // Flood over non-wall cells; a cell of the outer ring of the grid is
    // outside the walls.
    std::vector<bool> reached(origin.size(), false);
    // Cells are marked when they are queued, not when they are taken out, so each enters the queue
    // once.
    for (const int g : todo) reached[g] = true;
    while (!todo.empty()) {
        const int g = todo.front();
        todo.pop_front();
        const int gr = g / gw, gc = g % gw;
        if (gr == 0 || gc == 0 || gr == gh - 1 || gc == gw - 1) {
            const int o = origin[g];
            const char ch = at(o / gw, o % gw);
            const char* what = ch == '@' || ch == '+' ? "the man" : ch == '.' ? "a goal" : "a box";
            w.fault = LevelFault::open;
            // The grid's one-cell margin makes the places count from 1: with top at 0, grid row 2
            // is the second row of the level.
            w.reason = std::string("not enclosed: ") + what + " at row " + std::to_string(top + o / gw) +
                       ", column " + std::to_string(left + o % gw) + " reaches beyond the walls";
            return w;
        }
        // No bounds test is needed: a cell of the outer ring has returned above, so the four
        // neighbours of g lie on the grid.
        for (const int n : {g - gw, g + 1, g + gw, g - 1}) {
            if (reached[n] || at(n / gw, n % gw) == '#') continue;
            reached[n] = true;
            origin[n] = origin[g];
            todo.push_back(n);
        }
    }
    if (men == 0) {
        w.fault = LevelFault::no_man;
        w.reason = "no man";
        return w;
    }
    if (men > 1) {
        w.fault = LevelFault::many_men;
        w.reason = std::to_string(men) + " men";
        return w;
    }
    // Spare boxes are allowed; only a shortage is a fault.
    if (boxes < goals) {
        w.fault = LevelFault::few_boxes;
        w.reason = "fewer boxes than goals: " + std::to_string(boxes) + " boxes, " + std::to_string(goals) +
                   " goals";
        return w;
    }
    w.width = width;
    w.height = height;
    // Starting from wall turns floor the flood did not reach, such as the blanks around an uneven
    // outline, into '#'.
    w.cells.assign(static_cast<std::size_t>(width * height), '#');
    for (int gr = 1; gr <= height; ++gr)
        for (int gc = 1; gc <= width; ++gc)
            if (reached[gr * gw + gc]) w.cells[(gr - 1) * width + gc - 1] = at(gr, gc);
    return w;
}

/// The cell code of a warehouse's character: the man stands on floor or on
/// a goal.
std::int16_t code_of(char ch) {
    // '@' and the floor characters share the default. The man himself is lost here, so callers
    // must note his cell separately.
    switch (ch) {
    case '.':
    case '+':
        return code_goal;
    case '$':
        return code_box;
    case '*':
        return code_box_on_goal;
    case '#':
        return code_wall;
    default:
        return code_floor;
    }
}

}  // namespace

Conversion convert_level(const XsbLevel& level) {
    Conversion conv;
    const Warehouse w =
        warehouse_of(level, board_cols, board_rows,
                     "the board holds " + std::to_string(board_cols) + " x " + std::to_string(board_rows));
    conv.fault = w.fault;
    conv.reason = w.reason;
    if (w.fault != LevelFault::none) return conv;
    // The level goes into the top left corner, and this value stays in every cell beyond its width
    // and height.
    conv.cells.fill('4');
    for (int r = 0; r < w.height; ++r) {
        for (int c = 0; c < w.width; ++c) {
            const char ch = w.cells[r * w.width + c];
            conv.cells[r * board_cols + c] = ch == '@'   ? '5'
                                             : ch == '+' ? '6'
                                                         : static_cast<char>('0' + code_of(ch));
        }
    }
    return conv;
}

LevelBoard board_of_level(const XsbLevel& level) {
    LevelBoard out;
    const Warehouse w =
        warehouse_of(level, level_side_max, level_side_max,
                     "at most " + std::to_string(level_side_max) + " x " + std::to_string(level_side_max));
    out.fault = w.fault;
    out.reason = w.reason;
    if (w.fault != LevelFault::none) return out;
    Board& b = out.board;
    b.width = w.width + 2;
    b.height = w.height + 2;
    b.origin = 1;
    // The board is two cells wider and higher than the picture, so a ring of wall surrounds it
    // whatever the level's edge holds.
    b.codes.assign(static_cast<std::size_t>(b.width * b.height), code_wall);
    for (int r = 0; r < w.height; ++r) {
        for (int c = 0; c < w.width; ++c) {
            // Shifts past that ring: for a picture 5 wide the board is 7 wide, and picture cell
            // (0, 0) becomes 1 * 7 + 1 = 8.
            const int cell = (r + 1) * b.width + c + 1;
            const char ch = w.cells[r * w.width + c];
            b.codes[cell] = code_of(ch);
            if (ch == '@' || ch == '+') b.man = cell;
        }
    }
    return out;
}

// Tries the file as a puzzle first and as a level collection only if that fails, so which has no
// effect on a valid puzzle file. The result is one of three: refused with a reason, a large board,
// or a puzzle with both start and board.
PuzzleOfFile read_puzzle_of_file(const std::string& path, std::string_view which) {
    PuzzleOfFile out;
    PuzzleRead puzzle = read_puzzle_file(path.c_str());
    if (!puzzle.opened) return out;
    out.opened = true;
    LevelOfFile of;
    if (puzzle.fault != PuzzleFault::none) of = read_level_of_file(path, which);
    out.levels = of.levels;
    const XsbLevel* pick = of.picked ? &of.level : nullptr;
    if (pick != nullptr) {
        out.picked = true;
        const Conversion conv = convert_level(*pick);
        if (conv.fault == LevelFault::none) {
            // Going through the puzzle text puts a converted level under the same reader as a
            // puzzle file, and fills puzzle.start for the end of the function.
            puzzle = read_puzzle_text(puzzle_file_text(conv.cells, ""));
        } else {
            // Any fault leads here, not only size. A level with no man fails again under the wider
            // limits and is refused for that, while one that was merely too big for the puzzle
            // passes.
            const LevelBoard large = board_of_level(*pick);
            if (large.fault != LevelFault::none) {
                out.refused = "the level is refused: " + large.reason;
                return out;
            }
            out.large = true;
            out.board = large.board;
            // A large level returns without setting start; only board describes it.
            return out;
        }
    }
    // Also reached when no level was picked: the reason is then the puzzle reader's, and
    // out.levels tells how many levels were seen.
    if (puzzle.fault != PuzzleFault::none) {
        out.refused = std::string("the puzzle is refused: ") + puzzle_fault_text(puzzle.fault);
        return out;
    }
    out.start = puzzle.start;
    out.board = board_of(puzzle.start);
    return out;
}

std::string cut_text(std::string_view text, std::size_t max_bytes) {
    std::string s(text);
    // Each control character becomes one space, so the byte count is unchanged and a line break
    // cannot split the line this text goes into.
    for (char& c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = ' ';
    }
    if (s.size() <= max_bytes) return s;
    std::size_t cut = max_bytes;
    // If the first byte cut off continues a character, the cut moves back to that character's
    // start. Three letters and a two-byte character with max_bytes 4 give the three letters alone.
    // Text that is not UTF-8 is cut at the byte.
    if (valid_utf8(s))
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80) --cut;
    s.resize(cut);
    return s;
}

std::string puzzle_file_text(const std::array<char, board_cells>& cells, std::string_view comment) {
    // The 2 taken off is for "; ", so the line holds at most comment_line_max bytes before its
    // line end.
    std::string text = "; " + cut_text(comment, comment_line_max - 2) + "\r\n";
    for (int r = 0; r < board_rows; ++r) {
        text.append(cells.data() + r * board_cols, board_cols);
        text += "\r\n";
    }
    return text;
}

std::string puzzle_title(std::string_view bytes) {
    if (bytes.empty() || bytes[0] != ';') return {};
    // For "; Abc\r\n" the newline is at 6, so 5 bytes from index 1 are taken, and trim drops the
    // blank and the '\r'. Without a newline the count is huge and substr stops at the end of
    // bytes.
    const std::string_view line = bytes.substr(1, bytes.find('\n') - 1);
    return std::string(trim(line));
}

// Draws a board back as rows of text: the flooded cells by their codes, wall only where it touches
// them, and blanks elsewhere, then trimmed on all sides.
std::vector<std::string> level_rows(const std::array<std::int16_t, board_cells>& codes, int man) {
    // The warehouse: every cell a flood from the man, a box or a goal over
    // cells that are not wall reaches.
    std::array<bool, board_cells> inside{};
    std::vector<int> todo;
    const auto visit = [&](int cell) {
        // The range test comes first, because steps from the top and bottom rows lead outside
        // codes.
        if (cell >= 0 && cell < board_cells && !inside[cell] && codes[cell] != code_wall) {
            inside[cell] = true;
            todo.push_back(cell);
        }
    };
    visit(man);
    for (int c = 0; c < board_cells; ++c)
        if (codes[c] != code_floor && codes[c] != code_wall) visit(c);
    while (!todo.empty()) {
        const int cell = todo.back();
        todo.pop_back();
        for (const std::int16_t step : dir_offset) visit(cell + step);
    }
    const auto inside_at = [&](int r, int c) {
        return r >= 0 && r < board_rows && c >= 0 && c < board_cols && inside[r * board_cols + c];
    };
    std::vector<std::string> rows;
    for (int r = 0; r < board_rows; ++r) {
        std::string row;
        for (int c = 0; c < board_cols; ++c) {
            const int cell = r * board_cols + c;
            char ch = ' ';
            if (inside[cell]) {
                static constexpr char plain[] = " .$*", manned[] = "@+";
                // The codes index these strings directly, so their order must follow the code
                // values. The low bit of the man's cell tells goal from floor: 1 gives '+', 0
                // gives '@'.
                ch = cell == man ? manned[codes[cell] & 1] : plain[codes[cell]];
            } else {
                // Diagonal neighbours count too, so the corners of a room are drawn. Wall deeper
                // than one cell is left blank.
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        if (inside_at(r + dr, c + dc)) ch = '#';
            }
            row += ch;
        }
        // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the row
        // becomes empty.
        rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    while (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    std::size_t left = std::string::npos;
    // An empty row gives npos and so does not pull the common margin to the left.
    for (const std::string& row : rows) left = std::min(left, row.find_first_not_of(' '));
    for (std::string& row : rows) row.erase(0, std::min(left, row.size()));
    return rows;
}

// Opens with the word solution_word looks for, and the text in brackets is no LURD, so the parser
// takes the whole line as a heading. For 97 moves and 21 pushes without a variant: "Solution (97
// moves, 21 pushes)".
std::string solution_heading(int moves, int pushes, std::string_view variant, bool optimal) {
    return "Solution" + (variant.empty() ? std::string() : "/" + std::string(variant)) + " (" +
           std::to_string(moves) + " moves, " + std::to_string(pushes) + " pushes" +
           (optimal ? ", optimal)" : ")");
}

std::string collection_text(const std::vector<CollectionEntry>& levels) {
    std::string text;
    for (const CollectionEntry& level : levels) {
        // The blank line ends the solution of the level before; otherwise the next name would be
        // read as more of its moves.
        if (!text.empty()) text += "\n";
        text += level.name + "\n";
        for (const std::string& row : level.rows) text += row + "\n";
        // Directly under the rows, where the parser takes fields as the board's own. After a blank
        // line the title would go to the next level.
        if (!level.title.empty()) text += "Title: " + level.title + "\n";
        for (const CollectionEntry::Solution& s : level.solutions) {
            text += "\n" + s.heading + "\n";
            for (std::size_t at = 0; at < s.lurd.size(); at += solution_line_width)
                text += s.lurd.substr(at, solution_line_width) + "\n";
        }
    }
    return text;
}

// The path "-" reads standard input, which is left open for the caller. False means the file did
// not open or a read failed, with errno kept over fclose so that it still tells why.
bool read_xsb_file(const std::string& path, const std::function<bool(XsbLevel&&)>& take, int first_number) {
    std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool ok = read_xsb_stream(f, take, first_number);
    const int error = errno;
    if (f != stdin) std::fclose(f);
    errno = error;
    return ok;
}

bool read_xsb_stream(std::FILE* f, const std::function<bool(XsbLevel&&)>& take, int first_number) {
    XsbParser parser(take, first_number);
    std::string line;
    char buf[65536];
    std::size_t n = 0;
    // line carries an unfinished line from one buffer to the next: "##" at the end of one and
    // "##\n" at the start of another give "####".
    while (!parser.stopped() && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        std::string_view piece(buf, n);
        for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;
             piece.remove_prefix(end + 1)) {
            line.append(piece.substr(0, end));
            parser.line(line);
            line.clear();
        }
        line.append(piece);
    }
    // The outcome and errno are taken before the parser runs on, because the callback may change
    // errno. After a read error, what was read so far is still parsed and handed over.
    const bool ok = !std::ferror(f);
    const int error = errno;
    // A last line without a newline is still waiting in line, and must reach the parser before
    // finish() closes the level.
    if (!line.empty()) parser.line(line);
    parser.finish();
    errno = error;
    return ok;
}

}  // namespace tools
