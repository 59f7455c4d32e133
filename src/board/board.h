// The board: one shared picture of the warehouse for the whole run, and the
// analysis made once on the start position (dead squares, cell numbering).
//
// A cell index is 14 * row + column, row 0 at the top, 0 to 125. Neighbours
// are found by adding a step of `dir_offset`. Rows and columns are computed
// only where the grid's shape itself matters: the progress display, which
// draws the board row by row, and the puzzle reader, which finds the cells
// of the outermost ring.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

inline constexpr int board_cols = 14;
inline constexpr int board_rows = 9;
inline constexpr int board_cells = board_cols * board_rows;  // 126

/// Cell codes of `souko`. A box adds 2 to the code of its cell.
enum : int16_t {
    code_floor = 0,
    code_goal = 1,
    code_box = 2,
    code_box_on_goal = 3,
    code_wall = 4,
};

/// Free means a man or a box may enter: floor or empty goal.
constexpr bool is_free(int code) { return code == code_floor || code == code_goal; }
constexpr bool is_blocked(int code) { return code >= code_box && code <= code_wall; }
constexpr bool is_box(int code) { return code == code_box || code == code_box_on_goal; }

/// Entries kept on either side of the 126 cells of a cell-indexed array. The
/// routines step at most a few cells beyond a cell of the grid (the corridor
/// walk reads up to one column and two rows away), so with this margin every
/// such read stays inside the array, and for the board it reads a wall.
inline constexpr int cell_margin = 32;

/// 126 cell entries with `cell_margin` entries before and after them. Indexed
/// by cell index, margin included (-32 to 157).
template <typename T>
struct CellArray {
    std::array<T, board_cells + 2 * cell_margin> raw{};

    constexpr T& operator[](int cell) { return raw[cell + cell_margin]; }
    constexpr const T& operator[](int cell) const { return raw[cell + cell_margin]; }
    constexpr T* cells() { return raw.data() + cell_margin; }
    constexpr const T* cells() const { return raw.data() + cell_margin; }
    /// Sets the 126 cells to v and the margin to edge.
    constexpr void fill(T v, T edge) {
        raw.fill(edge);
        for (int i = 0; i < board_cells; ++i) (*this)[i] = v;
    }
};

/// The cells of the grid as one number, cell i its bit i, for the steps of
/// a walk over a set done in a few instructions.
__extension__ using CellBits = unsigned __int128;

/// A set of cells of the grid, one bit a cell: bit i % 64 of word i / 64.
struct CellSet {
    std::array<uint64_t, 2> bits{};

    static constexpr uint64_t high_word_cells = (uint64_t{1} << (board_cells - 64)) - 1;

    constexpr bool has(int cell) const { return (bits[cell >> 6] >> (cell & 63)) & 1u; }
    constexpr void add(int cell) { bits[cell >> 6] |= uint64_t{1} << (cell & 63); }
    constexpr void remove(int cell) { bits[cell >> 6] &= ~(uint64_t{1} << (cell & 63)); }
    constexpr bool empty() const { return (bits[0] | bits[1]) == 0; }
    /// How many cells the set holds.
    constexpr int size() const { return std::popcount(bits[0]) + std::popcount(bits[1]); }
    constexpr bool operator==(const CellSet& o) const {
        return ((bits[0] ^ o.bits[0]) | (bits[1] ^ o.bits[1])) == 0;
    }
    constexpr CellSet operator&(const CellSet& o) const {
        return {{bits[0] & o.bits[0], bits[1] & o.bits[1]}};
    }
    constexpr CellSet operator|(const CellSet& o) const {
        return {{bits[0] | o.bits[0], bits[1] | o.bits[1]}};
    }
    /// The cells of the grid outside the set.
    constexpr CellSet operator~() const { return {{~bits[0], ~bits[1] & high_word_cells}}; }

