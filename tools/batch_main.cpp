// souko-batch: solves every level of some folders or collections, several
// at a time, each run in a folder of its own within a time limit. A level
// that fits the 14 x 9 board goes to the built solver first; one that it
// does not solve, and one that does not fit, to the general engine
// (souko-solve). Every solution is replayed as souko-check does; the run
// ends with a table of the outcomes and a summary line per collection. With
// --solutions it makes every solution shorter with souko-optimise and keeps
// the levels and their solutions in one collection file, brought up to date
// as levels finish; with --report it writes a page to look at them.
//
// In four steps: parse the command line, gather the levels (importing the
// collections), run the solves, report.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection.h"
#include "columns.h"
#include "kit.h"
#include "progress.h"
#include "report.h"
#include "run/run.h"
#include "search/search.h"
#include "solution.h"
#include "version.h"
#include "xsb.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tools::seconds_text;

namespace {

constexpr char usage_text[] =
    "usage: souko-batch [options] <folder-or-collection>...\n"
    "\n"
    "Solves every puzzle file (*.dat) of each folder, or every level of each\n"
    "collection file in the common text notation (imported on the fly as\n"
    "souko-import does), one level at a time in a fresh temporary folder. A\n"
    "level that fits the 14 x 9 board goes to the solver first, for up to half\n"
    "the time limit (--souko-time); one that it does not solve, and one that\n"
    "does not fit (up to 250 x 250), to the general engine souko-solve for the\n"
    "rest of it. Every solution is replayed as souko-check does. Shows progress\n"
    "on standard error: on a terminal one line (levels done of all, solved so\n"
    "far, the level being solved longest, the time left at the rate so far),\n"
    "else a line a finished level. Ends with a table on standard output:\n"
    "level, outcome, the program that solved it, moves, pushes, time; then a\n"
    "summary line per collection. The outcomes: solved; not solved (the search\n"
    "ended without a solution, which is no proof that none exists); no solution\n"
    "(proved) (the general engine saw every position that can be reached);\n"
    "table full, move stack full, trail full (the solver stopped at one of its\n"
    "fixed stores); out of time; out of memory (the general engine's tables\n"
    "reached their limit); stopped (by a signal to the batch); error (anything\n"
    "else, or a solution that does not replay).\n"
    "\n"
    "  -j, --jobs N       solves at a time (default: one per CPU that this process\n"
    "                     may run on)\n"
    "  -t, --time SEC     time limit of a level in seconds, both programs\n"
    "                     together (default 60)\n"
    "      --souko-time SEC\n"
    "                     of that, the time of the solver (default: half)\n"
    "  -m, --memory SIZE  memory for the general engine's tables in each solve,\n"
    "                     such as 512M or 2G (default: half the memory shared\n"
    "                     by the jobs, at most 4G each)\n"
    "      --souko-only   the solver alone, as before the general engine: a\n"
    "                     level larger than 14 x 9 is skipped by the import, and\n"
    "                     the table has no column for the program\n"
    "      --extended     solve with the solver's -x: its box-configuration\n"
    "                     table, move stack and trail grow instead of\n"
    "                     stopping the search when full\n"
    "      --souko PATH   the solver (default: souko beside this program)\n"
    "      --souko-solve PATH\n"
    "                     the general engine (default: souko-solve beside this\n"
    "                     program)\n"
    "      --keep DIR     copy the trace file of every puzzle the solver solved\n"
    "                     to DIR/<puzzle>.trace\n"
    "      --solutions FILE\n"
    "                     keep every level of the run in FILE in the collection\n"
    "                     text form: a line with its name, its board rows, its\n"
    "                     Title: field, and when solved a blank line, a line\n"
    "                     \"Solution/Pushes (M moves, P pushes)\" and the solution\n"
    "                     in LURD on lines of 70; a blank line between levels.\n"
    "                     The file is put in place whole as levels finish, and\n"
    "                     when the batch is stopped; no other run may write it\n"
    "                     meanwhile. The solutions are made shorter by\n"
    "                     souko-optimise first, and the table shows their moves\n"
    "                     and pushes before and after\n"
    "      --raw          with --solutions, the solvers' own solutions\n"
    "                     (\"Solution (M moves, P pushes)\"), none optimised\n"
    "      --moves        with --solutions, fewest moves first (\"Solution/Moves\")\n"
    "      --optimise PATH\n"
    "                     the optimiser (default: souko-optimise beside this\n"
    "                     program)\n"
    "      --report FILE  write a report of the run to FILE as one HTML page\n"
    "                     that needs nothing else: the outcomes per collection,\n"
    "                     every board drawn, and every solution replayed on it\n"
    "                     (buttons, or the arrow keys, Home, End and Space)\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "\n"
    "Exit code: 0 every level solved; 1 some level not solved, or a level of a\n"
    "collection skipped by the import; 2 a bad command line, an input that\n"
    "cannot be read or holds no level, a program that cannot be found, or a\n"
    "solutions file or report that cannot be written; 128 + the signal when\n"
    "one stopped it.\n";

/// How a level ended. Only "solved" is proven (the solution replays), and
/// "no solution (proved)": "not solved" means the solver gave up, not that
/// the level has no solution.
enum class Kind {
    solved,
    not_solved,
    no_solution,
    table_full,
    stack_full,
    trail_full,
    timeout,
    out_of_memory,
    stopped,
    error,
    pending
};
// pending is the last enumerator, so its value, 7, is the number of real outcomes. print_summary
// sizes and walks its counters by it, so a new outcome must be put before pending to be counted.
constexpr int kinds = static_cast<int>(Kind::pending);

constexpr const char* kind_name(Kind k) {
    switch (k) {
    case Kind::solved:
        return "solved";
    case Kind::not_solved:
        return "not solved";
    case Kind::no_solution:
        return "no solution (proved)";
    case Kind::table_full:
        return "table full";
    case Kind::stack_full:
        return "move stack full";
    case Kind::trail_full:
        return "trail full";
    case Kind::timeout:
        return "out of time";
    case Kind::out_of_memory:
        return "out of memory";
    case Kind::stopped:
        return "stopped";
    case Kind::error:
        return "error";
    case Kind::pending:
        return "not run";
    }
    return "";
}

/// The programs that solve: the built solver, and the general engine.
constexpr const char* solver_name = "souko";
constexpr const char* general_name = "souko-solve";

struct Puzzle {
    std::string name;  ///< file name without .dat or .xsb
    std::string path;
    std::size_t collection = 0;
    /// Larger than the solver's board: its file is the level in the common
    /// notation, for the general engine alone.
    bool large = false;
    std::vector<std::string> rows;  ///< its board in the common notation; empty when unreadable
    std::string title;
    Kind kind = Kind::pending;
    const char* engine = "";  ///< the program that solved it
    std::string tried;        ///< how the solver ended before the general engine took the level
    Kind tried_kind = Kind::pending;
    int moves = -1, pushes = -1;
    double seconds = 0;
    std::string note;
    std::string lurd;                       ///< the solver's solution
    int best_moves = -1, best_pushes = -1;  ///< of the optimised solution, -1 without one
    std::string best_lurd;
    bool best_optimal = false;  ///< proved shortest by the optimiser
    double optimise_seconds = 0;
};

struct Collection {
    std::string name;
    int skipped = 0;  ///< levels the import refused
};

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// ---------------------------------------------------------------------------
// Parse

const kit::Program program{"souko-batch", usage_text, nullptr, true};

struct Settings {
    std::vector<std::string> inputs;
    std::string souko, general, optimiser, keep_dir, solutions_path, report_path;
    int jobs = 1;
    double limit = 60;
    double souko_limit = 30;   ///< of limit, the solver's time
    std::size_t memory = 0;    ///< for each general solve's tables
    bool souko_only = false;   ///< the solver alone, as before the general engine
    bool extended = false;     ///< solve with -x
    bool optimise = false;     ///< make every solution shorter
    bool moves_first = false;  ///< the optimiser's order
};

enum Id {
    jobs,
    time,
    souko_time,
    memory,
    souko_only,
    extended,
    souko,
    general,
    keep,
    solutions,
    raw,
    moves,
    optimiser,
    report
};

/// Half the memory of the machine shared by the jobs, at most 4 GiB each
/// and at least 64 MiB.
std::size_t default_memory(int jobs) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    const std::size_t total = pages > 0 && page > 0
                                  ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                                  : std::size_t{4} << 30;
    const std::size_t share = total / 2 / static_cast<std::size_t>(std::max(jobs, 1));
    return std::clamp(share, std::size_t{64} << 20, std::size_t{4} << 30);
}

