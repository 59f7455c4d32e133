/*
 * Shortens a solution of a box-pushing puzzle while keeping it playable from the same start.
 * Solutions take two forms: moves, one direction per step, and pushes, a box's cell with a
 * direction. pushes_of drops the walks between pushes, and moves_of puts shortest ones back or
 * fails when a push cannot be made. optimise tidies the given moves, runs bounded searches over
 * the whole level, and gives the time left to Neighbourhood when optimality is not proved. A
 * candidate replaces the best solution just when shorter prefers it, so the result is never worse
 * than the input.
 */
#include "optimise.h"

#include <algorithm>
#include <map>
#include <utility>

#include "optimise_search.h"

namespace opt {

namespace {

// Tests the index range alone. A cell reached by a step passes this test before a cell set is
// asked about it.
constexpr bool on_grid(int cell) { return cell >= 0 && cell < board_cells; }

CellSet single(int cell) {
    CellSet s;
    s.add(cell);
    return s;
}

/// Appends a shortest walk of the man from `from` to `to` over free cells;
/// false when there is none.
bool append_walk(const CellSet& free, int from, int to, MoveList& moves) {
    if (from == to) return true;
    std::array<std::int8_t, board_cells> came{};  // direction of the step into a cell, -1 unseen
    came.fill(-1);
    std::array<std::uint8_t, board_cells> queue{};
    int head = 0, tail = 0;
    queue[tail++] = static_cast<std::uint8_t>(from);
    // 4 is no direction: it marks the start as seen, so the search cannot enter it again. The walk
    // back stops at from and never uses it as an offset.
    came[from] = 4;
    while (head < tail && came[to] < 0) {
        const int c = queue[head++];
        for (int d = 0; d < 4; ++d) {
            const int n = c + dir_offset[d];
            if (on_grid(n) && free.has(n) && came[n] < 0) {
                came[n] = static_cast<std::int8_t>(d);
                queue[tail++] = static_cast<std::uint8_t>(n);
            }
        }
    }
    if (came[to] < 0) return false;
    const std::size_t at = moves.size();
    // The directions come out from the end to the start, so the new part is reversed. Moves
    // already in the list, before at, keep their order.
    for (int c = to; c != from; c -= dir_offset[came[c]]) moves.push_back(static_cast<std::uint8_t>(came[c]));
    std::reverse(moves.begin() + static_cast<std::ptrdiff_t>(at), moves.end());
    return true;
}

/// The lowest cell of the man's region: with the boxes, it tells positions
/// apart the way the pushes that can follow do.
int region_mark(const Level& level, const CellSet& boxes, int man) {
    // Boxes bound the region, so two men with the same boxes get the same mark when either can
    // walk to the other.
    const CellSet region = single(man).grown_into(level.floor & ~boxes);
    int lowest = -1;
    region.any_of([&](int c) {
        lowest = c;
        return true;
    });
    return lowest;
}

/// The position before every push, then the end position.
std::vector<Position> positions_of(const Level& level, const PushList& pushes) {
    std::vector<Position> positions;
    Position p{level.boxes, level.man};
    positions.push_back(p);
    for (const Push& push : pushes) {
        p.boxes.remove(push.box);
        p.boxes.add(push.box + dir_offset[push.dir]);
        // The man ends on the cell the box has left. His walk to the next push is not replayed, so
        // n pushes give n + 1 positions.
        p.man = push.box;
        positions.push_back(p);
    }
    return positions;
}

/// The index in moves of every push.
std::vector<std::size_t> push_indices(const Level& level, const MoveList& moves) {
    // Uses the same replay and test as pushes_of, so entry k here belongs to push k there; windows
    // relies on that match.
    std::vector<std::size_t> at;
    CellSet boxes = level.boxes;
    int man = level.man;
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const int to = man + dir_offset[moves[k]];
        if (on_grid(to) && boxes.has(to)) {
            at.push_back(k);
            boxes.remove(to);
            boxes.add(to + dir_offset[moves[k]]);
        }
        man = to;
    }
    return at;
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// The best solution found so far by shorten_near, and the searches on it.
class Neighbourhood {
public:
    // Keeps a reference to level, which must outlive the object. The given moves are the first
    // best solution, and take then tries them with shortest walks.
    Neighbourhood(const Level& level, const MoveList& moves, Order order, const Limits& limits)
        : level_(level),
          tables_(level),
          order_(order),
          limits_(limits),
          deadline_(after(limits.seconds)),
          cost_(order == Order::pushes ? Cost::pushes_moves : Cost::moves_pushes),
          best_(moves),
          best_counts_(counts_of(level, moves)) {
        take(pushes_of(level, moves));
    }