    /// The set as one number, and back.
    constexpr CellBits wide() const { return (CellBits{bits[1]} << 64) | bits[0]; }
    static constexpr CellSet of(CellBits b) {
        return {{static_cast<uint64_t>(b), static_cast<uint64_t>(b >> 64)}};
    }
    /// The cells of the grid, as a number.
    static constexpr CellBits grid = (CellBits{high_word_cells} << 64) | ~uint64_t{0};
    /// The cells one step of `dir_offset` away from a cell of b: index steps,
    /// so a step right from the last column lands on the next row as it does
    /// on the board. Steps off the grid are lost.
    static constexpr CellBits neighbours_of(CellBits b) {
        return ((b << 1) | (b >> 1) | (b << board_cols) | (b >> board_cols)) & grid;
    }
    /// The cells one step of `dir_offset` away from a cell of the set.
    constexpr CellSet neighbours() const { return of(neighbours_of(wide())); }
    /// The set with its neighbours.
    constexpr CellSet spread() const { return *this | neighbours(); }
    /// The set grown a step all round at a time into cells of through, for
    /// as long as it grows.
    constexpr CellSet grown_into(const CellSet& through) const {
        const CellBits into = through.wide();
        CellBits set = wide();
        for (;;) {
            const CellBits next = set | (neighbours_of(set) & into);
            if (next == set) return of(set);
            set = next;
        }
    }
    /// The same growth, stopped as soon as the set holds every cell of
    /// wanted: true then; false, with the whole grown set in grown, when it
    /// grows no more without.
    constexpr bool grows_to(const CellSet& through, const CellSet& wanted, CellSet& grown) const {
        const CellBits into = through.wide(), want = wanted.wide();
        CellBits set = wide();
        for (;;) {
            if ((set & want) == want) return true;
            const CellBits next = set | (neighbours_of(set) & into);
            if (next == set) {
                grown = of(set);
                return false;
            }
            set = next;
        }
    }

    /// Calls f with every cell of the set, in increasing order.
    template <typename F>
    constexpr void for_each(F f) const {
        for (int word = 0; word < 2; ++word)
            for (uint64_t rest = bits[word]; rest != 0; rest &= rest - 1)
                f(word * 64 + std::countr_zero(rest));
    }
    /// Calls f with the cells of the set in increasing order until it
    /// returns true; true when it did.
    template <typename F>
    constexpr bool any_of(F f) const {
        for (int word = 0; word < 2; ++word)
            for (uint64_t rest = bits[word]; rest != 0; rest &= rest - 1)
                if (f(word * 64 + std::countr_zero(rest))) return true;
        return false;
    }
};

/// Steps of the four directions: 0 up, 1 right, 2 down, 3 left.
inline constexpr std::array<int16_t, 4> dir_offset{-14, +1, +14, -1};

// ---------------------------------------------------------------------------
// Board model

/// The board's codes, read as `souko[c]` and written as `souko[c] = code`,
/// `souko[c] += 2` and so on, together with sets of the cells that hold a
/// box, that hold a box off goal, that are free and that are empty goals,
/// and of the cells whose code is out of range. Every write of a cell brings
/// the sets up to date, so they always describe the codes, however the codes
/// were written.
class Warehouse {
public:
    /// One cell of the board, as read and written through `souko[c]`.
    class Cell {
    public:
        constexpr Cell(Warehouse& board, int cell) : board_(board), cell_(cell) {}
        constexpr operator int16_t() const { return board_.codes_[cell_]; }
        constexpr Cell& operator=(int code) {
            board_.set(cell_, code);
            return *this;
        }
        constexpr Cell& operator=(const Cell& other) { return *this = static_cast<int16_t>(other); }
        constexpr Cell& operator+=(int step) { return *this = board_.codes_[cell_] + step; }
        constexpr Cell& operator-=(int step) { return *this = board_.codes_[cell_] - step; }

    private:
        Warehouse& board_;
        int cell_;
    };

