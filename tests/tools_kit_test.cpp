// The companion kit: its command line, numbers, output files under hostile
// conditions (planted links and files, a second run, a full disk, devices),
// temporary folders, children, the stop flag and the end of a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit.h"
#include "machine.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

const kit::Program program{"kit-test", "the help\n"};
const kit::Program polling{"kit-test", "the help\n", nullptr, true};

/// Runs body as a program in a forked child, which ends as the program ends.
test::RunResult as_program(const std::function<kit::Exit()>& body, const kit::Program& p = program) {
    return test::run_forked([&] { std::exit(kit::run(p, body)); });
}

/// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// The command line

enum Id { jobs, time, extended, out };

/// Parses words as a program with -j/--jobs N, -t/--time S, --extended and
/// -o/--out F would: what the parser handed back, a line each.
test::RunResult parsed(std::vector<std::string> words) {
    return as_program([&] {
        words.insert(words.begin(), "kit-test");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const std::vector<std::string> rest = kit::parse_command_line(
            static_cast<int>(words.size()), argv.data(),
            {{"jobs", 'j', true, Id::jobs},
             {"time", 't', true, Id::time},
             {"extended", 0, false, Id::extended},
             {"out", 'o', true, Id::out}},
            [](const kit::Given& g) {
                std::printf("%d %s %s\n", g.id, g.name.c_str(), g.value ? g.value : "(none)");
            });
        for (const std::string& r : rest) std::printf("operand %s\n", r.c_str());
        return kit::Exit::success;
    });
}

TEST(KitCommandLine, OptionsAnywhereInEveryFormGetoptLongReads) {
    const struct {
        std::vector<std::string> words;
        const char* out;
    } cases[] = {
        {{"-j", "2", "dir", "--extended"}, "0 -j 2\n2 --extended (none)\noperand dir\n"},
        {{"a", "--jobs=3", "b", "-t1.5"}, "0 --jobs 3\n1 -t 1.5\noperand a\noperand b\n"},
        // An unambiguous abbreviation reads as the whole option.
        {{"--ext", "--jo", "4"}, "2 --extended (none)\n0 --jobs 4\n"},
        // A value is the next word, whatever it looks like.
        {{"-o", "-j"}, "3 -o -j\n"},
        {{"--", "-j", "x"}, "operand -j\noperand x\n"},
        {{"-", "x"}, "operand -\noperand x\n"},
        // A missing value is handed over as none, named as written.
        {{"dir", "--jobs"}, "0 --jobs (none)\noperand dir\n"},
        {{"-j"}, "0 -j (none)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const test::RunResult r = parsed(c.words);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(KitCommandLine, AnUnknownOptionIsAUsageErrorAndHelpAndVersionEndTheRun) {
    const struct {
        std::vector<std::string> words;
        const char* err;
    } unknown[] = {
        {{"--bogus", "x"}, "unknown option --bogus"},      {{"-x"}, "unknown option -x"},
        {{"--extended=1"}, "unknown option --extended=1"}, {{"--bogus=1"}, "unknown option --bogus=1"},
        {{"--zzz", "--help"}, "unknown option --zzz"},
    };
    for (const auto& c : unknown) {
        SCOPED_TRACE(c.err);
        const test::RunResult r = parsed(c.words);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("kit-test: ") + c.err + "\n(kit-test --help shows the options)\n");
    }
    // Acted on in order: what comes after is not read.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--help", "--bogus"}, {"-j", "1", "-h"}}) {
        const test::RunResult help = parsed(words);
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out, words[0] == "--help" ? "the help\n" : "0 -j 1\nthe help\n");
        EXPECT_EQ(help.err, "");
    }
    const test::RunResult version = parsed({"--version", "-x"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "kit-test " SOUKO_VERSION "\n");
}

TEST(KitNumbers, WholeAndRealNumbersAreAllOfTheTextAndInRange) {
    int n = -1;
    EXPECT_TRUE(kit::parse_int("1024", 1, 1024, n));
    EXPECT_EQ(n, 1024);
    for (const char* bad : {"", "0", "1025", " 5", "5 ", "+5", "0x10", "1e2", "99999999999999999999"})
        EXPECT_FALSE(kit::parse_int(bad, 1, 1024, n)) << bad;
    double d = -1;
    EXPECT_TRUE(kit::parse_real("1.5e1", d));
    EXPECT_EQ(d, 15.0);
    EXPECT_TRUE(kit::parse_real("-0.25", d));
    EXPECT_EQ(d, -0.25);
    for (const char* bad : {"", "1s", " 1", "inf", "nan", "1e400", "+1", "0x1p3"})
        EXPECT_FALSE(kit::parse_real(bad, d)) << bad;
}

