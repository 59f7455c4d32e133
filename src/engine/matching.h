// Least-cost assignment of rows to distinct columns (rows <= columns), by
// shortest augmenting paths with potentials (the Hungarian method), and its
// repair after one column's costs change: the lower bound of the engine, each
// goal matched to its own box at the pushes a lone box needs.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace engine {

class Assignment {
public:
    /// A cost that stands for "cannot": above every sum of real costs (at most
    /// max_boxes pairs of fewer than 65,535 pushes).
    static constexpr std::int32_t impossible = 1 << 28;

    /// Sets the shape; every cost starts as impossible.
    void resize(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    /// Bytes of its tables.
    std::size_t bytes() const {
        return cost_.size() * sizeof(std::int32_t) +
               (u_.size() + v_.size() + dist_.size()) * sizeof(std::int64_t) +
               (col_of_.size() + row_of_.size() + prev_.size() + used_.size()) * sizeof(int);
    }
    std::int32_t& cost(int row, int col) { return cost_[static_cast<std::size_t>(row) * cols_ + col]; }
    std::int32_t cost(int row, int col) const { return cost_[static_cast<std::size_t>(row) * cols_ + col]; }

    /// Solves from scratch; returns the least total cost. A total of
    /// impossible or more means that no assignment avoids an impossible pair.
    std::int64_t solve();
    /// After the costs of column col changed (solve() done before): the new
    /// least total, with one augmenting path.
    std::int64_t repair(int col);
    std::int64_t total() const { return total_; }
    /// The column of each row, and the row of each column (-1 for none).
    int col_of(int row) const { return col_of_[row]; }
    int row_of(int col) const { return row_of_[col]; }

    /// Moves column from to place to, the columns between shifting by one
    /// towards from's place, their costs and the solved state with them.
    void move_column(int from, int to);

    /// The solved state, to be put back after a trial repair.
    struct Saved {
        std::vector<std::int64_t> u, v;
        std::vector<int> col_of, row_of;
        std::int64_t total = 0;
    };
    void save(Saved& s) const;
    void restore(const Saved& s);

private:
    void augment(int row);
    std::int64_t sum() const;

    int rows_ = 0, cols_ = 0;
    std::vector<std::int32_t> cost_;
    std::vector<std::int64_t> u_, v_;  // potentials: u[r] + v[c] <= cost(r, c)
    std::vector<int> col_of_, row_of_;
    std::vector<std::int64_t> dist_;
    std::vector<int> prev_, used_, settled_;
    std::int64_t total_ = 0;
};

}  // namespace engine
