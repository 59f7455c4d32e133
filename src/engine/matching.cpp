#include "matching.h"

#include <algorithm>

namespace engine {

void Assignment::resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    cost_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), impossible);
    u_.assign(static_cast<std::size_t>(rows), 0);
    v_.assign(static_cast<std::size_t>(cols), 0);
    col_of_.assign(static_cast<std::size_t>(rows), -1);
    row_of_.assign(static_cast<std::size_t>(cols), -1);
    dist_.assign(static_cast<std::size_t>(cols), 0);
    prev_.assign(static_cast<std::size_t>(cols), -1);
    used_.assign(static_cast<std::size_t>(cols), 0);
}

// One shortest augmenting path from a free row over reduced costs
// cost - u - v (never negative), Dijkstra on the columns; the potentials are
// then moved so that the reduced costs on the path become 0 and stay >= 0
// everywhere, and the path flipped.
void Assignment::augment(int row) {
    constexpr std::int64_t inf = std::numeric_limits<std::int64_t>::max() / 4;
    std::fill(dist_.begin(), dist_.end(), inf);
    std::fill(used_.begin(), used_.end(), 0);
    std::fill(prev_.begin(), prev_.end(), -1);
    std::vector<int>& done = used_;
    std::vector<int>& settled = settled_;  // in the order they were settled
    settled.clear();
    int r = row;
    std::int64_t base = 0;
    int last = -1;
    for (;;) {
        for (int c = 0; c < cols_; ++c) {
            if (done[c]) continue;
            const std::int64_t d = base + cost(r, c) - u_[r] - v_[c];
            if (d < dist_[c]) {
                dist_[c] = d;
                prev_[c] = r;
            }
        }
        int best = -1;
        for (int c = 0; c < cols_; ++c)
            if (!done[c] && (best < 0 || dist_[c] < dist_[best])) best = c;
        done[best] = 1;
        settled.push_back(best);
        base = dist_[best];
        if (row_of_[best] < 0) {
            last = best;
            break;
        }
        r = row_of_[best];
    }
    // Potentials: every settled column c moves by base - dist[c], and so does
    // the row matched to it; the start row by base.
    for (const int c : settled) {
        const std::int64_t delta = base - dist_[c];
        v_[c] -= delta;
        if (row_of_[c] >= 0) u_[row_of_[c]] += delta;
    }
    u_[row] += base;
    // Flip the path.
    for (int c = last; c >= 0;) {
        const int pr = prev_[c];
        const int old = col_of_[pr];
        row_of_[c] = pr;
        col_of_[pr] = c;
        c = old;
        if (pr == row) break;
    }
}

std::int64_t Assignment::sum() const {
    std::int64_t s = 0;
    for (int r = 0; r < rows_; ++r) s += cost(r, col_of_[r]);
    return s;
}

std::int64_t Assignment::solve() {
    std::fill(u_.begin(), u_.end(), 0);
    std::fill(col_of_.begin(), col_of_.end(), -1);
    std::fill(row_of_.begin(), row_of_.end(), -1);
    // Rows start at their least cost and columns at 0, so that every reduced
    // cost is >= 0. The columns' potentials only ever fall, and only once a
    // column is matched: a free column keeps the highest, which makes the
    // result the least also when there are more columns than rows.
    std::fill(v_.begin(), v_.end(), 0);
    for (int r = 0; r < rows_; ++r) {
        std::int64_t m = std::numeric_limits<std::int64_t>::max();
        for (int c = 0; c < cols_; ++c) m = std::min<std::int64_t>(m, cost(r, c));
        u_[r] = m;
    }
    // Rows whose least-cost column is still free take it at once: the edge
    // is tight (reduced cost 0) and the potentials stay as they are, so
    // only the rest need an augmenting path.
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c)
            if (row_of_[c] < 0 && cost(r, c) == u_[r]) {
                row_of_[c] = r;
                col_of_[r] = c;
                break;
            }
    for (int r = 0; r < rows_; ++r)
        if (col_of_[r] < 0) augment(r);
    total_ = sum();
    return total_;
}

std::int64_t Assignment::repair(int col) {
    // Potentials that fit every cost (u[r] + v[c] <= cost(r, c)) and are
    // tight on the matched pairs prove the matching the least: any other
    // costs the sum of the potentials plus its reduced costs, never below.
    // With more columns than rows, the free columns must also keep the
    // highest potential, 0, and every column's be at most that.
    //
    // Most often the changed column still fits as it is: a held one when its
    // row is among its cheapest by reduced cost (its potential then set to
    // make that pair tight, at most 0 when some columns are free), a free
    // one when no row's potential is above its new cost. The other columns'
    // costs did not change, so the matching stays the least.
    const bool square = rows_ == cols_;
    const int r = row_of_[col];
    std::int64_t m = std::numeric_limits<std::int64_t>::max();
    for (int row = 0; row < rows_; ++row) m = std::min(m, cost(row, col) - u_[row]);
    if (r < 0 ? m >= 0 : cost(r, col) - u_[r] == m && (square || m <= 0)) {
        if (r >= 0) v_[col] = m;
        total_ = sum();
        return total_;
    }
    // Otherwise, with columns free, the assignment is made again.
    if (!square) return solve();
    // Square: every column is held. Lowering v[col] to the least of cost - u
    // makes the column fit again; its row is set free, its potential set to
    // its least reduced cost, and matched again by one augmenting path.
    v_[col] = std::min(v_[col], m);
    row_of_[col] = -1;
    col_of_[r] = -1;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (int c = 0; c < cols_; ++c) best = std::min(best, cost(r, c) - v_[c]);
    u_[r] = best;
    augment(r);
    total_ = sum();
    return total_;
}

// Only the columns' names change: the assignment and its potentials stay
// the least and fitting, for the same costs under the new names.
void Assignment::move_column(int from, int to) {
    if (from == to) return;
    const auto rotate = [&](auto first) {
        if (from < to)
            std::rotate(first + from, first + from + 1, first + to + 1);
        else
            std::rotate(first + to, first + from, first + from + 1);
    };
    for (int r = 0; r < rows_; ++r) rotate(cost_.begin() + static_cast<std::ptrdiff_t>(r) * cols_);
    rotate(v_.begin());
    rotate(row_of_.begin());
    for (int c = std::min(from, to); c <= std::max(from, to); ++c)
        if (row_of_[c] >= 0) col_of_[row_of_[c]] = c;
}

void Assignment::save(Saved& s) const {
    s.u = u_;
    s.v = v_;
    s.col_of = col_of_;
    s.row_of = row_of_;
    s.total = total_;
}

void Assignment::restore(const Saved& s) {
    u_ = s.u;
    v_ = s.v;
    col_of_ = s.col_of;
    row_of_ = s.row_of;
    total_ = s.total;
}

}  // namespace engine
