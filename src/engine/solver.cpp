#include "solver.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <thread>
#include <unordered_map>

#include "budget.h"
#include "cadence.h"
#include "matching.h"
#include "maze.h"
#include "moves.h"
#include "packing.h"
#include "subset.h"

namespace engine {

const char* outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::solved:
        return "solved";
    case Outcome::no_solution:
        return "no-solution";
    case Outcome::out_of_time:
        return "out-of-time";
    case Outcome::out_of_memory:
        return "out-of-memory";
    case Outcome::stopped:
        return "stopped";
    }
    return "?";
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t no_node = 0xFFFFFFFF;

/// The fixed part of a stored position; its box set follows it.
struct Head {
    std::uint32_t parent;    ///< the position it was pushed from, no_node for the start
    std::uint32_t cost;      ///< of the way it was found: its pushes or moves, or with aside those aside
    std::uint16_t man;       ///< the lowest cell of the man's region
    std::uint16_t from;      ///< the cell of the pushed box before the push
    std::uint8_t dir;        ///< the push's direction
    std::uint8_t flags = 0;  ///< has_frozen: some box can never move again
    std::uint16_t bound;     ///< lower bound of the pushes still needed
};
static_assert(sizeof(Head) == 16);
constexpr std::uint8_t has_frozen = 1;
constexpr std::uint8_t is_macro = 2;  ///< reached by several pushes of one box, kept in macros_

/// The positions seen: a head and the box set, in records of a fixed number
/// of 64-bit words, in chunks that never move.
class NodeStore {
public:
    NodeStore(Budget& budget, int key_words)
        : budget_(budget), record_words_(2 + static_cast<std::size_t>(key_words)) {}
    ~NodeStore() { budget_.give(bytes_); }
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    std::size_t size() const { return size_; }
    /// Room for one more; false when the budget has none.
    bool grow() {
        if (size_ < chunks_.size() * per_chunk) return true;
        if (size_ >= no_node - per_chunk) return false;
        const std::size_t words = per_chunk * record_words_;
        const std::size_t need = words * sizeof(std::uint64_t);
        if (!budget_.take(need)) return false;
        std::uint64_t* block = new (std::nothrow) std::uint64_t[words];
        if (block == nullptr) {
            budget_.give(need);
            return false;
        }
        chunks_.emplace_back(block);
        bytes_ += need;
        return true;
    }
    std::uint32_t add(const Head& head, const std::uint64_t* key) {
        std::uint64_t* r = record(size_);
        std::memcpy(r, &head, sizeof head);
        std::memcpy(r + 2, key, (record_words_ - 2) * sizeof(std::uint64_t));
        return static_cast<std::uint32_t>(size_++);
    }
    Head& head(std::uint32_t i) { return *reinterpret_cast<Head*>(record(i)); }
    const std::uint64_t* key(std::uint32_t i) { return record(i) + 2; }

private:
    static constexpr std::size_t per_chunk = std::size_t{1} << 13;
    std::uint64_t* record(std::size_t i) {
        return chunks_[i / per_chunk].get() + (i % per_chunk) * record_words_;
    }

    Budget& budget_;
    std::size_t record_words_;
    std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
};

/// Positions by their hash, open addressing: a slot holds 32 bits of the hash
/// and the node's number plus one (0 for an empty slot).
class PositionTable {
public:
    explicit PositionTable(Budget& budget) : budget_(budget) {}
    ~PositionTable() { budget_.give(slots_.size() * sizeof(std::uint64_t)); }
    PositionTable(const PositionTable&) = delete;
    PositionTable& operator=(const PositionTable&) = delete;

    /// Room for one more entry; false when growing would pass the budget.
    bool grow() {
        if (slots_.size() != 0 && (count_ + 1) * 4 < slots_.size() * 3) return true;
        const std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
        const std::size_t need = size * sizeof(std::uint64_t);
        if (!budget_.take(need)) return false;
        std::vector<std::uint64_t> next;
        try {
            next.assign(size, 0);
        } catch (const std::bad_alloc&) {
            budget_.give(need);
            return false;
        }
        const std::size_t mask = size - 1;
        for (const std::uint64_t s : slots_) {
            if (s == 0) continue;
            std::size_t i = static_cast<std::size_t>(s >> 32) & mask;
            while (next[i] != 0) i = (i + 1) & mask;
            next[i] = s;
        }
        budget_.give(slots_.size() * sizeof(std::uint64_t));
        slots_.swap(next);
        return true;
    }
    /// The node stored under hash whose key equals key, or no_node.
    template <class Same>
    std::uint32_t find(std::uint64_t hash, Same same) const {
        if (slots_.empty()) return no_node;
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            const std::uint64_t s = slots_[i];
            if (s == 0) return no_node;
            if (static_cast<std::uint32_t>(s >> 32) == tag) {
                const std::uint32_t node = static_cast<std::uint32_t>(s) - 1;
                if (same(node)) return node;
            }
        }
    }
    void insert(std::uint64_t hash, std::uint32_t node) {
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t i = tag & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = (static_cast<std::uint64_t>(tag) << 32) | (node + 1);
        ++count_;
    }

private:
    Budget& budget_;
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

/// The positions still to expand, in cells: each cell least priority first,
/// and of equal priority the one stored last (deeper) first. The cells take
/// turns, one position each, so that positions that a single priority would
/// leave behind still come up (with one cell it is a plain priority queue).
class OpenList {
public:
    explicit OpenList(Budget& budget) : budget_(budget) {}
    ~OpenList() { budget_.give(bytes_); }
    OpenList(const OpenList&) = delete;
    OpenList& operator=(const OpenList&) = delete;

    /// Room for one more position in the given cell.
    bool grow(std::size_t cell = 0) {
        if (cell >= cells_.size()) {
            const std::size_t bytes =
                (cell + 1 - cells_.size()) * (sizeof(std::vector<std::uint64_t>) + sizeof(int));
            if (!budget_.take(bytes)) return false;
            bytes_ += bytes;
            cells_.resize(cell + 1);
            slot_.resize(cell + 1, -1);
        }
        std::vector<std::uint64_t>& heap = cells_[cell];
        if (heap.size() < heap.capacity()) return true;
        const std::size_t old = heap.capacity(), next = old == 0 ? 64 : old * 2;
        // Reallocation holds the old and the new array for a moment.
        if (!budget_.take((next + old) * sizeof(std::uint64_t))) return false;
        try {
            heap.reserve(next);
        } catch (const std::bad_alloc&) {
            budget_.give((next + old) * sizeof(std::uint64_t));
            return false;
        }
        budget_.give(old * 2 * sizeof(std::uint64_t));
        bytes_ += (next - old) * sizeof(std::uint64_t);
        return true;
    }
    void push(std::uint32_t priority, std::uint32_t node, std::size_t cell = 0) {
        std::vector<std::uint64_t>& heap = cells_[cell];
        heap.push_back((static_cast<std::uint64_t>(priority) << 32) | (~node & 0xFFFFFFFFu));
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
        if (slot_[cell] < 0) {
            slot_[cell] = static_cast<int>(active_.size());
            active_.push_back(static_cast<int>(cell));
        }
        ++size_;
    }
    bool empty() const { return size_ == 0; }
    std::uint32_t pop() {
        if (turn_ >= active_.size()) turn_ = 0;
        const std::size_t cell = static_cast<std::size_t>(active_[turn_]);
        std::vector<std::uint64_t>& heap = cells_[cell];
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        const std::uint64_t e = heap.back();
        heap.pop_back();
        --size_;
        if (heap.empty()) {
            // The cell leaves the turns; the last one takes its place.
            const int last = active_.back();
            active_[static_cast<std::size_t>(slot_[cell])] = last;
            slot_[static_cast<std::size_t>(last)] = slot_[cell];
            active_.pop_back();
            slot_[cell] = -1;
        } else {
            ++turn_;
        }
        return ~static_cast<std::uint32_t>(e);
    }

private:
    Budget& budget_;
    std::vector<std::vector<std::uint64_t>> cells_;
    std::vector<int> slot_;    // per cell: its place in active_, or -1
    std::vector<int> active_;  // the cells that hold positions
    std::size_t turn_ = 0, size_ = 0, bytes_ = 0;
};

/// The processor time of the calling thread, in seconds.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/// A push of the current position: the box's number in the box list and the
/// direction.
struct Push {
    int box;
    int dir;
};

/// Lone-box pushes from each cell to each goal, some boxes frozen for good:
/// their cells are walls to the other boxes and to the man, and each of them
/// is its goal's box.
struct FrozenBound {
    std::vector<Cell> frozen;  ///< in increasing order
    std::size_t bytes = 0;     ///< taken from the budget for it
    std::vector<std::uint8_t> is_frozen;
    std::vector<std::uint16_t> distance;
};

/// One direction of the search: forwards from the start by pushes towards
/// the goals, or backwards from the goals by pulls towards the start. Each
/// keeps the positions it has seen and those it has still to expand.
struct Side {
    Side(Budget& budget, int key_words, bool forwards_)
        : forwards(forwards_), nodes(budget, key_words), table(budget), open(budget) {}
    bool forwards;
    NodeStore nodes;
    PositionTable table;
    OpenList open;
    /// Lone-box pushes from each cell to each target (the goals forwards,
    /// the start's boxes backwards), by target then cell.
    std::vector<std::uint16_t> distance;
    std::vector<Cell> targets;
    bool exhausted = false;
    /// The matching of the targets to the boxes. After an expansion it holds
    /// the solved state of the expanded position (saved, to be put back after
    /// each child's repair), whose boxes, column by column, are warm_boxes
    /// and whose costs were taken with the frozen cells warm_frozen, when
    /// warm is set.
    Assignment assignment;
    Assignment::Saved saved;
    bool warm = false;
    std::vector<Cell> warm_boxes, warm_frozen;
};

