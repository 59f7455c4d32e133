// The command line end to end: the banner, every option and every refusal
// with its text and exit code 4, names too long for their buffers, the trace
// file that is never created over the puzzle file, and the two files that
// cannot be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "run_texts.h"
#include "support.h"

namespace {

const std::string old_trace = "old trace\r\n";

/// A directory holding the one-push puzzle as SOUKO.DAT and an old trace file.
struct Setup {
    test::TempDir dir;
    Setup() {
        dir.write("SOUKO.DAT", test::one_push_puzzle());
        dir.write("TRACE.DAT", old_trace);
    }
};

struct Refusal {
    std::vector<std::string> args;
    std::string before;   // what the run prints between the banner and the message
    std::string message;  // UTF-8
};

void expect_refused(const Refusal& c) {
    Setup s;
    const test::RunResult run = test::run_souko(s.dir.path(), c.args);
    EXPECT_EQ(run.code, 4);
    EXPECT_EQ(run.out, test::banner() + c.before + test::sjis(c.message));
    EXPECT_EQ(run.err, "");
    // The run stops before any file is touched.
    EXPECT_EQ(test::files_in(s.dir.path()), (std::vector<std::string>{"SOUKO.DAT", "TRACE.DAT"}));
    EXPECT_EQ(s.dir.read("TRACE.DAT"), old_trace);
    EXPECT_EQ(s.dir.read("SOUKO.DAT"), test::one_push_puzzle());
}

std::string args_text(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

TEST(Options, RefusalsPrintTheirTextAndEndWithCode4) {
    const std::string lines = test::display_lines();
    const std::string glue_name = "' : ファイルネームはつなげて指定してください。";
    const std::string glue_dir =
        "' : テンポラリファイル作成ディレクトリは、オプションにつなげて指定してください。";
    const std::string same = "が同じです。 かえてください。";
    const std::vector<Refusal> cases = {
        // Not an option, or no option letter.
        {{"foo"}, "", " 'foo'はオプションではありません。 確認してください。 \n"},
        {{""}, "", " ''はオプションではありません。 確認してください。 \n"},
        {{"SOUKO.DAT"}, "", " 'SOUKO.DAT'はオプションではありません。 確認してください。 \n"},
        {{"-"}, "", " '-' は無効なオプションです。\n"},
        {{"-z"}, "", " '-z' は無効なオプションです。\n"},
        {{"-ds", "-x"}, "", "-dオプションが違います。（-ds）\n"},
        // -x takes no value; the letter as typed.
        {{"-x1"}, "", "-xオプションが違います。（-x1）\n"},
        {{"-X0"}, "", "-Xオプションが違います。（-X0）\n"},
        {{"-x", "-xx"}, "", "-xオプションが違います。（-xx）\n"},
        {{"-d", "-X-d"}, lines, "-Xオプションが違います。（-X-d）\n"},
        // -d: only "", "1" and "2" after the letter; the letter as typed.
        {{"-d0"}, "", "-dオプションが違います。（-d0）\n"},
        {{"-d3"}, "", "-dオプションが違います。（-d3）\n"},
        {{"-dx"}, "", "-dオプションが違います。（-dx）\n"},
        {{"-D0"}, "", "-Dオプションが違います。（-D0）\n"},
        {{"-d1", "-D9x"}, lines, "-Dオプションが違います。（-D9x）\n"},
        // Each accepted -d prints its lines before the refusal.
        {{"-d", "-d2", "foo"}, lines + lines, " 'foo'はオプションではありません。 確認してください。 \n"},
        {{"-D", "-d1x", "-"}, lines + lines, " '-' は無効なオプションです。\n"},
        // Only --help and --version alone are answered in place of a run:
        // every other command line is read as options, -h and -? too.
        {{"-h"}, "", " '-h' は無効なオプションです。\n"},
        {{"-?"}, "", " '-?' は無効なオプションです。\n"},
        {{"--help", "-d"}, "", " '--help' は無効なオプションです。\n"},
        {{"-d", "--help"}, lines, " '--help' は無効なオプションです。\n"},
        {{"--version", "--version"}, "", " '--version' は無効なオプションです。\n"},
        {{"--HELP"}, "", " '--HELP' は無効なオプションです。\n"},
        {{"--help="}, "", " '--help=' は無効なオプションです。\n"},
        {{"--vers"}, "", " '--vers' は無効なオプションです。\n"},
        {{"-help"}, "", " '-help' は無効なオプションです。\n"},
        // A refusal ends the reading: a later -d prints nothing.
        {{"-q", "-d"}, "", " '-q' は無効なオプションです。\n"},
        // A value must be glued to its letter; the next argument is only shown.
        {{"-r"}, "", "'-r(null)" + glue_name},
        {{"-r", "foo.dat"}, "", "'-rfoo.dat" + glue_name},
        {{"-R", "-d"}, "", "'-R-d" + glue_name},
        {{"-w"}, "", "'-w(null)" + glue_name},
        {{"-W", "out.dat"}, "", "'-Wout.dat" + glue_name},
        {{"-t"}, "", "'-t(null)" + glue_dir},
        {{"-T", "tmp/"}, "", "'-Ttmp/" + glue_dir},
        {{"-d", "-t", "x"}, lines, "'-tx" + glue_dir},
        // The same-name test of -w: the value begins with the puzzle file name
        // in effect, letters compared without case.
        {{"-wsouko.dat"}, "", "入力ファイル（SOUKO.DAT）と出力ファイル（souko.dat）" + same},
        {{"-wSOUKO.DATA"}, "", "入力ファイル（SOUKO.DAT）と出力ファイル（SOUKO.DATA）" + same},
        {{"-WSouko.Dat.bak"}, "", "入力ファイル（SOUKO.DAT）と出力ファイル（Souko.Dat.bak）" + same},
        {{"-rA.DAT", "-wa.dat"}, "", "入力ファイル（A.DAT）と出力ファイル（a.dat）" + same},
        {{"-rX.DAT", "-rB.DAT", "-wb.dat.out"},
         "",
         "入力ファイル（B.DAT）と出力ファイル（b.dat.out）" + same},
        {{"-wout.dat", "-rout.dat", "-wOUT.DAT"},
         "",
         "入力ファイル（out.dat）と出力ファイル（OUT.DAT）" + same},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(args_text(c.args));
        expect_refused(c);
    }
}

TEST(Options, ValuesTooLongForTheirBuffersAreRefusedNeverCut) {
    const std::string name128(128, 'n');
    const std::string dir119 = std::string(118, 'd') + "/";
    const std::string long_name = "' : ファイルネームが長すぎます。 127バイトまでにしてください。\n";
    const std::vector<Refusal> cases = {
        {{"-r" + name128}, "", "'-r" + name128 + long_name},
        {{"-W" + name128}, "", "'-W" + name128 + long_name},
        {{"-d", "-w" + name128 + "x", "-d"}, test::display_lines(), "'-w" + name128 + "x" + long_name},
        {{"-t" + dir119},
         "",
         "'-t" + dir119 +
             "' : テンポラリファイル作成ディレクトリが長すぎます。 118バイトまでにしてください。\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.args.front().substr(0, 2));
        expect_refused(c);
    }
}

// Runs that read their options and solve the one-push puzzle.
struct Accepted {
    std::vector<std::string> args;
    std::string before;  // the lines of the -d options
    std::string puzzle = "SOUKO.DAT";
    std::string trace = "TRACE.DAT";
    std::string node = "souko.tmp";
};

TEST(Options, AcceptedOptionsNameTheFilesOfTheRun) {
    const std::string lines = test::display_lines();
    const std::string name127(127, 'n');
    const std::string dir117(117, 'd');
    const std::vector<Accepted> cases = {
        {{}, ""},
        {{"-rp.dat", "-wout.txt", "-tsub/"}, "", "p.dat", "out.txt", "sub/souko.tmp"},
        {{"-Rp.dat", "-Wout.txt", "-Tsub/"}, "", "p.dat", "out.txt", "sub/souko.tmp"},
        {{"-rother.dat", "-rp.dat"}, "", "p.dat"},
        {{"-wfirst.txt", "-wout.txt"}, "", "SOUKO.DAT", "out.txt"},
        {{"-tnowhere/", "-tsub/"}, "", "SOUKO.DAT", "TRACE.DAT", "sub/souko.tmp"},
        // Only a name that begins with the puzzle file name is refused.
        {{"-wSOUKO.DA"}, "", "SOUKO.DAT", "SOUKO.DA"},
        {{"-wSOUKO"}, "", "SOUKO.DAT", "SOUKO"},
        {{"-wXSOUKO.DAT"}, "", "SOUKO.DAT", "XSOUKO.DAT"},
        // The test is made when -w is read, never against a later -r.
        {{"-wa.dat", "-rA.DAT"}, "", "A.DAT", "a.dat"},
        // -d sets the mode and prints its lines; the value ends at one character.
        {{"-d"}, lines},
        {{"-D1"}, lines},
        {{"-d2"}, lines},
        {{"-d1x"}, lines},
        {{"-d", "-d2"}, lines + lines},
        {{"-d", "-rp.dat", "-D2", "-d1"}, lines + lines + lines, "p.dat"},
        // -x prints nothing, in either case, given once or more, anywhere.
        {{"-x"}, ""},
        {{"-X"}, ""},
        {{"-x", "-X", "-x"}, ""},
        {{"-rp.dat", "-x", "-d", "-wout.txt"}, lines, "p.dat", "out.txt"},
        // The longest names that fit their buffers.
        {{"-r" + name127}, "", name127},
        {{"-w" + name127}, "", "SOUKO.DAT", name127},
        {{"-t" + dir117 + "/"}, "", "SOUKO.DAT", "TRACE.DAT", dir117 + "/souko.tmp"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(args_text(c.args).substr(0, 80));
        test::TempDir dir;
        dir.write(c.puzzle, test::one_push_puzzle());
        std::filesystem::create_directory(dir.file("sub"));
        std::filesystem::create_directory(dir.file(dir117));

        const test::RunResult run = test::run_souko(dir.path(), c.args);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out,
                  test::banner() + c.before + test::file_line(c.puzzle, c.trace) + test::solved_text(1));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read(c.trace), "1\r\n");
        EXPECT_TRUE(dir.exists(c.node));
        if (c.trace != "TRACE.DAT") {
            EXPECT_FALSE(dir.exists("TRACE.DAT"));
        }
        if (c.node != "souko.tmp") {
            EXPECT_FALSE(dir.exists("souko.tmp"));
        }
        const test::Replay r = test::replay(test::one_push_puzzle(), dir.read(c.trace));
        EXPECT_TRUE(r.format_ok && r.solved) << r.error;
    }
}

// The mode that -d chooses shows in what the progress display prints after
// each accepted push: mode 1 the count, mode 2 the board too, mode 3 waits
// for a character after drawing ("0" here, which turns the display off).
TEST(Options, DisplayOptionsChooseTheMode) {
    const std::string count1 = "\x1b[6;0Hstep_mem_count : 1    ";
    const std::string count3 = "\x1b[6;0Hstep_mem_count : 3    ";
    struct Case {
        std::string option;
        int counts;  // drawings of the step count
        int boards;  // drawings of the board
    };
    for (const Case& c : {Case{"", 0, 0}, Case{"-d", 2, 0}, Case{"-d1", 2, 2}, Case{"-d2", 1, 1}}) {
        SCOPED_TRACE(c.option);
        test::TempDir dir;
        dir.write("SOUKO.DAT", test::three_push_puzzle());
        std::vector<std::string> args;
        if (!c.option.empty()) args.push_back(c.option);
        const test::RunResult run = test::run_souko(dir.path(), args, "0\n");
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read("TRACE.DAT"), "000\r\n");
        const test::Replay r = test::replay(test::three_push_puzzle(), dir.read("TRACE.DAT"));
        EXPECT_TRUE(r.format_ok && r.solved) << r.error;
        auto count = [&](const std::string& what) {
            int n = 0;
            for (auto p = run.out.find(what); p != std::string::npos; p = run.out.find(what, p + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("\x1b[6;0H"), c.counts);
        EXPECT_EQ(count("\x1b[10;36H"), c.boards);
        const std::string head =
            test::banner() + test::display_lines(c.option.empty() ? 0 : 1) + test::file_line();
        EXPECT_EQ(run.out.substr(0, head.size()), head);
        EXPECT_EQ(run.out.substr(run.out.size() - test::solved_text(5).size()), test::solved_text(5));
        if (c.option == "-d") {
            EXPECT_EQ(run.out, head + count1 + count3 + test::solved_text(5));
        }
    }
}

// The trace file is never created over the puzzle file, however its name is
// spelt: the same-name text, exit code 4, the puzzle file untouched.
TEST(Options, TraceFileThatIsThePuzzleFileIsRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string puzzle;  // as the text names it
        std::string trace;
    };
    const std::vector<Case> cases = {
        {{"-whard.lnk"}, "SOUKO.DAT", "hard.lnk"},
        {{"-wsym.lnk"}, "SOUKO.DAT", "sym.lnk"},
        {{"-w./SOUKO.DAT"}, "SOUKO.DAT", "./SOUKO.DAT"},
        {{"-rsub/../SOUKO.DAT", "-wSOUKO.DAT"}, "sub/../SOUKO.DAT", "SOUKO.DAT"},
        {{"-rsub/../SOUKO.DAT", "-wsub/sym.lnk"}, "sub/../SOUKO.DAT", "sub/sym.lnk"},
        // A -r after the -w is never compared by name, but still by identity.
        {{"-whard.lnk", "-rhard.lnk"}, "hard.lnk", "hard.lnk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(args_text(c.args));
        test::TempDir dir;
        dir.write("SOUKO.DAT", test::one_push_puzzle());
        std::filesystem::create_directory(dir.file("sub"));
        ASSERT_EQ(link(dir.file("SOUKO.DAT").c_str(), dir.file("hard.lnk").c_str()), 0);
        ASSERT_EQ(symlink("SOUKO.DAT", dir.file("sym.lnk").c_str()), 0);
        ASSERT_EQ(symlink("../SOUKO.DAT", dir.file("sub/sym.lnk").c_str()), 0);
        const auto before = test::files_in(dir.path());

        const test::RunResult run = test::run_souko(dir.path(), c.args);
        EXPECT_EQ(run.code, 4);
        EXPECT_EQ(run.out, test::banner() + test::sjis("入力ファイル（" + c.puzzle + "）と出力ファイル（" +
                                                       c.trace + "）が同じです。 かえてください。"));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read("SOUKO.DAT"), test::one_push_puzzle());
        EXPECT_EQ(test::files_in(dir.path()), before);
    }
}

TEST(Options, PuzzleFileThatCannotBeOpenedIsAlwaysCalledSoukoDat) {
    // A directory opens on this system, but it is no file to read.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"-rmissing.dat", "-wout.txt"},
                                                 {"-d", "-rnodir/p.dat"},
                                                 {"-rsub"},
                                                 {"-r."}}) {
        SCOPED_TRACE(args_text(args));
        test::TempDir dir;
        dir.write("TRACE.DAT", old_trace);
        std::filesystem::create_directory(dir.file("sub"));
        const test::RunResult run = test::run_souko(dir.path(), args);
        EXPECT_EQ(run.code, 1);
        const std::string lines = args.size() == 2 && args[0] == "-d" ? test::display_lines() : "";
        EXPECT_EQ(run.out, test::banner() + lines + test::sjis("SOUKO.DATを") + test::souko_path() +
                               test::sjis("と同じディレクトリにおいてください。\n"));
        EXPECT_EQ(run.err, "");
        // The run ends before the trace file is created: the old one keeps
        // its content and no other appears.
        EXPECT_EQ(dir.read("TRACE.DAT"), old_trace);
        EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{"TRACE.DAT", "sub"}));
    }
}

