// The block scan: the layout rules replayed over bit masks of the four bytes
// they care about (LF, FF, CR, TAB), 64 bytes at a time, and over threads;
// rows of cells by their own rule, but for lines of plain bytes, whose rows
// of cells are those of bytes.
#include "layout/scan.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "input/input.h"
#include "input/workers.h"
#include "layout/layout.h"
#include "state/state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SCAN_X86 1
#else
#define SCAN_X86 0
#endif

namespace {

// Ends the line in progress; the next one begins at `next_offset`. False
// when that line begins a block and `on_block` asked to stop there.
bool end_line_plain(ScanState* s, int64_t next_offset,
                    const BlockSink& on_block) {
  s->line++;
  s->column = 0;
  if (s->line % BUFFER_LINES != 0 || !on_block ||
      on_block(s->line, next_offset))
    return true;
  s->offset = next_offset;
  return false;
}

// Window masks: bit i stands for byte i of a window of 64 bytes.
struct Masks {
  uint64_t ends;  // LF and FF: consumed, and the line ends
  uint64_t cr;    // consumed, nothing else
  uint64_t tabs;
};

constexpr int WINDOW = 64;

// The count at a checkpoint of a scan: lines from where the count began,
// the column, and the offset of the next byte.
struct Checkpoint {
  int64_t line;
  int column;
  size_t at;
};

// Inlined everywhere, so that in the vector loops they use their
// instructions.
#define SCAN_INLINE inline __attribute__((always_inline))

SCAN_INLINE int popcount(uint64_t x) { return __builtin_popcountll(x); }
SCAN_INLINE int leading_zeros(uint64_t x) {
  return x ? __builtin_clzll(x) : 64;  // one instruction with lzcnt
}

// Choices made by conditional moves: a branch on the bytes would be taken
// one window in four at random, and mispredicted as often.
#if SCAN_X86
// c ? a : b.
SCAN_INLINE int pick(uint64_t c, int a, int b) {
  asm("test %[c], %[c]\n\tcmovnz %[a], %[b]"
      : [b] "+r"(b)
      : [c] "r"(c), [a] "r"(a)
      : "cc");
  return b;
}
// x < r ? a : b.
SCAN_INLINE int pick_below(int x, int r, int a, int b) {
  asm("cmp %[r], %[x]\n\tcmovl %[a], %[b]"
      : [b] "+r"(b)
      : [x] "r"(x), [r] "r"(r), [a] "r"(a)
      : "cc");
  return b;
}
// x > width ? x - width : x.
SCAN_INLINE int wrapped(int x, int width) {
  int less = x - width;
  asm("cmp %[w], %[x]\n\tcmovg %[l], %[x]"
      : [x] "+r"(x)
      : [w] "r"(width), [l] "r"(less)
      : "cc");
  return x;
}
#else
SCAN_INLINE int pick(uint64_t c, int a, int b) { return c ? a : b; }
SCAN_INLINE int pick_below(int x, int r, int a, int b) { return x < r ? a : b; }
SCAN_INLINE int wrapped(int x, int width) { return x > width ? x - width : x; }
#endif

// The rules over a whole window, from `*column`: the lines it ends, and the
// column after it. A stretch of bytes between two line ends and with no tab
// fills fewer than 64 columns, and rows have 64 or more (narrower ones are
// scanned byte by byte), so such a stretch never wraps; only the row in
// progress at the window's start, or at a tab, can, and only once in a
// stretch: at most 63 columns come to a column of at most the width.

// A window without a tab: its characters before the first line end go to
// the row in progress; the column after it is the characters after its
// last line end, or, with none, that row's.
SCAN_INLINE int window_without_tabs(const Masks& m, int width, int* column) {
  // ~ends & (ends - 1): the bytes below the first line end, all 64 with none.
  int total = *column + popcount(~m.cr & ~m.ends & (m.ends - 1));
  int wrap = total > width;
  // The bytes above the last line end: `zeros` of them, none a line end.
  int zeros = leading_zeros(m.ends);
  int after = zeros - popcount(m.cr & ~(~uint64_t{0} >> (zeros & 63)));
  *column = pick(m.ends, after, wrapped(total, width));
  return popcount(m.ends) + wrap;
}

// The column at the stop at bit `at` of a window, from `col` after the stop
// before, whose characters (the bits of `chars`) end at *done: the row
// wraps once when the characters between go past its width, which *lines
// counts. *done moves past the stop.
SCAN_INLINE int column_at_stop(uint64_t chars, int at, int col, int width,
                               int* done, int* lines) {
  int below = popcount(chars & ((uint64_t{1} << at) - 1));
  int x = col + below - *done;
  *done = below + 1;
  *lines += x > width;
  return wrapped(x, width);
}

// The window's lines, and into *column the column after its characters past
// its last stop (from `col` there), where the row may wrap once more.
SCAN_INLINE int after_last_stop(uint64_t chars, int col, int done, int width,
                                int lines, int* column) {
  int x = col + popcount(chars) - done;
  *column = wrapped(x, width);
  return lines + (x > width);
}

// A window with tabs: stretch by stretch between the line ends and tabs, in
// order. A tab on a full row is swallowed; one at or past the column
// `last_stop` (the last multiple of 8 from which a tab stays in the row)
// ends the row.
SCAN_INLINE int window_with_tabs(const Masks& m, int width, int* column) {
  const uint64_t chars = ~m.cr;
  const int last_stop = (width - 1) & ~7;
  int col = *column, lines = 0;
  int done = 0;  // bits of `chars` below the byte after the last stop
  for (uint64_t stops = m.ends | m.tabs; stops; stops &= stops - 1) {
    int at = __builtin_ctzll(stops);
    int x = column_at_stop(chars, at, col, width, &done, &lines);
    uint64_t line_end = (m.ends >> at) & 1;
    int tab_ends = (x >= last_stop) & (x < width);
    lines += static_cast<int>(line_end) | tab_ends;
    int tab = pick_below(x, last_stop, (x | 7) + 1,
                         width & -static_cast<int>(x == width));
    col = pick(line_end, 0, tab);
  }
  return after_last_stop(chars, col, done, width, lines, column);
}

// window_with_tabs with fewer steps at each stop, or -1 when the window
// holds a tab on a row that characters filled (it is swallowed), which it
// leaves to window_with_tabs. A tab takes the row on to (x | 7) + 1; that
// reaches the width just when the tab ends the row, from a column below it.
SCAN_INLINE int window_with_tabs_short(const Masks& m, int width, int* column) {
  const uint64_t chars = ~m.cr;
  int col = *column, lines = 0;
  int done = 0;  // bits of `chars` below the byte after the last stop
  uint64_t swallowed = 0;
  for (uint64_t stops = m.ends | m.tabs; stops; stops &= stops - 1) {
    int at = __builtin_ctzll(stops);
    int x = column_at_stop(chars, at, col, width, &done, &lines);
    int end = static_cast<int>((m.ends >> at) & 1);
    swallowed |= static_cast<uint64_t>((x == width) & (end ^ 1));
    int tab = (x | 7) + 1;
    int row_ends = end | (tab >= width);
    lines += row_ends;
    col = tab & (row_ends - 1);
  }
  if (swallowed) return -1;
  return after_last_stop(chars, col, done, width, lines, column);
}

// Walks the window at p (file offset `at`) byte by byte from (line, column)
// into *s: where a block begins in it. False when on_block asked to stop.
__attribute__((noinline)) bool walk_window(ScanState* s, const unsigned char* p,
                                           size_t n, int64_t line, int column,
                                           int64_t at,
                                           const BlockSink& on_block) {
  *s = {line, at, column};
  return scan_bytes_plain(s, p, n, on_block);
}

// The rules over bytes [p, p + n) from *s, window by window, the count held
// in members that stay in registers: a loop per vector width feeds it the
// masks of each window in turn, then ends it. A window in which a block
// begins is walked byte by byte, to find where; with no on_block there is
// none to find. So are the last bytes, that fill no window. With `marks`,
// the count is kept there every `step` bytes (a multiple of 64) from p on.
class Windows {
 public:
  SCAN_INLINE Windows(ScanState* s, const BlockSink& on_block,
                      Checkpoint* marks, size_t step)
      : s_(s),
        on_block_(on_block),
        offset_(s->offset),
        line_(s->line),
        column_(s->column),
        next_block_(on_block ? (line_ / BUFFER_LINES + 1) * BUFFER_LINES
                             : INT64_MAX),
        marks_(marks),
        mark_(marks ? 0 : SIZE_MAX),
        step_(step) {}

