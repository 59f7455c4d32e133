#include "optimise_search.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <limits>
#include <memory>
#include <new>

namespace opt {

namespace {

constexpr std::uint8_t unreachable = 255;
constexpr std::uint16_t no_bound = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint32_t no_node = std::numeric_limits<std::uint32_t>::max();

constexpr int opposite(int d) { return (d + 2) & 3; }

constexpr bool on_grid(int cell) { return cell >= 0 && cell < board_cells; }

int lowest_cell(const CellSet& set) {
    return set.bits[0] != 0 ? std::countr_zero(set.bits[0]) : 64 + std::countr_zero(set.bits[1]);
}

/// Two box sets compared word by word (a plain comparison of the arrays
/// becomes a call).
bool same(const CellSet& a, const CellSet& b) { return a.bits[0] == b.bits[0] && a.bits[1] == b.bits[1]; }

CellSet single(int cell) {
    CellSet s;
    s.add(cell);
    return s;
}

/// A position after a push, with how the search came to it.
struct Node {
    CellSet boxes;
    std::uint32_t parent = no_node;
    std::uint32_t moves = 0;
    std::uint16_t pushes = 0;
    std::uint16_t h = 0;   ///< lower bound on the pushes still to make
    std::uint8_t man = 0;  ///< his cell, or the lowest cell of his region when only pushes count
    std::uint8_t box = 0;  ///< the pushed box's cell before the push
    std::uint8_t dir = 0;  ///< the push's direction
};

/// The positions of a search in chunks of a fixed size: growing never
/// moves or copies them, so the memory they take is what they hold.
class NodeStore {
public:
    static constexpr std::size_t chunk = std::size_t{1} << 12;

    std::size_t size() const { return size_; }
    Node& operator[](std::size_t i) { return chunks_[i / chunk][i % chunk]; }
    const Node& operator[](std::size_t i) const { return chunks_[i / chunk][i % chunk]; }
    void push_back(const Node& n) {
        if (size_ == chunks_.size() * chunk) chunks_.push_back(std::make_unique<Node[]>(chunk));
        (*this)[size_++] = n;
    }
    std::size_t bytes() const { return chunks_.size() * chunk * sizeof(Node); }
    /// Bytes that the next push_back adds.
    std::size_t growth() const { return size_ == chunks_.size() * chunk ? chunk * sizeof(Node) : 0; }

private:
    std::vector<std::unique_ptr<Node[]>> chunks_;
    std::size_t size_ = 0;
};

struct Entry {
    std::uint64_t key;  ///< lower bound of the cost through the node, then deeper first
    std::uint32_t node;
};

struct EntryAfter {
    bool operator()(const Entry& a, const Entry& b) const { return a.key > b.key; }
};

/// Least total cost of an assignment of each row to its own column (rows <=
/// columns), by the Hungarian method with potentials. Work arrays are kept
/// between calls.
class Assignment {
public:
    static constexpr int impossible = 1 << 14;

    void size(int rows, int cols) {
        rows_ = rows;
        cols_ = cols;
        cost_.assign(static_cast<std::size_t>(rows + 1) * (cols + 1), 0);
        u_.assign(rows + 1, 0);
        v_.assign(cols + 1, 0);
        p_.assign(cols + 1, 0);
        way_.assign(cols + 1, 0);
        minv_.assign(cols + 1, 0);
        used_.assign(cols + 1, 0);
    }
    int& cost(int row, int col) { return cost_[static_cast<std::size_t>(row + 1) * (cols_ + 1) + col + 1]; }