// Creating the node file cuts the file of its name back to nothing: it is
// never the puzzle file, which the run has read but which is still the
// user's, nor the trace file, however the names are spelt.
TEST(Options, NodeFileThatIsThePuzzleOrTraceFileIsRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string names;  // the file-name line's two names
        std::string node;   // the node file as its path spells it
    };
    const std::vector<Case> cases = {
        {{"-rsouko.tmp"}, "[souko.tmp]　→　出力ファイル : [TRACE.DAT]", "souko.tmp"},
        {{"-wsouko.tmp"}, "[SOUKO.DAT]　→　出力ファイル : [souko.tmp]", "souko.tmp"},
        {{"-rsub/souko.tmp", "-tsub/"}, "[sub/souko.tmp]　→　出力ファイル : [TRACE.DAT]", "sub/souko.tmp"},
        {{"-rhard.lnk", "-tsub/"}, "[hard.lnk]　→　出力ファイル : [TRACE.DAT]", "sub/souko.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(args_text(c.args));
        test::TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        dir.write("souko.tmp", test::one_push_puzzle());
        dir.write("sub/souko.tmp", test::one_push_puzzle());
        dir.write("SOUKO.DAT", test::one_push_puzzle());
        ASSERT_EQ(link(dir.file("sub/souko.tmp").c_str(), dir.file("hard.lnk").c_str()), 0);

        const test::RunResult run = test::run_souko(dir.path(), c.args);
        EXPECT_EQ(run.code, 5);
        EXPECT_EQ(run.out, test::banner() + test::sjis("入力ファイル : " + c.names) +
                               test::sjis("作業用ファイル（" + c.node +
                                          "）が入力ファイルか出力ファイルと同じです。 かえてください。"));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read("souko.tmp"), c.args[0] == "-wsouko.tmp" ? "" : test::one_push_puzzle());
        EXPECT_EQ(dir.read("sub/souko.tmp"), test::one_push_puzzle());
        EXPECT_EQ(dir.read("SOUKO.DAT"), test::one_push_puzzle());
    }
}

TEST(Options, TraceFileThatCannotBeCreatedIsAlwaysCalledTraceDat) {
    for (const std::string name : {"nodir/out.txt", "sub", "sub/"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        dir.write("SOUKO.DAT", test::one_push_puzzle());
        std::filesystem::create_directory(dir.file("sub"));
        const test::RunResult run = test::run_souko(dir.path(), {"-w" + name});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, test::banner() + test::sjis("TRACE.DATが作れません。 原因を調べてください。\n"));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(test::files_in(dir.path()), (std::vector<std::string>{"SOUKO.DAT", "sub"}));
    }
}

}  // namespace
