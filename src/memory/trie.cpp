// The visited-position trie: one level for the man's cell, one level for each
// box, its nodes in the node file.
//
// Beside it, a memo of the keys it has answered. Once the trie has answered
// a key, it answers it as seen for the rest of the run: a recorded slot is
// never cleared, a slot above it only ever changes from an offset to the
// full mark, and the root never changes a slot it has set. So a key the memo
// holds is seen, and the trie is asked only about the others; what the trie
// reads and writes for them, and so the node file, stays as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "board/board.h"
#include "board/exit.h"
#include "board/stacks.h"
#include "memory/memory.h"

uint64_t positions_recorded = 0;

namespace {

// "item_mem_nextの取得に失敗しました。\n"
constexpr char text_no_node_root[] =
    "item_mem_next\x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";
// "item_mem_nextの取得に失敗しました２。\n"
constexpr char text_no_node_level[] =
    "item_mem_next\x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x82Q"
    "\x81"
    "B\n";

[[noreturn]] void node_failure(const char* text) { fatal(exit_memory, "%s", text); }

/// A key of the memo: the box cells as a set, with the man's cell in the
/// bits of the top row, where no box can stand.
struct MemoKey {
    uint64_t low = 0, high = 0;
    bool operator==(const MemoKey&) const = default;
};
constexpr uint64_t top_row_bits = (uint64_t{1} << board_cols) - 1;
/// Four keys a bucket, a cache line; the first empty key ends a bucket.
struct alignas(64) MemoBucket {
    std::array<MemoKey, 4> keys;
};
/// Buckets at first and at most: 16 KiB growing to 4 MiB, a quarter of a
/// million keys. The memo doubles when it is half full; at its largest, a
/// full bucket gives up one key for the new one.
constexpr uint32_t memo_first_buckets = 1u << 8;
constexpr uint32_t memo_most_buckets = 1u << 16;

struct Memo {
    bool on = false;
    std::unique_ptr<MemoBucket[]> buckets;
    uint32_t size = 0;   ///< buckets
    uint32_t count = 0;  ///< keys held
    int shift = 64;      ///< 64 - log2 of the bucket count

    MemoBucket& bucket_of(const MemoKey& key) {
        uint64_t h = (key.low * 0x9E3779B97F4A7C15u) ^ (key.high * 0xC2B2AE3D27D4EB4Fu);
        h ^= h >> 29;
        return buckets[(h * 0xBF58476D1CE4E5B9u) >> shift];
    }
    bool has(const MemoKey& key) {
        for (const MemoKey& k : bucket_of(key).keys) {
            if (k == key) return true;
            if (k == MemoKey{}) return false;
        }
        return false;
    }
    /// Puts key into its bucket; false when the bucket is full.
    bool put(const MemoKey& key) {
        for (MemoKey& k : bucket_of(key).keys) {
            if (k == MemoKey{}) {
                k = key;
                ++count;
                return true;
            }
        }
        return false;
    }
    /// A fresh memo of bucket_count buckets holding the keys of this one,
    /// but those whose bucket is already full; false, and nothing changed,
    /// when there is no memory for it.
    bool resize(uint32_t bucket_count) {
        std::unique_ptr<MemoBucket[]> old(new (std::nothrow) MemoBucket[bucket_count]());
        if (!old) return false;
        old.swap(buckets);
        const uint32_t old_size = size;
        size = bucket_count;
        shift = 64 - std::countr_zero(bucket_count);
        count = 0;
        for (uint32_t b = 0; b < old_size; ++b)
            for (const MemoKey& k : old[b].keys)
                if (k != MemoKey{}) put(k);
        return true;
    }
    void add(const MemoKey& key) {
        if (count >= 2 * size && size < memo_most_buckets) resize(2 * size);
        if (put(key)) return;
        // A full bucket: its last key gives way, the others move up.
        std::array<MemoKey, 4>& keys = bucket_of(key).keys;
        std::copy_backward(keys.begin(), keys.end() - 1, keys.end());
        keys[0] = key;
    }
    void release() {
        buckets.reset();
        size = count = 0;
    }
};
Memo memo;

/// Steps 1 to 11 of a look-up in the trie.
int16_t look_up_and_record(int16_t man_cell);

}  // namespace

void trie_memo_start(bool on) {
    memo.release();
    memo.on = on && memo.resize(memo_first_buckets);
}

bool trie_memo_give_way() {
    if (!memo.on) return false;
    memo.on = false;
    memo.release();
    return true;
}

