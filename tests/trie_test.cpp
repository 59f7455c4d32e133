// The visited-position trie: its layout in the node file byte for byte, the
// full mark and the reuse of a collapsed node, each failure message provoked
// through real descriptors and file size limits, and the node files of real
// runs, worked out by hand for small puzzles and checked node by node for
// large ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "board/board.h"
#include "memory/memory.h"
#include "run/run.h"
#include "run_texts.h"
#include "search/search.h"
#include "support.h"

namespace {

/// The bytes of a node of width slots, all 0 but the given ones.
std::string node(int width, std::initializer_list<std::pair<int, int32_t>> slots = {}) {
    std::vector<int32_t> v(width, 0);
    for (const auto& [slot, value] : slots) v[slot] = value;
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// A room of 25 goals over a row of 5 floor cells: the goals are live
// (item_index 0 to 24 in cell order, cells 15-19, 29-33, 43-47, 57-61,
// 71-75) and the floor row below them is 9 (man_index 25 to 29, cells
// 85-89), so man_cells is 30 and item_cells 25. The boxes stand on cells 18
// and 43, item_index 3 and 10.
constexpr int root_w = 30;
constexpr int node_w = 25;
constexpr int16_t man_cell = 87;  // man_index 27

class Trie : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_state();
        // Every node access goes to the file, so that what the trie reads and
        // writes is seen at once and descriptors put in its way take effect.
        node_cache_wanted = false;
        test::load_board(
            {"#######", "#...*.#", "#.....#", "#*....#", "#.....#", "#.....#", "#  @  #", "#######"});
        ASSERT_EQ(man_cells, root_w);
        ASSERT_EQ(item_cells, node_w);
        ASSERT_EQ(man_index[man_cell], 27);
        ASSERT_EQ(item_index[18], 3);
        ASSERT_EQ(item_index[43], 10);
        test::prepare_search(dir.path());
        step_mem_count = 7;
    }
    void TearDown() override { test::reset_state(); }

    /// Takes every box off the board and puts boxes on the given cells.
    static void place_boxes(std::initializer_list<int16_t> cells) {
        for (int i = 0; i < board_cells; ++i)
            if (is_box(souko[i])) souko[i] = static_cast<int16_t>(souko[i] - 2);
        for (const int16_t c : cells) souko[c] = static_cast<int16_t>(souko[c] + 2);
        piece_count = static_cast<int16_t>(cells.size() + 1);
    }
    std::string node_file() const { return dir.read("souko.tmp"); }
    void cut_node_file(off_t size) const { ASSERT_EQ(truncate(dir.file("souko.tmp").c_str(), size), 0); }
    /// Reopens the node file with the given flags as tmp_fd.
    void reopen(int flags) const {
        close(tmp_fd);
        tmp_fd = open(dir.file("souko.tmp").c_str(), flags);
        ASSERT_GE(tmp_fd, 0);
    }

    test::TempDir dir;
};

/// Runs body, which calls item_mem, in a child: its output is what the trie
/// printed, then "|" and the result if the run did not end.
test::RunResult in_child(const std::function<int16_t()>& body, long file_bytes = -1) {
    return test::run_forked([&] { std::printf("|%d", body()); }, file_bytes);
}

TEST_F(Trie, TheWorkedLayout) {
    EXPECT_EQ(item_mem(man_cell), position_new);
    EXPECT_EQ(node_file(), node(root_w, {{27, 120}}) + node(node_w, {{3, 220}}) + node(node_w, {{10, 7}}));
    EXPECT_EQ(node_file().size(), 320u);
    EXPECT_EQ(positions_recorded, 1u);
}

TEST_F(Trie, AKeySeenBeforeIsFoundWithoutAWrite) {
    ASSERT_EQ(item_mem(man_cell), position_new);
    const std::string before = node_file();
    // On a descriptor that refuses writes a single write would end the run.
    // The depth of the second arrival does not matter.
    reopen(O_RDONLY);
    const test::RunResult run = in_child([] {
        step_mem_count = 3;
        return item_mem(man_cell);
    });
    EXPECT_EQ(run.out, "|1");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(node_file(), before);
}

