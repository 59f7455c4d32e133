// The move stack and the man trail.
#include "board/stacks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/exit.h"
#include "board/needed.h"

namespace {

/// The move stack once it has left its fixed array.
int8_t* step_mem_block = nullptr;
/// The run's trail and the entries it holds.
int16_t* man_mem_block = nullptr;
uint32_t man_mem_block_room = 0;

/// Twice n, or at least more than entry.
std::size_t doubled(std::size_t n, std::size_t entry) { return std::max(2 * n, entry + 1); }

}  // namespace

std::array<int8_t, step_mem_size> step_mem_fixed{};
int8_t* step_mem = step_mem_fixed.data();
uint32_t step_mem_room = step_mem_size;
uint32_t step_mem_count = 0;

int16_t* man_mem = nullptr;
uint32_t man_mem_mark = 1;
uint32_t man_mem_n = 1;
uint32_t man_mem_limit = man_mem_size;

bool stacks_grow = false;

bool man_mem_take() {
    man_mem_release();
    man_mem_block = static_cast<int16_t*>(need_calloc(man_mem_room, sizeof(int16_t)));
    if (man_mem_block == nullptr) return false;
    man_mem_block_room = man_mem_room;
    man_mem = man_mem_block;
    man_mem_limit = man_mem_size;
    return true;
}

void man_mem_release() {
    if (man_mem == man_mem_block) man_mem = nullptr;
    std::free(man_mem_block);
    man_mem_block = nullptr;
    man_mem_block_room = 0;
}

bool step_mem_reach(uint32_t entry) {
    if (entry < step_mem_room) return true;
    if (!stacks_grow) return false;
    // Entries past the count are written before they are read, so the new
    // ones are left as they come.
    const std::size_t room = doubled(step_mem_room, entry);
    void* grown = room > UINT32_MAX ? nullptr
                  : step_mem_block  ? need_realloc(step_mem_block, room)
                                    : need_malloc(room);
    if (grown == nullptr) fatal(exit_memory, text_no_step_mem);
    if (step_mem_block == nullptr) std::memcpy(grown, step_mem_fixed.data(), step_mem_size);
    step_mem_block = static_cast<int8_t*>(grown);
    step_mem = step_mem_block;
    step_mem_room = static_cast<uint32_t>(room);
    return true;
}

bool man_mem_grow() {
    // Only the run's own block grows; a test's trail keeps its bound.
    if (!stacks_grow || man_mem_block == nullptr || man_mem != man_mem_block) return false;
    const std::size_t room = doubled(man_mem_block_room, std::size_t{man_mem_n} + man_mem_segment_room);
    // Entries past `man_mem_n` are written before they are read.
    void* grown = room > UINT32_MAX ? nullptr : need_realloc(man_mem_block, room * sizeof(int16_t));
    if (grown == nullptr) fatal(exit_memory, text_no_man_mem);
    man_mem = man_mem_block = static_cast<int16_t*>(grown);
    man_mem_block_room = static_cast<uint32_t>(room);
    man_mem_limit = man_mem_block_room - man_mem_segment_room;
    return true;
}

void stacks_clear() {
    std::free(step_mem_block);
    step_mem_block = nullptr;
    step_mem_fixed.fill(0);
    step_mem = step_mem_fixed.data();
    step_mem_room = step_mem_size;
    step_mem_count = 0;
    man_mem_release();
    man_mem = nullptr;
    man_mem_mark = 1;
    man_mem_n = 1;
    man_mem_limit = man_mem_size;
    stacks_grow = false;
}