    MoveList run() {
        // Another round follows while the last one gained something. Each gain is strictly
        // shorter, so the rounds come to an end even without the deadline.
        for (bool shortened = true; shortened && !late();) {
            shortened = false;
            // A third of the time left for each vicinity, the rest for the
            // windows, so that no one search takes it all.
            for (const int boxes : {1, 2}) {
                if (late()) break;
                Vicinity near;
                near.boxes = boxes;
                // Read from best_ anew for each vicinity, since the one before may have replaced
                // it. With 9 seconds left and every search using its full share, the vicinities
                // get 3 and 2 seconds and the windows 4.
                for (const Position& p : positions_of(level_, pushes_of(level_, best_)))
                    near.near.push_back(p.boxes);
                const Found f = search(tables_, {level_.boxes, level_.man}, Target{}, cost_, best_counts_,
                                       {after(seconds_left() / 3), limits_.bytes}, &near);
                shortened |= f.found && take(f.pushes);
            }
            // The windows run even when a vicinity has already gained, because |= evaluates its
            // right side regardless.
            shortened |= windows();
        }
        return best_;
    }

private:
    const Level& level_;
    const Tables tables_;
    Order order_;
    Limits limits_;
    Clock::time_point deadline_;
    Cost cost_;
    MoveList best_;
    Counts best_counts_;

    bool late() const { return Clock::now() >= deadline_; }
    double seconds_left() const {
        return std::max(std::chrono::duration<double>(deadline_ - Clock::now()).count(), 0.0);
    }

    /// Makes pushes the best solution when they make a shorter one.
    bool take(const PushList& pushes) {
        // Replays the pushes from the start of the level, so a list that cannot be played is
        // turned down and best_ stays as it was.
        MoveList moves;
        if (!moves_of(level_, pushes, moves)) return false;
        const Counts c = counts_of(level_, moves);
        if (!shorter(c, best_counts_, order_)) return false;
        best_ = std::move(moves);
        best_counts_ = c;
        return true;
    }