  // The window of bytes [i, i + 64) of p, whose masks are `m`. False when
  // on_block asked to stop there: *s is then the block's start.
  SCAN_INLINE bool take(const Masks& m, const unsigned char* p, size_t i) {
    if (i == mark_) keep(i);
    int col = column_;
    int lines;
    if (!m.tabs) [[likely]]
      lines = window_without_tabs(m, width_, &col);
    else if ((lines = window_with_tabs_short(m, width_, &col)) < 0)
      lines = window_with_tabs(m, width_, &col);
    if (line_ + lines < next_block_) [[likely]] {
      line_ += lines;
      column_ = col;
      return true;
    }
    if (!walk_window(s_, p + i, WINDOW, line_, column_, at(i), on_block_))
      return false;
    line_ = s_->line;
    column_ = s_->column;
    next_block_ = (line_ / BUFFER_LINES + 1) * BUFFER_LINES;
    return true;
  }

  // The bytes [i, n) of p, fewer than a window, after the windows.
  SCAN_INLINE bool end(const unsigned char* p, size_t i, size_t n) {
    if (i == mark_ && i < n) keep(i);
    if (i < n)
      return walk_window(s_, p + i, n - i, line_, column_, at(i), on_block_);
    *s_ = {line_, at(n), column_};
    return true;
  }

 private:
  SCAN_INLINE int64_t at(size_t i) const {
    return offset_ + static_cast<int64_t>(i);
  }
  SCAN_INLINE void keep(size_t i) {
    *marks_++ = {line_, column_, static_cast<size_t>(at(i))};
    mark_ += step_;
  }

  ScanState* const s_;
  const BlockSink& on_block_;
  const int width_ = row_width;
  const int64_t offset_;
  int64_t line_;
  int column_;
  int64_t next_block_;
  Checkpoint* marks_;
  size_t mark_;  // where the next checkpoint is kept
  const size_t step_;
};

// The loop of one vector width: a macro, since the masks are inlined only
// into a function compiled for their instructions, so each width's loop
// is written out in its own.
#define SCAN_WINDOWS(Vector)                                     \
  Windows windows(s, on_block, marks, step);                     \
  size_t i = 0;                                                  \
  for (; i + WINDOW <= n; i += WINDOW)                           \
    if (!windows.take(Vector::masks(p + i), p, i)) return false; \
  return windows.end(p, i, n)

// Rows whose width is a multiple of 8 end at a tab stop. A line's rows then
// follow from its cells counted from its first row's start as if that row
// went on: a cell for each character, a tab on to the next multiple of 8;
// the line takes ceil(cells / width) rows, one at least. That count leaves
// the rules only where a stop meets a row's end: a tab after characters
// that filled a row is swallowed, and a line end just after a tab that
// filled a row ends an empty one. So between two such places a stop needs
// no wrap, only its cells before it: the stops of a stretch of bytes are
// listed, window by window, and counted in one loop with no branch on the
// bytes. A stop whose cells before it fill whole rows leaves the loop for
// the rules of a row's end, and a line in which a block begins is walked
// by the rules.

// Bytes listed and counted at a time: their stops' offsets fit 16 bits.
constexpr size_t STRETCH_BYTES = 4096;
// A window's stops are listed 4 at a time, with no branch on how many there
// are up to 4, or 32 at a time: the list may be written that far past its
// end.
constexpr size_t LIST_SLACK = 64;

// 64 for 0. In assembly on x86, where the compiler would otherwise branch
// on the 0: `rep bsf` is tzcnt where the processor has it, and bsf, which
// leaves 64 as it was for 0, where it has not.
SCAN_INLINE int trailing_zeros(uint64_t x) {
#if SCAN_X86
  uint64_t r = 64;
  asm("rep bsf %1, %0" : "+r"(r) : "r"(x) : "cc");
  return static_cast<int>(r);
#else
  return x ? __builtin_ctzll(x) : 64;
#endif
}

// What a stop does, by the low 4 bits of its byte (TAB 9, LF 10, FF 12,
// CR 13): the cells after it are (cells before + add) & keep; a line end
// is -1 in `end`. In one table, so that one register points at all three.
struct StopRules {
  int add[16], keep[16], end[16];
};
alignas(64) constexpr StopRules STOP_RULES = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, ~7, 0, -1, 0, -1, -1, -1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0}};

// The count between two stops: the cells of the row in progress after the
// last one (from the row's start, as if it went on), the offset after it,
// the display lines left before the next block begins, and whether a tab
// was met.
struct Tally {
  int cells;
  int next;
  int left;
  int tabs;
};

// The count's division by the row width, by a multiplication. For any x a
// stretch reaches, the high half of (x + width - 1) * `ceil` is
// ceil(x / width), and its low half is at least what it is for x = 0
// exactly where x is a multiple of the width. So the product with its
// halves swapped is `whole` or more exactly where x is a multiple of the
// width more than 0: x = 0 alone has that low half with a high half of 0.
struct Divisor {
  explicit Divisor(int width)
      : ceil(((uint64_t{1} << 32) + width - 1) / width),
        whole(uint64_t{static_cast<uint32_t>(uint64_t(width - 1) * ceil)}
                  << 32 |
              1) {}
  uint64_t ceil;  // ceil(2^32 / width)
  uint64_t whole;
};

// Counts the stops [at, end) of the stretch at q into *t, up to the first
// one at a row's end (its cells before it fill whole rows) or whose line
// end reaches the next block; returns it (`end` when there is none), not
// counted.
SCAN_INLINE const uint16_t* tally_stops(const uint16_t* at, const uint16_t* end,
                                        const unsigned char* q, int width,
                                        const Divisor& divisor, Tally* t) {
  // x, the cells before a stop, goes on to the next stop's as
  // ((x + add) & keep) plus the characters between the two: a chain of
  // three steps from stop to stop, where the next stop's offset is read
  // ahead. The list has an entry past its end for the last one to read,
  // and what that step adds is taken back at the end: x less the offset
  // of the stop it stands at is the cells after the last stop counted
  // less the offset after it.
  const uint16_t* const first = at;
  int x = t->cells + (*at - t->next), left = t->left, tabs = t->tabs;
  for (; at < end; at++) {
    int pos = at[0];
    unsigned c = q[pos] & 15;
    uint64_t product =
        uint64_t{static_cast<uint32_t>(x + width - 1)} * divisor.ceil;
    int rows = static_cast<int>(product >> 32);  // ceil(x / width)
    int lines = rows + (static_cast<unsigned>(rows) < 1u);
    int after = left - (lines & STOP_RULES.end[c]);
    bool whole = std::rotr(product, 32) >= divisor.whole;
    if (whole | (after <= 0)) [[unlikely]]
      break;
    int add = STOP_RULES.add[c];
    x = ((x + add) & STOP_RULES.keep[c]) + (at[1] - pos - 1);
    tabs |= add;
    left = after;
  }
  int next = at == first ? t->next : at[-1] + 1;
  *t = {x - *at + next, next, left, tabs};
  return at;
}

// The stops of a window of 64 bytes (tabs, line ends, CRs), from bit 0 up,
// as offsets from `base`, at *out on; returns how many.
SCAN_INLINE int list_stops(const Masks& m, uint32_t base, uint16_t* out) {
  uint64_t bits = m.ends | m.tabs | m.cr;
  int count = popcount(bits);
  for (int k = 0; k < 4; k++) {
    out[k] = static_cast<uint16_t>(base + trailing_zeros(bits));
    bits &= bits - 1;
  }
  for (int k = 4; k < count; k++) {
    out[k] = static_cast<uint16_t>(base + trailing_zeros(bits));
    bits &= bits - 1;
  }
  return count;
}

