// Runs two builds of the solver side by side on every puzzle and checks that
// they leave the same bytes behind, then sums their CPU time and peak memory.
//
//   souko_compare --old BIN --new BIN [--new-arg ARG]... [--limit S] [--jobs N] [--repeat N] [--table]
//   [dir...]
//
// For every .dat under the directories (a directory of .dat files is one
// collection, otherwise each subdirectory is; the shared collections by
// default), each binary runs in a fresh temporary directory of its own with
// the puzzle copied in as SOUKO.DAT and no arguments, so that both print the
// same names. The old build runs first, then the new one, puzzle by puzzle.
// Compared: the exit code, every byte of standard output, the trace file and
// the node file. CPU time (user + system) and peak resident memory come from
// the kernel's accounting of each child. A run that passes --limit seconds of
// CPU is stopped; a pair that is stopped is timed but not compared.
//
// --repeat N runs every pair N times, old and new in turn, compares the
// bytes of every pair, and keeps the least CPU time of each side (and the
// largest peak memory): on a busy machine the least of several runs is the
// figure least disturbed by the others.
//
// --new-arg gives the new build an argument (-x, say, with the same binary
// on both sides). A puzzle whose old run ended at a full box-configuration
// table, man trail or move stack is then counted apart, and the new build
// is not run on it: it is expected to go on where the old one stopped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "collection.h"
#include "kit.h"
#include "memory/memory.h"
#include "search/search.h"

