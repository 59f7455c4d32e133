// Cost of one call of the visited-position trie on a node file in a
// temporary directory: a key seen before (reads only) and a new key (reads,
// fresh nodes and writes). The nodes are served by the node cache, as in a
// run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.h"
#include "memory/memory.h"
#include "run/run.h"
#include "search/search.h"

namespace {

// 25 goals over a row of 5 floor cells: man_cells 30, item_cells 25.
constexpr char board_text[] =
    "44444444444444\n41113144444444\n41111144444444\n43111144444444\n41111144444444\n"
    "41111144444444\n40050044444444\n44444444444444\n44444444444444\n";
constexpr int16_t man_cell = 87;

/// A node file in a fresh temporary directory, removed at the end.
class NodeFileDir {
public:
    NodeFileDir() {
        std::FILE* f = fmemopen(const_cast<char*>(board_text), sizeof board_text - 1, "rb");
        if (f == nullptr || load_puzzle(f) != PuzzleFault::none) std::abort();
        std::fclose(f);
        check_dead_point();
        number_cells();
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/souko-trie-bench-XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) std::abort();
        reset();
    }
    ~NodeFileDir() {
        memory_clear();
        unlink((dir_ + "/souko.tmp").c_str());
        rmdir(dir_.c_str());
    }
    /// A fresh node file with its empty root.
    void reset() {
        memory_clear();
        if (!item_mem_delmap.take(delmap_start_size)) std::abort();
        item_mem_setup((dir_ + "/").c_str());
    }

private:
    std::string dir_;
};

void place_boxes(const std::vector<int16_t>& cells) {
    for (int i = 0; i < board_cells; ++i)
        if (is_box(souko[i])) souko[i] = static_cast<int16_t>(souko[i] - 2);
    for (const int16_t c : cells) souko[c] = static_cast<int16_t>(souko[c] + 2);
    piece_count = static_cast<int16_t>(cells.size() + 1);
}

/// Every set of three live cells, as box cells.
std::vector<std::vector<int16_t>> three_box_keys() {
    std::vector<int16_t> live;
    for (int16_t i = 0; i < board_cells; ++i)
        if (dead_point[i] == dead_live) live.push_back(i);
    std::vector<std::vector<int16_t>> keys;
    for (std::size_t a = 0; a < live.size(); ++a)
        for (std::size_t b = a + 1; b < live.size(); ++b)
            for (std::size_t c = b + 1; c < live.size(); ++c) keys.push_back({live[a], live[b], live[c]});
    return keys;
}

void BM_item_mem_seen(benchmark::State& state) {
    NodeFileDir files;
    place_boxes({15, 46, 75});
    step_mem_count = 1;
    item_mem(man_cell);
    for (auto _ : state) benchmark::DoNotOptimize(item_mem(man_cell));
}
BENCHMARK(BM_item_mem_seen);

void BM_item_mem_new(benchmark::State& state) {
    NodeFileDir files;
    const std::vector<std::vector<int16_t>> keys = three_box_keys();
    std::size_t next = 0;
    step_mem_count = 1;
    for (auto _ : state) {
        if (next == keys.size()) {
            state.PauseTiming();
            files.reset();
            next = 0;
            state.ResumeTiming();
        }
        place_boxes(keys[next++]);
        benchmark::DoNotOptimize(item_mem(man_cell));
    }
}
BENCHMARK(BM_item_mem_new);

}  // namespace

BENCHMARK_MAIN();
