// Levels in the common text notation of Sokoban collections ('#' wall,
// ' ' '-' '_' floor, '.' goal, '$' box, '*' box on goal, '@' man, '+' man on
// goal), many to a file with their title and note lines, rows optionally
// run-length encoded; and their conversion to the solver's puzzle file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "solution.h"

namespace tools {

/// A solution section of a level: a line that begins with "Solution", then
/// the lines up to a blank line.
struct XsbSolution {
    std::string heading;  ///< the Solution line without the moves it holds
    /// The moves, a line feed after every line: first the Solution line, on
    /// which only the moves stay (the word "Solution", an optional
    /// "/Variant" and ':' turned into blanks, so that every column stays
    /// where it is in the file; the line is empty when the rest is not
    /// LURD), then the lines below it.
    std::string moves;
    int line = 0;  ///< line of the Solution line in the file, from 1
};

/// One level of a collection as it stands in the file.
struct XsbLevel {
    int number = 0;                 ///< position in the collection
    std::string title;              ///< its title, empty when it has none
    std::vector<std::string> rows;  ///< board rows, run-length encoding expanded
    /// The one-word line right above the board (no blank line between), when
    /// it can name a level: no blank inside, not a ';' or "::" comment, not
    /// a "Key: value" field, not a bare number, no '/', not beginning with
    /// '.' or '-', at most level_name_max bytes. Empty otherwise.
    std::string name;
    std::vector<XsbSolution> solutions;  ///< its solution sections, in order
    /// A level whose picture spans more than level_side_max cells either way
    /// is too big for every board: its rows are not kept, only the span of
    /// its picture (the cells that are not floor), walls included.
    bool oversize = false;
    int span_width = 0, span_height = 0;
    /// Where it stands in the file, lines counted from 1: from its name line
    /// (its first board line when it has no name) to the last line of its
    /// own, of its board, of the fields right under it or of its solution
    /// sections. The notes after that belong to the next board.
    int first_line = 0, last_line = 0;
};

/// Longest level name taken from a file: with ".dat" it stays a file name.
inline constexpr std::size_t level_name_max = 200;

/// Splits a collection into its levels, numbered from first_number on in
/// the order of the file; a UTF-8 byte-order mark at its start is dropped.
/// A board is a run of consecutive lines made only of cell characters (or
/// their run-length form: a count before a character, '|' between rows) and
/// tabs, holding at least one wall. A tab is floor up to the next multiple
/// of 8 columns of its row. Every other line is a note.
/// The "Key: value" notes right under a board (and a Comment: ...
/// Comment-End: block) are its own, up to a blank line; the other notes
/// belong to the board below them. The title is the board's Title: field,
/// else its last note line above the board, without a leading ';'. A file
/// whose first board has a Title: field right above it keeps every title
/// above its board. A section that begins with a "Solution" line among the
/// notes after a board, before the next board, is a solution of that board;
/// its lines are never a title or a name.
std::vector<XsbLevel> parse_xsb(std::string_view text, int first_number = 1);

/// parse_xsb a line at a time, for a file of any size: every level is handed
/// to take as soon as the next board or the end shows it whole, so that
/// the memory is that of the largest level, not of the file. take returns
/// false to stop: nothing more is handed over.
class XsbParser {
public:
    XsbParser(const std::function<bool(XsbLevel&&)>& take, int first_number = 1);
    /// The next line of the file, without its LF.
    void line(std::string_view text);
    /// Every line of text, each ended by an LF but perhaps the last.
    void lines(std::string_view text);
    /// True once take has asked to stop.
    bool stopped() const { return stopped_; }
    /// The end of the file: the last level is handed over.
    void finish();

private:
    /// What the notes since the last board give to the next one.
    struct Notes {
        bool any = false;
        bool has_para_title = false, has_plain_title = false, has_last_title = false;
        std::string para_title;   ///< the first Title: field of the last paragraph
        std::string plain_title;  ///< of the last note that is no field, no solution, not blank
        std::string last_title;   ///< the last Title: field
        int last_line = 0;        ///< the last note, for the name of the board right under it
        std::string last_text;
        bool last_field = false, last_solution = false;
        void add(std::string_view text, int line, bool field, bool title, bool solution);
    };