    int solve() {
        constexpr int inf = std::numeric_limits<int>::max() / 4;
        std::fill(u_.begin(), u_.end(), 0);
        std::fill(v_.begin(), v_.end(), 0);
        std::fill(p_.begin(), p_.end(), 0);
        const auto at = [this](int i, int j) { return cost_[static_cast<std::size_t>(i) * (cols_ + 1) + j]; };
        for (int i = 1; i <= rows_; ++i) {
            p_[0] = i;
            int j0 = 0;
            std::fill(minv_.begin(), minv_.end(), inf);
            std::fill(used_.begin(), used_.end(), 0);
            do {
                used_[j0] = 1;
                const int i0 = p_[j0];
                int delta = inf, j1 = 0;
                for (int j = 1; j <= cols_; ++j) {
                    if (used_[j]) continue;
                    const int cur = at(i0, j) - u_[i0] - v_[j];
                    if (cur < minv_[j]) {
                        minv_[j] = cur;
                        way_[j] = j0;
                    }
                    if (minv_[j] < delta) {
                        delta = minv_[j];
                        j1 = j;
                    }
                }
                for (int j = 0; j <= cols_; ++j) {
                    if (used_[j]) {
                        u_[p_[j]] += delta;
                        v_[j] -= delta;
                    } else {
                        minv_[j] -= delta;
                    }
                }
                j0 = j1;
            } while (p_[j0] != 0);
            do {
                const int j1 = way_[j0];
                p_[j0] = p_[j1];
                j0 = j1;
            } while (j0 != 0);
        }
        return -v_[0];
    }

private:
    int rows_ = 0, cols_ = 0;
    std::vector<int> cost_, u_, v_, p_, way_, minv_;
    std::vector<char> used_;
};

class Searcher {
public:
    Searcher(const Tables& tables, const Target& target, Cost cost, Counts bound, const Budget& budget,
             const Vicinity* vicinity)
        : t_(tables), target_(target), cost_(cost), budget_(budget), vicinity_(vicinity) {
        bound1_ = primary(bound.pushes, static_cast<std::uint32_t>(bound.moves));
        bound2_ = secondary(bound.pushes, static_cast<std::uint32_t>(bound.moves));
        const CellSet dest = target.goals ? tables.goals : target.boxes;
        dest.for_each([this](int c) { dest_.push_back(c); });
        for (int c = 0; c < board_cells; ++c)
            for (const int g : dest_)
                if (t_.floor.has(c) && t_.push_dist[c][g] != unreachable) live_.add(c);
        dest_set_ = dest;
    }

    Found run(const Position& start) {
        Found out;
        const int boxes = std::popcount(start.boxes.bits[0]) + std::popcount(start.boxes.bits[1]);
        if (boxes < static_cast<int>(dest_.size())) {
            out.complete = true;
            return out;
        }
        exact_boxes_ = boxes == static_cast<int>(dest_.size());
        assignment_.size(static_cast<int>(dest_.size()), boxes);
        box_cells_.resize(boxes);

        Node root;
        root.boxes = start.boxes;
        root.h = lower_bound(start.boxes);
        root.man = static_cast<std::uint8_t>(cost_ == Cost::pushes ? region_mark(start.boxes, start.man)
                                                                   : start.man);
        if (root.h == no_bound) {
            out.complete = true;
            return out;
        }
        slots_.assign(1024, 0);
        nodes_.push_back(root);
        insert(0);
        if (const int walk = goal_walk(root, start.man); walk >= 0) {
            record(0, walk);
        } else {
            heap_.push_back({key_of(root), 0});
        }

        bool stopped = false;
        std::size_t expansions = 0;
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), EntryAfter{});
            const Entry e = heap_.back();
            heap_.pop_back();
            const Node& n = nodes_[e.node];
            if (key_of(n) != e.key) continue;  // improved since it was queued
            if (!below_bound(f1(n), f2(n))) {
                heap_.clear();
                break;
            }
            if ((++expansions & 255) == 0 && Clock::now() > budget_.deadline) {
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
        out.complete = !stopped;
        out.positions = nodes_.size();
        out.bytes = peak_bytes_;
        if (best_ != no_node) {
            out.found = true;
            for (std::uint32_t k = best_; nodes_[k].parent != no_node; k = nodes_[k].parent)
                out.pushes.push_back({nodes_[k].box, nodes_[k].dir});
            std::reverse(out.pushes.begin(), out.pushes.end());
            out.counts.pushes = nodes_[best_].pushes;
            out.counts.moves = static_cast<int>(nodes_[best_].moves) + best_walk_;
        }
        return out;
    }

private:
    const Tables& t_;
    const Target& target_;
    Cost cost_;
    Budget budget_;
    const Vicinity* vicinity_;
    std::uint32_t bound1_ = 0, bound2_ = 0;
    std::vector<int> dest_;
    CellSet dest_set_, live_;
    bool exact_boxes_ = true;
    Assignment assignment_;
    std::vector<int> box_cells_;