    /// Solves windows of 4, 8, 16 ... pushes of the best solution again, each
    /// from the position before its first push to the position before the
    /// push after it (the man then at that push's side), or to the end.
    bool windows() {
        bool shortened = false;
        for (std::size_t width = 4;; width *= 2) {
            PushList pushes = pushes_of(level_, best_);
            // Lets the last width cover the whole solution: 10 pushes are tried at 4, 8 and 16,
            // and 32 ends the loop. A solution without pushes ends it at once.
            if (width >= pushes.size() * 2) break;
            // Windows overlap by half: width 8 starts at pushes 0, 4, 8 and so on, so a gain
            // across one window's edge can lie inside the next.
            for (std::size_t first = 0; first < pushes.size() && !late(); first += width / 2) {
                // Computed again for each window, because an accepted splice changes both the
                // positions and the move indices.
                const std::vector<Position> positions = positions_of(level_, pushes);
                const std::vector<std::size_t> at = push_indices(level_, best_);
                const std::size_t end = std::min(pushes.size(), first + width);
                Target target;
                target.goals = end == pushes.size();
                if (!target.goals) {
                    target.boxes = positions[end].boxes;
                    // The man must end where push end starts, or the moves kept after the window
                    // would not follow on.
                    target.man = pushes[end].box - dir_offset[pushes[end].dir];
                }
                // The window's moves begin after the push before it and stop short of push end.
                // For pushes 4 to 7, with at[3] = 20 and at[8] = 45, they are moves 21 to 44: 24
                // moves and 4 pushes to beat.
                const std::size_t from = first == 0 ? 0 : at[first - 1] + 1;
                const std::size_t to = target.goals ? best_.size() : at[end];
                const Counts now{static_cast<int>(to - from), static_cast<int>(end - first)};
                const Found f = search(tables_, positions[first], target, cost_, now,
                                       {after(seconds_left() / 4), limits_.bytes});
                if (!f.found) continue;
                // Pushes before the window, the new ones, then those from end on. take judges the
                // whole solution, not the window alone.
                PushList spliced(pushes.begin(), pushes.begin() + static_cast<std::ptrdiff_t>(first));
                spliced.insert(spliced.end(), f.pushes.begin(), f.pushes.end());
                spliced.insert(spliced.end(), pushes.begin() + static_cast<std::ptrdiff_t>(end),
                               pushes.end());
                if (take(spliced)) {
                    shortened = true;
                    pushes = pushes_of(level_, best_);
                }
            }
            if (late()) break;
        }
        return shortened;
    }
};

}  // namespace

Level make_level(const tools::StartPosition& start) {
    Level level;
    CellSet open;
    for (int c = 0; c < board_cells; ++c)
        if (start.codes[c] != code_wall) open.add(c);
    // Grown through box cells too, since boxes can be moved. Goals and boxes outside this region
    // are left out of the level.
    level.floor = single(start.man).grown_into(open);
    level.floor.for_each([&](int c) {
        const int code = start.codes[c];
        if (code == code_goal || code == code_box_on_goal) level.goals.add(c);
        if (is_box(code)) level.boxes.add(c);
    });
    level.man = start.man;
    return level;
}

// A strict order: equal counts are not shorter. By pushes, 90 moves with 12 pushes beat 60 moves
// with 13; by moves, the second wins.
bool shorter(Counts a, Counts b, Order order) {
    if (order == Order::pushes) return a.pushes < b.pushes || (a.pushes == b.pushes && a.moves < b.moves);
    return a.moves < b.moves || (a.moves == b.moves && a.pushes < b.pushes);
}

// The moves must be playable: a step onto a box counts as a push with no check of the cell beyond.
PushList pushes_of(const Level& level, const MoveList& moves) {
    PushList pushes;
    CellSet boxes = level.boxes;
    int man = level.man;
    for (const std::uint8_t d : moves) {
        const int to = man + dir_offset[d];
        if (on_grid(to) && boxes.has(to)) {
            pushes.push_back({static_cast<std::uint8_t>(to), d});
            boxes.remove(to);
            boxes.add(to + dir_offset[d]);
        }
        man = to;
    }
    return pushes;
}

bool moves_of(const Level& level, const PushList& pushes, MoveList& moves) {
    // After a failure moves holds the part built so far, so callers use it just when the result is
    // true.
    moves.clear();
    CellSet boxes = level.boxes;
    int man = level.man;
    for (const Push& p : pushes) {
        // With an offset of 1, a box on 34 is pushed from 33 to 35 and leaves the man on 34.
        const int behind = p.box - dir_offset[p.dir], to = p.box + dir_offset[p.dir];
        const CellSet free = level.floor & ~boxes;
        if (!boxes.has(p.box) || !on_grid(behind) || !on_grid(to) || !free.has(to)) return false;
        if (!append_walk(free, man, behind, moves)) return false;
        moves.push_back(p.dir);
        boxes.remove(p.box);
        boxes.add(to);
        man = p.box;
    }
    return true;
}

Counts counts_of(const Level& level, const MoveList& moves) {
    // A push is also a step, so the move count includes the pushes.
    return {static_cast<int>(moves.size()), static_cast<int>(pushes_of(level, moves).size())};
}

MoveList shortest_walks(const Level& level, const MoveList& moves) {
    MoveList out;
    // Steps after the last push are dropped as well, since the moves are rebuilt from the pushes.
    if (!moves_of(level, pushes_of(level, moves), out)) return moves;
    return out;
}

MoveList cut_returns(const Level& level, const MoveList& moves) {
    const PushList pushes = pushes_of(level, moves);
    // The position before push k is positions[k]; the last one is the end.
    std::vector<std::pair<CellSet, int>> positions;
    CellSet boxes = level.boxes;
    int man = level.man;
    positions.push_back({boxes, region_mark(level, boxes, man)});
    for (const Push& p : pushes) {
        boxes.remove(p.box);
        boxes.add(p.box + dir_offset[p.dir]);
        man = p.box;
        positions.push_back({boxes, region_mark(level, boxes, man)});
    }
    // The map needs a strict order that tells every pair of box set and mark apart; its sequence
    // has no other meaning.
    const auto less = [](const std::pair<CellSet, int>& a, const std::pair<CellSet, int>& b) {
        if (a.first.bits != b.first.bits) return a.first.bits < b.first.bits;
        return a.second < b.second;
    };
    std::map<std::pair<CellSet, int>, std::size_t, decltype(less)> last(less);
    // Later indices overwrite earlier ones, leaving the last time each position occurs.
    for (std::size_t k = 0; k < positions.size(); ++k) last[positions[k]] = k;
    PushList kept;
    // Jumps from each position to its last occurrence. If positions 1 and 3 of 4 pushes are alike,
    // push 0 is kept, the walk goes on at 3, and pushes 1 and 2 fall out. The man may stand
    // elsewhere in the same region, so moves_of builds the walks anew.
    for (std::size_t k = last[positions[0]]; k < pushes.size(); k = last[positions[k + 1]])
        kept.push_back(pushes[k]);
    MoveList out;
    if (!moves_of(level, kept, out)) return moves;
    return out;
}

MoveList shorten_near(const Level& level, const MoveList& moves, Order order, const Limits& limits) {
    return Neighbourhood(level, moves, order, limits).run();
}

Report optimise(const Level& level, const MoveList& moves, Order order, const Limits& limits) {
    const Clock::time_point begin = Clock::now();
    // Deadlines count from the start of the call, not from now as in after. With a limit of 10
    // seconds, the push search must end by 5 and the exact one by 8.
    const auto at = [begin](double seconds) {
        return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    Report r;
    r.input = counts_of(level, moves);
    r.moves = moves;
    r.output = r.input;
    const auto consider = [&](const MoveList& candidate, const char* how) {
        const Counts c = counts_of(level, candidate);
        // A tie changes nothing, so how names just the steps that made the solution shorter.
        if (!shorter(c, r.output, order)) return false;
        r.moves = candidate;
        r.output = c;
        if (!r.how.empty()) r.how += ", ";
        r.how += how;
        return true;
    };
    const auto note = [&](const Found& f) {
        // Positions add up over the searches, while memory is the largest of them. Those inside
        // shorten_near are not counted, as it returns moves alone.
        r.positions += f.positions;
        r.peak_bytes = std::max(r.peak_bytes, f.bytes);
    };
    consider(shortest_walks(level, moves), "shortest walks");
    consider(cut_returns(level, r.moves), "returns cut");

    const Tables tables(level);
    const Position start{level.boxes, level.man};
    const Target goals;
    MoveList found_moves;

    // Fewest pushes first, with at most half the time: it bounds the search
    // that follows and is the answer of the pushes order when that one does
    // not end. The exact search in the order asked for comes next, with most
    // of what is left; when either does not end, the rest of the time goes
    // to the searches near the best solution.
    const Found fewest = search(tables, start, goals, Cost::pushes, {0, r.output.pushes + 1},
                                {at(limits.seconds / 2), limits.bytes});
    note(fewest);
    if (fewest.found && moves_of(level, fewest.pushes, found_moves)) consider(found_moves, "push search");
    // A search that finds nothing leaves the known count standing. This number proves something
    // just when the search is also complete, which is tested below.
    const int fewest_pushes = fewest.found ? fewest.counts.pushes : r.output.pushes;
    if (fewest.complete) {
        const Cost exact = order == Order::pushes ? Cost::pushes_moves : Cost::moves_pushes;
        const Found best =
            search(tables, start, goals, exact, r.output, {at(limits.seconds * 0.8), limits.bytes});
        note(best);
        if (best.found && moves_of(level, best.pushes, found_moves)) consider(found_moves, "exact search");
        // Holds even when nothing was found: a complete search bounded by the current counts then
        // leaves that solution as the best.
        r.optimal = best.complete;
    }
    if (!r.optimal) {
        const double left = limits.seconds - std::chrono::duration<double>(Clock::now() - begin).count();
        if (left > 0) consider(shorten_near(level, r.moves, order, {left, limits.bytes}), "vicinity search");
    }
    // In the moves order the shortest solution may use more pushes than the fewest possible, so
    // the counts are compared.
    r.pushes_optimal = fewest.complete && r.output.pushes == fewest_pushes;
    return r;
}

}  // namespace opt
