// How every companion ends when its writes cannot be made: under a file size
// limit of 0 (`ulimit -f 0`) and with standard output on /dev/full. A write
// that fails is never a success and never a signal: a message and exit code
// 2, every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string tool(const std::string& name) { return SOUKO_TOOLS_DIR "/" + name; }

std::string fixture(const std::string& name) { return test::read_file(SOUKO_FIXTURES "/microban/" + name); }

/// A folder with Microban 44 (one push) and its trace, Microban 1 as a
/// collection, a folder holding Microban 44, and a scratch folder for the
/// batch.
struct Files {
    test::TempDir dir, scratch;
    Files() {
        dir.write("m44.dat", fixture("microban-44.dat"));
        dir.write("m44.trace", "1\r\n");
        dir.write("mini.xsb", fixture("microban-1.xsb"));
        fs::create_directory(dir.file("set"));
        dir.write("set/microban-44.dat", fixture("microban-44.dat"));
        fs::create_directory(dir.file("out"));
        setenv("TMPDIR", scratch.path().c_str(), 1);
    }
    ~Files() { unsetenv("TMPDIR"); }
};

/// Runs a companion in dir after prepare.
test::RunResult run(const Files& f, const std::string& name, std::vector<std::string> args,
                    const std::function<void()>& prepare, std::string_view input = {}) {
    args.insert(args.begin(), tool(name));
    return test::run_program_prepared(tool(name), args, f.dir.path(), prepare, input);
}

/// The times of the batch's lines as "T s".
std::string without_times(const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9][0-9] s"), "T s");
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  ///< its standard error, the batch's times as "T s"
    std::string input = {};
};

}  // namespace