Settings parse(int argc, char** argv) {
    Settings s;
    const std::string here = tools::own_dir();
    s.souko = here + "/souko";
    s.general = here + "/souko-solve";
    s.optimiser = here + "/souko-optimise";
    s.jobs = tools::usable_cpus();
    bool raw = false;
    double souko_limit = -1;
    s.inputs = kit::parse_command_line(
        argc, argv,
        {{"jobs", 'j', true, Id::jobs},
         {"time", 't', true, Id::time},
         {"souko-time", 0, true, Id::souko_time},
         {"memory", 'm', true, Id::memory},
         {"souko-only", 0, false, Id::souko_only},
         {"extended", 0, false, Id::extended},
         {"souko", 0, true, Id::souko},
         {"souko-solve", 0, true, Id::general},
         {"keep", 0, true, Id::keep},
         {"solutions", 0, true, Id::solutions},
         {"raw", 0, false, Id::raw},
         {"moves", 0, false, Id::moves},
         {"optimise", 0, true, Id::optimiser},
         {"report", 0, true, Id::report}},
        [&](const kit::Given& g) {
            switch (g.id) {
            case Id::jobs:
                if (!g.value || !kit::parse_int(g.value, 1, 1024, s.jobs))
                    kit::usage_error(g.name + " takes a number from 1 to 1024");
                break;
            case Id::time:
            case Id::souko_time: {
                double& seconds = g.id == Id::time ? s.limit : souko_limit;
                if (!g.value || !kit::parse_real(g.value, seconds) || !(seconds > 0))
                    kit::usage_error(g.name + " takes a number of seconds above 0");
                break;
            }
            case Id::memory:
                if (!g.value ||
                    !kit::parse_size(g.value, std::size_t{32} << 20, 1'000'000'000'000'000, s.memory))
                    kit::usage_error(g.name + " takes a size of at least 32M, such as 512M or 2G");
                break;
            case Id::souko_only:
                s.souko_only = true;
                break;
            case Id::extended:
                s.extended = true;
                break;
            case Id::raw:
                raw = true;
                break;
            case Id::moves:
                s.moves_first = true;
                break;
            default:
                if (!g.value || *g.value == '\0') kit::usage_error(g.name + " takes a path");
                (g.id == Id::souko       ? s.souko
                 : g.id == Id::general   ? s.general
                 : g.id == Id::keep      ? s.keep_dir
                 : g.id == Id::solutions ? s.solutions_path
                 : g.id == Id::report    ? s.report_path
                                         : s.optimiser) = g.value;
            }
        });
    if (s.inputs.empty()) kit::usage_error("no folder or collection to solve");
    if (s.solutions_path.empty() && (raw || s.moves_first))
        kit::usage_error("--raw and --moves go with --solutions");
    if (raw && s.moves_first) kit::usage_error("--raw keeps the solver's solutions; --moves optimises them");
    if (s.souko_only && souko_limit > 0)
        kit::usage_error("--souko-time goes with the general engine, not --souko-only");
    s.souko_limit = s.souko_only ? s.limit : souko_limit > 0 ? std::min(souko_limit, s.limit) : s.limit / 2;
    if (s.memory == 0) s.memory = default_memory(s.jobs);
    s.optimise = !s.solutions_path.empty() && !raw;
    if (access(s.souko.c_str(), X_OK) != 0) kit::usage_error("cannot run " + s.souko + " (see --souko)");
    if (!s.souko_only && access(s.general.c_str(), X_OK) != 0)
        kit::usage_error("cannot run " + s.general + " (see --souko-solve, --souko-only)");
    if (s.optimise && access(s.optimiser.c_str(), X_OK) != 0)
        kit::usage_error("cannot run " + s.optimiser + " (see --optimise, --raw)");
    std::string why;
    if (!s.keep_dir.empty() && !kit::make_folders(s.keep_dir, why))
        kit::usage_error("cannot make " + s.keep_dir + ": " + why);
    return s;
}

// ---------------------------------------------------------------------------
// Gather

bool has_dat_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    // tolower is defined for the values of unsigned char and EOF, so a negative char has to be
    // converted first. "LEVEL.DAT" is accepted through this loop.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dat";
}

/// The puzzles of the inputs, in the order given, each folder's and
/// collection's in the order of their numbers; a collection imported into a
/// folder of scratch. exit is Exit::trouble when an input could not be read
/// or holds no puzzle.
struct Gathered {
    std::vector<Collection> collections;
    std::vector<Puzzle> puzzles;
    kit::Exit exit = kit::Exit::success;
};

/// The puzzle files of one input and the collection's name. Exit::trouble,
/// after a message, when it cannot be read or holds no puzzle, or when a
/// level of a collection could not be imported.
kit::Exit files_of(const std::string& input, const kit::TempFolder& scratch, bool large, Collection& c,
                   std::vector<std::string>& files) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
        c.name = tools::collection_name(fs::absolute(input).lexically_normal().string());
        for (const auto& e : fs::directory_iterator(input, ec))
            if (e.is_regular_file() && has_dat_extension(e.path())) files.push_back(e.path().string());
        if (ec) {
            kit::say_cannot("read", input, ec.message());
            files.clear();
            return kit::Exit::trouble;
        }
        if (files.empty()) {
            kit::say("no puzzle file (*.dat) in " + input);
            return kit::Exit::trouble;
        }
        // A folder's puzzles in the order of their numbers; a collection's
        // in the order of the file.
        std::sort(files.begin(), files.end(), [](const std::string& x, const std::string& y) {
            return tools::natural_less(fs::path(x).filename().string(), fs::path(y).filename().string());
        });
        return kit::Exit::success;
    }
    if (has_dat_extension(input)) {
        if (!fs::is_regular_file(input, ec)) {
            kit::say_cannot("read", input, "no such puzzle file");
            return kit::Exit::trouble;
        }
        c.name = tools::collection_name(fs::absolute(input).parent_path().string());
        files.push_back(input);
        return kit::Exit::success;
    }
    std::string why;
    tools::ImportSettings settings;
    settings.name = c.name = tools::collection_name(input);
    settings.out_dir = scratch.make_inside("import", why);
    settings.scratch = true;
    settings.large_levels = large;
    if (settings.out_dir.empty()) kit::fail(kit::Exit::trouble, "cannot make a temporary directory: " + why);
    tools::CollectionFile file(input);
    const tools::ImportResult r = tools::import_collection(file, settings, stderr, nullptr);
    c.skipped = r.skipped;
    files = r.written;
    if (r.read_error != 0) {
        kit::say_cannot("read", input, kit::error_text(r.read_error));
        return kit::Exit::trouble;
    }
    if (r.levels == 0) {
        const std::string form = tools::level_form_text;
        kit::say("no level found in " + input + "\n" + form.substr(0, form.size() - 1));
        return kit::Exit::trouble;
    }
    return r.io_error ? kit::Exit::trouble : kit::Exit::success;
}

