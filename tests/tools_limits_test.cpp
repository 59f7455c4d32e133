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
         "souko-batch: 1 level, 1 at a time\n[1/1] microban-44: solved, 1 moves, 1 pushes, T "
         "s\nsouko-batch: " +
             lost},
        {"souko-view", {"--plain"}, "souko-view: " + lost, "shown\n"},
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
