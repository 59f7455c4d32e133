// Run control: the program's entry and the order of a run, the command line,
// the puzzle reader and the trace writer. The exit codes and the fatal exit
// are the bottom's (board/exit.h), as every layer may end the run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "board/exit.h"
#include "board/stacks.h"
#include "deadlock/deadlock.h"
#include "memory/memory.h"

/// The refusal of a trace file that is the puzzle file, by name (-w) or by
/// identity (the run): puzzle file name, then trace file name.
// "入力ファイル（%s）と出力ファイル（%s）が同じです。 かえてください。"
inline constexpr char text_same_name[] =
    "\x93\xfc\x97\xcd\x83t\x83@\x83"
    "C\x83\x8b\x81i%s\x81j\x82\xc6\x8fo\x97\xcd\x83t\x83@\x83"
    "C\x83"
    "\x8b\x81i%s\x81j\x82\xaa\x93\xaf\x82\xb6\x82\xc5\x82\xb7\x81"
    "B \x82\xa9\x82\xa6\x82\xc4\x82\xad"
    "\x82\xbe\x82\xb3\x82\xa2\x81"
    "B";

// ---------------------------------------------------------------------------
// Run settings

struct RunSettings {
    std::array<char, name_size> puzzle_name{};
    std::array<char, name_size> trace_name{};
    /// The temporary directory text; the node file path is built from it.
    std::array<char, name_size> tmp_dir{};
    /// -x: the box-configuration table, the move stack and the man trail
    /// grow as the search needs instead of ending it when they are full.
    bool extended = false;
};

extern RunSettings run_settings;

/// Puts the settings back to their initial values.
void run_settings_clear();

/// Reads the options of argv[1..argc-1] into `run_settings` and the
/// display's `display_mode`, printing the 18 lines of every -d. Ends the run with exit
/// code 4 on the first option it refuses.
void read_options(int argc, char** argv);

// ---------------------------------------------------------------------------
// Puzzle file

/// Reads the puzzle from f into the board (`souko`, `man_n`, `piece_count`).
/// name is the puzzle file name for the messages. Ends the run with exit code
/// 2 when the puzzle is refused.
void read_puzzle(std::FILE* f, const char* name);

/// Why a puzzle is refused, for the companion programs that share the reader.
enum class PuzzleFault {
    none,
    too_small,  ///< fewer than 126 cells
    too_big,    ///< a cell character after the 126th
    bad_char,   ///< a character that is not allowed
    no_man,
    many_men,
    open_walls,  ///< the man, a box or a goal reaches the outermost ring
};

/// Reads the puzzle from f into the board like `read_puzzle`, but reports
/// the fault instead of ending the run. men receives the count of man cells.
PuzzleFault load_puzzle(std::FILE* f, int* men = nullptr);

// ---------------------------------------------------------------------------
// Trace file

/// Writes the solution on the move stack to f: a digit per move, 79 to a
/// line, each line end CR LF, and one final line end.
void write_trace(std::FILE* f);

/// Closes the trace file f. True when everything written to it reached the
/// file, through the close; otherwise a regular file is cut back to nothing,
/// so that it never holds part of a solution, and the result is false.
bool close_trace(std::FILE* f);

// ---------------------------------------------------------------------------
// The run

/// The outcome the run prints when the search ends without a solution: no
/// solution, memory exhausted (the trail or the move stack full), a data
/// error. The companion programs tell the outcome by them.
// "解けなかったぞ、プログラム及びデータをチェックだ。\n"
inline constexpr char text_unsolved[] =
    "\x89\xf0\x82\xaf\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x82\xbc\x81"
    "A\x83v\x83\x8d\x83O\x83\x89\x83\x80"
    "\x8by\x82\xd1\x83"
    "f\x81[\x83^\x82\xf0\x83`\x83"
    "F\x83"
    "b\x83N\x82\xbe\x81"
    "B\n";
// "メモリが足りませんでした。 あしからず。\n"
inline constexpr char text_out_of_memory[] =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd"
    "\x81"
    "B \x82\xa0\x82\xb5\x82\xa9\x82\xe7\x82\xb8\x81"
    "B\n";
// "データエラーが発生しました。\n"
inline constexpr char text_data_error[] =
    "\x83"
    "f\x81[\x83^\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";
/// Every message of a block that cannot be taken or grown, which ends the
/// run with exit code 5: the companion programs tell that outcome by them.
inline constexpr std::array<const char*, 6> texts_no_block{
    text_no_delmap, text_no_man_mem, text_no_step_mem, text_no_item_mem2, text_no_lp_man, text_no_lp_close};

/// The whole run; returns the exit code of a run that reaches its end.
int run_program(int argc, char** argv);
/// The banner, the first thing every run prints.
void print_banner();

/// Calls body(data) on a thread whose stack holds the deepest recursion of
/// the push deadlock test (`search_stack_size`) and waits for it to end.
/// False, with body not called, when no such thread can be had.
bool on_search_stack(void (*body)(void*), void* data);

/// `on_search_stack` for a callable: calls f() on the search's stack.
template <typename F>
bool on_search_stack(F& f) {
    return on_search_stack([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

/// `run_program` on the search's stack, or on the calling thread's when no
/// thread can be had and that stack holds as much; returns its exit code.
/// Otherwise prints the banner and why, and ends with exit code 5.
int run_on_search_stack(int argc, char** argv);

/// Puts the whole program back to its start-up state: every subsystem's own
/// clear, from the board up to the settings, releasing the blocks and closing
/// the node file. The man trail is its owner's block and only loses its
/// pointer. The run never needs it; tests and fuzz targets, which go through
/// many boards in one process, do.
void program_clear();
