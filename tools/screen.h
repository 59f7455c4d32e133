// The solver's console stream as souko-view reads it: Shift JIS text,
// control characters and escape sequences, taken apart byte by byte however
// the reads cut it. Two uses of that: following where a terminal's cursor
// goes and which rows hold text, so that the view can end below the
// picture; and turning the stream into plain lines for a log.
#pragma once

#include <string>
#include <string_view>

namespace tools {

/// Splits a console stream into its pieces. A piece is complete when it is
/// handed on: a character split between two feeds waits for its second
/// byte, an escape sequence for its last.
class ConsoleReader {
public:
    virtual ~ConsoleReader() = default;

    /// Takes the next bytes of the stream.
    void feed(std::string_view bytes);
    /// The stream has ended: a piece still waiting is handed on as it is.
    void end();

protected:
    /// One character: one byte (ASCII, half-width katakana, or a byte that
    /// is no character) or two (a double-byte character); width 1 or 2
    /// columns.
    virtual void text(std::string_view bytes, int width) = 0;
    /// "ESC [ row ; col H" (or f): 1-based, 0 and missing values read as 1.
    virtual void cursor_to(int row, int col) = 0;
    /// A control character: a byte below 0x20, or 0x7f.
    virtual void control(char c) = 0;
    /// Any other escape sequence, whole.
    virtual void escape(std::string_view sequence) = 0;

private:
    void byte(char c);
    enum class State { ground, lead, esc, csi } state_ = State::ground;
    std::string held_;  ///< the lead byte, or the escape sequence so far
};

/// Follows a terminal of rows x cols as the stream draws on it: the cursor,
/// and the lowest row that holds text (rows move up when the screen
/// scrolls). A line feed also returns the carriage, as a terminal's output
/// translation does.
class ScreenTracker : public ConsoleReader {
public:
    ScreenTracker(int rows, int cols);

    int row() const { return row_; }
    int col() const { return col_; }
    /// The lowest row that holds text, 0 when none does.
    int bottom() const { return bottom_; }

    /// What puts the cursor below the picture, at the start of a line of its
    /// own: empty when it stands there already or nothing was drawn.
    std::string below_picture() const;

protected:
    void text(std::string_view bytes, int width) override;
    void cursor_to(int row, int col) override;
    void control(char c) override;
    void escape(std::string_view) override {}

private:
    void line_feed();
    int rows_, cols_;
    int row_ = 1, col_ = 1;
    int bottom_ = 0;
};

/// Turns the stream into plain lines: every cursor move ends the line that
/// holds text and starts the next with spaces up to its column; other
/// escape sequences and control characters but line feed and tab are
/// dropped; spaces at the end of a line are cut.
class PlainLines : public ConsoleReader {
public:
    /// The plain bytes made of the stream so far (still Shift JIS); taken
    /// out by the call.
    std::string take();
    /// Ends the stream, and its last line when that holds text.
    void finish();

protected:
    void text(std::string_view bytes, int width) override;
    void cursor_to(int row, int col) override;
    void control(char c) override;
    void escape(std::string_view) override {}

private:
    void end_line();
    std::string out_;
    std::size_t spaces_ = 0;  ///< spaces held until text follows them on the line
    bool has_text_ = false;   ///< the current line holds text
};

}  // namespace tools
