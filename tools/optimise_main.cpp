// souko-optimise: makes a solution of a level shorter. Reads a puzzle file
// with the solver's reader, or a level of any size in the common text
// notation, and the solution as a trace file or in LURD; replays it,
// optimises it with the general engine (engine/optimise.h), replays the
// result and writes it.
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "collection.h"
#include "engine/level.h"
#include "engine/optimise.h"
#include "kit.h"
#include "solution.h"
#include "xsb.h"

namespace opt = engine::opt;

namespace {

// The defaults of 10 seconds and 256 MiB are only restated here: without -t or -m the run uses
// what a default opt::Limits holds. A change there, or to the ranges checked in optimise(), has to
// be repeated in this text by hand.
constexpr char usage_text[] =
    "usage: souko-optimise [options] <puzzle file> <solution file>\n"
    "       souko-optimise [options] <collection> <level> <solution file>\n"
    "\n"
    "The puzzle file is the solver's, or one level in the common text notation\n"
    "('#' wall, ' ' floor, '.' goal, '$' box, '*' box on goal, '@' man, '+' man on\n"
    "goal) of any size up to 250 x 250; of a collection of levels, the level is\n"
    "given by its number (from 1) or its title. A trace file (--trace) is written\n"
    "for a level that fits the solver's 14 x 9 board.\n"
    "\n"
    "Reads a solution of the puzzle, either a trace file as the solver writes it\n"
    "or LURD (l u r d moves, L U R D pushes, either case; a count before a letter\n"
    "repeats it; spaces and line ends are ignored), replays it, and writes a\n"
    "solution of the same puzzle that is never longer: every walk of the man\n"
    "between two pushes a shortest one, every stretch of pushes that comes back\n"
    "to a position it has been in cut out, and a search for fewer pushes and\n"
    "moves within the time and memory given. The result is replayed before it is\n"
    "written, in LURD on one line.\n"
    "\n"
    "  -o, --output FILE   write the solution to FILE (default: standard output)\n"
    "      --trace FILE    also write it as a trace file in the solver's form\n"
    "      --moves         fewest moves first, then fewest pushes (default: fewest\n"
    "                      pushes first, then fewest moves)\n"
    "  -t, --time SEC      time for the whole optimisation (default 10)\n"
    "  -m, --memory MIB    memory for the search's tables (default 256)\n"
    "  -h, --help          show this text\n"
    "      --version       show the version\n"
    "\n"
    "Standard error gets one line: the moves and pushes before and after, and\n"
    "whether the result is proved to be the shortest.\n"
    "\n"
    "Exit code: 0 written; 1 the solution is malformed, makes an illegal move or\n"
    "leaves a goal empty, and nothing is written; 2 a bad command line, a file\n"
    "that cannot be read or written, a puzzle the solver's reader refuses or a\n"
    "level that cannot be taken.\n";

std::string counts_text(opt::Counts c) {
    return std::to_string(c.moves) + " moves, " + std::to_string(c.pushes) + " pushes";
}

// The stronger claim is tested first: optimal covers both counts in the order asked for, while
// pushes_optimal alone settles the pushes and leaves the moves open.
std::string proof_text(const opt::Report& r, opt::Order order) {
    if (r.optimal)
        return order == opt::Order::pushes ? "optimal: fewest pushes, then fewest moves"
                                           : "optimal: fewest moves, then fewest pushes";
    if (r.pushes_optimal) return "fewest pushes; fewer moves not ruled out";
    return "not proved optimal";
}

const kit::Program program{"souko-optimise", usage_text};

// These tie each row of the option table in optimise() to its case in the switch there. That
// function has locals named verbose and moves, which hide these names, so the uses are written
// Id::verbose and Id::moves.
enum Id { verbose, moves, output, trace, time, memory };

/// The solution as written: LURD to standard output or to FILE, and the
/// trace file. Both outputs are claimed before any is written and put in
/// place once both are whole.
struct Outputs {
    // An empty path means the output was not asked for: no trace file is written then, and the
    // LURD goes to standard output.
    std::string lurd_path, trace_path;
    kit::Output lurd, trace;

