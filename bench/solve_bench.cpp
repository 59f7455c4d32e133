// souko-solve side by side with the two public solvers of ../shared/peers, in
// one run, with the same time limit per level and one thread each.
//
//   solve_bench [options] [SET...]
//       SET is `puzzles` (../shared/puzzles, a folder of one-level files per
//       collection), `collections` (../shared/collections, a file per
//       collection), or the path of another such folder or of one .xsb
//       file. Both shared sets by default.
//   --limit S        wall-time limit of each run, seconds (60)
//   --memory SIZE    souko-solve's -m, as it reads it (512M, 2G, plain bytes);
//                    YASS gets as many MiB; Festival has no such setting (2G)
//   --jobs N         runs at a time, of all three programs together (2)
//   --sample K       every K-th level of each set, its first level first
//   --peers-from F   the peers' lines are read from F (the raw file of an
//                    earlier run, or files of run-peer's lines) and only
//                    souko-solve runs; repeatable. For development only: a
//                    published run runs all three.
//   --resume         keeps the runs already in the raw file of this run and
//                    runs the rest; the settings and levels must be the same
//   --force          starts the raw file anew when it exists
//   --out DIR        where the results go (bench/results of the source tree)
//   --name NAME      their name: NAME.txt, the tables, and NAME-raw.txt, a
//                    line per level and a line per run (solve-LIMITs)
//   --solver PATH    the souko-solve to measure (the one built beside this)
//   --runner PATH    the peers' runner (../shared/peers/run-peer)
//   --list           prints the levels chosen, runs nothing
//   solve_bench --report RAW
//       the tables of a raw file, to standard output; runs nothing.
//
// Every run is a child process in a fresh temporary folder. souko-solve runs
// as `souko-solve -q -t S -m SIZE -j 1 --stats stats.txt -o solution.txt
// FILE N`; its wall time and peak resident set are measured here, and its
// solution counts only when it replays here, on the level as read from its
// file, to every goal covered. A run that outlives the limit by 10 s is
// killed. The peers run through the runner, which replays their answers
// itself and prints the line kept in the raw file as it stands.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "collection.h"
#include "kit.h"
#include "solution.h"
#include "xsb.h"

namespace {

constexpr int ours = 0;  ///< souko-solve; 1 and 2 are the peers
constexpr int programs = 3;
constexpr const char* program_names[programs] = {"souko-solve", "yass", "festival"};

int program_of(std::string_view name) {
    for (int p = 0; p < programs; ++p)
        if (name == program_names[p]) return p;
    return -1;
}

/// One level of a chosen set.
struct Level {
    std::string set;         ///< the SET argument it came from
    std::string collection;  ///< a folder of one-level files, or a file of many
    std::string key;         ///< <file stem>:<index>, as the runner names it
    std::string file;
    int index = 1;  ///< 1-based place in its file
};

/// What one program did on one level: a line of the raw file.
struct RunLine {
    bool present = false;
    std::string status;  ///< souko-solve: its outcome, or bad-solution, killed, error
    double seconds = 0;
    long long moves = 0, pushes = 0;
    double rss_mib = 0;
    double cpu = 0;
    std::string note = "-";
    std::string text;  ///< a peer's line as the runner printed it
    /// souko-solve only: the peak resident set in KiB, and from its --stats.
    long long rss_kib = -1, peak_bytes = -1, positions = -1, lower_bound = -1;
    int exit = -1;
};

/// The settings a raw file records.
struct Settings {
    double limit = 60;
    long long memory = 2LL << 30;
    std::string memory_text = "2G";
    int jobs = 2;
    int sample = 1;
    std::vector<std::string> peers_from;
    std::string solver;
};

struct Raw {
    Settings settings;
    bool have_limit = false;
    std::vector<Level> levels;
    std::map<std::string, RunLine> runs[programs];  ///< by level key
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "solve_bench: %s\n", message.c_str());
    std::exit(1);
}

std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool parse_double(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

bool parse_ll(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

/// A memory size as souko-solve's -m reads it: plain bytes, or a whole
/// number followed by K, M or G (powers of 1024). 0 when it is none.
long long parse_size(const std::string& text) {
    std::string digits = text;
    long long unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'K':
        case 'k':
            unit = 1LL << 10;
            break;
        case 'M':
        case 'm':
            unit = 1LL << 20;
            break;
        case 'G':
        case 'g':
            unit = 1LL << 30;
            break;
        default:
            break;
        }
        if (unit > 1) digits.pop_back();
    }
    long long n = 0;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !parse_ll(digits, n) || n <= 0 || n > (1LL << 50) / unit)
        return 0;
    return n * unit;
}

// ---------------------------------------------------------------------------
// The raw file