    /// Lower bounds of box sets met lately: the same boxes come back with
    /// the man elsewhere.
    static constexpr std::uint16_t unknown_bound = no_bound - 1;
    struct Bound {
        CellSet boxes;
        std::uint16_t h = unknown_bound;
    };
    std::vector<Bound> bounds_ = std::vector<Bound>(std::size_t{1} << 10);

    NodeStore nodes_;
    std::vector<std::uint64_t> slots_;  ///< see slot_of
    std::deque<Entry> heap_;            ///< grows a block at a time, never copied whole
    std::size_t peak_bytes_ = 0;
    std::uint32_t best_ = no_node;
    int best_walk_ = 0;

    using Walk = std::array<std::uint16_t, board_cells>;
    Walk walk_{};       ///< the man's distances in the position expanded
    Walk goal_walk_{};  ///< his distances in a position that may end the search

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
    std::uint32_t f1(const Node& n) const { return primary(n.pushes, n.moves) + n.h; }
    std::uint32_t f2(const Node& n) const {
        return cost_ == Cost::pushes ? 0 : secondary(n.pushes, n.moves) + n.h;
    }
    bool below_bound(std::uint32_t a, std::uint32_t b) const {
        return a < bound1_ || (a == bound1_ && b < bound2_);
    }
    std::uint64_t key_of(const Node& n) const {
        constexpr std::uint64_t m20 = (1u << 20) - 1, m22 = (1u << 22) - 1;
        const std::uint64_t a = std::min<std::uint64_t>(f1(n), m20);
        const std::uint64_t b = std::min<std::uint64_t>(f2(n), m22);
        const std::uint64_t g = std::min<std::uint64_t>(primary(n.pushes, n.moves), m22);
        return a << 44 | b << 22 | (m22 - g);
    }
    /// True when a is reached more cheaply than b.
    bool cheaper(const Node& a, const Node& b) const {
        const auto a1 = primary(a.pushes, a.moves), b1 = primary(b.pushes, b.moves);
        return a1 < b1 || (a1 == b1 && secondary(a.pushes, a.moves) < secondary(b.pushes, b.moves));
    }

    std::size_t bytes_now() const {
        return nodes_.bytes() + slots_.capacity() * sizeof(std::uint64_t) + heap_.size() * sizeof(Entry) +
               bounds_.capacity() * sizeof(Bound);
    }
    /// False when the next growth of a table would pass the memory budget.
    /// The position table grows to twice its size, holding its old and new
    /// arrays at once for a moment; the others grow a block at a time.
    bool room_for_one_more() {
        const std::size_t now = bytes_now();
        peak_bytes_ = std::max(peak_bytes_, now);
        std::size_t next = now + nodes_.growth() + 4096;
        if ((nodes_.size() + 1) * 2 > slots_.size()) next += 2 * slots_.size() * sizeof(std::uint64_t);
        return next <= budget_.bytes;
    }