// The rules over bytes [p, p + n) from *s by stops, stretch by stretch: a
// loop per vector width lists each stretch's stops, window by window, then
// counts them. With `marks`, the count is kept at a stretch's start, every
// `step` bytes or more (stretches are then `step` long, within 1 to 4 kB),
// and *kept is how many.
class Stops {
 public:
  SCAN_INLINE Stops(ScanState* s, const BlockSink& on_block, Checkpoint* marks,
                    size_t step)
      : s_(s),
        on_block_(on_block),
        offset_(s->offset),
        line_(s->line),
        column_(s->column),
        marks_(marks),
        first_mark_(marks),
        step_(step),
        stretch_(marks ? std::clamp<size_t>(step, 1024, STRETCH_BYTES) / 64 * 64
                       : STRETCH_BYTES),
        divisor_(row_width) {}

  SCAN_INLINE size_t stretch() const { return stretch_; }

  // Starts the stretch at byte `from` of p.
  SCAN_INLINE void begin(size_t from) {
    from_ = from;
    listed_ = 0;
    if (marks_ && at(from) >= next_mark_) {
      *marks_++ = {line_, column_, static_cast<size_t>(at(from))};
      next_mark_ = at(from) + static_cast<int64_t>(step_);
    }
  }

  // Where the stops of the window at byte i of p are listed, and their
  // offset from the stretch's start.
  SCAN_INLINE uint16_t* out() { return at_ + listed_; }
  SCAN_INLINE uint32_t base(size_t i) const {
    return static_cast<uint32_t>(i - from_);
  }
  SCAN_INLINE void listed(int count) { listed_ += static_cast<size_t>(count); }

  // Counts the stretch [from_, to) of p. False when on_block asked to stop:
  // *s_ is then the block's start. Out of line, so that the loop over the
  // stops has the registers to itself.
  __attribute__((noinline)) bool count(const unsigned char* p, size_t to) {
    const unsigned char* q = p + from_;
    const uint16_t* stop = at_;
    const uint16_t* const last = at_ + listed_;
    at_[listed_] = 0;  // the entry past the end that tally_stops reads
    ref_ = 0;
    ref_column_ = column_;
    ref_stop_ = at_;
    ref_left_ = lines_left();
    swallowed_ = nullptr;
    Tally t{column_, 0, ref_left_, 0};
    for (;;) {
      stop = tally_stops(stop, last, q, row_width, divisor_, &t);
      if (stop == last) break;
      if (!odd_stop(q, stop, &t)) return false;
      stop++;
    }
    by_windows_ = t.tabs == 0;
    // The bytes after the last stop are characters. The row in progress
    // is the last one they reach, or the one after a row a tab ended.
    int x = t.cells + static_cast<int>(to - from_) - t.next;
    int rows = (x + row_width - 1) / row_width;
    bool by_tab = x > 0 && rows * row_width == x &&
                  after_tab(q, last, static_cast<int>(to - from_));
    int begun = by_tab ? rows : std::max(rows - 1, 0);
    if (begun < t.left) [[likely]] {
      line_ += ref_left_ - t.left + begun;
      column_ = by_tab ? 0 : x - begun * row_width;
      return true;
    }
    if (!walk(q, last, to - from_, &t)) return false;
    column_ = t.cells;
    return true;
  }

  // A stretch with no tab in the stretch before it is counted window by
  // window, which takes such windows in fewer steps: *state is the count at
  // its start, to be given back to resume().
  SCAN_INLINE bool by_windows() const { return by_windows_; }
  SCAN_INLINE ScanState state() const { return {line_, at(from_), column_}; }
  SCAN_INLINE void resume(const ScanState& state, bool tabs) {
    line_ = state.line;
    column_ = state.column;
    by_windows_ = !tabs;
  }

  // After the last stretch: the count at byte n.
  SCAN_INLINE void end(size_t n, size_t* kept) {
    *s_ = {line_, at(n), column_};
    if (kept) *kept = static_cast<size_t>(marks_ - first_mark_);
  }

 private:
  SCAN_INLINE int64_t at(size_t i) const {
    return offset_ + static_cast<int64_t>(i);
  }
  // Display lines from line_ to the next block's first, or with no
  // on_block more than a stretch can count.
  SCAN_INLINE int lines_left() const {
    return on_block_ ? static_cast<int>(BUFFER_LINES - line_ % BUFFER_LINES)
                     : 1 << 30;
  }

  // True when the row in progress before byte `pos` of the stretch at q is
  // empty after one that a tab ended: the stops listed before `stop` reach
  // back from pos, with CRs alone, to a tab that was not swallowed. Only
  // asked where the cells there fill whole rows, so that such a tab ended
  // a row or was swallowed.
  bool after_tab(const unsigned char* q, const uint16_t* stop, int pos) const {
    for (const uint16_t* k = stop; k > ref_stop_ && k[-1] == pos - 1; k--) {
      pos--;
      if (q[pos] == '\t') return k - 1 != swallowed_;
      if (q[pos] != '\r') return false;
    }
    return false;
  }

  // The stop the tally left, at a row's end or at a block, counted by the
  // rules there: a tab on a row that characters filled is swallowed, a line
  // end just after a tab that filled a row ends an empty one, and a line
  // end that reaches the next block begins it, or, when the block begins
  // in the line's rows, has the line walked.
  __attribute__((noinline)) bool odd_stop(const unsigned char* q,
                                          const uint16_t* stop, Tally* t) {
    const int pos = *stop;
    const unsigned c = q[pos];
    const int x = t->cells + pos - t->next;
    const int rows = (x + row_width - 1) / row_width;
    const bool by_tab =
        x > 0 && rows * row_width == x && after_tab(q, stop, pos);
    int cells = x;
    if (c == '\t') {
      if (x > 0 && rows * row_width == x && !by_tab)
        swallowed_ = stop;
      else
        cells = (x + 8) & ~7;
    } else if (c == '\n' || c == '\f') {
      int lines = std::max(rows, 1) + by_tab;
      if (lines > t->left) return walk(q, stop, pos + 1u, t);
      cells = 0;
      if (lines == t->left) {  // the next line is the block's first
        int64_t line = line_ + ref_left_;
        int64_t offset = at(from_ + static_cast<size_t>(pos) + 1);
        if (!on_block_(line, offset)) {
          *s_ = {line, offset, 0};
          return false;
        }
        rebase(stop, static_cast<size_t>(pos) + 1, line, 0, t);
        return true;
      }
      t->left -= lines;
    }
    t->cells = cells;
    t->next = pos + 1;
    return true;
  }

  // The count known by the rules at byte `to` of the stretch, just after
  // `stop`: the line and the column there.
  SCAN_INLINE void rebase(const uint16_t* stop, size_t to, int64_t line,
                          int column, Tally* t) {
    line_ = line;
    ref_ = to;
    ref_column_ = column;
    ref_stop_ = stop + 1;
    ref_left_ = lines_left();
    *t = {column, static_cast<int>(to), ref_left_, t->tabs};
  }

  // Walks by the rules the line in progress at `stop` from its start (just
  // after the last line end listed before it, or where the count was last
  // known by the rules) through byte `to` - 1 of the stretch at q, where
  // *t is the count at `stop`. Then *t is the rules' count at `to`, and
  // line_ its display line.
  __attribute__((noinline)) bool walk(const unsigned char* q,
                                      const uint16_t* stop, size_t to,
                                      Tally* t) {
    size_t from = ref_;
    int column = ref_column_;
    for (const uint16_t* k = stop; k > ref_stop_; k--) {
      unsigned c = q[k[-1]];
      if (c == '\n' || c == '\f') {
        from = k[-1] + 1u;
        column = 0;
        break;
      }
    }
    ScanState s{line_ + ref_left_ - t->left, at(from_ + from), column};
    if (!scan_bytes_plain(&s, q + from, to - from, on_block_)) {
      *s_ = s;
      return false;
    }
    rebase(stop, to, s.line, s.column, t);
    return true;
  }

