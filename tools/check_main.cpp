// souko-check: checks a solution against its puzzle, or every solution of a
// collection. A solution is a trace file (only the digits 0 to 3, 79 a line,
// CR LF after every line, a final line end) or LURD; its moves are replayed on
// the board read by the solver's own reader.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "collection.h"
#include "kit.h"
#include "solution.h"
#include "xsb.h"

namespace {

// This text is the contract that the functions below fulfil, so it has to change together with
// them: the wording "solved, M moves, P pushes" and "no solution" is printed by check_level, and
// exit codes 0, 1 and 2 stand for success, shortfall and trouble in the returns further down.
constexpr char usage_text[] =
    "usage: souko-check <puzzle file> <solution file>\n"
    "       souko-check <collection file>\n"
    "       souko-check --help | --version\n"
    "\n"
    "Checks a solution of the puzzle: the solver's puzzle file, or a file of one\n"
    "level in the common text notation (up to 250 x 250; one that fits 14 x 9 is\n"
    "read as souko-import converts it). A solution file that holds one of the\n"
    "letters l u r d\n"
    "(in either case) is read as LURD: l u r d moves, L U R D pushes, either case\n"
    "for either; a count of up to 7 digits before a letter repeats it (3l2U is\n"
    "lllUU); spaces, tabs and line ends are ignored anywhere. Any other file is a\n"
    "trace file and must have the form the solver writes: one digit a move, 0 up,\n"
    "1 right, 2 down, 3 left; 79 digits a line, the last line 1 to 78 (an empty\n"
    "line when the moves fill the line before it); every line end CR LF, one\n"
    "after the last line too; nothing else. An empty file means no solution.\n"
    "Then replays it from the start position of the puzzle: the man moves one\n"
    "cell a move and pushes the box in his way when the cell beyond it is free.\n"
    "\n"
    "Prints the number of moves and pushes and the solution in LURD notation,\n"
    "or the first illegal move with its number and the man's cell (rows 1 to 9\n"
    "from the top, columns 1 to 14 from the left) and why, or the first fault of\n"
    "the form.\n"
    "\n"
    "With one file, a collection in the common text notation with its solution\n"
    "sections (a line that begins with \"Solution\", then the LURD up to a blank\n"
    "line; the LURD may begin on the Solution line itself, after the word, a\n"
    "\"/Moves\" or \"/Pushes\" and a colon): every level is converted as\n"
    "souko-import converts it (one larger than 14 x 9, up to 250 x 250, is\n"
    "played on a board of its size) and each of its solutions checked, always as\n"
    "LURD, a line each: <level>: solved, M moves, P pushes, or why not (\"not\n"
    "LURD\" and the line and column of the file where it is not); a level without\n"
    "a solution gets \"no solution\". A level is named <collection>-<n>, or by\n"
    "the one-word line right above its board when every level has one and no two\n"
    "the same (as in a file of souko-batch --solutions). A summary line ends the\n"
    "list.\n"
    "\n"
    "Exit code: 0 every goal ends covered (for a collection: every solution in\n"
    "it solves its level); 1 the solution is empty, malformed, makes an illegal\n"
    "move or leaves a goal empty (for a collection: some solution, or a level\n"
    "with a solution that cannot be converted); 2 a bad command line, a file\n"
    "that cannot be read, a puzzle the solver's reader refuses, or a collection\n"
    "without a level.\n";

/// What a usage error shows: the forms of the command line.
constexpr char usage_lines[] =
    "usage: souko-check <puzzle file> <solution file>\n"
    "       souko-check <collection file>\n(souko-check --help says more)\n";

const kit::Program program{"souko-check", usage_text, usage_lines};

// Reads errno at the moment of the call, so a caller must come here straight after the failed
// read; a library call in between could replace the error and give the user a wrong reason.
kit::Exit cannot_read(const std::string& path) {
    kit::say_cannot("read", path, kit::error_text(errno));
    return kit::Exit::trouble;
}

/// What is counted over a collection's levels.
struct Tally {
    // Levels and without count levels, while solved and failed count solutions, so the figures
    // need not add up to the number of levels: one level with three solutions adds 1 to levels and
    // 3 to solved and failed together.
    int levels = 0, solved = 0, failed = 0, without = 0;
};

/// Checks every solution of one level, a line each.
void check_level(const tools::XsbLevel& level, const std::string& id, Tally& t) {
    // Leaves before any conversion, so a level that could not be converted but has no solution
    // counts under without and does not affect the exit code.
    if (level.solutions.empty()) {
        std::printf("%s: no solution\n", id.c_str());
        ++t.without;
        return;
    }
    // A level that fits the solver's board is read as the solver reads
    // it; a larger one on a board of its own.
    std::string refused;
    tools::Board board;
    const tools::Conversion conv = tools::convert_level(level);
    if (conv.fault == tools::LevelFault::none) {
        // The converted cells are written out as puzzle file text and read back, instead of being
        // turned into a board directly, so the solution is judged on what the reader accepts, and
        // a refusal by the reader shows up here too.
        const tools::PuzzleRead puzzle = tools::read_puzzle_text(tools::puzzle_file_text(conv.cells, ""));
        if (puzzle.fault != PuzzleFault::none)
            refused = std::string("the puzzle is refused: ") + tools::puzzle_fault_text(puzzle.fault);
        board = tools::board_of(puzzle.start);
    } else if (const tools::LevelBoard big = tools::board_of_level(level);
               big.fault == tools::LevelFault::none) {
        board = big.board;
    } else {
        // The reason shown is that of the attempt at a larger board, not the fault of the first
        // conversion. The loop below knows a refused level only by this text not being empty,
        // since the board is then not fit to replay on.
        refused = big.reason;
    }
    for (std::size_t k = 0; k < level.solutions.size(); ++k) {
        // A single solution goes by the level's id alone; with several, a number counted from 1 is
        // added, so the second one of level abc-3 is reported as "abc-3, solution 2".
        const std::string who = level.solutions.size() == 1 ? id : id + ", solution " + std::to_string(k + 1);
        std::string said;
        // A refused level still gets a line for each of its solutions, and each counts as failed:
        // two solutions under a level that cannot be converted add 2.
        if (!refused.empty()) {
            said = "cannot be checked: " + refused;
        } else if (const tools::XsbSolution& s = level.solutions[k];
                   s.moves.find_first_not_of(" \t\r\n") == std::string::npos) {
            // No moves solve a level whose boxes all stand on goals.
            if (tools::replay(board, {}).solved()) {
                said = "solved, 0 moves, 0 pushes";
                ++t.solved;
            } else {
                said = "not LURD: no moves on or under line " + std::to_string(s.line) + ", \"" +
                       tools::cut_text(s.heading, 60) + "\"";
            }
        } else {
            // Goes straight to the LURD judge, so a section of digits is not taken for a trace.
            // The section's line is passed along so that a fault can be placed by its line in the
            // collection file.
            const tools::Verdict v = tools::judge_lurd(board, s.moves, s.line);
            said = v.solved() ? "solved, " + std::to_string(v.replay.moves) + " moves, " +
                                    std::to_string(v.replay.pushes) + " pushes"
                              : v.fault;
            if (v.solved()) ++t.solved;
        }
        // Tests whether the text starts with "solved, ", and so depends on the wording of both
        // success messages above. If either is reworded without this test, a solved solution is
        // counted as failed as well.
        if (said.rfind("solved, ", 0) != 0) ++t.failed;
        std::printf("%s: %s\n", who.c_str(), said.c_str());
    }
}

kit::Exit check_collection(const std::string& path) {
    // Comes before the file is opened, so that a folder gets advice on what to pass instead of a
    // bare read error.
    if (tools::is_folder(path))
        return tools::folder_given(path, "a collection file",
                                   "souko-check takes a collection file, or a puzzle file and its solution");
    // A level at a time: a file of any size takes the memory of its largest
    // level. The names are read first, to tell whether every level has its
    // own.
    tools::CollectionFile file(path);
    bool named = false;
    // The return value tells only whether the file could be read; the answer about the names comes
    // back in named.
    if (!file.named(named)) return cannot_read(path);
    const std::string name = tools::collection_name(path);
    Tally t;
    // The lambda returns the same value whatever check_level found, so a wrong solution shows only
    // in the tally. If reading fails midway, the lines of earlier levels are already printed and
    // the summary is left out.
    if (!file.each([&](tools::XsbLevel&& level) {
            ++t.levels;
            check_level(level, named ? level.name : name + "-" + std::to_string(level.number), t);
            return true;
        }))
        return cannot_read(path);
    if (t.levels == 0) {
        std::fprintf(stderr,
                     "souko-check: no level found in %s\n%s(souko-check PUZZLE SOLUTION checks a solution of "
                     "one puzzle file)\n",
                     path.c_str(), tools::level_form_text);
        return kit::Exit::trouble;
    }
    // For example, a level with one good and one bad solution, a level with one good solution and
    // a level with none give "3 levels: 2 solutions solved, 1 not; 1 level without a solution".
    std::printf("%d level%s: %d solution%s solved, %d not; %d level%s without a solution\n", t.levels,
                t.levels == 1 ? "" : "s", t.solved, t.solved == 1 ? "" : "s", t.failed, t.without,
                t.without == 1 ? "" : "s");
    // Only failed solutions matter here, so a collection in which no level has a solution ends
    // with success.
    return t.failed > 0 ? kit::Exit::shortfall : kit::Exit::success;
}

/// Checks one solution file against its puzzle.
kit::Exit check_solution(const std::string& puzzle_path, const std::string& solution_path) {
    tools::refuse_folders(puzzle_path, solution_path, "solve them all: souko-batch " + puzzle_path);
    const tools::PuzzleOfFile puzzle = tools::read_puzzle_of_file(puzzle_path);
    // A file that could not be opened is explained through errno, one that was read but refused
    // through its own text. Both end as trouble, which keeps a bad puzzle apart from a bad
    // solution.
    if (!puzzle.opened) return cannot_read(puzzle_path);
    if (!puzzle.refused.empty()) {
        kit::say(puzzle_path + ": " + puzzle.refused);
        return kit::Exit::trouble;
    }
    std::string bytes;
    if (!tools::read_whole(solution_path, bytes)) return cannot_read(solution_path);
    // The judge gets the raw bytes because it picks the form from the content, and the trace form
    // depends on exact CR LF line ends.
    const tools::Verdict v = tools::judge_solution(puzzle.board, bytes);
    std::fputs(v.text.c_str(), stdout);
    return v.solved() ? kit::Exit::success : kit::Exit::shortfall;
}

}  // namespace

int main(int argc, char** argv) {
    return kit::run(program, [&] {
        const std::vector<std::string> files = kit::parse_command_line(
            argc, argv, {}, [](const kit::Given&) {}, [](const std::string&) { kit::usage_error(""); });
        if (files.size() == 1) return check_collection(files[0]);
        // The next statement reads two elements, so it relies on usage_error not returning for
        // zero files or for three and more.
        if (files.size() != 2) kit::usage_error("");
        return check_solution(files[0], files[1]);
    });
}
