// What the fuzz targets do with one input, shared with the test that replays
// their corpus in the ordinary builds.
//
// A refusal ends through exit_run: in the fuzz build it throws RunExit,
// caught here and checked against the exit codes the path may give; in the
// ordinary build it ends the (forked) process with its code. Anything else
// that goes wrong aborts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "display/display.h"
#include "memory/memory.h"
#include "replay.h"
#include "run/run.h"
#include "search/search.h"

namespace fuzz {

/// Trail entries a fuzzed search may use before its trail overflows: the
/// search starts this far below the bound, so that every input stays fast.
inline constexpr uint32_t trail_budget = 2000;

/// Exit codes a refusal on the puzzle path may give: the reader's refusal,
/// or the box-configuration table full.
inline bool puzzle_exit_allowed(int code) { return code == exit_puzzle; }
/// Exit code of a refused command line.
inline bool options_exit_allowed(int code) { return code == exit_options; }

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

/// The search memory of one input.
struct SearchBlocks {
    Block<int16_t> trail;
};

/// Puts the shared state back to its start-up values.
inline void reset(SearchBlocks& blocks) {
    program_clear();
    blocks.trail.release();
}

/// The board as a puzzle file, for the independent replay.
inline std::string puzzle_of(const std::array<int16_t, board_cells>& cells, int16_t man) {
    std::string text;
    for (int i = 0; i < board_cells; ++i)
        text += static_cast<char>('0' + (i == man ? 5 + cells[i] : cells[i]));
    return text;
}

/// The trace that write_trace gives for the move stack.
inline std::string trace_of_stack() {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    check(f != nullptr, "open_memstream");
    write_trace(f);
    std::fclose(f);
    std::string trace(buf, size);
    std::free(buf);
    return trace;
}

/// A reader of the fuzz target's own, written from the rules of the puzzle
/// file rather than from the program: what the program's reader must find.
struct Expected {
    PuzzleFault fault = PuzzleFault::none;
    std::array<int16_t, board_cells> cells{};
    int man = -1;
    int pieces = 0;
};

inline Expected expected_reading(const uint8_t* data, std::size_t size) {
    Expected x;
    // Text mode: every CR dropped, Ctrl-Z ends the file.
    std::string text;
    for (std::size_t i = 0; i < size && data[i] != 0x1a; ++i)
        if (data[i] != '\r') text += static_cast<char>(data[i]);
    int cells = 0, men = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') continue;
        if (c == ';') {
            // The line read: 78 bytes at most, up to and with the newline.
            for (int k = 0; k < 78 && i + 1 < text.size(); ++k)
                if (text[++i] == '\n') break;
            continue;
        }
        if (c < '0' || c > '6') {
            x.fault = PuzzleFault::bad_char;
            return x;
        }
        if (cells == board_cells) {
            x.fault = PuzzleFault::too_big;
            return x;
        }
        const int code = c - '0';
        x.cells[cells] = static_cast<int16_t>(code >= 5 ? code - 5 : code);
        if (code >= 5) {
            x.man = cells;
            ++men;
        }
        if (code == 2 || code == 3 || code >= 5) ++x.pieces;
        ++cells;
    }
    if (cells < board_cells)
        x.fault = PuzzleFault::too_small;
    else if (men == 0)
        x.fault = PuzzleFault::no_man;
    else if (men > 1)
        x.fault = PuzzleFault::many_men;
    if (x.fault != PuzzleFault::none) return x;

    // Closed: no flood over non-wall cells from the man, a box or a goal
    // reaches the border of the 14 x 9 grid.
    std::array<bool, board_cells> seen{};
    std::vector<std::pair<int, int>> todo;
    for (int i = 0; i < board_cells; ++i)
        if (i == x.man || (x.cells[i] >= 1 && x.cells[i] <= 3))
            todo.emplace_back(i / board_cols, i % board_cols);
    while (!todo.empty()) {
        const auto [r, c] = todo.back();
        todo.pop_back();
        if (r < 0 || r >= board_rows || c < 0 || c >= board_cols) continue;
        const int i = r * board_cols + c;
        if (seen[i] || x.cells[i] == 4) continue;
        seen[i] = true;
        if (r == 0 || r == board_rows - 1 || c == 0 || c == board_cols - 1) {
            x.fault = PuzzleFault::open_walls;
            return x;
        }
        todo.insert(todo.end(), {{r - 1, c}, {r, c + 1}, {r + 1, c}, {r, c - 1}});
    }
    return x;
}