namespace {

struct Settings {
    std::string old_bin, new_bin;
    std::vector<std::string> new_args;
    int limit = 60;
    int jobs = 2;
    int repeat = 1;
    bool table = false;
    std::vector<std::string> dirs;
};

struct Puzzle {
    std::string collection, name, path;
};

/// What one run left behind, in its directory.
struct Run {
    int code = -1;     ///< exit code, or 128 + signal
    double cpu = 0;    ///< seconds of user and system time
    long rss_kib = 0;  ///< peak resident memory
    std::string dir;   ///< removed by the caller
};

/// The result of a pair, as one line a worker writes and the parent reads.
struct Pair {
    std::string collection, name;
    bool stopped = false;  ///< either run passed the CPU limit
    bool full = false;     ///< the old run ended at a full store, the new one has arguments
    bool same = false;
    std::string differs;  ///< what differs first
    double cpu_old = 0, cpu_new = 0;
    long rss_old = 0, rss_new = 0;
};

std::string read_or_empty(const std::string& path) {
    std::string bytes;
    tools::read_whole(path, bytes);
    return bytes;
}

/// True when both files hold the same bytes, or neither exists. Read in
/// pieces: a child's peak memory counts the high-water mark of the process
/// that forked it, so the workers stay small.
bool same_bytes(const std::string& a, const std::string& b) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = (fa == nullptr) == (fb == nullptr);
    static char ba[1 << 16], bb[1 << 16];
    while (same && fa != nullptr) {
        const std::size_t na = std::fread(ba, 1, sizeof ba, fa);
        const std::size_t nb = std::fread(bb, 1, sizeof bb, fb);
        same = na == nb && std::memcmp(ba, bb, na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

void remove_tree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

/// The texts of a run that ended at a full store, from the solver's headers.
constexpr const char* texts_store_full[] = {text_table_full, text_trail_full, text_stack_full};

bool store_full(const std::string& out_file) {
    const std::string out = read_or_empty(out_file);
    for (const char* text : texts_store_full)
        if (out.find(text) != std::string::npos) return true;
    return false;
}

Run run_one(const std::string& bin, const std::vector<std::string>& args, const Puzzle& p, int limit) {
    Run r;
    char dir_template[] = "/tmp/souko-compare-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return r;
    const std::string d = dir;
    std::string puzzle = read_or_empty(p.path);
    if (FILE* f = std::fopen((d + "/SOUKO.DAT").c_str(), "wb")) {
        std::fwrite(puzzle.data(), 1, puzzle.size(), f);
        std::fclose(f);
    }
    kit::ChildSetup setup;
    setup.program = bin;
    setup.args = args;
    setup.dir = d;
    setup.out = "out.txt";
    setup.cpu_seconds = limit;
    kit::Ended ended;
    int error = 0;
    if (kit::run_child(setup, ended, error)) {
        r.code = ended.code;
        r.cpu = ended.cpu_seconds;
        r.rss_kib = ended.peak_kib;
    }
    r.dir = d;
    return r;
}

Pair compare_once(const Settings& s, const Puzzle& p) {
    const Run a = run_one(s.old_bin, {}, p, s.limit);
    if (!s.new_args.empty() && store_full(a.dir + "/out.txt")) {
        // Nothing to compare: the new run goes on where this one stopped.
        remove_tree(a.dir);
        return {p.collection, p.name, true, true, false, "", a.cpu, 0, a.rss_kib, 0};
    }
    const Run b = run_one(s.new_bin, s.new_args, p, s.limit);
    Pair pair{p.collection, p.name, false, false, false, "", a.cpu, b.cpu, a.rss_kib, b.rss_kib};
    pair.stopped = a.code == 128 + SIGXCPU || a.code == 128 + SIGKILL || b.code == 128 + SIGXCPU ||
                   b.code == 128 + SIGKILL;
    if (a.code != b.code)
        pair.differs = "exit code";
    else if (!same_bytes(a.dir + "/out.txt", b.dir + "/out.txt"))
        pair.differs = "standard output";
    else if (!same_bytes(a.dir + "/TRACE.DAT", b.dir + "/TRACE.DAT"))
        pair.differs = "trace file";
    else if (!same_bytes(a.dir + "/souko.tmp", b.dir + "/souko.tmp"))
        pair.differs = "node file";
    pair.same = pair.differs.empty();
    remove_tree(a.dir);
    remove_tree(b.dir);
    return pair;
}

/// The pair of a puzzle, s.repeat times: the least CPU time of each side, the
/// largest peak memory, and what differed first in any of them.
Pair compare(const Settings& s, const Puzzle& p) {
    Pair best = compare_once(s, p);
    for (int round = 1; round < s.repeat; ++round) {
        const Pair pair = compare_once(s, p);
        best.cpu_old = std::min(best.cpu_old, pair.cpu_old);
        best.cpu_new = std::min(best.cpu_new, pair.cpu_new);
        best.rss_old = std::max(best.rss_old, pair.rss_old);
        best.rss_new = std::max(best.rss_new, pair.rss_new);
        best.stopped = best.stopped || pair.stopped;
        if (best.differs.empty()) best.differs = pair.differs;
        best.same = best.same && pair.same;
    }
    return best;
}

std::vector<Puzzle> find_puzzles(const std::vector<std::string>& dirs) {
    std::vector<Puzzle> found;
    auto list = [](const std::string& dir, bool want_dirs) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                struct stat st {};
                if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
                if (want_dirs
                        ? S_ISDIR(st.st_mode)
                        : S_ISREG(st.st_mode) && name.size() > 4 && name.substr(name.size() - 4) == ".dat")
                    names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end(),
                  [](const auto& x, const auto& y) { return tools::natural_less(x, y); });
        return names;
    };
    for (const std::string& dir : dirs) {
        std::vector<std::string> files = list(dir, false);
        if (!files.empty()) {
            for (const auto& f : files) found.push_back({tools::collection_name(dir), f, dir + "/" + f});
            continue;
        }
        for (const auto& sub : list(dir, true))
            for (const auto& f : list(dir + "/" + sub, false))
                found.push_back({sub, f, dir + "/" + sub + "/" + f});
    }
    return found;
}

/// Runs the pairs of puzzles k, k + jobs, k + 2 jobs, ... in worker k; each
/// writes its results to a file, read back in puzzle order.
std::vector<Pair> run_all(const Settings& s, const std::vector<Puzzle>& puzzles) {
    std::vector<std::string> files;
    std::vector<pid_t> workers;
    for (int k = 0; k < s.jobs; ++k) {
        files.push_back("/tmp/souko-compare-worker-" + std::to_string(getpid()) + "-" + std::to_string(k));
        const pid_t pid = fork();
        if (pid == 0) {
            FILE* f = std::fopen(files.back().c_str(), "w");
            if (f == nullptr) _exit(1);
            for (std::size_t i = k; i < puzzles.size(); i += s.jobs) {
                const Pair p = compare(s, puzzles[i]);
                std::fprintf(f, "%zu %d %d %d %.3f %.3f %ld %ld %s\n", i, p.stopped, p.full, p.same,
                             p.cpu_old, p.cpu_new, p.rss_old, p.rss_new,
                             p.differs.empty() ? "-" : p.differs.c_str());
                std::fflush(f);
                std::fprintf(stderr, "\r%zu/%zu %s/%s        ", i + 1, puzzles.size(),
                             puzzles[i].collection.c_str(), puzzles[i].name.c_str());
            }
            std::fclose(f);
            _exit(0);
        }
        workers.push_back(pid);
    }
    for (const pid_t pid : workers) waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "\r%60s\r", "");
    std::vector<Pair> pairs(puzzles.size());
    for (const std::string& file : files) {
        FILE* f = std::fopen(file.c_str(), "r");
        if (f == nullptr) continue;
        std::size_t i;
        int stopped, full, same;
        double co, cn;
        long ro, rn;
        char differs[64];
        while (std::fscanf(f, "%zu %d %d %d %lf %lf %ld %ld %63[^\n]", &i, &stopped, &full, &same, &co, &cn,
                           &ro, &rn, differs) == 9) {
            if (i >= pairs.size()) continue;
            pairs[i] = {puzzles[i].collection,
                        puzzles[i].name,
                        stopped != 0,
                        full != 0,
                        same != 0,
                        std::strcmp(differs, "-") == 0 ? "" : differs,
                        co,
                        cn,
                        ro,
                        rn};
        }
        std::fclose(f);
        unlink(file.c_str());
    }
    return pairs;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: souko_compare --old BIN --new BIN [--new-arg ARG]... [--limit S] [--jobs N] [--repeat N] "
        "[--table] [dir...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--old" || a == "--new") && i + 1 < argc) {
            (a == "--old" ? s.old_bin : s.new_bin) = argv[++i];
        } else if (a == "--new-arg" && i + 1 < argc) {
            s.new_args.push_back(argv[++i]);
        } else if (a == "--limit" && i + 1 < argc) {
            if (!kit::parse_int(argv[++i], 1, 86400, s.limit)) return usage();
        } else if (a == "--jobs" && i + 1 < argc) {
            if (!kit::parse_int(argv[++i], 1, 64, s.jobs)) return usage();
        } else if (a == "--repeat" && i + 1 < argc) {
            if (!kit::parse_int(argv[++i], 1, 1000, s.repeat)) return usage();
        } else if (a == "--table") {
            s.table = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else {
            s.dirs.push_back(a);
        }
    }
    if (s.old_bin.empty() || s.new_bin.empty()) return usage();
    // Each run starts in a directory of its own.
    for (std::string* bin : {&s.old_bin, &s.new_bin}) {
        char full[PATH_MAX];
        if (realpath(bin->c_str(), full) == nullptr || access(full, X_OK) != 0) {
            std::fprintf(stderr, "souko_compare: cannot run %s\n", bin->c_str());
            return 2;
        }
        *bin = full;
    }
    if (s.dirs.empty()) s.dirs.push_back(SOUKO_PUZZLES);

    const std::vector<Puzzle> puzzles = find_puzzles(s.dirs);
    const std::vector<Pair> pairs = run_all(s, puzzles);

    struct Sum {
        int n = 0, same = 0, stopped = 0, full = 0;
        double cpu_old = 0, cpu_new = 0;
        long rss_old = 0, rss_new = 0;
    };
    std::map<std::string, Sum> sums;
    Sum all;
    int differing = 0;
    for (const Pair& p : pairs) {
        for (Sum* sum : {&sums[p.collection], &all}) {
            ++sum->n;
            sum->same += p.same;
            sum->stopped += p.stopped && !p.full;
            sum->full += p.full;
            sum->cpu_old += p.cpu_old;
            sum->cpu_new += p.cpu_new;
            sum->rss_old = std::max(sum->rss_old, p.rss_old);
            sum->rss_new = std::max(sum->rss_new, p.rss_new);
        }
        if (!p.same && !p.stopped) ++differing;
        if (s.table || (!p.same && !p.stopped))
            std::printf("%-14s %-22s %8.3f %8.3f %s\n", p.collection.c_str(), p.name.c_str(), p.cpu_old,
                        p.cpu_new,
                        p.full      ? "old store full"
                        : p.stopped ? "stopped"
                        : p.same    ? "same"
                                    : ("DIFFERS: " + p.differs).c_str());
    }
    const bool with_full = !s.new_args.empty();
    std::printf("%-14s %5s %9s %8s", "collection", "n", "identical", "stopped");
    if (with_full) std::printf(" %5s", "full");
    std::printf(" %10s %10s %7s %9s %9s\n", "cpu old s", "cpu new s", "ratio", "rss old", "rss new");
    auto line = [with_full](const std::string& name, const Sum& sum) {
        std::printf("%-14s %5d %9d %8d", name.c_str(), sum.n, sum.same, sum.stopped);
        if (with_full) std::printf(" %5d", sum.full);
        std::printf(" %10.2f %10.2f %7.1f %7.1fM %7.1fM\n", sum.cpu_old, sum.cpu_new,
                    sum.cpu_new > 0 ? sum.cpu_old / sum.cpu_new : 0.0,
                    static_cast<double>(sum.rss_old) / 1024, static_cast<double>(sum.rss_new) / 1024);
    };
    for (const auto& [name, sum] : sums) line(name, sum);
    line("all", all);
    return differing == 0 ? 0 : 1;
}