/// How one of several searches at once chooses what to expand next.
struct Variant {
    std::uint32_t weight = 4;       ///< of the bound against the pushes made
    std::uint32_t pack_weight = 0;  ///< of each goal not filled in order
    bool backward = true;
    /// Positions in cells by the goals filled in order and the areas the
    /// boxes cut the floor into (backwards, by the start's box cells taken),
    /// the cells taking turns.
    bool features = true;
    /// Forwards, a position's priority is the pushes on its way that took the
    /// position no nearer the end by those features (filled no goal in order
    /// and joined no areas), weight and bound aside: the way of a search that
    /// follows what looks like progress and counts only the steps aside.
    bool aside = false;
    /// A position's cost counts moves, not pushes: pushes of one box in a
    /// row, each from where the last left it, are one move (with aside, one
    /// push aside), so that a box taken far costs no more than a box taken
    /// one cell.
    bool moves = false;
    /// With features, forwards, positions in cells by the boxes off goals in
    /// corridors too (cells with walls on two opposite sides), each such box
    /// in the way of the man between the parts of the floor it joins.
    bool corridors = false;
    /// Of the time of a thread whose searches take turns.
    int share = 1;
};

class Search {
public:
    /// A search that takes its tables' memory from budget, shared with the
    /// other searches of its thread (shares of them in all).
    Search(const Level& level, const Options& options, Budget& budget, Variant variant = {}, int shares = 1);
    ~Search();
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    Successors successors();
    /// The search from the start: false when it has already ended (solved
    /// at the start, no solution, no memory), end() then says how.
    bool begin();
    /// Expands positions until the search's clock reads `until` seconds;
    /// true, with the outcome in end(), once the search has ended.
    bool advance(double until);
    Result end();
    /// What the search has done so far.
    Progress progress() const;
    std::size_t maze_bytes() const { return maze_.bytes(); }
    double elapsed() const;

private:
    // Positions.
    void load(Side& side, std::uint32_t node);
    std::uint64_t box_hash() const;
    void make_key(std::uint64_t* key) const;
    Cell flood_min(Cell from);
    void flood_reach(Cell from);
    bool reached(Cell c) const { return reach_.reached(c); }
    bool free_cell(Cell c) const { return !maze_.wall(c) && !box_[c]; }
    std::uint32_t find(Side& side, std::uint64_t hash, const std::uint64_t* key, Cell man);

    // Rules.
    bool corral_pushes(std::vector<Push>& pushes, Cell man_at);
    struct Frozen {
        bool frozen, off_goal;
    };
    Frozen frozen(Cell c, int& budget);
    Frozen axis_blocked(Cell c, int d, int& budget);

    // Bound.
    int bound_from_scratch(Side& side);
    bool bound_from_last(Side& side);
    const std::vector<Cell>& cost_frozen(const Side& side) const;
    int bound_after_move(Side& side, int box, Cell to);
    void set_costs(Side& side, int col, Cell at);
    /// The frozen boxes of the loaded position, all of them; false when one
    /// is off a goal.
    bool find_frozen(std::vector<Cell>& frozen);
    bool subset_deadlock(Cell pushed, Cell man);
    bool pushed_into_deadlock(const Head& head, std::uint32_t node);
    std::shared_ptr<const FrozenBound> frozen_bound(const std::vector<Cell>& frozen);

    bool add_root(Side& side, Cell man, std::vector<Cell> boxes);
    /// What the loaded position has come to, by the features, and its cell
    /// in the forward open list.
    struct Features {
        int filled, areas, corridors;
    };
    Features features(int covered);
    int count_areas();
    std::size_t feature_cell(const Features& f) const;
    std::size_t backward_cell();
    std::vector<std::uint8_t> start_box_;
    bool features_ = false;
    bool aside_ = false;
    bool moves_ = false;
    bool warm_start_ = false;             // an expansion's matching may start from the last one's
    std::vector<std::uint8_t> corridor_;  // per cell: a corridor a box may stand in; empty without
    Features parent_features_{};          // of the position being expanded, with aside
    bool start();
    Result finish(Outcome outcome, Result result = {});
    bool expand(Side& side, std::uint32_t node);
    bool child(Side& side, std::uint32_t parent, const Head& head, int box, int dir);
    bool add_child(Side& side, std::uint32_t parent, const Head& head, int box, Cell to, Cell man_after,
                   int dir, const std::vector<PushStep>* macro);
    bool goal_macro(Side& side, std::uint32_t node, const Head& head);
    bool goal_macro_to(Side& side, std::uint32_t node, const Head& head, Cell target);
    std::uint32_t priority(std::uint32_t cost, int bound, int unpacked) const {
        if (aside_) return cost;
        return cost +
               (static_cast<std::uint32_t>(bound) + pack_weight_ * static_cast<std::uint32_t>(unpacked)) *
                   weight_;
    }
    std::uint32_t pack_weight_ = 2;
    /// A look at the clock and the stop flag, by the cadence: false, with
    /// stop_ set, when the search must end.
    bool check_limits();
    bool within_limits();
    double start_cpu_ = 0;
    double seconds_ = 0;  // the clock at the last look
    void reconstruct(Result& result);

    const Level& level_;
    const Options& options_;
    Maze maze_;
    Budget& budget_;
    int shares_;
    std::size_t own_bytes_ = 0;  // the maze's and the macros', taken from budget_
    Result end_;
    const Clock::time_point start_ = Clock::now();
    int boxes_count_, goals_count_;
    bool exact_;  // as many boxes as goals: every box ends on a goal
    std::uint32_t weight_ = 4;
    bool backward_allowed_ = true;

    // The box set's key: a bit per cell a box may stand on, or the sorted
    // box cells, whichever is shorter.
    int key_layout();
    std::vector<std::int32_t> box_cell_;  // grid cell -> bit number, or -1
    std::vector<Cell> bit_cell_;          // bit number -> grid cell
    bool bit_key_ = true;
    int key_words_ = 0;
    std::vector<std::uint64_t> zobrist_box_, zobrist_man_;

    Side forward_, backward_;
    bool two_sided_ = false;
    bool turn_forward_ = true;

    /// The goals in the order to fill them (see packing.h), and each goal's
    /// place in it; empty when none was found.
    std::vector<int> packing_;
    std::vector<Cell> packing_cells_;
    /// The goals by group (see packing.h), each group's in the packing order.
    std::vector<std::vector<Cell>> group_cells_;
    std::vector<int> group_filled_;
    std::vector<int> macro_filled_;   // of the position whose macros are looked for
    std::vector<int> packing_group_;  // per cell: its goal's group, or -1
    int packed();
    int unpacked();

    // The position being expanded, on a board of its own.
    std::vector<std::uint8_t> box_;  // per cell: a box stands there
    std::vector<Cell> boxes_;        // the box list of the loaded node
    std::vector<Cell> loaded_;       // cells set in box_
    int covered_ = 0;                // goals with a box
    Flood reach_{maze_};             // the man's region, for the pushes he can make
    Flood seen_{maze_};              // the man's region after a push, for its lowest cell
    Flood area_{maze_};              // the areas of floor that the boxes leave
    std::vector<std::uint64_t> key_;
    std::vector<std::uint8_t> fixed_;  // cells taken for walls in the freeze test
    std::vector<std::int32_t> corral_;
    std::vector<Push> pushes_;

    /// The table the bound reads, forwards: with the loaded position's
    /// frozen boxes as walls, or none. Shared with the tables kept, so that
    /// it lives on while the position is expanded, whatever they drop.
    std::shared_ptr<const FrozenBound> bound_;
    std::unordered_map<std::uint64_t, std::shared_ptr<const FrozenBound>> frozen_bounds_;
    std::size_t frozen_bound_bytes_ = 0;
    std::vector<Cell> frozen_, child_frozen_;
    SubsetTest subset_;
    std::vector<std::pair<int, Cell>> corral_boxes_;  // of each corral, by its number
    std::vector<std::uint8_t> corral_open_;           // per cell: of the corral tested
    std::vector<Cell> subset_boxes_;
    std::vector<std::int32_t> saved_col_;
    std::vector<Cell> moved_from_, moved_to_;

    /// The pushes of each macro child, by node.
    std::unordered_map<std::uint32_t, std::vector<PushStep>> macros_;
    std::vector<std::uint32_t> macro_next_, macro_seen_, macro_queue_;
    std::uint32_t macro_stamp_ = 0;
    std::vector<PushStep> macro_path_;
    std::vector<std::pair<std::uint16_t, int>> macro_near_;
    std::vector<int> packing_rank_;  // per cell: its goal's place in its group's order, or a large number

    /// Where the two sides met, or the forward node that solved the level.
    std::uint32_t meet_forward_ = no_node, meet_backward_ = no_node;
    Cadence cadence_{0.005};  // a look at the clock about every 5 ms
    std::uint64_t children_ = 0;
    Clock::time_point last_look_ = start_;
    int start_bound_ = 0, closest_bound_ = 0;
    Outcome stop_ = Outcome::no_solution;
};

