// Runs the solver on real puzzles and tabulates what each run did.
//
//   souko_bench [--limit S] [--jobs N] [--no-time] [--puzzles DIR]
//       the fixed set of puzzles below, one line each: outcome, pushes tried,
//       positions recorded, node file bytes, box-configuration records,
//       deepest deadlock recursion, then CPU time and peak memory. All
//       columns but the last two are fixed by the search order, so the output
//       of two revisions can be compared line by line (--no-time drops the
//       two that vary).
//   souko_bench --all [--limit S] [--jobs N] [--table] [dir...]
//       every .dat under the directories (a directory of .dat files is one
//       collection, otherwise each subdirectory is), summed per collection;
//       --table adds the line of every puzzle.
//   --extended runs every puzzle with -x, the stores growing as needed.
//   souko_bench --startup [--runs N] [--souko PATH]
//       the start-up of the program itself: the souko built beside the
//       benchmark (or PATH) run N times (1000 by default) on a trivial level,
//       Microban 1, each time in a fresh directory; the median, mean and
//       smallest CPU time of a run, and its user and system parts.
//
// Every puzzle is run in a child process of its own, in a fresh temporary
// directory: the child calls the program's own run with -r, -t and -w set to
// that directory, standard output going to a file there. An exit handler in
// the child sends the run's counters back through a pipe, so they arrive on
// every way the run can end, the full box-configuration table's exit code 2
// included. The child's CPU time is capped at the limit (SIGXCPU, whose
// handler sends the counters too); the parent also kills a child that outlives
// twice the limit in wall time. The trace of every solved run is replayed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "collection.h"
#include "deadlock/deadlock.h"
#include "kit.h"
#include "memory/memory.h"
#include "replay.h"
#include "run/run.h"
#include "search/search.h"

namespace {

// The fixed set: quick solves of every size, searches that end without a
// solution, runs stopped by the full box-configuration table, and a few
// longer solves. Each ends well inside a minute, so its counters are fixed.
constexpr const char* fixed_set[] = {
    // solved at once or nearly
    "microban/microban-1",
    "microban/microban-10",
    "minicosmos/minicosmos-5",
    "sokogen/sokogen-30",
    "sokwhole/sokwhole-1",
    "minicosmos/minicosmos-20",
    "microban/microban-100",
    "microcosmos/microcosmos-1",
    "nabokosmos/nabokosmos-1",
    // solved after a longer search
    "grigr2001/grigr2001-8",
    "sokhard/sokhard-1",
    "microban2/microban2-70",
    "sokevo/sokevo-7",
    "nabokosmos/nabokosmos-12",
    "microban/microban-140",
    // the search ends without a solution
    "microban/microban-12",
    "sokwhole/sokwhole-50",
    "grigr2002/grigr2002-3",
    "microban/microban-114",
    "picokosmos/picokosmos-19",
    // stopped by the full box-configuration table
    "grigrsun/grigrsun-1",
    "picokosmos/picokosmos-5",
    "sokhard/sokhard-16",
    "microban2/microban2-95",
};

// The outcome is told by the console texts of the solver, from its headers:
// text_solved, text_unsolved, text_trail_full, text_stack_full,
// text_table_full and text_data_error.

/// Exit code of a child stopped at its CPU limit; the program's own are 0 to 5.
constexpr int exit_cpu_limit = 124;

/// What the child sends back.
struct Counters {
    uint64_t pushes = 0;     ///< pushes_tried
    uint64_t positions = 0;  ///< positions_recorded
    uint32_t records = 0;    ///< mem_item_n
    int32_t depth = 0;       ///< lp_depth_max
};

enum class Outcome { solved, unsolved, trail_full, stack_full, table_full, out_of_time, error };

const char* outcome_name(Outcome o) {
    switch (o) {
    case Outcome::solved:
        return "solved";
    case Outcome::unsolved:
        return "no solution";
    case Outcome::trail_full:
        return "trail full";
    case Outcome::stack_full:
        return "stack full";
    case Outcome::table_full:
        return "table full";
    case Outcome::out_of_time:
        return "out of time";
    case Outcome::error:
        return "error";
    }
    return "?";
}

struct Result {
    std::string collection;
    std::string name;  ///< collection/stem
    std::string path;
    Outcome outcome = Outcome::error;
    std::string detail;  ///< why an error is an error
    bool have_counters = false;
    Counters counters;
    long long node_bytes = -1;
    int moves = 0;  ///< of the replayed solution
    int pushes = 0;
    double cpu = 0;   ///< user + system seconds
    long rss_kb = 0;  ///< peak resident set
};

// ---------------------------------------------------------------------------
// The child

int report_fd = -1;
volatile sig_atomic_t report_sent = 0;

void send_report() {
    if (report_sent) return;
    report_sent = 1;
    const Counters c{pushes_tried, positions_recorded, mem_item_n, static_cast<int32_t>(lp_depth_max)};
    [[maybe_unused]] const ssize_t n = write(report_fd, &c, sizeof c);
}

void report_at_exit() { send_report(); }

void report_at_cpu_limit(int) {
    send_report();
    _exit(exit_cpu_limit);
}

/// The solve of the child, a fork of the benchmark: in its directory with
/// its output in files there and its CPU time limited; the counters go to
/// fd when it ends. The solver's own code runs here, not the program, so
/// that the counters can be read.
[[noreturn]] void run_child(const Result& job, const std::string& dir, int fd, bool extended, int limit) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0)
        _exit(126);
    for (const int opened : {in, out, err})
        if (opened > 2) close(opened);
    const rlimit cpu{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit) + 5};
    setrlimit(RLIMIT_CPU, &cpu);
    report_fd = fd;
    signal(SIGXCPU, report_at_cpu_limit);
    std::atexit(report_at_exit);

    std::string a0 = "souko", a1 = "-r" + job.path, a2 = "-t" + dir + "/", a3 = "-w" + dir + "/TRACE.DAT";
    std::string a4 = "-x";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), extended ? a4.data() : nullptr, nullptr};
    std::exit(run_on_search_stack(extended ? 5 : 4, argv));
}

