#include "optimise.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "exact_search.h"

namespace engine::opt {

namespace {

int direction_of(char c) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* at = std::find(move_letter, move_letter + directions, lower);
    return at == move_letter + directions ? -1 : static_cast<int>(at - move_letter);
}

/// Plays legal moves from the start of level; calls push(k, from, dir) for
/// the move at index k that pushes the box on from. Stops at the first move
/// that is not legal.
template <class OnPush>
void play(const Level& level, std::string_view lurd, OnPush push) {
    std::vector<std::uint8_t> box(static_cast<std::size_t>(level.cells()), 0);
    for (const Cell b : level.boxes) box[b] = 1;
    Cell man = level.man;
    for (std::size_t k = 0; k < lurd.size(); ++k) {
        const int d = direction_of(lurd[k]);
        if (d < 0) return;
        const Cell to = man + level.step(d);
        if (level.wall[to]) return;
        if (box[to]) {
            const Cell beyond = to + level.step(d);
            if (level.wall[beyond] || box[beyond]) return;
            push(k, to, d);
            box[to] = 0;
            box[beyond] = 1;
        }
        man = to;
    }
}

/// The moves with each push in upper case and every other move in lower.
std::string with_case(const Level& level, std::string_view lurd) {
    std::string out(lurd);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    play(level, lurd, [&](std::size_t k, Cell, int) {
        out[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[k])));
    });
    return out;
}

/// The lowest cell of the man's region: with the boxes, it tells positions
/// apart the way the pushes that can follow do.
Cell region_mark(const Level& level, const std::vector<std::uint8_t>& box, Cell man) {
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(level.cells()), 0);
    std::vector<Cell> todo{man};
    seen[man] = 1;
    Cell lowest = man;
    while (!todo.empty()) {
        const Cell c = todo.back();
        todo.pop_back();
        lowest = std::min(lowest, c);
        for (int d = 0; d < directions; ++d) {
            const Cell n = c + level.step(d);
            if (level.wall[n] || box[n] || seen[n]) continue;
            seen[n] = 1;
            todo.push_back(n);
        }
    }
    return lowest;
}

/// The position before every push, then the end position.
std::vector<Position> positions_of(const Level& level, const PushList& pushes) {
    std::vector<Position> positions;
    Position p{level.boxes, level.man};
    positions.push_back(p);
    for (const PushStep& push : pushes) {
        const auto at = std::lower_bound(p.boxes.begin(), p.boxes.end(), push.from);
        if (at != p.boxes.end() && *at == push.from) p.boxes.erase(at);
        const Cell to = push.from + level.step(push.dir);
        p.boxes.insert(std::lower_bound(p.boxes.begin(), p.boxes.end(), to), to);
        p.man = push.from;
        positions.push_back(p);
    }
    return positions;
}

/// The index in lurd of every push (its letters in upper case).
std::vector<std::size_t> push_indices(const std::string& lurd) {
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < lurd.size(); ++k)
        if (std::isupper(static_cast<unsigned char>(lurd[k]))) at.push_back(k);
    return at;
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// The best solution found so far by shorten_near, and the searches on it.
class Neighbourhood {
public:
    Neighbourhood(const Level& level, std::string_view lurd, Order order, const Limits& limits)
        : level_(level),
          tables_(level),
          order_(order),
          limits_(limits),
          deadline_(after(limits.seconds)),
          cost_(order == Order::pushes ? Cost::pushes_moves : Cost::moves_pushes),
          best_(with_case(level, lurd)),
          best_counts_(counts_of(level, best_)) {
        take(pushes_of(level, best_));
    }