Search::Search(const Level& level, const Options& options, Budget& budget, Variant variant, int shares)
    : level_(level),
      options_(options),
      maze_(level),
      budget_(budget),
      shares_(std::max(shares, 1)),
      boxes_count_(static_cast<int>(level.boxes.size())),
      goals_count_(static_cast<int>(maze_.goals().size())),
      exact_(boxes_count_ == goals_count_),
      key_words_(key_layout()),
      forward_(budget_, key_words_, true),
      backward_(budget_, key_words_, false),
      subset_(maze_) {
    weight_ = variant.weight;
    pack_weight_ = variant.pack_weight;
    features_ = variant.features && options.techniques.features;
    aside_ = variant.aside;
    moves_ = variant.moves;
    warm_start_ = boxes_count_ > options.warm_matching_boxes;
    if (features_ && variant.corridors) {
        corridor_.assign(static_cast<std::size_t>(maze_.cells()), 0);
        for (Cell c = 0; c < maze_.cells(); ++c) {
            if (maze_.wall(c) || box_cell_[c] < 0) continue;
            for (int d = 0; d < 2; ++d)
                if (maze_.wall(c + maze_.step(d)) && maze_.wall(c - maze_.step(d))) corridor_[c] = 1;
        }
    }
    backward_allowed_ = variant.backward;
    const int cells = maze_.cells();
    if (options_.processor_time) start_cpu_ = thread_cpu_seconds();
    std::uint64_t seed = 0x5EED5EEDull;
    zobrist_box_.resize(static_cast<std::size_t>(cells));
    zobrist_man_.resize(static_cast<std::size_t>(cells));
    for (auto& z : zobrist_box_) z = splitmix(seed);
    for (auto& z : zobrist_man_) z = splitmix(seed);
    box_.assign(static_cast<std::size_t>(cells), 0);
    fixed_.assign(static_cast<std::size_t>(cells), 0);
    corral_.assign(static_cast<std::size_t>(cells), -1);
    corral_open_.assign(static_cast<std::size_t>(cells), 0);
    key_.assign(static_cast<std::size_t>(key_words_), 0);
    for (Side* side : {&forward_, &backward_}) side->assignment.resize(goals_count_, boxes_count_);
    saved_col_.resize(static_cast<std::size_t>(goals_count_));
}

Search::~Search() { budget_.give(own_bytes_ + frozen_bound_bytes_); }

// --- Positions -----------------------------------------------------------

// Boxes stand only on cells from which a lone box can still be pushed to a
// goal (a position with one elsewhere has no solution) and, when every box
// ends on a goal, to which one can be pushed from the start's boxes (no
// position that the pushes reach has one elsewhere, so the backward search
// needs no other).
int Search::key_layout() {
    const int cells = maze_.cells();
    box_cell_.assign(static_cast<std::size_t>(cells), -1);
    std::vector<std::uint8_t> from_start(static_cast<std::size_t>(cells), 1);
    if (exact_) {
        const std::vector<std::uint16_t> d = maze_.distances(level_.boxes, false);
        std::fill(from_start.begin(), from_start.end(), 0);
        for (std::size_t b = 0; b < level_.boxes.size(); ++b)
            for (Cell c = 0; c < cells; ++c)
                if (d[b * static_cast<std::size_t>(cells) + c] != no_distance) from_start[c] = 1;
    }
    for (Cell c = 0; c < cells; ++c)
        if (!maze_.wall(c) && (!exact_ || (!maze_.dead(c) && from_start[c]))) {
            box_cell_[c] = static_cast<std::int32_t>(bit_cell_.size());
            bit_cell_.push_back(c);
        }
    const int bit_words = (static_cast<int>(bit_cell_.size()) + 63) / 64;
    const int list_words = (boxes_count_ * 16 + 63) / 64;
    bit_key_ = bit_words <= list_words;
    return std::max(1, bit_key_ ? bit_words : list_words);
}

void Search::load(Side& side, std::uint32_t node) {
    for (const Cell c : loaded_) box_[c] = 0;
    loaded_.clear();
    boxes_.clear();
    const std::uint64_t* key = side.nodes.key(node);
    if (bit_key_) {
        // Bit numbers back to cells: the cells in increasing order.
        for (int w = 0; w < key_words_; ++w)
            for (std::uint64_t bits = key[w]; bits != 0; bits &= bits - 1)
                boxes_.push_back(bit_cell_[static_cast<std::size_t>(w * 64 + std::countr_zero(bits))]);
    } else {
        for (int i = 0; i < boxes_count_; ++i)
            boxes_.push_back(static_cast<Cell>((key[i / 4] >> (16 * (i % 4))) & 0xFFFF));
    }
    covered_ = 0;
    for (const Cell c : boxes_) {
        box_[c] = 1;
        loaded_.push_back(c);
        covered_ += maze_.goal(c);
    }
}

// Goals filled in order so far, of each group: the longest start of the
// group's order whose goals all hold a box, into group_filled_.
int Search::packed() {
    int n = 0;
    for (std::size_t g = 0; g < group_cells_.size(); ++g) {
        const std::vector<Cell>& cells = group_cells_[g];
        std::size_t k = 0;
        while (k < cells.size() && box_[cells[k]]) ++k;
        group_filled_[g] = static_cast<int>(k);
        n += static_cast<int>(k);
    }
    return n;
}

// Goals still to fill in order, and those filled out of it, which may have to
// be emptied again or shut others off.
int Search::unpacked() {
    int left = static_cast<int>(packing_cells_.size()) - packed();
    for (std::size_t g = 0; g < group_cells_.size(); ++g) {
        const std::vector<Cell>& cells = group_cells_[g];
        for (std::size_t i = static_cast<std::size_t>(group_filled_[g]) + 1; i < cells.size(); ++i)
            left += box_[cells[i]];
    }
    return left;
}

std::uint64_t Search::box_hash() const {
    std::uint64_t h = 0;
    for (const Cell c : boxes_) h ^= zobrist_box_[c];
    return h;
}

