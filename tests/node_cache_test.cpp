// Nodes served from memory: whatever the cache holds or has written back,
// reads give what the file would give, and the file ends byte for byte as
// when every access goes straight to it: at the end of the search, on a fatal
// exit, under a file size limit and on a full disk.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "machine.h"
#include "memory/memory.h"
#include "run/run.h"
#include "support.h"

namespace {

// man_cells 11 and item_cells 3: nodes of 12 bytes after a root of 44.
constexpr int node_bytes = 12;

/// A fixed mix of node operations, as the trie makes them: fresh nodes,
/// writes, reads, releases, and writes of the root. Returns a log of every
/// result and every slot read, to be compared between runs.
std::string exercise(int steps, uint32_t seed, std::atomic<int>* done = nullptr) {
    std::mt19937 rng(seed);
    std::vector<int32_t> live;
    std::string log;
    Node buf{};
    for (int i = 0; i < steps; ++i) {
        const unsigned op = rng() % 8;
        if (op < 3 || live.empty()) {
            const int32_t offset = item_mem_get();
            log += "g" + std::to_string(offset) + " ";
            if (offset == 0) break;
            live.push_back(offset);
        } else if (op < 5) {
            for (int s = 0; s < item_cells; ++s) buf[s] = static_cast<int32_t>(rng());
            const int32_t offset = live[rng() % live.size()];
            log += "w" + std::to_string(item_mem_write(offset, item_cells, buf.data())) + " ";
        } else if (op < 7) {
            const int32_t offset = live[rng() % live.size()];
            const int16_t fault = item_mem_read(offset, item_cells, buf.data());
            log += "r" + std::to_string(fault);
            for (int s = 0; s < item_cells; ++s) log += "." + std::to_string(buf[s]);
            log += " ";
        } else if (rng() % 2 == 0) {
            const std::size_t k = rng() % live.size();
            item_mem_release(live[k]);
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
            for (int s = 0; s < man_cells; ++s) buf[s] = static_cast<int32_t>(rng() % 1000);
            log += "R" + std::to_string(item_mem_write(0, man_cells, buf.data())) + " ";
        }
        if (done) done->store(i + 1, std::memory_order_relaxed);
    }
    return log;
}

class NodeCache : public ::testing::Test {
protected:
    void SetUp() override { start(true); }
    void TearDown() override { test::reset_state(); }

    void start(bool cached, std::size_t cache_nodes = 0) {
        test::reset_state();
        node_cache_wanted = cached;
        if (cache_nodes != 0) node_cache_bytes = cache_nodes * node_bytes;
        test::load_board({"#######", "#     #", "# @.$ #", "#     #", "#######"});
        ASSERT_EQ(item_cells * 4, node_bytes);
    }

    /// The log of exercise and the node file it leaves, in a fresh directory.
    struct Outcome {
        std::string log;
        std::string file;
    };
    Outcome run_here(bool cached, std::size_t cache_nodes, int steps, uint32_t seed) {
        start(cached, cache_nodes);
        test::TempDir dir;
        test::prepare_search(dir.path());
        Outcome o;
        o.log = exercise(steps, seed);
        item_mem_flush();
        o.file = dir.read("souko.tmp");
        return o;
    }
};

TEST_F(NodeCache, ReadsAndTheFileAreThoseOfTheFileItself) {
    // Cache sizes from a handful of nodes, so that nodes keep going out and
    // coming back, to more than the file ever holds.
    for (const std::size_t cache_nodes : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{0}}) {
        for (const uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE("cache nodes " + std::to_string(cache_nodes) + ", seed " + std::to_string(seed));
            const Outcome direct = run_here(false, 0, 3000, seed);
            const Outcome cached = run_here(true, cache_nodes, 3000, seed);
            EXPECT_TRUE(cached.log == direct.log) << "the reads differ";
            EXPECT_TRUE(cached.file == direct.file) << "the node files differ";
        }
    }
}

// A fatal exit in the middle of the search leaves the file every write so
// far made it: the cache is written back on the way out.
TEST_F(NodeCache, AFatalExitWritesEveryNodeBack) {
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "direct");
        test::TempDir dir;
        start(cached, 7);
        test::prepare_search(dir.path());
        const test::RunResult run = test::run_forked([] {
            exercise(2000, 9);
            std::printf("stop");
            exit_run(exit_memory);
        });
        EXPECT_EQ(run.out, "stop");
        EXPECT_EQ(run.code, exit_memory);
        static std::string first;
        if (!cached)
            first = dir.read("souko.tmp");
        else
            EXPECT_TRUE(dir.read("souko.tmp") == first) << "the node files differ";
    }
}

