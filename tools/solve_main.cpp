// souko-solve: solves one level of any size with the general engine. Takes
// the level from a collection in the common text notation (by number or
// title), a file of one level, or a puzzle file of the 14 x 9 solver; writes
// the solution in LURD once it has been played back on the level, and puts
// the level with its solution into a file of solutions as souko-batch
// writes one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collection.h"
#include "engine/level.h"
#include "engine/moves.h"
#include "engine/solver.h"
#include "kit.h"
#include "solution.h"
#include "xsb.h"

namespace {

constexpr char usage_text[] =
    "usage: souko-solve [options] FILE [LEVEL]\n"
    "\n"
    "Solves one Sokoban level of any size and writes the solution in LURD\n"
    "(l u r d moves, L U R D pushes) on one line, once it has been played back\n"
    "on the level. FILE is a collection in the common text notation, a file of\n"
    "one level, or a puzzle file of the 14 x 9 solver; LEVEL picks a level of a\n"
    "collection by its number (from 1) or its title.\n"
    "\n"
    "  -o, --output FILE     write the solution to FILE (default: standard output)\n"
    "      --solutions FILE  also put the level and its solution into FILE, a\n"
    "                        collection in the form souko-batch --solutions\n"
    "                        writes: in place of the level of the same name, or\n"
    "                        after the last level; the rest stays as it is\n"
    "  -t, --time SEC        time limit (default 60)\n"
    "      --processor-time  the limit counts the search's processor time, not\n"
    "                        the time on the clock (the same search however busy\n"
    "                        the machine is)\n"
    "  -m, --memory SIZE     memory for the search's tables, such as 512M or 2G\n"
    "                        (default: a quarter of the memory, at most 4G)\n"
    "  -j, --threads N       threads (default 1). The search goes several ways at\n"
    "                        once, each with its own order of positions to try and\n"
    "                        a share of the memory: on one thread a second way\n"
    "                        joins the first after a third of the time limit;\n"
    "                        N threads go a way each (there are five,\n"
    "                        more threads go them again); the first answer wins\n"
    "      --stats FILE      write the outcome and figures to FILE, a key and a\n"
    "                        value a line\n"
    "      --without LIST    leave out means of the search, to measure what each\n"
    "                        gains: freeze, corrals, matching, backward,\n"
    "                        packing, macros, subsets, features\n"
    "                        (comma-separated)\n"
    "  -q, --quiet           no progress lines on standard error\n"
    "  -h, --help            show this text\n"
    "      --version         show the version\n"
    "\n"
    "Exit code: 0 solved; 1 not solved within the limits (time, memory, or\n"
    "stopped); 2 a bad command line, a level that cannot be read or a file that\n"
    "cannot be written; 3 the level has no solution (proved: every position that\n"
    "can be reached was seen).\n";

/// A stop by a signal is one of the outcomes, told by exit code 1.
const kit::Program program{"souko-solve", usage_text, nullptr, true, true};

/// The exit code of a level shown to have no solution, beside the kit's:
/// 0 solved, 1 not solved within the limits, 2 bad input.
constexpr kit::Exit no_solution_proved = static_cast<kit::Exit>(3);

/// What the process needs besides the search's tables.
constexpr std::size_t process_bytes = std::size_t{24} << 20;

std::size_t default_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    std::size_t quarter = pages > 0 && page > 0
                              ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) / 4
                              : std::size_t{1} << 30;
    return std::min(quarter, std::size_t{4} << 30);
}

std::string mib(std::size_t bytes) { return std::to_string((bytes + (1 << 19)) >> 20) + " MiB"; }

struct Settings {
    std::string path, which;  ///< FILE and LEVEL
    std::string output, solutions, stats;
    double seconds = 60;
    bool processor_time = false;
    std::size_t memory = default_memory();
    int threads = 1;
    engine::Techniques techniques;
    bool quiet = false;
};

enum Id { output, solutions, time, processor_time, memory, threads, stats, without, quiet };

/// Turns off each means of the search that list names.
void leave_out(std::string_view list, engine::Techniques& t) {
    const std::pair<const char*, bool*> means[] = {
        {"freeze", &t.freeze},     {"corrals", &t.corrals},   {"matching", &t.matching},
        {"backward", &t.backward}, {"packing", &t.packing},   {"macros", &t.macros},
        {"subsets", &t.subsets},   {"features", &t.features},
    };
    for (std::string_view rest = list; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto it =
            std::find_if(std::begin(means), std::end(means), [&](const auto& m) { return name == m.first; });
        if (it == std::end(means)) kit::usage_error("no such means of the search: " + std::string(name));
        *it->second = false;
    }
}