std::string format_run(int program, const std::string& key, const RunLine& r) {
    if (!r.text.empty()) return r.text;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s %s %s %.2f %lld %lld %.0f %.2f %s", program_names[program],
                  key.c_str(), r.status.c_str(), r.seconds, r.moves, r.pushes, r.rss_mib, r.cpu,
                  r.note.c_str());
    std::string line = buf;
    if (program == ours) {
        std::snprintf(buf, sizeof buf,
                      " rss-kib=%lld peak-bytes=%lld positions=%lld lower-bound=%lld exit=%d", r.rss_kib,
                      r.peak_bytes, r.positions, r.lower_bound, r.exit);
        line += buf;
    }
    return line;
}

/// A run line: the runner's `PEER LEVEL STATUS SECONDS MOVES PUSHES
/// PEAK_RSS_MiB [CPU_SECONDS NOTE]`, and for souko-solve key=value pairs
/// after them. False when the words are none.
bool parse_run(const std::vector<std::string>& w, int& program, std::string& key, RunLine& r) {
    program = w.empty() ? -1 : program_of(w[0]);
    if (program < 0 || w.size() < 7) return false;
    key = w[1];
    r.present = true;
    r.status = w[2];
    // The runner writes "-" for what it has not: the moves of no solution.
    const auto number = [](const std::string& text, auto& value) {
        if (text == "-") return true;
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(value)>, double>)
            return parse_double(text, value);
        else
            return parse_ll(text, value);
    };
    if (!number(w[3], r.seconds) || !number(w[4], r.moves) || !number(w[5], r.pushes) ||
        !number(w[6], r.rss_mib))
        return false;
    if (w.size() >= 8 && !number(w[7], r.cpu)) return false;
    if (w.size() >= 9) r.note = w[8];
    for (std::size_t i = 9; i < w.size(); ++i) {
        const std::size_t eq = w[i].find('=');
        if (eq == std::string::npos) return false;
        const std::string name = w[i].substr(0, eq);
        long long v = 0;
        if (!parse_ll(w[i].substr(eq + 1), v)) return false;
        if (name == "rss-kib")
            r.rss_kib = v;
        else if (name == "peak-bytes")
            r.peak_bytes = v;
        else if (name == "positions")
            r.positions = v;
        else if (name == "lower-bound")
            r.lower_bound = v;
        else if (name == "exit")
            r.exit = static_cast<int>(v);
    }
    return true;
}

std::string raw_header(const Settings& s) {
    std::string text =
        "# solve_bench: the settings, a line per level (level SET COLLECTION KEY FILE INDEX), then a\n"
        "# line per run in the peers' runner form; souko-solve's with its measures after them\n";
    char buf[128];
    std::snprintf(buf, sizeof buf, "limit %g\nmemory %lld\njobs %d\nsample %d\n", s.limit, s.memory, s.jobs,
                  s.sample);
    text += buf;
    text += "solver " + s.solver + "\n";
    for (const std::string& f : s.peers_from) text += "peers-from " + f + "\n";
    return text;
}

std::string level_line(const Level& l) {
    return "level " + l.set + " " + l.collection + " " + l.key + " " + l.file + " " +
           std::to_string(l.index) + "\n";
}

/// Reads a raw file of this program; with runs_only, any file of run lines
/// (the runner's output), whose other lines are skipped. Fails on a line it
/// cannot read.
Raw read_raw(const std::string& path, bool runs_only) {
    std::string text;
    if (!tools::read_whole(path, text)) fail("cannot read " + path + ": " + std::strerror(errno));
    Raw raw;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> w = split(line);
        if (w.empty() || w[0][0] == '#') continue;
        const auto bad = [&] { fail(path + ":" + std::to_string(number) + ": not a line of a raw file"); };
        int program = -1;
        std::string key;
        RunLine r;
        if (program_of(w[0]) >= 0) {
            if (!parse_run(w, program, key, r)) bad();
            if (program != ours) r.text = line;
            raw.runs[program][key] = r;
            continue;
        }
        Settings& s = raw.settings;
        if (w[0] == "limit" && w.size() == 2 && parse_double(w[1], s.limit)) {
            raw.have_limit = true;
            continue;
        }
        if (runs_only) continue;
        long long n = 0;
        if (w[0] == "level" && w.size() == 6 && parse_ll(w[5], n)) {
            raw.levels.push_back({w[1], w[2], w[3], w[4], static_cast<int>(n)});
        } else if (w[0] == "memory" && w.size() == 2 && parse_ll(w[1], s.memory)) {
            s.memory_text = w[1];
        } else if (w[0] == "jobs" && w.size() == 2 && parse_ll(w[1], n)) {
            s.jobs = static_cast<int>(n);
        } else if (w[0] == "sample" && w.size() == 2 && parse_ll(w[1], n)) {
            s.sample = static_cast<int>(n);
        } else if (w[0] == "solver" && w.size() >= 2) {
            s.solver = line.substr(line.find("solver ") + 7);
        } else if (w[0] == "peers-from" && w.size() >= 2) {
            s.peers_from.push_back(line.substr(line.find("peers-from ") + 11));
        } else {
            bad();
        }
    }
    if (!runs_only && (!raw.have_limit || raw.levels.empty()))
        fail(path + ": no limit or no levels: not a raw file");
    return raw;
}