    std::string run() {
        for (bool shortened = true; shortened && !late();) {
            shortened = false;
            // A third of the time left for each vicinity, the rest for the
            // windows, so that no one search takes it all.
            for (const int boxes : {1, 2}) {
                if (late()) break;
                Vicinity near;
                near.boxes = boxes;
                for (Position& p : positions_of(level_, pushes_of(level_, best_)))
                    near.near.push_back(std::move(p.boxes));
                const Found f = search(tables_, {level_.boxes, level_.man}, Target{}, cost_, best_counts_,
                                       {after(seconds_left() / 3), limits_.bytes}, &near);
                shortened |= f.found && take(f.pushes);
            }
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
    std::string best_;
    Counts best_counts_;

    bool late() const { return Clock::now() >= deadline_; }
    double seconds_left() const {
        return std::max(std::chrono::duration<double>(deadline_ - Clock::now()).count(), 0.0);
    }

    /// Makes pushes the best solution when they make a shorter one.
    bool take(const PushList& pushes) {
        std::string lurd;
        if (!moves_of(level_, pushes, lurd)) return false;
        const Counts c = counts_of(level_, lurd);
        if (!shorter(c, best_counts_, order_)) return false;
        best_ = std::move(lurd);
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
            if (width >= pushes.size() * 2) break;
            for (std::size_t first = 0; first < pushes.size() && !late(); first += width / 2) {
                const std::vector<Position> positions = positions_of(level_, pushes);
                const std::vector<std::size_t> at = push_indices(best_);
                const std::size_t end = std::min(pushes.size(), first + width);
                Target target;
                target.goals = end == pushes.size();
                if (!target.goals) {
                    target.boxes = positions[end].boxes;
                    target.man = pushes[end].from - level_.step(pushes[end].dir);
                }
                const std::size_t from = first == 0 ? 0 : at[first - 1] + 1;
                const std::size_t to = target.goals ? best_.size() : at[end];
                const Counts now{static_cast<int>(to - from), static_cast<int>(end - first)};
                const Found f = search(tables_, positions[first], target, cost_, now,
                                       {after(seconds_left() / 4), limits_.bytes});
                if (!f.found) continue;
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

bool shorter(Counts a, Counts b, Order order) {
    if (order == Order::pushes) return a.pushes < b.pushes || (a.pushes == b.pushes && a.moves < b.moves);
    return a.moves < b.moves || (a.moves == b.moves && a.pushes < b.pushes);
}

PushList pushes_of(const Level& level, std::string_view lurd) {
    PushList pushes;
    play(level, lurd, [&](std::size_t, Cell from, int dir) { pushes.push_back({from, dir}); });
    return pushes;
}

bool moves_of(const Level& level, const PushList& pushes, std::string& lurd) {
    lurd = lurd_of_pushes(level, pushes);
    return pushes.empty() || !lurd.empty();
}

Counts counts_of(const Level& level, std::string_view lurd) {
    return {static_cast<int>(lurd.size()), static_cast<int>(pushes_of(level, lurd).size())};
}

std::string shortest_walks(const Level& level, std::string_view lurd) {
    std::string out;
    if (!moves_of(level, pushes_of(level, lurd), out)) return with_case(level, lurd);
    return out;
}

std::string cut_returns(const Level& level, std::string_view lurd) {
    const PushList pushes = pushes_of(level, lurd);
    // The position before push k is positions[k]; the last one is the end.
    using Key = std::pair<std::vector<Cell>, Cell>;
    std::vector<Key> positions;
    std::vector<std::uint8_t> box(static_cast<std::size_t>(level.cells()), 0);
    for (const Cell b : level.boxes) box[b] = 1;
    for (const Position& p : positions_of(level, pushes)) {
        for (const Cell b : p.boxes) box[b] = 1;
        positions.push_back({p.boxes, region_mark(level, box, p.man)});
        for (const Cell b : p.boxes) box[b] = 0;
    }
    std::map<Key, std::size_t> last;
    for (std::size_t k = 0; k < positions.size(); ++k) last[positions[k]] = k;
    PushList kept;
    for (std::size_t k = last[positions[0]]; k < pushes.size(); k = last[positions[k + 1]])
        kept.push_back(pushes[k]);
    std::string out;
    if (!moves_of(level, kept, out)) return with_case(level, lurd);
    return out;
}

std::string shorten_near(const Level& level, std::string_view lurd, Order order, const Limits& limits) {
    if (!tables_fit(level, static_cast<std::size_t>(level.goal_count()), limits.bytes))
        return with_case(level, lurd);
    return Neighbourhood(level, lurd, order, limits).run();
}

Report optimise(const Level& level, std::string_view lurd, Order order, const Limits& limits) {
    const Clock::time_point begin = Clock::now();
    const auto at = [begin](double seconds) {
        return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    Report r;
    r.lurd = with_case(level, lurd);
    r.input = counts_of(level, r.lurd);
    r.output = r.input;
    const auto consider = [&](const std::string& candidate, const char* how) {
        const Counts c = counts_of(level, candidate);
        if (!shorter(c, r.output, order)) return false;
        r.lurd = candidate;
        r.output = c;
        if (!r.how.empty()) r.how += ", ";
        r.how += how;
        return true;
    };
    const auto note = [&](const Found& f) {
        r.positions += f.positions;
        r.peak_bytes = std::max(r.peak_bytes, f.bytes);
    };
    consider(shortest_walks(level, r.lurd), "shortest walks");
    consider(cut_returns(level, r.lurd), "returns cut");
    if (!tables_fit(level, static_cast<std::size_t>(level.goal_count()), limits.bytes)) return r;

    const Tables tables(level);
    const Position start{level.boxes, level.man};
    const Target goals;
    std::string found;

    // Fewest pushes first, with at most half the time: it bounds the search
    // that follows and is the answer of the pushes order when that one does
    // not end. The exact search in the order asked for comes next, with most
    // of what is left; when either does not end, the rest of the time goes
    // to the searches near the best solution.
    const Found fewest = search(tables, start, goals, Cost::pushes, {0, r.output.pushes + 1},
                                {at(limits.seconds / 2), limits.bytes});
    note(fewest);
    if (fewest.found && moves_of(level, fewest.pushes, found)) consider(found, "push search");
    const int fewest_pushes = fewest.found ? fewest.counts.pushes : r.output.pushes;
    if (fewest.complete) {
        const Cost exact = order == Order::pushes ? Cost::pushes_moves : Cost::moves_pushes;
        const Found best =
            search(tables, start, goals, exact, r.output, {at(limits.seconds * 0.8), limits.bytes});
        note(best);
        if (best.found && moves_of(level, best.pushes, found)) consider(found, "exact search");
        r.optimal = best.complete;
    }
    if (!r.optimal) {
        const double left = limits.seconds - std::chrono::duration<double>(Clock::now() - begin).count();
        if (left > 0) consider(shorten_near(level, r.lurd, order, {left, limits.bytes}), "vicinity search");
    }
    r.pushes_optimal = fewest.complete && r.output.pushes == fewest_pushes;
    return r;
}

}  // namespace engine::opt