TEST_F(Trie, TheSameBoxesWithTheManElsewhereAreANewKey) {
    ASSERT_EQ(item_mem(man_cell), position_new);
    step_mem_count = 9;
    EXPECT_EQ(item_mem(86), position_new);  // man_index 26
    EXPECT_EQ(node_file(), node(root_w, {{26, 320}, {27, 120}}) + node(node_w, {{3, 220}}) +
                               node(node_w, {{10, 7}}) + node(node_w, {{3, 420}}) + node(node_w, {{10, 9}}));
    EXPECT_EQ(item_mem(86), position_seen);
    EXPECT_EQ(item_mem(man_cell), position_seen);
}

TEST_F(Trie, OneBoxFillsItsLastLevelWithoutCollapsing) {
    // With one box there is nothing above the last level to hold a mark.
    for (int16_t i = 0; i < board_cells; ++i) {
        if (dead_point[i] != dead_live) continue;
        place_boxes({i});
        step_mem_count = static_cast<uint16_t>(100 + item_index[i]);
        ASSERT_EQ(item_mem(man_cell), position_new) << i;
    }
    std::string expected = node(root_w, {{27, 120}});
    for (int s = 0; s < node_w; ++s) {
        const int32_t v = 100 + s;
        expected += std::string(reinterpret_cast<const char*>(&v), 4);
    }
    EXPECT_EQ(node_file(), expected);
    EXPECT_EQ(delmap_n, 0u);
    place_boxes({75});
    EXPECT_EQ(item_mem(man_cell), position_seen);
}

TEST_F(Trie, ANodeWithOneUsableSlotCollapsesAtOnceAndIsReusedCleared) {
    // Three boxes, the last two on the two highest live cells: the last-level
    // node has only slot 24 to use, so its first record fills it.
    place_boxes({15, 74, 75});
    ASSERT_EQ(item_mem(man_cell), position_new);
    // Root slot 27 -> 120 (box 1, slot 0) -> 220 (box 2, slot 23 now full)
    // -> 320, released and never written back.
    EXPECT_EQ(node_file(),
              node(root_w, {{27, 120}}) + node(node_w, {{0, 220}}) + node(node_w, {{23, 1}}) + node(node_w));
    EXPECT_EQ(delmap_n, 1u);
    EXPECT_EQ(item_mem_delmap.get()[0], 320);
    EXPECT_EQ(positions_recorded, 1u);

    // The next fresh node of any path is the released one, cleared.
    const int32_t dirt[node_w] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    ASSERT_EQ(item_mem_write(320, node_w, dirt), 0);
    place_boxes({15, 16, 17});
    step_mem_count = 8;
    ASSERT_EQ(item_mem(man_cell), position_new);
    EXPECT_EQ(node_file(), node(root_w, {{27, 120}}) + node(node_w, {{0, 220}}) +
                               node(node_w, {{1, 320}, {23, 1}}) + node(node_w, {{2, 8}}));
    EXPECT_EQ(delmap_n, 0u);

    // The collapsed key is seen at the full mark: the last level is not even
    // read, as a file cut before its old place shows.
    cut_node_file(320);
    place_boxes({15, 74, 75});
    const test::RunResult run = in_child([] { return item_mem(man_cell); });
    EXPECT_EQ(run.out, "|1");
}

