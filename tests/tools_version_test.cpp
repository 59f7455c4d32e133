// --version and --help of every companion program: the one version of the
// build, in the usual form, on standard output.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "run_texts.h"
#include "support.h"

namespace {

/// "N.N.N", each N one or more digits.
bool three_numbers(std::string_view v) {
    int parts = 1;
    bool digit = false;
    for (const char c : v) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && digit) {
            ++parts;
            digit = false;
        } else {
            return false;
        }
    }
    return digit && parts == 3;
}

TEST(ToolsVersion, EveryCompanionShowsTheVersionOfTheBuild) {
    EXPECT_TRUE(three_numbers(SOUKO_VERSION)) << SOUKO_VERSION;
    for (const std::string name :
         {"souko-import", "souko-check", "souko-batch", "souko-view", "souko-optimise", "souko-solve"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const std::string path = SOUKO_TOOLS_DIR "/" + name;
        const test::RunResult version = test::run_program(path, {path, "--version"}, dir.path());
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, name + " " SOUKO_VERSION "\n");
        EXPECT_EQ(version.err, "");
        // The help names the option.
        const test::RunResult help = test::run_program(path, {path, "--help"}, dir.path());
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

// The solver answers the two alone on its command line, in UTF-8 and
// before its banner, touching no file: no run takes place.
TEST(ToolsVersion, TheSolverAnswersHelpAndVersionAlone) {
    test::TempDir dir;
    const std::string puzzle = "0000\r\n";
    dir.write("SOUKO.DAT", puzzle);
    dir.write("TRACE.DAT", "old\r\n");
    const std::string path = SOUKO_TOOLS_DIR "/souko";
    const test::RunResult version = test::run_program(path, {path, "--version"}, dir.path());
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "souko " SOUKO_VERSION "\n");
    EXPECT_EQ(version.err, "");

    const test::RunResult help = test::run_program(path, {path, "--help"}, dir.path());
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(
        help.out.rfind("usage: souko [-d|-d1|-d2] [-r<puzzle file>] [-w<trace file>] [-t<dir>/] [-x]\n", 0),
        0u)
        << help.out;
    // Plain text a terminal shows as it is: ASCII, no escape sequence, no
    // line over 80 columns, every option of the command line named.
    std::size_t column = 0;
    for (const char c : help.out) {
        EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << static_cast<int>(static_cast<unsigned char>(c));
        column = c == '\n' ? 0 : column + 1;
        EXPECT_LE(column, 80u);
    }
    EXPECT_EQ(help.out.back(), '\n');
    for (const std::string option : {"-r<file>", "-w<file>", "-t<dir>/", "-d, -d1, -d2", "-x ", "--version"})
        EXPECT_NE(help.out.find("\n  " + option), std::string::npos) << option;

    EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{"SOUKO.DAT", "TRACE.DAT"}));
    EXPECT_EQ(dir.read("SOUKO.DAT"), puzzle);
    EXPECT_EQ(dir.read("TRACE.DAT"), "old\r\n");
}

// Standard output that takes nothing (a full disk) is no answer.
TEST(ToolsVersion, TheSolverSaysSoWhenItsAnswerIsLost) {
    test::TempDir dir;
    const std::string path = SOUKO_TOOLS_DIR "/souko";
    for (const std::string option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const test::RunResult r = test::run_program(
            "/bin/sh", {"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", path, option}, dir.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "souko: cannot write to standard output\n");
    }
}

TEST(ToolsVersion, TheViewerRefusesAnythingElse) {
    test::TempDir dir;
    const std::string path = SOUKO_TOOLS_DIR "/souko-view";
    const test::RunResult r = test::run_program(path, {path, "-x"}, dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "souko-view: unknown option -x\n(souko-view --help shows the options)\n");
}

}  // namespace
