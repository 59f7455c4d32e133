// The node file: whole nodes read and written at byte offsets, fresh nodes
// appended at the end or taken back from the free list.
//
// The nodes are served from memory, from an image of the file: the root at
// its start, then lines of one node each. The file itself stays exactly what
// a write of every node at the moment it is written would make it, as soon
// as anything may look:
//
// - Whole: while the file has no more nodes than the image has lines, node
//   k lies in line k and the image is the file, byte for byte; a read or a
//   write is a copy in memory, and the bytes that differ from the file are
//   kept as one range, written back in one transfer. A fresh node at the
//   end needs no clearing: the image beyond the end has never been written.
// - Lines: once the file outgrows the image, everything is written back and
//   node k has line k mod the line count, each line tagged with the node it
//   holds; a line goes to the file when another node needs it.
// - Written back: while the file has disk space reserved beyond its end for
//   every node appended since, a write only changes the image, and the
//   image goes to the file when the file outgrows it, when a line is needed
//   by another node, when the run ends (normally or on any fatal exit), or
//   before the cache gives up writing back.
// - Written through: when no space can be reserved (the disk is full, the
//   file system cannot reserve, or the next node would cross the process's
//   file size limit), everything is written back and from then on every
//   write goes straight to the file, so a node that cannot be written fails
//   at the very write, with the message of its step.
//
// Memory stays bounded whatever the size of the file: the image has a fixed
// budget, and nodes beyond it are read back from the file.
//
// A signal that ends the run writes everything back as well, from its
// handler, wherever the search stands: at every moment, what is marked as
// differing from the file, written back, and then the node write under way,
// if any, written whole from its caller's buffer, give the file as every
// write finished so far (and the one under way) makes it. The search runs on
// one thread, the only one that takes these signals.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "board/board.h"
#include "board/exit.h"
#include "board/files.h"
#include "memory/memory.h"

int tmp_fd = -1;
const Node zero_node{};
Block<int32_t> item_mem_delmap;
uint32_t delmap_n = 0;
bool node_cache_wanted = true;
std::size_t node_cache_bytes = node_cache_default_bytes;

namespace {

// "作業用ファイルが開けません。"
constexpr char text_cannot_create[] =
    "\x8d\xec\x8b\xc6\x97p\x83t\x83@\x83"
    "C\x83\x8b\x82\xaa\x8aJ\x82\xaf\x82\xdc\x82\xb9\x82\xf1\x81"
    "B";
// "作業用ファイル（%s）はほかの解析で使用中です。 終わるのを待つか、かえてください。"
constexpr char text_in_use[] =
    "\x8d\xec\x8b\xc6\x97p\x83t\x83@\x83"
    "C\x83\x8b\x81i%s\x81j\x82\xcd\x82\xd9\x82\xa9\x82\xcc\x89\xf0\x90\xcd"
    "\x82\xc5\x8eg\x97p\x92\x86\x82\xc5\x82\xb7\x81"
    "B \x8fI\x82\xed\x82\xe9\x82\xcc\x82\xf0\x91\xd2\x82\xc2\x82\xa9"
    "\x81"
    "A\x82\xa9\x82\xa6\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B";
// "ファイルに書き込めません。"
constexpr char text_cannot_write[] =
    "\x83t\x83@\x83"
    "C\x83\x8b\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x81"
    "B";

constexpr int32_t slot_bytes = sizeof(int32_t);
/// Disk space reserved beyond the end of the file: at first a little, as
/// most runs write little, then twice as much each time, up to a limit.
constexpr off_t reserve_first = 64 << 10;
constexpr off_t reserve_most = 4 << 20;

/// The cache. Empty (no lines) until the node file is set up, and then
/// every access goes straight to the file.
struct NodeCache {
    int32_t root_bytes = 0;   ///< bytes of the root, at the start of the image
    int32_t node_bytes = 0;   ///< bytes of every other node
    off_t file_end = 0;       ///< the file's length as its writes make it; the last
                              ///< node may end past the reach of an offset
    off_t reserved_end = 0;   ///< disk space is reserved up to here
    off_t reserve_next = 0;   ///< bytes to reserve the next time
    off_t size_limit = 0;     ///< the process's file size limit
    bool write_back = false;  ///< false: every write goes to the file at once
    uint32_t lines = 0;       ///< lines of the image after the root
    /// Node k in line k for every node of the file, so that the image up to
    /// `file_end` is the file. Only while writing back.
    bool whole = false;
    off_t dirty_from = 0;          ///< whole: bytes [dirty_from, dirty_to) of the
    off_t dirty_to = 0;            ///< image may differ from the file
    bool root_dirty = false;       ///< lines: the root differs from the file
    uint64_t node_reciprocal = 0;  ///< 2^40 / node_bytes, rounded up
    Block<int32_t> image;          ///< the root, then lines * item_cells slots
    Block<int32_t> tag;            ///< lines: offset of the node a line holds, 0 for none
    Block<uint8_t> dirty;          ///< lines: 1 when a line differs from the file