TEST_F(Trie, ANodeCollapsesWhenItsLastUsableSlotIsTaken) {
    // Box 1 on item 22: the last level can use slots 23 and 24. Slot 24 first
    // leaves slot 23 free; slot 23 then fills the node.
    place_boxes({73, 75});
    ASSERT_EQ(item_mem(man_cell), position_new);
    EXPECT_EQ(delmap_n, 0u);
    EXPECT_EQ(node_file(), node(root_w, {{27, 120}}) + node(node_w, {{22, 220}}) + node(node_w, {{24, 7}}));
    place_boxes({73, 74});
    ASSERT_EQ(item_mem(man_cell), position_new);
    EXPECT_EQ(node_file(), node(root_w, {{27, 120}}) + node(node_w, {{22, 1}}) + node(node_w, {{24, 7}}));
    EXPECT_EQ(delmap_n, 1u);
    EXPECT_EQ(item_mem(man_cell), position_seen);
    EXPECT_EQ(positions_recorded, 2u);
}

// Every failure message of the trie that a real descriptor or limit can
// provoke. In append mode every write lands at the end of the file, so a
// file size limit stops exactly the write that crosses it, even one that
// would have gone back over a node in place; the reads are unaffected.
// (The parent's read before a collapse cannot be made to fail: the same
// node was read without fault a moment earlier in the same call.)
struct FailureCase {
    const char* name;
    std::initializer_list<int16_t> boxes;
    int flags;            ///< how the node file is reopened, 0 to keep it
    long file_bytes;      ///< limit, or -1
    off_t cut;            ///< length the file is cut to after a first call, or -1
    const char* message;  ///< UTF-8
};

const FailureCase failure_cases[] = {
    {"root unreadable", {18, 43}, O_WRONLY, -1, -1, "read error 1"},
    {"no fresh node for the root",
     {18, 43},
     0,
     120,
     -1,
     "item_mem_get error[lseek]item_mem_nextの取得に失敗しました。\n"},
    {"root not written back", {18, 43}, O_RDWR | O_APPEND, 220, -1, "write error 1"},
    {"level node unreadable", {18, 43}, 0, -1, 120, "read error 2"},
    {"no fresh node for a level",
     {18, 43},
     0,
     220,
     -1,
     "item_mem_get error[lseek]item_mem_nextの取得に失敗しました２。\n"},
    // fresh node 220, root appended 340, fresh node 440: the level node's
    // write back crosses 440.
    {"level node not written back", {18, 43}, O_RDWR | O_APPEND, 440, -1, "write error 2"},
    {"last level unreadable", {18, 43}, 0, -1, 220, "read error 3"},
    {"parent not written after a collapse", {74, 75}, O_RDWR | O_APPEND, 540, -1, "write error 3"},
    {"last level not written back", {18, 43}, O_RDWR | O_APPEND, 540, -1, "write error 6"},
};

TEST_F(Trie, EveryFailureEndsTheRunWithItsMessage) {
    for (const FailureCase& c : failure_cases) {
        SCOPED_TRACE(c.name);
        test::reset_state();
        SetUp();
        place_boxes(c.boxes);
        if (c.cut >= 0) {
            ASSERT_EQ(item_mem(man_cell), position_new);
            cut_node_file(c.cut);
        }
        if (c.flags != 0) reopen(c.flags);
        const test::RunResult run = in_child([] { return item_mem(man_cell); }, c.file_bytes);
        EXPECT_EQ(run.out, test::sjis(c.message));
        EXPECT_EQ(run.code, 5);
    }
}

// ---------------------------------------------------------------------------
// The memo

/// What a walk through positions got from the trie: its answer at every
/// step and the node file it left.
struct Walk {
    std::vector<int16_t> answers;
    std::string nodes;
};

