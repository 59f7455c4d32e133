// --version and --help of every companion program: the one version of the
// build, in the usual form, on standard output.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
         {"souko-import", "souko-check", "souko-batch", "souko-view", "souko-optimise"}) {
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

TEST(ToolsVersion, TheViewerRefusesAnythingElse) {
    test::TempDir dir;
    const std::string path = SOUKO_TOOLS_DIR "/souko-view";
    const test::RunResult r = test::run_program(path, {path, "-x"}, dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "souko-view: unknown option -x\n(souko-view --help shows the options)\n");
}

}  // namespace
