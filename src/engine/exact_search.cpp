#include "exact_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "budget.h"
#include "matching.h"

namespace engine::opt {

namespace {

constexpr std::uint16_t no_bound = 0xFFFF;       ///< no assignment: the position has no solution
constexpr std::uint16_t unknown_bound = 0xFFFE;  ///< an empty entry of the bound cache
constexpr std::uint16_t most_bound = 0xFFFD;     ///< larger bounds are stored as this, still a lower bound
constexpr std::uint32_t no_node = std::numeric_limits<std::uint32_t>::max();
/// Moves beyond this are not searched (the search then reports itself
/// incomplete): every sum of moves and a bound stays within 32 bits.
constexpr std::uint64_t most_moves = std::uint64_t{1} << 31;

/// A position after a push, with how the search came to it; its box set is
/// stored after it in its record. The push that made it is read off the
/// difference of its box set and its parent's.
///
/// When only pushes count, a position is its boxes and the man's region (its
/// lowest cell): the man walks anywhere in his region for free, so two
/// positions that differ only in where he stands in it have the same
/// pushes open and the same fewest pushes to the end.
struct Head {
    std::uint32_t parent;
    std::uint32_t moves;
    std::uint32_t pushes;
    std::uint16_t h;    ///< lower bound on the pushes still to make
    std::uint16_t man;  ///< his cell, or the lowest cell of his region when only pushes count
};
static_assert(sizeof(Head) == 16);

/// An entry of the open list.
struct Entry {
    std::uint64_t key;  ///< see Searcher::key_of
    std::uint32_t node;
};

struct EntryAfter {
    bool operator()(const Entry& a, const Entry& b) const { return a.key > b.key; }
};

std::uint64_t hash_words(const std::uint64_t* words, int n, std::uint64_t seed) {
    std::uint64_t h = seed * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull;
    for (int i = 0; i < n; ++i) {
        h = (h ^ words[i]) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

/// The positions of a search: records of a fixed number of words, a head
/// and then a box set, in chunks of a fixed number of records that never
/// move, so that growing copies nothing and the memory they take is what
/// the budget gave.
class Records {
public:
    Records(Budget& budget, std::size_t key_words) : budget_(budget), stride_(2 + key_words) {}
    ~Records() { budget_.give(chunks_.size() * chunk_bytes()); }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    std::size_t size() const { return size_; }
    /// Room for one more; false when the budget has none.
    bool grow() {
        if (size_ < chunks_.size() * per_chunk) return true;
        if (size_ >= no_node - per_chunk || !budget_.take(chunk_bytes())) return false;
        std::uint64_t* block = new (std::nothrow) std::uint64_t[per_chunk * stride_];
        if (block == nullptr) {
            budget_.give(chunk_bytes());
            return false;
        }
        chunks_.emplace_back(block);
        return true;
    }
    /// Appends; grow() has made room.
    std::uint32_t add(const Head& head, const std::uint64_t* key) {
        std::uint64_t* r = record(size_);
        std::memcpy(r, &head, sizeof head);
        std::copy(key, key + (stride_ - 2), r + 2);
        return static_cast<std::uint32_t>(size_++);
    }
    Head head(std::uint32_t i) const {
        Head h{};
        std::memcpy(&h, record(i), sizeof h);
        return h;
    }
    void set_head(std::uint32_t i, const Head& h) { std::memcpy(record(i), &h, sizeof h); }
    std::uint16_t man(std::uint32_t i) const { return head(i).man; }
    const std::uint64_t* key(std::uint32_t i) const { return record(i) + 2; }

private:
    static constexpr std::size_t per_chunk = std::size_t{1} << 12;
    static_assert(sizeof(Head) == 2 * sizeof(std::uint64_t));

    std::size_t chunk_bytes() const { return per_chunk * stride_ * sizeof(std::uint64_t); }
    std::uint64_t* record(std::size_t i) const {
        return chunks_[i / per_chunk].get() + (i % per_chunk) * stride_;
    }

    Budget& budget_;
    std::size_t stride_;
    std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
    std::size_t size_ = 0;
};

/// What stands on a cell in the position being worked on.
enum : std::uint8_t { open = 0, wall = 1, box = 2 };

/// The man's walks in a position, over the open cells: breadth-first, the
/// distance of each cell reached, or only which cells and the lowest of
/// them. A walk clears only the cells the one before it reached. On a grid
/// of at most max_words words of cells, a region grows a whole set of
/// cells at a time instead, from the open cells given as bits.
class Walk {
public:
    static constexpr int max_words = 4;

    void size(int width, int cells, const std::array<int, directions>& step) {
        dist_.assign(static_cast<std::size_t>(cells), unseen);
        queue_.assign(static_cast<std::size_t>(cells), 0);
        step_ = step;
        width_ = width;
        words_ = (cells + 63) / 64;
    }
    /// True when region() works on bits.
    bool by_bits() const { return words_ <= max_words && width_ > 1 && width_ < 64; }

    /// The cells the man reaches from man, with their distances.
    void distances(const std::uint8_t* on, Cell man) {
        walk<true>(on, man);
        bits_ = false;
    }
    /// The cells the man reaches from man; returns the lowest. open holds
    /// the open cells as bits when by_bits().
    Cell region(const std::uint8_t* on, const std::uint64_t* open, Cell man) {
        bits_ = by_bits() && open != nullptr;
        if (!bits_) return walk<false>(on, man);
        switch (words_) {
        case 1:
            return grow<1>(open, man);
        case 2:
            return grow<2>(open, man);
        case 3:
            return grow<3>(open, man);
        default:
            return grow<4>(open, man);
        }
    }
    bool reaches(Cell c) const { return bits_ ? (set_[c / 64] >> (c % 64) & 1) != 0 : dist_[c] != unseen; }
    std::uint32_t at(Cell c) const { return dist_[c]; }

private:
    static constexpr std::uint32_t unseen = std::numeric_limits<std::uint32_t>::max();

    template <bool Distances>
    Cell walk(const std::uint8_t* on, Cell man) {
        std::uint32_t* dist = dist_.data();
        Cell* queue = queue_.data();
        for (std::size_t k = 0; k < reached_; ++k) dist[queue[k]] = unseen;
        std::size_t tail = 0;
        queue[tail++] = man;
        dist[man] = 0;
        Cell lowest = man;
        for (std::size_t head = 0; head < tail; ++head) {
            const Cell c = queue[head];
            if (!Distances) lowest = std::min(lowest, c);
            const std::uint32_t next = Distances ? dist[c] + 1 : 0;
            for (const int step : step_) {
                const Cell n = c + step;
                if (on[n] != open || dist[n] != unseen) continue;
                dist[n] = next;
                queue[tail++] = n;
            }
        }
        reached_ = tail;
        return lowest;
    }

    /// The region grown a step at a time: each step adds the open cells
    /// next to it, one cell or one row (width_ cells, fewer than 64) away.
    template <int W>
    Cell grow(const std::uint64_t* open, Cell man) {
        const int w = width_;
        std::uint64_t set[W] = {};
        set[man / 64] = std::uint64_t{1} << (man % 64);
        for (bool more = true; more;) {
            std::uint64_t next[W];
            for (int i = 0; i < W; ++i) {
                const std::uint64_t below = i > 0 ? set[i - 1] : 0, above = i + 1 < W ? set[i + 1] : 0;
                const std::uint64_t near = set[i] << 1 | below >> 63 | set[i] >> 1 | above << 63 |
                                           set[i] << w | below >> (64 - w) | set[i] >> w | above << (64 - w);
                next[i] = set[i] | (near & open[i]);
            }
            more = false;
            for (int i = 0; i < W; ++i) {
                more |= next[i] != set[i];
                set[i] = next[i];
            }
        }
        for (int i = 0; i < max_words; ++i) set_[i] = i < W ? set[i] : 0;
        for (int i = 0; i < W; ++i)
            if (set[i] != 0) return static_cast<Cell>(i * 64 + std::countr_zero(set[i]));
        return man;
    }

    std::vector<std::uint32_t> dist_;
    std::vector<Cell> queue_;
    std::size_t reached_ = 0;
    std::array<int, directions> step_{};
    int width_ = 0, words_ = 0;
    bool bits_ = false;
    std::uint64_t set_[max_words] = {};
};

/// The level with the target's boxes as its goals: its maze gives the push
/// distances to them.
Level with_goals(const Level& level, const std::vector<Cell>& cells) {
    Level l = level;
    std::fill(l.goal.begin(), l.goal.end(), 0);
    for (const Cell c : cells) l.goal[c] = 1;
    return l;
}

class Searcher {
public:
    Searcher(const Tables& tables, const Target& target, Cost cost, Counts bound, const SearchLimits& limits,
             const Vicinity* vicinity)
        : level_(tables.level),
          target_(target),
          cost_(cost),
          deadline_(limits.deadline),
          vicinity_(vicinity),
          own_maze_(target.goals
                        ? std::nullopt
                        : std::optional<Maze>(std::in_place, with_goals(tables.level, target.boxes))),
          dest_(target.goals ? tables.maze : *own_maze_),
          dest_count_(static_cast<int>(dest_.goals().size())),
          budget_(free_bytes(limits.bytes, tables.maze, own_maze_)) {
        bound1_ = primary(static_cast<std::uint32_t>(bound.pushes), static_cast<std::uint32_t>(bound.moves));
        bound2_ =
            secondary(static_cast<std::uint32_t>(bound.pushes), static_cast<std::uint32_t>(bound.moves));
        const int cells = level_.cells();
        on_.resize(static_cast<std::size_t>(cells));
        for (Cell c = 0; c < cells; ++c) on_[c] = level_.wall[c] ? wall : open;
        fixed_.assign(static_cast<std::size_t>(cells), 0);
        for (int d = 0; d < directions; ++d) step_[d] = level_.step(d);
        parent_walk_.size(level_.width, cells, step_);
        child_walk_.size(level_.width, cells, step_);
        if (cost_ == Cost::pushes && parent_walk_.by_bits()) {
            open_bits_.assign(static_cast<std::size_t>((cells + 63) / 64), 0);
            for (Cell c = 0; c < cells; ++c)
                if (on_[c] == open)
                    open_bits_[static_cast<std::size_t>(c / 64)] |= std::uint64_t{1} << (c % 64);
        }
    }

    Found run(const Position& start) {
        Found out;
        boxes_count_ = static_cast<int>(start.boxes.size());
        if (boxes_count_ < dest_count_) {
            out.complete = true;
            return out;
        }
        exact_boxes_ = boxes_count_ == dest_count_;
        lay_out_keys();
        records_.emplace(budget_, static_cast<std::size_t>(key_words_));
        assignment_.resize(dest_count_, boxes_count_);
        if (!make_cache(1024)) return out;
        near_by_bits_ = floor_words_ <= boxes_count_;
        if (vicinity_ != nullptr && near_by_bits_) {
            const auto words = static_cast<std::size_t>(floor_words_);
            near_.assign(vicinity_->near.size() * words, 0);
            for (std::size_t k = 0; k < vicinity_->near.size(); ++k)
                for (const Cell c : vicinity_->near[k]) set_bit(&near_[k * words], c);
        }
        key_.assign(static_cast<std::size_t>(key_words_), 0);
        if (!target_.goals) {
            set_position(target_.boxes);
            target_key_.assign(static_cast<std::size_t>(key_words_), 0);
            make_key(target_key_.data());
        }

        set_position(start.boxes);
        Head root{no_node, 0, 0, bound_from_scratch(), 0};
        if (root.h == no_bound) {
            out.complete = true;
            return out;
        }
        root.man = static_cast<std::uint16_t>(
            cost_ == Cost::pushes ? child_walk_.region(on_.data(), open_bits_.data(), start.man) : start.man);
        make_key(key_.data());
        key_hash_ = box_hash(key_.data());
        if (!room()) return out;
        add(root);
        if (const int walk = goal_walk(start.man); walk >= 0)
            record(0, walk);
        else
            push_open(0);

        bool stopped = false;
        std::size_t expansions = 0;
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), EntryAfter{});
            const Entry e = heap_.back();
            heap_.pop_back();
            const Head n = records_->head(e.node);
            if (key_of(n) != e.key) continue;  // improved since it was queued
            if (!below_bound(f1(n), f2(n))) {
                // Every entry left is no better, unless keys were cut.
                if (cut_keys_) continue;
                heap_.clear();
                break;
            }
            if ((++expansions & 255) == 0 && Clock::now() > deadline_) {
                stopped = true;
                break;
            }
            // A table that cannot grow, at the budget or because the system
            // has no more memory for it, ends the search as the time does.
            bool grown = false;
            try {
                grown = expand(e.node);
            } catch (const std::bad_alloc&) {
            }
            if (!grown) {
                stopped = true;
                break;
            }
        }
        out.complete = !stopped && !truncated_;
        out.positions = records_->size();
        out.bytes = budget_.peak();
        if (best_ != no_node) {
            out.found = true;
            out.pushes = pushes_to(best_);
            const Head best = records_->head(best_);
            out.counts.pushes = static_cast<int>(best.pushes);
            out.counts.moves = static_cast<int>(best.moves) + best_walk_;
        }
        return out;
    }

private:
    const Level& level_;
    std::array<int, directions> step_{};
    const Target& target_;
    Cost cost_;
    Clock::time_point deadline_;
    const Vicinity* vicinity_;
    std::optional<Maze> own_maze_;
    const Maze& dest_;  ///< the destinations as its goals: their push distances and dead cells
    int dest_count_;
    std::uint32_t bound1_ = 0, bound2_ = 0;
    int boxes_count_ = 0;
    bool exact_boxes_ = true;
    bool truncated_ = false;