Settings parse(int argc, char** argv) {
    Settings s;
    const std::vector<std::string> words = kit::parse_command_line(
        argc, argv,
        {{"output", 'o', true, Id::output},
         {"solutions", 0, true, Id::solutions},
         {"time", 't', true, Id::time},
         {"processor-time", 0, false, Id::processor_time},
         {"memory", 'm', true, Id::memory},
         {"threads", 'j', true, Id::threads},
         {"stats", 0, true, Id::stats},
         {"without", 0, true, Id::without},
         {"quiet", 'q', false, Id::quiet}},
        [&](const kit::Given& g) {
            switch (g.id) {
            case Id::output:
            case Id::solutions:
            case Id::stats:
                if (g.value == nullptr || *g.value == '\0') kit::usage_error(g.name + " takes a file name");
                (g.id == Id::output ? s.output : g.id == Id::solutions ? s.solutions : s.stats) = g.value;
                break;
            case Id::time:
                if (g.value == nullptr || !kit::parse_real(g.value, s.seconds) || !(s.seconds > 0))
                    kit::usage_error(g.name + " takes a number of seconds above 0");
                break;
            case Id::processor_time:
                s.processor_time = true;
                break;
            case Id::memory:
                if (g.value == nullptr ||
                    !kit::parse_size(g.value, std::size_t{32} << 20, std::size_t{1} << 60, s.memory))
                    kit::usage_error(g.name + " takes a size of at least 32M, such as 512M or 2G");
                break;
            case Id::threads:
                if (g.value == nullptr || !kit::parse_int(g.value, 1, 256, s.threads))
                    kit::usage_error(g.name + " takes a number from 1 to 256");
                break;
            case Id::without:
                if (g.value == nullptr) kit::usage_error(g.name + " takes a list of means of the search");
                leave_out(g.value, s.techniques);
                break;
            case Id::quiet:
                s.quiet = true;
                break;
            }
        });
    if (words.empty()) kit::usage_error("no level file given");
    if (words.size() > 2) kit::usage_error("too many arguments");
    s.path = words[0];
    if (words.size() == 2) s.which = words[1];
    return s;
}

// ---------------------------------------------------------------------------
// The level

/// The level to solve, as its file gives it.
struct Picked {
    std::vector<std::string> rows;  ///< what the engine solves
    std::string label;  ///< what messages call it: the file, and the number of a collection's level
    /// For a file of solutions: its name and title as souko-batch gives
    /// them, and its board as souko-batch draws it.
    std::string name, title;
    std::vector<std::string> entry_rows;
};

[[noreturn]] void cannot_read(const std::string& path) {
    kit::fail(kit::Exit::trouble, "cannot read " + path + ": " + kit::error_text(errno));
}

/// The first line of a file, for its title.
std::string first_line_of(const std::string& path) {
    std::string line;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[256];
        if (std::fgets(buf, sizeof buf, f) != nullptr) line = buf;
        std::fclose(f);
    }
    return line;
}