void Search::make_key(std::uint64_t* key) const {
    std::fill(key, key + key_words_, 0);
    if (bit_key_) {
        for (const Cell c : boxes_) {
            const int bit = box_cell_[c];
            key[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    } else {
        std::vector<Cell> sorted(boxes_);
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < boxes_count_; ++i)
            key[i / 4] |= static_cast<std::uint64_t>(sorted[static_cast<std::size_t>(i)]) << (16 * (i % 4));
    }
}

std::uint32_t Search::find(Side& side, std::uint64_t hash, const std::uint64_t* key, Cell man) {
    return side.table.find(hash, [&](std::uint32_t n) {
        return side.nodes.head(n).man == man &&
               std::memcmp(side.nodes.key(n), key, static_cast<std::size_t>(key_words_) * 8) == 0;
    });
}

/// The man's region from a cell, boxes and walls in the way; its lowest cell.
Cell Search::flood_min(Cell from) {
    seen_.run(from, [this](Cell c) { return free_cell(c); });
    return seen_.least();
}

void Search::flood_reach(Cell from) {
    reach_.run(from, [this](Cell c) { return free_cell(c); });
}

// --- Rules ---------------------------------------------------------------

// The boxes of a corral that must change are searched alone, up to this
// many positions (see corral_pushes).
constexpr int corral_limit = 1000;

// Corrals. A corral C is a set of empty cells that the man cannot reach,
// joined to one another; its boxes are those next to one of its cells. Every
// neighbour of C is a wall or one of its boxes (an empty neighbour would be
// in C, a reachable one would let the man in), so until one of its boxes is
// pushed the man cannot enter C and no box can be pushed into it.
//
// C must change when it holds an empty goal (a box must enter it), or, when
// every box ends on a goal, when one of its boxes is off a goal.
//
// Take such a C where:
//  (I) every push of one of its boxes that does not go into C is barred by
//      what cannot change before C's boxes move: a wall, a box of C or a cell
//      of C where the man would stand, or a wall or a box of C in the way;
//  (P) every other push of its boxes, into C, either is barred the same way,
//      or can be made now (the man reaches his side).
// Then only the pushes of (P) that can be made now need to be tried. Proof:
// let s1..sn be a solution, sk the first push of a box of C (one exists, C
// must change). Before sk nothing touches C or its boxes, so sk is a push
// into C that (P) says can be made now. Made first, sk takes the box from b
// to a cell of C that no earlier push used, and frees b, which no earlier
// push used either (its box was there); the man's region only grows, so
// s1..s(k-1) can still be made, and they leave the boxes as s1..sk did. The
// man then stands where s(k-1) left him, which the walk to sk's side joins
// to b (that walk crossed no cell of C, and b is free): the rest of the
// solution follows. So some tried push leads to a position with a solution
// one push shorter, and by induction the search finds a solution whenever
// there is one. When no push qualifies, C can never change: the position
// has no solution.
//
// Returns false when the position is shown to have no solution; otherwise
// pushes holds the pushes to try, or is left empty for all of them.
bool Search::corral_pushes(std::vector<Push>& pushes, Cell man_at) {
    pushes.clear();
    // Number the corrals next to boxes.
    std::vector<Cell> touched;
    std::vector<std::size_t> first_cell;  // of each corral in touched, where its cells follow
    int corrals = 0;
    for (const Cell b : boxes_)
        for (int d = 0; d < directions; ++d) {
            const Cell n = b + maze_.step(d);
            if (maze_.wall(n) || box_[n] || reached(n) || corral_[n] >= 0) continue;
            const int id = corrals++;
            first_cell.push_back(touched.size());
            std::size_t head = touched.size();
            corral_[n] = id;
            touched.push_back(n);
            for (; head < touched.size(); ++head) {
                const Cell c = touched[head];
                for (int e = 0; e < directions; ++e) {
                    const Cell m = c + maze_.step(e);
                    if (maze_.wall(m) || box_[m] || corral_[m] >= 0) continue;
                    corral_[m] = id;
                    touched.push_back(m);
                }
            }
        }
    if (corrals == 0) return true;
    first_cell.push_back(touched.size());

    struct Corral {
        bool change = false;  // must change
        bool pi = true;
        int pushes = 0;
    };
    std::vector<Corral> info(static_cast<std::size_t>(corrals));
    for (const Cell c : touched)
        if (maze_.goal(c)) info[static_cast<std::size_t>(corral_[c])].change = true;
    // A box may border several corrals: it is a box of each.
    // The boxes of each corral, for the corral deadlocks below.
    const bool test_corrals = options_.techniques.subsets && exact_;
    corral_boxes_.clear();
    const auto borders = [&](Cell b, int id) {
        for (int d = 0; d < directions; ++d)
            if (corral_[b + maze_.step(d)] == id) return true;
        return false;
    };
    for (const Cell b : boxes_) {
        for (int d = 0; d < directions; ++d) {
            const int id = corral_[b + maze_.step(d)];
            if (id < 0) continue;
            // Seen once per corral: at its first bordering side.
            bool first = true;
            for (int e = 0; e < d; ++e)
                if (corral_[b + maze_.step(e)] == id) first = false;
            if (!first) continue;
            if (test_corrals) corral_boxes_.push_back({id, b});
            Corral& k = info[static_cast<std::size_t>(id)];
            if (exact_ && !maze_.goal(b)) k.change = true;
            if (!k.pi) continue;
            // Both conditions for each of b's pushes.
            for (int p = 0; p < directions; ++p) {
                const Cell man = b - maze_.step(p), to = b + maze_.step(p);
                const bool man_barred =
                    maze_.wall(man) || corral_[man] == id || (box_[man] && borders(man, id));
                if (man_barred) continue;
                if (corral_[to] == id) {
                    if (!reached(man))
                        k.pi = false;  // (P) fails
                    else
                        ++k.pushes;
                } else {
                    const bool to_barred = maze_.wall(to) || (box_[to] && borders(to, id));
                    if (!to_barred) k.pi = false;  // (I) fails
                }
                if (!k.pi) break;
            }
        }
    }
    int best = -1;
    bool dead = false;
    for (int id = 0; id < corrals; ++id) {
        const Corral& k = info[static_cast<std::size_t>(id)];
        if (!k.change || !k.pi) continue;
        if (k.pushes == 0)
            dead = true;
        else if (best < 0 || k.pushes < info[static_cast<std::size_t>(best)].pushes)
            best = id;
    }
    // Corral deadlocks: C's boxes alone, as the few boxes around a push are
    // (see subset.h, whose proof holds for any boxes): when they cannot all
    // reach goals, the position has no solution, and the answer is kept as
    // a pattern for every position with the same boxes, the man outside.
    // Such boxes can most often let the man into C, and that search then
    // ends early, proving nothing; the rest are the deadlocks that no push
    // of them can open.
    if (!dead && test_corrals) {
        std::sort(corral_boxes_.begin(), corral_boxes_.end());
        for (std::size_t i = 0, j = 0; i < corral_boxes_.size() && !dead; i = j) {
            const int id = corral_boxes_[i].first;
            while (j < corral_boxes_.size() && corral_boxes_[j].first == id) ++j;
            if (!info[static_cast<std::size_t>(id)].change || j - i > SubsetTest::max_boxes) continue;
            subset_boxes_.clear();
            for (std::size_t k = i; k < j; ++k) subset_boxes_.push_back(corral_boxes_[k].second);
            const std::size_t from = first_cell[static_cast<std::size_t>(id)],
                              to = first_cell[static_cast<std::size_t>(id) + 1];
            for (std::size_t k = from; k < to; ++k) corral_open_[touched[k]] = 1;
            dead = subset_.test(subset_boxes_, man_at, corral_limit, &corral_open_) ==
                   SubsetTest::Answer::no_solution;
            for (std::size_t k = from; k < to; ++k) corral_open_[touched[k]] = 0;
        }
    }
    if (!dead && best >= 0) {
        for (std::size_t i = 0; i < boxes_.size(); ++i) {
            const Cell b = boxes_[i];
            for (int p = 0; p < directions; ++p) {
                const Cell man = b - maze_.step(p), to = b + maze_.step(p);
                if (corral_[to] == best && reached(man)) pushes.push_back({static_cast<int>(i), p});
            }
        }
    }
    for (const Cell c : touched) corral_[c] = -1;
    return !dead;
}

// Frozen boxes. A box is fixed along an axis when a wall stands on one side
// of it, or a fixed box does; or, when every box must end on a goal, when
// both cells along the axis are dead (a push either way ends the level). A
// box fixed along both axes can never move again, so one off a goal, when
// every box must end on a goal, leaves the position without a solution.
// While a box is tested it counts as a wall: two boxes that hold each other
// cannot either move first. A test that grows too long answers "not frozen",
// which prunes nothing.
Search::Frozen Search::axis_blocked(Cell c, int d, int& budget) {
    const Cell a = c - maze_.step(d), b = c + maze_.step(d);
    if (maze_.wall(a) || maze_.wall(b) || fixed_[a] || fixed_[b]) return {true, false};
    if (exact_ && maze_.dead(a) && maze_.dead(b)) return {true, false};
    if (box_[a]) {
        const Frozen f = frozen(a, budget);
        if (f.frozen) return f;
    }
    if (box_[b]) {
        const Frozen f = frozen(b, budget);
        if (f.frozen) return f;
    }
    return {false, false};
}

Search::Frozen Search::frozen(Cell c, int& budget) {
    if (--budget < 0) return {false, false};
    fixed_[c] = 1;
    const Frozen across = axis_blocked(c, 1, budget);
    Frozen result{false, false};
    if (across.frozen) {
        const Frozen along = axis_blocked(c, 0, budget);
        if (along.frozen) result = {true, across.off_goal || along.off_goal || !maze_.goal(c)};
    }
    fixed_[c] = 0;
    return result;
}

// --- Bound ---------------------------------------------------------------

void Search::set_costs(Side& side, int col, Cell at) {
    const std::size_t cells = static_cast<std::size_t>(maze_.cells());
    if (side.forwards && bound_ != nullptr) {
        if (bound_->is_frozen[at]) {
            for (int g = 0; g < goals_count_; ++g)
                side.assignment.cost(g, col) =
                    maze_.goals()[static_cast<std::size_t>(g)] == at ? 0 : Assignment::impossible;
            return;
        }
        for (int g = 0; g < goals_count_; ++g) {
            const std::uint16_t d = bound_->distance[static_cast<std::size_t>(g) * cells + at];
            side.assignment.cost(g, col) = d == no_distance ? Assignment::impossible : d;
        }
        return;
    }
    for (int g = 0; g < goals_count_; ++g) {
        const std::uint16_t d = side.distance[static_cast<std::size_t>(g) * cells + at];
        side.assignment.cost(g, col) = d == no_distance ? Assignment::impossible : d;
    }
}

// The goals filled in order, the areas into which the boxes cut the floor
// and the boxes off goals in corridors: more goals filled, fewer areas and
// fewer corridors taken are the way to the end, and positions of each kind
// get their turn.
Search::Features Search::features(int covered) {
    Features f{};
    if (!features_) return f;
    f.filled = packing_cells_.empty() ? covered : packed();
    f.areas = count_areas();
    if (!corridor_.empty())
        for (const Cell b : boxes_) f.corridors += corridor_[b] && !maze_.goal(b);
    return f;
}

// The areas of floor that the boxes of the loaded position leave, up to 15.
int Search::count_areas() {
    area_.begin();
    int areas = 0;
    for (Cell c = 0; c < maze_.cells() && areas < 15; ++c) {
        if (!free_cell(c) || area_.reached(c)) continue;
        ++areas;
        area_.fill(c, [this](Cell n) { return free_cell(n); });
    }
    return areas;
}

std::size_t Search::feature_cell(const Features& f) const {
    const std::size_t cell =
        static_cast<std::size_t>(std::min(f.filled, 255)) * 16 + static_cast<std::size_t>(f.areas);
    return corridor_.empty() ? cell : cell * 8 + static_cast<std::size_t>(std::min(f.corridors, 7));
}

// Backwards the same, the start's box cells for the goals.
std::size_t Search::backward_cell() {
    if (!features_) return 0;
    if (start_box_.empty()) {
        start_box_.assign(static_cast<std::size_t>(maze_.cells()), 0);
        for (const Cell b : level_.boxes) start_box_[b] = 1;
    }
    std::size_t on = 0;
    for (const Cell b : boxes_) on += start_box_[b];
    return std::min<std::size_t>(on, 255) * 16 + static_cast<std::size_t>(count_areas());
}

// The pushed box and the boxes around it, alone (see subset.h): a position
// where they cannot all reach goals has no solution.
// Measured on the 778 levels of 14 x 9: three boxes and 5,000 positions
// find the most for the time they take; more boxes make each test too long.
// On the larger levels four, tested as each position was made, found more
// deadlocks near the end and solved more levels within a minute, but made
// the quick ones twice as slow; tested at expansion they gained nothing.
constexpr std::size_t subset_size = 3;
constexpr int subset_limit = 5000;

bool Search::subset_deadlock(Cell pushed, Cell man) {
    // The boxes joined to the pushed one side by side or corner to corner,
    // nearest first.
    subset_boxes_.assign(1, pushed);
    bool off_goal = !maze_.goal(pushed);
    const int w = maze_.width();
    for (std::size_t i = 0; i < subset_boxes_.size() && subset_boxes_.size() < subset_size; ++i)
        for (const int offset : {-w, -1, 1, w, -w - 1, -w + 1, w - 1, w + 1}) {
            const Cell c = subset_boxes_[i] + offset;
            if (c < 0 || c >= maze_.cells() || !box_[c] || subset_boxes_.size() == subset_size) continue;
            if (std::find(subset_boxes_.begin(), subset_boxes_.end(), c) != subset_boxes_.end()) continue;
            subset_boxes_.push_back(c);
            off_goal = off_goal || !maze_.goal(c);
        }
    if (subset_boxes_.size() < 2 || !off_goal) return false;
    return subset_.test(subset_boxes_, man, subset_limit) == SubsetTest::Answer::no_solution;
}

// The subset test of a position, made when it is taken to be expanded rather
// than when it is made: most positions of a best-first search are never
// expanded, and so never tested. It prunes the same: a position found dead
// here has its children never made, as if it had not been stored. That it
// stays stored only drops its copies found later, which are as dead. (A
// position where the goals are filled, or that meets the other side, ends
// the search as it is made; it has a solution, so no test would find it
// dead.) The loaded position and its head; the start is never tested.
bool Search::pushed_into_deadlock(const Head& head, std::uint32_t node) {
    if (!options_.techniques.subsets || !exact_ || head.parent == no_node) return false;
    PushStep last{head.from, head.dir};
    if (head.flags & is_macro) last = macros_.at(node).back();
    return subset_deadlock(last.from + maze_.step(last.dir), head.man);
}

// Frozen boxes as walls. A box that can never move again stays where it is
// to the end: it takes its goal for good, and no other box and never the man
// can enter its cell. The pushes of a lone box in the maze with those cells
// walled are then at most those of any box on its way in a solution, so the
// matching on them is a lower bound again, and a goal that no other box can
// reach proves that the position has no solution. (Which sides of a box the
// man can walk between is taken from the maze without those walls: that
// allows him more, never less.)
bool Search::find_frozen(std::vector<Cell>& out) {
    out.clear();
    for (const Cell b : boxes_) {
        int budget = 4 * boxes_count_ + 64;
        const Frozen f = frozen(b, budget);
        if (!f.frozen) continue;
        if (!maze_.goal(b)) return false;
        out.push_back(b);
    }
    std::sort(out.begin(), out.end());
    return true;
}

std::shared_ptr<const FrozenBound> Search::frozen_bound(const std::vector<Cell>& frozen) {
    if (frozen.empty()) return nullptr;
    std::uint64_t key = 0x9E3779B97F4A7C15ull;
    for (const Cell c : frozen) key = (key ^ zobrist_box_[c]) * 0x100000001B3ull;
    auto it = frozen_bounds_.find(key);
    if (it != frozen_bounds_.end() && it->second->frozen == frozen) return it->second;
    const std::size_t cells = static_cast<std::size_t>(maze_.cells());
    const std::size_t bytes = goals_count_ * cells * 2 + cells + frozen.size() * sizeof(Cell) + 64;
    // The tables share a part of the budget; when it is spent, they are
    // made afresh as they are needed. The one the position being expanded
    // reads (bound_) stays, with its bytes: its other children need it.
    if (frozen_bound_bytes_ + bytes > budget_.limit() / 8 / static_cast<std::size_t>(shares_)) {
        auto kept = frozen_bounds_.end();
        for (auto t = frozen_bounds_.begin(); t != frozen_bounds_.end(); ++t)
            if (bound_ != nullptr && t->second == bound_) kept = t;
        const std::size_t kept_bytes = kept != frozen_bounds_.end() ? bound_->bytes : 0;
        const std::uint64_t kept_key = kept != frozen_bounds_.end() ? kept->first : 0;
        budget_.give(frozen_bound_bytes_ - kept_bytes);
        frozen_bound_bytes_ = kept_bytes;
        frozen_bounds_.clear();
        if (kept_bytes > 0) frozen_bounds_[kept_key] = bound_;
    }
    if (!budget_.take(bytes)) return nullptr;
    auto table = std::make_shared<FrozenBound>();
    table->frozen = frozen;
    table->bytes = bytes;
    table->is_frozen.assign(cells, 0);
    for (const Cell c : frozen) table->is_frozen[c] = 1;
    table->distance = maze_.distances(maze_.goals(), true, table->is_frozen);
    // A table of another set under the same key is replaced, its bytes
    // still counted; one that bound_ holds lives on until bound_ lets go.
    frozen_bound_bytes_ += bytes;
    frozen_bounds_[key] = table;
    return table;
}

// The least-cost matching of targets to distinct boxes, each pair at the
// pushes a lone box needs: every solution brings a distinct box to each goal,
// and each box on its way makes at least that many pushes, so the sum is a
// lower bound of the pushes left, and a goal that no free box can reach
// proves that the position has no solution. Backwards, the same holds of the
// pulls that bring a distinct box to each of the start's box cells.
int Search::bound_from_scratch(Side& side) {
    if (!options_.techniques.matching) {
        int sum = 0;
        for (const Cell b : boxes_) {
            int least = no_distance;
            for (int g = 0; g < goals_count_; ++g)
                least = std::min<int>(
                    least,
                    side.distance[static_cast<std::size_t>(g) * static_cast<std::size_t>(maze_.cells()) + b]);
            if (least == no_distance) {
                if (exact_) return -1;
                continue;
            }
            sum += least;
        }
        return exact_ ? sum : 0;
    }
    side.warm = false;
    for (int col = 0; col < boxes_count_; ++col) set_costs(side, col, boxes_[static_cast<std::size_t>(col)]);
    const std::int64_t total = side.assignment.solve();
    return total >= Assignment::impossible ? -1 : static_cast<int>(std::min<std::int64_t>(total, 0xFFFE));
}

// The frozen cells that set_costs walls on this side now.
const std::vector<Cell>& Search::cost_frozen(const Side& side) const {
    static const std::vector<Cell> none;
    return side.forwards && bound_ != nullptr ? bound_->frozen : none;
}

// The matching of the loaded position, made from the one the last expansion
// left when only a few boxes stand elsewhere: each such box is a column whose
// costs change, repaired as after a push. The repair keeps the assignment the
// least for the costs as they are, so after the last column it is the least
// for the loaded position, as a solve afresh would make it. False, with
// nothing changed, when there is nothing near to start from.
bool Search::bound_from_last(Side& side) {
    // Each box moved costs about an augmenting path, as does each goal that
    // a solve afresh cannot give its cheapest box at once. Measured with the
    // first way alone for 4 s of processor time: on 8 larger levels of 14 to
    // 59 boxes, up to 6 % more positions, and a third more on one of 27
    // boxes; on 6 levels of at most 16 boxes, 1 to 4 % fewer, so those are
    // solved afresh. (On one such level still about half the expansions
    // start afresh: more boxes moved, or other boxes frozen.)
    if (!warm_start_ || !side.warm || side.warm_frozen != cost_frozen(side)) return false;
    const std::size_t most_moved = static_cast<std::size_t>(std::max(8, boxes_count_ / 4));
    moved_from_.clear();
    moved_to_.clear();
    std::set_difference(side.warm_boxes.begin(), side.warm_boxes.end(), boxes_.begin(), boxes_.end(),
                        std::back_inserter(moved_from_));
    if (moved_from_.size() > most_moved) return false;
    std::set_difference(boxes_.begin(), boxes_.end(), side.warm_boxes.begin(), side.warm_boxes.end(),
                        std::back_inserter(moved_to_));
    // The columns are the boxes in the order of their cells: a box's column
    // moves to where its new cell stands in that order.
    for (std::size_t i = 0; i < moved_from_.size(); ++i) {
        const auto from = std::lower_bound(side.warm_boxes.begin(), side.warm_boxes.end(), moved_from_[i]);
        const int a = static_cast<int>(from - side.warm_boxes.begin());
        side.warm_boxes.erase(from);
        const auto to = std::lower_bound(side.warm_boxes.begin(), side.warm_boxes.end(), moved_to_[i]);
        const int b = static_cast<int>(to - side.warm_boxes.begin());
        side.warm_boxes.insert(to, moved_to_[i]);
        side.assignment.move_column(a, b);
        set_costs(side, b, moved_to_[i]);
        side.assignment.repair(b);
    }
    return true;
}

int Search::bound_after_move(Side& side, int box, Cell to) {
    if (!options_.techniques.matching) {
        const Cell from = boxes_[static_cast<std::size_t>(box)];
        boxes_[static_cast<std::size_t>(box)] = to;
        const int b = bound_from_scratch(side);
        boxes_[static_cast<std::size_t>(box)] = from;
        return b;
    }
    for (int g = 0; g < goals_count_; ++g)
        saved_col_[static_cast<std::size_t>(g)] = side.assignment.cost(g, box);
    set_costs(side, box, to);
    const std::int64_t total = side.assignment.repair(box);
    for (int g = 0; g < goals_count_; ++g)
        side.assignment.cost(g, box) = saved_col_[static_cast<std::size_t>(g)];
    side.assignment.restore(side.saved);
    return total >= Assignment::impossible ? -1 : static_cast<int>(std::min<std::int64_t>(total, 0xFFFE));
}

// --- Search --------------------------------------------------------------

double Search::elapsed() const {
    if (options_.processor_time) return thread_cpu_seconds() - start_cpu_;
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

bool Search::check_limits() {
    const auto now = Clock::now();
    cadence_.looked(std::chrono::duration<double>(now - last_look_).count());
    last_look_ = now;
    return within_limits();
}

bool Search::within_limits() {
    const double seconds = seconds_ = elapsed();
    if (options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed)) {
        stop_ = Outcome::stopped;
        return false;
    }
    if (seconds >= options_.seconds) {
        stop_ = Outcome::out_of_time;
        return false;
    }
    return true;
}

Progress Search::progress() const {
    Progress p;
    p.seconds = elapsed();
    p.positions = forward_.nodes.size() + backward_.nodes.size();
    p.bytes = budget_.used();
    p.start_bound = start_bound_;
    p.closest_bound = closest_bound_;
    return p;
}

// A push forwards, a pull backwards, of box number box in direction dir:
// forwards the man stands behind the box and it moves one step away from
// him; backwards he stands next to it on side dir and steps away, the box
// following into his cell. The new position is stored unless it is known or
// shown to have no solution; false when the search ends here (the two sides
// met, the goals are reached, or the memory is full).
bool Search::child(Side& side, std::uint32_t parent, const Head& head, int box, int dir) {
    const Cell from = boxes_[static_cast<std::size_t>(box)];
    const Cell to = from + maze_.step(dir);
    if (!free_cell(to) || box_cell_[to] < 0) return true;
    Cell man_after = from;
    if (!side.forwards) {
        man_after = to + maze_.step(dir);
        if (!free_cell(man_after)) return true;
    }
    return add_child(side, parent, head, box, to, man_after, dir, nullptr);
}

// The child where box number box stands on to and the man on man_after,
// one push or pull in direction dir away, or at the end of a macro's pushes.
bool Search::add_child(Side& side, std::uint32_t parent, const Head& head, int box, Cell to, Cell man_after,
                       int dir, const std::vector<PushStep>* macro) {
    // One expansion of a level of hundreds of boxes makes thousands of
    // children at a matching each, and expansions that long may follow a
    // stretch of short ones: the limits are looked at among the children
    // too. (The search ends there; a slice of time ends only between
    // expansions, so that no position is left half expanded.)
    if (++children_ % 64 == 0 && !within_limits()) return false;
    const Cell from = boxes_[static_cast<std::size_t>(box)];
    // The move, on the board.
    box_[from] = 0;
    box_[to] = 1;
    boxes_[static_cast<std::size_t>(box)] = to;
    const int covered = covered_ - maze_.goal(from) + maze_.goal(to);
    const Cell man = flood_min(man_after);
    make_key(key_.data());
    const std::uint64_t hash = box_hash() ^ zobrist_man_[man];
    const auto undo = [&] {
        box_[to] = 0;
        box_[from] = 1;
        boxes_[static_cast<std::size_t>(box)] = from;
    };
    if (find(side, hash, key_.data(), man) != no_node) {
        undo();
        return true;
    }
    bool froze = false;
    if (side.forwards && options_.techniques.freeze && exact_) {
        int budget = 4 * boxes_count_ + 64;
        const Frozen f = frozen(to, budget);
        if (f.frozen && f.off_goal) {
            undo();
            return true;
        }
        froze = f.frozen;
    }
    int bound;
    if (froze) {
        // More boxes frozen: the bound on their walls, from scratch.
        if (!find_frozen(child_frozen_)) {
            undo();
            return true;
        }
        const std::shared_ptr<const FrozenBound> parent_bound = bound_;
        const bool warm = side.warm;
        bound_ = frozen_bound(child_frozen_);
        bound = bound_from_scratch(side);
        bound_ = parent_bound;
        if (options_.techniques.matching) {
            // The parent's matching and costs back, for the other children
            // and for the next expansion to start from.
            side.assignment.restore(side.saved);
            for (int col = 0; col < boxes_count_; ++col) {
                const Cell at = col == box ? from : boxes_[static_cast<std::size_t>(col)];
                set_costs(side, col, at);
            }
            side.warm = warm;
        }
    } else {
        boxes_[static_cast<std::size_t>(box)] = from;
        bound = bound_after_move(side, box, to);
        boxes_[static_cast<std::size_t>(box)] = to;
    }
    if (bound < 0) {
        undo();
        return true;
    }
    const std::size_t macro_bytes = macro ? macro->size() * sizeof(PushStep) + 64 : 0;
    if (!side.nodes.grow() || !side.table.grow() || !side.open.grow() ||
        (macro && !budget_.take(macro_bytes))) {
        undo();
        stop_ = Outcome::out_of_memory;
        return false;
    }
    Features f{};
    if (side.forwards) f = features(covered);
    const std::size_t cell = !features_ ? 0 : side.forwards ? feature_cell(f) : backward_cell();
    Head h{};
    h.parent = parent;
    // The same box pushed on, from where the last push left it.
    const bool same_box = moves_ && side.forwards && !macro && head.parent != no_node &&
                          !(head.flags & is_macro) && from == head.from + maze_.step(head.dir);
    if (aside_ && side.forwards) {
        // A push aside fills no goal in order and joins no areas; a macro
        // fills one.
        const bool nearer =
            macro != nullptr || f.filled > parent_features_.filled || f.areas < parent_features_.areas;
        h.cost = head.cost + (nearer || same_box ? 0 : 1);
    } else if (moves_ && side.forwards) {
        h.cost = head.cost + (same_box ? 0 : 1);
    } else {
        h.cost = head.cost + (macro ? static_cast<std::uint32_t>(macro->size()) : 1);
    }
    h.man = static_cast<std::uint16_t>(man);
    h.from = static_cast<std::uint16_t>(from);
    h.dir = static_cast<std::uint8_t>(dir);
    h.bound = static_cast<std::uint16_t>(bound);
    h.flags = static_cast<std::uint8_t>((head.flags & has_frozen) | (froze ? has_frozen : 0) |
                                        (macro ? is_macro : 0));
    const std::uint32_t node = side.nodes.add(h, key_.data());
    side.table.insert(hash, node);
    if (macro) {
        macros_.emplace(node, *macro);
        own_bytes_ += macro_bytes;
    }
    if (side.forwards) closest_bound_ = std::min(closest_bound_, bound);
    // Met the other side, or the goals reached.
    Side& other = side.forwards ? backward_ : forward_;
    const std::uint32_t met = two_sided_ ? find(other, hash, key_.data(), man) : no_node;
    // The goals out of order count only in the ways that weigh them.
    const int left = side.forwards && pack_weight_ > 0 && !packing_cells_.empty() ? unpacked() : 0;
    undo();
    if (met != no_node) {
        meet_forward_ = side.forwards ? node : met;
        meet_backward_ = side.forwards ? met : node;
        return false;
    }
    if (side.forwards && covered == goals_count_) {
        meet_forward_ = node;
        return false;
    }
    if (!side.open.grow(cell)) {
        stop_ = Outcome::out_of_memory;
        return false;
    }
    side.open.push(priority(h.cost, bound, left), node, cell);
    return true;
}

// The goal macros: the next goal of each group's packing order filled in
// one move, by one of the boxes nearest to it. Extra children beside the
// single pushes, never in place of them, so that they prune nothing. The way
// is looked for from the box, the other boxes in place, the man walking round
// the box as the maze without boxes lets him (which may allow more than the
// boxes do); the pushes found are then made one by one on the board, the
// man's way to each checked, and the macro dropped if one cannot be made.
bool Search::goal_macro(Side& side, std::uint32_t node, const Head& head) {
    // The next goal of each group. (Each child's features count the goals
    // filled anew: the parent's are kept apart.)
    packed();
    macro_filled_ = group_filled_;
    for (std::size_t g = 0; g < group_cells_.size(); ++g) {
        const std::size_t k = static_cast<std::size_t>(macro_filled_[g]);
        if (k < group_cells_[g].size() && !goal_macro_to(side, node, head, group_cells_[g][k])) return false;
    }
    return true;
}

// The macro to one target, the next goal of its group.
bool Search::goal_macro_to(Side& side, std::uint32_t node, const Head& head, Cell target) {
    const int goal = maze_.goal_index(target);
    const std::size_t cells = static_cast<std::size_t>(maze_.cells());
    if (macro_next_.size() != cells * 4) macro_next_.assign(cells * 4, 0);
    if (macro_seen_.size() != cells * 4) macro_seen_.assign(cells * 4, 0);
    // The boxes nearest to the goal, off the goals filled in order.
    std::vector<std::pair<std::uint16_t, int>>& near = macro_near_;
    near.clear();
    for (int i = 0; i < boxes_count_; ++i) {
        const Cell b = boxes_[static_cast<std::size_t>(i)];
        if (maze_.goal(b) && packing_rank_[b] < macro_filled_[static_cast<std::size_t>(packing_group_[b])])
            continue;
        const std::uint16_t d = forward_.distance[static_cast<std::size_t>(goal) * cells + b];
        if (d != no_distance && d >= 2) near.push_back({d, i});
    }
    // Up to six of them: on 127 larger levels that a peer solves and this
    // search did not within 60 s, at 20 s of processor time, six solved 18
    // and three 12; ten gained nothing more.
    std::sort(near.begin(), near.end());
    if (near.size() > 6) near.resize(6);
    for (const auto& [dist, box] : near) {
        const Cell origin = boxes_[static_cast<std::size_t>(box)];
        ++macro_stamp_;
        macro_queue_.clear();
        box_[origin] = 0;
        // State c * 4 + s: the box on c, the man next to it on side s; the
        // man walks round it to any side joined to his.
        const auto reach = [&](Cell c, int side_of_man, std::uint32_t prev) {
            for (int s = 0; s < directions; ++s) {
                if (!free_cell(c + maze_.step(s)) || !maze_.sides_joined(c, side_of_man, s)) continue;
                const std::size_t st = static_cast<std::size_t>(c) * 4 + static_cast<std::size_t>(s);
                if (macro_seen_[st] == macro_stamp_) continue;
                macro_seen_[st] = macro_stamp_;
                macro_next_[st] = prev;
                macro_queue_.push_back(static_cast<std::uint32_t>(st));
            }
        };
        for (int s = 0; s < directions; ++s)
            if (reached(origin + maze_.step(s))) reach(origin, s, 0xFFFFFFFF);
        std::uint32_t end = 0xFFFFFFFF;
        for (std::size_t i = 0; i < macro_queue_.size() && end == 0xFFFFFFFF; ++i) {
            const std::uint32_t st = macro_queue_[i];
            const Cell c = static_cast<Cell>(st / 4);
            const int s = static_cast<int>(st % 4);
            // The man on side s pushes the box away from him.
            const Cell to = c - maze_.step(s);
            if (!free_cell(to) || box_cell_[to] < 0) continue;
            const std::size_t next = static_cast<std::size_t>(to) * 4 + static_cast<std::size_t>(s);
            if (to == target) {
                macro_next_[next] = st;
                end = static_cast<std::uint32_t>(next);
                break;
            }
            reach(to, s, st);
        }
        box_[origin] = 1;
        if (end == 0xFFFFFFFF) continue;
        // The pushes from the end back to the box, then made one by one.
        macro_path_.clear();
        for (std::uint32_t st = end; macro_next_[st] != 0xFFFFFFFF; st = macro_next_[st]) {
            const std::uint32_t prev = macro_next_[st];
            // The man pushed from his side in the state before.
            const int dir = opposite(static_cast<int>(prev % 4));
            macro_path_.push_back({static_cast<Cell>(prev / 4), dir});
        }
        std::reverse(macro_path_.begin(), macro_path_.end());
        Cell at = origin, man_cell = head.man;
        bool made = true;
        for (const PushStep& push : macro_path_) {
            const Cell stand = at - maze_.step(push.dir), to = at + maze_.step(push.dir);
            flood_min(man_cell);
            if (push.from != at || !seen_.reached(stand) || !free_cell(to)) {
                made = false;
                break;
            }
            box_[at] = 0;
            box_[to] = 1;
            man_cell = at;
            at = to;
        }
        box_[at] = 0;
        box_[origin] = 1;
        if (!made || macro_path_.size() < 2) continue;
        return add_child(side, node, head, box, at, at - maze_.step(macro_path_.back().dir),
                         macro_path_.back().dir, &macro_path_);
    }
    return true;
}

bool Search::expand(Side& side, std::uint32_t node) {
    const Head head = side.nodes.head(node);
    load(side, node);
    if (side.forwards && pushed_into_deadlock(head, node)) return true;
    bound_ = nullptr;
    if (side.forwards && (head.flags & has_frozen)) {
        if (!find_frozen(frozen_)) return true;
        bound_ = frozen_bound(frozen_);
    }
    if (options_.techniques.matching) {
        if (!bound_from_last(side)) bound_from_scratch(side);
        side.assignment.save(side.saved);
        side.warm = warm_start_;
        if (warm_start_) {
            side.warm_boxes = boxes_;
            side.warm_frozen = cost_frozen(side);
        }
    }
    if (aside_ && side.forwards) parent_features_ = features(covered_);
    flood_reach(head.man);
    if (!side.forwards) {
        // Pulls: the man next to a box, the cell beyond him free.
        for (int i = 0; i < boxes_count_; ++i) {
            const Cell b = boxes_[static_cast<std::size_t>(i)];
            for (int d = 0; d < directions; ++d)
                if (reached(b + maze_.step(d)) && !child(side, node, head, i, d)) return false;
        }
        return true;
    }
    pushes_.clear();
    if (options_.techniques.corrals && !corral_pushes(pushes_, head.man)) return true;
    if (!pushes_.empty()) {
        for (const Push& p : pushes_)
            if (!child(side, node, head, p.box, p.dir)) return false;
    } else {
        for (int i = 0; i < boxes_count_; ++i) {
            const Cell b = boxes_[static_cast<std::size_t>(i)];
            for (int d = 0; d < directions; ++d)
                if (reached(b - maze_.step(d)) && !child(side, node, head, i, d)) return false;
        }
    }
    if (!packing_cells_.empty() && options_.techniques.macros) return goal_macro(side, node, head);
    return true;
}

// The pushes of the solution: forwards from the start to where the sides
// met, then the pulls of the backward side from there to its goal position,
// each undone as a push.
void Search::reconstruct(Result& result) {
    std::vector<PushStep> pushes;
    for (std::uint32_t n = meet_forward_; forward_.nodes.head(n).parent != no_node;
         n = forward_.nodes.head(n).parent) {
        if (forward_.nodes.head(n).flags & is_macro) {
            const std::vector<PushStep>& path = macros_.at(n);
            pushes.insert(pushes.end(), path.rbegin(), path.rend());
        } else {
            pushes.push_back({forward_.nodes.head(n).from, forward_.nodes.head(n).dir});
        }
    }
    std::reverse(pushes.begin(), pushes.end());
    if (meet_backward_ != no_node)
        for (std::uint32_t n = meet_backward_; backward_.nodes.head(n).parent != no_node;
             n = backward_.nodes.head(n).parent) {
            const Head& h = backward_.nodes.head(n);
            // The pull took the box from h.from one step in h.dir.
            pushes.push_back({h.from + maze_.step(h.dir), opposite(h.dir)});
        }
    result.lurd = lurd_of_pushes(level_, pushes);
    result.pushes = static_cast<int>(pushes.size());
    result.moves = static_cast<int>(result.lurd.size());
}

Result Search::finish(Outcome outcome, Result result) {
    result.outcome = outcome;
    result.positions = forward_.nodes.size() + backward_.nodes.size();
    result.peak_bytes = budget_.peak();
    result.start_bound = start_bound_;
    result.seconds = elapsed();
    return result;
}

bool Search::add_root(Side& side, Cell man_cell, std::vector<Cell> boxes) {
    for (const Cell c : loaded_) box_[c] = 0;
    loaded_.clear();
    boxes_ = std::move(boxes);
    covered_ = 0;
    for (const Cell c : boxes_) {
        box_[c] = 1;
        loaded_.push_back(c);
        covered_ += maze_.goal(c);
    }
    const int bound = bound_from_scratch(side);
    if (bound < 0) return true;  // no solution from here: not stored
    if (!side.nodes.grow() || !side.table.grow() || !side.open.grow()) {
        stop_ = Outcome::out_of_memory;
        return false;
    }
    const Cell man = flood_min(man_cell);
    make_key(key_.data());
    const std::uint64_t hash = box_hash() ^ zobrist_man_[man];
    if (find(side, hash, key_.data(), man) != no_node) return true;
    Head root{};
    root.parent = no_node;
    root.man = static_cast<std::uint16_t>(man);
    root.bound = static_cast<std::uint16_t>(bound);
    const std::uint32_t node = side.nodes.add(root, key_.data());
    side.table.insert(hash, node);
    side.open.push(priority(0, bound, 0), node);
    if (side.forwards) start_bound_ = closest_bound_ = bound;
    return true;
}

// The start position stored and queued forwards, and backwards the goal
// positions: a box on every goal and the man in any region those boxes
// leave. False, with stop_ set, when the search ends there.
bool Search::start() {
    stop_ = Outcome::no_solution;
    if (level_.unreachable_goals > 0 || boxes_count_ < goals_count_) return false;
    for (const Cell c : level_.boxes)
        if (box_cell_[c] < 0) return false;  // on a dead cell
    forward_.targets = maze_.goals();
    forward_.distance = maze_.distances(forward_.targets, true);
    if (exact_ && options_.techniques.packing) {
        packing_ = packing_order(maze_);
        packing_rank_.assign(static_cast<std::size_t>(maze_.cells()), 1 << 30);
        packing_group_.assign(static_cast<std::size_t>(maze_.cells()), -1);
        std::vector<int> group = goal_groups(maze_);
        for (const int g : packing_) {
            const Cell c = maze_.goals()[static_cast<std::size_t>(g)];
            const std::size_t k = static_cast<std::size_t>(group[static_cast<std::size_t>(g)]);
            if (group_cells_.size() <= k) group_cells_.resize(k + 1);
            packing_rank_[c] = static_cast<int>(group_cells_[k].size());
            packing_group_[c] = static_cast<int>(k);
            group_cells_[k].push_back(c);
            packing_cells_.push_back(c);
        }
        group_filled_.assign(group_cells_.size(), 0);
    }
    int covered = 0;
    for (const Cell c : level_.boxes) covered += maze_.goal(c);
    if (covered == goals_count_) {
        stop_ = Outcome::solved;
        return false;
    }
    if (!add_root(forward_, level_.man, level_.boxes)) return false;
    if (forward_.nodes.size() == 0) return false;
    two_sided_ = exact_ && options_.techniques.backward && backward_allowed_;
    if (two_sided_) {
        backward_.targets = level_.boxes;
        backward_.distance = maze_.distances(backward_.targets, false);
        // One goal position for each region of the man.
        std::vector<Cell> goals = maze_.goals();
        for (const Cell c : loaded_) box_[c] = 0;
        loaded_.clear();
        for (const Cell g : goals) box_[g] = 1;
        std::vector<std::uint8_t> taken(static_cast<std::size_t>(maze_.cells()), 0);
        std::vector<Cell> regions;
        for (Cell c = 0; c < maze_.cells(); ++c) {
            if (!free_cell(c) || taken[c]) continue;
            flood_min(c);
            for (const Cell r : seen_.cells()) taken[r] = 1;
            regions.push_back(c);
        }
        for (const Cell g : goals) box_[g] = 0;
        for (const Cell r : regions)
            if (!add_root(backward_, r, goals)) return false;
    }
    return true;
}

bool Search::begin() {
    const std::size_t bytes = maze_.bytes() + forward_.assignment.bytes() + backward_.assignment.bytes();
    if (!budget_.take(bytes)) {
        end_ = finish(Outcome::out_of_memory);
        return false;
    }
    own_bytes_ += bytes;
    if (!start()) {
        end_ = finish(stop_);
        return false;
    }
    return true;
}

bool Search::advance(double until) {
    // The time since the last look at the clock went to other searches.
    last_look_ = Clock::now();
    for (;;) {
        // The sides take turns, one expansion each, while both have
        // positions left; either running out proves that there is no
        // solution.
        if (forward_.open.empty() || (two_sided_ && backward_.open.empty())) {
            end_ = finish(Outcome::no_solution);
            return true;
        }
        if (cadence_.due()) {
            if (!check_limits()) {
                end_ = finish(stop_);
                return true;
            }
        }
        // The clock as last read, by the cadence or among the children.
        if (seconds_ >= until) return false;
        Side& side = !two_sided_ || turn_forward_ ? forward_ : backward_;
        turn_forward_ = !turn_forward_;
        if (!expand(side, side.open.pop())) {
            Result result;
            if (meet_forward_ != no_node) {
                reconstruct(result);
                stop_ = Outcome::solved;
            }
            end_ = finish(stop_, result);
            return true;
        }
    }
}

Result Search::end() { return end_; }

Successors Search::successors() {
    Successors out;
    if (!start()) {
        out.dead = stop_ == Outcome::no_solution;
        return out;
    }
    two_sided_ = false;
    expand(forward_, forward_.open.pop());
    for (std::uint32_t n = 1; n < forward_.nodes.size(); ++n) {
        load(forward_, n);
        if (!pushed_into_deadlock(forward_.nodes.head(n), n)) out.boxes.push_back(boxes_);
    }
    out.dead = out.boxes.empty();
    return out;
}

}  // namespace