  ScanState* const s_;
  const BlockSink& on_block_;
  const int64_t offset_;
  int64_t line_;  // the display line in progress at the stretch's start,
                  // or where a walk ended
  int column_;
  Checkpoint* marks_;
  Checkpoint* const first_mark_;
  const size_t step_;
  int64_t next_mark_ = INT64_MIN;  // the first stretch keeps one
  const size_t stretch_;
  const Divisor divisor_;
  size_t from_ = 0;  // the stretch's first byte in p
  size_t listed_ = 0;
  // Where the stretch's count was last known by the rules (its start, or
  // where a walk ended), that count's column, and the first stop after it.
  size_t ref_ = 0;
  int ref_column_ = 0;
  const uint16_t* ref_stop_ = nullptr;
  int ref_left_ = 0;  // lines_left() there
  // The last tab swallowed in the stretch.
  const uint16_t* swallowed_ = nullptr;
  bool by_windows_ = true;

 public:
  uint16_t at_[STRETCH_BYTES + LIST_SLACK];
};

// How far ahead of the window being listed its bytes are asked for: from a
// mapped file they come from memory, and a window at a time the listing
// would wait for each of them.
constexpr size_t PREFETCH_AHEAD = 4096;

// The same loop by stops. The last bytes, that fill no window, are listed
// from a copy padded with bytes that stop nothing. A stretch after one with
// no tab is counted window by window.
#define SCAN_STOPS(Vector)                                           \
  Stops stops(s, on_block, marks, step);                             \
  for (size_t from = 0; from < n; from += stops.stretch()) {         \
    size_t to = std::min(n, from + stops.stretch());                 \
    stops.begin(from);                                               \
    size_t i = from;                                                 \
    if (stops.by_windows()) {                                        \
      ScanState state = stops.state();                               \
      Windows windows(&state, on_block, nullptr, 0);                 \
      uint64_t tabs = 0;                                             \
      for (; i + WINDOW <= to; i += WINDOW) {                        \
        __builtin_prefetch(p + i + PREFETCH_AHEAD);                  \
        Masks m = Vector::masks(p + i);                              \
        tabs |= m.tabs;                                              \
        if (!windows.take(m, p + from, i - from)) {                  \
          *s = state;                                                \
          return false;                                              \
        }                                                            \
      }                                                              \
      if (!windows.end(p + from, i - from, to - from)) {             \
        *s = state;                                                  \
        return false;                                                \
      }                                                              \
      stops.resume(state, tabs != 0);                                \
      continue;                                                      \
    }                                                                \
    for (; i + WINDOW <= to; i += WINDOW) {                          \
      __builtin_prefetch(p + i + PREFETCH_AHEAD);                    \
      stops.listed(Vector::list(p + i, stops.base(i), stops.out())); \
    }                                                                \
    if (i < to) {                                                    \
      alignas(64) unsigned char rest[WINDOW] = {};                   \
      std::memcpy(rest, p + i, to - i);                              \
      stops.listed(Vector::list(rest, stops.base(i), stops.out()));  \
    }                                                                \
    if (!stops.count(p, to)) return false;                           \
  }                                                                  \
  stops.end(n, kept);                                                \
  return true

#if SCAN_X86
inline uint64_t movemask16(__m128i v) {
  return static_cast<uint32_t>(_mm_movemask_epi8(v));
}

struct Sse2 {
  SCAN_INLINE static Masks masks(const unsigned char* p) {
    const __m128i lf = _mm_set1_epi8('\n'), ff = _mm_set1_epi8('\f');
    const __m128i cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t');
    Masks m{0, 0, 0};
    for (int k = 0; k < 4; k++) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, ff));
      m.ends |= movemask16(ends) << (16 * k);
      m.cr |= movemask16(_mm_cmpeq_epi8(v, cr)) << (16 * k);
      m.tabs |= movemask16(_mm_cmpeq_epi8(v, tab)) << (16 * k);
    }
    return m;
  }
  SCAN_INLINE static int list(const unsigned char* p, uint32_t base,
                              uint16_t* out) {
    return list_stops(masks(p), base, out);
  }
};

#define SCAN_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2,lzcnt")))
#define SCAN_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx2,popcnt,bmi,bmi2,lzcnt")))

struct Avx2 {
  SCAN_AVX2 SCAN_INLINE static uint64_t bits(__m256i low, __m256i high) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
  }
  SCAN_AVX2 SCAN_INLINE static Masks masks(const unsigned char* p) {
    const __m256i lf = _mm256_set1_epi8('\n'), ff = _mm256_set1_epi8('\f');
    const __m256i cr = _mm256_set1_epi8('\r'), tab = _mm256_set1_epi8('\t');
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return {bits(_mm256_or_si256(_mm256_cmpeq_epi8(low, lf),
                                 _mm256_cmpeq_epi8(low, ff)),
                 _mm256_or_si256(_mm256_cmpeq_epi8(high, lf),
                                 _mm256_cmpeq_epi8(high, ff))),
            bits(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(high, cr)),
            bits(_mm256_cmpeq_epi8(low, tab), _mm256_cmpeq_epi8(high, tab))};
  }
  SCAN_AVX2 SCAN_INLINE static int list(const unsigned char* p, uint32_t base,
                                        uint16_t* out) {
    return list_stops(masks(p), base, out);
  }
};

struct Avx512 {
  SCAN_AVX512 SCAN_INLINE static Masks masks(const unsigned char* p) {
    __m512i v = _mm512_loadu_si512(p);
    return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\f')),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t'))};
  }
  SCAN_AVX512 SCAN_INLINE static int list(const unsigned char* p, uint32_t base,
                                          uint16_t* out) {
    return list_stops(masks(p), base, out);
  }
};

#define SCAN_VBMI2                                                \
  __attribute__((                                                 \
      target("avx512f,avx512bw,avx512vbmi2,avx2,popcnt,bmi,bmi2," \
             "lzcnt")))

// The stops listed by compressing the bytes' offsets, with no loop over
// them: 32 at a time, as offsets of 16 bits. (GCC 12 finds the halves of a
// 512-bit vector "maybe uninitialized" in its own headers.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct Avx512Vbmi2 : Avx512 {
  SCAN_VBMI2 SCAN_INLINE static int list(const unsigned char* p, uint32_t base,
                                         uint16_t* out) {
    __m512i v = _mm512_loadu_si512(p);
    // TAB, LF, FF and CR are 9 to 13, less the vertical tab (11).
    __mmask64 stops =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(9)),
                               _mm512_set1_epi8(4)) &
        ~_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(11));
    const __m512i offsets = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
        45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
        27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
        9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m512i packed = _mm512_maskz_compress_epi8(stops, offsets);
    const __m512i from = _mm512_set1_epi16(static_cast<int16_t>(base));
    _mm512_storeu_si512(
        out, _mm512_add_epi16(
                 from, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(packed))));
    int count = popcount(stops);
    if (count > 32) [[unlikely]]
      _mm512_storeu_si512(
          out + 32,
          _mm512_add_epi16(from, _mm512_cvtepu8_epi16(
                                     _mm512_extracti64x4_epi64(packed, 1))));
    return count;
  }
};
#pragma GCC diagnostic pop
#else
// Without vectors: the same masks, a byte at a time.
struct Sse2 {
  static Masks masks(const unsigned char* p) {
    Masks m{0, 0, 0};
    for (int i = 0; i < WINDOW; i++) {
      uint64_t bit = uint64_t{1} << i;
      if (p[i] == '\n' || p[i] == '\f') m.ends |= bit;
      if (p[i] == '\r') m.cr |= bit;
      if (p[i] == '\t') m.tabs |= bit;
    }
    return m;
  }
  static int list(const unsigned char* p, uint32_t base, uint16_t* out) {
    return list_stops(masks(p), base, out);
  }
};
#endif

