// The visited-position trie: one level for the man's cell, one level for each
// box, its nodes in the node file.
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "board/exit.h"
#include "board/stacks.h"
#include "memory/memory.h"

uint64_t positions_recorded = 0;

namespace {

// "item_mem_nextの取得に失敗しました。\n"
constexpr char text_no_node_root[] =
    "item_mem_next\x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B\n";
// "item_mem_nextの取得に失敗しました２。\n"
constexpr char text_no_node_level[] =
    "item_mem_next\x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x82Q"
    "\x81" "B\n";

[[noreturn]] void node_failure(const char* text) {
    std::printf("%s", text);
    exit_run(exit_memory);
}

}  // namespace

int16_t item_mem(int16_t man_cell) {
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
    node[s] = step_mem_count;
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
