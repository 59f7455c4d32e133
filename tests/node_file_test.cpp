// The node file: set-up with its empty root, whole-node transfers, fresh
// nodes appended or taken back from the free list, and every failure on a
// real descriptor (/dev/full, a write-only file, a pipe, a file size limit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "board/board.h"
#include "memory/memory.h"
#include "support.h"

namespace {

// man_cells 11 and item_cells 3 (worked out in the dead-square tests): the
// root takes 44 bytes, every other node 12.
constexpr int root_bytes = 44;
constexpr int node_bytes = 12;

class NodeFile : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_state();
        // The operations as they act on the file itself, without the cache.
        node_cache_wanted = false;
        test::load_board({"#######", "#     #", "# @.$ #", "#     #", "#######"});
        ASSERT_EQ(man_cells, 11);
        ASSERT_EQ(item_cells, 3);
    }
    void TearDown() override { test::reset_state(); }

    std::string node_file() const { return dir.read("souko.tmp"); }
    /// Points tmp_fd at another descriptor, closing the node file.
    static void use_descriptor(int fd) {
        ASSERT_GE(fd, 0);
        if (tmp_fd >= 0) close(tmp_fd);
        tmp_fd = fd;
    }

    test::TempDir dir;
};

std::vector<int32_t> read_node(int32_t offset) {
    std::vector<int32_t> slots(item_cells, -1);
    EXPECT_EQ(item_mem_read(offset, item_cells, slots.data()), 0);
    return slots;
}

const std::vector<int32_t> empty_node{0, 0, 0};

TEST_F(NodeFile, SetUpCutsAnEarlierFileBackToAnEmptyRoot) {
    dir.write("souko.tmp", std::string(1000, '\x5a'));
    test::prepare_search(dir.path());
    EXPECT_EQ(node_file(), std::string(root_bytes, '\0'));
}

TEST_F(NodeFile, NodesAreWholeLittleEndianSlotsAtTheirOffsets) {
    test::prepare_search(dir.path());
    const int32_t a = item_mem_get();
    const int32_t b = item_mem_get();
    EXPECT_EQ(a, root_bytes);
    EXPECT_EQ(b, root_bytes + node_bytes);

    const int32_t slots[3] = {0x01020304, 1, -2};
    ASSERT_EQ(item_mem_write(b, 3, slots), 0);
    EXPECT_EQ(node_file(), std::string(root_bytes + node_bytes, '\0') +
                               std::string("\x04\x03\x02\x01\x01\0\0\0\xfe\xff\xff\xff", 12));
    EXPECT_EQ(read_node(b), std::vector<int32_t>(slots, slots + 3));
    EXPECT_EQ(read_node(a), empty_node);
}

TEST_F(NodeFile, ReleasedNodesComeBackLastFirstAndCleared) {
    test::prepare_search(dir.path());
    const int32_t a = item_mem_get();
    const int32_t b = item_mem_get();
    const int32_t dirt[3] = {7, 8, 9};
    ASSERT_EQ(item_mem_write(a, 3, dirt), 0);
    ASSERT_EQ(item_mem_write(b, 3, dirt), 0);

    item_mem_release(a);
    item_mem_release(b);
    EXPECT_EQ(item_mem_get(), b);
    EXPECT_EQ(read_node(b), empty_node);
    EXPECT_EQ(read_node(a), (std::vector<int32_t>{7, 8, 9}));  // still released: left as it was
    EXPECT_EQ(item_mem_get(), a);
    EXPECT_EQ(read_node(a), empty_node);
    // Both came from the free list; the file did not grow.
    EXPECT_EQ(node_file().size(), std::size_t{root_bytes + 2 * node_bytes});
    EXPECT_EQ(item_mem_get(), root_bytes + 2 * node_bytes);
}