/// A collection's level drawn as souko-batch draws it: as souko-import
/// converts one that fits 14 x 9, else as it stands with its floor blank.
std::vector<std::string> batch_rows(const tools::XsbLevel& level) {
    const tools::Conversion conv = tools::convert_level(level);
    if (conv.fault == tools::LevelFault::none) {
        const tools::PuzzleRead read = tools::read_puzzle_text(tools::puzzle_file_text(conv.cells, ""));
        if (read.fault == PuzzleFault::none) return tools::level_rows(read.start.codes, read.start.man);
    }
    std::vector<std::string> rows = level.rows;
    for (std::string& row : rows)
        std::replace_if(
            row.begin(), row.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
    return rows;
}

/// The level that FILE and LEVEL name, read a level at a time; with
/// named, also its name as souko-batch gives it. Ends the run (exit code 2)
/// when there is none.
Picked pick(const Settings& s, bool named) {
    Picked p;
    const tools::PuzzleRead puzzle = tools::read_puzzle_file(s.path.c_str());
    if (!puzzle.opened) cannot_read(s.path);
    if (puzzle.fault == PuzzleFault::none) {
        if (!s.which.empty()) kit::usage_error("a puzzle file holds one level: no level to name");
        p.rows = p.entry_rows = tools::level_rows(puzzle.start.codes, puzzle.start.man);
        p.label = s.path;
        p.name = std::filesystem::path(s.path).stem().string();
        p.title = tools::puzzle_title(first_line_of(s.path));
        return p;
    }
    tools::LevelOfFile of = tools::read_level_of_file(s.path, s.which);
    if (!of.read) cannot_read(s.path);
    const std::string count = std::to_string(of.levels);
    if (of.levels == 0)
        kit::fail(kit::Exit::trouble, s.path + " holds no level: " + tools::puzzle_fault_text(puzzle.fault));
    if (!of.picked && s.which.empty())
        kit::fail(kit::Exit::trouble,
                  s.path + " holds " + count + " levels: name one by its number or title");
    if (!of.picked)
        kit::fail(kit::Exit::trouble, s.path + " has no level " + s.which + " (it holds " + count + ")");
    tools::XsbLevel& level = of.level;
    p.label = s.path + " " + std::to_string(level.number);
    if (level.oversize) kit::fail(kit::Exit::trouble, p.label + ": " + tools::board_of_level(level).reason);
    if (named) {
        bool all_named = false;
        tools::CollectionFile file(s.path);
        if (!file.named(all_named)) cannot_read(s.path);
        p.name = all_named ? level.name : tools::collection_name(s.path) + "-" + std::to_string(level.number);
        p.title = level.title == p.name ? std::string() : level.title;
        p.entry_rows = batch_rows(level);
    }
    p.rows = std::move(level.rows);
    return p;
}

// ---------------------------------------------------------------------------
// The files written

/// A file of solutions: the entry put in place of the first level that
/// bears its name, or after the last level, every other byte of the file as
/// it was. The file is read twice a piece at a time, once to find the
/// level and once to copy the rest, so that its size does not count. A
/// device or a pipe gets the entry alone.
void merge_entry(kit::Output& out, const std::string& name, const std::string& entry) {
    if (out.direct()) {
        out.write(entry);
        return;
    }
    // The file that the output is to replace: a regular one, or the empty
    // one that it made.
    const std::string& path = out.path();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        kit::fail(kit::Exit::trouble,
                  "cannot read " + path + ": " +
                      (fd < 0 ? kit::error_text(errno) : std::string("not a regular file")));
    }
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr) cannot_read(path);
    int first = 0, last = 0;
    const bool found = tools::read_xsb_stream(f, [&](tools::XsbLevel&& level) {
        if (level.name != name) return true;
        first = level.first_line;
        last = level.last_line;
        return false;
    });
    if (!found || std::fseek(f, 0, SEEK_SET) != 0) cannot_read(path);

    std::string kept, tail;  // tail: the last bytes of the file, for the line that parts two levels
    bool placed = false;
    int line = 1;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        for (std::size_t at = 0; at < n;) {
            const char* end = static_cast<const char*>(std::memchr(buf + at, '\n', n - at));
            const std::size_t next = end != nullptr ? static_cast<std::size_t>(end - buf) + 1 : n;
            if (line < first || line > last) {
                kept.append(buf + at, next - at);
            } else if (!placed) {
                kept += entry;
                placed = true;
            }
            line += end != nullptr;
            at = next;
        }
        const std::size_t last_bytes = std::min<std::size_t>(n, 3);
        tail.append(buf + n - last_bytes, last_bytes);
        tail.erase(0, tail.size() > 3 ? tail.size() - 3 : 0);
        if (kept.size() >= sizeof buf) {
            out.write(kept);
            kept.clear();
        }
    }
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    errno = error;
    if (failed) cannot_read(path);
    if (!placed) {
        // After the last level, a blank line between.
        if (!tail.empty() && tail.back() != '\n') kept += '\n';
        if (!tail.empty() && !tail.ends_with("\n\n") && !tail.ends_with("\n\r\n")) kept += '\n';
        kept += entry;
    }
    out.write(kept);
}

/// The files that the run writes, claimed before the search so that one
/// that cannot be written is told at once, and put in place together once
/// they are whole.
struct Outputs {
    kit::Output solution, solutions, stats;

    explicit Outputs(const Settings& s) {
        for (const auto& [path, out] : {std::pair{&s.output, &solution}, std::pair{&s.solutions, &solutions},
                                        std::pair{&s.stats, &stats}})
            if (!path->empty() && !out->open(*path)) cannot_write(*out);
    }
    /// Puts the files in place: the solution's only when there is one;
    /// without, they stay as they were.
    void commit(bool solved) {
        for (kit::Output* out : {&solution, &solutions, &stats})
            if (!out->path().empty() && (solved || out == &stats) && !out->commit()) cannot_write(*out);
    }
    [[noreturn]] static void cannot_write(const kit::Output& out) {
        kit::fail(kit::Exit::trouble, "cannot write " + out.path() + ": " + out.why());
    }
};

