// Progress display: the depth of the search, the board and the man's trail
// drawn at fixed places of the console, switched by the keys 0 to 3.
#pragma once

#include <array>
#include <cstdint>

/// Display characters indexed by display code. The second byte is the
/// half-width middle dot of the console's character set; there is no
/// terminator.
inline constexpr std::array<char, 11> glyph{' ', '\xa5', 'O', '+', '*', 'I', 'i', '@', 'X', '?', '$'};

/// Display codes of the drawing copy beyond the board codes 0 to 4.
enum : int16_t { draw_man = 5, draw_trail = 7 };

/// Display mode 0 to 3: set by -d before the search and by the keys during it.
extern int16_t display_mode;

/// Called after every accepted push with the bounds of the trail segment of
/// the configuration before it. Polls the keyboard, then shows what the
/// display mode asks for. Returns 0.
int16_t show_progress(uint32_t from, uint32_t to);

// ---------------------------------------------------------------------------
// Keyboard and console layer

/// Prepares the console for the search: when standard input is a terminal,
/// keys are taken as they are typed, without echo, from the first push on.
/// Undone by `display_end` and on every way out of the process; given back
/// for the time of a stop. Then writes out what was printed so far.
void display_begin();
/// Gives the terminal back its own settings.
void display_end();
/// True when a key is waiting; never waits.
bool key_waiting();
/// Reads the waiting key, without echo.
int key_read();
/// Reads one character from standard input, waiting for it (mode 3). A
/// terminal has its own settings meanwhile, so the line is echoed and can
/// be edited.
int wait_char();

/// Puts the display back to its start-up state: mode 0, no key read ahead or
/// signalled, the terminal given back its own settings. The run never needs
/// it; tests do.
void display_clear();