    constexpr Cell operator[](int cell) { return Cell(*this, cell); }
    constexpr int16_t operator[](int cell) const { return codes_[cell]; }
    /// The 126 codes, for reading.
    constexpr const int16_t* cells() const { return codes_.cells(); }
    /// The codes with their margin, for reading.
    constexpr const auto& codes() const { return codes_.raw; }
    /// Sets the 126 cells to code and the margin to edge.
    constexpr void fill(int16_t code, int16_t edge) {
        codes_.fill(edge, edge);
        boxes_ = boxes_off_goal_ = free_ = empty_goals_ = odd_ = CellSet{};
        for (int i = 0; i < board_cells; ++i) set(i, code);
    }
    /// Moves a box from one cell to another: 2 off the code of from, 2 onto
    /// the code of to. Every push, every undo and every trial push of the
    /// deadlock test is this move.
    constexpr void move_box(int from, int to) {
        const int16_t was_from = codes_[from], was_to = codes_[to];
        if (!(is_box(was_from) && is_free(was_to) && from >= 0 && from < board_cells && to >= 0 &&
              to < board_cells)) {
            set(from, was_from - 2);
            set(to, was_to + 2);
            return;
        }
        // A box from a box cell onto a free one, the move of every push: both
        // codes stay in range, and each set changes in its two cells.
        codes_[from] = static_cast<int16_t>(was_from - 2);
        codes_[to] = static_cast<int16_t>(was_to + 2);
        const int fw = from >> 6, tw = to >> 6;
        const uint64_t fb = uint64_t{1} << (from & 63), tb = uint64_t{1} << (to & 63);
        boxes_.bits[fw] &= ~fb;
        boxes_.bits[tw] |= tb;
        boxes_off_goal_.bits[fw] &= ~fb;
        if (was_to == code_floor) boxes_off_goal_.bits[tw] |= tb;
        free_.bits[tw] &= ~tb;
        free_.bits[fw] |= fb;
        empty_goals_.bits[tw] &= ~tb;
        if (was_from == code_box_on_goal) empty_goals_.bits[fw] |= fb;
    }

    constexpr const CellSet& boxes() const { return boxes_; }
    constexpr const CellSet& boxes_off_goal() const { return boxes_off_goal_; }
    constexpr const CellSet& free_cells() const { return free_; }
    constexpr const CellSet& empty_goals() const { return empty_goals_; }
    /// True when every cell holds a code of 0 to 4.
    constexpr bool sound() const { return odd_.empty(); }
    /// True when every set holds exactly the cells that the codes give it.
    constexpr bool sets_agree() const {
        Warehouse fresh;
        for (int i = 0; i < board_cells; ++i) fresh.set(i, codes_[i]);
        return fresh.boxes_ == boxes_ && fresh.boxes_off_goal_ == boxes_off_goal_ && fresh.free_ == free_ &&
               fresh.empty_goals_ == empty_goals_ && fresh.odd_ == odd_;
    }

private:
    constexpr void set(int cell, int code) {
        const auto value = static_cast<int16_t>(code);
        codes_[cell] = value;
        if (cell < 0 || cell >= board_cells) return;
        const int word = cell >> 6;
        const uint64_t bit = uint64_t{1} << (cell & 63);
        const auto put = [word, bit](CellSet& set, bool in) {
            set.bits[word] = (set.bits[word] & ~bit) | (bit & (uint64_t{0} - uint64_t{in}));
        };
        put(boxes_, value == code_box || value == code_box_on_goal);
        put(boxes_off_goal_, value == code_box);
        put(free_, value == code_floor || value == code_goal);
        put(empty_goals_, value == code_goal);
        put(odd_, value < code_floor || value > code_wall);
    }

    CellArray<int16_t> codes_;
    CellSet boxes_, boxes_off_goal_, free_, empty_goals_, odd_;
};

/// The warehouse, one code per cell (0 floor, 1 goal, 2 box, 3 box on goal,
/// 4 wall). The man is not stored here; his cell keeps its floor or goal code.
/// The margin reads as wall.
extern Warehouse souko;
/// The man's cell.
extern int16_t man_n;
/// Boxes plus one for the man: the length of a position key.
extern int16_t piece_count;