/// A long walk through the positions of three boxes in the room of 25 goals,
/// a box moved to another live cell and the man to another cell at every
/// step, in an order drawn from a fixed seed, so that many keys are asked
/// again; every node access goes to the file. With the memo on, the last key
/// is asked once more with the file taken away: only the memo can answer it.
Walk walk_through_positions(bool memo) {
    test::TempDir dir;
    test::reset_state();
    node_cache_wanted = false;
    test::load_board(
        {"#######", "#...*.#", "#.*...#", "#*....#", "#.....#", "#.....#", "#  @  #", "#######"});
    test::prepare_search(dir.path());
    trie_memo_start(memo);
    std::vector<int16_t> live, men;
    for (int16_t c = 0; c < board_cells; ++c) {
        if (dead_point[c] == dead_live) live.push_back(c);
        if (dead_point[c] == dead_live || dead_point[c] == dead_edge) men.push_back(c);
    }
    std::vector<int16_t> boxes;
    for (int16_t c = 0; c < board_cells; ++c)
        if (is_box(souko[c])) boxes.push_back(c);
    std::mt19937 draw(20);
    auto any = [&draw](const std::vector<int16_t>& from) { return from[draw() % from.size()]; };
    Walk w;
    int16_t man = men.front();
    for (int i = 0; i < 40000; ++i) {
        int16_t& box = boxes[draw() % boxes.size()];
        if (const int16_t to = any(live); !is_box(souko[to])) {
            souko.move_box(box, to);
            box = to;
        }
        if (const int16_t to = any(men); !is_box(souko[to])) man = to;
        step_mem_count = static_cast<uint32_t>(1 + i % 1000);
        w.answers.push_back(item_mem(man));
    }
    if (memo) {
        const int file = tmp_fd;
        tmp_fd = -1;
        w.answers.push_back(item_mem(man));
        tmp_fd = file;
    }
    item_mem_flush();
    w.nodes = dir.read("souko.tmp");
    test::reset_state();
    return w;
}

// The memo of the keys the trie has answered changes nothing but the time
// a look-up takes: at every step of a long walk, many of whose keys are
// asked again and whose memo fills and gives up keys on the way, the answer
// is the same with it as without it, and so is the node file.
TEST(TrieMemo, AnswersAndTheNodeFileAreTheSameWithAndWithoutIt) {
    const Walk with = walk_through_positions(true);
    const Walk without = walk_through_positions(false);
    ASSERT_EQ(with.answers.size(), without.answers.size() + 1);
    EXPECT_EQ(with.answers.back(), position_seen);
    EXPECT_TRUE(std::equal(without.answers.begin(), without.answers.end(), with.answers.begin()));
    EXPECT_TRUE(with.nodes == without.nodes)
        << with.nodes.size() << " and " << without.nodes.size() << " bytes";
    const auto seen = std::count(without.answers.begin(), without.answers.end(), position_seen);
    EXPECT_GT(seen, 10000);
    EXPECT_LT(seen, 30000);
}

// ---------------------------------------------------------------------------
// Real runs

std::string run_text(std::string_view tail_utf8) {
    return test::banner() + test::sjis("入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]") +
           test::sjis(tail_utf8);
}

struct HandRun {
    const char* name;
    std::initializer_list<std::string_view> board;
    std::string node_file;
    const char* trace;
};

// Worked by hand. One box: cells 15 to 19 are numbered 0 to 4 for the man
// (15 and 19 are 9s), 16 to 18 are 0 to 2 for the box. The first push takes
// the box from 16 to 17 at move-stack depth 1; the second solves.
// Two boxes: all seven cells 15 to 21 are live. The man steps right (depth
// 2) and pushes the box at 20 onto the goal at 21, recorded under man cell
// 20 (slot 5), box 16 (slot 1), box 21 (slot 6); then he walks left and the
// push of the box at 16 onto 15 solves.
const HandRun hand_runs[] = {
    {"one box", {"#######", "#@$ . #", "#######"}, node(5, {{1, 20}}) + node(3, {{1, 1}}), "11\r\n"},
    {"two boxes",
     {"#########", "#.$ @ $.#", "#########"},
     node(7, {{5, 28}}) + node(7, {{1, 56}}) + node(7, {{6, 2}}),
     "113333\r\n"},
};

