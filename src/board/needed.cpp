// Blocks the run needs, with the caches giving way to them.
#include "board/needed.h"

#include <array>
#include <cstdlib>

namespace {

// Filled from the front in the order of adding; only the first routine_count entries are set, and
// they alone may be called.
std::array<GiveWay, 4> routines{};
std::size_t routine_count = 0;

}  // namespace

void give_way_with(GiveWay give_way) {
    for (std::size_t i = 0; i < routine_count; ++i)
        if (routines[i] == give_way) return;
    if (routine_count < routines.size()) routines[routine_count++] = give_way;
}

bool give_way_once() {
    // Starts at the first routine each time, so a later one is asked only when all before it gave
    // nothing.
    for (std::size_t i = 0; i < routine_count; ++i)
        if (routines[i]()) return true;
    return false;
}

void* need_malloc(std::size_t bytes) {
    for (;;) {
        void* block = std::malloc(bytes);
        // Ends only if a routine with nothing left returns false.
        if (block != nullptr || !give_way_once()) return block;
    }
}

void* need_calloc(std::size_t count, std::size_t size) {
    for (;;) {
        void* block = std::calloc(count, size);
        if (block != nullptr || !give_way_once()) return block;
    }
}

void* need_realloc(void* block, std::size_t bytes) {
    for (;;) {
        // A failed realloc leaves block valid, so the same pointer can be tried again.
        void* grown = std::realloc(block, bytes);
        if (grown != nullptr || !give_way_once()) return grown;
    }
}
