// souko-batch: solves every puzzle of some folders or collections with the
// built solver, several at a time, each run in a temporary directory of its
// own with a time limit, checks every trace with souko-check and ends with a
// table of the outcomes and a summary line per collection. With --solutions
// it makes every solution shorter with souko-optimise and writes the levels
// and their solutions into one collection file.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "collection.h"
#include "columns.h"
#include "progress.h"
#include "report.h"
#include "run/run.h"
#include "search/search.h"
#include "solution.h"
#include "version.h"
#include "xsb.h"

namespace fs = std::filesystem;
using tools::seconds_text;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char usage_text[] =
    "usage: souko-batch [options] <folder-or-collection>...\n"
    "\n"
    "Solves every puzzle file (*.dat) of each folder, or every level of each\n"
    "collection file in the common text notation (imported on the fly as\n"
    "souko-import does), with the solver, one run a puzzle in a fresh temporary\n"
    "directory, and checks every trace file with souko-check. Shows progress on\n"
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
    "      --check PATH   the checker (default: souko-check beside this program)\n"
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
    std::string lurd;                       ///< the solver's solution, as souko-check gives it
    int best_moves = -1, best_pushes = -1;  ///< of the optimised solution, -1 without one
    std::string best_lurd;
    bool best_optimal = false;  ///< proved shortest by the optimiser
    double optimise_seconds = 0;
};

struct Collection {
    std::string name;
    int skipped = 0;  ///< levels the import refused
    std::string import_dir;
};

struct Job {
    std::size_t puzzle = 0;
    pid_t pid = -1;
    std::string dir;
    Clock::time_point start;
    bool killed = false;
    bool optimising = false;  ///< the solve is over and pid is the optimiser
};

/// Wall time an optimisation may take (its own limit is 10 s) before it is
/// killed and the solver's solution kept.
constexpr double optimise_limit = 30;

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_signal(int sig) { stop_signal = sig; }

std::string temp_root() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