TEST(TrieRun, NodeFilesOfSmallPuzzlesAreAsWorkedOutByHand) {
    for (const HandRun& h : hand_runs) {
        SCOPED_TRACE(h.name);
        for (const bool left_over : {false, true}) {
            test::TempDir dir;
            dir.write("SOUKO.DAT", test::puzzle_text(h.board));
            // A node file of an earlier run is cut back: nothing of it shows.
            if (left_over) dir.write("souko.tmp", std::string(4096, '\x11'));
            const test::RunResult run = test::run_souko(dir.path());
            EXPECT_EQ(run.code, 0);
            EXPECT_EQ(dir.read("souko.tmp"), h.node_file);
            EXPECT_EQ(dir.read("TRACE.DAT"), h.trace);
        }
    }
}

TEST(TrieRun, ARunWhoseNodeFileCannotGrowEndsWithTheMessageOfItsStep) {
    // The two-box corridor above: root and nodes of 7 slots, 28 bytes each.
    // The first record needs a node for the root slot, then one for box 1.
    const struct {
        long file_bytes;
        const char* tail;
    } cases[] = {
        {28, "item_mem_get error[lseek]item_mem_nextの取得に失敗しました。\n"},
        {40, "item_mem_get error[lseek]item_mem_nextの取得に失敗しました。\n"},  // cut short
        {56, "item_mem_get error[lseek]item_mem_nextの取得に失敗しました２。\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_bytes);
        test::TempDir dir;
        dir.write("SOUKO.DAT", test::puzzle_text({"#########", "#.$ @ $.#", "#########"}));
        const test::RunResult run = test::run_souko_file_limit(dir.path(), {}, c.file_bytes);
        EXPECT_EQ(run.out, run_text(c.tail));
        EXPECT_EQ(run.code, 5);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(dir.read("TRACE.DAT"), "");
        EXPECT_EQ(dir.read("souko.tmp").size(), static_cast<std::size_t>(c.file_bytes));
    }
}

// The node file of a real run decoded node by node: it is a tree of whole
// nodes, each reached once, every key in it has its boxes in increasing
// order, a full mark stands only where the last box but one is keyed, and
// the records plus the slots that full marks stand for are exactly the
// positions the run counted. Nodes that no slot reaches are released ones.
struct Decoded {
    uint64_t positions = 0;
    int full_marks = 0;
    int nodes = 0;
    int reachable = 0;
    int32_t deepest = 0;  ///< the largest record
};

/// record_most: the largest record the run may have written, the depth of
/// its move stack at most.
void decode(const std::string& file, int boxes, Decoded& d, int32_t record_most = 50000) {
    const auto slot = [&](int32_t offset, int s) {
        int32_t v;
        std::memcpy(&v, file.data() + offset + 4 * s, 4);
        return v;
    };
    const int32_t root_bytes = 4 * man_cells, node_bytes = 4 * item_cells;
    ASSERT_EQ((file.size() - root_bytes) % node_bytes, 0u);
    d.nodes = static_cast<int>((file.size() - root_bytes) / node_bytes);
    std::map<int32_t, int> seen;
    // Depth-first over (offset, level, slot of the level above).
    std::vector<std::tuple<int32_t, int, int>> todo;
    for (int r = 0; r < man_cells; ++r) {
        const int32_t child = slot(0, r);
        ASSERT_NE(child, full_mark) << "root slot " << r;
        if (child != 0) todo.emplace_back(child, 1, -1);
    }
    while (!todo.empty()) {
        const auto [offset, level, above] = todo.back();
        todo.pop_back();
        ASSERT_GE(offset, root_bytes);
        ASSERT_EQ((offset - root_bytes) % node_bytes, 0) << offset;
        ASSERT_LT(static_cast<std::size_t>(offset), file.size());
        ASSERT_EQ(seen[offset]++, 0) << "node " << offset << " reached twice";
        ++d.reachable;
        for (int s = 0; s < item_cells; ++s) {
            const int32_t v = slot(offset, s);
            if (v == 0) continue;
            ASSERT_GT(s, above) << "boxes out of order in node " << offset;
            if (level == boxes) {
                ASSERT_LE(v, record_most) << "record in node " << offset;
                d.deepest = std::max(d.deepest, v);
                ++d.positions;
            } else if (v == full_mark) {
                ASSERT_EQ(level, boxes - 1) << "full mark in node " << offset;
                d.positions += static_cast<uint64_t>(item_cells - 1 - s);
                ++d.full_marks;
            } else {
                todo.emplace_back(v, level + 1, s);
            }
        }
    }
}

/// Runs the solver on the puzzle file at path with its node file in dir, in
/// a child that reports the positions it counted when it ends, however it
/// ends; then analyses the same puzzle here, for the widths of the nodes.
void run_and_analyse(const std::string& path, const test::TempDir& dir, const char* option, uint64_t& counted,
                     std::string& out) {
    const test::RunResult run = test::run_forked([&] {
        std::atexit([] { std::printf("\n#%llu", static_cast<unsigned long long>(positions_recorded)); });
        std::string a1 = "-r" + path, a2 = "-t" + dir.path() + "/", a3 = "-w" + dir.file("TRACE.DAT");
        std::string a0 = "souko", a4 = option ? option : "";
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), option ? a4.data() : nullptr, nullptr};
        std::exit(run_on_search_stack(option ? 5 : 4, argv));
    });
    out = run.out;
    const std::size_t mark = run.out.rfind("\n#");
    ASSERT_NE(mark, std::string::npos) << run.out;
    counted = std::stoull(run.out.substr(mark + 2));

    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(load_puzzle(f), PuzzleFault::none);
    std::fclose(f);
    ASSERT_EQ(check_dead_point(), 0);
    number_cells();
}

