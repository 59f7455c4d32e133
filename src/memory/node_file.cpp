// The node file: whole nodes read and written at byte offsets, fresh nodes
// appended at the end or taken back from the free list.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "board/board.h"
#include "memory/memory.h"
#include "run/run.h"

int tmp_fd = -1;
const Node zero_node{};
Block<int32_t> item_mem_delmap;
uint32_t delmap_n = 0;

namespace {

// "作業用ファイルが開けません。"
constexpr char text_cannot_create[] =
    "\x8d\xec\x8b\xc6\x97p\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x8aJ\x82\xaf\x82\xdc\x82\xb9\x82\xf1\x81" "B";
// "ファイルに書き込めません。"
constexpr char text_cannot_write[] =
    "\x83t\x83@\x83" "C\x83\x8b\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x81" "B";
// "item_mem_delmap[]の確保に失敗しました。\n"
constexpr char text_no_delmap[] =
    "item_mem_delmap[]\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B\n";

constexpr ssize_t slot_bytes = sizeof(int32_t);

/// One seek and one whole transfer. A failing seek counts as the failure of
/// the transfer behind it; so does a transfer of fewer bytes than the node.
bool seek_to(int32_t offset) { return lseek(tmp_fd, offset, SEEK_SET) == static_cast<off_t>(offset); }

bool write_node(int32_t offset, int count, const int32_t* buf) {
    const ssize_t bytes = slot_bytes * count;
    return seek_to(offset) && write(tmp_fd, buf, bytes) == bytes;
}

}  // namespace

void item_mem_setup(const char* tmp_dir) {
    // The options keep the directory text short enough for the name behind it.
    std::array<char, name_size> path{};
    std::snprintf(path.data(), path.size(), "%s%s", tmp_dir, node_file_name);
    tmp_fd = open(path.data(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (tmp_fd < 0) {
        std::printf(text_cannot_create);
        exit_run(exit_memory);
    }
    if (!write_node(0, man_cells, zero_node.data())) {
        std::printf(text_cannot_write);
        exit_run(exit_memory);
    }
}

int16_t item_mem_read(int32_t offset, int16_t count, int32_t* buf) {
    const ssize_t bytes = slot_bytes * count;
    return seek_to(offset) && read(tmp_fd, buf, bytes) == bytes ? 0 : 1;
}

int16_t item_mem_write(int32_t offset, int16_t count, const int32_t* buf) {
    return write_node(offset, count, buf) ? 0 : 1;
}

int32_t item_mem_get() {
    if (delmap_n == 0) {
        // Offsets are 32 bits: a file that cannot take one more node below
        // 2 GiB counts as a failed append.
        const off_t end = lseek(tmp_fd, 0, SEEK_END);
        const off_t limit = std::numeric_limits<int32_t>::max() - slot_bytes * item_cells;
        if (end < 0 || end > limit || !write_node(static_cast<int32_t>(end), item_cells, zero_node.data())) {
            std::printf("item_mem_get error[lseek]");
            return 0;
        }
        return static_cast<int32_t>(end);
    }
    const int32_t offset = item_mem_delmap.get()[--delmap_n];
    if (!write_node(offset, item_cells, zero_node.data())) {
        std::printf("item_mem_get error[item_mem_delmap]");
        return 0;
    }
    return offset;
}

void item_mem_release(int32_t offset) {
    // The list grows rather than drop an offset, so every released node is
    // reused in stack order.
    if (delmap_n == item_mem_delmap.size() &&
        !item_mem_delmap.grow(std::max(2 * item_mem_delmap.size(), delmap_start_size))) {
        std::printf(text_no_delmap);
        exit_run(exit_memory);
    }
    item_mem_delmap.get()[delmap_n++] = offset;
}

void memory_clear() {
    if (tmp_fd >= 0) close(tmp_fd);
    tmp_fd = -1;
    delmap_n = 0;
    mem_item_n = 0;
    positions_recorded = 0;
}