// A signal that ends the run, wherever it comes, leaves the file as the
// node operations finished before it make it, the one under way at most
// besides: the cache is written back from the signal's handler, and a node
// caught half copied into memory goes to the file whole, from its writer's
// buffer. A timer ends each run at some moment of a long mix of operations;
// a count of the operations finished, in memory shared with the test, says
// which files the run may leave.
TEST_F(NodeCache, AnEndingSignalAnywhereWritesEveryNodeSoFarBack) {
    void* shared =
        mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* done = new (shared) std::atomic<int>(0);
    // Cache sizes from a node to more than the file holds; times from the
    // first thousand operations on.
    for (const std::size_t cache_nodes : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{0}}) {
        for (const long micros : {300L, 1000L, 3000L, 10000L}) {
            const uint32_t seed = static_cast<uint32_t>(micros + cache_nodes);
            SCOPED_TRACE("cache nodes " + std::to_string(cache_nodes) + ", " + std::to_string(micros) +
                         " us");
            test::TempDir dir;
            start(true, cache_nodes);
            done->store(0);
            const test::RunResult run = test::run_forked([&] {
                test::prepare_search(dir.path());
                const itimerval timer{{0, 0}, {0, micros}};
                setitimer(ITIMER_REAL, &timer, nullptr);
                exercise(100000000, seed, done);
                std::printf("not stopped");
            });
            ASSERT_EQ(run.code, 128 + SIGALRM) << run.out;
            const int finished = done->load();
            const std::string file = dir.read("souko.tmp");
            const std::string before = run_here(false, 0, finished, seed).file;
            const std::string with_next = run_here(false, 0, finished + 1, seed).file;
            EXPECT_TRUE(file == before || file == with_next)
                << finished << " operations finished; the node file differs from the file they make";
        }
    }
    munmap(shared, sizeof(std::atomic<int>));
}

// Under a file size limit the node that cannot be written fails where it
// fails without the cache, with the same message, and the file holds the
// same bytes, the part of the node that fitted included.
TEST_F(NodeCache, AFileSizeLimitStopsAtTheSameNode) {
    for (const long limit : {44L + 5 * node_bytes, 44L + 40 * node_bytes + 7, 44L + 700 * node_bytes + 3}) {
        std::string first_out, first_file;
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "direct") + ", limit " + std::to_string(limit));
            test::TempDir dir;
            start(cached, 16);
            // The limit holds from the start of the child, as it would for
            // the whole run of the program.
            const std::string path = dir.path();
            const test::RunResult run = test::run_forked(
                [&] {
                    test::prepare_search(path);
                    const std::string log = exercise(100000, 4);
                    std::printf("|%zu|%s", log.size(), log.substr(log.rfind("g")).c_str());
                    exit_run(exit_memory);  // as the trie does after the failure
                },
                limit);
            EXPECT_NE(run.out.find("item_mem_get error[lseek]"), std::string::npos) << run.out;
            if (!cached) {
                first_out = run.out;
                first_file = dir.read("souko.tmp");
            } else {
                EXPECT_EQ(run.out, first_out);
                EXPECT_TRUE(dir.read("souko.tmp") == first_file) << "the node files differ";
            }
        }
    }
}

// On a full disk no disk space can be reserved ahead: the cache writes
// every node back and lets every write go to the file, so the append that
// finds no room fails as it does without the cache. Needs a small file
// system of its own: a tmpfs mounted in a mount namespace of the child.
TEST_F(NodeCache, AFullDiskStopsAtTheSameNode) {
    REQUIRE_MOUNT_NAMESPACE();
    // 64 KiB: no space to reserve at all; 1100 KiB: the first reservation
    // holds and the next one finds the disk full.
    for (const char* size : {"size=64k", "size=1100k"}) {
        std::string first_out;
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(std::string(cached ? "cached" : "direct") + ", " + size);
            test::TempDir dir;
            start(cached, 16);
            const std::string mount_point = dir.path();
            const test::RunResult run = test::run_forked([&] {
                if (unshare(CLONE_NEWNS) != 0 ||
                    mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", mount_point.c_str(), "tmpfs", 0, size) != 0) {
                    std::printf("no mount");
                    return;
                }
                test::prepare_search(mount_point);
                const std::string log = exercise(10000000, 5);
                std::printf("|%s", log.substr(log.rfind("g")).c_str());
                item_mem_flush();
                // The file is gone with the mount when the child ends: hand it out.
                std::fwrite("|", 1, 1, stdout);
                const std::string bytes = test::read_file(mount_point + "/souko.tmp");
                std::printf("%zu", bytes.size());
                std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            });
            if (run.out == "no mount") GTEST_SKIP() << "no mount namespace here for a small file system";
            ASSERT_NE(run.out.find("item_mem_get error[lseek]"), std::string::npos) << run.out.substr(0, 200);
            if (!cached)
                first_out = run.out;
            else
                EXPECT_TRUE(run.out == first_out) << "the runs differ";
        }
    }
}

}  // namespace