// ---------------------------------------------------------------------------
// The parent

std::string read_all(const std::string& path) {
    std::string bytes;
    return tools::read_whole(path, bytes) ? bytes : std::string{};
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void remove_dir(const std::string& dir) {
    for (const char* f : {"out.txt", "err.txt", "TRACE.DAT", "souko.tmp", "SOUKO.DAT"})
        unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
}

/// Tells the outcome from the way the child ended and what it printed, and
/// replays the trace of a solution.
void judge(Result& r, int status, bool killed, const std::string& dir) {
    const std::string out = read_all(dir + "/out.txt");
    const std::string err = read_all(dir + "/err.txt");
    const std::string trace = read_all(dir + "/TRACE.DAT");
    struct stat st {};
    if (stat((dir + "/souko.tmp").c_str(), &st) == 0) r.node_bytes = st.st_size;

    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (killed || code == exit_cpu_limit || sig == SIGXCPU || sig == SIGKILL) {
        r.outcome = Outcome::out_of_time;
    } else if (code == exit_done && contains(out, text_solved)) {
        const test::Replay rep = test::replay(read_all(r.path), trace);
        r.moves = rep.moves;
        r.pushes = rep.pushes;
        if (rep.format_ok && rep.moves_ok && rep.solved) {
            r.outcome = Outcome::solved;
        } else {
            r.detail = "trace: " + rep.error;
        }
    } else if (code == exit_done && contains(out, text_unsolved)) {
        r.outcome = Outcome::unsolved;
        if (!trace.empty()) {
            r.outcome = Outcome::error;
            r.detail = "trace written without a solution";
        }
    } else if (code == exit_done && contains(out, text_trail_full)) {
        r.outcome = Outcome::trail_full;
    } else if (code == exit_done && contains(out, text_stack_full)) {
        r.outcome = Outcome::stack_full;
    } else if (code == exit_puzzle && contains(out, text_table_full)) {
        r.outcome = Outcome::table_full;
    } else {
        r.detail = sig ? "signal " + std::to_string(sig) : "exit code " + std::to_string(code);
        if (code == exit_done && contains(out, text_data_error)) r.detail = "data error";
    }
    if (r.outcome != Outcome::error && !err.empty()) {
        r.outcome = Outcome::error;
        r.detail = "standard error not empty";
    }
}

struct Running {
    pid_t pid;
    std::size_t index;
    std::string dir;
    int fd;
    double started;
};

/// Runs every job, at most jobs at a time; progress goes to standard error.
void run_all(std::vector<Result>& results, int limit, int jobs, bool extended) {
    std::vector<Running> running;
    std::size_t next = 0, done = 0;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    while (done < results.size()) {
        while (next < results.size() && static_cast<int>(running.size()) < jobs) {
            std::string dir = base + "/souko-bench-XXXXXX";
            int p[2];
            if (mkdtemp(dir.data()) == nullptr || pipe(p) != 0) {
                std::perror("souko_bench: temporary directory or pipe");
                std::exit(1);
            }
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(p[0]);
                run_child(results[next], dir, p[1], extended, limit);
            }
            if (pid < 0) {
                std::perror("souko_bench: fork");
                std::exit(1);
            }
            close(p[1]);
            running.push_back({pid, next++, dir, p[0], now()});
        }

        int status = 0;
        rusage ru{};
        const pid_t pid = wait4(-1, &status, WNOHANG, &ru);
        if (pid <= 0) {
            // Nothing ended yet: kill what has gone on far too long.
            for (Running& j : running)
                if (now() - j.started > 2.0 * limit + 30) kill(j.pid, SIGKILL);
            const timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
            continue;
        }
        const auto it =
            std::find_if(running.begin(), running.end(), [pid](const Running& j) { return j.pid == pid; });
        if (it == running.end()) continue;
        Result& r = results[it->index];
        Counters c;
        if (read(it->fd, &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
            r.counters = c;
            r.have_counters = true;
        }
        close(it->fd);
        r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
        r.rss_kb = ru.ru_maxrss;
        const bool killed = now() - it->started > 2.0 * limit + 30;
        judge(r, status, killed, it->dir);
        remove_dir(it->dir);
        running.erase(it);
        ++done;
        std::fprintf(stderr, "[%zu/%zu] %-28s %-12s %8.2f s\n", done, results.size(), r.name.c_str(),
                     outcome_name(r.outcome), r.cpu);
    }
}

// ---------------------------------------------------------------------------
// Start-up

/// The start-up of the solver as a user meets it: the program itself, run
/// on the trivial level with no arguments in a fresh directory that holds it
/// as SOUKO.DAT, its CPU time (user and system) from the kernel's accounting
/// of the child. Prints the median, the mean and the smallest of the runs;
/// 0 when every run solved the level, 1 otherwise.
int run_startup(const std::string& solver, const std::string& puzzle, int runs) {
    std::string bytes;
    if (!tools::read_whole(puzzle, bytes)) {
        std::fprintf(stderr, "souko_bench: cannot read %s\n", puzzle.c_str());
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    std::vector<double> cpu, user, system;
    for (int i = 0; i < runs; ++i) {
        std::string dir = base + "/souko-bench-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            std::perror("souko_bench: temporary directory");
            return 1;
        }
        if (FILE* f = std::fopen((dir + "/SOUKO.DAT").c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        kit::ChildSetup setup;
        setup.program = solver;
        setup.dir = dir;
        setup.out = "out.txt";
        kit::Ended ended;
        int error = 0;
        const bool solved =
            kit::run_child(setup, ended, error) && ended.code == 0 && !read_all(dir + "/TRACE.DAT").empty();
        remove_dir(dir);
        if (!solved) {
            std::fprintf(stderr, "souko_bench: %s did not solve %s\n", solver.c_str(), puzzle.c_str());
            return 1;
        }
        user.push_back(ended.user_seconds);
        system.push_back(ended.system_seconds);
        cpu.push_back(ended.cpu_seconds);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    double sum = 0;
    for (const double c : cpu) sum += c;
    std::printf("start-up of %s on %s, %d runs\n", solver.c_str(), puzzle.c_str(), runs);
    std::printf(
        "cpu ms: median %.3f  mean %.3f  least %.3f   user ms: median %.3f   system ms: median %.3f\n",
        1e3 * median(cpu), 1e3 * sum / runs, 1e3 * *std::min_element(cpu.begin(), cpu.end()),
        1e3 * median(user), 1e3 * median(system));
    return 0;
}

// ---------------------------------------------------------------------------
// Puzzles and tables

std::vector<std::string> list_dir(const std::string& dir, bool want_dirs) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st {};
            if (stat((dir + "/" + n).c_str(), &st) != 0) continue;
            if (want_dirs ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && n.size() > 4 && n.ends_with(".dat"))
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& x, const std::string& y) { return tools::natural_less(x, y); });
    return names;
}

std::string base_name(const std::string& dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const std::size_t slash = d.rfind('/');
    return slash == std::string::npos ? d : d.substr(slash + 1);
}

/// The path from the root: the child runs in a directory of its own.
std::string absolute(const std::string& path) {
    std::array<char, PATH_MAX> full{};
    return realpath(path.c_str(), full.data()) ? std::string(full.data()) : path;
}

/// The puzzles of a collection directory, or of every collection below dir.
void collect(const std::string& dir, std::vector<Result>& results) {
    const std::vector<std::string> files = list_dir(dir, false);
    if (files.empty()) {
        for (const std::string& sub : list_dir(dir, true)) collect(dir + "/" + sub, results);
        return;
    }
    const std::string collection = base_name(dir);
    for (const std::string& f : files) {
        Result r;
        r.collection = collection;
        r.name = collection + "/" + f.substr(0, f.size() - 4);
        r.path = absolute(dir + "/" + f);
        results.push_back(r);
    }
}

void print_header(bool with_time) {
    std::printf("%-28s %-12s %12s %12s %12s %7s %6s %6s", "puzzle", "outcome", "pushes", "positions",
                "node bytes", "records", "depth", "moves");
    if (with_time) std::printf(" %9s %8s", "cpu s", "rss MiB");
    std::printf("\n");
}

void print_line(const Result& r, bool with_time) {
    std::printf("%-28s %-12s", r.name.c_str(), outcome_name(r.outcome));
    if (r.have_counters) {
        std::printf(" %12llu %12llu", static_cast<unsigned long long>(r.counters.pushes),
                    static_cast<unsigned long long>(r.counters.positions));
    } else {
        std::printf(" %12s %12s", "-", "-");
    }
    std::printf(" %12lld", r.node_bytes);
    if (r.have_counters) {
        std::printf(" %7u %6d", r.counters.records, r.counters.depth);
    } else {
        std::printf(" %7s %6s", "-", "-");
    }
    std::printf(" %6d", r.moves);
    if (with_time) std::printf(" %9.2f %8.1f", r.cpu, static_cast<double>(r.rss_kb) / 1024.0);
    if (!r.detail.empty()) std::printf("  (%s)", r.detail.c_str());
    std::printf("\n");
}

void print_legend() {
    std::printf(
        "\npushes: pushes tried; positions: positions recorded in the node file; records: box\n"
        "configurations stored; depth: deepest deadlock recursion; moves: of the replayed solution.\n");
}

void print_summary(const std::vector<Result>& results) {
    struct Sum {
        int count = 0, solved = 0, unsolved = 0, full = 0, out_of_time = 0, errors = 0;
        double cpu = 0;
    };
    std::map<std::string, Sum> sums;
    std::vector<std::string> order;
    Sum total;
    for (const Result& r : results) {
        if (!sums.contains(r.collection)) order.push_back(r.collection);
        for (Sum* s : {&sums[r.collection], &total}) {
            ++s->count;
            s->cpu += r.cpu;
            switch (r.outcome) {
            case Outcome::solved:
                ++s->solved;
                break;
            case Outcome::unsolved:
                ++s->unsolved;
                break;
            case Outcome::trail_full:
            case Outcome::stack_full:
            case Outcome::table_full:
                ++s->full;
                break;
            case Outcome::out_of_time:
                ++s->out_of_time;
                break;
            case Outcome::error:
                ++s->errors;
                break;
            }
        }
    }
    std::printf("%-14s %7s %7s %9s %6s %8s %7s %10s\n", "collection", "puzzles", "solved", "unsolved", "full",
                "timeout", "errors", "cpu s");
    auto line = [](const std::string& name, const Sum& s) {
        std::printf("%-14s %7d %7d %9d %6d %8d %7d %10.1f\n", name.c_str(), s.count, s.solved, s.unsolved,
                    s.full, s.out_of_time, s.errors, s.cpu);
    };
    for (const std::string& c : order) line(c, sums[c]);
    line("total", total);
    std::printf(
        "\nunsolved: the search ended without a solution; full: stopped by the full box-configuration\n"
        "table, man trail or move stack; timeout: CPU limit reached; errors: any other end, or a\n"
        "trace that does not replay.\n");
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: souko_bench [--limit S] [--jobs N] [--no-time] [--extended] [--puzzles DIR]\n"
                 "       souko_bench --all [--limit S] [--jobs N] [--table] [--extended] [dir...]\n"
                 "       souko_bench --startup [--runs N] [--souko PATH]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    bool all = false, table = false, with_time = true, extended = false, startup = false;
    int limit = 60, jobs = 2, runs = 1000;
    std::string solver = SOUKO_BIN;
    std::string puzzles = SOUKO_PUZZLES;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--all")
            all = true;
        else if (a == "--table")
            table = true;
        else if (a == "--no-time")
            with_time = false;
        else if (a == "--extended")
            extended = true;
        else if (a == "--limit")
            limit = std::max(1, std::atoi(value().c_str()));
        else if (a == "--jobs")
            jobs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--puzzles")
            puzzles = value();
        else if (a == "--startup")
            startup = true;
        else if (a == "--runs" && kit::parse_int(value(), 1, 1000000, runs))
            continue;
        else if (a == "--souko")
            solver = value();
        else if (!a.empty() && a[0] != '-' && all)
            dirs.push_back(a);
        else
            usage();
    }

    if (startup) return run_startup(solver, SOUKO_STARTUP_PUZZLE, runs);

    // Without its puzzles the benchmark measures nothing: say where it
    // looked, in one line, and fail.
    std::vector<Result> results;
    if (all) {
        if (dirs.empty()) dirs.push_back(puzzles);
        std::string looked;
        for (const std::string& d : dirs) {
            collect(d, results);
            looked += " " + d;
        }
        if (results.empty()) {
            std::fprintf(stderr, "souko_bench: no puzzle files (*.dat) in%s\n", looked.c_str());
            return 1;
        }
    } else {
        for (const char* name : fixed_set) {
            Result r;
            r.name = name;
            r.collection = r.name.substr(0, r.name.find('/'));
            r.path = absolute(puzzles + "/" + r.name + ".dat");
            struct stat st {};
            if (stat(r.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                std::fprintf(stderr, "souko_bench: no puzzle %s.dat in %s (--puzzles names the folder)\n",
                             name, puzzles.c_str());
                return 1;
            }
            results.push_back(r);
        }
    }

    run_all(results, limit, jobs, extended);

    if (all) {
        std::printf("%zu puzzles, CPU limit %d s each\n\n", results.size(), limit);
        print_summary(results);
        if (table) {
            std::printf("\n");
            print_header(true);
            for (const Result& r : results) print_line(r, true);
            print_legend();
        }
    } else {
        print_header(with_time);
        for (const Result& r : results) print_line(r, with_time);
        print_legend();
    }
    return 0;
}
