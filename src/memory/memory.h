// Position memory: the node file on disk, the visited-position trie stored in
// it, and the in-memory box-configuration table of the deadlock test.
//
// Node file layout (no header, nothing but nodes, slots little-endian):
//
//   offset 0                  root node, `man_cells` slots
//   4 * man_cells + k * 4 * item_cells
//                             k-th node appended, `item_cells` slots
//
// Slot values: 0 empty; 1 full mark (every position below was seen); any
// other value in the root or a node above the last level is the offset of a
// child, in a last-level node the move-stack depth at which it was recorded.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "board/needed.h"

static_assert(std::endian::native == std::endian::little,
              "node file slots are stored little-endian, as in memory");

// ---------------------------------------------------------------------------
// Zero-filled blocks

/// A zero-filled block of n entries from the heap, released when it goes.
/// A block the run needs: when the system has no memory for it, the caches
/// give way (board/needed.h); a cache's own block is taken with
/// `take_if_free`.
template <typename T>
class Block {
public:
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { release(); }

    /// Takes a fresh zero-filled block of n entries; false if none is to be had.
    bool take(std::size_t n) {
        release();
        data_ = static_cast<T*>(need_calloc(n, sizeof(T)));
        size_ = data_ ? n : 0;
        return data_ != nullptr;
    }
    /// `take` for a block the run can do without: only memory the system
    /// has free, no cache asked to give way.
    bool take_if_free(std::size_t n) {
        release();
        data_ = static_cast<T*>(std::calloc(n, sizeof(T)));
        size_ = data_ ? n : 0;
        return data_ != nullptr;
    }
    /// Grows the block to n entries, keeping its content; false if it cannot.
    bool grow(std::size_t n) {
        T* p = static_cast<T*>(need_realloc(data_, n * sizeof(T)));
        if (!p) return false;
        data_ = p;
        size_ = n;
        return true;
    }
    void release() {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }
    T* get() const { return data_; }
    std::size_t size() const { return size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Node file

/// Capacity of a file name or the temporary directory text, terminator
/// included; the node file's path is one such name.
inline constexpr std::size_t name_size = 128;
/// Name of the node file, glued to the temporary directory text.
inline constexpr char node_file_name[] = "souko.tmp";

/// The widest node: one slot per cell.
inline constexpr int node_slots_max = 126;
/// Slot value of the full mark.
inline constexpr int32_t full_mark = 1;
/// Largest move-stack depth a last-level slot records: the depth is a 16-bit
/// count, stored with its upper 16 bits zero. A deeper stack, which only
/// growing stacks reach, is recorded as this; like the depth itself it is
/// never 0, and only that is ever asked of it.
inline constexpr uint32_t slot_depth_most = 65535;
/// Offsets the free list holds before it grows.
inline constexpr std::size_t delmap_start_size = 128;

using Node = std::array<int32_t, node_slots_max>;

/// The largest node offset: a slot holds a signed 32-bit offset.
inline constexpr int64_t node_offset_max = INT32_MAX;
/// Whether a node may be appended at offset start, the file's end: its
/// offset must fit a slot, wherever the node itself ends.
constexpr bool node_offset_fits(int64_t start) { return start <= node_offset_max; }
/// What a fresh node that cannot be appended prints: the 2 GiB reach, a full
/// disk or the file size limit.
inline constexpr char text_append_failed[] = "item_mem_get error[lseek]";

/// The failure to take or grow the free list.
// "item_mem_delmap[]の確保に失敗しました。\n"
inline constexpr char text_no_delmap[] =
    "item_mem_delmap[]\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";

/// Handle of the open node file; -1 until it is created.
extern int tmp_fd;
/// The image written for the root and for every fresh node. Never changes.
extern const Node zero_node;
/// Free list of released node offsets, used as a stack. Grows when full.
extern Block<int32_t> item_mem_delmap;
/// Offsets held in `item_mem_delmap`.
extern uint32_t delmap_n;

/// Whether the node file set-up serves nodes from memory (the default). When
/// false every node access goes straight to the file, which the tests of the
/// node operations themselves rely on.
extern bool node_cache_wanted;
/// Bytes of nodes the cache may hold; nodes beyond it are read back from the
/// file when needed. With the trie's memo of at most 4 MiB, 24 MiB in all.
extern std::size_t node_cache_bytes;
inline constexpr std::size_t node_cache_default_bytes = 20u << 20;
/// The cache of a run whose stores grow (-x). Its memory is taken as the
/// file reaches it, so a small file costs no more than with the default.
inline constexpr std::size_t node_cache_extended_bytes = 512u << 20;

/// The node file's path: the temporary directory text followed directly by
/// "souko.tmp" (the options keep the text short enough for it).
std::array<char, name_size> node_file_path(const char* tmp_dir);

/// Opens the node file (temporary directory text followed by "souko.tmp")
/// for reading and writing, made if it is not there, but neither cut nor
/// locked yet. Its folder is reached without following a link that another
/// user could have planted (`open_folder_of`). A link at its path is not
/// followed, and only a regular file is taken; in a folder that other users
/// can write to, only one that belongs to this user and has no other name.
/// Returns the handle, or -1, before a byte of the file is written, when
/// the file is not taken. A file made here is removed again when the run
/// ends before `item_mem_setup`.
int item_mem_try_open(const char* tmp_dir);
/// `item_mem_try_open`, ending the run with exit code 5 when the file is
/// not taken.
int item_mem_open(const char* tmp_dir);
/// Locks the node file open as fd (from `item_mem_open`) for this run
/// alone, and returns the handle to use. A file that another run holds ends
/// this one with exit code 5, the file untouched. A file that only a lock of
/// someone who may not write it keeps from the run is replaced by a fresh
/// one of this run's, locked, the old one left to them; where that cannot
/// be done, the old one is used unlocked.
int item_mem_lock(int fd, const char* tmp_dir);
/// Sets up the node file open as fd (from `item_mem_open`): locks it as
/// `item_mem_lock` does, unless it is already, cuts it back to length 0 and
/// writes its empty root. A failure ends the run with exit code 5. The
/// handle and the lock stay until the process ends.
void item_mem_setup(int fd, const char* tmp_dir);
/// `item_mem_open` and `item_mem_setup` one after the other.
void item_mem_setup(const char* tmp_dir);

/// Reads count slots at offset into buf. 0 on success, 1 when the read fails
/// or moves fewer bytes than the whole node.
int16_t item_mem_read(int32_t offset, int16_t count, int32_t* buf);
/// The read of `item_mem_read` without the copy: the count slots at offset,
/// valid until the next node operation, or nullptr when the read fails.
const int32_t* item_mem_view(int32_t offset, int16_t count);
/// Writes count slots at offset from buf. 0 on success, 1 when the write
/// fails or moves fewer bytes than the whole node.
int16_t item_mem_write(int32_t offset, int16_t count, const int32_t* buf);
/// Offset of a fresh node of `item_cells` zero slots: the last released one,
/// else one appended at the end of the file. 0, after its message, on failure.
int32_t item_mem_get();
/// Hands a node back to the free list.
void item_mem_release(int32_t offset);
/// Brings the node file up to date with every node written so far and gives
/// back disk space reserved beyond its end. Runs at exit by itself; the run
/// calls it when the search ends.
void item_mem_flush();

// ---------------------------------------------------------------------------
// Visited-position trie

/// Results of `item_mem`.
enum : int16_t { position_new = 0, position_seen = 1 };

/// Positions recorded by `item_mem` in this run.
extern uint64_t positions_recorded;

/// Looks up the position on the board, with the man on man_cell, and records
/// it if it is new. Ends the run with exit code 5 on a node file failure.
int16_t item_mem(int16_t man_cell);

/// Starts bringing into the processor's cache what `item_mem` will read
/// first for the board as it is, with the man on man_cell; changes nothing.
void item_mem_prefetch(int16_t man_cell);

/// Empties the memo of keys the trie has answered, and uses it from now on
/// when on is true. The node file set-up turns it on with the cache, so that
/// without the cache every look-up walks the file.
void trie_memo_start(bool on);
/// Gives the memo's memory back to what the run needs, the memo off from
/// now on; false when it holds none.
bool trie_memo_give_way();

// ---------------------------------------------------------------------------
// Box-configuration table

/// Words of the box-configuration table.
inline constexpr uint32_t item_mem2_size = 50000;

/// The failure to take or grow the box-configuration table.
// "item_mem2[]の確保に失敗しました。\n"
inline constexpr char text_no_item_mem2[] =
    "item_mem2[]\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81"
    "B\n";

/// Records of `piece_count` words: the man's cell, then the box cells in
/// increasing order, back to back from the start of the block.
extern Block<int16_t> item_mem2;
/// Records stored in `item_mem2`. Never more than 25,000 unless the table
/// grows, hence 32 bits.
extern uint32_t mem_item_n;
/// When true, a full table doubles its block instead of ending the run.
extern bool item_mem2_grows;

/// The end of a run whose box-configuration table is full.
// "\nmem_item[]が溢れました。 仕様なのでこれ以上は無理です。\n"
inline constexpr char text_table_full[] =
    "\nmem_item[]\x82\xaa\x88\xec\x82\xea\x82\xdc\x82\xb5\x82\xbd\x81"
    "B \x8e"
    "d\x97l\x82\xc8\x82\xcc"
    "\x82\xc5\x82\xb1\x82\xea\x88\xc8\x8f\xe3\x82\xcd\x96\xb3\x97\x9d\x82\xc5\x82\xb7\x81"
    "B\n";

/// 1 if the configuration on the board with the man on man_cell is stored;
/// otherwise stores it and returns 0. When the record just stored leaves no
/// room for another, ends the run with exit code 2, or, when the table
/// grows, doubles the block and ends the run with exit code 5 if it cannot.
int16_t mem_item(int16_t man_cell);

/// Empties the box-configuration table: its block released, no records,
/// an empty index. Part of `memory_clear`.
void item_table_clear();

/// Puts all of the position memory back to its start-up state: writes the
/// node file back and closes it, releases the free list and the table's
/// block, empties the table and its index, zeroes the count of positions,
/// and gives the node cache its default settings. The run never needs it;
/// tests do.
void memory_clear();