/// The board of a puzzle in the common notation and its title, from its
/// file: the puzzle file as the solver reads it, or the level of a large
/// one. The rows stay empty when the file cannot be read.
void read_board(Puzzle& p) {
    std::string bytes;
    if (!tools::read_whole(p.path, bytes)) return;
    if (p.large) {
        const std::vector<tools::XsbLevel> levels = tools::parse_xsb(bytes);
        if (levels.size() != 1) return;
        p.rows = levels[0].rows;
        // Without a title of its own its name line stands in for one.
        p.title = levels[0].title == p.name ? std::string{} : levels[0].title;
        return;
    }
    const tools::PuzzleRead read = tools::read_puzzle_text(bytes);
    if (!read.opened || read.fault != PuzzleFault::none) return;
    p.title = tools::puzzle_title(bytes);
    p.rows = tools::level_rows(read.start.codes, read.start.man);
}

Gathered gather(const Settings& s, const kit::TempFolder& scratch) {
    Gathered g;
    for (const std::string& input : s.inputs) {
        if (kit::stopping() != 0) break;
        kit::note_input(input);
        Collection c;
        std::vector<std::string> files;
        if (files_of(input, scratch, !s.souko_only, c, files) != kit::Exit::success)
            g.exit = kit::Exit::trouble;
        if (files.empty()) continue;
        for (const std::string& f : files) {
            kit::note_input(f);
            Puzzle p;
            p.name = fs::path(f).stem().string();
            p.path = f;
            p.collection = g.collections.size();
            p.large = fs::path(f).extension() == ".xsb";
            read_board(p);
            g.puzzles.push_back(p);
        }
        g.collections.push_back(c);
    }
    return g;
}