TEST_F(NodeFile, TheFreeListGrowsPast128WithoutLosingAnOffset) {
    test::prepare_search(dir.path());
    constexpr int n = 300;
    std::vector<int32_t> taken;
    for (int k = 0; k < n; ++k) taken.push_back(item_mem_get());
    for (const int32_t offset : taken) item_mem_release(offset);
    EXPECT_EQ(delmap_n, uint32_t{n});
    for (int k = n - 1; k >= 0; --k) ASSERT_EQ(item_mem_get(), taken[k]) << k;
    EXPECT_EQ(delmap_n, 0u);
    EXPECT_EQ(node_file().size(), std::size_t{root_bytes + n * node_bytes});
}

TEST_F(NodeFile, ReadsFailAtAndPastTheEndAndWhenShort) {
    test::prepare_search(dir.path());
    ASSERT_EQ(item_mem_get(), root_bytes);
    int32_t buf[126];
    const int32_t end = root_bytes + node_bytes;
    EXPECT_EQ(item_mem_read(end, 3, buf), 1);        // nothing left to read
    EXPECT_EQ(item_mem_read(end + 400, 3, buf), 1);  // past the end
    EXPECT_EQ(item_mem_read(end - 4, 3, buf), 1);    // one slot of three
    EXPECT_EQ(item_mem_read(0, 11, buf), 0);         // the root
    EXPECT_EQ(item_mem_read(end - node_bytes, 3, buf), 0);
}

TEST_F(NodeFile, TransfersFailOnDescriptorsThatRefuseThem) {
    test::prepare_search(dir.path());
    int32_t buf[126] = {};

    // Opened for writing only: reads fail, writes pass.
    use_descriptor(open(dir.file("souko.tmp").c_str(), O_WRONLY));
    EXPECT_EQ(item_mem_read(0, 11, buf), 1);
    EXPECT_EQ(item_mem_write(0, 11, buf), 0);

    // Opened for reading only: writes fail.
    use_descriptor(open(dir.file("souko.tmp").c_str(), O_RDONLY));
    EXPECT_EQ(item_mem_write(0, 11, buf), 1);
    EXPECT_EQ(item_mem_read(0, 11, buf), 0);

    // A pipe cannot seek: the failing seek fails the transfer behind it,
    // although the pipe itself would take and give the bytes.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
    use_descriptor(p[0]);
    EXPECT_EQ(item_mem_read(0, 3, buf), 1);
    use_descriptor(p[1]);
    EXPECT_EQ(item_mem_write(0, 3, buf), 1);

    // A full disk takes no byte.
    use_descriptor(open("/dev/full", O_RDWR));
    EXPECT_EQ(item_mem_write(0, 3, buf), 1);
}

// item_mem_get prints its own line on failure; it is run in a child so that
// standard output can be compared. The child prints the result behind it.
TEST_F(NodeFile, AFreshNodeThatCannotBeWrittenIsReportedAndNotHandedOut) {
    test::prepare_search(dir.path());

    // Appending on a full disk.
    test::RunResult run = test::run_forked([] {
        use_descriptor(open("/dev/full", O_RDWR));
        std::printf("|%d", item_mem_get());
    });
    EXPECT_EQ(run.out, "item_mem_get error[lseek]|0");
    EXPECT_EQ(run.code, 0);

    // An append cut short by the file size limit: 10 of the node's 12 bytes
    // land, and the node is not handed out.
    run = test::run_forked([] { std::printf("|%d", item_mem_get()); }, root_bytes + node_bytes - 2);
    EXPECT_EQ(run.out, "item_mem_get error[lseek]|0");
    EXPECT_EQ(node_file().size(), std::size_t{root_bytes + node_bytes - 2});

    // Reusing on a full disk: the offset is taken off the list all the same.
    run = test::run_forked([] {
        const int32_t a = item_mem_get();
        item_mem_release(a);
        use_descriptor(open("/dev/full", O_RDWR));
        const int32_t b = item_mem_get();
        std::printf("|%d|%u", b, delmap_n);
    });
    EXPECT_EQ(run.out, "item_mem_get error[item_mem_delmap]|0|0");

    // The reach of a 32-bit offset, on a sparse file: a node is refused only
    // when it would start beyond the largest offset. One that starts there
    // is taken, and ends past it.
    constexpr off_t largest = std::numeric_limits<int32_t>::max();
    ASSERT_EQ(ftruncate(tmp_fd, largest + 1), 0);
    run = test::run_forked([] { std::printf("|%d", item_mem_get()); });
    EXPECT_EQ(run.out, "item_mem_get error[lseek]|0");
    for (const off_t start : {largest - node_bytes, largest - node_bytes + 1, largest}) {
        ASSERT_EQ(ftruncate(tmp_fd, start), 0);
        EXPECT_EQ(item_mem_get(), start);
        EXPECT_EQ(lseek(tmp_fd, 0, SEEK_END), start + node_bytes);
    }
    run = test::run_forked([] { std::printf("|%d", item_mem_get()); });
    EXPECT_EQ(run.out, "item_mem_get error[lseek]|0");
    ASSERT_EQ(ftruncate(tmp_fd, 0), 0);
}