/// The bytes as a puzzle file. When the reader accepts them: the dead-square
/// analysis, the numbering, and a search whose trail starts near its bound,
/// with the node file in node_dir (ending in '/'). Checks what the reader
/// promises the rest of the program, and the search's outcome: a solution
/// that replays, or a start position restored after an exhausted search.
inline void puzzle_input(const uint8_t* data, std::size_t size, const char* node_dir) {
    SearchBlocks blocks;
    reset(blocks);
    std::vector<char> bytes(data, data + size);
    const auto open = [&] {
        std::FILE* file = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
        check(file != nullptr, "fmemopen");
        return file;
    };
    const Expected expected = expected_reading(data, size);
    std::FILE* f = open();
    check(load_puzzle(f) == expected.fault, "reader's verdict");
    std::fclose(f);
    if (expected.fault == PuzzleFault::none) {
        for (int i = 0; i < board_cells; ++i) check(souko[i] == expected.cells[i], "cell read");
        check(man_n == expected.man && piece_count == expected.pieces, "man and pieces read");
    }

    // Again through the run's entry to the reader, which prints the
    // message of a refusal and ends the run.
    f = open();
    try {
        read_puzzle(f, "SOUKO.DAT");
    } catch (const RunExit& e) {
        std::fclose(f);
        check(puzzle_exit_allowed(e.code), "reader exit code");
        return;
    }
    std::fclose(f);

    // One man, every code in range, nothing but wall on the outer ring
    // where the man, a box or a goal could reach it.
    int boxes = 0;
    for (int i = 0; i < board_cells; ++i) {
        check(souko[i] >= code_floor && souko[i] <= code_wall, "cell code");
        if (is_box(souko[i])) ++boxes;
        const int row = i / board_cols, col = i % board_cols;
        if (row == 0 || row == board_rows - 1 || col == 0 || col == board_cols - 1)
            check(souko[i] == code_floor || souko[i] == code_wall, "outer ring");
    }
    check(piece_count == boxes + 1, "piece count");
    check(is_free(souko[man_n]), "man's cell");
    std::array<int16_t, board_cells> start{};
    for (int i = 0; i < board_cells; ++i) start[i] = souko[i];
    const int16_t start_man = man_n;

    check(check_dead_point() == 0, "dead-square analysis");
    number_cells();
    check(item_mem_delmap.take(delmap_start_size) && blocks.trail.take(man_mem_room) &&
              item_mem2.take(item_mem2_size),
          "search blocks");
    man_mem = blocks.trail.get();

    int16_t result = -1;
    auto body = [&] {
        try {
            item_mem_setup(node_dir);
            man_mem_mark = man_mem_n = man_mem_size - trail_budget;
            result = man_search();
        } catch (const RunExit& e) {
            check(puzzle_exit_allowed(e.code), "search exit code");
        }
    };
    check(on_search_stack(body), "search thread");

    if (result == search_solved) {
        const test::Replay r = test::replay(puzzle_of(start, start_man), trace_of_stack());
        check(r.format_ok && r.moves_ok && r.solved, "solution replays");
    } else if (result == search_unsolved) {
        for (int i = 0; i < board_cells; ++i) check(souko[i] == start[i], "board restored");
        check(man_n == start_man, "man restored");
    } else {
        check(result == -1 || result == search_memory, "search result");
    }
    reset(blocks);
}

/// The bytes as a command line: split at every NUL into the arguments after
/// the program name, and read as options.
inline void options_input(const uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"souko"};
    std::string arg;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    program_clear();
    try {
        read_options(static_cast<int>(args.size()), argv.data());
    } catch (const RunExit& e) {
        check(options_exit_allowed(e.code), "options exit code");
        program_clear();
        return;
    }
    // Every name ends inside its buffer; the node file path fits behind the
    // directory text.
    const auto length = [](const std::array<char, name_size>& buf) {
        return static_cast<std::size_t>(std::find(buf.begin(), buf.end(), '\0') - buf.begin());
    };
    check(length(run_settings.puzzle_name) > 0 && length(run_settings.puzzle_name) < name_size,
          "puzzle name");
    check(length(run_settings.trace_name) > 0 && length(run_settings.trace_name) < name_size, "trace name");
    check(length(run_settings.tmp_dir) + sizeof node_file_name <= name_size, "directory text");
    check(display_mode >= 0 && display_mode <= 3, "display mode");
    program_clear();
}

}  // namespace fuzz