// ---------------------------------------------------------------------------
// The levels

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> sorted_entries(const std::string& dir, bool want_dirs) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (want_dirs ? e.is_directory(ec) : e.is_regular_file(ec) && n.size() > 4 && n.ends_with(".xsb"))
            names.push_back(n);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return tools::natural_less(x, y); });
    return names;
}

std::string absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::canonical(path, ec);
    return ec ? path : p.string();
}

std::vector<tools::XsbLevel> read_levels(const std::string& file) {
    std::string text;
    if (!tools::read_whole(file, text)) fail("cannot read " + file + ": " + std::strerror(errno));
    return tools::parse_xsb(text);
}

/// The levels of one SET argument: a file is a collection of its own; in a
/// folder, its one-level files make the folder's collection and each file
/// of several levels is one, and a folder without .xsb files holds a
/// collection in each subfolder.
void collect(const std::string& set, const std::string& path, std::vector<Level>& out) {
    const auto add_file = [&](const std::string& file, const std::string& collection, std::size_t count) {
        const std::string stem = tools::collection_name(file);
        for (std::size_t i = 1; i <= count; ++i)
            out.push_back(
                {set, collection, stem + ":" + std::to_string(i), absolute(file), static_cast<int>(i)});
    };
    if (!is_dir(path)) {
        add_file(path, tools::collection_name(path), read_levels(path).size());
        return;
    }
    const std::vector<std::string> files = sorted_entries(path, false);
    if (files.empty()) {
        for (const std::string& sub : sorted_entries(path, true)) collect(set, path + "/" + sub, out);
        return;
    }
    const std::string folder = std::filesystem::path(absolute(path)).filename().string();
    for (const std::string& f : files) {
        const std::string file = path + "/" + f;
        const std::size_t count = read_levels(file).size();
        add_file(file, count == 1 ? folder : tools::collection_name(file), count);
    }
}

// ---------------------------------------------------------------------------
// The replay of souko-solve's solution

/// Plays LURD on the level's rows: every cell beyond a row's end is wall.
/// Empty when the moves are legal and end with every goal covered; else why.
std::string replay(const std::vector<std::string>& rows, std::string_view lurd, long long& moves,
                   long long& pushes) {
    tools::SolutionText solution;
    // A level that starts with every goal covered is solved by no moves:
    // souko-solve writes an empty line for it.
    if (lurd.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        const std::string fault = tools::read_lurd(lurd, solution);
        if (!fault.empty()) return "not LURD: " + fault;
    }
    std::vector<std::string> grid = rows;
    int man_row = -1, man_col = -1, men = 0;
    for (std::size_t r = 0; r < grid.size(); ++r)
        for (std::size_t c = 0; c < grid[r].size(); ++c)
            if (grid[r][c] == '@' || grid[r][c] == '+') {
                ++men;
                man_row = static_cast<int>(r);
                man_col = static_cast<int>(c);
            }
    if (men != 1) return "the level has " + std::to_string(men) + " men";
    const auto at = [&](int r, int c) -> char {
        if (r < 0 || r >= static_cast<int>(grid.size()) || c < 0 || c >= static_cast<int>(grid[r].size()))
            return '#';
        return grid[r][c];
    };
    const auto is_box = [](char ch) { return ch == '$' || ch == '*'; };
    const auto is_goal = [](char ch) { return ch == '.' || ch == '*' || ch == '+'; };
    const auto is_free = [&](char ch) { return ch != '#' && !is_box(ch); };
    // 0 up, 1 right, 2 down, 3 left
    constexpr int dr[4] = {-1, 0, 1, 0}, dc[4] = {0, 1, 0, -1};
    moves = pushes = 0;
    for (const std::uint8_t d : solution.moves) {
        const int r1 = man_row + dr[d], c1 = man_col + dc[d];
        const char next = at(r1, c1);
        if (next == '#') return "move " + std::to_string(moves + 1) + " into a wall";
        if (is_box(next)) {
            const int r2 = r1 + dr[d], c2 = c1 + dc[d];
            if (!is_free(at(r2, c2))) return "move " + std::to_string(moves + 1) + " pushes a blocked box";
            grid[r2][c2] = is_goal(grid[r2][c2]) ? '*' : '$';
            grid[r1][c1] = is_goal(next) ? '.' : ' ';
            ++pushes;
        }
        man_row = r1;
        man_col = c1;
        ++moves;
    }
    int empty = 0;
    for (const std::string& row : grid)
        for (const char ch : row)
            if (ch == '.' || ch == '+') ++empty;
    if (empty > 0) return std::to_string(empty) + " goals without a box at the end";
    return {};
}

