// Run control: the program's entry and the order of a run, the command line,
// the puzzle reader, the trace writer and the exit codes of the program.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

/// Exit codes of the whole program.
enum ExitCode : int {
    exit_done = 0,      ///< the search ended, whatever its outcome
    exit_files = 1,     ///< puzzle or trace file cannot be opened, analysis failed
    exit_puzzle = 2,    ///< puzzle file refused, or the box-configuration table full
    exit_data = 3,      ///< a cell code out of range met by the box phase of a flood
    exit_options = 4,   ///< command line refused
    exit_memory = 5,    ///< a block, the node file or one of its nodes failed
};

/// Ends the process with its exit code. Output still buffered reaches the
/// console. Every fatal path ends here, after printing its message.
[[noreturn]] void exit_run(int code);

/// What `exit_run` throws instead of ending the process in a build for the
/// fuzz targets, which must survive every refusal.
struct RunExit {
    int code;
};

/// The refusal of a trace file that is the puzzle file, by name (-w) or by
/// identity (the run): puzzle file name, then trace file name.
// "入力ファイル（%s）と出力ファイル（%s）が同じです。 かえてください。"
inline constexpr char text_same_name[] =
    "\x93\xfc\x97\xcd\x83t\x83@\x83" "C\x83\x8b\x81i%s\x81j\x82\xc6\x8fo\x97\xcd\x83t\x83@\x83" "C\x83"
    "\x8b\x81i%s\x81j\x82\xaa\x93\xaf\x82\xb6\x82\xc5\x82\xb7\x81" "B \x82\xa9\x82\xa6\x82\xc4\x82\xad"
    "\x82\xbe\x82\xb3\x82\xa2\x81" "B";

// ---------------------------------------------------------------------------
// Run settings

/// Capacity of a file name or the temporary directory text, terminator included.
inline constexpr std::size_t name_size = 128;
/// Name of the node file, glued to the temporary directory text.
inline constexpr char node_file_name[] = "souko.tmp";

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
/// Display mode 0 to 3; set by -d and by the keys during the search.
extern int16_t display_mode;

/// Puts the settings back to their initial values.
void run_settings_clear();

/// Reads the options of argv[1..argc-1] into `run_settings` and
/// `display_mode`, printing the 18 lines of every -d. Ends the run with exit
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
    too_small,   ///< fewer than 126 cells
    too_big,     ///< a cell character after the 126th
    bad_char,    ///< a character that is not allowed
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

/// The whole run; returns the exit code of a run that reaches its end.
int run_program(int argc, char** argv);

/// `run_program` on a thread whose stack holds the deepest recursion of the
/// push deadlock test; returns its exit code.
int run_on_search_stack(int argc, char** argv);