// ---------------------------------------------------------------------------
// Run

/// Wall time an optimisation may take (its own limit is 10 s) before it is
/// killed and the solver's solution kept.
constexpr double optimise_limit = 30;

/// Seconds the general engine may take beyond its own time limit, to end
/// and write what it found, before it is killed.
constexpr double general_grace = 5;

/// The largest trace file read: the longest LURD a solution may have, as
/// digits with their line ends.
constexpr std::size_t trace_max = tools::lurd_moves_max / 79 * 81 + 81;

/// How much of a child's output is read to tell how it ended: its last
/// messages are what count.
constexpr std::size_t tail_max = 64 * 1024;

/// The last tail_max bytes of a file a child wrote in its folder, or an
/// empty text: a regular file only, never through a link.
std::string tail_of(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    std::string bytes;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::size_t>(st.st_size);
        bytes.resize(std::min(size, tail_max));
        const ssize_t n = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(size - bytes.size()));
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    if (fd >= 0) close(fd);
    return bytes;
}

/// What a job's child is doing.
enum class Stage { solver, general, optimise };

struct Job {
    std::size_t puzzle = 0;
    kit::Child child;
    std::string dir;
    Stage stage = Stage::solver;
    tools::Board board;       ///< the level as its solutions are played on it
    std::string refused;      ///< why the solver's reader refuses the puzzle, when it does
    Clock::time_point begun;  ///< when the level's first solve began
    Clock::time_point start;  ///< when the child began
    double child_limit = 0;   ///< seconds after which the child is killed
    bool killed = false;
};

/// The solves, jobs at a time, each in a folder of its own in scratch.
class Runner {
public:
    /// settled is called, in the run's thread, after a level has ended, and
    /// tick every time the run looks at its children.
    Runner(const Settings& s, const kit::TempFolder& scratch, std::vector<Puzzle>& puzzles,
           std::function<void()> settled, std::function<void()> tick)
        : s_(s), scratch_(scratch), puzzles_(puzzles), settled_(std::move(settled)), tick_(std::move(tick)) {}

    /// Solves every puzzle; false when a signal stopped it, the levels being
    /// solved then marked as stopped.
    bool run() {
        tty_ = isatty(STDERR_FILENO) == 1;
        began_ = Clock::now();
        const std::size_t at_once = std::min(puzzles_.size(), static_cast<std::size_t>(s_.jobs));
        if (!tty_ && !puzzles_.empty())
            std::fprintf(stderr, "souko-batch: %zu %s, %zu at a time\n", puzzles_.size(),
                         puzzles_.size() == 1 ? "level" : "levels", at_once);
        std::size_t next = 0;
        auto last_draw = Clock::now() - std::chrono::seconds(1);
        while (next < puzzles_.size() || !running_.empty()) {
            if (kit::stopping() != 0) {
                for (Job& j : running_) {
                    Puzzle& p = puzzles_[j.puzzle];
                    if (j.stage == Stage::optimise) {
                        settle(p, Kind::solved, p.note);  // the solver's own solution stays
                    } else {
                        // Not an end of the level's: no line for it, and the
                        // solutions file is not brought up to date for it.
                        p.seconds = since(j.begun);
                        p.kind = Kind::stopped;
                        if (!p.tried.empty()) p.note = solver_name + std::string(": ") + p.tried;
                    }
                }
                running_.clear();  // each child killed and waited for, its folder removed below
                if (tty_) std::fputs("\r\x1b[K", stderr);
                return false;
            }
            while (static_cast<int>(running_.size()) < s_.jobs && next < puzzles_.size()) start(next++);
            for (std::size_t k = 0; k < running_.size();) {
                Job& j = running_[k];
                if (j.child.poll() && !ended(j)) {
                    kit::remove_tree(j.dir);
                    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(k));
                    continue;
                }
                if (!j.killed && since(j.start) >= j.child_limit) {
                    j.child.kill();
                    j.killed = true;
                }
                ++k;
            }
            if (tick_) tick_();
            if (tty_ && Clock::now() - last_draw > std::chrono::milliseconds(200)) {
                draw_status();
                last_draw = Clock::now();
            }
            const timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
        }
        if (tty_) std::fputs("\r\x1b[K", stderr);
        return true;
    }