    /// Lines that can hold a node: as many as the file has nodes, at most all.
    uint32_t lines_used() const {
        const int64_t nodes = node_bytes == 0 ? 0 : (int64_t{file_end} - root_bytes) / node_bytes;
        return static_cast<uint32_t>(std::clamp<int64_t>(nodes, 0, lines));
    }
    /// True when the count slots at offset lie in the image of a whole
    /// cache, where they are the file's bytes.
    bool in_image(int32_t offset, int count) const {
        return whole && offset >= 0 && offset % slot_bytes == 0 &&
               int64_t{offset} + int64_t{slot_bytes} * count <= file_end;
    }
    int32_t* at(int32_t offset) { return image.get() + offset / slot_bytes; }
    void mark_dirty(off_t from, off_t to) {
        dirty_from = std::min(dirty_from, from);
        dirty_to = std::max(dirty_to, to);
    }
    void mark_clean() {
        dirty_from = std::numeric_limits<off_t>::max();
        dirty_to = 0;
    }
};
NodeCache cache;

/// The node write under way into the image: the count slots at offset, from
/// the caller's buffer, which holds them whole while the image may not.
/// count 0 when none is.
struct PendingWrite {
    int32_t offset;
    int32_t count;
    const int32_t* from;
};
volatile PendingWrite pending{0, 0, nullptr};

/// Marks the start of a copy of count slots from buf into the image, for
/// the node at offset.
void begin_write(int32_t offset, int count, const int32_t* buf) {
    pending.offset = offset;
    pending.from = buf;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending.count = count;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

/// Marks the end of the copy, once the image marks the node as differing
/// from the file.
void end_write() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending.count = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool pwrite_all(int32_t offset, int count, const int32_t* buf) {
    const ssize_t bytes = ssize_t{slot_bytes} * count;
    return pwrite(tmp_fd, buf, static_cast<std::size_t>(bytes), offset) == bytes;
}

bool pread_all(int32_t offset, int count, int32_t* buf) {
    const ssize_t bytes = slot_bytes * count;
    return pread(tmp_fd, buf, static_cast<std::size_t>(bytes), offset) == bytes;
}

int32_t* line_data(uint32_t line) { return cache.image.get() + man_cells + std::size_t{line} * item_cells; }

/// The line of the node at offset, or -1 when offset is not where a node of
/// the grid of the file starts.
int64_t line_of(int32_t offset) {
    if (cache.lines == 0 || offset < cache.root_bytes) return -1;
    const auto from_first = static_cast<uint64_t>(offset - cache.root_bytes);
    // The node's number by a multiplication: exact for every multiple of the
    // node size below 2^31, and a remainder shows in the test behind it.
    const uint64_t k = (from_first * cache.node_reciprocal) >> 40;
    if (k * static_cast<uint64_t>(cache.node_bytes) != from_first) return -1;
    return static_cast<int64_t>(static_cast<uint32_t>(k) % cache.lines);
}

/// Bytes a write-back of a line takes along at most: the dirty lines after
/// it that hold the nodes after its node.
constexpr uint32_t run_bytes_most = 64 << 10;

/// Writes a dirty line back to the file, and with it, in the same transfer,
/// the dirty lines after it whose nodes follow its node in the file. Fresh
/// nodes take the lines one after another, so the lines they take next have
/// nothing left to write.
bool write_line_back(uint32_t line) {
    uint8_t* dirty = cache.dirty.get();
    if (!dirty[line]) return true;
    const int32_t* tag = cache.tag.get();
    const uint32_t used = cache.lines_used();
    const uint32_t most = std::max<uint32_t>(1, run_bytes_most / uint32_t(cache.node_bytes));
    uint32_t end = line + 1;
    while (end < used && end - line < most && dirty[end] && tag[end] == tag[end - 1] + cache.node_bytes)
        ++end;
    if (!pwrite_all(tag[line], static_cast<int>((end - line) * uint32_t(item_cells)), line_data(line)))
        return false;
    std::fill(dirty + line, dirty + end, uint8_t{0});
    return true;
}

/// Writes everything that differs from the file back to it: in a whole
/// cache the one range, else the root and every dirty line, lines that hold
/// nodes lying back to back in the file in one transfer.
bool write_all_back() {
    if (cache.whole) {
        if (cache.dirty_to <= cache.dirty_from) return true;
        const auto from = static_cast<int32_t>(cache.dirty_from);
        if (!pwrite_all(from, static_cast<int>((cache.dirty_to - from) / slot_bytes), cache.at(from)))
            return false;
        cache.mark_clean();
        return true;
    }
    bool ok = true;
    if (cache.root_dirty) {
        ok = pwrite_all(0, man_cells, cache.image.get());
        cache.root_dirty = !ok;
    }
    const int32_t* tag = cache.tag.get();
    uint8_t* dirty = cache.dirty.get();
    // Node k has line k mod the line count: only lines below the count of
    // nodes in the file have ever held one.
    const uint32_t used = cache.lines_used();
    for (uint32_t first = 0; first < used;) {
        if (!dirty[first]) {
            ++first;
            continue;
        }
        uint32_t end = first + 1;
        while (end < used && dirty[end] && tag[end] == tag[end - 1] + cache.node_bytes) ++end;
        if (pwrite_all(tag[first], static_cast<int>((end - first) * uint32_t(item_cells)),
                       line_data(first))) {
            std::fill(dirty + first, dirty + end, uint8_t{0});
        } else {
            ok = false;
        }
        first = end;
    }
    return ok;
}

/// Turns a whole cache into one of tagged lines, holding the same nodes in
/// the same lines with what differs from the file marked. No transfer.
void leave_whole() {
    if (!cache.whole) return;
    const uint32_t used = cache.lines_used();
    int32_t* tag = cache.tag.get();
    uint8_t* dirty = cache.dirty.get();
    for (uint32_t line = 0; line < used; ++line) {
        const int32_t offset = cache.root_bytes + static_cast<int32_t>(line) * cache.node_bytes;
        tag[line] = offset;
        dirty[line] = offset < cache.dirty_to && offset + cache.node_bytes > cache.dirty_from;
    }
    cache.root_dirty = cache.dirty_from < cache.root_bytes && cache.dirty_to > 0;
    // The lines say it all before the cache stops being whole.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cache.whole = false;
    cache.mark_clean();
}

/// Gives up writing back: the file becomes what every write made it, and
/// from now on every write goes straight to it.
bool write_through_from_now() {
    if (!cache.write_back) return true;
    cache.write_back = false;
    leave_whole();
    return write_all_back();
}

/// The line for the node at offset, holding that node: read from the file
/// after the line's earlier node is written back. -1 on a failed transfer.
int64_t fetch_line(uint32_t line, int32_t offset, bool read_it) {
    if (cache.tag.get()[line] == offset) return line;
    if (!write_line_back(line)) return -1;
    cache.tag.get()[line] = 0;
    if (read_it && !pread_all(offset, item_cells, line_data(line))) return -1;
    cache.tag.get()[line] = offset;
    return line;
}

/// Makes sure the file has disk space for one more node at its end, or
/// gives up writing back. false only when writing back failed.
bool room_for_append() {
    if (!cache.write_back) return true;
    const off_t end = cache.file_end + cache.node_bytes;
    if (end > cache.size_limit) return write_through_from_now();
    if (end <= cache.reserved_end) return true;
    const off_t want = std::min(cache.reserved_end + cache.reserve_next, cache.size_limit);
    if (fallocate(tmp_fd, FALLOC_FL_KEEP_SIZE, cache.reserved_end, want - cache.reserved_end) != 0)
        return write_through_from_now();
    cache.reserved_end = want;
    cache.reserve_next = std::min(2 * cache.reserve_next, reserve_most);
    return true;
}

/// Releases the disk space reserved beyond the end of the file.
void release_reserve() {
    if (cache.reserved_end > cache.file_end)
        fallocate(tmp_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, cache.file_end,
                  cache.reserved_end - cache.file_end);
    cache.reserved_end = cache.file_end;
}

/// Asks for the image past its first 2 MiB in pages of 2 MiB: a big file
/// takes a page fault for every 2 MiB instead of every 4 KiB, and the trie's
/// walks through it miss the address translation less often. The first
/// 2 MiB, which every run touches, stay in small pages, so that a small run
/// costs no more. Only a request: without it the image works the same.
void ask_for_huge_pages() {
    constexpr uintptr_t huge = uintptr_t{2} << 20;
    const auto base = reinterpret_cast<uintptr_t>(cache.image.get());
    const uintptr_t end = base + cache.image.size() * sizeof(int32_t);
    const uintptr_t from = (base + 2 * huge - 1) & ~(huge - 1);
    const uintptr_t to = end & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

/// The clean-up of a signal that ends the run: what differs from the file
/// goes to it, then the node write under way. Only pwrite, which is
/// async-signal-safe; the disk space reserved beyond the end of the file
/// stays reserved (it holds no byte of the file) until the next run cuts it.
void write_back_at_ending() {
    if (cache.lines == 0 || tmp_fd < 0) return;
    write_all_back();
    const PendingWrite under_way{pending.offset, pending.count, pending.from};
    if (under_way.count != 0) pwrite_all(under_way.offset, under_way.count, under_way.from);
}

/// Takes the image, the tags and the marks of a cache of lines lines, from
/// memory the system has free; all or none of them.
bool take_lines(uint32_t lines) {
    if (cache.image.take_if_free(man_cells + std::size_t{lines} * item_cells) &&
        cache.tag.take_if_free(lines) && cache.dirty.take_if_free(lines)) {
        ask_for_huge_pages();
        return true;
    }
    cache.image.release();
    cache.tag.release();
    cache.dirty.release();
    return false;
}

/// Bytes of the smallest cache: below it, none.
constexpr std::size_t cache_least_bytes = 1u << 20;

/// The lines of a cache half the size of one of lines lines, or 0 when that
/// would be smaller than the smallest cache.
uint32_t smaller_cache(uint32_t lines) {
    const uint32_t half = lines / 2;
    return std::size_t{half} * std::size_t(cache.node_bytes) < cache_least_bytes ? 0 : half;
}

/// Gives up the cache for one of lines lines, 0 for none, once the file
/// holds everything the cache does; false, and nothing changed, when it
/// cannot be brought up to date. A smaller cache that cannot be had is
/// none. Without a cache every write goes straight to the file and no disk
/// space stays reserved.
bool shrink_cache(uint32_t lines) {
    leave_whole();
    if (!write_all_back()) return false;
    // From here the file holds all: a signal finds nothing to write back.
    cache.lines = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cache.image.release();
    cache.tag.release();
    cache.dirty.release();
    if (lines > 0 && take_lines(lines)) {
        // The lines hold no node yet; the root is the file's.
        if (pread_all(0, man_cells, cache.image.get())) {
            cache.root_dirty = false;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            cache.lines = lines;
            return true;
        }
        cache.image.release();
        cache.tag.release();
        cache.dirty.release();
    }
    if (cache.write_back) {
        cache.write_back = false;
        release_reserve();
    }
    return true;
}

/// One step of giving way to memory the run needs: the cache halves down
/// to its smallest size, then the trie's memo goes, then the cache.
bool give_way() {
    const bool cached = cache.lines != 0 && tmp_fd >= 0;
    if (const uint32_t half = cached ? smaller_cache(cache.lines) : 0; half > 0 && shrink_cache(half))
        return true;
    if (trie_memo_give_way()) return true;
    return cached && shrink_cache(0);
}

void start_cache() {
    cache.root_bytes = slot_bytes * man_cells;
    cache.node_bytes = slot_bytes * item_cells;
    cache.file_end = cache.root_bytes;
    cache.reserved_end = cache.file_end;
    cache.reserve_next = reserve_first;
    cache.root_dirty = false;
    cache.mark_clean();
    rlimit limit{};
    // The file reaches no further than the end of a node that starts at the
    // largest offset.
    const off_t largest = node_offset_max + cache.node_bytes;
    cache.size_limit = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? std::min<off_t>(static_cast<off_t>(limit.rlim_cur), largest)
                           : largest;
    cache.lines = 0;
    cache.whole = false;
    if (!node_cache_wanted || cache.node_bytes == 0 || node_cache_bytes < std::size_t(cache.node_bytes))
        return;
    // Any count of lines: a fresh image is all 0, the root just written
    // included, and the memory of lines no node reaches is never touched.
    // The cache takes only memory the system has free, half as much when
    // that is too little, and none at all below its smallest size: without
    // a cache every access goes to the file.
    const auto lines = static_cast<uint32_t>(std::min<std::size_t>(
        node_cache_bytes / std::size_t(cache.node_bytes), std::numeric_limits<int32_t>::max()));
    cache.node_reciprocal =
        ((uint64_t{1} << 40) + uint64_t(cache.node_bytes) - 1) / uint64_t(cache.node_bytes);
    uint32_t taken = lines;
    while (taken > 0 && !take_lines(taken)) taken = smaller_cache(taken);
    if (taken == 0) return;
    cache.lines = taken;
    cache.write_back = true;
    cache.whole = true;
    static const bool flush_at_exit = std::atexit(item_mem_flush) == 0;
    (void)flush_at_exit;
    at_ending_signal(write_back_at_ending, EndingSignals::sent);
    give_way_with(give_way);
}

}  // namespace

std::array<char, name_size> node_file_path(const char* tmp_dir) {
    std::array<char, name_size> path{};
    std::snprintf(path.data(), path.size(), "%s%s", tmp_dir, node_file_name);
    return path;
}

namespace {

/// The folder of the node file and its name there, as the file was opened.
int node_folder = -1;
std::array<char, name_size> node_name{};
/// Whether the file opened last holds the run's lock already.
bool node_locked = false;

/// A node file that this run made when it opened it, removed again when
/// the run ends before the file is set up: the run leaves no file it had
/// no use for. Its identity, so that only that file is removed.
struct MadeFile {
    bool pending = false;
    dev_t device = 0;
    ino_t inode = 0;
};
MadeFile made;

void remove_made_file() {
    if (!made.pending || node_folder < 0) return;
    made.pending = false;
    struct stat st {};
    if (fstatat(node_folder, node_name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == made.device &&
        st.st_ino == made.inode)
        unlinkat(node_folder, node_name.data(), 0);
}

void note_made(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    made = {true, st.st_dev, st.st_ino};
    static const bool remove_at_exit = std::atexit(remove_made_file) == 0;
    (void)remove_at_exit;
}

}  // namespace

int item_mem_try_open(const char* tmp_dir) {
    const std::array<char, name_size> path = node_file_path(tmp_dir);
    // The file is opened in the folder that is looked at, reached without
    // a link that another user could have planted on the way.
    const char* name = nullptr;
    const int folder_fd = open_folder_of(path.data(), &name);
    if (folder_fd < 0) return -1;
    // Never through a link, and not blocking, so that a FIFO planted there
    // cannot hold the run.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    bool made_now = false;
    for (int tries = 0; fd < 0 && tries < 3; ++tries) {
        fd = openat(folder_fd, name, flags | O_CREAT | O_EXCL, 0666);
        made_now = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = openat(folder_fd, name, flags);
        if (fd < 0 && errno != ENOENT) break;
    }
    struct stat file {
    }, in{};
    bool ok = fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && fstat(folder_fd, &in) == 0;
    // Where another user can make names, the file may be one planted there:
    // another user's, or a second name of a file that is not the node file.
    if (ok && others_may_write(in) && (file.st_uid != geteuid() || file.st_nlink != 1)) ok = false;
    if (!ok) {
        if (fd >= 0) close(fd);
        close(folder_fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (node_folder >= 0) close(node_folder);
    node_folder = folder_fd;
    node_name = {};
    std::memcpy(node_name.data(), name, std::min(std::strlen(name), node_name.size() - 1));
    node_locked = false;
    made.pending = false;
    if (made_now) note_made(fd);
    return fd;
}

int item_mem_open(const char* tmp_dir) {
    const int fd = item_mem_try_open(tmp_dir);
    if (fd < 0) fatal(exit_memory, text_cannot_create);
    return fd;
}

int item_mem_lock(int fd, const char* tmp_dir) {
    switch (lock_for_run(fd)) {
    case RunLock::held:
    case RunLock::unsupported:  // a file system without locks: used as it is
        break;
    case RunLock::in_use:
        close(fd);
        fatal(exit_memory, text_in_use, node_file_path(tmp_dir).data());
    case RunLock::read_locked: {
        // Someone who may only read the file keeps it from being locked.
        // The run takes a fresh file in its place and leaves the old one to
        // them; where that cannot be done, it goes on with the old file
        // unlocked rather than let them stop it.
        struct stat old {};
        const int fresh = fstat(fd, &old) == 0 ? take_place_of(node_folder, node_name.data(), old) : -1;
        if (fresh >= 0) {
            close(fd);
            fd = fresh;
            if (made.pending) note_made(fd);
        }
        break;
    }
    }
    node_locked = true;
    return fd;
}

void item_mem_setup(int fd, const char* tmp_dir) {
    // The lock comes before anything changes the file: a second run that
    // names it leaves it to the first.
    if (!node_locked) fd = item_mem_lock(fd, tmp_dir);
    made.pending = false;
    tmp_fd = fd;
    // An empty file is left as it is: cutting it would change nothing but
    // make the file system write it out when it is closed.
    struct stat st {};
    if ((fstat(tmp_fd, &st) != 0 || st.st_size != 0) && ftruncate(tmp_fd, 0) != 0)
        fatal(exit_memory, text_cannot_create);
    if (!pwrite_all(0, man_cells, zero_node.data())) fatal(exit_memory, text_cannot_write);
    start_cache();
    trie_memo_start(cache.lines != 0);
}

void item_mem_setup(const char* tmp_dir) { item_mem_setup(item_mem_open(tmp_dir), tmp_dir); }

const int32_t* item_mem_view(int32_t offset, int16_t count) {
    if (cache.in_image(offset, count)) return cache.at(offset);
    if (!cache.whole && cache.lines != 0 && offset == 0 && count == man_cells) return cache.image.get();
    const int64_t line = !cache.whole && count == item_cells ? line_of(offset) : -1;
    if (line < 0) {
        // Not in the image, not a node of the file's grid, or no cache:
        // straight from the file, as it is once everything is written back.
        static Node read_back;
        const bool back = cache.whole ? write_all_back() : write_through_from_now();
        if (!back || !pread_all(offset, count, read_back.data())) return nullptr;
        return read_back.data();
    }
    if (fetch_line(static_cast<uint32_t>(line), offset, true) < 0) return nullptr;
    return line_data(static_cast<uint32_t>(line));
}

int16_t item_mem_read(int32_t offset, int16_t count, int32_t* buf) {
    const int32_t* slots = item_mem_view(offset, count);
    if (slots == nullptr) return 1;
    std::memcpy(buf, slots, sizeof(int32_t) * static_cast<std::size_t>(count));
    return 0;
}

int16_t item_mem_write(int32_t offset, int16_t count, const int32_t* buf) {
    if (cache.in_image(offset, count)) {
        const int32_t bytes = slot_bytes * count;
        begin_write(offset, count, buf);
        std::memcpy(cache.at(offset), buf, static_cast<std::size_t>(bytes));
        cache.mark_dirty(offset, offset + bytes);
        end_write();
        return 0;
    }
    // Anything else a whole cache does not know of: beyond the end of the
    // file, or not on a slot boundary.
    if (cache.whole && !write_through_from_now()) return 1;
    if (cache.lines != 0 && offset == 0 && count == man_cells) {
        if (!cache.write_back && !pwrite_all(0, count, buf)) return 1;
        begin_write(0, count, buf);
        std::memcpy(cache.image.get(), buf, static_cast<std::size_t>(cache.root_bytes));
        cache.root_dirty = cache.write_back;
        end_write();
        return 0;
    }
    const int64_t line = count == item_cells ? line_of(offset) : -1;
    if (line < 0) {
        if (!write_through_from_now()) return 1;
        return pwrite_all(offset, count, buf) ? 0 : 1;
    }
    const auto l = static_cast<uint32_t>(line);
    // A node beyond the end of the file is not one the cache knows of.
    if (cache.write_back && int64_t{offset} + cache.node_bytes > cache.file_end && !write_through_from_now())
        return 1;
    if (!cache.write_back) {
        // The write goes to the file first; only a whole node reaches the line.
        if (cache.tag.get()[l] == offset) cache.tag.get()[l] = 0;
        if (!pwrite_all(offset, count, buf)) return 1;
        if (fetch_line(l, offset, false) < 0) return 1;
        std::memcpy(line_data(l), buf, static_cast<std::size_t>(cache.node_bytes));
        return 0;
    }
    if (fetch_line(l, offset, false) < 0) return 1;
    begin_write(offset, count, buf);
    std::memcpy(line_data(l), buf, static_cast<std::size_t>(cache.node_bytes));
    cache.dirty.get()[l] = 1;
    end_write();
    return 0;
}

int32_t item_mem_get() {
    if (delmap_n == 0) {
        // A node whose offset does not fit a slot counts as a failed append.
        bool ok = room_for_append();
        // A file about to outgrow a whole cache: the image goes to the file
        // in one transfer, and its lines take tags.
        if (ok && cache.whole &&
            int64_t{cache.file_end} + cache.node_bytes >
                int64_t{cache.root_bytes} + int64_t{cache.lines} * cache.node_bytes) {
            leave_whole();
            ok = write_all_back();
        }
        const bool in_memory = cache.lines != 0 && cache.write_back;
        const off_t end = in_memory ? cache.file_end : lseek(tmp_fd, 0, SEEK_END);
        ok = ok && end >= 0 && node_offset_fits(end);
        if (ok && cache.whole) {
            // The image beyond the end of the file is all 0.
            cache.file_end = end + slot_bytes * item_cells;
            cache.mark_dirty(end, cache.file_end);
        } else if (ok && in_memory) {
            cache.file_end = end + slot_bytes * item_cells;
            ok = item_mem_write(static_cast<int32_t>(end), item_cells, zero_node.data()) == 0;
        } else if (ok) {
            ok = item_mem_write(static_cast<int32_t>(end), item_cells, zero_node.data()) == 0;
            // The write went to the file, whole or in part.
            if (cache.lines != 0) cache.file_end = lseek(tmp_fd, 0, SEEK_END);
        }
        if (!ok) {
            std::printf("%s", text_append_failed);
            return 0;
        }
        return static_cast<int32_t>(end);
    }
    const int32_t offset = item_mem_delmap.get()[--delmap_n];
    if (item_mem_write(offset, item_cells, zero_node.data()) != 0) {
        std::printf("item_mem_get error[item_mem_delmap]");
        return 0;
    }
    return offset;
}

void item_mem_release(int32_t offset) {
    // The list grows rather than drop an offset, so every released node is
    // reused in stack order.
    if (delmap_n == item_mem_delmap.size() &&
        !item_mem_delmap.grow(std::max(2 * item_mem_delmap.size(), delmap_start_size)))
        fatal(exit_memory, text_no_delmap);
    item_mem_delmap.get()[delmap_n++] = offset;
}

void item_mem_flush() {
    if (cache.lines == 0 || tmp_fd < 0) return;
    write_all_back();
    release_reserve();
}

void memory_clear() {
    item_mem_flush();
    if (tmp_fd >= 0) close(tmp_fd);
    tmp_fd = -1;
    made.pending = false;
    node_locked = false;
    if (node_folder >= 0) close(node_folder);
    node_folder = -1;
    item_mem_delmap.release();
    delmap_n = 0;
    trie_memo_start(false);
    cache.lines = 0;
    cache.write_back = false;
    cache.whole = false;
    cache.root_dirty = false;
    cache.mark_clean();
    cache.image.release();
    cache.tag.release();
    cache.dirty.release();
    node_cache_wanted = true;
    node_cache_bytes = node_cache_default_bytes;
    positions_recorded = 0;
    item_table_clear();
}