// The window loop, once per width, each compiled for the instructions its
// masks use.
using ScanLoop = bool (*)(ScanState*, const unsigned char*, size_t,
                          const BlockSink&, Checkpoint*, size_t, size_t*);

// Rows whose width is a multiple of 8 are counted by stops, others window
// by window.
#define SCAN_LOOP(Vector)                  \
  if (row_width % 8 == 0) {                \
    SCAN_STOPS(Vector);                    \
  }                                        \
  if (kept) *kept = (n + step - 1) / step; \
  SCAN_WINDOWS(Vector)

bool scan16(ScanState* s, const unsigned char* p, size_t n,
            const BlockSink& on_block, Checkpoint* marks, size_t step,
            size_t* kept) {
  SCAN_LOOP(Sse2);
}

#if SCAN_X86
SCAN_AVX2 bool scan32(ScanState* s, const unsigned char* p, size_t n,
                      const BlockSink& on_block, Checkpoint* marks, size_t step,
                      size_t* kept) {
  SCAN_LOOP(Avx2);
}
SCAN_AVX512 bool scan64(ScanState* s, const unsigned char* p, size_t n,
                        const BlockSink& on_block, Checkpoint* marks,
                        size_t step, size_t* kept) {
  SCAN_LOOP(Avx512);
}
SCAN_VBMI2 bool scan64_vbmi2(ScanState* s, const unsigned char* p, size_t n,
                             const BlockSink& on_block, Checkpoint* marks,
                             size_t step, size_t* kept) {
  SCAN_LOOP(Avx512Vbmi2);
}
#else
ScanLoop scan32 = scan16, scan64 = scan16, scan64_vbmi2 = scan16;
#endif

// True when the processor runs the 64-byte masks.
bool has_avx512() {
#if SCAN_X86
  __builtin_cpu_init();
  return scan_has_avx2() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

// The 64-byte loop, with the stops listed by compressing where the
// processor can.
ScanLoop loop64() {
#if SCAN_X86
  if (__builtin_cpu_supports("avx512vbmi2")) return scan64_vbmi2;
#endif
  return scan64;
}

// The scan over [p, p + n) from *state with `loop`, keeping checkpoints in
// `marks` when given, one at the start and then about every `step` bytes,
// and their count in *kept.
bool run_loop(ScanLoop loop, ScanState* state, const unsigned char* p, size_t n,
              const BlockSink& on_block, Checkpoint* marks = nullptr,
              size_t step = 0, size_t* kept = nullptr) {
  // A row narrower than a window may wrap more than once in one stretch.
  if (row_width < WINDOW) {
    if (!marks) return scan_bytes_plain(state, p, n, on_block);
    Checkpoint* first = marks;
    for (size_t at = 0; at < n; at += step) {
      *marks++ = {state->line, state->column,
                  static_cast<size_t>(state->offset)};
      if (!scan_bytes_plain(state, p + at, std::min(step, n - at), on_block))
        return false;
    }
    if (kept) *kept = static_cast<size_t>(marks - first);
    return true;
  }
  ScanState s{state->line, state->offset, state->column};
  bool whole = loop(&s, p, n, on_block, marks, step, kept);
  *state = s;
  return whole;
}

// Chosen once, on the first scan.
ScanLoop widest_loop() {
  static const ScanLoop chosen = has_avx512()      ? loop64()
                                 : scan_has_avx2() ? scan32
                                                   : scan16;
  return chosen;
}

}  // namespace

bool scan_bytes_plain(ScanState* s, const unsigned char* p, size_t n,
                      const BlockSink& on_block) {
  for (size_t i = 0; i < n; i++) {
    int64_t at = s->offset;  // the offset of p[i]
    switch (layout_action(p[i], s->column)) {
      case LayoutAction::kDrop:
        break;
      case LayoutAction::kStore:
        s->column++;
        break;
      case LayoutAction::kTab:
        s->column = tab_stop(s->column);
        if (s->column == row_width && !end_line_plain(s, at + 1, on_block))
          return false;
        break;
      case LayoutAction::kEnd:
        if (!end_line_plain(s, at + 1, on_block)) return false;
        break;
      case LayoutAction::kWrap:  // p[i] begins the next line
        if (!end_line_plain(s, at, on_block)) return false;
        s->column = 1;
        break;
    }
    s->offset = at + 1;
  }
  return true;
}

bool scan_has_avx2() {
#if SCAN_X86
  __builtin_cpu_init();
  // LZCNT is bit 5 of ECX in leaf 0x80000001 (not every compiler's
  // __builtin_cpu_supports names it).
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool lzcnt =
      __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5));
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         lzcnt;
#else
  return false;
#endif
}

namespace {

// True when the cells layout may take byte `b` otherwise than the byte
// layout: with UTF-8, any byte of 0x80 or above; with colours, ESC and BS.
// Every other byte is a cell of its own in both, or the same control.
inline bool cells_special(unsigned char b) {
  return (row_utf8 && b >= 0x80) || (row_colour && (b == 0x1B || b == 0x08));
}

}  // namespace

size_t scan_plain_prefix_plain(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n && !cells_special(p[i])) i++;
  return i;
}

#if SCAN_X86
size_t scan_plain_prefix(const unsigned char* p, size_t n) {
  const __m128i esc = _mm_set1_epi8(0x1B), bs = _mm_set1_epi8(0x08);
  const __m128i high = row_utf8 ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  const __m128i colour = row_colour ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Bytes of 0x80 and above are the negative ones.
    __m128i hit = _mm_and_si128(high, _mm_cmplt_epi8(v, _mm_setzero_si128()));
    hit = _mm_or_si128(
        hit, _mm_and_si128(colour, _mm_or_si128(_mm_cmpeq_epi8(v, esc),
                                                _mm_cmpeq_epi8(v, bs))));
    if (int bits = _mm_movemask_epi8(hit)) return i + __builtin_ctz(bits);
  }
  return i + scan_plain_prefix_plain(p + i, n - i);
}
#else
size_t scan_plain_prefix(const unsigned char* p, size_t n) {
  return scan_plain_prefix_plain(p, n);
}
#endif

bool scan_bytes_width(int width, ScanState* state, const unsigned char* p,
                      size_t n, const BlockSink& on_block) {
  ScanLoop loop = width == 64 && has_avx512()      ? loop64()
                  : width >= 32 && scan_has_avx2() ? scan32
                                                   : scan16;
  return run_loop(loop, state, p, n, on_block);
}

namespace {

// Stretches of plain bytes shorter than this are left to the cells walk,
// which takes them as fast as the switch to the byte scan would.
constexpr size_t MIN_PLAIN_STRETCH = 512;

// True when the cells layout stands at the start of a row with nothing held,
// where the byte layout stands at column 0 too.
bool at_row_start(const ScanState& s) {
  return s.pending == 0 && s.column == 0 && s.fit.cells == 0 &&
         s.fit.bytes == 0 && s.fit.kept == 0;
}

// The bytes of [p, p + n) up to and with its last line end (LF or FF); 0
// when it holds none.
size_t line_ends_before(const unsigned char* p, size_t n) {
  const void* lf = memrchr(p, '\n', n);
  size_t after =
      lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p + 1)
         : 0;
  const void* ff = memrchr(p + after, '\f', n - after);
  return ff ? static_cast<size_t>(static_cast<const unsigned char*>(ff) - p + 1)
            : after;
}

// The cells layout over [p, p + n), whose first byte is at file offset
// `origin`: rows end as fill_cells_row ends them. *used gets the bytes
// taken; the rest (when not at_end) may begin an item that goes on past
// them. False when on_block asked to stop: *state is then the block's start.
bool walk_cells(ScanState* s, const unsigned char* p, size_t n, int64_t origin,
                bool at_end, const BlockSink& on_block, size_t* used) {
  size_t i = 0;
  for (;;) {
    size_t k;
    RowEnd end = fill_cells_row(&s->fit, p + i, n - i, at_end, &k, nullptr);
    i += k;
    s->column = s->fit.cells;
    if (end == RowEnd::kMore || end == RowEnd::kData) {
      *used = i;
      return true;
    }
    s->fit = RowFit{};
    if (!end_line_plain(s, origin + static_cast<int64_t>(i), on_block)) {
      s->pending = 0;
      *used = i;
      return false;
    }
  }
}

