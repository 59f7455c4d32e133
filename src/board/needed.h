// Memory the run needs, and the caches that give way to it. A cache only
// makes the run faster; a block the run needs (a store that grows, the
// deadlock test's work arrays, the free list of the node file) is what it
// cannot go on without. So when the system has no memory for such a block,
// the caches give theirs back, a step at a time, until the block can be had:
// a run never fails for want of memory that a cache holds, and more memory
// never fails where less succeeds. At the bottom, as every layer takes
// blocks the run needs.
#pragma once

#include <cstddef>

/// A routine that gives back memory the run can do without, one step of it;
/// true when it gave back any, false when it has nothing left to give.
using GiveWay = bool (*)();

/// Has give_way asked for memory whenever a block the run needs cannot be
/// had, after those added before it. Adding it again does nothing.
void give_way_with(GiveWay give_way);

/// Asks the caches for one step of memory; false when none has any left.
bool give_way_once();

/// std::malloc, std::calloc and std::realloc for a block the run needs:
/// when the system has no memory for it, the caches give way until it can
/// be had. nullptr (and the block given to realloc unchanged) only when it
/// cannot be had even so.
void* need_malloc(std::size_t bytes);
void* need_calloc(std::size_t count, std::size_t size);
void* need_realloc(void* block, std::size_t bytes);
