// The solver's files under hostile conditions, each made real: links and
// other files planted at the node file's path, by this user or another;
// two runs at once; no thread for the search's stack; ending signals; file
// size limits that fall on node boundaries; a trace file on a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "deadlock/deadlock.h"
#include "deadlock_fixtures.h"
#include "machine.h"
#include "run_texts.h"
#include "support.h"

namespace {

const char* const big_node_file = SOUKO_FIXTURES "/long/big-node-file.dat";

std::string expected_end(const std::string& tail_utf8) {
    return test::banner() + test::file_line() + test::sjis(tail_utf8);
}

using test::fill_up;
using test::with_tmpfs;

/// True when the two files hold the same bytes; read piece by piece, for
/// node files of hundreds of megabytes.
bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
        if (fa.gcount() == 0) return true;
    }
}

bool is_link(const std::string& path) {
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
}

// ---------------------------------------------------------------------------
// What stands at the node file's path

const std::string cannot_open = "作業用ファイルが開けません。";

// A link (to a file, dangling or to a folder), a FIFO or a folder at the
// node file's path is refused before a byte is written: what a link points
// to is untouched, and nothing is made where a dangling link points.
TEST(NodeFileOpen, ALinkAFifoOrAFolderAtItsPathIsRefused) {
    const struct {
        const char* what;
        std::function<void(const test::TempDir&)> plant;
    } cases[] = {
        {"a link to a file",
         [](const test::TempDir& d) { ASSERT_EQ(symlink("victim", d.file("souko.tmp").c_str()), 0); }},
        {"a dangling link",
         [](const test::TempDir& d) { ASSERT_EQ(symlink("made", d.file("souko.tmp").c_str()), 0); }},
        {"a link to a folder",
         [](const test::TempDir& d) {
             std::filesystem::create_directory(d.file("folder"));
             ASSERT_EQ(symlink("folder", d.file("souko.tmp").c_str()), 0);
         }},
        {"a FIFO", [](const test::TempDir& d) { ASSERT_EQ(mkfifo(d.file("souko.tmp").c_str(), 0666), 0); }},
        {"a folder", [](const test::TempDir& d) { std::filesystem::create_directory(d.file("souko.tmp")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.write("SOUKO.DAT", test::one_push_puzzle());
        dir.write("victim", "precious");
        c.plant(dir);
        const test::RunResult run = test::run_souko(dir.path());
        EXPECT_EQ(run.code, 5);
        EXPECT_EQ(run.out, expected_end(cannot_open));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read("victim"), "precious");
        EXPECT_FALSE(dir.exists("made"));
        if (dir.exists("folder")) {
            EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
        }
    }
}

TEST(NodeFileOpen, ADeviceAtItsPathIsRefused) {
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::one_push_puzzle());
    // The device of /dev/null.
    if (mknod(dir.file("souko.tmp").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
    const test::RunResult run = test::run_souko(dir.path());
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.out, expected_end(cannot_open));
}

// In a folder that other users can write to, a file at the node file's path
// may have been planted there: it is taken only when it belongs to the user
// of the run and has no other name. In a folder that no one else can write
// to, whatever the run's user may write is taken.
TEST(NodeFileOpen, InAFolderOthersCanWriteToOnlyTheRunsOwnFileIsTaken) {
    REQUIRE_SECOND_USER();
    const std::string old_nodes(100, '\x11');
    const struct {
        const char* what;
        mode_t folder;       ///< mode of the folder of the node file
        bool run_as_other;   ///< the run is the second user's
        bool file_is_other;  ///< souko.tmp belongs to the second user
        bool hard_link;      ///< souko.tmp has a second name
        bool taken;
    } cases[] = {
        {"another user's file, shared folder", 01777, false, true, false, false},
        {"root's file, run by another user", 01777, true, false, false, false},
        {"own file with a second name", 01777, false, false, true, false},
        {"own file, shared folder", 01777, false, false, false, true},
        {"another user's file, own folder", 0755, false, true, false, true},
        {"another user's file, group-writable folder", 0775, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string folder = dir.file("shared");
        std::filesystem::create_directory(folder);
        ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
        dir.write("SOUKO.DAT", test::one_push_puzzle());
        dir.write("shared/souko.tmp", old_nodes);
        // Writable by anyone: only the refusal keeps the run off it.
        ASSERT_EQ(chmod(dir.file("shared/souko.tmp").c_str(), 0666), 0);
        if (c.file_is_other) {
            ASSERT_EQ(chown(dir.file("shared/souko.tmp").c_str(), test::second_uid, test::second_gid), 0);
        }
        if (c.hard_link) {
            ASSERT_EQ(link(dir.file("shared/souko.tmp").c_str(), dir.file("other-name").c_str()), 0);
        }
        const std::string trace = folder + "/TRACE.DAT";
        const test::RunResult run =
            test::run_souko_prepared(dir.path(), {"-w" + trace, "-t" + folder + "/"}, [&] {
                if (c.run_as_other) test::become_user();
            });
        const std::string names = test::file_line("SOUKO.DAT", trace);
        if (c.taken) {
            EXPECT_EQ(run.code, 0);
            EXPECT_EQ(run.out, test::banner() + names + test::solved_text(1));
            EXPECT_NE(dir.read("shared/souko.tmp"), old_nodes);
        } else {
            EXPECT_EQ(run.code, 5);
            EXPECT_EQ(run.out, test::banner() + names + test::sjis(cannot_open));
            EXPECT_EQ(dir.read("shared/souko.tmp"), old_nodes);
        }
        EXPECT_EQ(run.err, "");
    }
}

// The fault as it was seen: in a shared sticky folder, another user plants a
// link to a file that only root may read, and a run by root names the folder.
TEST(NodeFileOpen, AnotherUsersLinkInASharedFolderLeadsNowhere) {
    REQUIRE_SECOND_USER();
    test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.file("shared");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    dir.write("SOUKO.DAT", test::one_push_puzzle());
    dir.write("root-only", "secret");
    ASSERT_EQ(chmod(dir.file("root-only").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("root-only").c_str(), (folder + "/souko.tmp").c_str()), 0);
    ASSERT_EQ(lchown((folder + "/souko.tmp").c_str(), test::second_uid, test::second_gid), 0);

    const test::RunResult run = test::run_souko(dir.path(), {"-t" + folder + "/"});
    EXPECT_EQ(run.code, 5);
    EXPECT_EQ(run.out, expected_end(cannot_open));
    EXPECT_EQ(dir.read("root-only"), "secret");
    EXPECT_TRUE(is_link(folder + "/souko.tmp"));
}

// ---------------------------------------------------------------------------
// What stands at the trace file's path

const std::string cannot_make_trace = "TRACE.DATが作れません。 原因を調べてください。\n";

/// A folder with a shared folder in it (mode 01777 unless told), the puzzle
/// beside it, and a file of root's that only root may read.
struct SharedFolder {
    test::TempDir dir;
    std::string shared = dir.file("shared");
    explicit SharedFolder(mode_t mode = 01777) {
        EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
        std::filesystem::create_directory(shared);
        EXPECT_EQ(chmod(shared.c_str(), mode), 0);
        dir.write("SOUKO.DAT", test::one_push_puzzle());
        dir.write("victim", "precious");
        EXPECT_EQ(chmod(dir.file("victim").c_str(), 0600), 0);
    }
    /// Makes path a link to target that belongs to user.
    void link(const std::string& target, const std::string& path, uid_t user) const {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        ASSERT_EQ(lchown(path.c_str(), user, user), 0);
    }
};

/// Runs the solver in dir as prepared; a run that waits on a FIFO is ended
/// by SIGALRM after 20 s instead of holding the test.
test::RunResult run_guarded(const std::string& dir, const std::vector<std::string>& args,
                            const std::function<void()>& prepare = {}) {
    return test::run_souko_prepared(dir, args, [&] {
        if (prepare) prepare();
        alarm(20);
    });
}

// In a folder that other users can write to, the trace file takes the node
// file's rule: no link is followed, whoever made it, a FIFO does not hold
// the run, and only the run's user's own regular file with a single name
// is taken. Anything else is refused before a byte is written, as a trace
// file that cannot be made: what a link points to is untouched. In a folder
// that no one else can write to, the user's own link leads where it points.
TEST(TraceFileOpen, InAFolderOthersCanWriteToOnlyTheRunsOwnFileIsTaken) {
    REQUIRE_SECOND_USER();
    const uid_t other = test::second_uid;
    // Writable by anyone: only the refusal keeps the run off it.
    const auto others_file = [&](const SharedFolder&, const std::string& t) {
        test::write_file(t, "theirs");
        ASSERT_EQ(chown(t.c_str(), other, other), 0);
        ASSERT_EQ(chmod(t.c_str(), 0666), 0);
    };
    const struct {
        const char* what;
        mode_t folder;
        std::function<void(const SharedFolder&, const std::string&)> plant;
        bool taken;
    } cases[] = {
        {"another user's link to root's file", 01777,
         [&](const SharedFolder& f, const std::string& t) { f.link(f.dir.file("victim"), t, other); }, false},
        {"root's own link", 01777,
         [&](const SharedFolder& f, const std::string& t) { f.link(f.dir.file("victim"), t, 0); }, false},
        {"another user's dangling link", 01777,
         [&](const SharedFolder& f, const std::string& t) { f.link(f.dir.file("made"), t, other); }, false},
        {"another user's FIFO", 01777,
         [&](const SharedFolder&, const std::string& t) {
             ASSERT_EQ(mkfifo(t.c_str(), 0666), 0);
             ASSERT_EQ(lchown(t.c_str(), other, other), 0);
         },
         false},
        {"another user's file", 01777, others_file, false},
        {"another user's file, group-writable folder", 0775, others_file, false},
        {"own file with a second name", 01777,
         [&](const SharedFolder& f, const std::string& t) {
             test::write_file(t, "mine");
             ASSERT_EQ(link(t.c_str(), f.dir.file("second-name").c_str()), 0);
         },
         false},
        {"own file", 01777, [&](const SharedFolder&, const std::string& t) { test::write_file(t, "mine"); },
         true},
        {"nothing", 01777, [](const SharedFolder&, const std::string&) {}, true},
        {"another user's file, own folder", 0755,
         [&](const SharedFolder&, const std::string& t) {
             test::write_file(t, "theirs");
             ASSERT_EQ(chown(t.c_str(), other, other), 0);
         },
         true},
        {"own link, own folder", 0755,
         [&](const SharedFolder& f, const std::string& t) { f.link(f.dir.file("victim"), t, 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SharedFolder f(c.folder);
        const std::string trace = f.shared + "/TRACE.DAT";
        c.plant(f, trace);
        const std::filesystem::file_status before = std::filesystem::symlink_status(trace);
        const std::string old = std::filesystem::is_regular_file(before) ? test::read_file(trace) : "";
        const test::RunResult run = run_guarded(f.dir.path(), {"-w" + trace});
        EXPECT_EQ(run.err, "");
        if (c.taken) {
            EXPECT_EQ(run.code, 0);
            EXPECT_EQ(run.out, test::banner() + test::file_line("SOUKO.DAT", trace) + test::solved_text(1));
            EXPECT_EQ(test::read_file(trace), "1\r\n");
        } else {
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.out, test::banner() + test::sjis(cannot_make_trace));
            EXPECT_EQ(f.dir.read("victim"), "precious");
            EXPECT_FALSE(f.dir.exists("made"));
            EXPECT_EQ(std::filesystem::symlink_status(trace).type(), before.type());
            if (std::filesystem::is_regular_file(before)) {
                EXPECT_EQ(test::read_file(trace), old);
            }
        }
    }
}

// A link in a folder that only root can write to, such as the system's own
// /dev/stdout, leads where it points for every user: root is trusted as the
// system itself is. Here another user's run writes its solution through
// root's link to a file of that user's.
TEST(TraceFileOpen, ALinkInAFolderOnlyRootCanWriteToIsFollowedForEveryUser) {
    REQUIRE_SECOND_USER();
    test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("SOUKO.DAT", test::one_push_puzzle());
    dir.write("target", "old moves");
    ASSERT_EQ(chown(dir.file("target").c_str(), test::second_uid, test::second_gid), 0);
    std::filesystem::create_directory(dir.file("system"));
    ASSERT_EQ(chmod(dir.file("system").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("system/out").c_str()), 0);
    const std::string trace = dir.file("system/out");
    const test::RunResult run =
        test::run_souko_prepared(dir.path(), {"-w" + trace}, [] { test::become_user(); });
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, test::banner() + test::file_line("SOUKO.DAT", trace) + test::solved_text(1));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("target"), "1\r\n");
}

// ---------------------------------------------------------------------------
// Folders on the way

// The folders that -t and -w name are reached without following a link
// that another user could have planted: one that stands in a folder others
// can write to and belongs to neither the run's user nor root. A run through
// such a link is refused as when the folder cannot be opened, and nothing is
// made or cut in the folder it leads to. Root's own links, and links in a
// folder that no one else can write to, lead where they point; a chain of
// links is followed only as far as each of them may be.
TEST(FoldersOnTheWay, NoLinkThatAnotherUserPlantedIsFollowed) {
    REQUIRE_SECOND_USER();
    const uid_t other = test::second_uid;
    const struct {
        const char* what;
        mode_t folder;             ///< of the folder the link stands in
        uid_t owner;               ///< of the link "work"
        bool through_second_link;  ///< work leads to another link, the second user's, in the same folder
        bool followed;
    } cases[] = {
        {"another user's link, shared folder", 01777, other, false, false},
        {"another user's link, world-writable folder", 0777, other, false, false},
        {"root's link, shared folder", 01777, 0, false, true},
        {"root's link to another user's link", 01777, 0, true, false},
        {"another user's link, own folder", 0755, other, false, true},
    };
    for (const auto& c : cases) {
        for (const bool node_file : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (node_file ? ", -t" : ", -w"));
            const SharedFolder f(c.folder);
            const std::string roots = f.dir.file("roots");
            std::filesystem::create_directory(roots);
            test::write_file(roots + "/souko.tmp", "old nodes");
            test::write_file(roots + "/TRACE.DAT", "old moves");
            if (c.through_second_link) {
                f.link(roots, f.shared + "/inner", other);
                f.link(f.shared + "/inner", f.shared + "/work", c.owner);
            } else {
                f.link(roots, f.shared + "/work", c.owner);
            }
            const std::string via = f.shared + "/work/";
            const std::vector<std::string> args = node_file
                                                      ? std::vector<std::string>{"-t" + via}
                                                      : std::vector<std::string>{"-w" + via + "TRACE.DAT"};
            const test::RunResult run = test::run_souko(f.dir.path(), args);
            EXPECT_EQ(run.err, "");
            const std::string names =
                test::file_line("SOUKO.DAT", node_file ? "TRACE.DAT" : via + "TRACE.DAT");
            if (c.followed) {
                EXPECT_EQ(run.code, 0);
                EXPECT_EQ(run.out, test::banner() + names + test::solved_text(1));
                EXPECT_EQ(test::read_file(roots + (node_file ? "/TRACE.DAT" : "/souko.tmp")),
                          node_file ? "old moves" : "old nodes");
                EXPECT_NE(test::read_file(roots + (node_file ? "/souko.tmp" : "/TRACE.DAT")),
                          node_file ? "old nodes" : "old moves");
            } else if (node_file) {
                EXPECT_EQ(run.code, 5);
                EXPECT_EQ(run.out, test::banner() + names + test::sjis(cannot_open));
            } else {
                EXPECT_EQ(run.code, 1);
                EXPECT_EQ(run.out, test::banner() + test::sjis(cannot_make_trace));
            }
            if (!c.followed) {
                EXPECT_EQ(test::files_in(roots), (std::vector<std::string>{"TRACE.DAT", "souko.tmp"}));
                EXPECT_EQ(test::read_file(roots + "/souko.tmp"), "old nodes");
                EXPECT_EQ(test::read_file(roots + "/TRACE.DAT"), "old moves");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Two runs at once

std::string trace_in_use(const std::string& name) {
    return test::sjis("出力ファイル（" + name +
                      "）はほかの解析で使用中です。 終わるのを待つか、かえてください。\n");
}
std::string node_file_in_use(const std::string& name) {
    return test::sjis("作業用ファイル（" + name +
                      "）はほかの解析で使用中です。 終わるのを待つか、かえてください。");
}

// A run holds its trace file and its node file from the moment it opens
// them to its end. A second run that names either is refused at once,
// before it changes that file, and the first run ends as if it had been
// alone: the long-running puzzle, whose node file grows past 200 MiB, is
// run once alone and once with the second runs tried while it searches.
TEST(TwoRuns, ASecondRunNamingAFileInUseIsRefusedAndTheFirstGoesOn) {
    const std::string puzzle = test::read_file(big_node_file);
    test::TempDir alone_dir;
    alone_dir.write("SOUKO.DAT", puzzle);
    const test::RunResult alone = test::run_souko(alone_dir.path());
    ASSERT_EQ(alone.code, 0);

    test::TempDir first_dir, second_dir;
    first_dir.write("SOUKO.DAT", puzzle);
    second_dir.write("SOUKO.DAT", test::one_push_puzzle());
    test::Job first(first_dir.path(), {});
    // The file-name line is written out when the search starts, after both
    // files are open and held. The first run then stands still while the
    // second ones are tried, so that it cannot end before them.
    ASSERT_TRUE(first.read_until(test::file_line()));
    ASSERT_TRUE(first.pause()) << "the first run ended before the second ones were tried";

    const std::string trace = first_dir.file("TRACE.DAT");
    const std::string nodes = first_dir.file("souko.tmp");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::vector<std::string> left;  ///< the second run's folder afterwards
    } cases[] = {
        {"the same trace file",
         {"-w" + trace},
         1,
         test::banner() + trace_in_use(trace),
         {"SOUKO.DAT", "TRACE.DAT"}},
        {"the same node file",
         {"-t" + first_dir.path() + "/"},
         5,
         test::banner() + node_file_in_use(nodes),
         {"SOUKO.DAT", "TRACE.DAT"}},
        {"both",
         {"-w" + trace, "-t" + first_dir.path() + "/"},
         1,
         test::banner() + trace_in_use(trace),
         {"SOUKO.DAT", "TRACE.DAT"}},
        {"its node file as the trace file",
         {"-w" + nodes},
         1,
         test::banner() + trace_in_use(nodes),
         {"SOUKO.DAT", "TRACE.DAT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Refused before anything is cut: the solution of an earlier run
        // stays in the second run's own trace file.
        second_dir.write("TRACE.DAT", "1\r\n");
        const test::RunResult second = test::run_souko(second_dir.path(), c.args);
        EXPECT_EQ(second.code, c.code);
        EXPECT_EQ(second.out, c.out);
        EXPECT_EQ(second.err, "");
        EXPECT_EQ(test::files_in(second_dir.path()), c.left);
        if (second_dir.exists("TRACE.DAT")) {
            EXPECT_EQ(second_dir.read("TRACE.DAT"), "1\r\n");
        }
        std::filesystem::remove(second_dir.file("TRACE.DAT"));
    }
    // Otherwise the refusals above prove nothing.
    EXPECT_TRUE(first.running()) << "the first run ended before the second ones were tried";

    first.resume();
    const test::RunResult end = first.finish();
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.out, alone.out);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(first_dir.read("TRACE.DAT"), "");
    EXPECT_TRUE(same_bytes(nodes, alone_dir.file("souko.tmp"))) << "the node files differ";
}

/// How a reader holds its lock on a file it may only read.
enum class ReaderLockKind { flock_exclusive, flock_shared, open_file_read, process_read };

/// A process of the second user that holds a lock of the kind on each of
/// paths, opened for reading only, until the object goes.
class ReaderLock {
public:
    ReaderLock(const std::vector<std::string>& paths, ReaderLockKind kind) {
        int ready[2];
        if (pipe(ready) != 0) return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            test::become_user();
            char answer = 'y';
            for (const std::string& path : paths) {
                const int fd = open(path.c_str(), O_RDONLY);
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                const bool locked =
                    fd >= 0 && (kind == ReaderLockKind::flock_exclusive  ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                : kind == ReaderLockKind::flock_shared   ? flock(fd, LOCK_SH | LOCK_NB) == 0
                                : kind == ReaderLockKind::open_file_read ? fcntl(fd, F_OFD_SETLK, &lock) == 0
                                                                         : fcntl(fd, F_SETLK, &lock) == 0);
                if (!locked) answer = 'n';
            }
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 'n';
        held_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~ReaderLock() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A user who may only read the run's files cannot stop it, whatever lock
// they hold on them: the run goes on and ends as it does alone, its trace
// and node file at their names. Its own lock is one that only a descriptor
// open for writing can take; where a reader's lock keeps it from the file,
// the run takes a fresh file of its own in that file's place, with the same
// permission bits, and the reader keeps the old one as it was.
TEST(TwoRuns, AUserWhoMayOnlyReadTheFilesCannotStopARun) {
    REQUIRE_SECOND_USER();
    const std::string puzzle = test::three_push_puzzle();
    test::TempDir alone_dir;
    alone_dir.write("SOUKO.DAT", puzzle);
    const test::RunResult alone = test::run_souko(alone_dir.path());
    ASSERT_EQ(alone.code, 0);
    const struct {
        const char* what;
        ReaderLockKind kind;
    } cases[] = {
        {"flock, exclusive", ReaderLockKind::flock_exclusive},
        {"flock, shared", ReaderLockKind::flock_shared},
        {"read lock of the open file", ReaderLockKind::open_file_read},
        {"read lock of the process", ReaderLockKind::process_read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        dir.write("SOUKO.DAT", puzzle);
        // What an earlier run left, readable by everyone.
        dir.write("TRACE.DAT", "old moves");
        dir.write("souko.tmp", "old nodes");
        for (const char* name : {"TRACE.DAT", "souko.tmp"}) ASSERT_EQ(chmod(dir.file(name).c_str(), 0644), 0);
        const ReaderLock reader({dir.file("TRACE.DAT"), dir.file("souko.tmp")}, c.kind);
        ASSERT_TRUE(reader.held());
        const test::RunResult run = test::run_souko(dir.path());
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, alone.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(test::files_in(dir.path()),
                  (std::vector<std::string>{"SOUKO.DAT", "TRACE.DAT", "souko.tmp"}));
        EXPECT_EQ(dir.read("TRACE.DAT"), alone_dir.read("TRACE.DAT"));
        EXPECT_EQ(dir.read("souko.tmp"), alone_dir.read("souko.tmp"));
        for (const char* name : {"TRACE.DAT", "souko.tmp"}) {
            struct stat st {};
            ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        }
    }

    // A trace file named through a link of the user's own keeps the link:
    // the file it leads to, which the reader holds, is written unlocked.
    test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("SOUKO.DAT", puzzle);
    dir.write("moves", "old moves");
    ASSERT_EQ(chmod(dir.file("moves").c_str(), 0644), 0);
    ASSERT_EQ(symlink("moves", dir.file("TRACE.DAT").c_str()), 0);
    const ReaderLock reader({dir.file("moves")}, ReaderLockKind::open_file_read);
    ASSERT_TRUE(reader.held());
    const test::RunResult run = test::run_souko(dir.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, alone.out);
    EXPECT_TRUE(is_link(dir.file("TRACE.DAT")));
    EXPECT_EQ(dir.read("moves"), alone_dir.read("TRACE.DAT"));
}

// A trace file that is a device or a pipe is shared as before: runs side by// A trace file that is a device
// or a pipe is shared as before: runs side by side that write to /dev/null all go on.
TEST(TwoRuns, ATraceFileThatIsADeviceIsShared) {
    test::TempDir first_dir, second_dir;
    first_dir.write("SOUKO.DAT", test::read_file(big_node_file));
    second_dir.write("SOUKO.DAT", test::one_push_puzzle());
    test::Job first(first_dir.path(), {"-w/dev/null"});
    ASSERT_TRUE(first.read_until(test::file_line("SOUKO.DAT", "/dev/null")));
    ASSERT_TRUE(first.pause()) << "the first run ended before the second one was tried";
    const test::RunResult second = test::run_souko(second_dir.path(), {"-w/dev/null"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, test::banner() + test::file_line("SOUKO.DAT", "/dev/null") + test::solved_text(1));
    EXPECT_TRUE(first.running());
    first.signal(SIGKILL);
}

// ---------------------------------------------------------------------------
// The search's stack

/// Sets resource limit to value (RLIM_INFINITY for none), in a child.
void limit(int resource, rlim_t value) {
    const rlimit l{value, value};
    if (setrlimit(resource, &l) != 0) _exit(124);
}

/// Skips the test in the sanitizer build, which cannot run under an
/// address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(SOUKO_SANITIZE)
#define REQUIRE_ADDRESS_SPACE_LIMITS() \
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit"
#else
#define REQUIRE_ADDRESS_SPACE_LIMITS()
#endif

constexpr rlim_t mib = 1 << 20;
constexpr rlim_t no_limit = RLIM_INFINITY;

/// A run of the board of the deepest known recursion of the deadlock test,
/// whose search then fills the box-configuration table: on a stack too small
/// for the recursion it would overflow it.
struct StackCase {
    const char* what;
    rlim_t address_space;  ///< RLIMIT_AS
    rlim_t stack;          ///< RLIMIT_STACK
    bool lone_user;        ///< as a user with no other process, RLIMIT_NPROC 1
    bool runs;             ///< the run goes on, as it does with its thread
};

void expect_stack_cases(std::initializer_list<StackCase> cases) {
    const std::string puzzle = test::puzzle_text(test::deep_board);
    test::TempDir alone_dir;
    alone_dir.write("SOUKO.DAT", puzzle);
    const test::RunResult alone = test::run_souko(alone_dir.path());
    ASSERT_EQ(alone.code, 2);  // the table full
    // Asked here: the child that becomes the user must not ask getpid().
    const unsigned lone_uid = test::lone_uid(), lone_gid = test::lone_gid();
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        dir.write("SOUKO.DAT", puzzle);
        const test::RunResult run = test::run_souko_prepared(dir.path(), {}, [&] {
            // A leak check at the end would need a thread of its own.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            limit(RLIMIT_AS, c.address_space);
            limit(RLIMIT_STACK, c.stack);
            if (c.lone_user) {
                limit(RLIMIT_NPROC, 1);
                test::become_user(lone_uid, lone_gid);
            }
        });
        ASSERT_NE(run.code, 127) << "the program could not start: does user " << lone_uid
                                 << " run a process already?";
        EXPECT_EQ(run.err, "");
        if (c.runs) {
            EXPECT_EQ(run.code, alone.code);
            EXPECT_EQ(run.out, alone.out);
            EXPECT_EQ(dir.read("souko.tmp"), alone_dir.read("souko.tmp"));
        } else {
            EXPECT_EQ(run.code, 5);
            EXPECT_EQ(
                run.out,
                test::banner() +
                    test::sjis("探索用スタック（" + std::to_string(search_stack_size >> 10) +
                               " KB）の確保に失敗しました。 メモリやプロセス数の上限を調べてください。\n"));
            EXPECT_EQ(test::files_in(dir.path()), std::vector<std::string>{"SOUKO.DAT"});
        }
    }
}

// When the thread with the search's large stack cannot be made, the run goes
// on the main stack only when that stack's limit holds as much; otherwise it
// ends before it touches a file, with its message and exit code 5. Here an
// address-space limit leaves no room for the thread's stack, nor for the
// main stack to grow as much.
TEST(SearchStack, AnAddressSpaceTooSmallForTheSearchEndsTheRun) {
    REQUIRE_ADDRESS_SPACE_LIMITS();
    expect_stack_cases({
        {"30 MB of address space, a 64 KiB stack", 30000000, 64 << 10, false, false},
        {"30 MB of address space, no stack limit", 30000000, no_limit, false, false},
    });
}

// Here no thread can be made, for a process limit that the run's user has
// reached with the run itself. The search's stack is a mapping the one
// thread switches to, so the run goes on whatever the main stack's limit;
// the sanitizer build, which makes a thread for it, ends as when the
// mapping cannot be had unless the main stack's limit holds as much.
TEST(SearchStack, WithoutAThreadTheSearchRunsOnItsOwnStack) {
    REQUIRE_SECOND_USER();
#if defined(__SANITIZE_ADDRESS__) || defined(SOUKO_SANITIZE)
    constexpr bool own_stack = false;
#else
    constexpr bool own_stack = true;
#endif
    expect_stack_cases({
        {"an 8 MiB stack", no_limit, 8 * mib, true, own_stack},
        {"a stack 1 MiB short of the search's", no_limit, search_stack_size - mib, true, own_stack},
        {"a stack 1 MiB more than the search's", no_limit, search_stack_size + mib, true, true},
        {"no stack limit", no_limit, no_limit, true, true},
    });
}

// Under an address-space limit as well, the main stack is taken only when
// the address space has room for it; it is then mapped before the run takes
// any memory of its own, so that nothing else takes that room.
TEST(SearchStack, UnderAnAddressSpaceLimitTheMainStackNeedsRoomForTheSearch) {
    REQUIRE_ADDRESS_SPACE_LIMITS();
    REQUIRE_SECOND_USER();
    expect_stack_cases({
        {"no stack limit, 1 GiB of address space", 1024 * mib, no_limit, true, true},
        {"no stack limit, 30 MB of address space", 30000000, no_limit, true, false},
    });
}

// ---------------------------------------------------------------------------
// Ending signals

/// Occurrences of what in text.
std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

/// Runs the puzzle in dir with args in display mode 3, which waits for a
/// line after every push, gives it pushes lines and, once it waits after
/// the next push, sends it sig.
test::RunResult held_run(const std::string& dir, std::vector<std::string> args, int pushes, int sig) {
    args.push_back("-d2");
    test::Job job(dir, args);
    job.type(std::string(static_cast<std::size_t>(pushes), '\n'));
    // Every push has made its node writes before it draws.
    const bool held = job.read_until([pushes](const std::string& out) {
        return count_of(out, "step_mem_count : ") > static_cast<std::size_t>(pushes);
    });
    if (!held) ADD_FAILURE() << "the run ended before it was held";
    job.signal(sig);
    return job.finish();
}

// After a signal that ends the run, the node file holds every node written
// so far, the root included, byte for byte as when every node goes straight
// to the file. That file comes from the same run on a small tmpfs, where no
// disk space can be reserved ahead, so that every node is written through,
// ended by SIGKILL at the same push.
TEST(EndingSignal, TheNodeFileHoldsEveryNodeWrittenSoFar) {
    REQUIRE_MOUNT_NAMESPACE();
    // Some 40 KB of nodes by then: less than the tmpfs holds, less than
    // the first reservation of disk space (64 KiB), which thus fails there.
    constexpr int pushes = 200;
    const std::string puzzle = test::read_file(SOUKO_FIXTURES "/microban/microban-140.dat");
    test::TempDir reference_dir, mount_point;
    reference_dir.write("SOUKO.DAT", puzzle);
    const test::RunResult reference = with_tmpfs(mount_point.path(), "size=60k", [&] {
        const test::RunResult run =
            held_run(reference_dir.path(), {"-t" + mount_point.path() + "/"}, pushes, SIGKILL);
        std::printf("%d|", run.code);
        const std::string nodes = test::read_file(mount_point.file("souko.tmp"));
        std::fwrite(nodes.data(), 1, nodes.size(), stdout);
    });
    ASSERT_EQ(reference.out.substr(0, 4), "137|") << reference.out.substr(0, 2000);
    const std::string nodes = reference.out.substr(4);
    // Far more than the empty root: the file has grown by many nodes.
    ASSERT_GT(nodes.size(), 20000u);

    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        test::TempDir dir;
        dir.write("SOUKO.DAT", puzzle);
        const test::RunResult run = held_run(dir.path(), {}, pushes, sig);
        EXPECT_EQ(run.code, 128 + sig);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(dir.read("souko.tmp") == nodes)
            << "the node file differs from the one written through: " << dir.read("souko.tmp").size()
            << " bytes, not " << nodes.size();
    }
}

// ---------------------------------------------------------------------------
// File size limits

// A write that the limit stops fails like a write to a full disk, with the
// message of its step and exit code 5, wherever the limit falls: on the
// root, on a node boundary (the next write then starts exactly at the limit)
// and inside a node. SIGXFSZ keeps its default action in the child, so a
// run that let the signal through would end by it.
TEST(FileSizeLimit, AWriteStoppedByTheLimitFailsWithTheMessageOfItsStep) {
    const std::string refused_node = "item_mem_get error[lseek]item_mem_nextの取得に失敗しました２。\n";
    const struct {
        long kib;  ///< ulimit -f
        std::string tail;
    } cases[] = {
        {0, "ファイルに書き込めません。"},
        {9, refused_node},   // on a node boundary
        {52, refused_node},  // on a node boundary
        {53, refused_node},  // inside a node
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ulimit -f " + std::to_string(c.kib));
        test::TempDir dir;
        dir.write("SOUKO.DAT", test::read_file(big_node_file));
        const long limit = c.kib * 1024;
        const test::RunResult run = test::run_souko_file_limit(dir.path(), {}, limit);
        EXPECT_EQ(run.code, 5);
        EXPECT_EQ(run.out, expected_end(c.tail));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read("souko.tmp").size(), static_cast<std::size_t>(limit));
        EXPECT_EQ(dir.read("TRACE.DAT"), "");
    }
}

// ---------------------------------------------------------------------------
// A trace file that cannot be written

std::string trace_lost(const std::string& trace_name) {
    return test::sjis("\n" + trace_name + "に解を書き込めませんでした。 原因を調べてください。\n");
}

// A solution that cannot be written is lost, and the run says so after the
// success message, with the exit code of a file that cannot be created.
TEST(TraceWrite, ATraceThatCannotBeWrittenWholeIsReported) {
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::three_push_puzzle());
    const test::RunResult run = test::run_souko(dir.path(), {"-w/dev/full"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, test::banner() + test::file_line("SOUKO.DAT", "/dev/full") + test::solved_text(5) +
                           trace_lost("/dev/full"));
    EXPECT_EQ(run.err, "");

    // Without a solution nothing is written, and nothing is lost.
    dir.write("SOUKO.DAT", test::unsolvable_puzzle());
    const test::RunResult unsolved = test::run_souko(dir.path(), {"-w/dev/full"});
    EXPECT_EQ(unsolved.code, 0);
    EXPECT_EQ(unsolved.out,
              test::banner() + test::file_line("SOUKO.DAT", "/dev/full") + test::unsolved_text());
}

// On a full file system the trace file can be created but takes no byte,
// or only the first part of the moves: the run reports the loss and leaves
// the file empty, never a part of the moves that could pass for a solution.
// A trace file that fits takes the same moves as anywhere else.
TEST(TraceWrite, ATraceOnAFullDiskIsReportedAndLeftEmpty) {
    REQUIRE_MOUNT_NAMESPACE();
    const std::string puzzle = test::read_file(SOUKO_FIXTURES "/microban/microban-140.dat");
    test::TempDir here;
    here.write("SOUKO.DAT", puzzle);
    const test::RunResult alone = test::run_souko(here.path());
    ASSERT_EQ(alone.code, 0);
    const std::string trace = here.read("TRACE.DAT");
    ASSERT_GT(trace.size(), 8192u);

    struct Case {
        long room;  ///< bytes left free on the file system
        bool fits;
    };
    for (const Case c : {Case{0, false}, Case{4096, false}, Case{-1, true}}) {
        SCOPED_TRACE(c.room);
        test::TempDir mount_point, other;
        const test::RunResult child = with_tmpfs(mount_point.path(), "size=64k", [&] {
            if (c.room >= 0) fill_up(mount_point.path(), c.room);
            const test::RunResult run = test::run_souko(
                mount_point.path(), {"-r" + here.file("SOUKO.DAT"), "-t" + other.path() + "/"});
            // The tmpfs goes with the child: hand out what the run left.
            std::printf("%d|%s|", run.code, test::read_file(mount_point.file("TRACE.DAT")).c_str());
            std::fwrite(run.out.data(), 1, run.out.size(), stdout);
        });
        ASSERT_NE(child.out, "no tmpfs");
        const std::string names = test::file_line(here.file("SOUKO.DAT"), "TRACE.DAT");
        const std::string solved_out =
            alone.out.substr(alone.out.find(test::file_line()) + test::file_line().size());
        if (c.fits)
            EXPECT_EQ(child.out, "0|" + trace + "|" + test::banner() + names + solved_out);
        else
            EXPECT_EQ(child.out, "1||" + test::banner() + names + solved_out + trace_lost("TRACE.DAT"));
    }
}

}  // namespace