// Bytes the cells walk takes between two looks for plain bytes.
constexpr size_t CELLS_SLICE_BYTES = 4096;

// The bytes of [p, p + n) up to and with the first line feed at least
// CELLS_SLICE_BYTES on; all of them when there is none.
size_t cells_slice(const unsigned char* p, size_t n) {
  if (n <= 2 * CELLS_SLICE_BYTES) return n;
  const void* lf =
      std::memchr(p + CELLS_SLICE_BYTES, '\n', n - CELLS_SLICE_BYTES);
  return lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p + 1)
            : n;
}

// Keeps bytes [p + used, p + n) for the next call, whose bytes follow them.
void hold_rest(ScanState* s, const unsigned char* p, size_t used, size_t n) {
  s->pending = static_cast<int>(n - used);
  std::memmove(s->held, p + used, n - used);
}

// scan_bytes in the cells layout: the bytes held from the call before
// first, then [p, p + n).
bool scan_cells(ScanState* s, const unsigned char* p, size_t n, bool at_end,
                const BlockSink& on_block) {
  size_t used;
  if (s->pending > 0) {
    // The held bytes and enough of the new ones to decide their items.
    unsigned char joined[2 * ITEM_BYTES_MAX + 1];
    size_t held = static_cast<size_t>(s->pending);
    size_t take = std::min(n, static_cast<size_t>(ITEM_BYTES_MAX) + 1);
    std::memcpy(joined, s->held, held);
    if (take > 0) std::memcpy(joined + held, p, take);
    int64_t origin = s->offset - static_cast<int64_t>(held);
    s->pending = 0;
    bool last = at_end && take == n;
    if (!walk_cells(s, joined, held + take, origin, last, on_block, &used))
      return false;
    s->offset = origin + static_cast<int64_t>(held + take);
    if (take == n) {
      hold_rest(s, joined, used, held + take);
      return true;
    }
    // More than an item's bytes were there: the walk has come into p.
    p += used - held;
    n -= used - held;
    s->offset = origin + static_cast<int64_t>(used);
  }
  while (n > 0) {
    // At a row's start, the plain bytes up to the last line end among them
    // make the same rows in both layouts: the byte scan counts them, and
    // leaves the row start that the cells layout has there.
    if (at_row_start(*s)) {
      size_t plain = scan_plain_prefix(p, n);
      size_t cut = line_ends_before(p, plain);
      if (cut >= MIN_PLAIN_STRETCH) {
        if (!run_loop(widest_loop(), s, p, cut, on_block)) return false;
        p += cut;
        n -= cut;
        continue;
      }
    }
    // The cells walk over whole lines, up to a line feed some KB on, where
    // the plain bytes are looked for again.
    size_t slice = cells_slice(p, n);
    if (!scan_cells_lines(s, p, slice, on_block, &used)) return false;
    p += used;
    n -= used;
    if (used == slice) continue;
    // What it left may go on in the bytes after these: the cells layout
    // up to and with the next line end, after which a row begins again;
    // the rest of the bytes when they hold none.
    const void* lf = std::memchr(p, '\n', n);
    size_t span =
        lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p + 1)
           : n;
    const void* ff = std::memchr(p, '\f', span);
    if (ff)
      span = static_cast<size_t>(static_cast<const unsigned char*>(ff) - p + 1);
    int64_t origin = s->offset;
    bool last = at_end && span == n;
    if (!walk_cells(s, p, span, origin, last, on_block, &used)) return false;
    s->offset = origin + static_cast<int64_t>(span);
    // A span that ends in a line end ends the row there and holds nothing.
    hold_rest(s, p, used, span);
    p += span;
    n -= span;
  }
  return true;
}

}  // namespace

bool scan_bytes(ScanState* state, const unsigned char* p, size_t n,
                const BlockSink& on_block) {
  if (cells_layout() && !chop_mode)
    return scan_cells(state, p, n, false, on_block);
  return run_loop(widest_loop(), state, p, n, on_block);
}

bool scan_finish(ScanState* state, const BlockSink& on_block) {
  if (!cells_layout() || chop_mode || state->pending == 0) return true;
  return scan_cells(state, nullptr, 0, true, on_block);
}