private:
    const Settings& s_;
    const kit::TempFolder& scratch_;
    std::vector<Puzzle>& puzzles_;
    std::function<void()> settled_, tick_;
    std::vector<Job> running_;
    std::size_t done_ = 0, solved_ = 0;
    bool tty_ = false;
    Clock::time_point began_;

    static double since(Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    }

    /// What is left of the level's time limit.
    double left(const Job& j) const { return s_.limit - since(j.begun); }

    /// Starts program in the job's folder, its standard output to out there,
    /// to be killed after limit seconds.
    bool spawn(Job& j, const std::string& path, std::vector<std::string> args, const char* out,
               const char* err, double limit, int& error) {
        kit::ChildSetup setup;
        setup.program = path;
        setup.args = std::move(args);
        setup.dir = j.dir;
        setup.out = out;
        if (err != nullptr) setup.err = err;
        j.start = Clock::now();
        j.child_limit = limit;
        j.killed = false;
        return j.child.start(setup, error);
    }

    void start(std::size_t index) {
        Puzzle& p = puzzles_[index];
        Job j;
        j.puzzle = index;
        j.begun = Clock::now();
        std::string bytes, why;
        if ((p.large && p.rows.empty()) || !tools::read_whole(p.path, bytes)) {
            settle(p, Kind::error, "cannot read the puzzle file");
            return;
        }
        j.dir = scratch_.make_inside("solve", why);
        if (j.dir.empty()) {
            settle(p, Kind::error, "cannot make its temporary directory");
            return;
        }
        if (p.large) {
            tools::XsbLevel level;
            level.rows = p.rows;
            j.board = tools::board_of_level(level).board;
            if (start_general(j))
                running_.push_back(std::move(j));
            else
                kit::remove_tree(j.dir);
            return;
        }
        const tools::PuzzleRead given = tools::read_puzzle_text(bytes);
        j.board = tools::board_of(given.start);
        if (given.fault != PuzzleFault::none)
            j.refused = std::string("the puzzle is refused: ") + tools::puzzle_fault_text(given.fault);
        int error = 0;
        if (!kit::write_scratch(j.dir + "/SOUKO.DAT", bytes)) {
            settle(p, Kind::error, "cannot make its temporary directory");
        } else if (!spawn(j, s_.souko,
                          s_.extended ? std::vector<std::string>{"-x"} : std::vector<std::string>{},
                          "souko.out", nullptr, s_.souko_limit, error)) {
            settle(p, Kind::error, "cannot start the solver: " + kit::error_text(error));
        } else {
            j.stage = Stage::solver;
            running_.push_back(std::move(j));
            return;
        }
        kit::remove_tree(j.dir);
    }

    /// Hands the level to the general engine for the time left. False, the
    /// level settled, when it cannot be started.
    bool start_general(Job& j) {
        Puzzle& p = puzzles_[j.puzzle];
        const double seconds = left(j);
        const tools::CollectionEntry entry{p.name, "", p.rows, {}};
        int error = 0;
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.3f", seconds);
        if (!kit::write_scratch(j.dir + "/level.xsb", tools::collection_text({entry}))) {
            error = errno;
        } else if (spawn(j, s_.general,
                         {"-q", "-t", limit, "-m", std::to_string(s_.memory), "--stats", "stats.txt", "-o",
                          "solution.lurd", "level.xsb"},
                         "solve.out", "solve.err", seconds + general_grace, error)) {
            j.stage = Stage::general;
            return true;
        }
        p.seconds = since(j.begun);
        settle(p, Kind::error, std::string("cannot start ") + general_name + ": " + kit::error_text(error));
        return false;
    }

    /// Tells what a child's end means. True when the job goes on with the
    /// next child.
    bool ended(Job& j) {
        switch (j.stage) {
        case Stage::solver:
            return solver_ended(j);
        case Stage::general:
            return general_ended(j);
        case Stage::optimise:
            return optimise_ended(j);
        }
        return false;
    }

    void settle(Puzzle& p, Kind kind, std::string note) {
        p.kind = kind;
        p.note = std::move(note);
        ++done_;
        solved_ += kind == Kind::solved;
        if (!tty_) {
            std::string line = "[" + std::to_string(done_) + "/" + std::to_string(puzzles_.size()) + "] " +
                               p.name + ": " + kind_name(kind);
            if (kind == Kind::solved && !s_.souko_only) line += std::string(" by ") + p.engine;
            if (kind == Kind::solved)
                line += ", " + std::to_string(p.moves) + " moves, " + std::to_string(p.pushes) + " pushes";
            if (p.best_moves >= 0)
                line += " (optimised: " + std::to_string(p.best_moves) + " moves, " +
                        std::to_string(p.best_pushes) + " pushes)";
            line += ", " + seconds_text(p.seconds);
            if (!p.note.empty()) line += " (" + p.note + ")";
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (settled_) settled_();
    }

    /// A solution file in the job's folder judged on the level: its bytes
    /// read as a regular file of a bounded size. With lurd they are LURD,
    /// and none at all solve a level whose boxes all stand on goals.
    tools::Verdict judge(const Job& j, const char* name, bool lurd = false) const {
        std::string bytes, why;
        tools::Verdict v;
        if (!kit::read_regular(j.dir + "/" + name, trace_max, bytes, why)) {
            v.fault = std::string("cannot read ") + name + ": " + why;
            return v;
        }
        if (!lurd && !j.refused.empty()) {
            v.fault = j.refused;  // a trace of a puzzle the reader refuses is no solution of it
            return v;
        }
        if (!lurd) return tools::judge_solution(j.board, bytes);
        if (bytes.find_first_not_of(" \t\r\n") != std::string::npos)
            return tools::judge_lurd(j.board, bytes, 1);
        v.replay = tools::replay(j.board, {});
        if (!v.replay.solved()) v.fault = "no moves, and goals are empty";
        return v;
    }

    /// The solver has ended: solved, or the level goes on to the general
    /// engine with the time left (or ends, with --souko-only). True when the
    /// job goes on.
    bool solver_ended(Job& j) {
        Puzzle& p = puzzles_[j.puzzle];
        p.seconds = since(j.begun);
        const std::string out = tail_of(j.dir + "/souko.out");
        const int code = j.child.ended().code;
        std::error_code ec;
        const auto trace_size = fs::file_size(j.dir + "/TRACE.DAT", ec);
        Kind kind = Kind::error;
        std::string note;
        if (j.killed) {
            kind = Kind::timeout;
        } else if (code == 0 && !ec && trace_size > 0) {
            const tools::Verdict v = judge(j, "TRACE.DAT");
            if (v.solved()) return solved(j, solver_name, v);
            note = "trace refused: " + v.fault;
        } else if (code == 0) {
            // The search ended: given up, or stopped by a full trail or
            // move stack, whose message comes before the memory message.
            if (contains(out, text_unsolved))
                kind = Kind::not_solved;
            else if (contains(out, text_out_of_memory) && contains(out, text_stack_full))
                kind = Kind::stack_full;
            else if (contains(out, text_out_of_memory) && contains(out, text_trail_full))
                kind = Kind::trail_full;
            else if (contains(out, text_out_of_memory))
                note = "memory exhausted";
            else if (contains(out, text_data_error))
                note = "data error";
            else
                note = "no trace and no outcome message";
        } else if (code == exit_puzzle && contains(out, text_table_full)) {
            kind = Kind::table_full;
        } else if (code == exit_memory &&
                   std::any_of(texts_no_block.begin(), texts_no_block.end(),
                               [&out](const char* text) { return contains(out, text); })) {
            note = "a block cannot be allocated";
        } else if (code == exit_memory && contains(out, text_append_failed)) {
            note = "the node file cannot grow";
        } else {
            note = "solver exit " + std::to_string(code);
        }
        // A puzzle file that the solver's reader refuses has no board for
        // the general engine either.
        if (s_.souko_only || left(j) <= 0 || p.rows.empty()) {
            settle(p, kind, note);
            return false;
        }
        p.tried = kind_name(kind) + (note.empty() ? std::string{} : ", " + note);
        p.tried_kind = kind;
        return start_general(j);
    }

    /// The general engine has ended: solved, proved to have no solution, or
    /// out of its time or memory.
    bool general_ended(Job& j) {
        Puzzle& p = puzzles_[j.puzzle];
        p.seconds = since(j.begun);
        const int code = j.child.ended().code;
        const std::string stats = tail_of(j.dir + "/stats.txt");
        const std::string outcome = stats.rfind("outcome ", 0) == 0 ? first_line(stats.substr(8)) : "";
        const std::string tried = p.tried.empty() ? "" : solver_name + std::string(": ") + p.tried;
        Kind kind = Kind::error;
        std::string note = tried;
        if (j.killed) {
            kind = Kind::timeout;
        } else if (code == 0) {
            const tools::Verdict v = judge(j, "solution.lurd", true);
            if (v.solved()) return solved(j, general_name, v);
            note = std::string(general_name) + "'s solution refused: " + v.fault;
        } else if (code == 3) {
            kind = Kind::no_solution;
        } else if (code == 1 &&
                   (outcome == "out-of-time" || outcome == "out-of-memory" || outcome == "stopped")) {
            kind = outcome == "out-of-time"     ? Kind::timeout
                   : outcome == "out-of-memory" ? Kind::out_of_memory
                                                : Kind::stopped;
        } else {
            std::string err = first_line(tail_of(j.dir + "/solve.err"));
            // Its message names the file the batch made: only the why counts.
            for (const std::string& prefix : {general_name + std::string(": "), std::string("level.xsb 1: ")})
                if (err.rfind(prefix, 0) == 0) err.erase(0, prefix.size());
            note =
                std::string(general_name) + " exit " + std::to_string(code) + (err.empty() ? "" : ": " + err);
            // A level the general engine refuses keeps what the solver made
            // of it.
            if (code == 2 && !p.tried.empty()) {
                kind = p.tried_kind;
                note = tried + "; " + general_name + " refused it: " + err;
            }
        }
        settle(p, kind, note);
        return false;
    }

    static void add_note(Puzzle& p, const std::string& note) {
        p.note += (p.note.empty() ? "" : "; ") + note;
    }

    /// A solution that replays: kept, and made shorter when asked. True when
    /// the job goes on with the optimiser.
    bool solved(Job& j, const char* engine, const tools::Verdict& v) {
        Puzzle& p = puzzles_[j.puzzle];
        p.engine = engine;
        if (!p.tried.empty()) p.note = solver_name + std::string(": ") + p.tried;
        p.moves = v.replay.moves;
        p.pushes = v.replay.pushes;
        p.lurd = v.replay.lurd;
        if (!s_.keep_dir.empty() && !p.large && engine == solver_name) {
            std::string why;
            if (!kit::write_file(s_.keep_dir + "/" + p.name + ".trace", tools::trace_text(v.solution.moves),
                                 why))
                kit::say("cannot keep the trace of " + p.name + ": " + why);
        }
        if (s_.optimise && p.moves > 0) {
            std::vector<std::string> args{"-o", "BEST.LURD"};
            if (s_.moves_first) args.push_back("--moves");
            int error = 0;
            if (kit::write_scratch(j.dir + "/GIVEN.LURD", p.lurd + "\n")) {
                args.insert(args.end(), {p.large ? "level.xsb" : "SOUKO.DAT", "GIVEN.LURD"});
                if (spawn(j, s_.optimiser, args, "optimise.out", "optimise.err", optimise_limit, error)) {
                    j.stage = Stage::optimise;
                    return true;
                }
            } else {
                error = errno;
            }
            add_note(p, "cannot start the optimiser: " + kit::error_text(error));
        }
        settle(p, Kind::solved, p.note);
        return false;
    }

    /// True when the replay is longer than the solver's solution of p in
    /// the optimiser's order.
    bool longer(const tools::Replay& r, const Puzzle& p) const {
        return s_.moves_first ? std::pair{r.moves, r.pushes} > std::pair{p.moves, p.pushes}
                              : std::pair{r.pushes, r.moves} > std::pair{p.pushes, p.moves};
    }

    /// Takes the optimiser's solution when it replays and is no longer than
    /// the solver's; the solver's stays otherwise, with a note. The job ends.
    bool optimise_ended(Job& j) {
        Puzzle& p = puzzles_[j.puzzle];
        p.optimise_seconds = since(j.start);
        const std::string err = tail_of(j.dir + "/optimise.err");
        const int code = j.child.ended().code;
        if (j.killed) {
            add_note(p, "the optimiser ran out of time");
        } else if (code != 0) {
            add_note(p, "optimiser exit " + std::to_string(code) + ": " + first_line(err));
        } else if (const tools::Verdict v = judge(j, "BEST.LURD"); !v.solved()) {
            add_note(p, "optimised solution refused: " + v.fault);
        } else if (longer(v.replay, p)) {
            add_note(p, "the optimised solution is longer");
        } else {
            p.best_moves = v.replay.moves;
            p.best_pushes = v.replay.pushes;
            p.best_lurd = v.replay.lurd;
            p.best_optimal = contains(err, "(optimal: ");
        }
        settle(p, Kind::solved, p.note);
        return false;
    }

    /// The progress line on the terminal, drawn over the last one.
    void draw_status() {
        tools::Progress progress;
        progress.done = done_;
        progress.total = puzzles_.size();
        progress.solved = solved_;
        progress.jobs = static_cast<int>(std::min(puzzles_.size(), static_cast<std::size_t>(s_.jobs)));
        progress.elapsed = since(began_);
        for (const Job& j : running_) {
            const double t = since(j.begun);
            if (progress.longest.empty() || t > progress.longest_seconds) {
                progress.longest = puzzles_[j.puzzle].name;
                progress.longest_seconds = t;
            }
        }
        struct winsize ws {};
        std::size_t width = 80;
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col;
        std::fprintf(stderr, "\r\x1b[K%s", tools::progress_line(progress, width - 1).c_str());
        std::fflush(stderr);
    }
};