namespace {

bool is_answer(const Result& r) { return r.outcome == Outcome::solved || r.outcome == Outcome::no_solution; }

// Searches that take turns on one thread, a slice of time each, their tables
// in one budget. Each is exact, so the first to end with an answer (a
// solution, or the proof that there is none) ends them all; one that runs out
// of memory leaves, and its memory goes to the others.
Result take_turns(const Level& level, const Options& options, const std::vector<Variant>& ways) {
    constexpr double slice = 0.025;  // seconds, for each share
    Budget budget(options.bytes);
    // Each search its options: its time limit is what is left of the
    // thread's when it starts, its clock starting then.
    std::vector<Options> own(ways.size(), options);
    const Clock::time_point wall_start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    const auto spent = [&] {
        return options.processor_time ? thread_cpu_seconds() - cpu_start
                                      : std::chrono::duration<double>(Clock::now() - wall_start).count();
    };
    const int n = static_cast<int>(ways.size());
    std::vector<std::unique_ptr<Search>> searches;
    std::uint64_t positions = 0;  // of the searches that left
    int start_bound = -1;
    bool joined_all = false;
    Result out;
    out.outcome = Outcome::out_of_memory;
    const auto leave = [&](std::size_t i) {
        Result r = searches[i]->end();
        positions += r.positions;
        if (start_bound < 0) start_bound = r.start_bound;
        searches[i].reset();
        return r;
    };
    const auto answer = [&](Result r) {
        for (std::size_t k = 0; k < searches.size(); ++k)
            if (searches[k]) positions += searches[k]->progress().positions;
        r.positions = positions;
        r.peak_bytes = budget.peak();
        r.seconds = spent();
        if (start_bound >= 0) r.start_bound = start_bound;
        return r;
    };
    // The next way joins: false when it ends at once with an answer, in out.
    std::size_t maze_bytes = 0;
    const auto join = [&] {
        // Each search has a maze of its own: another only while the mazes
        // take no more than a quarter of the memory.
        const std::size_t k = searches.size();
        if (k > 0 && maze_bytes * (k + 1) > options.bytes / 4) {
            joined_all = true;
            return true;
        }
        Options& o = own[k];
        o.progress = nullptr;
        o.seconds = options.seconds - spent();
        searches.push_back(std::make_unique<Search>(level, o, budget, ways[k], n));
        maze_bytes = searches.back()->maze_bytes();
        // Its clock started once its maze was made: its limit is what is
        // left of the thread's, in its clock.
        o.seconds = options.seconds - spent() + searches.back()->elapsed();
        joined_all = searches.size() == ways.size();
        if (searches.back()->begin()) return true;
        out = leave(k);
        return out.outcome == Outcome::out_of_memory;
    };
    // The first way searches alone for the first third of the time, which
    // is all that most levels take; then the others join it.
    const double join_at = options.seconds / 3;
    if (!join()) return answer(out);
    double last_progress = 0;
    for (;;) {
        bool live = false;
        for (std::size_t i = 0; i < searches.size(); ++i) {
            if (!searches[i]) continue;
            live = true;
            Search& search = *searches[i];
            if (search.advance(search.elapsed() + slice * ways[i].share)) {
                Result r = leave(i);
                if (r.outcome != Outcome::out_of_memory) return answer(r);
                out = r;
            }
        }
        if (!joined_all && (!live || spent() >= join_at)) {
            if (!join()) return answer(out);
            continue;
        }
        if (!live) return answer(out);
        if (options.progress) {
            Progress p;
            bool first = true;
            for (const auto& search : searches) {
                if (!search) continue;
                const Progress q = search->progress();
                if (first)
                    p = q;
                else {
                    p.positions += q.positions;
                    p.closest_bound = std::min(p.closest_bound, q.closest_bound);
                }
                first = false;
            }
            p.positions += positions;
            p.seconds = spent();
            p.bytes = budget.used();
            if (start_bound >= 0) p.start_bound = start_bound;
            if (p.seconds - last_progress >= options.progress_seconds) {
                last_progress = p.seconds;
                options.progress(p);
            }
        }
    }
}

// The ways of choosing what to expand next.
const std::vector<Variant>& all_ways() {
    static const std::vector<Variant> ways = {
        Variant{.moves = true, .corridors = true, .share = 3},  // weight 4, the features
        Variant{.aside = true, .moves = true},                  // the pushes aside alone
        Variant{1, 2, false},                                   // nearer A*, one side
        Variant{16, 8, true},                                   // greedier, the goals in order first
        Variant{2, 0, true},
    };
    return ways;
}

// Alone on a thread, the first way searches alone for a third of the time,
// then the second takes turns with it, a quarter of the time to the second:
// on the benchmark's levels, each solves levels that the other does not
// within the limit, and the first the most and the soonest.
constexpr std::size_t ways_alone = 2;

// The ways of one thread of several: a way each, from the first on, the
// ways again past the last.
std::vector<Variant> ways_of(int thread, int threads) {
    const std::vector<Variant>& ways = all_ways();
    if (threads <= 1) return {ways.begin(), ways.begin() + ways_alone};
    return {ways[static_cast<std::size_t>(thread) % ways.size()]};
}

}  // namespace

