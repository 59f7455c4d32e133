// souko-batch: solves every puzzle of some folders or collections with the
// built solver, several at a time, each run in a folder of its own with a
// time limit, replays every trace as souko-check does and ends with a table
// of the outcomes and a summary line per collection. With --solutions it
// makes every solution shorter with souko-optimise and writes the levels and
// their solutions into one collection file.
//
// In four steps: parse the command line, gather the puzzles (importing the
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
    "souko-import does), with the solver, one run a puzzle in a fresh temporary\n"
    "directory, and replays every trace file as souko-check does. Shows progress on\n"
    "standard error: on a terminal one line (levels done of all, solved so far,\n"
    "the level being solved longest, the time left at the rate so far), else a\n"
    "line a finished level. Ends with a table on standard output: puzzle,\n"
    "outcome, moves, pushes, time; then a summary line per collection. The\n"
    "outcomes: solved; not solved (the search ended without a solution, which\n"
    "is no proof that none exists); table full, move stack full, trail full\n"
    "(the search stopped at one of its fixed stores); out of time (killed at the\n"
    "limit); error (anything else, or a trace that souko-check refuses).\n"
    "\n"
    "  -j, --jobs N       solves at a time (default: one per CPU that this process\n"
    "                     may run on)\n"
    "  -t, --time SEC     time limit of a solve in seconds, after which it is\n"
    "                     killed (default 60)\n"
    "      --extended     solve with the solver's -x: its box-configuration\n"
    "                     table, move stack and trail grow instead of\n"
    "                     stopping the search when full\n"
    "      --souko PATH   the solver (default: souko beside this program)\n"
    "      --keep DIR     copy the trace file of every solved puzzle to\n"
    "                     DIR/<puzzle>.trace\n"
    "      --solutions FILE\n"
    "                     write every level of the run to FILE in the collection\n"
    "                     text form: a line with its name, its board rows, its\n"
    "                     Title: field, and when solved a blank line, a line\n"
    "                     \"Solution/Pushes (M moves, P pushes)\" and the solution\n"
    "                     in LURD on lines of 70; a blank line between levels.\n"
    "                     The solutions are made shorter by souko-optimise first,\n"
    "                     and the table shows their moves and pushes before and\n"
    "                     after\n"
    "      --raw          with --solutions, the solver's own solutions\n"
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
    "Exit code: 0 every puzzle solved; 1 some puzzle not solved, or a level of a\n"
    "collection skipped by the import; 2 a bad command line, an input that\n"
    "cannot be read or holds no puzzle, a program that cannot be found, or a\n"
    "solutions file that cannot be written.\n";

/// How a solve ended. Only "solved" is proven (the trace replays); "not
/// solved" means the search gave up, not that the puzzle has no solution.
enum class Kind { solved, not_solved, table_full, stack_full, trail_full, timeout, error, pending };
constexpr int kinds = static_cast<int>(Kind::pending);

constexpr const char* kind_name(Kind k) {
    switch (k) {
    case Kind::solved:
        return "solved";
    case Kind::not_solved:
        return "not solved";
    case Kind::table_full:
        return "table full";
    case Kind::stack_full:
        return "move stack full";
    case Kind::trail_full:
        return "trail full";
    case Kind::timeout:
        return "out of time";
    case Kind::error:
        return "error";
    case Kind::pending:
        return "not run";
    }
    return "";
}