namespace {

// A part keeps at most this many checkpoints, however long it is.
constexpr size_t MAX_CHECKPOINTS = 512;
// A RawLook tests the lines of a part in stretches of about this many
// bytes, so that a hit costs the search the layout of a block or two.
constexpr size_t LOOK_BYTES = 4096;
// Stretches of a part that a look can report; the last one reported takes
// in the rest of the part when there are more.
constexpr size_t MAX_HITS = 48;

// One part of a span and what the thread that took it found: where its
// count began, the lines and the column at its end, and the count every
// `step` bytes, from which the calling thread finds its block starts.
struct Part {
  size_t begin = 0, end = 0;  // the part's bytes in the buffer
  size_t wanted = 0;          // bytes the read of the part asked for
  ssize_t got = 0;            // bytes it gave, or -1
  size_t counted = 0;         // begin for the first part, else just after its
                       // first line feed, where the column is 0 (end when
                       // it holds none)
  size_t upto = 0;     // where that count ends: end, or in rows of cells
                       // the byte after the last line end
  bool exact = false;  // counted in cells: its checkpoints are line starts
  size_t step = 0;
  size_t marks = 0;  // checkpoints filled: at counted, about every step
  Checkpoint checkpoints[MAX_CHECKPOINTS];
  Checkpoint last{0, 0, 0};  // at end
  // What a RawLook found: the part's whole lines lie in [lines_begin,
  // lines_end) (both `end` when it holds no line feed), and the stretches
  // of them that may hold what it looks for, as offsets in the buffer.
  bool has_lines = false;
  size_t lines_begin = 0, lines_end = 0;
  size_t hit_count = 0;
  size_t hits[2 * MAX_HITS];
};

// Parts of one fan-out at most; more threads each take fewer.
constexpr size_t MAX_PARTS = 16;
Part parts[MAX_PARTS];

// Counts the whole lines [part->counted, part->upto) of `p` in rows of
// cells, with a checkpoint at the first line start after every `step`
// bytes; rows begin at each with nothing held.
void count_lines_exact(Part* part, const unsigned char* p) {
  ScanState s{0, 0, 0};
  for (size_t at = part->counted; at < part->upto;) {
    size_t to = part->upto;
    if (to - at > part->step) {
      const void* lf =
          std::memchr(p + at + part->step - 1, '\n', to - at - part->step);
      if (lf)
        to = static_cast<size_t>(static_cast<const unsigned char*>(lf) - p + 1);
    }
    part->checkpoints[part->marks++] = {s.line, 0, at};
    scan_bytes(&s, p + at, to - at, BlockSink());
    at = to;
  }
  part->last = {s.line, 0, part->upto};
}

// Counts the bytes [part->counted, part->end) of `p`, the first part from
// `column`, every other one from the column 0 after its first line feed.
// In rows of cells only whole lines are counted here: rows begin again after
// every line end with nothing held, so they count apart from the bytes
// before them. Lines of plain bytes are counted by the byte layout's rules,
// which make the same rows there, any others by the cells layout itself.
void count_part(Part* part, const unsigned char* p, bool first, int column) {
  const bool cells = cells_layout() && !chop_mode;
  part->counted = part->begin;
  if (!first || cells) {
    const void* lf =
        std::memchr(p + part->begin, '\n', part->end - part->begin);
    part->counted =
        lf ? static_cast<const unsigned char*>(lf) - p + 1 : part->end;
  }
  part->upto = part->end;
  part->exact = false;
  if (cells) {
    size_t n = part->end - part->counted;
    part->upto = part->counted + line_ends_before(p + part->counted, n);
    size_t whole = part->upto - part->counted;
    part->exact = scan_plain_prefix(p + part->counted, whole) < whole;
  }
  size_t size = part->upto - part->counted;
  part->step = std::max<size_t>(64, (size / MAX_CHECKPOINTS + 64) / 64 * 64);
  part->marks = 0;
  if (part->exact) return count_lines_exact(part, p);
  ScanState s{0, static_cast<int64_t>(part->counted),
              first && !cells ? column : 0};
  run_loop(widest_loop(), &s, p + part->counted, size, BlockSink(),
           part->checkpoints, part->step, &part->marks);
  part->last = {s.line, s.column, part->upto};
}

// Tests the whole lines of the part with `look`, in stretches cut just
// after a line feed, and keeps the stretches that may hold what it looks
// for. A stretch of whole lines holds every occurrence it holds whole, since
// none spans a line feed.
void look_part(Part* part, const unsigned char* p, const RawLook& look) {
  part->hit_count = 0;
  part->has_lines = false;
  part->lines_begin = part->lines_end = part->end;
  const unsigned char* b = p + part->begin;
  size_t n = part->end - part->begin;
  const void* first = std::memchr(b, '\n', n);
  if (!first) return;
  part->has_lines = true;
  part->lines_begin = static_cast<const unsigned char*>(first) - p + 1;
  const void* last = memrchr(b, '\n', n);
  part->lines_end = static_cast<const unsigned char*>(last) - p + 1;
  for (size_t at = part->lines_begin; at < part->lines_end;) {
    size_t cut = std::min(at + LOOK_BYTES, part->lines_end - 1);
    const void* lf = std::memchr(p + cut, '\n', part->lines_end - cut);
    size_t to = static_cast<const unsigned char*>(lf) - p + 1;
    if (look.may_hold(p + at, to - at)) {
      if (part->hit_count == MAX_HITS) {  // the rest of the part as one
        part->hits[2 * MAX_HITS - 1] = part->lines_end;
        return;
      }
      part->hits[2 * part->hit_count] = at;
      part->hits[2 * part->hit_count + 1] = to;
      part->hit_count++;
    }
    at = to;
  }
}

// The bytes [part.counted, part.upto) that a thread counted, from *state at
// their first byte (a row's start, column 0 in rows of cells).
bool join_count(const Part& part, const unsigned char* p, int64_t origin,
                ScanState* state, const BlockSink& on_block) {
  const BlockSink stop = [](int64_t, int64_t) { return false; };
  const int64_t base = state->line;
  const int64_t last = base + part.last.line;
  const int64_t end = origin + static_cast<int64_t>(part.upto);
  ScanState s = *state;
  size_t j = 0;
  for (int64_t line = (base / BUFFER_LINES + 1) * BUFFER_LINES; line <= last;
       line += BUFFER_LINES) {
    while (j + 1 < part.marks && base + part.checkpoints[j + 1].line < line)
      j++;
    int64_t mark = origin + static_cast<int64_t>(part.checkpoints[j].at);
    if (mark > s.offset)
      s = {base + part.checkpoints[j].line, mark, part.checkpoints[j].column};
    const unsigned char* from = p + (s.offset - origin);
    size_t n = static_cast<size_t>(end - s.offset);
    if (part.exact)
      scan_bytes(&s, from, n, stop);
    else
      run_loop(widest_loop(), &s, from, n, stop);
    if (on_block && !on_block(s.line, s.offset)) {
      *state = s;
      return false;
    }
  }
  *state = {last, end, part.last.column};
  return true;
}

// Moves *state, which stands at the part's first byte (file offset
// origin + part.begin), to its end, passing its block starts to on_block;
// false when on_block asked to stop. The bytes before the part's count are
// scanned here, and those after it; each block start in it by scanning on
// from the last checkpoint before it.
bool join_part(const Part& part, const unsigned char* p, int64_t origin,
               ScanState* state, const BlockSink& on_block) {
  if (part.counted > part.begin &&
      !scan_bytes(state, p + part.begin, part.counted - part.begin, on_block))
    return false;
  if (part.counted < part.upto && !join_count(part, p, origin, state, on_block))
    return false;
  return part.upto == part.end ||
         scan_bytes(state, p + part.upto, part.end - part.upto, on_block);
}

// Joins parts [0, count) in order; false when on_block asked to stop.
bool join_parts(size_t count, const unsigned char* p, int64_t origin,
                ScanState* state, const BlockSink& on_block) {
  for (size_t i = 0; i < count; i++)
    if (!join_part(parts[i], p, origin, state, on_block)) return false;
  return true;
}

// Cuts [0, n) of the buffer into `count` parts of `size` bytes (the last
// one shorter), to be counted as they are.
void lay_parts(size_t count, size_t size, size_t n) {
  for (size_t i = 0; i < count; i++) {
    parts[i].begin = std::min(n, i * size);
    parts[i].end = std::min(n, (i + 1) * size);
    parts[i].wanted = parts[i].end - parts[i].begin;
  }
}

}  // namespace

bool scan_parallel(ScanState* state, const unsigned char* p, size_t n,
                   const BlockSink& on_block, int threads, size_t piece_bytes) {
  if (piece_bytes == 0) piece_bytes = 1;
  if (threads <= 1 || n <= piece_bytes)
    return scan_bytes(state, p, n, on_block);
  // Batches of parts, each batch one fan-out.
  const size_t batch = std::min(MAX_PARTS, 2 * static_cast<size_t>(threads));
  for (size_t at = 0; at < n;) {
    size_t span = std::min(n - at, batch * piece_bytes);
    size_t count = (span + piece_bytes - 1) / piece_bytes;
    lay_parts(count, piece_bytes, span);
    const unsigned char* q = p + at;
    const int column = state->column;
    run_parts(count, threads,
              [&](size_t i) { count_part(&parts[i], q, i == 0, column); });
    if (!join_parts(count, q, state->offset, state, on_block)) return false;
    at += span;
  }
  return true;
}

namespace {

// Bytes a thread reads and counts in one part of the file.
constexpr size_t FILE_PART_BYTES = size_t{128} << 10;
// The parts read ahead of the join: a ring of MAX_PARTS parts in a static
// array, so that only the pages a read reaches ever take memory.
constexpr size_t RING_BYTES = MAX_PARTS * FILE_PART_BYTES;
alignas(4096) unsigned char ring[RING_BYTES];

// Gives the ring's pages back once a count has met the end of the file:
// the rows of the last page, laid out next, then take memory the ring no
// longer holds, so the two never count in the resident set at once. The
// next count finds the pages again (zeros), only as far as it reads.
void release_ring() {
#ifdef MADV_DONTNEED
  madvise(ring, RING_BYTES, MADV_DONTNEED);
#endif
}
// Parts joined between two returns of FileCount::next.
constexpr int64_t PARTS_A_CHUNK = MAX_PARTS;

// The line in progress between two parts, put together for a RawLook.
constexpr size_t SEAM_BYTES = size_t{64} << 10;
unsigned char seam[SEAM_BYTES];

// Pauses a waiting thread spins through before it sleeps: the part or
// the slot it waits for is most often some microseconds away, and a sleep
// and a wake cost more than that.
constexpr int WAIT_SPINS = 2000;

// Returns once `value` is no longer `old`.
void wait_change(const std::atomic<int64_t>& value, int64_t old) {
  for (int k = 0; k < WAIT_SPINS; k++) {
    if (value.load(std::memory_order_acquire) != old) return;
#if SCAN_X86
    __builtin_ia32_pause();
#endif
  }
  value.wait(old, std::memory_order_acquire);
}

// Where each part of the ring stands.
struct RingSlot {
  std::atomic<int64_t> turn{0};     // the part that may use the slot next
  std::atomic<int64_t> filled{-1};  // the part whose count the slot holds
};
RingSlot slots[MAX_PARTS];

}  // namespace