    static std::uint64_t hash(const CellSet& boxes, int man) {
        std::uint64_t h =
            boxes.bits[0] * 0x9E3779B97F4A7C15ull ^
            (boxes.bits[1] + static_cast<std::uint64_t>(man) * 0x1000193) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    }
    /// A slot holds the node index + 1 in its low half (0: empty) and the
    /// high half of the key's hash, so that a probe of another key seldom
    /// has to read its node.
    static std::uint64_t slot_of(std::uint64_t h, std::uint32_t index) {
        return (h & 0xFFFFFFFF00000000ull) | (std::uint64_t{index} + 1);
    }
    std::uint32_t find(const CellSet& boxes, int man) const {
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t h = hash(boxes, man);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t s = slots_[i];
            if (s == 0) return no_node;
            if ((s ^ h) >> 32 != 0) continue;
            const auto index = static_cast<std::uint32_t>(s) - 1;
            const Node& n = nodes_[index];
            if (n.man == man && same(n.boxes, boxes)) return index;
        }
    }
    void place(std::uint64_t h, std::uint32_t index) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot_of(h, index);
    }
    void insert(std::uint32_t index) {
        if ((nodes_.size()) * 2 > slots_.size()) {
            std::vector<std::uint64_t> old(slots_.size() * 2, 0);
            old.swap(slots_);
            for (const std::uint64_t s : old) {
                if (s == 0) continue;
                const auto k = static_cast<std::uint32_t>(s) - 1;
                place(hash(nodes_[k].boxes, nodes_[k].man), k);
            }
        }
        place(hash(nodes_[index].boxes, nodes_[index].man), index);
    }

    /// The lowest cell of the man's region.
    int region_mark(const CellSet& boxes, int man) const {
        return lowest_cell(single(man).grown_into(t_.floor & ~boxes));
    }

    /// Lower bound on the pushes that bring boxes onto the destinations, or
    /// no_bound when no assignment of boxes to destinations can be made.
    std::uint16_t lower_bound(const CellSet& boxes) {
        // The cache grows with the positions stored, up to an eighth of the
        // memory, while the memory holds it.
        const std::size_t grown = bounds_.size() * 2 * sizeof(Bound);
        if (bounds_.size() < nodes_.size() && grown <= budget_.bytes / 8 &&
            bytes_now() + grown <= budget_.bytes) {
            std::vector<Bound> old(bounds_.size() * 2);
            old.swap(bounds_);
            for (const Bound& b : old)
                if (b.h != unknown_bound) bounds_[hash(b.boxes, 0) & (bounds_.size() - 1)] = b;
        }
        Bound& cached = bounds_[hash(boxes, 0) & (bounds_.size() - 1)];
        if (same(cached.boxes, boxes) && cached.h != unknown_bound) return cached.h;
        cached.boxes = boxes;
        cached.h = matching(boxes);
        return cached.h;
    }

    std::uint16_t matching(const CellSet& boxes) {
        int k = 0;
        boxes.for_each([&](int c) { box_cells_[k++] = c; });
        for (std::size_t i = 0; i < dest_.size(); ++i)
            for (int j = 0; j < k; ++j) {
                const std::uint8_t d = t_.push_dist[box_cells_[j]][dest_[i]];
                assignment_.cost(static_cast<int>(i), j) = d == unreachable ? Assignment::impossible : d;
            }
        const int total = assignment_.solve();
        return total >= Assignment::impossible ? no_bound : static_cast<std::uint16_t>(total);
    }

    bool is_wall(int cell) const { return !on_grid(cell) || !t_.floor.has(cell); }

    /// True when the box at cell can never move again, the boxes in fixed
    /// counting as walls. On true, fixed holds the boxes found fixed with it.
    bool frozen(int cell, const CellSet& boxes, CellSet& fixed) const {
        const CellSet before = fixed;
        fixed.add(cell);
        for (const int axis : {1, 0}) {
            const int a = cell + dir_offset[axis], b = cell - dir_offset[axis];
            bool blocked = is_wall(a) || is_wall(b) || (!live_.has(a) && !live_.has(b));
            for (const int n : {a, b}) {
                if (blocked) break;
                if (on_grid(n) && boxes.has(n)) blocked = fixed.has(n) || frozen(n, boxes, fixed);
            }
            if (!blocked) {
                fixed = before;
                return false;
            }
        }
        return true;
    }

    /// True when the push that brought a box to cell leaves boxes that can
    /// never all reach their destinations.
    bool dead_after_push(int cell, const CellSet& boxes) const {
        if (!exact_boxes_) return false;
        CellSet fixed;
        if (!frozen(cell, boxes, fixed)) return false;
        return !(fixed & ~dest_set_).empty();
    }

    bool in_vicinity(const CellSet& boxes) const {
        if (vicinity_ == nullptr) return true;
        for (const CellSet& n : vicinity_->near) {
            const CellSet off = boxes & ~n;
            if (std::popcount(off.bits[0]) + std::popcount(off.bits[1]) <= vicinity_->boxes) return true;
        }
        return false;
    }

    /// Fills walk with the man's distances from man over the free cells.
    void walk_from(const CellSet& boxes, int man, Walk& walk) const {
        walk.fill(no_bound);
        const CellSet free = t_.floor & ~boxes;
        std::array<std::uint8_t, board_cells> queue{};
        int head = 0, tail = 0;
        walk[man] = 0;
        queue[tail++] = static_cast<std::uint8_t>(man);
        while (head < tail) {
            const int c = queue[head++];
            for (const int16_t step : dir_offset) {
                const int n = c + step;
                if (on_grid(n) && free.has(n) && walk[n] == no_bound) {
                    walk[n] = static_cast<std::uint16_t>(walk[c] + 1);
                    queue[tail++] = static_cast<std::uint8_t>(n);
                }
            }
        }
    }

    /// The man's walk that ends the search at node n (from his cell man), or
    /// -1 when n is not the target.
    int goal_walk(const Node& n, int man) {
        if (target_.goals) return (dest_set_ & ~n.boxes).empty() ? 0 : -1;
        if (!same(n.boxes, target_.boxes)) return -1;
        if (target_.man < 0) return 0;
        if (cost_ == Cost::pushes)
            return single(man).grown_into(t_.floor & ~n.boxes).has(target_.man) ? 0 : -1;
        walk_from(n.boxes, man, goal_walk_);
        return goal_walk_[target_.man] == no_bound ? -1 : goal_walk_[target_.man];
    }

    void record(std::uint32_t index, int walk) {
        const Node& n = nodes_[index];
        const std::uint32_t moves = n.moves + static_cast<std::uint32_t>(walk);
        const std::uint32_t a = primary(n.pushes, moves), b = secondary(n.pushes, moves);
        if (!below_bound(a, b)) return;
        best_ = index;
        best_walk_ = walk;
        bound1_ = a;
        bound2_ = b;
    }

    /// Makes every push of the node's position. False when the memory budget
    /// is spent.
    bool expand(std::uint32_t index) {
        const Node parent = nodes_[index];
        const CellSet free = t_.floor & ~parent.boxes;
        CellSet reach;
        if (cost_ == Cost::pushes)
            reach = single(parent.man).grown_into(free);
        else
            walk_from(parent.boxes, parent.man, walk_);
        const auto reaches = [&](int cell) {
            return on_grid(cell) && (cost_ == Cost::pushes ? reach.has(cell) : walk_[cell] != no_bound);
        };
        std::array<std::pair<std::uint8_t, std::uint8_t>, 4 * board_cells> pushes{};
        int push_n = 0;
        parent.boxes.for_each([&](int b) {
            for (int d = 0; d < 4; ++d) {
                const int to = b + dir_offset[d];
                if (!on_grid(to) || !free.has(to) || !reaches(b - dir_offset[d])) continue;
                if (exact_boxes_ && !live_.has(to)) continue;
                pushes[push_n++] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(d)};
            }
        });
        for (int k = 0; k < push_n; ++k) {
            const int b = pushes[k].first, d = pushes[k].second;
            const int to = b + dir_offset[d];
            Node child;
            child.boxes = parent.boxes;
            child.boxes.remove(b);
            child.boxes.add(to);
            if (dead_after_push(to, child.boxes) || !in_vicinity(child.boxes)) continue;
            child.parent = index;
            child.box = static_cast<std::uint8_t>(b);
            child.dir = static_cast<std::uint8_t>(d);
            child.pushes = static_cast<std::uint16_t>(parent.pushes + 1);
            child.moves = parent.moves + 1 + (cost_ == Cost::pushes ? 0u : walk_[b - dir_offset[d]]);
            child.man = static_cast<std::uint8_t>(cost_ == Cost::pushes ? region_mark(child.boxes, b) : b);
            const std::uint32_t seen = find(child.boxes, child.man);
            if (seen != no_node) {
                Node& old = nodes_[seen];
                if (!cheaper(child, old)) continue;
                child.h = old.h;
                if (!below_bound(f1(child), f2(child))) continue;
                old.parent = child.parent;
                old.box = child.box;
                old.dir = child.dir;
                old.pushes = child.pushes;
                old.moves = child.moves;
                if (const int walk = goal_walk(old, b); walk >= 0) {
                    record(seen, walk);
                    continue;
                }
                if (!room_for_one_more()) return false;
                heap_.push_back({key_of(old), seen});
                std::push_heap(heap_.begin(), heap_.end(), EntryAfter{});
                continue;
            }
            child.h = lower_bound(child.boxes);
            if (child.h == no_bound || !below_bound(f1(child), f2(child))) continue;
            if (!room_for_one_more()) return false;
            if (child.pushes == std::numeric_limits<std::uint16_t>::max()) continue;
            const auto at = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back(child);
            insert(at);
            if (const int walk = goal_walk(child, b); walk >= 0) {
                record(at, walk);
                continue;
            }
            heap_.push_back({key_of(child), at});
            std::push_heap(heap_.begin(), heap_.end(), EntryAfter{});
        }
        return true;
    }
};

}  // namespace