/// The kit's stop flag, raised by an ending signal, handed on to the
/// engine's flag while the search runs.
class StopBridge {
public:
    StopBridge()
        : watcher_([this] {
              while (!ended_.load()) {
                  if (kit::stopping() != 0) stop.store(true);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~StopBridge() {
        ended_.store(true);
        watcher_.join();
    }
    StopBridge(const StopBridge&) = delete;
    StopBridge& operator=(const StopBridge&) = delete;

    std::atomic<bool> stop{false};

private:
    std::atomic<bool> ended_{false};
    std::thread watcher_;
};

std::string stats_text(const engine::Result& r) {
    char text[512];
    std::snprintf(
        text, sizeof text,
        "outcome %s\nseconds %.3f\npositions %llu\npeak-bytes %zu\nmoves %d\npushes %d\nlower-bound %d\n",
        engine::outcome_name(r.outcome), r.seconds, static_cast<unsigned long long>(r.positions),
        r.peak_bytes, r.moves, r.pushes, r.start_bound);
    return text;
}

/// Ends the run, as the fault of the program that it is, when lurd does
/// not solve the level of rows.
void replay_on(const std::vector<std::string>& rows, const std::string& lurd) {
    const engine::Parsed parsed = engine::parse_level(rows);
    std::string fault = parsed.error.reason;
    if (parsed.level) {
        const engine::Replay check = engine::replay(*parsed.level, lurd);
        fault = !check.legal ? check.fault : !check.solved ? "goals left empty" : "";
    }
    if (!fault.empty())
        kit::fail(kit::Exit::shortfall, "internal fault: the solution found does not replay (" + fault + ")");
}

kit::Exit solve(int argc, char** argv) {
    const Settings s = parse(argc, argv);
    if (tools::is_folder(s.path))
        return tools::folder_given(s.path, "a level file",
                                   "give one of its files, or solve them all: souko-batch " + s.path);
    const Picked picked = pick(s, !s.solutions.empty());
    const engine::Parsed parsed = engine::parse_level(picked.rows);
    if (!parsed.level) kit::fail(kit::Exit::trouble, picked.label + ": " + parsed.error.reason);
    const engine::Level& level = *parsed.level;
    kit::note_input(s.path);
    Outputs outputs(s);

    engine::Options options;
    options.seconds = s.seconds;
    options.bytes = s.memory - process_bytes;
    options.techniques = s.techniques;
    options.processor_time = s.processor_time;
    options.threads = s.threads;
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (!s.quiet) {
        options.progress_seconds = terminal ? 0.1 : 5.0;
        options.progress = [terminal](const engine::Progress& p) {
            std::fprintf(stderr, "%s%7.1f s  %12llu positions  %8s  bound %d (start %d)%s",
                         terminal ? "\r" : "", p.seconds, static_cast<unsigned long long>(p.positions),
                         mib(p.bytes).c_str(), p.closest_bound, p.start_bound, terminal ? "\033[K" : "\n");
        };
    }
    engine::Result result;
    {
        StopBridge bridge;
        options.stop = &bridge.stop;
        result = engine::solve(level, options);
    }
    if (!s.quiet && terminal) std::fputs("\r\033[K", stderr);

    kit::Exit code = kit::Exit::shortfall;
    std::string message;
    switch (result.outcome) {
    case engine::Outcome::solved:
        code = kit::Exit::success;
        message = "solved: " + std::to_string(result.moves) + " moves, " + std::to_string(result.pushes) +
                  " pushes";
        break;
    case engine::Outcome::no_solution:
        code = no_solution_proved;
        message = "no solution: every position that can be reached was seen";
        break;
    case engine::Outcome::out_of_time:
        message = "out of time";
        break;
    case engine::Outcome::out_of_memory:
        message = "out of memory: the tables reached " + mib(s.memory);
        break;
    case engine::Outcome::stopped:
        message = "stopped";
        break;
    }
    const std::string line = result.lurd + "\n";
    if (code == kit::Exit::success) {
        replay_on(picked.rows, result.lurd);
        if (!s.output.empty()) outputs.solution.write(line);
        if (!s.solutions.empty()) {
            const tools::CollectionEntry entry{
                picked.name,
                picked.title,
                picked.entry_rows,
                {{tools::solution_heading(result.moves, result.pushes), result.lurd}}};
            replay_on(entry.rows, result.lurd);
            merge_entry(outputs.solutions, entry.name, tools::collection_text({entry}));
        }
    }
    if (!s.stats.empty()) outputs.stats.write(stats_text(result));
    outputs.commit(code == kit::Exit::success);
    if (code == kit::Exit::success && s.output.empty()) std::fputs(line.c_str(), stdout);
    if (!s.quiet)
        std::fprintf(stderr, "%s: %s (%.2f s, %llu positions, %s)\n", picked.label.c_str(), message.c_str(),
                     result.seconds, static_cast<unsigned long long>(result.positions),
                     mib(result.peak_bytes).c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    return kit::run(program, [&] {
        // Exit code 3 tells a proof, so no fault of the program (a thread
        // that cannot be had) may end with the kit's code for one; memory
        // that cannot be had is the kit's "out of memory".
        try {
            return solve(argc, argv);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::length_error&) {
            throw;
        } catch (const std::exception& e) {
            kit::fail(kit::Exit::shortfall, std::string("internal fault: ") + e.what());
        }
    });
}