TEST(KitNumbers, SizesAreBytesOrKMGInEitherCaseAndInRange) {
    const std::size_t low = 32 << 20, high = std::size_t{4} << 30;
    const struct {
        const char* text;
        std::size_t bytes;
    } sizes[] = {{"512M", 512 << 20}, {"1.5g", std::size_t{3} << 29},
                 {"32768k", low},     {"33554432", low},
                 {"4G", high},        {"4194304K", high}};
    for (const auto& s : sizes) {
        std::size_t bytes = 0;
        EXPECT_TRUE(kit::parse_size(s.text, low, high, bytes)) << s.text;
        EXPECT_EQ(bytes, s.bytes) << s.text;
    }
    std::size_t bytes = 7;
    for (const char* bad : {"", "M", "31M", "4.01G", "5G", "1T", "2GB", "-1G", " 1G", "1 G", "lots", "nanM"})
        EXPECT_FALSE(kit::parse_size(bad, low, high, bytes)) << bad;
    EXPECT_EQ(bytes, 7u);
}

// ---------------------------------------------------------------------------
// Output files

TEST(KitOutput, ReplacesTheTargetWholeKeepingItsModeAndLeavesNothingElse) {
    test::TempDir dir;
    dir.write("old", "old bytes");
    chmod(dir.file("old").c_str(), 0640);
    std::string why;
    kit::Output out;
    ASSERT_TRUE(out.open(dir.file("old"))) << out.why();
    ASSERT_TRUE(out.write("new "));
    ASSERT_TRUE(out.write("bytes"));
    // Until the commit the target is what it was.
    EXPECT_EQ(dir.read("old"), "old bytes");
    ASSERT_TRUE(out.commit()) << out.why();
    EXPECT_EQ(dir.read("old"), "new bytes");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file; a link of this user's, in a folder of this user's, is
    // followed: the file it names is replaced, the link stays.
    ASSERT_TRUE(kit::write_file(dir.file("new"), "made", why)) << why;
    EXPECT_EQ(dir.read("new"), "made");
    fs::create_directory(dir.file("sub"));
    ASSERT_EQ(symlink("../old", dir.file("sub/link").c_str()), 0);
    ASSERT_TRUE(kit::write_file(dir.file("sub/link"), "through", why)) << why;
    EXPECT_TRUE(fs::is_symlink(dir.file("sub/link")));
    EXPECT_EQ(dir.read("old"), "through");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new", "old", "sub"}));

    // Not committed: a file it made goes, a file that was there stays.
    {
        kit::Output made, kept;
        ASSERT_TRUE(made.open(dir.file("abandoned")));
        ASSERT_TRUE(made.write("part"));
        ASSERT_TRUE(kept.open(dir.file("new")));
        ASSERT_TRUE(kept.write("part"));
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new", "old", "sub"}));
    EXPECT_EQ(dir.read("new"), "made");
}

TEST(KitOutput, RefusesAnInputAnOutputTwiceAFolderAndAnExistingNameToKeep) {
    test::TempDir dir;
    dir.write("input", "precious");
    ASSERT_EQ(link(dir.file("input").c_str(), dir.file("second-name").c_str()), 0);
    fs::create_directory(dir.file("folder"));
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    const test::RunResult r = as_program([&] {
        kit::note_input(dir.file("input"));
        kit::Output first;
        if (!first.open(dir.file("out"))) std::printf("first: %s\n", first.why().c_str());
        const auto refused = [&](const std::string& name, kit::Output::Existing existing) {
            kit::Output o;
            if (o.open(dir.file(name), existing)) return std::string("opened");
            return o.why() + (o.error() != 0 ? " (errno)" : "");
        };
        for (const char* name : {"input", "second-name", "out", "folder"})
            std::printf("%s: %s\n", name, refused(name, kit::Output::Existing::replace).c_str());
        for (const char* name : {"out", "dangling"})
            std::printf("keep %s: %s\n", name, refused(name, kit::Output::Existing::keep).c_str());
        return kit::Exit::success;
    });
    EXPECT_EQ(r.out,
              "input: it is one of the inputs of this run\n"
              "second-name: it is one of the inputs of this run\n"
              "out: it is already an output of this run\n"
              "folder: Is a directory (errno)\n"
              "keep out: File exists (errno)\n"
              "keep dangling: File exists (errno)\n");
    EXPECT_EQ(dir.read("input"), "precious");
    // The first output was never committed: what it made went with it.
    EXPECT_FALSE(dir.exists("out"));
}

// In a folder that other users can write to, a link is never followed and a
// file of another user is left alone; a new name is made there safely.
TEST(KitOutput, InAFolderOthersCanWriteToPlantedLinksAndFilesAreRefused) {
    REQUIRE_SECOND_USER();
    test::TempDir dir;
    dir.write("victim", "root's");
    fs::create_directory(dir.file("shared"));
    chmod(dir.file("shared").c_str(), 01777);
    const auto plant = [&](const std::string& name, const std::function<int(const char*)>& make) {
        const std::string path = dir.file("shared/" + name);
        ASSERT_EQ(make(path.c_str()), 0) << name;
        ASSERT_EQ(lchown(path.c_str(), test::second_uid, test::second_gid), 0);
    };
    plant("link", [&](const char* p) { return symlink(dir.file("victim").c_str(), p); });
    plant("dangling", [&](const char* p) { return symlink(dir.file("made-by-link").c_str(), p); });
    plant("theirs", [&](const char* p) {
        test::write_file(p, "theirs");
        return 0;
    });
    plant("fifo", [](const char* p) { return mkfifo(p, 0666); });
    // A link of this user's own in its folder that leads into the shared
    // folder: the planted link there is refused all the same.
    ASSERT_EQ(symlink("shared/link", dir.file("mine").c_str()), 0);
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"shared/link", "it is a link, in a folder that other users can write to"},
        {"shared/dangling", "it is a link, in a folder that other users can write to"},
        {"mine", "it is a link, in a folder that other users can write to"},
        {"shared/theirs", "it is not this user's own file, in a folder that other users can write to"},
        {"shared/fifo", "it is not this user's own file, in a folder that other users can write to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(kit::write_file(dir.file(c.name), "written", why));
        EXPECT_EQ(why, c.why);
    }
    EXPECT_EQ(dir.read("victim"), "root's");
    EXPECT_EQ(dir.read("shared/theirs"), "theirs");
    EXPECT_FALSE(dir.exists("made-by-link"));
    EXPECT_EQ(names_in(dir.file("shared")), (std::vector<std::string>{"dangling", "fifo", "link", "theirs"}));
    std::string why;
    EXPECT_TRUE(kit::write_file(dir.file("shared/new"), "mine", why)) << why;
    EXPECT_EQ(dir.read("shared/new"), "mine");
}

