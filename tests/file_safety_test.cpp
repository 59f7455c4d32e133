// The solver's files under hostile conditions, each made real: file size
// limits that fall on node boundaries, a trace file on a full disk.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "machine.h"
#include "run_texts.h"
#include "support.h"

namespace {

const char* const big_node_file = SOUKO_FIXTURES "/long/big-node-file.dat";

std::string expected_end(const std::string& tail_utf8) {
    return test::banner() + test::file_line() + test::sjis(tail_utf8);
}

/// Runs body in a child that has a tmpfs of the given size mounted on
/// mount_point, in a mount namespace of its own; the child's output is what
/// body prints. The tests ask REQUIRE_MOUNT_NAMESPACE() first.
test::RunResult with_tmpfs(const std::string& mount_point, const char* size, const std::function<void()>& body) {
    return test::run_forked([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mount_point.c_str(), "tmpfs", 0, size) != 0) {
            std::printf("no tmpfs");
            return;
        }
        body();
    });
}

/// Fills the file system of dir to the last byte, then frees room bytes.
void fill_up(const std::string& dir, long room) {
    const std::string path = dir + "/filler";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && truncate(path.c_str(), std::max<off_t>(0, st.st_size - room)) != 0)
        std::printf("cannot free room");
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
    EXPECT_EQ(unsolved.out, test::banner() + test::file_line("SOUKO.DAT", "/dev/full") + test::unsolved_text());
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
            const test::RunResult run =
                test::run_souko(mount_point.path(), {"-r" + here.file("SOUKO.DAT"), "-t" + other.path() + "/"});
            // The tmpfs goes with the child: hand out what the run left.
            std::printf("%d|%s|", run.code, test::read_file(mount_point.file("TRACE.DAT")).c_str());
            std::fwrite(run.out.data(), 1, run.out.size(), stdout);
        });
        ASSERT_NE(child.out, "no tmpfs");
        const std::string names = test::file_line(here.file("SOUKO.DAT"), "TRACE.DAT");
        const std::string solved_out = alone.out.substr(alone.out.find(test::file_line()) + test::file_line().size());
        if (c.fits)
            EXPECT_EQ(child.out, "0|" + trace + "|" + test::banner() + names + solved_out);
        else
            EXPECT_EQ(child.out, "1||" + test::banner() + names + solved_out + trace_lost("TRACE.DAT"));
    }
}

}  // namespace