// ---------------------------------------------------------------------------
// The runs

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string read_file(const std::string& path) {
    std::string bytes;
    return tools::read_whole(path, bytes) ? bytes : std::string{};
}

std::map<std::string, std::string> read_stats(const std::string& text) {
    std::map<std::string, std::string> stats;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = split(line);
        if (w.size() == 2) stats[w[0]] = w[1];
    }
    return stats;
}

/// The exit code that goes with each outcome of --stats.
int outcome_code(const std::string& outcome) {
    if (outcome == "solved") return 0;
    if (outcome == "out-of-time" || outcome == "out-of-memory" || outcome == "stopped") return 1;
    if (outcome == "no-solution") return 3;
    if (outcome == "error") return 2;
    return -1;
}

/// souko-solve's line, from how it ended and what it left in dir.
RunLine judge_ours(const Level& level, const kit::Ended& ended, bool killed, const std::string& dir) {
    RunLine r;
    r.present = true;
    r.exit = ended.code;
    const std::map<std::string, std::string> stats = read_stats(read_file(dir + "/stats.txt"));
    const auto number = [&](const char* name, long long& v) {
        const auto it = stats.find(name);
        if (it != stats.end()) parse_ll(it->second, v);
    };
    number("peak-bytes", r.peak_bytes);
    number("positions", r.positions);
    number("lower-bound", r.lower_bound);
    const auto it = stats.find("outcome");
    const std::string outcome = it == stats.end() ? "" : it->second;
    if (killed) {
        r.status = "killed";
        r.note = "outlived_the_limit";
    } else if (ended.signal != 0) {
        r.status = "error";
        r.note = "signal_" + std::to_string(ended.signal);
    } else if (outcome.empty()) {
        r.status = "error";
        r.note = "no_stats_exit_" + std::to_string(r.exit);
    } else if (outcome_code(outcome) != r.exit) {
        r.status = "error";
        r.note = "outcome_" + outcome + "_exit_" + std::to_string(r.exit);
    } else if (outcome == "solved") {
        const std::vector<tools::XsbLevel> levels = read_levels(level.file);
        const std::string why =
            level.index <= static_cast<int>(levels.size())
                ? replay(levels[level.index - 1].rows, read_file(dir + "/solution.txt"), r.moves, r.pushes)
                : "the level is gone from its file";
        r.status = why.empty() ? "solved" : "bad-solution";
        if (!why.empty()) {
            r.note = why;
            std::replace(r.note.begin(), r.note.end(), ' ', '_');
        }
    } else {
        r.status = outcome;
    }
    return r;
}

/// A byte is written here whenever a child ends, to wake the wait for one.
int child_ended[2] = {-1, -1};

void on_child(int) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(child_ended[1], "", 1);
    errno = saved;
}

struct Task {
    std::size_t level;
    int program;
};

struct Running {
    kit::Child child;
    Task task;
    std::string dir;
    double started;
};

