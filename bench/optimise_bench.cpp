// Solves real puzzles with the solver, makes every solution shorter with
// souko-optimise, and tabulates both: per collection the raw and optimised
// pushes and moves, how many results are proved optimal, and the optimiser's
// time and peak memory.
//
//   optimise_bench [--jobs N] [--limit S] [--time S] [--memory MIB] [--moves]
//                  [--table] [dir...]
//
// dir is a folder of .dat files (one collection) or a folder of such folders
// (each a collection); by default the shared collections. Each puzzle runs in
// a fresh temporary directory: the solver with its CPU time capped at --limit
// (60 s), then, when it solved the puzzle, souko-optimise on its trace with
// --time and --memory (its defaults when not given). Both traces are replayed
// by the tests' own replay, which shares no code with either program. The
// optimiser's time is its CPU time (user and system) and its wall time; its
// memory is its peak resident set. At most --jobs (2) puzzles run at once.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "collection.h"
#include "kit.h"
#include "replay.h"

namespace fs = std::filesystem;

namespace {

struct Level {
    std::string collection, name, path;
    bool solved = false;     ///< the solver's trace replays to a solution
    bool optimised = false;  ///< the optimiser's trace does too
    bool optimal = false;    ///< the optimiser proved it shortest
    bool longer = false;     ///< the result is longer than the trace in the order (a fault)
    std::string fault;       ///< what went wrong, for the table
    int raw_moves = 0, raw_pushes = 0, moves = 0, pushes = 0;
    double cpu = 0, wall = 0;  ///< of the optimiser
    long rss_kb = 0;
};

struct Settings {
    int jobs = 2;
    int limit = 60;
    std::string time, memory;
    bool moves_first = false;
    bool table = false;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

/// Runs program with args in dir, output to out and err there, the CPU time
/// capped at cpu_limit seconds when it is above 0, and waits for it. How it
/// ended; its code is -1 when it cannot start.
kit::Ended run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               int cpu_limit) {
    kit::ChildSetup setup;
    setup.program = program;
    setup.args = args;
    setup.dir = dir;
    setup.out = "out";
    setup.err = "err";
    setup.cpu_seconds = cpu_limit;
    setup.cpu_grace = 5;
    kit::Ended ended;
    int error = 0;
    kit::run_child(setup, ended, error);
    return ended;
}

std::string read_text(const fs::path& path) {
    std::string bytes;
    tools::read_whole(path.string(), bytes);
    return bytes;
}

bool shorter_or_same(const Level& l, bool moves_first) {
    if (moves_first) return l.moves < l.raw_moves || (l.moves == l.raw_moves && l.pushes <= l.raw_pushes);
    return l.pushes < l.raw_pushes || (l.pushes == l.raw_pushes && l.moves <= l.raw_moves);
}

/// Solves and optimises one level. Runs in a child process of its own,
/// which sends the result back as a file (encode).
void work(Level& l, const Settings& s, const std::string& scratch) {
    const std::string puzzle = read_text(l.path);
    const kit::Ended solve = run(
        SOUKO_BIN, {"-r" + l.path, "-w" + scratch + "/TRACE.DAT", "-t" + scratch + "/"}, scratch, s.limit);
    const std::string trace = read_text(scratch + "/TRACE.DAT");
    if (solve.code < 0 || solve.signal != 0 || trace.empty()) return;
    const test::Replay raw = test::replay(puzzle, trace);
    if (!raw.solved) {
        l.fault = "the solver's trace does not replay: " + raw.error;
        return;
    }
    l.solved = true;
    l.raw_moves = raw.moves;
    l.raw_pushes = raw.pushes;

    std::vector<std::string> args{"--trace", "OPT.DAT", "-o", "OPT.LURD"};
    if (s.moves_first) args.push_back("--moves");
    if (!s.time.empty()) args.insert(args.end(), {"--time", s.time});
    if (!s.memory.empty()) args.insert(args.end(), {"--memory", s.memory});
    args.insert(args.end(), {l.path, "TRACE.DAT"});
    const auto start = std::chrono::steady_clock::now();
    const kit::Ended optimised = run(SOUKO_OPTIMISE_BIN, args, scratch, 0);
    l.wall = seconds_since(start);
    l.cpu = optimised.cpu_seconds;
    l.rss_kb = optimised.peak_kib;
    const std::string err = read_text(scratch + "/err");
    if (optimised.code != 0) {
        l.fault = "souko-optimise: " + err.substr(0, err.find('\n'));
        return;
    }
    const test::Replay best = test::replay(puzzle, read_text(scratch + "/OPT.DAT"));
    if (!best.solved) {
        l.fault = "the optimised trace does not replay: " + best.error;
        return;
    }
    l.optimised = true;
    l.moves = best.moves;
    l.pushes = best.pushes;
    l.optimal = err.find("(optimal:") != std::string::npos;
    l.longer = !shorter_or_same(l, s.moves_first);
}

// The fields a child sends back, in this order.
std::string encode(const Level& l) {
    char line[256];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %.6f %.6f %ld ", l.solved, l.optimised,
                  l.optimal, l.longer, l.raw_moves, l.raw_pushes, l.moves, l.pushes, l.cpu, l.wall, l.rss_kb);
    std::string text = line + l.fault;
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

void decode(const std::string& text, Level& l) {
    int flags[4] = {}, used = 0;
    if (std::sscanf(text.c_str(), "%d %d %d %d %d %d %d %d %lf %lf %ld %n", &flags[0], &flags[1], &flags[2],
                    &flags[3], &l.raw_moves, &l.raw_pushes, &l.moves, &l.pushes, &l.cpu, &l.wall, &l.rss_kb,
                    &used) < 11) {
        l.fault = "no result from the run";
        return;
    }
    l.solved = flags[0];
    l.optimised = flags[1];
    l.optimal = flags[2];
    l.longer = flags[3];
    l.fault = text.substr(static_cast<std::size_t>(used));
}

void run_all(std::vector<Level>& levels, const Settings& s) {
    struct Job {
        pid_t pid;
        std::size_t level;
        std::string dir;
    };
    std::vector<Job> running;
    std::size_t next = 0, done = 0;
    const char* tmp = std::getenv("TMPDIR");
    while (next < levels.size() || !running.empty()) {
        while (next < levels.size() && static_cast<int>(running.size()) < s.jobs) {
            std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/optimise-bench-XXXXXX";
            if (mkdtemp(dir.data()) == nullptr) {
                std::perror("optimise_bench: mkdtemp");
                std::exit(1);
            }
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                Level l = levels[next];
                work(l, s, dir);
                std::FILE* f = std::fopen((dir + "/result").c_str(), "wb");
                if (f) {
                    std::fputs(encode(l).c_str(), f);
                    std::fclose(f);
                }
                _exit(0);
            }
            running.push_back({pid, next++, dir});
        }
        int status = 0;
        const pid_t pid = wait(&status);
        for (std::size_t k = 0; k < running.size(); ++k) {
            if (running[k].pid != pid) continue;
            Level& l = levels[running[k].level];
            decode(read_text(running[k].dir + "/result"), l);
            std::error_code ec;
            fs::remove_all(running[k].dir, ec);
            std::fprintf(stderr, "[%zu/%zu] %s%s\n", ++done, levels.size(), l.name.c_str(),
                         l.optimised ? ""
                         : l.solved  ? " (not optimised)"
                                     : " (not solved)");
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
}

/// The .dat files of a collection folder, or of every collection below it.
void collect(const fs::path& dir, std::vector<Level>& levels) {
    std::vector<std::string> files, dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file() && e.path().extension() == ".dat")
            files.push_back(e.path().filename().string());
        else if (e.is_directory())
            dirs.push_back(e.path().filename().string());
    }
    const auto natural = [](const std::string& a, const std::string& b) { return tools::natural_less(a, b); };
    std::sort(files.begin(), files.end(), natural);
    std::sort(dirs.begin(), dirs.end(), natural);
    if (files.empty()) {
        for (const std::string& d : dirs) collect(dir / d, levels);
        return;
    }
    const std::string collection = fs::absolute(dir).lexically_normal().filename().string();
    for (const std::string& f : files) {
        Level l;
        l.collection = collection.empty() ? fs::absolute(dir).parent_path().filename().string() : collection;
        l.name = f.substr(0, f.size() - 4);
        l.path = fs::absolute(dir / f).string();
        levels.push_back(l);
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string grouped(long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

void print(const std::vector<Level>& levels, const Settings& s) {
    if (s.table) {
        std::printf("%-18s %9s %7s %7s %7s %-8s %7s %7s %8s  %s\n", "puzzle", "raw moves", "pushes", "moves",
                    "pushes", "optimal", "cpu s", "wall s", "peak MiB", "note");
        for (const Level& l : levels) {
            if (!l.solved && l.fault.empty()) continue;
            std::printf("%-18s %9d %7d %7d %7d %-8s %7.2f %7.2f %8.1f  %s%s\n", l.name.c_str(), l.raw_moves,
                        l.raw_pushes, l.moves, l.pushes, l.optimal ? "yes" : "no", l.cpu, l.wall,
                        static_cast<double>(l.rss_kb) / 1024, l.longer ? "LONGER THAN ITS INPUT " : "",
                        l.fault.c_str());
        }
        std::printf("\n");
    }
    struct Sum {
        int solved = 0, optimised = 0, optimal = 0, longer = 0;
        long long raw_moves = 0, raw_pushes = 0, moves = 0, pushes = 0;
        double cpu = 0, worst_cpu = 0, worst_wall = 0;
        long worst_rss = 0;
        std::vector<double> cpus;
    };
    std::map<std::string, Sum> sums;
    std::vector<std::string> order;
    Sum all;
    for (const Level& l : levels) {
        if (!sums.contains(l.collection)) order.push_back(l.collection);
        for (Sum* sum : {&sums[l.collection], &all}) {
            if (!l.solved) continue;
            ++sum->solved;
            if (!l.optimised) continue;
            ++sum->optimised;
            sum->optimal += l.optimal;
            sum->longer += l.longer;
            sum->raw_moves += l.raw_moves;
            sum->raw_pushes += l.raw_pushes;
            sum->moves += l.moves;
            sum->pushes += l.pushes;
            sum->cpu += l.cpu;
            sum->cpus.push_back(l.cpu);
            sum->worst_cpu = std::max(sum->worst_cpu, l.cpu);
            sum->worst_wall = std::max(sum->worst_wall, l.wall);
            sum->worst_rss = std::max(sum->worst_rss, l.rss_kb);
        }
    }
    std::printf("%-13s %6s %10s %11s %7s %7s %7s %8s %8s %8s %8s\n", "collection", "solved", "raw pushes",
                "raw moves", "pushes", "moves", "optimal", "cpu s", "median s", "worst s", "peak MiB");
    const auto line = [](const std::string& name, const Sum& x) {
        std::printf("%-13s %6d %10s %11s %7s %7s %7d %8.2f %8.3f %8.3f %8.1f\n", name.c_str(), x.solved,
                    grouped(x.raw_pushes).c_str(), grouped(x.raw_moves).c_str(), grouped(x.pushes).c_str(),
                    grouped(x.moves).c_str(), x.optimal, x.cpu, median(x.cpus), x.worst_cpu,
                    static_cast<double>(x.worst_rss) / 1024);
    };
    for (const std::string& c : order) line(c, sums[c]);
    if (order.size() > 1) line("all", all);

    std::vector<double> rss;
    for (const Level& l : levels)
        if (l.optimised) rss.push_back(static_cast<double>(l.rss_kb) / 1024);
    std::printf("\norder: %s\n", s.moves_first ? "moves, then pushes" : "pushes, then moves");
    std::printf(
        "optimiser per level: cpu median %.3f s, worst %.3f s; wall worst %.3f s; peak memory median %.1f "
        "MiB, "
        "worst %.1f MiB\n",
        median(all.cpus), all.worst_cpu, all.worst_wall, median(rss),
        static_cast<double>(all.worst_rss) / 1024);
    const int failed = all.solved - all.optimised;
    std::printf("solved %d, optimised %d, proved optimal %d, longer than their input %d, failed %d\n",
                all.solved, all.optimised, all.optimal, all.longer, failed);
}

int usage(const char* what) {
    std::fprintf(stderr,
                 "optimise_bench: %s\nusage: optimise_bench [--jobs N] [--limit S] [--time S] [--memory MIB] "
                 "[--moves] [--table] [dir...]\n",
                 what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--moves")
            s.moves_first = true;
        else if (a == "--table")
            s.table = true;
        else if ((a == "--jobs" || a == "--limit") && has_value) {
            int& v = a == "--jobs" ? s.jobs : s.limit;
            if (!kit::parse_int(argv[++i], 1, 1024, v))
                return usage("--jobs and --limit take a number from 1 to 1024");
        } else if ((a == "--time" || a == "--memory") && has_value) {
            (a == "--time" ? s.time : s.memory) = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else {
            dirs.push_back(a);
        }
    }
    if (dirs.empty()) dirs.push_back(SOUKO_PUZZLES);
    std::vector<Level> levels;
    for (const std::string& d : dirs) collect(d, levels);
    if (levels.empty()) {
        std::string where;
        for (const std::string& d : dirs) where += " " + d;
        std::fprintf(stderr, "optimise_bench: no puzzle files (*.dat) in%s\n", where.c_str());
        return 1;
    }
    run_all(levels, s);
    print(levels, s);
    for (const Level& l : levels)
        if (l.longer || (l.solved && !l.optimised)) return 1;
    return 0;
}