namespace {

/// Whether the memo takes the key of the board with the man on man_cell:
/// the memo is on, there is a box, and none stands in the top row.
bool memo_takes(const CellSet& boxes, int16_t man_cell) {
    return memo.on && (boxes.bits[0] & top_row_bits) == 0 && !boxes.empty() && man_cell >= 0 &&
           man_cell < board_cells;
}

}  // namespace

void item_mem_prefetch(int16_t man_cell) {
    const CellSet& boxes = souko.boxes();
    if (memo_takes(boxes, man_cell))
        __builtin_prefetch(
            &memo.bucket_of(MemoKey{boxes.bits[0] | static_cast<uint64_t>(man_cell), boxes.bits[1]}));
}

int16_t item_mem(int16_t man_cell) {
    // The memo knows a key by its box cells and the man's cell.
    const CellSet& boxes = souko.boxes();
    const bool memo_fits = memo_takes(boxes, man_cell);
    const MemoKey key{boxes.bits[0] | (memo_fits ? static_cast<uint64_t>(man_cell) : 0), boxes.bits[1]};
    if (memo_fits && memo.has(key)) return position_seen;
    const int16_t result = look_up_and_record(man_cell);
    if (memo_fits) memo.add(key);
    return result;
}

namespace {

int16_t look_up_and_record(int16_t man_cell) {
    // Step 1. The key: the man's cell, then the box cells in increasing order.
    std::array<int16_t, board_cells + 1> key;
    key[0] = man_cell;
    const int boxes = box_cells(key.data() + 1);

    // Every node is read in place; it is copied into the buffer only to be
    // changed and written back, before anything else touches the node file.
    Node node;
    auto copy = [&node](const int32_t* slots, int count) {
        std::memcpy(node.data(), slots, sizeof(int32_t) * static_cast<std::size_t>(count));
    };

    // Steps 2 and 3. The root, and a fresh level-1 node for an empty slot.
    const int32_t* root = item_mem_view(0, man_cells);
    if (root == nullptr) node_failure("read error 1");
    const int r = man_index[key[0]];
    int32_t current = root[r];
    if (current == 0) {
        copy(root, man_cells);
        node[r] = item_mem_get();
        if (node[r] == 0) node_failure(text_no_node_root);
        if (item_mem_write(0, man_cells, node.data()) != 0) node_failure("write error 1");
        current = node[r];
    }

    // Steps 4 and 5. Down the box levels above the last one.
    int32_t parent = 0;
    for (int k = 1; k < boxes; ++k) {
        const int32_t* slots = item_mem_view(current, item_cells);
        if (slots == nullptr) node_failure("read error 2");
        const int s = item_index[key[k]];
        if (slots[s] == full_mark) return position_seen;
        int32_t child = slots[s];
        if (child == 0) {
            copy(slots, item_cells);
            node[s] = item_mem_get();
            if (node[s] == 0) node_failure(text_no_node_level);
            if (item_mem_write(current, item_cells, node.data()) != 0) node_failure("write error 2");
            child = node[s];
        }
        parent = current;
        current = child;
    }

    // Steps 6 to 8. The last level holds the recorded positions.
    const int32_t* last = item_mem_view(current, item_cells);
    if (last == nullptr) node_failure("read error 3");
    const int s = item_index[key[boxes]];
    if (last[s] != 0) return position_seen;
    copy(last, item_cells);
    node[s] = static_cast<int32_t>(std::min(step_mem_count, slot_depth_most));
    ++positions_recorded;

    // Step 9. The boxes of a key are in increasing order, so this node can
    // only ever use the slots above that of the last box but one.
    bool room_left = boxes < 2;
    for (int i = boxes < 2 ? item_cells : item_index[key[boxes - 1]] + 1; i < item_cells; ++i) {
        if (node[i] == 0) {
            room_left = true;
            break;
        }
    }

    // Step 10. Write the node back while it can take another position.
    if (room_left) {
        if (item_mem_write(current, item_cells, node.data()) != 0) node_failure("write error 6");
        return position_new;
    }

    // Step 11. Otherwise it collapses into a full mark in its parent.
    const int32_t* parent_slots = item_mem_view(parent, item_cells);
    if (parent_slots == nullptr) node_failure("read error 4");
    copy(parent_slots, item_cells);
    node[item_index[key[boxes - 1]]] = full_mark;
    if (item_mem_write(parent, item_cells, node.data()) != 0) node_failure("write error 3");
    item_mem_release(current);
    return position_new;
}

}  // namespace