// Two runs on one output: the second is refused at its open, whatever it
// waits for; a user who can only read the file, and holds a read lock on
// it, stops nothing.
TEST(KitOutput, AnotherRunHoldingTheTargetRefusesItAReaderDoesNot) {
    test::TempDir dir;
    dir.write("out", "before");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t first = fork();
    if (first == 0) {
        kit::Output o;
        char c = o.open(dir.file("out")) ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
        n = read(go[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    kit::Output second;
    EXPECT_FALSE(second.open(dir.file("out")));
    EXPECT_EQ(second.why(), "another run is writing it");
    EXPECT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(dir.read("out"), "before");

    // A reader's locks: a read lock of its open file, and flock.
    const int reader = open(dir.file("out").c_str(), O_RDONLY);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(reader, F_OFD_SETLK, &lock), 0);
    const int flocker = open(dir.file("out").c_str(), O_RDONLY);
    ASSERT_EQ(flock(flocker, LOCK_EX), 0);
    std::string why;
    EXPECT_TRUE(kit::write_file(dir.file("out"), "after", why)) << why;
    EXPECT_EQ(dir.read("out"), "after");
    close(reader);
    close(flocker);
    for (int fd : {ready[0], go[1]}) close(fd);
}

// A run that brings its output up to date as it goes: every checkpoint puts
// a whole version in place, and the name stays claimed by the run all along,
// whatever version it stands for; a run that then ends, however, leaves the
// last version.
TEST(KitOutput, ACheckpointPutsAVersionInPlaceAndTheTargetStaysClaimed) {
    test::TempDir dir;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t first = fork();
    if (first == 0) {
        kit::Output o;
        bool ok = o.open(dir.file("out"));
        for (const char* version : {"one\n", "two\n"}) {
            ok = ok && o.write(version) && o.checkpoint();
            char c = ok ? 'y' : 'n';
            [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
            n = read(go[0], &c, 1);
        }
        _exit(0);  // no commit: the last version stays
    }
    close(ready[1]);
    close(go[0]);
    for (const char* version : {"one\n", "two\n"}) {
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        EXPECT_EQ(dir.read("out"), version);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out"}));
        kit::Output second;
        EXPECT_FALSE(second.open(dir.file("out"))) << version;
        EXPECT_EQ(second.why(), "another run is writing it");
        EXPECT_EQ(write(go[1], "x", 1), 1);
    }
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(dir.read("out"), "two\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out"}));
    for (int fd : {ready[0], go[1]}) close(fd);

    // A commit with nothing written since the last checkpoint keeps it.
    kit::Output o;
    ASSERT_TRUE(o.open(dir.file("new")));
    EXPECT_TRUE(o.write("kept") && o.checkpoint());
    EXPECT_TRUE(o.commit());
    EXPECT_EQ(dir.read("new"), "kept");
}

// A device, a pipe and a descriptor's name are written directly and never
// removed, a failure included.
TEST(KitOutput, DevicesPipesAndDescriptorsAreWrittenDirectlyAndNeverRemoved) {
    test::TempDir dir;
    ASSERT_EQ(symlink("/dev/full", dir.file("full-link").c_str()), 0);
    std::string why;
    EXPECT_FALSE(kit::write_file(dir.file("full-link"), "x", why));
    EXPECT_EQ(why, "No space left on device");
    EXPECT_TRUE(fs::is_symlink(dir.file("full-link")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    if (geteuid() == 0) {
        ASSERT_EQ(mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        EXPECT_FALSE(kit::write_file(dir.file("full"), "x", why));
        EXPECT_EQ(why, "No space left on device");
        EXPECT_TRUE(fs::is_character_file(dir.file("full")));
    }
    // /dev/stdout: this process's standard output as it stands, so that what
    // the program printed before stays before.
    const test::RunResult r = as_program([&] {
        std::printf("printed\n");
        std::fflush(stdout);
        std::string w;
        if (!kit::write_file("/dev/stdout", "through the name\n", w)) std::printf("refused: %s\n", w.c_str());
        return kit::Exit::success;
    });
    EXPECT_EQ(r.out, "printed\nthrough the name\n");
    EXPECT_EQ(r.code, 0) << r.err;

    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        const int fd = open(dir.file("fifo").c_str(), O_RDONLY);
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        _exit(n == 5 && std::string(buf, 5) == "piped" ? 0 : 1);
    }
    EXPECT_TRUE(kit::write_file(dir.file("fifo"), "piped", why)) << why;
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(status, 0);
    std::vector<std::string> left{"fifo", "full", "full-link"};
    if (geteuid() != 0) left.erase(left.begin() + 1);
    EXPECT_EQ(names_in(dir.path()), left);
}

TEST(KitOutput, OnAFullDiskTheOldFileStaysWholeAndNoPartIsLeft) {
    REQUIRE_MOUNT_NAMESPACE();
    test::TempDir mount_point;
    const test::RunResult r = test::with_tmpfs(mount_point.path(), "size=64k", [&] {
        const std::string old = mount_point.path() + "/out";
        test::write_file(old, "the old file\n");
        test::fill_up(mount_point.path(), 0);
        std::string why;
        const bool written = kit::write_file(old, std::string(20000, 'x'), why);
        std::printf("%d %s | %s |", written, why.c_str(), test::read_file(old).c_str());
        for (const std::string& name : names_in(mount_point.path())) std::printf(" %s", name.c_str());
    });
    EXPECT_EQ(r.out, "0 No space left on device | the old file\n | filler out");
}

// ---------------------------------------------------------------------------
// Folders and reads

TEST(KitFiles, TemporaryFoldersGoWholeAndTheirLinksAreNotFollowed) {
    test::TempDir dir, scratch;
    fs::create_directory(dir.file("outside"));
    dir.write("outside/kept", "kept");
    setenv("TMPDIR", scratch.path().c_str(), 1);
    {
        kit::TempFolder t;
        std::string why;
        ASSERT_TRUE(t.make("kit", why)) << why;
        const std::string inner = t.make_inside("job", why);
        ASSERT_FALSE(inner.empty()) << why;
        fs::create_directories(inner + "/deep/deeper");
        test::write_file(inner + "/deep/deeper/file", "x");
        ASSERT_EQ(symlink(dir.file("outside").c_str(), (inner + "/link").c_str()), 0);
        EXPECT_TRUE(kit::write_scratch(inner + "/SOUKO.DAT", "scratch"));
        EXPECT_FALSE(kit::write_scratch(inner + "/SOUKO.DAT", "again"));  // never over a name there
    }
    unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    EXPECT_EQ(dir.read("outside/kept"), "kept");
}

TEST(KitFiles, FoldersAreMadeWithTheirParentsAndNoPlantedLinkIsFollowed) {
    test::TempDir dir;
    std::string why;
    ASSERT_TRUE(kit::make_folders(dir.file("a/b/c"), why)) << why;
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    ASSERT_TRUE(kit::make_folders(dir.file("a/b/c"), why)) << why;  // there already
    dir.write("file", "");
    EXPECT_FALSE(kit::make_folders(dir.file("file/d"), why));
    EXPECT_EQ(why, "Not a directory");

    fs::create_directory(dir.file("shared"));
    chmod(dir.file("shared").c_str(), 01777);
    fs::create_directory(dir.file("roots"));
    ASSERT_EQ(symlink(dir.file("roots").c_str(), dir.file("shared/planted").c_str()), 0);
    EXPECT_FALSE(kit::make_folders(dir.file("shared/planted/keep"), why));
    EXPECT_EQ(why, "it is a link, in a folder that other users can write to");
    EXPECT_TRUE(fs::is_empty(dir.file("roots")));
}

TEST(KitFiles, ABoundedReadTakesOnlyARegularFileWithinItsSize) {
    test::TempDir dir;
    dir.write("small", "12345");
    ASSERT_EQ(symlink("small", dir.file("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string bytes, why;
    EXPECT_TRUE(kit::read_regular(dir.file("small"), 5, bytes, why)) << why;
    EXPECT_EQ(bytes, "12345");
    const struct {
        const char* name;
        std::size_t max;
        const char* why;
    } refused[] = {
        {"small", 4, "larger than 4 bytes"},
        {"link", 100, "Too many levels of symbolic links"},
        {"fifo", 100, "not a regular file"},  // at once, with no writer
        {"missing", 100, "No such file or directory"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(kit::read_regular(dir.file(c.name), c.max, bytes, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Children

TEST(KitChild, RunsInItsFolderWithItsOutputInFilesThereAndNothingOnInput) {
    test::TempDir dir;
    kit::ChildSetup setup;
    setup.program = "/bin/sh";
    setup.args = {"-c", "pwd; echo err >&2; cat; trap; echo end"};
    setup.dir = dir.path();
    setup.out = "out.txt";
    kit::Ended ended;
    int error = 0;
    // Output and error share the file unless error has one of its own; no
    // signal is ignored, whatever this program ignores.
    signal(SIGINT, SIG_IGN);
    ASSERT_TRUE(kit::run_child(setup, ended, error)) << error;
    signal(SIGINT, SIG_DFL);
    EXPECT_EQ(ended.code, 0);
    EXPECT_EQ(dir.read("out.txt"), dir.path() + "\nerr\nend\n");

    setup.args = {"-c", "echo out; echo err >&2; exit 3"};
    setup.err = "err.txt";
    ASSERT_TRUE(kit::run_child(setup, ended, error));
    EXPECT_EQ(ended.code, 3);
    EXPECT_EQ(dir.read("out.txt"), "out\n");
    EXPECT_EQ(dir.read("err.txt"), "err\n");

    // A child that cannot start is told at once.
    setup.program = dir.file("no-such-program");
    EXPECT_FALSE(kit::run_child(setup, ended, error));
    EXPECT_EQ(error, ENOENT);
    setup.program = "/bin/true";
    setup.dir = dir.file("no-such-folder");
    EXPECT_FALSE(kit::run_child(setup, ended, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(KitChild, OwnGroupCpuLimitAndNoChildOutlivesItsObject) {
    test::TempDir dir;
    kit::ChildSetup setup;
    setup.program = "/bin/sh";
    setup.dir = dir.path();
    setup.out = "out.txt";
    setup.cpu_seconds = 1;
    // The child leads a group of its own, and a loop that never ends is
    // stopped by SIGXCPU after a second of CPU time.
    setup.args = {"-c", "cut -d' ' -f5 /proc/$$/stat; while :; do :; done"};
    kit::Child child;
    int error = 0;
    ASSERT_TRUE(child.start(setup, error));
    const pid_t pid = child.pid();
    const kit::Ended& ended = child.wait();
    EXPECT_EQ(ended.code, 128 + SIGXCPU);
    EXPECT_EQ(ended.signal, SIGXCPU);
    EXPECT_GT(ended.cpu_seconds, 0.3);  // its CPU time reported, as the kernel samples it
    EXPECT_EQ(dir.read("out.txt"), std::to_string(pid) + "\n");

    // What it starts in its group goes with it: the child and its own
    // child, when the object goes.
    setup.cpu_seconds = 0;
    setup.args = {"-c", "sleep 100 & echo $!; wait"};
    pid_t grandchild = 0, leader = 0;
    {
        kit::Child c;
        ASSERT_TRUE(c.start(setup, error));
        leader = c.pid();
        for (int i = 0; i < 500 && dir.read("out.txt").empty(); ++i) usleep(10000);
        grandchild = std::atoi(dir.read("out.txt").c_str());
        ASSERT_GT(grandchild, 0);
        EXPECT_FALSE(c.poll());
    }
    EXPECT_FALSE(test::process_alive(leader));
    for (int i = 0; i < 100 && test::process_alive(grandchild); ++i) usleep(10000);
    EXPECT_FALSE(test::process_alive(grandchild));
}

/// Starts a child that sleeps in a temporary folder, prints its pid and the
/// folder, then does what end does.
test::RunResult program_with_child(const std::function<void()>& end, const kit::Program& p = program) {
    return as_program(
        [&] {
            kit::TempFolder folder;
            std::string why;
            if (!folder.make("kit", why)) kit::fail(kit::Exit::trouble, why);
            kit::Child child;
            kit::ChildSetup setup;
            setup.program = "/bin/sleep";
            setup.args = {"100"};
            setup.dir = folder.path();
            int error = 0;
            if (!child.start(setup, error)) kit::fail(kit::Exit::trouble, kit::error_text(error));
            std::printf("%d %s\n", child.pid(), folder.path().c_str());
            std::fflush(stdout);
            end();
            return kit::Exit::success;
        },
        p);
}

TEST(KitChild, TheFatalPathAndEveryEndingSignalEndTheChildrenAndRemoveTheFolders) {
    test::TempDir scratch;
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const struct {
        const char* what;
        std::function<void()> end;
        int code;
        const char* err;
    } cases[] = {
        {"fatal", [] { kit::fail(kit::Exit::trouble, "gave up"); }, 2, "kit-test: gave up\n"},
        {"SIGTERM", [] { raise(SIGTERM); }, 128 + SIGTERM, ""},
        {"SIGPIPE", [] { raise(SIGPIPE); }, 128 + SIGPIPE, ""},
        {"SIGUSR1", [] { raise(SIGUSR1); }, 128 + SIGUSR1, ""},
        {"SIGALRM",
         [] {
             alarm(1);
             pause();
         },
         128 + SIGALRM, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = program_with_child(c.end);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        const pid_t pid = std::atoi(r.out.c_str());
        ASSERT_GT(pid, 0) << r.out;
        EXPECT_FALSE(test::process_alive(pid));
        EXPECT_TRUE(fs::is_empty(scratch.path()));
    }
    unsetenv("TMPDIR");
}

TEST(KitChild, APollingProgramStopsWhereItAsksAndASecondSignalEndsItAtOnce) {
    test::TempDir scratch;
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const test::RunResult asked = program_with_child(
        [] {
            raise(SIGTERM);
            std::printf("stopping %d\n", kit::stopping());
        },
        polling);
    EXPECT_EQ(asked.code, 128 + SIGTERM);
    EXPECT_NE(asked.out.find("\nstopping 15\n"), std::string::npos) << asked.out;
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    const test::RunResult twice = program_with_child(
        [] {
            raise(SIGINT);
            raise(SIGHUP);
            std::printf("not reached\n");
        },
        polling);
    EXPECT_EQ(twice.code, 128 + SIGHUP);
    EXPECT_EQ(twice.out.find("not reached"), std::string::npos);
    EXPECT_FALSE(test::process_alive(std::atoi(twice.out.c_str())));
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    // A program that tells a stop by its exit code ends with that code, its
    // child and folder gone all the same; a second signal still ends it.
    const kit::Program by_code{"kit-test", "the help\n", nullptr, true, true};
    const test::RunResult told = program_with_child(
        [] {
            raise(SIGTERM);
            std::printf("stopping %d\n", kit::stopping());
        },
        by_code);
    EXPECT_EQ(told.code, 0);
    EXPECT_NE(told.out.find("\nstopping 15\n"), std::string::npos) << told.out;
    EXPECT_FALSE(test::process_alive(std::atoi(told.out.c_str())));
    const test::RunResult told_twice = program_with_child(
        [] {
            raise(SIGINT);
            raise(SIGHUP);
        },
        by_code);
    EXPECT_EQ(told_twice.code, 128 + SIGHUP);
    EXPECT_FALSE(test::process_alive(std::atoi(told_twice.out.c_str())));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    unsetenv("TMPDIR");
}

// SIGKILL leaves the program no time: the keeper ends its children and
// removes their folder.
TEST(KitChild, TheKeeperEndsTheChildrenOfAProgramKilledOutright) {
    test::TempDir scratch;
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const test::RunResult r = as_program([] {
        kit::TempFolder folder;
        std::string why;
        if (!folder.make("kit", why) || !kit::keep_after_end(folder, why)) kit::fail(kit::Exit::trouble, why);
        kit::Child child;
        kit::ChildSetup setup;
        setup.program = "/bin/sleep";
        setup.args = {"100"};
        setup.dir = folder.make_inside("job", why);
        int error = 0;
        if (!child.start(setup, error)) kit::fail(kit::Exit::trouble, kit::error_text(error));
        std::printf("%d\n", child.pid());
        std::fflush(stdout);
        raise(SIGKILL);
        return kit::Exit::success;
    });
    unsetenv("TMPDIR");
    EXPECT_EQ(r.code, 128 + SIGKILL);
    const pid_t pid = std::atoi(r.out.c_str());
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 200 && (test::process_alive(pid) || !fs::is_empty(scratch.path())); ++i)
        usleep(10000);
    EXPECT_FALSE(test::process_alive(pid));
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// ---------------------------------------------------------------------------
// The end of a program

TEST(KitProgram, OutputThatCannotBeWrittenIsAFailureAndLimitsEndWithAMessage) {
    const test::RunResult full = as_program([] {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, STDOUT_FILENO);
        std::printf("lost\n");
        return kit::Exit::success;
    });
    EXPECT_EQ(full.code, 2);
    EXPECT_EQ(full.err, "kit-test: cannot write to standard output: No space left on device\n");

    // A file size limit fails the write; the program is not ended by SIGXFSZ.
    test::TempDir dir;
    const test::RunResult limited = as_program([&] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        std::string why;
        if (!kit::write_file(dir.file("out"), "bytes", why))
            kit::fail(kit::Exit::trouble, "cannot write out: " + why);
        return kit::Exit::success;
    });
    EXPECT_EQ(limited.code, 2);
    EXPECT_EQ(limited.err, "kit-test: cannot write out: File too large\n");
    EXPECT_FALSE(dir.exists("out"));

    const test::RunResult memory = as_program([]() -> kit::Exit { throw std::bad_alloc(); });
    EXPECT_EQ(memory.code, 2);
    EXPECT_EQ(memory.err, "kit-test: out of memory\n");
}

}  // namespace