TEST(TrieRun, NodeFilesOfRealRunsDecodeToThePositionsCounted) {
    REQUIRE_SHARED_PUZZLES();
    const char* puzzles[] = {"microban/microban-100", "microban/microban-114", "nabokosmos/nabokosmos-12",
                             "sokwhole/sokwhole-50", "sokhard/sokhard-16"};
    int full_marks = 0;
    for (const char* name : puzzles) {
        SCOPED_TRACE(name);
        test::reset_state();
        test::TempDir dir;
        uint64_t counted = 0;
        std::string out;
        run_and_analyse(std::string(SOUKO_PUZZLES) + "/" + name + ".dat", dir, nullptr, counted, out);
        if (HasFatalFailure()) return;

        Decoded d;
        decode(dir.read("souko.tmp"), piece_count - 1, d);
        EXPECT_EQ(d.positions, counted);
        EXPECT_GT(d.positions, 0u);
        EXPECT_LE(d.reachable, d.nodes);
        full_marks += d.full_marks;
    }
    EXPECT_GT(full_marks, 0);  // the collapse happens in real runs
    test::reset_state();
}

// A run whose move stack grows past 65,535 entries (-x) records the depth
// of a deeper stack as 65,535: the node file keeps 16-bit records and
// decodes to the positions counted.
TEST(TrieRun, RecordsOfAMoveStackPast65535StayIn16Bits) {
    test::reset_state();
    test::TempDir dir;
    dir.write("SOUKO.DAT", test::deep_puzzle());
    uint64_t counted = 0;
    std::string out;
    run_and_analyse(dir.file("SOUKO.DAT"), dir, "-x", counted, out);
    if (HasFatalFailure()) return;
    EXPECT_NE(out.find("step_mem_count : 338825"), std::string::npos);

    Decoded d;
    decode(dir.read("souko.tmp"), piece_count - 1, d, static_cast<int32_t>(slot_depth_most));
    EXPECT_EQ(d.positions, counted);
    EXPECT_EQ(d.deepest, static_cast<int32_t>(slot_depth_most));
    test::reset_state();
}

}  // namespace