// ---------------------------------------------------------------------------
// Report

/// The table of the puzzles: a row a puzzle, its columns aligned, within
/// screen_width columns. A note that does not fit on its row goes under it,
/// indented; a name too long for its column stands on a line of its own
/// above its row. The program that solved a level follows its outcome, then
/// the moves and pushes of the solution kept (optimised, when it was). With
/// --souko-only the table is the one of the solver alone: no program, and
/// when the solutions were optimised, their moves and pushes follow the
/// solver's, under a line that says which are which.
void print_puzzles(const Settings& s, const std::vector<Puzzle>& puzzles) {
    const bool both = s.souko_only && s.optimise;
    std::vector<std::vector<std::string>> rows{{"puzzle", "outcome"}};
    if (!s.souko_only) rows[0].push_back("by");
    rows[0].insert(rows[0].end(), {"moves", "pushes"});
    if (both) rows[0].insert(rows[0].end(), {"moves", "pushes"});
    rows[0].insert(rows[0].end(), {"time", "note"});
    for (const Puzzle& p : puzzles) {
        const bool solved = p.kind == Kind::solved, best = p.best_moves >= 0;
        const auto count = [](bool known, int n) { return known ? std::to_string(n) : std::string("-"); };
        std::vector<std::string> row{p.name, kind_name(p.kind)};
        if (!s.souko_only) row.push_back(solved ? p.engine : "-");
        if (both || !best) row.insert(row.end(), {count(solved, p.moves), count(solved, p.pushes)});
        if (best)
            row.insert(row.end(), {count(true, p.best_moves), count(true, p.best_pushes)});
        else if (both)
            row.insert(row.end(), {"-", "-"});
        row.insert(row.end(), {seconds_text(p.seconds), p.note});
        rows.push_back(row);
    }
    std::fputs(tools::table_text(rows, both, s.souko_only ? 1 : 2).c_str(), stdout);
}

