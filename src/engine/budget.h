// The memory a search may take for its tables, counted as the tables grow.
// A table that would pass the limit does not grow: the search ends with
// "out of memory" instead of a failed allocation.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace engine {

class Budget {
public:
    explicit Budget(std::size_t limit) : limit_(limit) {}

    /// Takes bytes from the budget; false, and nothing taken, when they do
    /// not fit.
    bool take(std::size_t bytes) {
        if (bytes > limit_ - used_) return false;
        used_ += bytes;
        if (used_ > peak_) peak_ = used_;
        return true;
    }
    void give(std::size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
    std::size_t used() const { return used_; }
    std::size_t peak() const { return peak_; }
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
    std::size_t peak_ = 0;
};

/// An array of T that grows within a budget, in chunks that never move once
/// made, so that growing copies nothing and a full budget leaves what is
/// stored intact.
template <class T, std::size_t ChunkBits = 16>
class ChunkedArray {
public:
    static constexpr std::size_t chunk = std::size_t{1} << ChunkBits;

    explicit ChunkedArray(Budget& budget) : budget_(&budget) {}
    ~ChunkedArray() { budget_->give(bytes()); }
    ChunkedArray(const ChunkedArray&) = delete;
    ChunkedArray& operator=(const ChunkedArray&) = delete;

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return chunks_[i >> ChunkBits][i & (chunk - 1)]; }
    const T& operator[](std::size_t i) const { return chunks_[i >> ChunkBits][i & (chunk - 1)]; }

    /// Room for one more; false when the budget has none.
    bool grow() {
        if (size_ < chunks_.size() * chunk) return true;
        const std::size_t need = chunk * sizeof(T) + sizeof(void*);
        if (!budget_->take(need)) return false;
        T* block = new (std::nothrow) T[chunk];
        if (block == nullptr) {
            budget_->give(need);
            return false;
        }
        chunks_.emplace_back(block);
        return true;
    }
    /// Appends; the caller has made room with grow().
    std::size_t push_back(const T& value) {
        (*this)[size_] = value;
        return size_++;
    }
    void pop_back() { --size_; }
    T& back() { return (*this)[size_ - 1]; }
    bool empty() const { return size_ == 0; }
    std::size_t bytes() const { return chunks_.size() * (chunk * sizeof(T) + sizeof(void*)); }

private:
    Budget* budget_;
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace engine
