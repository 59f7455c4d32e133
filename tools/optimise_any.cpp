#include "optimise_any.h"

#include <algorithm>
#include <map>
#include <vector>

namespace opt {

namespace {

using tools::Board;
using tools::MoveList;

/// The cells a step in each direction takes: 0 up, 1 right, 2 down, 3 left.
struct Steps {
    int d[4];
    explicit Steps(const Board& b) : d{-b.width, 1, b.width, -1} {}
};

bool on(const Board& b, int cell) { return cell >= 0 && cell < b.cells(); }
bool free_cell(const Board& b, const std::vector<std::uint8_t>& box, int cell) {
    return on(b, cell) && b.codes[cell] != code_wall && !box[cell];
}

/// A shortest walk of the man from `from` to `to` over free cells, appended
/// to moves; false when there is none.
bool append_walk(const Board& b, const Steps& s, const std::vector<std::uint8_t>& box, int from, int to,
                 MoveList& moves) {
    if (from == to) return true;
    std::vector<std::int8_t> came(static_cast<std::size_t>(b.cells()), -1);  // the step into a cell
    std::vector<int> queue{from};
    came[from] = 4;
    for (std::size_t head = 0; head < queue.size() && came[to] < 0; ++head) {
        const int c = queue[head];
        for (int d = 0; d < 4; ++d) {
            const int n = c + s.d[d];
            if (free_cell(b, box, n) && came[n] < 0) {
                came[n] = static_cast<std::int8_t>(d);
                queue.push_back(n);
            }
        }
    }
    if (came[to] < 0) return false;
    const std::size_t at = moves.size();
    for (int c = to; c != from; c -= s.d[came[c]]) moves.push_back(static_cast<std::uint8_t>(came[c]));
    std::reverse(moves.begin() + static_cast<std::ptrdiff_t>(at), moves.end());
    return true;
}

/// The lowest cell the man can walk to: with the boxes it tells positions
/// apart the way the pushes that can follow do.
int region_mark(const Board& b, const Steps& s, const std::vector<std::uint8_t>& box, int man) {
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(b.cells()), 0);
    std::vector<int> todo{man};
    seen[man] = 1;
    int lowest = man;
    while (!todo.empty()) {
        const int c = todo.back();
        todo.pop_back();
        lowest = std::min(lowest, c);
        for (int d = 0; d < 4; ++d) {
            const int n = c + s.d[d];
            if (free_cell(b, box, n) && !seen[n]) {
                seen[n] = 1;
                todo.push_back(n);
            }
        }
    }
    return lowest;
}

struct Push {
    int box;  ///< its cell before the push
    int dir;
};

/// A position as a key: the box cells in increasing order, then the man's
/// region mark.
using Key = std::vector<int>;

Key key_of(const std::vector<std::uint8_t>& box, int mark) {
    Key k;
    for (int c = 0; c < static_cast<int>(box.size()); ++c)
        if (box[c]) k.push_back(c);
    k.push_back(mark);
    return k;
}

std::vector<std::uint8_t> boxes_of(const Board& b) {
    std::vector<std::uint8_t> box(static_cast<std::size_t>(b.cells()), 0);
    for (int c = 0; c < b.cells(); ++c) box[c] = is_box(b.codes[c]);
    return box;
}

}  // namespace

AnyReport shorten_any(const Board& board, const MoveList& moves) {
    AnyReport r;
    r.moves = moves;
    const tools::Replay in = tools::replay(board, moves);
    r.moves_in = r.moves_out = in.moves;
    r.pushes_in = r.pushes_out = in.pushes;
    if (!in.illegal.empty()) return r;

    const Steps s(board);
    // The pushes, and the position before each and at the end.
    std::vector<std::uint8_t> box = boxes_of(board);
    int man = board.man;
    std::vector<Push> pushes;
    std::vector<Key> positions{key_of(box, region_mark(board, s, box, man))};
    for (const std::uint8_t m : moves) {
        const int d = m & 3, to = man + s.d[d];
        if (box[to]) {
            pushes.push_back({to, d});
            box[to] = 0;
            box[to + s.d[d]] = 1;
            man = to;
            positions.push_back(key_of(box, region_mark(board, s, box, man)));
        } else {
            man = to;
        }
    }
    // From each position on, the pushes after its last coming back.
    std::map<Key, std::size_t> last;
    for (std::size_t k = 0; k < positions.size(); ++k) last[positions[k]] = k;
    std::vector<Push> kept;
    for (std::size_t k = last[positions[0]]; k < pushes.size(); k = last[positions[k + 1]])
        kept.push_back(pushes[k]);

    // The pushes again, each after a shortest walk.
    box = boxes_of(board);
    man = board.man;
    MoveList out;
    for (const Push& p : kept) {
        if (!append_walk(board, s, box, man, p.box - s.d[p.dir], out)) return r;
        out.push_back(static_cast<std::uint8_t>(p.dir));
        box[p.box] = 0;
        box[p.box + s.d[p.dir]] = 1;
        man = p.box;
    }
    const tools::Replay done = tools::replay(board, out);
    if (!done.solved() || done.moves > r.moves_in || done.pushes > r.pushes_in) return r;
    r.moves = std::move(out);
    r.moves_out = done.moves;
    r.pushes_out = done.pushes;
    return r;
}

}  // namespace opt