/// A line a collection, and one for all of them when there are several:
/// the puzzles, the time of their solves, how many ended each way (solved
/// always, and by which program but with --souko-only, the others when they
/// happened), the levels the import skipped.
void print_summary(const Settings& s, const Gathered& g) {
    auto line = [&](const std::string& name, auto belongs, int skipped) {
        int n = 0, count[kinds] = {}, by_solver = 0, by_general = 0;
        double time = 0, optimise_time = 0;
        long long moves = 0, pushes = 0, best_moves = 0, best_pushes = 0;
        for (const Puzzle& p : g.puzzles) {
            if (!belongs(p)) continue;
            ++n;
            if (p.kind != Kind::pending) ++count[static_cast<int>(p.kind)];
            time += p.seconds;
            optimise_time += p.optimise_seconds;
            if (p.kind != Kind::solved) continue;
            by_solver += p.engine == solver_name;
            by_general += p.engine == general_name;
            moves += p.moves;
            pushes += p.pushes;
            best_moves += p.best_moves >= 0 ? p.best_moves : p.moves;
            best_pushes += p.best_moves >= 0 ? p.best_pushes : p.pushes;
        }
        tools::SummaryFigures f;
        f.name = name;
        f.puzzles = n;
        f.seconds = time;
        for (int k = 0; k < kinds; ++k)
            if (k == 0 || count[k] > 0) f.outcomes.emplace_back(count[k], kind_name(Kind(k)));
        if (!s.souko_only) f.solved_by = {{by_solver, solver_name}, {by_general, general_name}};
        f.skipped = skipped;
        f.optimised = s.optimise;
        f.moves = moves;
        f.pushes = pushes;
        f.best_moves = best_moves;
        f.best_pushes = best_pushes;
        f.optimise_seconds = optimise_time;
        std::fputs(tools::summary_text(f).c_str(), stdout);
    };
    int skipped = 0;
    for (std::size_t c = 0; c < g.collections.size(); ++c) {
        line(
            g.collections[c].name, [c](const Puzzle& p) { return p.collection == c; },
            g.collections[c].skipped);
        skipped += g.collections[c].skipped;
    }
    if (g.collections.size() > 1)
        line(
            "all", [](const Puzzle&) { return true; }, skipped);
}

