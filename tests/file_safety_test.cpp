// The solver's files under hostile conditions, each made real: file size
// limits that fall on node boundaries.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_texts.h"
#include "support.h"

namespace {

const char* const big_node_file = SOUKO_FIXTURES "/long/big-node-file.dat";

std::string expected_end(const std::string& tail_utf8) {
    return test::banner() + test::file_line() + test::sjis(tail_utf8);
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

}  // namespace