/// Writes the cells of the board that hold a box (code 2 or 3) to cells, in
/// increasing order, and returns their count (at most 125).
int box_cells(int16_t* cells);

/// True when some cell of the board holds code 1, an empty goal: the answer
/// of mem_find(1, souko, 0, 126), four cells at a time.
bool has_empty_goal();

/// True when the board is in a state the search can stand on: as many boxes
/// as `piece_count` counts, man_cell free, and the sets in step with the
/// codes. Checked after every undo of a push and at every return of the push
/// deadlock test in a build that checks the board (`SOUKO_CHECK_BOARD`).
bool board_ok(int man_cell);

/// Whether this build checks the board: every debug build (no NDEBUG) and
/// the sanitizer build; a release build carries none of the checks.
#if !defined(NDEBUG) || defined(SOUKO_SANITIZE)
#define SOUKO_BOARD_CHECKS 1
#else
#define SOUKO_BOARD_CHECKS 0
#endif

/// In a build that checks the board, ends the process with a message on
/// standard error when `board_ok(man_cell)` fails; in a release build
/// nothing at all, the argument not even evaluated.
/// `SOUKO_CHECK_BOARD_AT_RETURN(man_cell)` does the same when the scope it
/// stands in is left, by whichever return.
#if SOUKO_BOARD_CHECKS
void board_check_failed_unless(bool ok, const char* file, int line);
#define SOUKO_CHECK_BOARD(man_cell) board_check_failed_unless(board_ok(man_cell), __FILE__, __LINE__)
struct BoardCheckAtReturn {
    int man_cell;
    const char* file;
    int line;
    ~BoardCheckAtReturn() { board_check_failed_unless(board_ok(man_cell), file, line); }
};
#define SOUKO_CHECK_BOARD_AT_RETURN(man_cell) \
    const BoardCheckAtReturn board_check_at_return { man_cell, __FILE__, __LINE__ }
#else
#define SOUKO_CHECK_BOARD(man_cell) ((void)0)
#define SOUKO_CHECK_BOARD_AT_RETURN(man_cell) ((void)0)
#endif

/// Puts the board and its analysis back into their start-up state: every
/// cell floor, the man on cell 0, no pieces, every cell live and unnumbered.
/// The reader starts every puzzle from it; tests and fuzz targets use it too.
void board_clear();

// ---------------------------------------------------------------------------
// Dead-square analysis and cell numbering

/// Codes of `dead_point`.
enum : int16_t {
    dead_live = 0,  ///< a lone box here can still be brought to a goal
    dead_wall = 4,
    dead_inner = 8,  ///< dead, no live neighbour
    dead_edge = 9,   ///< dead, next to a live cell, with a wall beyond it
};

/// Static classification of every cell; the margin reads as wall.
extern CellArray<int16_t> dead_point;
/// Numbers of the cells marked 0 or 9 in increasing cell order, 0 elsewhere:
/// the slot of the man's cell in the trie's root.
extern std::array<int16_t, board_cells> man_index;
/// Numbers of the live cells in increasing cell order, 0 elsewhere: the slot
/// of a box's cell in every other trie node.
extern std::array<int16_t, board_cells> item_index;
/// Count of cells numbered in `man_index`: the width of the root node.
extern int16_t man_cells;
/// Count of cells numbered in `item_index`: the width of every other node.
extern int16_t item_cells;

/// Marks every cell live, wall or dead by pulling a box back from every goal.
/// Borrows `step_mem` and `step_mem_count` as its walk stack. Returns 0, or 1
/// after its message pair when a far cell holds an impossible code.
int16_t check_dead_point();
/// Fills `man_index`, `item_index`, `man_cells` and `item_cells` from
/// `dead_point`. Always returns 0.
int16_t number_cells();