/// Every level of the run in the collection text form, in the order of the
/// run, with the solution of every one solved so far. With tell, a level
/// whose puzzle file could not be read is told to be left out of path.
std::string solutions_text(const Settings& s, const Gathered& g, bool tell) {
    std::string text;
    for (const Puzzle& p : g.puzzles) {
        if (p.rows.empty()) {
            if (tell)
                kit::say(p.name + " is not in " + s.solutions_path + ": its puzzle file cannot be read");
            continue;
        }
        tools::CollectionEntry level{p.name, p.title, p.rows, {}};
        if (p.kind == Kind::solved) {
            const bool best = p.best_moves >= 0;
            const std::string heading = tools::solution_heading(
                best ? p.best_moves : p.moves, best ? p.best_pushes : p.pushes,
                best ? (s.moves_first ? "Moves" : "Pushes") : "", best && p.best_optimal);
            level.solutions.push_back({heading, best ? p.best_lurd : p.lurd});
        }
        text += (text.empty() ? "" : "\n") + tools::collection_text({level});
    }
    return text;
}

/// The solutions file, put in place whole each time it is brought up to
/// date: as levels end (at most once a second), and at the end of the run.
class SolutionsFile {
public:
    SolutionsFile(const Settings& s, const Gathered& g, kit::Output& out) : s_(s), g_(g), out_(out) {}

    /// A level has ended.
    void changed() {
        changed_ = true;
        tick();
    }
    /// Puts the levels that ended in the file, at most once a second.
    void tick() {
        if (changed_ && Clock::now() - last_ >= std::chrono::seconds(1)) put(false);
    }
    /// The last version; when a signal stopped the run before any level
    /// ended, the file stays as it was. False, after a message, when it
    /// cannot be written.
    bool finish(bool stopped) {
        if (changed_ || (!written_ && !stopped)) put(true);
        return ok_;
    }

private:
    void put(bool last) {
        if (!ok_) return;
        changed_ = false;
        last_ = Clock::now();
        if (out_.write(solutions_text(s_, g_, last)) && out_.checkpoint()) {
            written_ = true;
            return;
        }
        kit::say_cannot("write", out_.path(), out_.why());
        ok_ = false;
    }

    const Settings& s_;
    const Gathered& g_;
    kit::Output& out_;
    Clock::time_point last_{};
    bool changed_ = false, written_ = false, ok_ = true;
};

/// Writes the report of the run to out as one HTML page. False, after a
/// message, when it cannot be written.
bool write_report(const Settings& s, const Gathered& g, kit::Output& out) {
    tools::Report report;
    report.heading = "souko-batch";
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", std::localtime(&now));
    report.subtitle = std::to_string(g.puzzles.size()) + (g.puzzles.size() == 1 ? " level" : " levels") +
                      ", at most " + seconds_text(s.limit) + " each" + (s.extended ? ", -x" : "") + "; " +
                      when + "; souko-batch " + tools::version;
    for (const Collection& c : g.collections) report.collections.push_back(c.name);
    for (int k = 0; k <= kinds; ++k) report.outcomes.push_back(kind_name(Kind(k)));
    for (const Puzzle& p : g.puzzles) {
        if (p.rows.empty()) {
            kit::say(p.name + " is not in " + out.path() + ": its puzzle file cannot be read");
            continue;
        }
        tools::ReportLevel level;
        level.name = p.name;
        level.title = p.title;
        level.rows = p.rows;
        level.collection = p.collection;
        level.outcome = kind_name(p.kind);
        level.seconds = p.seconds;
        level.note = p.note;
        if (p.kind == Kind::solved) {
            const bool best = p.best_moves >= 0;
            level.engine = p.engine;
            level.moves = best ? p.best_moves : p.moves;
            level.pushes = best ? p.best_pushes : p.pushes;
            level.lurd = best ? p.best_lurd : p.lurd;
        }
        report.levels.push_back(std::move(level));
    }
    if (out.write(tools::report_html(report)) && out.commit()) return true;
    kit::say_cannot("write", out.path(), out.why());
    return false;
}

/// The exit code of a run that went through.
kit::Exit outcome(const Gathered& g) {
    if (g.exit != kit::Exit::success) return g.exit;
    for (const Collection& c : g.collections)
        if (c.skipped > 0) return kit::Exit::shortfall;
    for (const Puzzle& p : g.puzzles)
        if (p.kind != Kind::solved) return kit::Exit::shortfall;
    return kit::Exit::success;
}

kit::Exit batch(int argc, char** argv) {
    const Settings s = parse(argc, argv);

    kit::TempFolder scratch;
    std::string why;
    if (!scratch.make("souko-batch", why) || !kit::keep_after_end(scratch, why))
        kit::fail(kit::Exit::trouble, "cannot make a temporary directory: " + why);
    Gathered g = gather(s, scratch);
    // The outputs are claimed before the solves, so that one that cannot
    // be written, or that another run is writing, is told at once.
    kit::Output solutions, report;
    for (const auto& [path, out] :
         {std::pair{&s.solutions_path, &solutions}, std::pair{&s.report_path, &report}})
        if (!path->empty() && !out->open(*path))
            kit::fail(kit::Exit::trouble, "cannot write " + *path + ": " + out->why());
    SolutionsFile file(s, g, solutions);
    const bool keep = !s.solutions_path.empty();
    const auto changed = [&] {
        if (keep) file.changed();
    };
    const auto tick = [&] {
        if (keep) file.tick();
    };
    const bool finished = kit::stopping() == 0 && Runner(s, scratch, g.puzzles, changed, tick).run();

    // Stopped or not, the outputs hold every level that ended.
    if (keep && !file.finish(!finished)) g.exit = kit::Exit::trouble;
    if (!s.report_path.empty() && !write_report(s, g, report)) g.exit = kit::Exit::trouble;
    scratch.remove();
    if (!g.puzzles.empty() || !g.collections.empty()) {
        print_puzzles(s, g.puzzles);
        std::printf("\n");
        print_summary(s, g);
    }
    if (!finished) kit::say("stopped by signal " + std::to_string(kit::stopping()));
    return outcome(g);
}

}  // namespace

int main(int argc, char** argv) {
    return kit::run(program, [&] { return batch(argc, argv); });
}