int ways() { return static_cast<int>(all_ways().size()); }

Result solve(const Level& level, const Options& options) {
    if (options.way >= 0)
        return take_turns(level, options, {all_ways()[static_cast<std::size_t>(options.way % ways())]});
    if (options.threads <= 1) return take_turns(level, options, ways_of(0, 1));
    // Several threads: each its share of the memory, stopped when another
    // has an answer (a solution or a proof) or when the caller stops them.
    const int n = options.threads;
    std::atomic<bool> done{false};
    std::vector<Result> results(static_cast<std::size_t>(n));
    std::vector<Options> own(static_cast<std::size_t>(n), options);
    std::vector<std::thread> threads;
    std::atomic<int> winner{-1}, ended{0};
    for (int i = 0; i < n; ++i) {
        Options& o = own[static_cast<std::size_t>(i)];
        o.threads = 1;
        o.bytes = options.bytes / static_cast<std::size_t>(n);
        o.stop = &done;
        if (i > 0) o.progress = nullptr;
        threads.emplace_back([&, i] {
            Result r = take_turns(level, own[static_cast<std::size_t>(i)], ways_of(i, n));
            int none = -1;
            if (is_answer(r) && winner.compare_exchange_strong(none, i)) done.store(true);
            results[static_cast<std::size_t>(i)] = std::move(r);
            ended.fetch_add(1);
        });
    }
    // The caller's stop flag reaches the searches through done.
    while (ended.load() < n) {
        if (options.stop != nullptr && options.stop->load()) done.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& t : threads) t.join();
    const int w = winner.load();
    Result out = results[static_cast<std::size_t>(w >= 0 ? w : 0)];
    if (w < 0) {
        // No answer: the outcome of the first search, which ran to the same
        // limits; positions and memory over all of them.
        out.positions = 0;
        out.peak_bytes = 0;
        for (const Result& r : results) {
            out.positions += r.positions;
            out.peak_bytes += r.peak_bytes;
        }
        if (options.stop != nullptr && options.stop->load()) out.outcome = Outcome::stopped;
    }
    return out;
}

Successors successors(const Level& level, const Techniques& techniques) {
    Options options;
    options.techniques = techniques;
    options.bytes = std::size_t{64} << 20;
    Budget budget(options.bytes);
    Search search(level, options, budget);
    return search.successors();
}

}  // namespace engine