    void start_board();
    void add_row(std::string&& row);
    void end_board();
    void note(std::string_view text);
    void add_solution_line(std::string_view text, int line, bool solution);
    void emit();

    std::function<bool(XsbLevel&&)> take_;
    int next_number_;
    int line_number_ = 0;
    bool in_block_ = false, in_solution_ = false;
    bool board_open_ = false, have_level_ = false, stopped_ = false;
    bool first_board_ = true, titles_above_ = false;
    XsbLevel level_;  ///< the last board's, until the notes after it are read
    int first_line_ = 0;
    int top_ = -1, bottom_ = -1, left_ = -1, right_ = -1, row_count_ = 0;
    bool post_open_ = false, post_has_title_ = false, solution_open_ = false;
    std::string post_title_;
    Notes pre_, above_;
};

/// Reads the collection file path ("-": standard input) through an
/// XsbParser, a piece at a time. False, after the levels read so far, when
/// it cannot be read; errno then tells why.
bool read_xsb_file(const std::string& path, const std::function<bool(XsbLevel&&)>& take,
                   int first_number = 1);
/// The same from a file already open, read from where it stands to its end.
bool read_xsb_stream(std::FILE* f, const std::function<bool(XsbLevel&&)>& take, int first_number = 1);

/// What a level looks like, told after "no level found in FILE".
inline constexpr char level_form_text[] =
    "A level is its board, a row a line: '#' wall, ' ' floor, '.' goal, '$' box,\n"
    "'*' box on goal, '@' man, '+' man on goal. For example:\n"
    "    #####\n"
    "    #@$.#\n"
    "    #####\n";

/// True when which names level: its number (from 1) or its title, exactly.
bool names_level(std::string_view which, const XsbLevel& level);

/// The first level of a collection that which names; nullptr when none is.
const XsbLevel* find_level(const std::vector<XsbLevel>& levels, std::string_view which);

/// The level of a collection file that which names (the first, as
/// find_level picks it), or its only level when which is empty; read a level
/// at a time, so that a file of any size takes the memory of its largest
/// level.
struct LevelOfFile {
    bool read = false;       ///< false when the file cannot be read; errno tells why
    std::size_t levels = 0;  ///< the levels of the file; when which picked one, those up to it
    bool picked = false;     ///< level is the one: the only one, or the one which names
    XsbLevel level;
};
LevelOfFile read_level_of_file(const std::string& path, std::string_view which);

/// True when every level has a name and no two share one, as in a file of
/// solutions that the batch writes.
bool named_levels(const std::vector<XsbLevel>& levels);

/// What each level of a collection is called: its own name when the levels
/// are named_levels, else <collection>-<number>.
std::vector<std::string> level_ids(const std::vector<XsbLevel>& levels, std::string_view collection);

/// Expands one line of board cells, with run-length counts, tabs and '|'
/// row separators, into rows. False when the line is not a board line.
bool decode_board_line(std::string_view line, std::vector<std::string>& rows);
/// The same a row at a time, each handed to take.
bool decode_board_line(std::string_view line, const std::function<void(std::string&& row)>& take);

/// True when line is a board line: cell characters (a count before one
/// repeating it), tabs and '|', a wall among them.
bool is_board_line(std::string_view line);

enum class LevelFault {
    none,
    too_big,  ///< walls, boxes, goals and man span more than 14 x 9
    open,     ///< the man, a box or a goal reaches beyond the walls
    no_man,
    many_men,
    few_boxes,  ///< fewer boxes than goals
};

/// A level converted to the 126 cells of a puzzle file, or why it cannot be.
struct Conversion {
    LevelFault fault = LevelFault::none;
    std::string reason;                     ///< for the report when fault is set
    std::array<char, board_cells> cells{};  ///< the digits '0' to '6'
};

/// Largest side of a level of any size that the companions take: beyond the
/// largest published levels, and a bound on what a hostile file makes them
/// allocate.
inline constexpr int level_side_max = 250;

/// A level of any size on a board of its own, or why it cannot be.
struct LevelBoard {
    LevelFault fault = LevelFault::none;
    std::string reason;  ///< for the report when fault is set
    Board board;         ///< its picture, cells no flood reaches turned into wall, a ring of wall around
};

/// The board of a level of up to level_side_max cells a side, walls
/// included; its faults those of convert_level, too_big beyond that side.
LevelBoard board_of_level(const XsbLevel& level);

/// The puzzle of a file that a solution is checked or shortened on: the
/// solver's puzzle file as its reader reads it, or else a file of one level
/// in the common notation, read as souko-import converts it when it fits the
/// 14 x 9 board and on a board of its size (board_of_level) when it is
/// larger.
/// A collection of several levels gives the puzzle by which (find_level).
struct PuzzleOfFile {
    bool opened = false;     ///< false when the file cannot be read; errno tells why
    std::string refused;     ///< why it is no puzzle ("the puzzle is refused: ..."); empty when it is one
    bool large = false;      ///< larger than 14 x 9: only board holds it
    StartPosition start;     ///< a puzzle of the 14 x 9 board
    Board board;             ///< the puzzle on its board, whatever its size
    std::size_t levels = 0;  ///< levels in the common notation in a file the solver's reader refuses
    bool picked = false;     ///< one of them is the puzzle: the only one, or the one which names
};
PuzzleOfFile read_puzzle_of_file(const std::string& path, std::string_view which = {});

/// Places the level at the top-left of the 14 x 9 board (its leftmost and
/// topmost non-floor cells on column 0 and row 0) and turns every cell that
/// no flood from the man, a box or a goal over non-wall cells reaches into
/// wall.
Conversion convert_level(const XsbLevel& level);

/// True when s is valid UTF-8 (no overlong forms of two bytes, nothing
/// beyond U+10FFFF's lead byte).
bool valid_utf8(std::string_view s);

/// The first bytes of text, at most max_bytes of them, cut between two
/// characters: a text that is valid UTF-8 is cut before a whole character;
/// any other text is taken as one byte a character (Latin-1 and the like).
/// Control characters become spaces, so the text stays on one line.
std::string cut_text(std::string_view text, std::size_t max_bytes);

/// Bytes of a comment line that the solver's reader is sure to skip: its
/// line read takes 78 bytes after the ';'. The line as written, ';' and the
/// space after it included, stays within this.
inline constexpr std::size_t comment_line_max = 78;

/// Text of a puzzle file: the comment line "; " + comment (cut to fit), then
/// 9 lines of 14 digits, every line ending in CR LF.
std::string puzzle_file_text(const std::array<char, board_cells>& cells, std::string_view comment);

/// The title of a puzzle file: its first line, when that is a comment,
/// without the ';' and the blanks around it.
std::string puzzle_title(std::string_view bytes);

/// The board rows of a puzzle in the common notation: its cells with the man
/// at man, the walls that touch the warehouse (sideways or corner to corner)
/// as '#', everything further out as blank; no blank row above or below, no
/// blank column on the left, no blank at the end of a row.
std::vector<std::string> level_rows(const std::array<std::int16_t, board_cells>& codes, int man);

/// One level of a collection with its solutions, to be written.
struct CollectionEntry {
    std::string name;   ///< the line above the board
    std::string title;  ///< a Title: field under the board, when not empty
    std::vector<std::string> rows;
    struct Solution {
        std::string heading;  ///< its line, which begins with "Solution"
        std::string lurd;
    };
    std::vector<Solution> solutions;
};

/// The heading of a solution in a file of solutions: "Solution", then
/// "/" + variant when it has one (Moves, Pushes: what it was made fewest of
/// first), then "(M moves, P pushes)", with ", optimal" inside when no
/// shorter one exists.
std::string solution_heading(int moves, int pushes, std::string_view variant = {}, bool optimal = false);

/// Width of the lines of a solution's LURD in a collection.
inline constexpr std::size_t solution_line_width = 70;

/// The collection text of levels: each its name line, its board rows and
/// Title: field, then for each solution a blank line, its heading and its
/// LURD on lines of solution_line_width; a blank line between two levels.
std::string collection_text(const std::vector<CollectionEntry>& levels);

}  // namespace tools
