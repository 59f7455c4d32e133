#include "screen.h"

#include <algorithm>
#include <utility>

namespace tools {

namespace {

constexpr char esc = '\x1b';
/// Longest escape sequence kept whole; a longer one is handed on as it is.
constexpr std::size_t sequence_max = 32;
constexpr int tab_width = 8;

constexpr bool is_lead(unsigned char u) { return (u >= 0x81 && u <= 0x9f) || (u >= 0xe0 && u <= 0xfc); }
constexpr bool is_trail(unsigned char u) { return (u >= 0x40 && u <= 0x7e) || (u >= 0x80 && u <= 0xfc); }
constexpr bool is_control(unsigned char u) { return u < 0x20 || u == 0x7f; }

/// The numbers of "ESC [ n ; m H": false when the parameters are not
/// digits and ';' alone.
bool cursor_numbers(std::string_view params, int& row, int& col) {
    int value[2] = {0, 0};
    int k = 0;
    for (const char c : params) {
        if (c == ';') {
            if (++k > 1) return false;
        } else if (c >= '0' && c <= '9') {
            value[k] = std::min(value[k] * 10 + (c - '0'), 9999);
        } else {
            return false;
        }
    }
    row = std::max(value[0], 1);
    col = std::max(value[1], 1);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// ConsoleReader

void ConsoleReader::feed(std::string_view bytes) {
    for (const char c : bytes) byte(c);
}

void ConsoleReader::end() {
    if (state_ == State::lead)
        text(held_, 1);
    else if (state_ != State::ground)
        escape(held_);
    held_.clear();
    state_ = State::ground;
}

void ConsoleReader::byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    switch (state_) {
    case State::ground:
        if (c == esc) {
            held_.assign(1, c);
            state_ = State::esc;
        } else if (is_control(u)) {
            control(c);
        } else if (is_lead(u)) {
            held_.assign(1, c);
            state_ = State::lead;
        } else {
            text(std::string_view(&c, 1), 1);
        }
        return;
    case State::lead:
        state_ = State::ground;
        if (is_trail(u)) {
            held_ += c;
            text(held_, 2);
            held_.clear();
            return;
        }
        // A lead byte with no second byte is no character; the byte after
        // it starts afresh.
        text(held_, 1);
        held_.clear();
        byte(c);
        return;
    case State::esc:
        // ESC, bytes 0x20 to 0x2f, then the one that ends it; ESC [ opens a
        // control sequence.
        held_ += c;
        if (c == '[' && held_.size() == 2) {
            state_ = State::csi;
        } else if (!(u >= 0x20 && u <= 0x2f && held_.size() < sequence_max)) {
            escape(held_);
            held_.clear();
            state_ = State::ground;
        }
        return;
    case State::csi:
        if (u >= 0x40 && u <= 0x7e) {
            held_ += c;
            state_ = State::ground;
            int row = 1, col = 1;
            const std::string_view params = std::string_view(held_).substr(2, held_.size() - 3);
            if ((c == 'H' || c == 'f') && cursor_numbers(params, row, col))
                cursor_to(row, col);
            else
                escape(held_);
            held_.clear();
        } else if (u >= 0x20 && u <= 0x3f && held_.size() < sequence_max) {
            held_ += c;
        } else {
            // A byte that has no place in the sequence ends it unfinished.
            escape(held_);
            held_.clear();
            state_ = State::ground;
            byte(c);
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// ScreenTracker

ScreenTracker::ScreenTracker(int rows, int cols) : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)) {}

void ScreenTracker::line_feed() {
    if (row_ < rows_)
        ++row_;
    else if (bottom_ > 0)
        --bottom_;  // the screen scrolls: every row moves up
    col_ = 1;
}

void ScreenTracker::text(std::string_view, int width) {
    // Past the last column the character goes to the start of the next line.
    if (col_ + width - 1 > cols_) line_feed();
    bottom_ = std::max(bottom_, row_);
    col_ += width;
}

void ScreenTracker::cursor_to(int row, int col) {
    row_ = std::clamp(row, 1, rows_);
    col_ = std::clamp(col, 1, cols_);
}

void ScreenTracker::control(char c) {
    switch (c) {
    case '\n':
        line_feed();
        break;
    case '\r':
        col_ = 1;
        break;
    case '\b':
        col_ = std::max(1, std::min(col_, cols_) - 1);
        break;
    case '\t':
        col_ = std::min(cols_, (col_ - 1) / tab_width * tab_width + tab_width + 1);
        break;
    default:
        break;
    }
}

std::string ScreenTracker::below_picture() const {
    if (bottom_ == 0 || (row_ > bottom_ && col_ == 1)) return {};
    // To the start of the lowest row with text, then one line down: that
    // scrolls when the row is the screen's last.
    return "\x1b[" + std::to_string(bottom_) + ";1H\n";
}

// ---------------------------------------------------------------------------
// PlainLines

std::string PlainLines::take() { return std::exchange(out_, {}); }

void PlainLines::finish() {
    end();
    if (has_text_) end_line();
    spaces_ = 0;
}

void PlainLines::end_line() {
    out_ += '\n';
    spaces_ = 0;
    has_text_ = false;
}

void PlainLines::text(std::string_view bytes, int) {
    if (bytes == " ") {
        ++spaces_;
        return;
    }
    out_.append(spaces_, ' ');
    spaces_ = 0;
    out_ += bytes;
    has_text_ = true;
}

void PlainLines::cursor_to(int, int col) {
    if (has_text_) end_line();
    spaces_ = static_cast<std::size_t>(col - 1);
}

void PlainLines::control(char c) {
    if (c == '\n')
        end_line();
    else if (c == '\t')
        text("\t", 1);
}

}  // namespace tools