Tables::Tables(const Level& level) : floor(level.floor), goals(level.goals) {
    for (auto& row : push_dist) row.fill(unreachable);
    // side[b][k]: which part of the floor without b holds b's neighbour k
    // (-1 when it is not floor); the man walks between two sides of a lone
    // box when they are in the same part.
    std::array<std::array<std::int8_t, 4>, board_cells> side{};
    for (int b = 0; b < board_cells; ++b) {
        side[b].fill(-1);
        if (!floor.has(b)) continue;
        CellSet rest = floor;
        rest.remove(b);
        std::int8_t part = 0;
        for (int k = 0; k < 4; ++k) {
            const int n = b + dir_offset[k];
            if (!on_grid(n) || !rest.has(n) || side[b][k] >= 0) continue;
            const CellSet reached = single(n).grown_into(rest);
            for (int k2 = k; k2 < 4; ++k2) {
                const int n2 = b + dir_offset[k2];
                if (on_grid(n2) && reached.has(n2)) side[b][k2] = part;
            }
            ++part;
        }
    }
    std::vector<int> queue;
    std::array<std::uint8_t, board_cells * 4> dist{};
    for (int s = 0; s < board_cells; ++s) {
        if (!floor.has(s)) continue;
        dist.fill(unreachable);
        queue.clear();
        for (int k = 0; k < 4; ++k)
            if (side[s][k] >= 0) {
                dist[s * 4 + k] = 0;
                queue.push_back(s * 4 + k);
            }
        push_dist[s][s] = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int b = queue[head] / 4, k = queue[head] % 4;
            const std::uint8_t here = dist[queue[head]];
            for (int d = 0; d < 4; ++d) {
                const int behind = opposite(d);
                if (side[b][behind] < 0 || side[b][behind] != side[b][k]) continue;
                const int to = b + dir_offset[d];
                if (!on_grid(to) || !floor.has(to)) continue;
                const int state = to * 4 + behind;
                if (dist[state] != unreachable || here + 1 >= unreachable) continue;
                dist[state] = static_cast<std::uint8_t>(here + 1);
                push_dist[s][to] = std::min(push_dist[s][to], dist[state]);
                queue.push_back(state);
            }
        }
    }
}

Found search(const Tables& tables, const Position& start, const Target& target, Cost cost, Counts bound,
             const Budget& budget, const Vicinity* vicinity) {
    try {
        Searcher s(tables, target, cost, bound, budget, vicinity);
        return s.run(start);
    } catch (const std::bad_alloc&) {
        return {};  // not even its first tables: nothing found, nothing ruled out
    }
}

}  // namespace opt