    // Opens both files ahead of the search, so that a path that cannot be written ends the run
    // before the optimisation time is spent.
    void claim() {
        for (const auto& [path, out] : {std::pair{&lurd_path, &lurd}, std::pair{&trace_path, &trace}})
            if (!path->empty() && !out->open(*path)) cannot_write(*out);
    }
    void write(const std::string& lurd_text, const std::string& trace_text) {
        const std::pair<kit::Output*, const std::string*> files[] = {{&lurd, &lurd_text},
                                                                     {&trace, &trace_text}};
        for (const auto& [out, text] : files)
            if (!out->path().empty() && !out->write(*text)) cannot_write(*out);
        // Committing has a loop of its own: a failed write of the trace ends the program in the
        // loop above, before the LURD file has been committed.
        for (const auto& [out, text] : files)
            if (!out->path().empty() && !out->commit()) cannot_write(*out);
        // Standard output comes last, after the files are committed. The flush makes a failure of
        // the buffered write show here, where it can still change the exit code.
        if (lurd_path.empty()) {
            std::fputs(lurd_text.c_str(), stdout);
            if (std::fflush(stdout) != 0)
                kit::fail(kit::Exit::trouble, "cannot write the solution: " + kit::error_text(errno));
        }
    }
    // Does not return, so the loops above need no way to carry on after a failure.
    [[noreturn]] static void cannot_write(const kit::Output& out) {
        kit::fail(kit::Exit::trouble, "cannot write " + out.path() + ": " + out.why());
    }
};

/// The solution in solution_path, judged on board: fails with its fault
/// when it is none. Then the inputs are noted and the outputs claimed.
tools::Verdict given_solution(const tools::Board& board, const std::string& solution_path, Outputs& outputs,
                              const std::vector<std::string>& files) {
    std::string bytes;
    if (!tools::read_whole(solution_path, bytes))
        kit::fail(kit::Exit::trouble, "cannot read " + solution_path + ": " + kit::error_text(errno));
    tools::Verdict given = tools::judge_solution(board, bytes);
    // A bad solution ends the run here, before claim() has opened any output, with a different
    // exit from the one for a file that cannot be read.
    if (!given.solved()) kit::fail(kit::Exit::shortfall, given.fault);
    for (const std::string& input : files) kit::note_input(input);
    outputs.claim();
    return given;
}

/// The general engine's level of a board: every cell that the man cannot
/// reach over cells that are not wall made a wall, boxes and goals there
/// with it; a ring of wall added around it unless its outermost cells are
/// all wall then, as a puzzle's are.
engine::Level level_of(const tools::Board& board) {
    // The man's floor, on the board in a ring of wall.
    const int width = board.width + 2;
    // Maps a board cell to its index with one more column and row on each side. On a board 3 wide,
    // cell 4 is column 1 of row 1 and becomes (1 + 1) * 5 + 1 + 1 = 12.
    const auto ringed = [&](int cell) { return (cell / board.width + 1) * width + cell % board.width + 1; };
    std::vector<std::uint8_t> floor(static_cast<std::size_t>(width * (board.height + 2)), 0);
    std::vector<int> todo{board.man};
    // A cell is marked when it is put on the list, not when it is taken off, so it is listed at
    // most once.
    floor[ringed(board.man)] = 1;
    bool edge = false;
    while (!todo.empty()) {
        const int c = todo.back();
        todo.pop_back();
        const int x = c % board.width, y = c / board.width;
        // Set once the man's floor touches the border of the board; only then does the level need
        // an added ring.
        edge |= x == 0 || y == 0 || x == board.width - 1 || y == board.height - 1;
        for (const auto& [dx, dy] : {std::pair{0, -1}, {1, 0}, {0, 1}, {-1, 0}}) {
            // The test is on coordinates because cell numbers run on from row to row: on a board 3
            // wide, the cell after 2 is 3, the start of the next row and no neighbour.
            if (x + dx < 0 || x + dx >= board.width || y + dy < 0 || y + dy >= board.height) continue;
            const int n = c + dy * board.width + dx;
            // Only walls stop the fill. Boxes are passed through, since pushes can open the floor
            // behind them.
            if (board.codes[n] == code_wall || floor[ringed(n)]) continue;
            floor[ringed(n)] = 1;
            todo.push_back(n);
        }
    }
    const int ring = edge ? 1 : 0;
    engine::Level level;
    level.width = board.width + 2 * ring;
    level.height = board.height + 2 * ring;
    // Everything starts as wall and the loop below opens only the man's floor. Cells cut off from
    // him thus stay wall, and their boxes and goals are never entered.
    level.wall.assign(static_cast<std::size_t>(level.cells()), 1);
    level.goal.assign(static_cast<std::size_t>(level.cells()), 0);
    for (int c = 0; c < board.cells(); ++c) {
        if (!floor[ringed(c)]) continue;
        // The same mapping as ringed when ring is 1; when ring is 0, e equals c. Boxes are added
        // in increasing cell order.
        const int e = (c / board.width + ring) * level.width + c % board.width + ring, code = board.codes[c];
        level.wall[e] = 0;
        level.goal[e] = code == code_goal || code == code_box_on_goal;
        if (is_box(code)) level.boxes.push_back(e);
        if (c == board.man) level.man = e;
    }
    return level;
}

// Runs in a fixed order: options, puzzle, given solution, outputs claimed, search, replay,
// writing. It returns only success; the failures it finds itself leave through kit::fail or
// kit::usage_error.
kit::Exit optimise(int argc, char** argv) {
    Outputs outputs;
    opt::Order order = opt::Order::pushes;
    opt::Limits limits;
    bool verbose = false;
    const std::vector<std::string> files = kit::parse_command_line(
        argc, argv,
        {{"verbose", 'v', false, Id::verbose},
         {"moves", 0, false, Id::moves},
         {"output", 'o', true, Id::output},
         {"trace", 0, true, Id::trace},
         {"time", 't', true, Id::time},
         {"memory", 'm', true, Id::memory}},
        [&](const kit::Given& g) {
            switch (g.id) {
            case Id::verbose:
                verbose = true;
                break;
            case Id::moves:
                order = opt::Order::moves;
                break;
            case Id::output:
            case Id::trace:
                // An empty name is refused because Outputs reads an empty path as an output not
                // asked for.
                if (g.value == nullptr || *g.value == '\0') kit::usage_error(g.name + " takes a file name");
                (g.id == Id::trace ? outputs.trace_path : outputs.lurd_path) = g.value;
                break;
            case Id::time:
                // Written as !(x > 0) so that a NaN is refused too, which x <= 0 would let
                // through. The upper limit is a million seconds.
                if (g.value == nullptr || !kit::parse_real(g.value, limits.seconds) ||
                    !(limits.seconds > 0) || limits.seconds > 1e6)
                    kit::usage_error(g.name + " takes a number of seconds above 0");
                break;
            case Id::memory: {
                int mib = 0;
                if (g.value == nullptr || !kit::parse_int(g.value, 1, 1 << 20, mib))
                    kit::usage_error(g.name + " takes a number of MiB from 1 to 1048576");
                // The cast comes before the shift: 2048 MiB is 2^31 bytes, already too much for a
                // 32-bit int. The default-sized 256 gives 268435456.
                limits.bytes = static_cast<std::size_t>(mib) << 20;
                break;
            }
            }
        });
    if (files.size() != 2 && files.size() != 3) kit::usage_error("give a puzzle file and a solution file");
    const std::string& puzzle_path = files[0];
    const std::string& solution_path = files.back();
    // Empty when no level was named, which the checks below rely on.
    const std::string which = files.size() == 3 ? files[1] : "";

    tools::refuse_folders(puzzle_path, solution_path, "all: souko-batch --solutions all.sok " + puzzle_path);
    const tools::PuzzleOfFile puzzle = tools::read_puzzle_of_file(puzzle_path, which);
    if (!puzzle.opened)
        kit::fail(kit::Exit::trouble, "cannot read " + puzzle_path + ": " + kit::error_text(errno));
    const std::string held = " (it holds " + std::to_string(puzzle.levels) + ")";
    // A file with no levels that was refused for some reason passes this check and is reported
    // with that reason further down.
    if (!which.empty() && puzzle.levels == 0 && puzzle.refused.empty())
        kit::usage_error("a puzzle file holds one level: no level to name");
    if (!which.empty() && puzzle.levels > 0 && !puzzle.picked)
        kit::fail(kit::Exit::trouble, puzzle_path + " has no level " + which + held);
    if (which.empty() && puzzle.levels > 1)
        kit::fail(kit::Exit::trouble, puzzle_path + " holds " + std::to_string(puzzle.levels) +
                                          " levels: name one by its number or title");
    if (!puzzle.refused.empty()) kit::fail(kit::Exit::trouble, puzzle_path + ": " + puzzle.refused);
    // This has to wait until the puzzle is read, as only then is the size of the level known.
    if (puzzle.large && !outputs.trace_path.empty())
        kit::usage_error(
            "--trace: a trace file holds a solution of a 14 x 9 puzzle, and this level is larger");
    const tools::Verdict given = given_solution(puzzle.board, solution_path, outputs, files);

    // level_of may number the cells differently from the board, but only letters come back, and a
    // step up or left is the same in both, so nothing has to be mapped back.
    const opt::Report report = opt::optimise(level_of(puzzle.board), given.replay.lurd, order, limits);
    tools::MoveList moves;
    // The place of a letter in "urdl" is its direction code: 0 up, 1 right, 2 down, 3 left.
    // Setting bit 0x20 makes it lower case, so a push 'R' and a move 'r' both give 1; the replay
    // finds out again which steps are pushes.
    for (const char c : report.lurd)
        moves.push_back(
            static_cast<std::uint8_t>(std::string_view("urdl").find(static_cast<char>(c | 0x20))));
    // Replayed on the board as read, not on the engine's level, so a fault in level_of would show
    // here as well as one in the search.
    const tools::Replay result = tools::replay(puzzle.board, moves);
    if (!result.solved())
        kit::fail(kit::Exit::internal,
                  "internal fault: the result does not solve the puzzle (" +
                      (result.illegal.empty() ? std::string("goals left empty") : result.illegal) + ")");
    outputs.write(result.lurd + "\n", tools::trace_text(moves));
    // The summary goes to standard error, which leaves standard output with nothing but the
    // solution.
    std::fprintf(stderr, "%s -> %s (%s)\n", counts_text(report.input).c_str(),
                 counts_text(report.output).c_str(), proof_text(report, order).c_str());
    if (verbose)
        std::fprintf(stderr, "shortened by: %s\npositions stored: %zu\npeak memory of the tables: %.1f MiB\n",
                     report.how.empty() ? "nothing" : report.how.c_str(), report.positions,
                     static_cast<double>(report.peak_bytes) / (1 << 20));
    return kit::Exit::success;
}

}  // namespace

int main(int argc, char** argv) {
    return kit::run(program, [&] { return optimise(argc, argv); });
}