struct Puzzle {
    std::string name;  ///< file name without .dat
    std::string path;
    std::size_t collection = 0;
    Kind kind = Kind::pending;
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

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// ---------------------------------------------------------------------------
// Parse

const kit::Program program{"souko-batch", usage_text, nullptr, true};

struct Settings {
    std::vector<std::string> inputs;
    std::string souko, optimiser, keep_dir, solutions_path, report_path;
    int jobs = 1;
    double limit = 60;
    bool extended = false;     ///< solve with -x
    bool optimise = false;     ///< make every solution shorter
    bool moves_first = false;  ///< the optimiser's order
};

enum Id { jobs, time, extended, souko, keep, solutions, raw, moves, optimiser, report };

Settings parse(int argc, char** argv) {
    Settings s;
    const std::string here = tools::own_dir();
    s.souko = here + "/souko";
    s.optimiser = here + "/souko-optimise";
    s.jobs = tools::usable_cpus();
    bool raw = false;
    s.inputs =
        kit::parse_command_line(argc, argv,
                                {{"jobs", 'j', true, Id::jobs},
                                 {"time", 't', true, Id::time},
                                 {"extended", 0, false, Id::extended},
                                 {"souko", 0, true, Id::souko},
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
                                        if (!g.value || !kit::parse_real(g.value, s.limit) || !(s.limit > 0))
                                            kit::usage_error(g.name + " takes a number of seconds above 0");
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
                                        if (!g.value || *g.value == '\0')
                                            kit::usage_error(g.name + " takes a path");
                                        (g.id == Id::souko       ? s.souko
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
    s.optimise = !s.solutions_path.empty() && !raw;
    if (access(s.souko.c_str(), X_OK) != 0) kit::usage_error("cannot run " + s.souko + " (see --souko)");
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
kit::Exit files_of(const std::string& input, const kit::TempFolder& scratch, Collection& c,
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

Gathered gather(const Settings& s, const kit::TempFolder& scratch) {
    Gathered g;
    for (const std::string& input : s.inputs) {
        if (kit::stopping() != 0) break;
        kit::note_input(input);
        Collection c;
        std::vector<std::string> files;
        if (files_of(input, scratch, c, files) != kit::Exit::success) g.exit = kit::Exit::trouble;
        if (files.empty()) continue;
        for (const std::string& f : files) {
            kit::note_input(f);
            Puzzle p;
            p.name = fs::path(f).stem().string();
            p.path = f;
            p.collection = g.collections.size();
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

struct Job {
    std::size_t puzzle = 0;
    kit::Child child;
    std::string dir;
    tools::StartPosition start_position;  ///< of the bytes the solver was given
    Clock::time_point start;
    bool killed = false;
    bool optimising = false;  ///< the solve is over and the child is the optimiser
};

/// The solves, jobs at a time, each in a folder of its own in scratch.
class Runner {
public:
    Runner(const Settings& s, const kit::TempFolder& scratch, std::vector<Puzzle>& puzzles)
        : s_(s), scratch_(scratch), puzzles_(puzzles) {}

    /// Solves every puzzle; false when a signal stopped it.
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
                running_.clear();  // each child killed and waited for, its folder removed below
                if (tty_) std::fputs("\r\x1b[K", stderr);
                return false;
            }
            while (static_cast<int>(running_.size()) < s_.jobs && next < puzzles_.size()) start(next++);
            for (std::size_t k = 0; k < running_.size();) {
                Job& j = running_[k];
                if (j.child.poll() && !(j.optimising ? finish_optimise(j) : finish(j))) {
                    kit::remove_tree(j.dir);
                    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(k));
                    continue;
                }
                if (!j.killed && elapsed(j) >= (j.optimising ? optimise_limit : s_.limit)) {
                    j.child.kill();
                    j.killed = true;
                }
                ++k;
            }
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
    std::vector<Job> running_;
    std::size_t done_ = 0, solved_ = 0;
    bool tty_ = false;
    Clock::time_point began_;

    static double elapsed(const Job& j) {
        return std::chrono::duration<double>(Clock::now() - j.start).count();
    }

    /// Starts program in the job's folder, its standard output to out there.
    bool spawn(Job& j, const std::string& path, std::vector<std::string> args, const char* out,
               const char* err, int& error) {
        kit::ChildSpec spec;
        spec.program = path;
        spec.args = std::move(args);
        spec.dir = j.dir;
        spec.out = out;
        if (err != nullptr) spec.err = err;
        j.start = Clock::now();
        j.killed = false;
        return j.child.start(spec, error);
    }

    void start(std::size_t index) {
        Puzzle& p = puzzles_[index];
        Job j;
        j.puzzle = index;
        std::string bytes, why;
        if (!tools::read_whole(p.path, bytes)) {
            settle(p, Kind::error, "cannot read the puzzle file");
            return;
        }
        j.start_position = tools::read_puzzle_text(bytes).start;
        j.dir = scratch_.make_inside("solve", why);
        if (j.dir.empty() || !kit::write_scratch(j.dir + "/SOUKO.DAT", bytes)) {
            settle(p, Kind::error, "cannot make its temporary directory");
            if (!j.dir.empty()) kit::remove_tree(j.dir);
            return;
        }
        int error = 0;
        if (!spawn(j, s_.souko, s_.extended ? std::vector<std::string>{"-x"} : std::vector<std::string>{},
                   "souko.out", nullptr, error)) {
            settle(p, Kind::error, "cannot start the solver: " + kit::error_text(error));
            kit::remove_tree(j.dir);
            return;
        }
        running_.push_back(std::move(j));
    }

    void settle(Puzzle& p, Kind kind, std::string note) {
        p.kind = kind;
        p.note = std::move(note);
        ++done_;
        solved_ += kind == Kind::solved;
        if (!tty_) {
            std::string line = "[" + std::to_string(done_) + "/" + std::to_string(puzzles_.size()) + "] " +
                               p.name + ": " + kind_name(kind);
            if (kind == Kind::solved)
                line += ", " + std::to_string(p.moves) + " moves, " + std::to_string(p.pushes) + " pushes";
            if (p.best_moves >= 0)
                line += " (optimised: " + std::to_string(p.best_moves) + " moves, " +
                        std::to_string(p.best_pushes) + " pushes)";
            line += ", " + seconds_text(p.seconds);
            if (!p.note.empty()) line += " (" + p.note + ")";
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    /// The trace file name in the job's folder judged on the puzzle the
    /// solver was given: its bytes read as a regular file of a bounded size.
    tools::Verdict judge(const Job& j, const char* name) const {
        std::string bytes, why;
        if (!kit::read_regular(j.dir + "/" + name, trace_max, bytes, why)) {
            tools::Verdict v;
            v.fault = std::string("cannot read ") + name + ": " + why;
            return v;
        }
        return tools::judge_solution(j.start_position, bytes);
    }

    /// Tells how a solve ended. True when the job goes on: its solution is
    /// being optimised.
    bool finish(Job& j) {
        Puzzle& p = puzzles_[j.puzzle];
        p.seconds = elapsed(j);
        const std::string out = tail_of(j.dir + "/souko.out");
        const int code = j.child.ended().code;
        std::error_code ec;
        const auto trace_size = fs::file_size(j.dir + "/TRACE.DAT", ec);
        if (j.killed) {
            settle(p, Kind::timeout, "");
        } else if (code == 0 && !ec && trace_size > 0) {
            return judge_trace(j, p);
        } else if (code == 0) {
            // The search ended: given up, or stopped by a full trail or
            // move stack, whose message comes before the memory message.
            if (contains(out, text_unsolved))
                settle(p, Kind::not_solved, "");
            else if (contains(out, text_out_of_memory) && contains(out, text_stack_full))
                settle(p, Kind::stack_full, "");
            else if (contains(out, text_out_of_memory) && contains(out, text_trail_full))
                settle(p, Kind::trail_full, "");
            else if (contains(out, text_out_of_memory))
                settle(p, Kind::error, "memory exhausted");
            else if (contains(out, text_data_error))
                settle(p, Kind::error, "data error");
            else
                settle(p, Kind::error, "no trace and no outcome message");
        } else if (code == exit_puzzle && contains(out, text_table_full)) {
            settle(p, Kind::table_full, "");
        } else if (code == exit_memory &&
                   std::any_of(texts_no_block.begin(), texts_no_block.end(),
                               [&out](const char* text) { return contains(out, text); })) {
            settle(p, Kind::error, "a block cannot be allocated");
        } else if (code == exit_memory && contains(out, text_append_failed)) {
            settle(p, Kind::error, "the node file cannot grow");
        } else {
            settle(p, Kind::error, "solver exit " + std::to_string(code));
        }
        return false;
    }

    /// Judges the solver's trace; true when the job goes on with the
    /// optimiser.
    bool judge_trace(Job& j, Puzzle& p) {
        const tools::Verdict v = judge(j, "TRACE.DAT");
        if (!v.solved()) {
            settle(p, Kind::error, "trace refused: " + v.fault);
            return false;
        }
        p.moves = v.replay.moves;
        p.pushes = v.replay.pushes;
        p.lurd = v.replay.lurd;
        if (!s_.keep_dir.empty()) {
            std::string why;
            if (!kit::write_file(s_.keep_dir + "/" + p.name + ".trace", tools::trace_text(v.solution.moves),
                                 why))
                kit::say("cannot keep the trace of " + p.name + ": " + why);
        }
        if (s_.optimise) {
            std::vector<std::string> args{"--trace", "BEST.DAT"};
            if (s_.moves_first) args.push_back("--moves");
            args.insert(args.end(), {"SOUKO.DAT", "TRACE.DAT"});
            int error = 0;
            if (spawn(j, s_.optimiser, args, "optimise.out", "optimise.err", error)) {
                j.optimising = true;
                return true;
            }
            p.note = "cannot start the optimiser: " + kit::error_text(error);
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
    bool finish_optimise(Job& j) {
        Puzzle& p = puzzles_[j.puzzle];
        p.optimise_seconds = elapsed(j);
        const std::string err = tail_of(j.dir + "/optimise.err");
        const int code = j.child.ended().code;
        if (j.killed) {
            p.note = "the optimiser ran out of time";
        } else if (code != 0) {
            p.note = "optimiser exit " + std::to_string(code) + ": " + first_line(err);
        } else if (const tools::Verdict v = judge(j, "BEST.DAT"); !v.solved()) {
            p.note = "optimised trace refused: " + v.fault;
        } else if (longer(v.replay, p)) {
            p.note = "the optimised solution is longer";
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
        progress.elapsed = std::chrono::duration<double>(Clock::now() - began_).count();
        for (const Job& j : running_) {
            // An optimisation goes on from the solve before it.
            const double t = elapsed(j) + (j.optimising ? puzzles_[j.puzzle].seconds : 0);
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
/// above its row. When the solutions were optimised, their moves and pushes
/// follow the solver's, under a line that says which are which.
void print_puzzles(const Settings& s, const std::vector<Puzzle>& puzzles) {
    std::vector<std::vector<std::string>> rows{{"puzzle", "outcome", "moves", "pushes"}};
    if (s.optimise) rows[0].insert(rows[0].end(), {"moves", "pushes"});
    rows[0].insert(rows[0].end(), {"time", "note"});
    for (const Puzzle& p : puzzles) {
        const bool solved = p.kind == Kind::solved;
        const auto count = [](bool known, int n) { return known ? std::to_string(n) : std::string("-"); };
        std::vector<std::string> row{p.name, kind_name(p.kind), count(solved, p.moves),
                                     count(solved, p.pushes)};
        if (s.optimise)
            row.insert(row.end(),
                       {count(p.best_moves >= 0, p.best_moves), count(p.best_moves >= 0, p.best_pushes)});
        row.insert(row.end(), {seconds_text(p.seconds), p.note});
        rows.push_back(row);
    }
    std::fputs(tools::table_text(rows, s.optimise).c_str(), stdout);
}

/// A line a collection, and one for all of them when there are several:
/// the puzzles, the time of their solves, how many ended each way (solved
/// always, the others when they happened), the levels the import skipped.
void print_summary(const Settings& s, const Gathered& g) {
    auto line = [&](const std::string& name, auto belongs, int skipped) {
        int n = 0, count[kinds] = {};
        double time = 0, optimise_time = 0;
        long long moves = 0, pushes = 0, best_moves = 0, best_pushes = 0;
        for (const Puzzle& p : g.puzzles) {
            if (!belongs(p)) continue;
            ++n;
            if (p.kind != Kind::pending) ++count[static_cast<int>(p.kind)];
            time += p.seconds;
            optimise_time += p.optimise_seconds;
            if (p.kind != Kind::solved) continue;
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

/// The title a puzzle file gives: its first line, when that is a comment.
std::string title_of(const std::string& bytes) {
    if (bytes.empty() || bytes[0] != ';') return {};
    std::string line = first_line(bytes.substr(1));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line.substr(std::min(line.size(), line.find_first_not_of(' ')));
}

/// The board of a puzzle in the common notation and its title, read from
/// its puzzle file; false, after a message that it is left out of path,
/// when the file cannot be read.
bool read_board(const Puzzle& p, const std::string& path, std::vector<std::string>& rows,
                std::string& title) {
    std::string bytes;
    tools::PuzzleRead read;
    if (tools::read_whole(p.path, bytes)) read = tools::read_puzzle_text(bytes);
    if (!read.opened || read.fault != PuzzleFault::none) {
        kit::say(p.name + " is not in " + path + ": its puzzle file cannot be read");
        return false;
    }
    title = title_of(bytes);
    rows = tools::level_rows(read.start.codes, read.start.man);
    return true;
}

/// Puts what was written to out in place; false, after a message, when it
/// cannot be.
bool committed(kit::Output& out) {
    if (out.commit()) return true;
    kit::say_cannot("write", out.path(), out.why());
    return false;
}

/// Writes every puzzle of the run to out in the collection text form, with
/// the solution of every solved one, a level at a time. False, after a
/// message, when the file cannot be written.
bool write_solutions(const Settings& s, const Gathered& g, kit::Output& out) {
    bool first = true;
    for (const Puzzle& p : g.puzzles) {
        tools::CollectionEntry level;
        level.name = p.name;
        if (!read_board(p, out.path(), level.rows, level.title)) continue;
        if (p.kind == Kind::solved) {
            const bool best = p.best_moves >= 0;
            std::string heading = best ? (s.moves_first ? "Solution/Moves" : "Solution/Pushes") : "Solution";
            heading += " (" + std::to_string(best ? p.best_moves : p.moves) + " moves, " +
                       std::to_string(best ? p.best_pushes : p.pushes) + " pushes" +
                       (best && p.best_optimal ? ", optimal)" : ")");
            level.solutions.push_back({heading, best ? p.best_lurd : p.lurd});
        }
        if (!out.write((first ? "" : "\n") + tools::collection_text({level}))) break;
        first = false;
    }
    return committed(out);
}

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
        tools::ReportLevel level;
        level.name = p.name;
        if (!read_board(p, out.path(), level.rows, level.title)) continue;
        level.collection = p.collection;
        level.outcome = kind_name(p.kind);
        level.seconds = p.seconds;
        level.note = p.note;
        if (p.kind == Kind::solved) {
            const bool best = p.best_moves >= 0;
            level.engine = "souko";
            level.moves = best ? p.best_moves : p.moves;
            level.pushes = best ? p.best_pushes : p.pushes;
            level.lurd = best ? p.best_lurd : p.lurd;
        }
        report.levels.push_back(std::move(level));
    }
    out.write(tools::report_html(report));  // a failure is told by the commit
    return committed(out);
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
    // be written is told at once.
    kit::Output solutions, report;
    for (const auto& [path, out] :
         {std::pair{&s.solutions_path, &solutions}, std::pair{&s.report_path, &report}})
        if (!path->empty() && !out->open(*path))
            kit::fail(kit::Exit::trouble, "cannot write " + *path + ": " + out->why());

    const bool finished = kit::stopping() == 0 && Runner(s, scratch, g.puzzles).run();

    // The imported puzzle files are read once more for the outputs.
    if (finished && !s.solutions_path.empty() && !write_solutions(s, g, solutions))
        g.exit = kit::Exit::trouble;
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