    static std::size_t free_bytes(std::size_t limit, const Maze& maze, const std::optional<Maze>& own) {
        const std::size_t taken = maze.bytes() + (own ? own->bytes() : 0);
        return limit > taken ? limit - taken : 0;
    }

    // --- Box sets ------------------------------------------------------
    // A box set is a bit a floor cell, or the box cells in increasing order
    // at 16 bits each, whichever takes fewer words.
    std::vector<std::int32_t> bit_of_;  ///< per cell: its bit, -1 for a wall
    std::vector<Cell> cell_of_;         ///< per bit: its cell
    int floor_words_ = 0;
    bool bit_key_ = true;
    int key_words_ = 1;

    void lay_out_keys() {
        bit_of_.assign(static_cast<std::size_t>(level_.cells()), -1);
        for (Cell c = 0; c < level_.cells(); ++c)
            if (!level_.wall[c]) {
                bit_of_[c] = static_cast<std::int32_t>(cell_of_.size());
                cell_of_.push_back(c);
            }
        floor_words_ = std::max(1, (static_cast<int>(cell_of_.size()) + 63) / 64);
        const int list_words = std::max(1, (boxes_count_ * 16 + 63) / 64);
        bit_key_ = floor_words_ <= list_words;
        key_words_ = bit_key_ ? floor_words_ : list_words;
        bits_.assign(static_cast<std::size_t>(floor_words_), 0);
    }
    void set_bit(std::uint64_t* words, Cell c) const {
        const int bit = bit_of_[c];
        words[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    void flip_bit(Cell c) {
        const int bit = bit_of_[c];
        bits_[static_cast<std::size_t>(bit / 64)] ^= std::uint64_t{1} << (bit % 64);
    }
    void make_key(std::uint64_t* key) {
        if (bit_key_) {
            std::copy(bits_.begin(), bits_.end(), key);
            return;
        }
        sorted_.assign(boxes_.begin(), boxes_.end());
        std::sort(sorted_.begin(), sorted_.end());
        std::fill(key, key + key_words_, 0);
        for (int i = 0; i < boxes_count_; ++i)
            key[i / 4] |= static_cast<std::uint64_t>(sorted_[static_cast<std::size_t>(i)]) << (16 * (i % 4));
    }
    /// The key of the position being worked on with box i moved to cell to.
    void key_after_push(int i, Cell to, std::uint64_t* key) {
        if (bit_key_) {
            std::copy(bits_.begin(), bits_.end(), key);
            for (const Cell c : {boxes_[static_cast<std::size_t>(i)], to}) {
                const int bit = bit_of_[c];
                key[bit / 64] ^= std::uint64_t{1} << (bit % 64);
            }
            return;
        }
        const Cell from = boxes_[static_cast<std::size_t>(i)];
        boxes_[static_cast<std::size_t>(i)] = to;
        make_key(key);
        boxes_[static_cast<std::size_t>(i)] = from;
    }
    /// The box cells of a key, in increasing order.
    void cells_of_key(const std::uint64_t* key, std::vector<Cell>& cells) const {
        cells.clear();
        if (bit_key_) {
            for (int w = 0; w < key_words_; ++w)
                for (std::uint64_t bits = key[w]; bits != 0; bits &= bits - 1)
                    cells.push_back(cell_of_[static_cast<std::size_t>(w * 64 + std::countr_zero(bits))]);
        } else {
            for (int i = 0; i < boxes_count_; ++i)
                cells.push_back(static_cast<Cell>((key[i / 4] >> (16 * (i % 4))) & 0xFFFF));
        }
    }
    bool same_key(const std::uint64_t* a, const std::uint64_t* b) const {
        for (int w = 0; w < key_words_; ++w)
            if (a[w] != b[w]) return false;
        return true;
    }

    // --- The position being worked on ----------------------------------------
    std::vector<std::uint8_t> on_;          ///< per cell: open, wall or box
    std::vector<std::uint64_t> open_bits_;  ///< the open cells, a bit each, when the walks take bits
    std::vector<Cell> boxes_;               ///< in increasing order (one moved while a child is made)
    std::vector<std::uint64_t> bits_;       ///< the boxes as floor bits, when keys or the vicinity need them
    int covered_ = 0;                       ///< destinations with a box
    std::vector<Cell> sorted_, scratch_;
    std::vector<std::uint64_t> key_, target_key_, near_;
    std::uint64_t key_hash_ = 0;  ///< box_hash of key_

    bool keeps_bits() const { return bit_key_ || (vicinity_ != nullptr && near_by_bits_); }

    void set_on(Cell c, std::uint8_t what) {
        on_[c] = what;
        if (!open_bits_.empty()) {
            const std::uint64_t bit = std::uint64_t{1} << (c % 64);
            std::uint64_t& word = open_bits_[static_cast<std::size_t>(c / 64)];
            word = what == open ? word | bit : word & ~bit;
        }
    }
    void set_position(const std::vector<Cell>& cells) {
        for (const Cell c : boxes_) set_on(c, open);
        boxes_ = cells;
        if (keeps_bits()) std::fill(bits_.begin(), bits_.end(), 0);
        covered_ = 0;
        for (const Cell c : boxes_) {
            set_on(c, box);
            if (keeps_bits()) set_bit(bits_.data(), c);
            covered_ += dest_.goal(c);
        }
    }
    void load(std::uint32_t node) {
        cells_of_key(records_->key(node), scratch_);
        set_position(scratch_);
    }
    /// Box i to cell to, and back with move_box(i, from).
    void move_box(int i, Cell to) {
        const Cell from = boxes_[static_cast<std::size_t>(i)];
        set_on(from, open);
        set_on(to, box);
        boxes_[static_cast<std::size_t>(i)] = to;
        if (keeps_bits()) {
            flip_bit(from);
            flip_bit(to);
        }
        covered_ += dest_.goal(to) - dest_.goal(from);
    }

    // --- Tables ----------------------------------------------------------
    Budget budget_;
    std::optional<Records> records_;
    std::vector<std::uint64_t> slots_;  ///< see place
    std::vector<Entry> heap_;
    std::uint32_t best_ = no_node;
    int best_walk_ = 0;

    std::uint32_t primary(std::uint32_t pushes, std::uint32_t moves) const {
        return cost_ == Cost::moves_pushes ? moves : pushes;
    }
    std::uint32_t secondary(std::uint32_t pushes, std::uint32_t moves) const {
        switch (cost_) {
        case Cost::pushes:
            return 0;
        case Cost::pushes_moves:
            return moves;
        case Cost::moves_pushes:
            return pushes;
        }
        return 0;
    }
    std::uint32_t f1(const Head& n) const { return primary(n.pushes, n.moves) + n.h; }
    std::uint32_t f2(const Head& n) const {
        return cost_ == Cost::pushes ? 0 : secondary(n.pushes, n.moves) + n.h;
    }
    bool below_bound(std::uint32_t a, std::uint32_t b) const {
        return a < bound1_ || (a == bound1_ && b < bound2_);
    }
    /// The order of the open list: the lower bound of the cost through the
    /// node, then deeper first. Figures too large for their bits are cut to
    /// the largest that fit; from then on the list's order is no longer that
    /// of the costs, and the search goes on until it is empty.
    bool cut_keys_ = false;
    std::uint64_t key_of(const Head& n) {
        constexpr std::uint64_t m20 = (1u << 20) - 1, m22 = (1u << 22) - 1;
        const std::uint64_t a = f1(n), b = f2(n), g = primary(n.pushes, n.moves);
        if (a > m20 || b > m22 || g > m22) cut_keys_ = true;
        return std::min(a, m20) << 44 | std::min(b, m22) << 22 | (m22 - std::min(g, m22));
    }
    /// True when a is reached more cheaply than b.
    bool cheaper(const Head& a, const Head& b) const {
        const auto a1 = primary(a.pushes, a.moves), b1 = primary(b.pushes, b.moves);
        return a1 < b1 || (a1 == b1 && secondary(a.pushes, a.moves) < secondary(b.pushes, b.moves));
    }

    /// Room in every table for one more position and one more open entry;
    /// false when the memory budget has none. The position table grows to
    /// twice its size here, holding its old and new arrays at once for a
    /// moment.
    bool room() {
        if (!records_->grow()) return false;
        if ((records_->size() + 1) * 2 > slots_.size()) {
            const std::size_t size = std::max<std::size_t>(1024, slots_.size() * 2);
            if (!budget_.take(size * sizeof(std::uint64_t))) return false;
            std::vector<std::uint64_t> old(size, 0);
            old.swap(slots_);
            for (const std::uint64_t s : old)
                if (s != 0) {
                    const auto node = static_cast<std::uint32_t>(s) - 1;
                    place(node, position_hash(box_hash(records_->key(node)), records_->man(node)));
                }
            budget_.give(old.size() * sizeof(std::uint64_t));
        }
        if (heap_.size() == heap_.capacity()) {
            // The open list grows to twice its size, the old and the new
            // array held at once for a moment.
            const std::size_t size = std::max<std::size_t>(1024, heap_.capacity() * 2);
            if (!budget_.take(size * sizeof(Entry))) return false;
            const std::size_t old = heap_.capacity();
            heap_.reserve(size);
            budget_.give(old * sizeof(Entry));
        }
        return true;
    }

    std::uint64_t box_hash(const std::uint64_t* key) const { return hash_words(key, key_words_, 0); }
    static std::uint64_t position_hash(std::uint64_t boxes, std::uint16_t man) {
        std::uint64_t h = (boxes ^ man) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    /// The position table: open addressing, a slot holding the node index + 1
    /// in its low half (0: empty) and the high half of the position's hash,
    /// so that a probe of another position seldom has to read its node.
    void place(std::uint32_t node, std::uint64_t h) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = (h & 0xFFFFFFFF00000000ull) | (std::uint64_t{node} + 1);
    }
    std::uint32_t find(const std::uint64_t* key, std::uint64_t boxes, std::uint16_t man) const {
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t h = position_hash(boxes, man);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t s = slots_[i];
            if (s == 0) return no_node;
            if ((s ^ h) >> 32 != 0) continue;
            const auto node = static_cast<std::uint32_t>(s) - 1;
            if (records_->man(node) == man && same_key(records_->key(node), key)) return node;
        }
    }
    /// Stores the position of key_ with head; room() made room for it.
    std::uint32_t add(const Head& head) {
        const std::uint32_t node = records_->add(head, key_.data());
        place(node, position_hash(key_hash_, head.man));
        return node;
    }
    void push_open(std::uint32_t node) {
        heap_.push_back({key_of(records_->head(node)), node});
        std::push_heap(heap_.begin(), heap_.end(), EntryAfter{});
    }

    // --- Lower bound -------------------------------------------------------
    // Every solution brings a distinct box to each destination, and a box
    // makes at least as many pushes on its way as it would alone on the
    // board with the man free to walk round it (the push distance). So the
    // least total of an assignment of distinct boxes to the destinations is
    // a lower bound of the pushes still to make, and a destination that no
    // box can reach proves that the position has no solution. Bounds are
    // cached by box set: the same boxes come back with the man elsewhere.
    Assignment assignment_;
    Assignment::Saved saved_;
    std::vector<std::int32_t> saved_col_;
    bool parent_solved_ = false;
    std::vector<std::uint64_t> cache_;

    void set_costs(int col, Cell at) {
        for (int g = 0; g < dest_count_; ++g) {
            const std::uint16_t d = dest_.distance(g, at);
            assignment_.cost(g, col) = d == no_distance ? Assignment::impossible : d;
        }
    }
    static std::uint16_t bound_of(std::int64_t total) {
        if (total >= Assignment::impossible) return no_bound;
        return static_cast<std::uint16_t>(std::min<std::int64_t>(total, most_bound));
    }
    std::uint16_t bound_from_scratch() {
        for (int col = 0; col < boxes_count_; ++col) set_costs(col, boxes_[static_cast<std::size_t>(col)]);
        return bound_of(assignment_.solve());
    }
    /// The bound of the position being worked on, with key_ its key, in
    /// which box col has just been moved from `from`; the parent's
    /// assignment is solved once per expansion and repaired for each child.
    std::uint16_t bound_after_move(int col, Cell from) {
        const std::size_t entries = cache_entries();
        if (entries < records_->size() && entries * 2 * cache_entry_bytes() <= budget_.limit() / 8)
            make_cache(entries * 2);
        std::uint64_t* cached = cache_entry(key_hash_);
        if (cached[0] != unknown_bound && same_key(cached + 1, key_.data()))
            return static_cast<std::uint16_t>(cached[0]);
        const Cell to = boxes_[static_cast<std::size_t>(col)];
        if (!parent_solved_) {
            boxes_[static_cast<std::size_t>(col)] = from;
            bound_from_scratch();
            boxes_[static_cast<std::size_t>(col)] = to;
            assignment_.save(saved_);
            saved_col_.resize(static_cast<std::size_t>(dest_count_));
            parent_solved_ = true;
        }
        for (int g = 0; g < dest_count_; ++g)
            saved_col_[static_cast<std::size_t>(g)] = assignment_.cost(g, col);
        set_costs(col, to);
        const std::uint16_t h = bound_of(assignment_.repair(col));
        for (int g = 0; g < dest_count_; ++g)
            assignment_.cost(g, col) = saved_col_[static_cast<std::size_t>(g)];
        assignment_.restore(saved_);
        cached[0] = h;
        std::copy(key_.begin(), key_.end(), cached + 1);
        return h;
    }

    // The cache: entries of a word for the bound (unknown_bound when empty)
    // and then the box set.
    std::size_t cache_stride() const { return 1 + static_cast<std::size_t>(key_words_); }
    std::size_t cache_entries() const { return cache_.size() / cache_stride(); }
    std::size_t cache_entry_bytes() const { return cache_stride() * sizeof(std::uint64_t); }
    std::uint64_t* cache_entry(std::uint64_t hash) {
        const std::size_t at = hash & (cache_entries() - 1);
        return &cache_[at * cache_stride()];
    }
    /// The cache made anew at entries, keeping what it held; false when the
    /// memory budget does not hold it. The cache grows with the positions
    /// stored, up to an eighth of the memory.
    bool make_cache(std::size_t entries) {
        if (!budget_.take(entries * cache_entry_bytes())) return false;
        std::vector<std::uint64_t> old(entries * cache_stride(), 0);
        for (std::size_t e = 0; e < entries; ++e) old[e * cache_stride()] = unknown_bound;
        old.swap(cache_);
        for (std::size_t e = 0; e < old.size(); e += cache_stride()) {
            if (old[e] == unknown_bound) continue;
            std::copy(&old[e], &old[e] + cache_stride(), cache_entry(box_hash(&old[e + 1])));
        }
        budget_.give(old.size() * sizeof(std::uint64_t));
        return true;
    }

    // --- Pruning -------------------------------------------------------------
    std::vector<std::uint8_t> fixed_;  ///< cells of boxes taken for walls in the freeze test
    std::vector<Cell> fixed_list_;
    int freeze_budget_ = 0;

    bool live(Cell c) const { return !dest_.dead(c); }

    // Frozen boxes. A box is blocked along an axis when a wall stands on one
    // side of it, or a box that is itself frozen with the boxes found so far
    // taken for walls; or, when every box must end on a destination, when
    // both cells along the axis are dead (a push either way leaves a box
    // where it can reach none). A box blocked along both axes can never move
    // again: the boxes it leans on cannot move before it, and it cannot move
    // before them. While a box is tested it counts as a wall, so two boxes
    // that hold each other are found frozen together. A test that grows too
    // long answers "not frozen", which prunes nothing. On true, fixed_list_
    // holds the boxes found frozen with it.
    bool frozen(Cell cell) {
        if (--freeze_budget_ < 0) return false;
        const std::size_t before = fixed_list_.size();
        fixed_[cell] = 1;
        fixed_list_.push_back(cell);
        for (const int axis : {1, 0}) {
            const Cell a = cell + step_[axis], b = cell - step_[axis];
            bool blocked = on_[a] == wall || on_[b] == wall || (!live(a) && !live(b));
            for (const Cell n : {a, b}) {
                if (blocked) break;
                if (on_[n] == box) blocked = fixed_[n] || frozen(n);
            }
            if (!blocked) {
                while (fixed_list_.size() > before) {
                    fixed_[fixed_list_.back()] = 0;
                    fixed_list_.pop_back();
                }
                return false;
            }
        }
        return true;
    }

    /// True when the push that brought a box to cell leaves boxes that can
    /// never all reach their destinations: when every box must end on one, a
    /// box frozen off a destination.
    bool dead_after_push(Cell cell) {
        if (!exact_boxes_) return false;
        freeze_budget_ = 1024 + 64 * boxes_count_;
        bool dead = false;
        if (frozen(cell))
            for (const Cell c : fixed_list_) dead |= !dest_.goal(c);
        for (const Cell c : fixed_list_) fixed_[c] = 0;
        fixed_list_.clear();
        return dead;
    }

    /// The boxes off a listed box set are counted a word of floor cells at a
    /// time, or, where the boxes are fewer than those words, as the boxes of
    /// the set that the position does not share: as many, both sets holding
    /// every box.
    bool near_by_bits_ = true;
    bool in_vicinity() const {
        if (vicinity_ == nullptr) return true;
        const int most = vicinity_->boxes;
        const auto words = static_cast<std::size_t>(floor_words_);
        for (std::size_t k = 0; k < vicinity_->near.size(); ++k) {
            int off = 0;
            if (near_by_bits_) {
                const std::uint64_t* n = &near_[k * words];
                for (std::size_t w = 0; w < words && off <= most; ++w) off += std::popcount(bits_[w] & ~n[w]);
            } else {
                for (const Cell c : vicinity_->near[k])
                    if (on_[c] != box && ++off > most) break;
            }
            if (off <= most) return true;
        }
        return false;
    }

    // --- Search --------------------------------------------------------------
    Walk parent_walk_, child_walk_;
    /// A push of the position expanded, and the hash of the box set it makes.
    struct Try {
        int box, dir;
        std::uint64_t hash;
    };
    std::vector<Try> pushes_;
    std::vector<std::uint64_t> child_keys_;  ///< the box set each push makes

    /// The man's walk that ends the search in the position being worked on,
    /// with key_ its key, from his cell man; -1 when it is not the target.
    int goal_walk(Cell man) {
        if (target_.goals) return covered_ == dest_count_ ? 0 : -1;
        if (!same_key(key_.data(), target_key_.data())) return -1;
        if (target_.man < 0) return 0;
        child_walk_.distances(on_.data(), man);
        if (!child_walk_.reaches(target_.man)) return -1;
        return cost_ == Cost::pushes ? 0 : static_cast<int>(child_walk_.at(target_.man));
    }

    void record(std::uint32_t node, int walk) {
        const Head n = records_->head(node);
        const std::uint32_t moves = n.moves + static_cast<std::uint32_t>(walk);
        const std::uint32_t a = primary(n.pushes, moves), b = secondary(n.pushes, moves);
        if (!below_bound(a, b)) return;
        best_ = node;
        best_walk_ = walk;
        bound1_ = a;
        bound2_ = b;
    }

    /// Makes every push of the node's position. False when the memory budget
    /// is spent.
    bool expand(std::uint32_t node) {
        const Head parent = records_->head(node);
        load(node);
        parent_solved_ = false;
        if (cost_ == Cost::pushes)
            parent_walk_.region(on_.data(), open_bits_.data(), parent.man);
        else
            parent_walk_.distances(on_.data(), parent.man);
        pushes_.clear();
        for (int i = 0; i < boxes_count_; ++i) {
            const Cell b = boxes_[static_cast<std::size_t>(i)];
            for (int d = 0; d < directions; ++d) {
                const Cell to = b + step_[d];
                if (on_[to] != open || !parent_walk_.reaches(b - step_[d])) continue;
                // Dead cells: when every box must end on a destination, a box
                // pushed where no push sequence of it alone reaches one can
                // never reach one with other boxes about either (they only
                // take cells away), so no solution passes through the push.
                if (exact_boxes_ && !live(to)) continue;
                pushes_.push_back({i, d, 0});
            }
        }
        // The tables' entries of the children are fetched from memory first,
        // all at once, so that their waits overlap.
        const auto words = static_cast<std::size_t>(key_words_);
        child_keys_.resize(pushes_.size() * words);
        for (std::size_t k = 0; k < pushes_.size(); ++k) {
            Try& t = pushes_[k];
            const Cell b = boxes_[static_cast<std::size_t>(t.box)];
            std::uint64_t* key = &child_keys_[k * words];
            key_after_push(t.box, b + step_[t.dir], key);
            t.hash = box_hash(key);
            __builtin_prefetch(cache_entry(t.hash));
            if (cost_ != Cost::pushes)
                __builtin_prefetch(
                    &slots_[position_hash(t.hash, static_cast<std::uint16_t>(b)) & (slots_.size() - 1)]);
        }
        for (std::size_t k = 0; k < pushes_.size(); ++k) {
            const Try& t = pushes_[k];
            const Cell b = boxes_[static_cast<std::size_t>(t.box)];
            move_box(t.box, b + step_[t.dir]);
            std::copy(&child_keys_[k * words], &child_keys_[k * words] + words, key_.begin());
            key_hash_ = t.hash;
            const bool kept = child(node, parent, t.box, t.dir);
            move_box(t.box, b);
            if (!kept) return false;
        }
        return true;
    }

    /// The position being worked on, made by pushing box i of parent in
    /// direction d, key_ its box set and key_hash_ the hash of it; stored and queued unless it is pruned or
    /// no better than one seen. False when the memory budget is spent.
    bool child(std::uint32_t parent_node, const Head& parent, int i, int d) {
        const Cell to = boxes_[static_cast<std::size_t>(i)], from = to - step_[d];
        if (dead_after_push(to) || !in_vicinity()) return true;
        const std::uint64_t moves =
            std::uint64_t{parent.moves} + 1 + (cost_ == Cost::pushes ? 0 : parent_walk_.at(from - step_[d]));
        if (moves >= most_moves) {
            truncated_ = true;
            return true;
        }
        Head child{parent_node, static_cast<std::uint32_t>(moves), parent.pushes + 1, 0,
                   static_cast<std::uint16_t>(cost_ == Cost::pushes
                                                  ? child_walk_.region(on_.data(), open_bits_.data(), from)
                                                  : from)};
        if (const std::uint32_t seen = find(key_.data(), key_hash_, child.man); seen != no_node) {
            Head old = records_->head(seen);
            if (!cheaper(child, old)) return true;
            child.h = old.h;
            if (!below_bound(f1(child), f2(child))) return true;
            records_->set_head(seen, child);
            if (const int walk = goal_walk(from); walk >= 0) {
                record(seen, walk);
                return true;
            }
            if (!room()) return false;
            push_open(seen);
            return true;
        }
        child.h = bound_after_move(i, from);
        if (child.h == no_bound || !below_bound(f1(child), f2(child))) return true;
        if (!room()) return false;
        const std::uint32_t at = add(child);
        if (const int walk = goal_walk(from); walk >= 0) {
            record(at, walk);
            return true;
        }
        push_open(at);
        return true;
    }

    /// The pushes from the start to node, each read off the difference of a
    /// position's box set and its parent's: one box moved one cell.
    PushList pushes_to(std::uint32_t node) {
        PushList out;
        std::vector<Cell> after, before;
        for (std::uint32_t k = node; records_->head(k).parent != no_node; k = records_->head(k).parent) {
            cells_of_key(records_->key(k), after);
            cells_of_key(records_->key(records_->head(k).parent), before);
            Cell from = 0, to = 0;
            std::set_difference(before.begin(), before.end(), after.begin(), after.end(), &from);
            std::set_difference(after.begin(), after.end(), before.begin(), before.end(), &to);
            for (int d = 0; d < directions; ++d)
                if (from + step_[d] == to) out.push_back({from, d});
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
};

}  // namespace

Tables::Tables(const Level& l) : level(l), maze(l) {}

bool tables_fit(const Level& level, std::size_t destinations, std::size_t bytes) {
    const std::size_t per = static_cast<std::size_t>(level.cells()) * sizeof(std::uint16_t) +
                            level.boxes.size() * sizeof(std::int32_t);
    return destinations <= bytes / 2 / per;
}

Found search(const Tables& tables, const Position& start, const Target& target, Cost cost, Counts bound,
             const SearchLimits& limits, const Vicinity* vicinity) {
    if (!target.goals && !tables_fit(tables.level, target.boxes.size(), limits.bytes)) return {};
    try {
        Searcher s(tables, target, cost, bound, limits, vicinity);
        return s.run(start);
    } catch (const std::bad_alloc&) {
        return {};  // not even its first tables: nothing found, nothing ruled out
    }
}

}  // namespace engine::opt