// Under `ulimit -f 0` every file a companion writes fails with "File too
// large", standard output too when it is a file; no companion is ended by
// SIGXFSZ, and no part of a file stays.
TEST(ToolsLimits, AFileSizeLimitFailsTheWriteWithAMessageNeverBySIGXFSZ) {
    Files f;
    const auto limited = [](bool stdout_to_file) {
        return [stdout_to_file] {
            if (stdout_to_file) {
                const int fd = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(125);
            }
            const rlimit none{0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
        };
    };
    const Case to_files[] = {
        {"souko-import",
         {"-o", "out", "mini.xsb"},
         "mini 1 \"1\": cannot write out/mini-1.dat: File too large\nmini: 1 levels, 0 written, 0 skipped\n"},
        {"souko-optimise",
         {"-o", "best.lurd", "m44.dat", "m44.trace"},
         "souko-optimise: cannot write best.lurd: File too large\n"},
        {"souko-batch",
         {"--raw", "--solutions", "all.sok", "set"},
         "souko-batch: 1 level, 1 at a time\n[1/1] microban-44: error, T s (cannot make its temporary "
         "directory)\nsouko-batch: cannot write all.sok: File too large\n"},
        {"souko-solve",
         {"-q", "-o", "best.lurd", "m44.dat"},
         "souko-solve: cannot write best.lurd: File too large\n"},
        {"souko-solve",
         {"-q", "--solutions", "all.sok", "m44.dat"},
         "souko-solve: cannot write all.sok: File too large\n"},
        {"souko-solve",
         {"-q", "--stats", "stats", "m44.dat"},
         "souko-solve: cannot write stats: File too large\n"},
    };
    for (const Case& c : to_files) {
        SCOPED_TRACE(c.name);
        const test::RunResult r = run(f, c.name, c.args, limited(false));
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(without_times(r.err), c.err);
    }
    const Case to_standard_output[] = {
        {"souko-check",
         {"m44.dat", "m44.trace"},
         "souko-check: cannot write to standard output: File too large\n"},
        {"souko-view",
         {"--plain"},
         "souko-view: cannot write to standard output: File too large\n",
         "shown\n"},
        {"souko-solve", {"-q", "m44.dat"}, "souko-solve: cannot write to standard output: File too large\n"},
    };
    for (const Case& c : to_standard_output) {
        SCOPED_TRACE(c.name);
        const test::RunResult r = run(f, c.name, c.args, limited(true), c.input);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(fs::is_empty(f.dir.file("out")));
    EXPECT_FALSE(f.dir.exists("best.lurd"));
    EXPECT_FALSE(f.dir.exists("all.sok"));
    EXPECT_FALSE(f.dir.exists("stats"));
    EXPECT_TRUE(fs::is_empty(f.scratch.path()));
}

// Standard output on a full device: what a companion prints there is lost,
// and it says so with exit code 2 instead of ending as if it had been read.
TEST(ToolsLimits, StandardOutputThatCannotBeWrittenIsAFailure) {
    Files f;
    const auto to_full = [] {
        const int fd = open("/dev/full", O_WRONLY);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(125);
    };
    const std::string lost = "cannot write to standard output: No space left on device\n";
    const Case cases[] = {
        {"souko-check", {"m44.dat", "m44.trace"}, "souko-check: " + lost},
        {"souko-check", {"mini.xsb"}, "souko-check: " + lost},
        {"souko-import",
         {"-o", "out", "mini.xsb"},
         "mini: 1 levels, 1 written, 0 skipped\nsouko-import: " + lost},
        {"souko-batch",
         {"set"},
         "souko-batch: 1 level, 1 at a time\n[1/1] microban-44: solved by souko, 1 moves, 1 pushes, T "
         "s\nsouko-batch: " +
             lost},
        {"souko-view", {"--plain"}, "souko-view: " + lost, "shown\n"},
        {"souko-solve", {"-q", "m44.dat"}, "souko-solve: " + lost},
        {"souko-optimise",
         {"m44.dat", "m44.trace"},
         "souko-optimise: cannot write the solution: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::RunResult r = run(f, c.name, c.args, to_full, c.input);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(without_times(r.err), c.err);
    }
    EXPECT_TRUE(fs::is_empty(f.scratch.path()));
}

// A collection is read a level at a time: the memory is that of its largest
// level, not of the file. Under an address space of 256 MiB souko-import,
// souko-check and souko-solve read a 100 MB collection, and a 4.2 MB one
// whose run-length rows (4096 walls, a thousand rows a line) make one level
// of 700,000 rows of 4,096 cells.
TEST(ToolsLimits, MemoryIsThatOfTheLargestLevelNotOfTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(SOUKO_SANITIZE)
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#endif
    test::TempDir dir;
    std::string rows;
    for (int k = 0; k < 1000; ++k) rows += "4096#|";
    {
        std::string rle;
        for (int line = 0; line < 700; ++line) rle += rows + "\n";
        dir.write("rle.xsb", rle);
    }
    // A level 15 cells wide, one push from solved, its solution and notes:
    // 1 KB a level, 100,000 of them.
    std::string level = "###############\n#@$.          #\n###############\nSolution: R\n\nComment:\n";
    for (int k = 0; k < 13; ++k) level += std::string(70, static_cast<char>('a' + k)) + "\n";
    level += "Comment-End:\n\n";
    const int levels = 100'000;
    std::string check_out, import_err;
    {
        std::string plain;
        plain.reserve(level.size() * levels);
        for (int n = 1; n <= levels; ++n) {
            plain += level;
            check_out += "plain-" + std::to_string(n) + ": solved, 1 moves, 1 pushes\n";
            import_err += "plain " + std::to_string(n) +
                          " \"\": skipped, too big: 15 x 3 cells, walls included; the board holds 14 x 9\n";
        }
        dir.write("plain.xsb", plain);
    }
    check_out += std::to_string(levels) + " levels: " + std::to_string(levels) +
                 " solutions solved, 0 not; 0 levels without a solution\n";
    import_err +=
        "plain: " + std::to_string(levels) + " levels, 0 written, " + std::to_string(levels) + " skipped\n";
    const auto limited = [] {
        const rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {"souko-check", {"plain.xsb"}, 0, check_out, ""},
        {"souko-import", {"-q", "-o", "out", "plain.xsb"}, 1, "", import_err},
        {"souko-check",
         {"rle.xsb"},
         0,
         "rle-1: no solution\n1 level: 0 solutions solved, 0 not; 1 level without a solution\n",
         ""},
        {"souko-import",
         {"-o", "out", "rle.xsb"},
         1,
         "",
         "rle 1 \"\": skipped, too big: at least 4096 x 700000 cells, walls included; the board holds 14 x "
         "9\n"
         "rle: 1 levels, 0 written, 1 skipped\n"},
        {"souko-solve", {"-q", "-m", "64M", "plain.xsb", "100000"}, 0, "R\n", ""},
        {"souko-solve",
         {"-q", "plain.xsb"},
         2,
         "",
         "souko-solve: plain.xsb holds 100000 levels: name one by its number or title\n"},
        {"souko-solve",
         {"-q", "rle.xsb"},
         2,
         "",
         "souko-solve: rle.xsb 1: too big: at least 4096 x 700000 cells, walls included; at most 250 x "
         "250\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), tool(c.name));
        const test::RunResult r = test::run_program_prepared(tool(c.name), args, dir.path(), limited);
        EXPECT_EQ(r.code, c.code) << r.err.substr(0, 300);
        EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 300);
        EXPECT_TRUE(r.err == c.err) << r.err.substr(0, 300);
    }
    EXPECT_FALSE(dir.exists("out"));
}