/// Runs every task, at most jobs at a time, each line appended to raw as it
/// ends; progress on standard error.
void run_all(const std::vector<Level>& levels, const std::vector<Task>& tasks, const Settings& s,
             const std::string& runner, Raw& results, std::FILE* raw) {
    if (pipe2(child_ended, O_NONBLOCK | O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
    struct sigaction sa {};
    sa.sa_handler = on_child;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", s.limit);
    const std::string yass_mib = std::to_string(std::max(1LL, s.memory >> 20));
    std::vector<Running> running;
    std::size_t next = 0, done = 0;
    while (done < tasks.size()) {
        while (next < tasks.size() && static_cast<int>(running.size()) < s.jobs) {
            const Task t = tasks[next++];
            const Level& l = levels[t.level];
            std::string dir = base + "/solve-bench-XXXXXX";
            if (mkdtemp(dir.data()) == nullptr)
                fail(std::string("temporary folder: ") + std::strerror(errno));
            kit::ChildSetup setup;
            setup.dir = dir;
            setup.out = "out.txt";
            setup.err = "err.txt";
            std::vector<std::string>& args = setup.args;
            std::string& program = setup.program;
            if (t.program == ours) {
                program = s.solver;
                args = {"-q", "-t", limit, "-m", s.memory_text, "-j", "1"};
                args.insert(args.end(), {"--stats", "stats.txt", "-o", "solution.txt"});
                args.insert(args.end(), {l.file, std::to_string(l.index)});
            } else {
                program = runner;
                args = {program_names[t.program], l.file, std::to_string(l.index)};
                args.insert(args.end(), {"--timeout", limit, "--cores", "1", "--extra"});
                if (t.program == 1) args.insert(args.end(), {"--yass-mib", yass_mib});
            }
            Running j{kit::Child(), t, dir, now()};
            int error = 0;
            if (!j.child.start(setup, error)) fail("cannot start " + program + ": " + std::strerror(error));
            running.push_back(std::move(j));
        }

        // Ours is killed 10 s past the limit; the runner kills its peer 5 s
        // past it, and is itself killed if it outlives that by far.
        const auto overdue = [&](const Running& j) {
            return now() - j.started > s.limit + (j.task.program == ours ? 10 : 60);
        };
        // A child that ended is reaped with whatever it left in its group.
        const auto it =
            std::find_if(running.begin(), running.end(), [](Running& j) { return j.child.poll(); });
        if (it == running.end()) {
            for (Running& j : running)
                if (overdue(j)) j.child.kill();
            pollfd fd{child_ended[0], POLLIN, 0};
            poll(&fd, 1, 100);
            char drain[64];
            while (read(child_ended[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        const double ended = now();
        const kit::Ended& how = it->child.ended();
        const Level& l = levels[it->task.level];
        RunLine r;
        if (it->task.program == ours) {
            r = judge_ours(l, how, ended - it->started > s.limit + 10, it->dir);
            r.seconds = ended - it->started;
            r.rss_kib = how.peak_kib;
            r.rss_mib = static_cast<double>(how.peak_kib) / 1024.0;
            r.cpu = how.cpu_seconds;
        } else {
            const std::string out = read_file(it->dir + "/out.txt");
            std::istringstream in(out);
            std::string last;
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) last = line;
            int program = -1;
            std::string key;
            if (parse_run(split(last), program, key, r) && program == it->task.program && key == l.key) {
                r.text = last;
            } else {
                r = RunLine{};
                r.present = true;
                r.status = "error";
                r.seconds = ended - it->started;
                r.note = "runner_exit_" + std::to_string(how.code);
            }
        }
        const int program = it->task.program;
        std::error_code ec;
        std::filesystem::remove_all(it->dir, ec);
        running.erase(it);
        results.runs[program][l.key] = r;
        std::fprintf(raw, "%s\n", format_run(program, l.key, r).c_str());
        std::fflush(raw);
        ++done;
        std::fprintf(stderr, "[%zu/%zu] %-11s %-28s %-13s %8.2f s\n", done, tasks.size(),
                     program_names[program], l.key.c_str(), r.status.c_str(), r.seconds);
    }
}

// ---------------------------------------------------------------------------
// The tables

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string seconds_text(double s) {
    if (std::isnan(s)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", s);
    return buf;
}

/// The tallies of a group of levels: a collection, a set, or all of them.
struct Tally {
    std::string name;
    int levels = 0;
    int solved[programs] = {};
    int absent[programs] = {};
    /// souko-solve's levels not solved, by how they ended.
    int no_solution = 0, out_of_time = 0, out_of_memory = 0, other = 0;
    /// Times on the levels that souko-solve and the peer both solve.
    std::vector<double> ours_with[programs], peer_with[programs];
    /// Times of the two peers on the levels both solve.
    std::vector<double> peers_both[programs];
    double rss_max[programs] = {};
    long long tables_max = -1;
    int over = 0;  ///< souko-solve's runs beyond -m

    void add(const RunLine* run[programs], long long memory) {
        ++levels;
        for (int p = 0; p < programs; ++p) {
            if (!run[p]) {
                ++absent[p];
                continue;
            }
            rss_max[p] = std::max(rss_max[p], run[p]->rss_mib);
            if (run[p]->status == "solved") ++solved[p];
        }
        const RunLine* o = run[ours];
        if (o) {
            tables_max = std::max(tables_max, o->peak_bytes);
            if (o->peak_bytes > memory || o->rss_kib * 1024 > memory) ++over;
            if (o->status == "no-solution")
                ++no_solution;
            else if (o->status == "out-of-time")
                ++out_of_time;
            else if (o->status == "out-of-memory")
                ++out_of_memory;
            else if (o->status != "solved")
                ++other;
        }
        const auto solved_by = [&](int p) { return run[p] && run[p]->status == "solved"; };
        for (int p = 1; p < programs; ++p)
            if (solved_by(ours) && solved_by(p)) {
                ours_with[p].push_back(o->seconds);
                peer_with[p].push_back(run[p]->seconds);
            }
        if (solved_by(1) && solved_by(2))
            for (int p = 1; p < programs; ++p) peers_both[p].push_back(run[p]->seconds);
    }
};

struct Report {
    std::string text;
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buf[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        text += buf;
        text += '\n';
    }
};

std::string memory_text(long long bytes) {
    char buf[64];
    if (bytes % (1LL << 30) == 0)
        std::snprintf(buf, sizeof buf, "%lld GiB", bytes >> 30);
    else
        std::snprintf(buf, sizeof buf, "%lld MiB", bytes >> 20);
    return buf;
}

/// The tables of a run: per collection, with a line per set and one for all.
std::string tables(const Raw& raw) {
    const Settings& s = raw.settings;
    std::vector<Tally> rows;  // collections, then after each set its total
    std::vector<bool> is_total;
    Tally all;
    all.name = "all";
    std::map<std::string, std::size_t> row_of;
    std::vector<std::string> set_order;
    std::map<std::string, Tally> sets;
    std::map<std::string, std::vector<std::string>> set_collections;
    for (const Level& l : raw.levels) {
        if (!sets.contains(l.set)) {
            set_order.push_back(l.set);
            sets[l.set].name = l.set + " total";
        }
        const std::string id = l.set + "\n" + l.collection;
        if (!row_of.contains(id)) {
            row_of[id] = set_collections[l.set].size();
            set_collections[l.set].push_back(l.collection);
        }
    }
    std::map<std::string, Tally> collections;
    for (const Level& l : raw.levels) {
        const RunLine* run[programs];
        for (int p = 0; p < programs; ++p) {
            const auto it = raw.runs[p].find(l.key);
            run[p] = it == raw.runs[p].end() ? nullptr : &it->second;
        }
        Tally& c = collections[l.set + "\n" + l.collection];
        c.name = l.collection;
        c.add(run, s.memory);
        sets[l.set].add(run, s.memory);
        all.add(run, s.memory);
    }
    for (const std::string& set : set_order) {
        for (const std::string& c : set_collections[set]) {
            rows.push_back(collections[set + "\n" + c]);
            is_total.push_back(false);
        }
        if (set_order.size() > 1 || set_collections[set].size() > 1) {
            rows.push_back(sets[set]);
            is_total.push_back(true);
        }
    }
    if (set_order.size() > 1) {
        rows.push_back(all);
        is_total.push_back(true);
    }

    Report out;
    out.line("souko-solve, YASS and Festival on the same levels in one run, one thread each");
    out.line("limit %g s a level; memory: souko-solve -m %s, YASS -memory %lld MiB, Festival has no setting",
             s.limit, memory_text(s.memory).c_str(), std::max(1LL, s.memory >> 20));
    out.line("runs at a time, of the three together: %d", s.jobs);
    if (s.sample > 1) out.line("every %d-th level of each set", s.sample);
    for (const std::string& f : s.peers_from)
        out.line("the peers' lines read from %s: not run with souko-solve", f.c_str());
    out.line("solver: %s", s.solver.c_str());
    for (int p = 0; p < programs; ++p)
        if (all.absent[p] > 0) out.line("%s: no line for %d levels", program_names[p], all.absent[p]);

    out.line("%s", "");
    out.line("%-26s %7s %11s %7s %9s %8s %8s %8s %8s", "collection", "levels", "souko-solve", "yass",
             "festival", "no-sol", "timeout", "memory", "other");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Tally& t = rows[i];
        out.line("%-26s %7d %11d %7d %9d %8d %8d %8d %8d", t.name.c_str(), t.levels, t.solved[0], t.solved[1],
                 t.solved[2], t.no_solution, t.out_of_time, t.out_of_memory, t.other);
    }
    out.line("%s", "");
    out.line(
        "Solved: a solution replayed to every goal covered. The last four columns are souko-solve's other");
    out.line("levels: no solution (proved), time or memory limit reached, and any other end (an error, a");
    out.line("solution that does not replay, a run killed past the limit).");

    out.line("%s", "");
    out.line("Median seconds (wall time) on the levels that souko-solve and the peer both solve:");
    out.line("%-26s %6s %11s %8s   %6s %11s %8s", "collection", "both", "souko-solve", "yass", "both",
             "souko-solve", "festival");
    for (const Tally& t : rows)
        out.line("%-26s %6zu %11s %8s   %6zu %11s %8s", t.name.c_str(), t.ours_with[1].size(),
                 seconds_text(median(t.ours_with[1])).c_str(), seconds_text(median(t.peer_with[1])).c_str(),
                 t.ours_with[2].size(), seconds_text(median(t.ours_with[2])).c_str(),
                 seconds_text(median(t.peer_with[2])).c_str());
    // The faster peer: the lower median on the levels both peers solve.
    out.line("%s", "");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!is_total[i] && rows.size() > 1) continue;
        const Tally& t = rows[i];
        if (t.peers_both[1].empty()) continue;
        const double y = median(t.peers_both[1]), f = median(t.peers_both[2]);
        const int faster = f < y ? 2 : 1;
        const double ours_median = median(t.ours_with[faster]), peer_median = median(t.peer_with[faster]);
        out.line("%s: the faster peer is %s (median %s s against %s s on the %zu levels both solve);",
                 t.name.c_str(), program_names[faster], seconds_text(faster == 1 ? y : f).c_str(),
                 seconds_text(faster == 1 ? f : y).c_str(), t.peers_both[1].size());
        out.line("  on the %zu levels it and souko-solve solve, souko-solve %s s, %s %s s%s",
                 t.ours_with[faster].size(), seconds_text(ours_median).c_str(), program_names[faster],
                 seconds_text(peer_median).c_str(),
                 t.ours_with[faster].empty()  ? ""
                 : ours_median <= peer_median ? ": no higher"
                                              : ": HIGHER");
    }

    out.line("%s", "");
    out.line("Peak memory, MiB (resident set; tables: souko-solve's own count of its search tables):");
    out.line("%-26s %11s %8s %8s %8s %9s", "collection", "souko-solve", "tables", "over -m", "yass",
             "festival");
    // "-" where a program has no line on any level of the row.
    const auto mib = [](const Tally& t, int p) {
        char buf[32];
        if (t.absent[p] == t.levels) return std::string("-");
        std::snprintf(buf, sizeof buf, "%.0f", t.rss_max[p]);
        return std::string(buf);
    };
    for (const Tally& t : rows)
        out.line("%-26s %11s %8s %8d %8s %9s", t.name.c_str(), mib(t, 0).c_str(),
                 t.tables_max < 0 ? "-" : std::to_string((t.tables_max + (1 << 19)) >> 20).c_str(), t.over,
                 mib(t, 1).c_str(), mib(t, 2).c_str());
    if (all.over > 0)
        out.line("OVER: %d runs of souko-solve went beyond -m %s", all.over, memory_text(s.memory).c_str());

    // The levels a peer solves and souko-solve does not, and souko-solve's
    // runs that ended other than by its limits.
    for (int p = 1; p < programs; ++p) {
        std::vector<std::string> lines;
        for (const Level& l : raw.levels) {
            const auto peer = raw.runs[p].find(l.key);
            if (peer == raw.runs[p].end() || peer->second.status != "solved") continue;
            const auto o = raw.runs[ours].find(l.key);
            if (o != raw.runs[ours].end() && o->second.status == "solved") continue;
            char buf[512];
            std::snprintf(buf, sizeof buf, "  %-28s %-26s %8.2f s   souko-solve %s", l.key.c_str(),
                          l.collection.c_str(), peer->second.seconds,
                          o == raw.runs[ours].end() ? "not run" : o->second.status.c_str());
            lines.push_back(buf);
        }
        out.line("%s", "");
        out.line("Levels %s solves and souko-solve does not: %zu", program_names[p], lines.size());
        for (const std::string& l : lines) out.line("%s", l.c_str());
    }
    std::vector<std::string> faults;
    for (const Level& l : raw.levels) {
        const auto o = raw.runs[ours].find(l.key);
        if (o == raw.runs[ours].end()) continue;
        const RunLine& r = o->second;
        const bool beyond = r.peak_bytes > s.memory || r.rss_kib * 1024 > s.memory;
        if (outcome_code(r.status) >= 0 && r.status != "error" && !beyond) continue;
        faults.push_back("  " + l.key + " " + r.status + " " + r.note + " exit " + std::to_string(r.exit) +
                         (beyond ? " beyond -m" : ""));
    }
    out.line("%s", "");
    out.line(
        "souko-solve's runs that went wrong (an error, a solution that does not replay, killed, beyond -m): "
        "%zu",
        faults.size());
    for (const std::string& f : faults) out.line("%s", f.c_str());
    return out.text;
}

void write_whole(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), path.c_str()) != 0)
        fail("cannot write " + path + ": " + std::strerror(errno));
}

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: solve_bench [--limit S] [--memory SIZE] [--jobs N] [--sample K] [--peers-from FILE]...\n"
        "                   [--resume | --force] [--out DIR] [--name NAME] [--solver PATH]\n"
        "                   [--runner PATH] [--list] [SET...]\n"
        "       solve_bench --report RAW\n"
        "SET: puzzles, collections, or a folder or .xsb file of levels\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    s.solver = SOUKO_SOLVE_BIN;
    std::string runner = SOUKO_PEER_RUNNER, out_dir = SOUKO_RESULTS, name, report;
    bool resume = false, force = false, list = false;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        long long n = 0;
        if (a == "--limit") {
            if (!parse_double(value(), s.limit) || s.limit <= 0 || s.limit > 1e6) usage();
        } else if (a == "--memory") {
            s.memory_text = value();
            s.memory = parse_size(s.memory_text);
            if (s.memory == 0) usage();
        } else if (a == "--jobs") {
            if (!parse_ll(value(), n) || n < 1 || n > 256) usage();
            s.jobs = static_cast<int>(n);
        } else if (a == "--sample") {
            if (!parse_ll(value(), n) || n < 1 || n > 1000000) usage();
            s.sample = static_cast<int>(n);
        } else if (a == "--peers-from") {
            s.peers_from.push_back(absolute(value()));
        } else if (a == "--resume") {
            resume = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--out") {
            out_dir = value();
        } else if (a == "--name") {
            name = value();
            if (name.empty() || name.find('/') != std::string::npos) usage();
        } else if (a == "--solver") {
            s.solver = value();
        } else if (a == "--runner") {
            runner = value();
        } else if (a == "--list") {
            list = true;
        } else if (a == "--report") {
            report = value();
        } else if (!a.empty() && a[0] != '-') {
            sets.push_back(a);
        } else {
            usage();
        }
    }
    if (resume && force) usage();
    // The children run in folders of their own.
    s.solver = absolute(s.solver);
    runner = absolute(runner);

    if (!report.empty()) {
        if (argc != 3) usage();
        const std::string text = tables(read_raw(report, false));
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }

    if (sets.empty()) sets = {"puzzles", "collections"};
    std::vector<Level> levels;
    for (const std::string& set : sets) {
        const std::string path = set == "puzzles"       ? SOUKO_SHARED "/puzzles"
                                 : set == "collections" ? SOUKO_SHARED "/collections"
                                                        : set;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) fail("no levels at " + path + ": " + std::strerror(errno));
        std::vector<Level> found;
        collect(set, path, found);
        if (found.empty()) fail("no levels (*.xsb) in " + path);
        for (std::size_t i = 0; i < found.size(); i += static_cast<std::size_t>(s.sample))
            levels.push_back(found[i]);
    }
    std::set<std::string> keys;
    for (const Level& l : levels)
        if ((l.set + l.file).find_first_of(" \t\n") != std::string::npos)
            fail("a space in " + l.file + ": the raw file holds names without spaces");
        else if (!keys.insert(l.key).second)
            fail("two levels are named " + l.key + ": choose sets whose files differ");
    if (list) {
        for (const Level& l : levels) std::printf("%s", level_line(l).c_str());
        return 0;
    }

    if (name.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "solve-%gs", s.limit);
        name = buf;
    }
    if (access(s.solver.c_str(), X_OK) != 0) fail("no souko-solve at " + s.solver + " (--solver names it)");
    if (s.peers_from.empty() && access(runner.c_str(), X_OK) != 0)
        fail("no peers' runner at " + runner + " (--runner names it)");
    const std::string raw_path = out_dir + "/" + name + "-raw.txt",
                      table_path = out_dir + "/" + name + ".txt";
    Raw results;
    results.settings = s;
    results.levels = levels;
    std::string header = raw_header(s);
    for (const Level& l : levels) header += level_line(l);
    const bool exists = access(raw_path.c_str(), F_OK) == 0;
    if (exists && !resume && !force)
        fail(raw_path + " exists: --resume goes on with it, --force starts anew");
    if (resume && exists) {
        Raw before = read_raw(raw_path, false);
        before.settings.jobs = s.jobs;
        if (raw_header(before.settings) != raw_header(s) || before.levels.size() != levels.size() ||
            !std::equal(levels.begin(), levels.end(), before.levels.begin(),
                        [](const Level& x, const Level& y) { return level_line(x) == level_line(y); }))
            fail(raw_path + " was made with other settings or levels: it cannot be resumed with these");
        for (int p = 0; p < programs; ++p) results.runs[p] = before.runs[p];
    }
    std::FILE* raw = std::fopen(raw_path.c_str(), resume && exists ? "ab" : "wb");
    if (!raw) fail("cannot write " + raw_path + ": " + std::strerror(errno));
    if (!(resume && exists)) std::fputs(header.c_str(), raw);

    // The peers' lines of an earlier run go into this one's raw file as they
    // stand, so that it holds all its tables are made of.
    for (const std::string& f : s.peers_from) {
        const Raw earlier = read_raw(f, true);
        if (earlier.have_limit && earlier.settings.limit != s.limit) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g s, not %g s", earlier.settings.limit, s.limit);
            fail(f + " was run at " + buf);
        }
        for (const Level& l : levels)
            for (int p = 1; p < programs; ++p) {
                const auto it = earlier.runs[p].find(l.key);
                if (it == earlier.runs[p].end() || results.runs[p].contains(l.key)) continue;
                results.runs[p][l.key] = it->second;
                std::fprintf(raw, "%s\n", format_run(p, l.key, it->second).c_str());
            }
    }
    std::fflush(raw);

    std::vector<Task> tasks;
    for (std::size_t i = 0; i < levels.size(); ++i)
        for (int p = 0; p < programs; ++p)
            if (!results.runs[p].contains(levels[i].key) && (p == ours || s.peers_from.empty()))
                tasks.push_back({i, p});
    signal(SIGPIPE, SIG_IGN);
    run_all(levels, tasks, s, runner, results, raw);
    if (std::fclose(raw) != 0) fail("cannot write " + raw_path + ": " + std::strerror(errno));

    const std::string text = tables(results);
    write_whole(table_path, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