FileCount::FileCount(int fd, const ScanState& start, int threads,
                     const RawLook* look)
    : fd_(fd),
      origin_(start.offset),
      column_(start.column),
      look_(look),
      pending_begin_(start.offset) {
  if (look_) look_->begin(origin_);
  // A rest of the file that a ring or two holds is not worth a thread.
  int64_t rest = input_parallel_length(fd, origin_, INT64_MAX / 2);
  if (threads <= 1 || rest <= static_cast<int64_t>(2 * RING_BYTES)) return;
  parts_ = (rest + static_cast<int64_t>(FILE_PART_BYTES) - 1) /
           static_cast<int64_t>(FILE_PART_BYTES);
  length_ = rest;
  for (size_t s = 0; s < MAX_PARTS; s++) {
    slots[s].turn = static_cast<int64_t>(s);
    slots[s].filled = -1;
  }
  work_ = [this](size_t) {
    for (int64_t k; take(&k, INT64_MAX);) produce(k);
  };
  threaded_ = post_parts(static_cast<size_t>(threads - 1), threads - 1, work_);
  if (!threaded_) parts_ = 0;
}

FileCount::~FileCount() {
  if (threaded_) {
    stopping_ = true;
    for (RingSlot& slot : slots) {
      slot.turn = INT64_MAX;
      slot.turn.notify_all();
    }
    finish_parts(work_);
  }
  if (ended_) release_ring();
}

bool FileCount::take(int64_t* k, int64_t below) {
  int64_t next = next_;
  do {
    if (stopping_ || no_more_ || next >= parts_ || next >= below) return false;
  } while (!next_.compare_exchange_weak(next, next + 1));
  *k = next;
  return true;
}

// Reads and counts part k into its slot of the ring, once the join has
// freed the slot.
void FileCount::produce(int64_t k) {
  RingSlot& slot = slots[k % MAX_PARTS];
  for (int64_t turn = slot.turn; turn < k; turn = slot.turn)
    wait_change(slot.turn, turn);
  if (stopping_) return;
  Part& part = parts[k % MAX_PARTS];
  size_t base = static_cast<size_t>(k % MAX_PARTS) * FILE_PART_BYTES;
  int64_t at = static_cast<int64_t>(k) * static_cast<int64_t>(FILE_PART_BYTES);
  part.begin = base;
  part.wanted = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(FILE_PART_BYTES), length_ - at));
  part.got = input_pread(fd_, ring + base, part.wanted, origin_ + at);
  part.end = base + static_cast<size_t>(std::max<ssize_t>(part.got, 0));
  count_part(&part, ring, k == 0, column_);
  if (look_) look_part(&part, ring, *look_);
  slot.filled.store(k, std::memory_order_release);
  slot.filled.notify_all();
}

void FileCount::add_pending(const unsigned char* p, size_t n) {
  if (pending_size_ + n <= SEAM_BYTES) std::memcpy(seam + pending_size_, p, n);
  pending_size_ += n;
}

// The line in progress ends at file offset `end`: it is looked at whole,
// or taken as a hit when it is too long to be put together.
void FileCount::close_pending(int64_t end) {
  if (end > pending_begin_ &&
      (pending_size_ > SEAM_BYTES || look_->may_hold(seam, pending_size_)))
    look_->hit(pending_begin_, end);
  pending_begin_ = end;
  pending_size_ = 0;
  look_->covered(end);
}

// The look at the part in ring slot `slot`, whose first byte is at file
// offset `at`: the line in progress ends in it, its own lines were looked
// at by its reader, and its last line goes on into the next part.
void FileCount::join_look(const unsigned char* p, size_t slot, int64_t at) {
  const Part& part = parts[slot];
  const unsigned char* b = p + part.begin;
  if (!part.has_lines) {
    add_pending(b, part.end - part.begin);
    return;
  }
  add_pending(b, part.lines_begin - part.begin);
  close_pending(at + static_cast<int64_t>(part.lines_begin - part.begin));
  for (size_t h = 0; h < part.hit_count; h++)
    look_->hit(at + static_cast<int64_t>(part.hits[2 * h] - part.begin),
               at + static_cast<int64_t>(part.hits[2 * h + 1] - part.begin));
  pending_begin_ = at + static_cast<int64_t>(part.lines_end - part.begin);
  add_pending(p + part.lines_end, part.end - part.lines_end);
  look_->covered(pending_begin_);
}

// The look at the chunk p of n bytes at file offset `at`, read on the
// calling thread alone, part by part.
void FileCount::look_alone(const unsigned char* p, size_t n, int64_t at) {
  Part& part = parts[0];
  for (size_t from = 0; from < n; from += FILE_PART_BYTES) {
    part.begin = from;
    part.end = std::min(n, from + FILE_PART_BYTES);
    look_part(&part, p, *look_);
    join_look(p, 0, at + static_cast<int64_t>(from));
  }
}

// The chunk at state->offset on the calling thread alone: mapped where the
// input is a plain file, which spares the copy of a read, else read into
// the ring. With a look, which goes over the bytes before the count, it is
// read: the look's first pass would wait on the memory that the copy
// streams at its full speed.
ChunkResult FileCount::next_alone(ScanState* state, const BlockSink& on_block) {
  MappedBytes view;
  const unsigned char* p = ring;
  ssize_t got;
  if (!look_ && input_map(fd_, state->offset, RING_BYTES, &view)) {
    p = view.bytes;
    got = static_cast<ssize_t>(view.count);
  } else {
    got = input_read_at(fd_, ring, RING_BYTES, state->offset, 1);
  }
  if (got <= 0) {
    if (!scan_finish(state, on_block)) return ChunkResult::stopped;
    return end_met();
  }
  read_any_ = true;
  if (look_) look_alone(p, static_cast<size_t>(got), state->offset);
  bool scanned = scan_bytes(state, p, static_cast<size_t>(got), on_block);
  input_unmap(&view);
  return scanned ? ChunkResult::scanned : ChunkResult::stopped;
}

ChunkResult FileCount::finish(ScanState* state, const BlockSink& on_block) {
  if (!threaded_) return ChunkResult::scanned;
  no_more_ = true;
  limit_ = next_;
  ChunkResult result = ChunkResult::scanned;
  while (joined_ < limit_ && !ended_ &&
         (result = next(state, on_block)) == ChunkResult::scanned) {
  }
  return result;
}

ChunkResult FileCount::end_met() {
  if (look_ && !ended_) close_pending(pending_begin_ + pending_size_);
  ended_ = true;
  read_nothing_ = !read_any_;
  return ChunkResult::ended;
}

ChunkResult FileCount::next(ScanState* state, const BlockSink& on_block) {
  if (!threaded_) return ended_ ? end_met() : next_alone(state, on_block);
  for (int64_t n = 0; n < PARTS_A_CHUNK; n++) {
    if (ended_ || joined_ >= parts_)
      return n == 0 ? end_met() : ChunkResult::scanned;
    if (joined_ >= limit_) return ChunkResult::scanned;
    int64_t k = joined_;
    RingSlot& slot = slots[k % MAX_PARTS];
    for (;;) {
      int64_t filled = slot.filled.load(std::memory_order_acquire);
      if (filled == k) break;
      // Parts below k + MAX_PARTS have their slots free: no wait for a turn.
      int64_t mine;
      if (take(&mine, k + static_cast<int64_t>(MAX_PARTS)))
        produce(mine);
      else
        wait_change(slot.filled, filled);
    }
    const Part& part = parts[k % MAX_PARTS];
    if (part.got <= 0)  // the file ended or failed under the read
      return n == 0 ? end_met() : ChunkResult::scanned;
    int64_t at = origin_ + k * static_cast<int64_t>(FILE_PART_BYTES);
    if (look_) join_look(ring, static_cast<size_t>(k % MAX_PARTS), at);
    if (!join_part(part, ring, at - static_cast<int64_t>(part.begin), state,
                   on_block))
      return ChunkResult::stopped;
    read_any_ = true;
    joined_++;
    if (part.end - part.begin < part.wanted) ended_ = true;  // short: the end
    slot.turn.store(k + static_cast<int64_t>(MAX_PARTS));
    slot.turn.notify_all();
  }
  return ChunkResult::scanned;
}
