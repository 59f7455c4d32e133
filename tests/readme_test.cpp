// The README's commands, run as a reader runs them, so that they cannot
// drift from what the programs do.
//
// - Its first ```sh block, the two commands a reader starts with, is pasted
//   whole into an interactive shell on a pseudo-terminal, in a fresh tree
//   that holds a copy of examples/. The build there is a stand-in: a `cmake`
//   first on PATH that puts the built programs into build/ for a configure
//   of `-S . -B build` and does nothing for `--build build`, and a
//   tools/check that notes the folder it ran in. Both lines must run, the
//   second in the folder where the paste began, and the first must leave a
//   trace that solves the example.
// - Every ```console block is a sample: each line that begins with "$ " is a
//   command, the lines up to the next one what it prints. A block's
//   commands run in one shell, in the tree's root, where build/ holds the
//   built programs and examples/ a copy of the checkout's, with standard
//   output and standard error on a terminal of 80 columns and standard input
//   empty. What the terminal ends up showing must be the sample, times
//   ("0.02 s") and runs of spaces aside. The blocks run in the order of the
//   README, in one tree, so that a block can use what an earlier one made.
//
// A new sample is a new ```console block in the README; nothing here changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "machine.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::string readme_path = SOUKO_FIXTURES "/../../README.md";
const std::string examples_path = SOUKO_FIXTURES "/../../examples";

/// Generous: a sanitized build on a busy machine is slow.
constexpr auto patience = std::chrono::seconds(240);

const char* const programs[] = {"souko",          "souko-import", "souko-check", "souko-batch",
                                "souko-optimise", "souko-view",   "souko-solve"};

struct Block {
    std::string kind;  ///< the word after the opening fence
    int line = 0;      ///< line of the opening fence, from 1
    std::vector<std::string> lines;
};

std::vector<Block> blocks_of(const std::string& text) {
    std::vector<Block> blocks;
    std::istringstream in(text);
    bool inside = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            if (inside) {
                inside = false;
            } else {
                inside = true;
                blocks.push_back({line.substr(3), number, {}});
            }
        } else if (inside) {
            blocks.back().lines.push_back(line);
        }
    }
    return blocks;
}

/// A tree as a reader's checkout has it for the commands: examples/ copied,
/// build/ holding the built programs when with_build.
struct Tree {
    test::TempDir dir;
    explicit Tree(bool with_build) {
        fs::copy(examples_path, dir.file("examples"), fs::copy_options::recursive);
        fs::remove(dir.file("examples/TRACE.DAT"));
        fs::remove(dir.file("examples/souko.tmp"));
        if (with_build) link_programs(dir.file("build"));
    }
    static void link_programs(const std::string& build) {
        fs::create_directories(build);
        for (const char* p : programs)
            fs::create_symlink(SOUKO_TOOLS_DIR "/" + std::string(p), build + "/" + p);
    }
};

/// What a terminal shows of bytes written to it: lines, a carriage return
/// going back to the start of the line and "ESC [ K" clearing the rest of
/// it. Any other escape sequence is kept as it is.
std::vector<std::string> screen_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