// The nodes a file takes before its offsets run out: every node whose start
// fits a slot, the last one ending past the largest offset. With the nodes
// of this board, root 44 bytes and nodes of 12, the last is the node at
// 2^31 - 12, which ends at 2^31, one byte past the largest offset.
TEST(NodeFileReach, ANodeIsTakenWhenItsStartFitsASlot) {
    constexpr int64_t largest = std::numeric_limits<int32_t>::max();
    static_assert(node_offset_fits(0) && node_offset_fits(largest) && !node_offset_fits(largest + 1));
    for (const int64_t node : {12, 4 * 126}) {
        for (const int64_t root : {4, 44, 4 * 126}) {
            SCOPED_TRACE(std::to_string(root) + " + k * " + std::to_string(node));
            // The last node taken and the first refused, on the file's grid.
            const int64_t last = root + (largest - root) / node * node;
            EXPECT_TRUE(node_offset_fits(last));
            EXPECT_GT(last + node, largest);
            EXPECT_FALSE(node_offset_fits(last + node));
        }
    }
    EXPECT_EQ(44 + (largest - 44) / 12 * 12, (int64_t{1} << 31) - 12);
}

// The set-up seen from outside: the file name, and the two failures that end
// the run.
class NodeFileRun : public ::testing::Test {
protected:
    void SetUp() override { dir.write("SOUKO.DAT", test::puzzle_text({"#####", "#@$.#", "#####"})); }

    std::string expected(std::string_view tail_utf8) const {
        return test::banner() + test::sjis("入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]") +
               test::sjis(tail_utf8);
    }

    test::TempDir dir;
};

TEST_F(NodeFileRun, TheDirectoryTextIsGluedToTheFileName) {
    const test::RunResult run = test::run_souko(dir.path(), {"-tnode_"});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(dir.exists("node_souko.tmp"));
    EXPECT_FALSE(dir.exists("souko.tmp"));
}

TEST_F(NodeFileRun, AFileThatCannotBeCreatedEndsTheRun) {
    const test::RunResult run = test::run_souko(dir.path(), {"-tno/such/dir/"});
    EXPECT_EQ(run.out, expected("作業用ファイルが開けません。"));
    EXPECT_EQ(run.code, 5);
}

TEST_F(NodeFileRun, ARootThatCannotBeWrittenEndsTheRun) {
    // The root of this board has 3 slots (a 9 and two live cells), 12 bytes:
    // refused outright with no room at all, cut short with 5 bytes of room.
    for (const long limit : {0L, 5L}) {
        SCOPED_TRACE(limit);
        const test::RunResult run = test::run_souko_file_limit(dir.path(), {}, limit);
        EXPECT_EQ(run.out, expected("ファイルに書き込めません。"));
        EXPECT_EQ(run.code, 5);
        EXPECT_TRUE(dir.exists("souko.tmp"));
    }
}

}  // namespace