bool make_temp_dir(const char* prefix, std::string& dir) {
    std::string pattern = temp_root() + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    dir = pattern;
    return true;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string read_or_empty(const std::string& path) {
    std::string s;
    tools::read_whole(path, s);
    return s;
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

/// Starts program with args in dir, its standard output and error going to
/// out_file there and standard input empty, in a process group of its own
/// so that a kill reaches it whole.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            const char* out_file) {
    tools::ChildSetup setup;
    setup.dir = dir;
    setup.out_file = out_file;
    setup.own_group = true;
    return tools::spawn(setup, program, args);
}

using tools::exit_code;

/// The value of a "key: N" line of text, or -1.
int field_value(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + ": ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 2);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

/// The text after "key: " up to the end of its line, or an empty text.
std::string field_text(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + ": ");
    return at == std::string::npos ? std::string{} : first_line(text.substr(at + key.size() + 2));
}

class Batch {
public:
    std::vector<Collection> collections;
    std::vector<Puzzle> puzzles;
    std::string souko, check, keep_dir, optimiser;
    int jobs = 1;
    double limit = 60;
    bool extended = false;     ///< solve with -x
    bool optimise = false;     ///< make every solution shorter
    bool moves_first = false;  ///< the optimiser's order

    /// Solves every puzzle; false when a signal stopped it.
    bool run() {
        tty_ = isatty(STDERR_FILENO) == 1;
        began_ = Clock::now();
        const std::size_t at_once = std::min(puzzles.size(), static_cast<std::size_t>(jobs));
        if (!tty_ && !puzzles.empty())
            std::fprintf(stderr, "souko-batch: %zu %s, %zu at a time\n", puzzles.size(),
                         puzzles.size() == 1 ? "level" : "levels", at_once);
        std::size_t next = 0;
        auto last_draw = Clock::now() - std::chrono::seconds(1);
        while (next < puzzles.size() || !running_.empty()) {
            if (stop_signal) {
                for (Job& j : running_) kill(-j.pid, SIGKILL);
                for (Job& j : running_) {
                    waitpid(j.pid, nullptr, 0);
                    std::error_code ec;
                    fs::remove_all(j.dir, ec);
                }
                running_.clear();
                if (tty_) std::fputs("\r\x1b[K", stderr);
                return false;
            }
            while (static_cast<int>(running_.size()) < jobs && next < puzzles.size()) start(next++);
            for (std::size_t k = 0; k < running_.size();) {
                Job& j = running_[k];
                int status = 0;
                const pid_t r = waitpid(j.pid, &status, WNOHANG);
                if (r == j.pid && !(j.optimising ? finish_optimise(j, status) : finish(j, status))) {
                    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(k));
                    continue;
                }
                if (!j.killed && elapsed(j) >= (j.optimising ? optimise_limit : limit)) {
                    kill(-j.pid, SIGKILL);
                    j.killed = true;
                }
                ++k;
            }
            if (tty_ && Clock::now() - last_draw > std::chrono::milliseconds(200)) {
                draw_status();
                last_draw = Clock::now();
            }
            struct timespec pause {
                0, 20'000'000
            };
            nanosleep(&pause, nullptr);
        }
        if (tty_) std::fputs("\r\x1b[K", stderr);
        return true;
    }

private:
    std::vector<Job> running_;
    std::size_t done_ = 0, solved_ = 0;
    Clock::time_point began_;
    bool tty_ = false;

    static double elapsed(const Job& j) {
        return std::chrono::duration<double>(Clock::now() - j.start).count();
    }

    void start(std::size_t index) {
        Puzzle& p = puzzles[index];
        Job j;
        j.puzzle = index;
        std::string bytes;
        if (!tools::read_whole(p.path, bytes)) {
            settle(p, Kind::error, "cannot read the puzzle file");
            return;
        }
        if (!make_temp_dir("souko-batch", j.dir) || !write_file(j.dir + "/SOUKO.DAT", bytes)) {
            settle(p, Kind::error, "cannot make its temporary directory");
            if (!j.dir.empty()) fs::remove_all(j.dir);
            return;
        }
        j.start = Clock::now();
        j.pid = spawn(souko, extended ? std::vector<std::string>{"-x"} : std::vector<std::string>{}, j.dir,
                      "souko.out");
        if (j.pid < 0) {
            settle(p, Kind::error, std::string("cannot start the solver: ") + std::strerror(errno));
            fs::remove_all(j.dir);
            return;
        }
        running_.push_back(j);
    }

    void settle(Puzzle& p, Kind kind, std::string note) {
        p.kind = kind;
        p.note = std::move(note);
        ++done_;
        solved_ += kind == Kind::solved;
        if (!tty_) {
            std::string line = "[" + std::to_string(done_) + "/" + std::to_string(puzzles.size()) + "] " +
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

    /// Tells how a solve ended. True when the job goes on: its solution is
    /// being optimised.
    bool finish(Job& j, int status) {
        Puzzle& p = puzzles[j.puzzle];
        p.seconds = elapsed(j);
        const std::string out = read_or_empty(j.dir + "/souko.out");
        const std::string trace_path = j.dir + "/TRACE.DAT";
        const int code = exit_code(status);
        std::error_code ec;
        const auto trace_size = fs::file_size(trace_path, ec);
        if (j.killed) {
            settle(p, Kind::timeout, "");
        } else if (code == 0 && !ec && trace_size > 0) {
            if (judge_trace(j, p)) return true;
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
        fs::remove_all(j.dir, ec);
        return false;
    }

    /// Runs souko-check on trace in the job's directory; its output, or an
    /// empty text when it cannot run. code receives its exit code.
    std::string check_trace(const Job& j, const char* trace, int& code) {
        const pid_t pid = spawn(check, {"SOUKO.DAT", trace}, j.dir, "check.out");
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            code = -1;
            return {};
        }
        code = exit_code(status);
        return read_or_empty(j.dir + "/check.out");
    }

    /// Checks the solver's trace; true when the job goes on with the
    /// optimiser.
    bool judge_trace(Job& j, Puzzle& p) {
        int code = 0;
        const std::string out = check_trace(j, "TRACE.DAT", code);
        if (code < 0) {
            settle(p, Kind::error, "cannot run souko-check");
            return false;
        }
        if (code != 0) {
            settle(p, Kind::error, "trace refused: " + first_line(out));
            return false;
        }
        p.moves = field_value(out, "moves");
        p.pushes = field_value(out, "pushes");
        p.lurd = field_text(out, "solution");
        if (!keep_dir.empty()) {
            std::error_code ec;
            fs::copy_file(j.dir + "/TRACE.DAT", keep_dir + "/" + p.name + ".trace",
                          fs::copy_options::overwrite_existing, ec);
            if (ec)
                std::fprintf(stderr, "souko-batch: cannot keep the trace of %s: %s\n", p.name.c_str(),
                             ec.message().c_str());
        }
        if (optimise) {
            std::vector<std::string> args{"--trace", "BEST.DAT", "-o", "BEST.LURD"};
            if (moves_first) args.push_back("--moves");
            args.insert(args.end(), {"SOUKO.DAT", "TRACE.DAT"});
            tools::ChildSetup setup;
            setup.dir = j.dir;
            setup.out_file = "optimise.out";
            setup.err_file = "optimise.err";
            setup.own_group = true;
            j.pid = tools::spawn(setup, optimiser, args);
            if (j.pid > 0) {
                j.optimising = true;
                j.killed = false;
                j.start = Clock::now();
                return true;
            }
            p.note = std::string("cannot start the optimiser: ") + std::strerror(errno);
        }
        settle(p, Kind::solved, p.note);
        return false;
    }

    /// Takes the optimiser's solution when souko-check accepts it; the
    /// solver's stays otherwise, with a note. The job ends.
    bool finish_optimise(Job& j, int status) {
        Puzzle& p = puzzles[j.puzzle];
        p.optimise_seconds = elapsed(j);
        const std::string err = read_or_empty(j.dir + "/optimise.err");
        int code = exit_code(status);
        if (j.killed) {
            p.note = "the optimiser ran out of time";
        } else if (code != 0) {
            p.note = "optimiser exit " + std::to_string(code) + ": " + first_line(err);
        } else if (const std::string out = check_trace(j, "BEST.DAT", code); code != 0) {
            p.note = "optimised trace refused: " + first_line(out);
        } else {
            p.best_moves = field_value(out, "moves");
            p.best_pushes = field_value(out, "pushes");
            p.best_lurd = field_text(out, "solution");
            p.best_optimal = contains(err, "(optimal: ");
        }
        settle(p, Kind::solved, p.note);
        std::error_code ec;
        fs::remove_all(j.dir, ec);
        return false;
    }

    /// The progress line on the terminal, drawn over the last one.
    void draw_status() {
        tools::Progress progress;
        progress.done = done_;
        progress.total = puzzles.size();
        progress.solved = solved_;
        progress.jobs = static_cast<int>(std::min(puzzles.size(), static_cast<std::size_t>(jobs)));
        progress.elapsed = std::chrono::duration<double>(Clock::now() - began_).count();
        for (const Job& j : running_) {
            // An optimisation goes on from the solve before it.
            const double t = elapsed(j) + (j.optimising ? puzzles[j.puzzle].seconds : 0);
            if (progress.longest.empty() || t > progress.longest_seconds) {
                progress.longest = puzzles[j.puzzle].name;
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

/// The table of the puzzles: a row a puzzle, its columns aligned, within
/// screen_width columns. A note that does not fit on its row goes under it,
/// indented; a name too long for its column stands on a line of its own
/// above its row. When the solutions were optimised, their moves and pushes
/// follow the solver's, under a line that says which are which.
void print_puzzles(const Batch& b) {
    std::vector<std::vector<std::string>> rows{{"puzzle", "outcome", "moves", "pushes"}};
    if (b.optimise) rows[0].insert(rows[0].end(), {"moves", "pushes"});
    rows[0].insert(rows[0].end(), {"time", "note"});
    for (const Puzzle& p : b.puzzles) {
        const bool solved = p.kind == Kind::solved;
        const auto count = [](bool known, int n) { return known ? std::to_string(n) : std::string("-"); };
        std::vector<std::string> row{p.name, kind_name(p.kind), count(solved, p.moves),
                                     count(solved, p.pushes)};
        if (b.optimise)
            row.insert(row.end(),
                       {count(p.best_moves >= 0, p.best_moves), count(p.best_moves >= 0, p.best_pushes)});
        row.insert(row.end(), {seconds_text(p.seconds), p.note});
        rows.push_back(row);
    }
    std::fputs(tools::table_text(rows, b.optimise).c_str(), stdout);
}

/// A line a collection, and one for all of them when there are several:
/// the puzzles, the time of their solves, how many ended each way (solved
/// always, the others when they happened), the levels the import skipped.
void print_summary(const Batch& b) {
    auto line = [&](const std::string& name, auto belongs, int skipped) {
        int n = 0, count[kinds] = {};
        double time = 0, optimise_time = 0;
        long long moves = 0, pushes = 0, best_moves = 0, best_pushes = 0;
        for (const Puzzle& p : b.puzzles) {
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
        f.optimised = b.optimise;
        f.moves = moves;
        f.pushes = pushes;
        f.best_moves = best_moves;
        f.best_pushes = best_pushes;
        f.optimise_seconds = optimise_time;
        std::fputs(tools::summary_text(f).c_str(), stdout);
    };
    int skipped = 0;
    for (std::size_t c = 0; c < b.collections.size(); ++c) {
        line(
            b.collections[c].name, [c](const Puzzle& p) { return p.collection == c; },
            b.collections[c].skipped);
        skipped += b.collections[c].skipped;
    }
    if (b.collections.size() > 1)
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

/// Writes every puzzle of the run to path in the collection text form, with
/// the solution of every solved one. False, after a message, when the file
/// cannot be written.
/// The board of a puzzle in the common notation and its title, read from
/// its puzzle file; false, after a message that it is left out of path,
/// when the file cannot be read.
bool read_board(const Puzzle& p, const std::string& path, std::vector<std::string>& rows,
                std::string& title) {
    std::string bytes;
    tools::PuzzleRead read;
    if (tools::read_whole(p.path, bytes)) read = tools::read_puzzle_text(bytes);
    if (!read.opened || read.fault != PuzzleFault::none) {
        std::fprintf(stderr, "souko-batch: %s is not in %s: its puzzle file cannot be read\n", p.name.c_str(),
                     path.c_str());
        return false;
    }
    title = title_of(bytes);
    rows = tools::level_rows(read.start.codes, read.start.man);
    return true;
}

bool write_solutions(const Batch& b, const std::string& path) {
    std::vector<tools::CollectionEntry> levels;
    for (const Puzzle& p : b.puzzles) {
        tools::CollectionEntry level;
        level.name = p.name;
        if (!read_board(p, path, level.rows, level.title)) continue;
        if (p.kind == Kind::solved) {
            const bool best = p.best_moves >= 0;
            std::string heading = best ? (b.moves_first ? "Solution/Moves" : "Solution/Pushes") : "Solution";
            heading += " (" + std::to_string(best ? p.best_moves : p.moves) + " moves, " +
                       std::to_string(best ? p.best_pushes : p.pushes) + " pushes" +
                       (best && p.best_optimal ? ", optimal)" : ")");
            level.solutions.push_back({heading, best ? p.best_lurd : p.lurd});
        }
        levels.push_back(std::move(level));
    }
    if (!write_file(path, tools::collection_text(levels))) {
        std::fprintf(stderr, "souko-batch: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

/// Writes the report of the run to path as one HTML page. False, after a
/// message, when it cannot be written.
bool write_report(const Batch& b, const std::string& path) {
    tools::Report report;
    report.heading = "souko-batch";
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", std::localtime(&now));
    report.subtitle = std::to_string(b.puzzles.size()) + (b.puzzles.size() == 1 ? " level" : " levels") +
                      ", at most " + seconds_text(b.limit) + " each" + (b.extended ? ", -x" : "") + "; " +
                      when + "; souko-batch " + tools::version;
    for (const Collection& c : b.collections) report.collections.push_back(c.name);
    for (int k = 0; k <= kinds; ++k) report.outcomes.push_back(kind_name(Kind(k)));
    for (const Puzzle& p : b.puzzles) {
        tools::ReportLevel level;
        level.name = p.name;
        if (!read_board(p, path, level.rows, level.title)) continue;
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
    if (!write_file(path, tools::report_html(report))) {
        std::fprintf(stderr, "souko-batch: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "souko-batch: %s\n(souko-batch --help shows the options)\n", what.c_str());
    return 2;
}

bool has_dat_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dat";
}

}  // namespace

int main(int argc, char** argv) {
    Batch b;
    const std::string here = tools::own_dir();
    b.souko = here + "/souko";
    b.check = here + "/souko-check";
    b.optimiser = here + "/souko-optimise";
    std::string solutions_path, report_path;
    bool raw = false;
    b.jobs = tools::usable_cpus();
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            return tools::show_version("souko-batch");
        } else if (arg == "-j" || arg == "--jobs") {
            if (!v || !tools::parse_int(v, 1, 1024, b.jobs))
                return usage_error(arg + " takes a number from 1 to 1024");
            ++i;
        } else if (arg == "-t" || arg == "--time") {
            char* end = nullptr;
            b.limit = v ? std::strtod(v, &end) : 0;
            if (!v || *end != '\0' || !(b.limit > 0) || !std::isfinite(b.limit))
                return usage_error(arg + " takes a number of seconds above 0");
            ++i;
        } else if (arg == "--extended") {
            b.extended = true;
        } else if (arg == "--souko" || arg == "--check" || arg == "--keep" || arg == "--solutions" ||
                   arg == "--optimise" || arg == "--report") {
            if (!v || *v == '\0') return usage_error(arg + " takes a path");
            (arg == "--souko"       ? b.souko
             : arg == "--check"     ? b.check
             : arg == "--keep"      ? b.keep_dir
             : arg == "--solutions" ? solutions_path
             : arg == "--report"    ? report_path
                                    : b.optimiser) = v;
            ++i;
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--moves") {
            b.moves_first = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return usage_error("no folder or collection to solve");
    if (solutions_path.empty() && (raw || b.moves_first))
        return usage_error("--raw and --moves go with --solutions");
    if (raw && b.moves_first)
        return usage_error("--raw keeps the solver's solutions; --moves optimises them");
    b.optimise = !solutions_path.empty() && !raw;
    for (const std::string* prog : {&b.souko, &b.check})
        if (access(prog->c_str(), X_OK) != 0)
            return usage_error("cannot run " + *prog + " (see --souko, --check)");
    if (b.optimise && access(b.optimiser.c_str(), X_OK) != 0)
        return usage_error("cannot run " + b.optimiser + " (see --optimise, --raw)");
    if (!b.keep_dir.empty()) {
        std::error_code ec;
        fs::create_directories(b.keep_dir, ec);
        if (ec) return usage_error("cannot make " + b.keep_dir + ": " + ec.message());
    }

    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGHUP, on_signal);
    int code = 0;
    for (const std::string& input : inputs) {
        std::error_code ec;
        Collection c;
        std::vector<std::string> files;
        if (fs::is_directory(input, ec)) {
            c.name = tools::collection_name(fs::absolute(input).lexically_normal().string());
            for (const auto& e : fs::directory_iterator(input, ec))
                if (e.is_regular_file() && has_dat_extension(e.path())) files.push_back(e.path().string());
            if (ec) {
                std::fprintf(stderr, "souko-batch: cannot read %s: %s\n", input.c_str(),
                             ec.message().c_str());
                code = 2;
                continue;
            }
            if (files.empty()) {
                std::fprintf(stderr, "souko-batch: no puzzle file (*.dat) in %s\n", input.c_str());
                code = 2;
                continue;
            }
            // A folder's puzzles in the order of their numbers; a collection's
            // in the order of the file.
            std::sort(files.begin(), files.end(), [](const std::string& x, const std::string& y) {
                return tools::natural_less(fs::path(x).filename().string(), fs::path(y).filename().string());
            });
        } else if (has_dat_extension(input)) {
            if (!fs::is_regular_file(input, ec)) {
                std::fprintf(stderr, "souko-batch: cannot read %s: no such puzzle file\n", input.c_str());
                code = 2;
                continue;
            }
            c.name = tools::collection_name(fs::absolute(input).parent_path().string());
            files.push_back(input);
        } else {
            std::string text;
            if (!tools::read_whole(input, text)) {
                std::fprintf(stderr, "souko-batch: cannot read %s: %s\n", input.c_str(),
                             std::strerror(errno));
                code = 2;
                continue;
            }
            tools::ImportSettings settings;
            settings.name = c.name = tools::collection_name(input);
            if (!make_temp_dir("souko-batch-import", c.import_dir)) {
                std::fprintf(stderr, "souko-batch: cannot make a temporary directory: %s\n",
                             std::strerror(errno));
                return 2;
            }
            settings.out_dir = c.import_dir;
            const tools::ImportResult r = tools::import_collection(text, settings, stderr, nullptr);
            c.skipped = r.skipped;
            files = r.written;
            if (r.io_error) code = 2;
            if (r.levels == 0) {
                std::fprintf(stderr, "souko-batch: no level found in %s\n%s", input.c_str(),
                             tools::level_form_text);
                std::error_code ignored;
                fs::remove_all(c.import_dir, ignored);
                code = 2;
                continue;
            }
        }
        for (const std::string& f : files) {
            Puzzle p;
            p.name = fs::path(f).stem().string();
            p.path = f;
            p.collection = b.collections.size();
            b.puzzles.push_back(p);
        }
        b.collections.push_back(c);
    }

    const bool finished = b.run();
    // The imported puzzle files are read once more for the solutions file.
    if (finished && !solutions_path.empty() && !write_solutions(b, solutions_path)) code = 2;
    if (!report_path.empty() && !write_report(b, report_path)) code = 2;
    for (const Collection& c : b.collections) {
        std::error_code ec;
        if (!c.import_dir.empty()) fs::remove_all(c.import_dir, ec);
    }
    if (!b.puzzles.empty() || !b.collections.empty()) {
        print_puzzles(b);
        std::printf("\n");
        print_summary(b);
    }
    if (!finished) {
        std::fprintf(stderr, "souko-batch: stopped by signal %d\n", static_cast<int>(stop_signal));
        return 128 + static_cast<int>(stop_signal);
    }
    if (code != 0) return code;
    for (const Collection& c : b.collections)
        if (c.skipped > 0) return 1;
    for (const Puzzle& p : b.puzzles)
        if (p.kind != Kind::solved) return 1;
    return 0;
}