/// A sample's line as compared: every time "12.34 s" as "# s", runs of
/// spaces as one, none at either end.
std::string comparable(const std::string& line) {
    static const std::regex time(R"([0-9]+\.[0-9]+ s\b)"), spaces(" +");
    std::string s = std::regex_replace(std::regex_replace(line, time, "# s"), spaces, " ");
    if (!s.empty() && s.front() == ' ') s.erase(0, 1);
    if (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

struct PtyRun {
    std::string out;
    int code = -1;
    bool timed_out = false;
};

/// Runs argv in dir on a new pseudo-terminal of 80 x 24 that is its
/// controlling terminal and takes its standard output and error; standard
/// input is the terminal too when interactive, /dev/null otherwise. With
/// path_first, that folder comes first on PATH. When the output has shown
/// wait_for, typed is typed on the terminal, all at once as a paste.
PtyRun run_on_pty(const std::vector<std::string>& argv, const std::string& dir, bool interactive,
                  const std::string& path_first = {}, const std::string& wait_for = {},
                  const std::string& typed = {}) {
    PtyRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return run;
    }
    const std::string slave_name = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        test::default_signals();
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(126);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(slave, TIOCSWINSZ, &size);
        const int in = interactive ? slave : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!path_first.empty()) setenv("PATH", (path_first + ":" + std::getenv("PATH")).c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        setenv("PS1", "readme$ ", 1);
        setenv("TERM", "xterm", 1);
        unsetenv("TMUX");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool typed_yet = typed.empty();
    for (;;) {
        if (!typed_yet && run.out.find(wait_for) != std::string::npos) {
            if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
                ADD_FAILURE() << "cannot type on the terminal";
            typed_yet = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO: every holder of the terminal has closed it
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string readme() { return test::read_file(readme_path); }

/// An interactive shell as a reader has one, none of the reader's own
/// settings read: bash where there is one, else sh.
std::vector<std::string> interactive_shell() {
    if (fs::exists("/bin/bash")) return {"/bin/bash", "--norc", "--noprofile", "-i"};
    return {"/bin/sh", "-i"};
}

TEST(Readme, TheFirstTwoCommandsWorkPastedTogether) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::vector<Block> blocks = blocks_of(readme());
    const auto first =
        std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.kind == "sh"; });
    ASSERT_NE(first, blocks.end());
    ASSERT_EQ(first->lines.size(), 2u);
    EXPECT_EQ(first->lines[1], "./tools/check");

    Tree tree(false);
    const std::string root = tree.dir.path();
    // The stand-ins for the build and the test command.
    fs::create_directories(tree.dir.file("bin"));
    fs::create_directories(tree.dir.file("tools"));
    std::string links;
    for (const char* p : programs) links += " " + std::string(p);
    tree.dir.write("bin/cmake",
                   "#!/bin/sh\n"
                   "echo \"$*\" >> \"$HOME/cmake.log\"\n"
                   "case \"$1 $2 $3 $4\" in\n"
                   "'-S . -B build')\n"
                   "    mkdir -p build && for p in" +
                       links +
                       "; do ln -sf \"" SOUKO_TOOLS_DIR
                       "/$p\" build/$p || exit 1; done ;;\n"
                       "'--build build '*) ;;\n"
                       "*) exit 1 ;;\n"
                       "esac\n");
    tree.dir.write("tools/check", "#!/bin/sh\npwd -P > \"$HOME/check.ran\"\n");
    fs::permissions(tree.dir.file("bin/cmake"), fs::perms::owner_all);
    fs::permissions(tree.dir.file("tools/check"), fs::perms::owner_all);

    const std::string paste = first->lines[0] + "\n" + first->lines[1] + "\nexit\n";
    const PtyRun run = run_on_pty(interactive_shell(), root, true, tree.dir.file("bin"), "readme$ ", paste);
    ASSERT_FALSE(run.timed_out) << "the shell never ended: a line of the paste was lost\n" << run.out;
    EXPECT_EQ(run.code, 0) << run.out;
    // Both lines ran, the second where the paste began.
    const std::vector<std::string> cmake_calls = screen_lines(tree.dir.read("cmake.log"));
    ASSERT_EQ(cmake_calls.size(), 2u);
    EXPECT_EQ(cmake_calls[0].rfind("-S . -B build ", 0), 0u) << cmake_calls[0];
    EXPECT_EQ(cmake_calls[1].rfind("--build build", 0), 0u) << cmake_calls[1];
    ASSERT_TRUE(tree.dir.exists("check.ran")) << run.out;
    EXPECT_EQ(tree.dir.read("check.ran"), fs::canonical(root).string() + "\n");
    // The example is solved, and the terminal showed it in UTF-8.
    EXPECT_NE(run.out.find("よくやった。　えらいぞ！！"), std::string::npos) << run.out;
    const std::string check = SOUKO_TOOLS_DIR "/souko-check";
    const test::RunResult replay =
        test::run_program(check, {check, "examples/SOUKO.DAT", "examples/TRACE.DAT"}, root);
    EXPECT_EQ(replay.code, 0) << replay.out << replay.err;
}

TEST(Readme, EverySampleIsWhatItsCommandsPrint) {
    REQUIRE_PSEUDO_TERMINAL();
    Tree tree(true);
    int samples = 0;
    for (const Block& block : blocks_of(readme())) {
        if (block.kind != "console") continue;
        ++samples;
        SCOPED_TRACE("README.md:" + std::to_string(block.line));
        // One script for the block; a line of its own before each command
        // tells where that command's output begins.
        const std::string mark = "\x1e sample output\x1e";
        std::string script = "exec 2>&1\n";
        std::vector<std::string> commands;
        std::vector<std::vector<std::string>> expected;
        for (const std::string& line : block.lines) {
            if (line.rfind("$ ", 0) == 0) {
                commands.push_back(line.substr(2));
                expected.emplace_back();
                script += "printf '%s\\n' '" + mark + "'\n" + commands.back() + "\n";
            } else {
                ASSERT_FALSE(commands.empty()) << "output before the first command: " << line;
                expected.back().push_back(comparable(line));
            }
        }
        tree.dir.write("sample.sh", script);
        const PtyRun run = run_on_pty({"/bin/sh", tree.dir.file("sample.sh")}, tree.dir.path(), false);
        ASSERT_FALSE(run.timed_out) << run.out;
        std::vector<std::vector<std::string>> got;
        for (const std::string& line : screen_lines(run.out)) {
            if (line == mark)
                got.emplace_back();
            else if (!got.empty())
                got.back().push_back(comparable(line));
        }
        ASSERT_EQ(got.size(), commands.size()) << run.out;
        for (std::size_t c = 0; c < commands.size(); ++c)
            EXPECT_EQ(got[c], expected[c]) << "$ " << commands[c];
    }
    EXPECT_GT(samples, 0);
}

}  // namespace
