// The block scan: the layout rules replayed over bit masks of the four bytes
// they care about (LF, FF, CR, TAB), 64 bytes at a time, and over threads.
#include "layout/scan.h"

#include <algorithm>
#include <barrier>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "layout/layout.h"
#include "state/state.h"

#if defined(__x86_64__) || defined(__i386__)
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

// Window masks: bit i stands for byte i of a window of up to 64 bytes.
struct Masks {
  uint64_t ends;  // LF and FF: consumed, and the line ends
  uint64_t cr;    // consumed, nothing else
  uint64_t tabs;
};

constexpr int WINDOW = 64;

// Inlined everywhere, so that in the AVX2 loop they use its instructions.
#define SCAN_INLINE inline __attribute__((always_inline))

SCAN_INLINE uint64_t bits_below(int b) {
  return b >= WINDOW ? ~uint64_t{0} : (uint64_t{1} << b) - 1;
}
SCAN_INLINE uint64_t bits_between(int a, int b) {
  return bits_below(b) & ~bits_below(a);
}
SCAN_INLINE int popcount(uint64_t x) { return __builtin_popcountll(x); }
SCAN_INLINE int lowest_bit(uint64_t x) { return __builtin_ctzll(x); }
SCAN_INLINE int highest_bit(uint64_t x) { return 63 - __builtin_clzll(x); }
// Position of set bit number k (from 0) of `m`, which has more than k. Used
// once a block, so a loop serves.
inline int nth_bit(uint64_t m, int k) {
  for (; k > 0; k--) m &= m - 1;
  return lowest_bit(m);
}

// The rules over whole windows. Between two tabs, the columns a stretch of
// bytes fills are the bytes that are neither CR nor a line end; a window
// adds at most 64 of them to a column of at most 80, so a stretch wraps at
// most once, and only the first line end in a stretch can follow a long
// run. Where a block begins inside a window, the byte is found bit by bit.
class Counter {
 public:
  Counter(const ScanState& s, const BlockSink& on_block)
      : line_(s.line),
        column_(s.column),
        next_block_((s.line / BUFFER_LINES + 1) * BUFFER_LINES),
        on_block_(on_block) {}

  // Takes bytes [0, length) of the window at file offset `at` (length
  // 1..64). False when on_block asked to stop.
  SCAN_INLINE bool window(const Masks& m, int length, int64_t at) {
    if (!m.tabs) return stretch(m, 0, length, at);
    int from = 0;
    for (uint64_t tabs = m.tabs; tabs; tabs &= tabs - 1) {
      int t = lowest_bit(tabs);
      if (!stretch(m, from, t, at) || !tab(at + t)) return false;
      from = t + 1;
    }
    return stretch(m, from, length, at);
  }

  // The state once the bytes up to `offset` are taken; after a stop, the
  // start of the block where it stopped.
  ScanState state(int64_t offset) const {
    if (stopped_) return {line_, stop_offset_, 0};
    return {line_, offset, column_};
  }

 private:
  // Bytes [a, b) of the window, none of them a tab.
  SCAN_INLINE bool stretch(const Masks& m, int a, int b, int64_t at) {
    uint64_t ends = m.ends & bits_between(a, b);
    if (!ends) return characters(m.cr, a, b, at);
    int first = lowest_bit(ends);
    if (!characters(m.cr, a, first, at)) return false;
    int count = popcount(ends);
    if (line_ + count >= next_block_ &&
        !block_starts(
            at + nth_bit(ends, static_cast<int>(next_block_ - line_ - 1)) + 1))
      return false;
    line_ += count;
    int last = highest_bit(ends);
    column_ = b - last - 1 - popcount(m.cr & bits_between(last + 1, b));
    return true;
  }

  // Bytes [a, b): ordinary characters and CRs only.
  SCAN_INLINE bool characters(uint64_t cr, int a, int b, int64_t at) {
    uint64_t chars = ~cr & bits_between(a, b);
    int room = LINE_WIDTH - column_;
    int total = column_ + popcount(chars);
    if (total <= LINE_WIDTH) {
      column_ = total;
      return true;
    }
    // Character number `room` finds the line full and begins the next.
    line_++;
    column_ = total - LINE_WIDTH;
    return line_ != next_block_ || block_starts(at + nth_bit(chars, room));
  }

  // A tab at file offset `at`.
  SCAN_INLINE bool tab(int64_t at) {
    if (column_ == LINE_WIDTH) return true;  // swallowed by a full line
    column_ = tab_stop(column_);
    if (column_ < LINE_WIDTH) return true;
    line_++;
    column_ = 0;
    return line_ != next_block_ || block_starts(at + 1);
  }

  // Line next_block_ begins at `offset`.
  bool block_starts(int64_t offset) {
    int64_t first = next_block_;
    next_block_ += BUFFER_LINES;
    if (!on_block_ || on_block_(first, offset)) return true;
    line_ = first;
    stop_offset_ = offset;
    stopped_ = true;
    return false;
  }

  int64_t line_;
  int column_;
  int64_t next_block_;  // the next multiple of 400 above line_
  const BlockSink& on_block_;
  bool stopped_ = false;
  int64_t stop_offset_ = 0;
};

#if SCAN_X86
inline uint64_t movemask16(__m128i v) {
  return static_cast<uint32_t>(_mm_movemask_epi8(v));
}

inline Masks masks16(const unsigned char* p) {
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

#define SCAN_AVX2 __attribute__((target("avx2,popcnt,bmi")))

SCAN_AVX2 inline uint64_t movemask32(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(v));
}

SCAN_AVX2 inline Masks masks32(const unsigned char* p) {
  const __m256i lf = _mm256_set1_epi8('\n'), ff = _mm256_set1_epi8('\f');
  const __m256i cr = _mm256_set1_epi8('\r'), tab = _mm256_set1_epi8('\t');
  Masks m{0, 0, 0};
  for (int k = 0; k < 2; k++) {
    __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    __m256i ends =
        _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, ff));
    m.ends |= movemask32(ends) << (32 * k);
    m.cr |= movemask32(_mm256_cmpeq_epi8(v, cr)) << (32 * k);
    m.tabs |= movemask32(_mm256_cmpeq_epi8(v, tab)) << (32 * k);
  }
  return m;
}
#else
// Without vectors: the same masks, a byte at a time.
inline Masks masks16(const unsigned char* p) {
  Masks m{0, 0, 0};
  for (int i = 0; i < WINDOW; i++) {
    uint64_t bit = uint64_t{1} << i;
    if (p[i] == '\n' || p[i] == '\f') m.ends |= bit;
    if (p[i] == '\r') m.cr |= bit;
    if (p[i] == '\t') m.tabs |= bit;
  }
  return m;
}
#endif

// The window loop, once per width: the masks are made inline, in code
// compiled for the instructions they use. The last window of fewer than 64
// bytes is copied into a window of zeros first, so no load reads past `n`.
bool scan16(Counter* counter, const unsigned char* p, size_t n, int64_t at) {
  size_t i = 0;
  for (; i + WINDOW <= n; i += WINDOW)
    if (!counter->window(masks16(p + i), WINDOW, at + i)) return false;
  if (i == n) return true;
  unsigned char tail[WINDOW] = {};
  std::memcpy(tail, p + i, n - i);
  return counter->window(masks16(tail), static_cast<int>(n - i), at + i);
}

#if SCAN_X86
SCAN_AVX2 bool scan32(Counter* counter, const unsigned char* p, size_t n,
                      int64_t at) {
  size_t i = 0;
  for (; i + WINDOW <= n; i += WINDOW)
    if (!counter->window(masks32(p + i), WINDOW, at + i)) return false;
  if (i == n) return true;
  unsigned char tail[WINDOW] = {};
  std::memcpy(tail, p + i, n - i);
  return counter->window(masks32(tail), static_cast<int>(n - i), at + i);
}
#else
bool scan32(Counter* counter, const unsigned char* p, size_t n, int64_t at) {
  return scan16(counter, p, n, at);
}
#endif

using ScanLoop = bool (*)(Counter*, const unsigned char*, size_t, int64_t);

bool run_loop(ScanLoop loop, ScanState* state, const unsigned char* p, size_t n,
              const BlockSink& on_block) {
  Counter counter(*state, on_block);
  bool whole = loop(&counter, p, n, state->offset);
  *state = counter.state(state->offset + static_cast<int64_t>(n));
  return whole;
}

// Chosen once, on the first scan.
ScanLoop widest_loop() {
  static const ScanLoop chosen = scan_has_avx2() ? scan32 : scan16;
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
        if (s->column == LINE_WIDTH && !end_line_plain(s, at + 1, on_block))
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
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi");
#else
  return false;
#endif
}

bool scan_bytes_width(int width, ScanState* state, const unsigned char* p,
                      size_t n, const BlockSink& on_block) {
  ScanLoop loop = width == 32 && scan_has_avx2() ? scan32 : scan16;
  return run_loop(loop, state, p, n, on_block);
}

bool scan_bytes(ScanState* state, const unsigned char* p, size_t n,
                const BlockSink& on_block) {
  return run_loop(widest_loop(), state, p, n, on_block);
}

namespace {

// More threads than this gain nothing from memory that is already busy.
constexpr int MAX_THREADS = 64;

struct BlockStart {
  int64_t first_line;
  int64_t offset;
};

// One thread's share of a window. The first piece of a window goes on
// from the scan's state; every other one begins just after a line feed,
// at column 0, so its lines can be counted before its first line is known.
struct Piece {
  const unsigned char* bytes;
  size_t size;
  ScanState from;  // line: the piece's first line once known, else 0
  int64_t lines;   // display lines the piece ends, from the first pass
  ScanState to;    // the state after the piece, once from is known
  bool first;      // from is the scan's own state
  std::vector<BlockStart> blocks;  // block starts, from the second pass
};

// Scans `piece` from its state, keeping the block starts met.
void record_blocks(Piece* piece) {
  piece->blocks.clear();
  std::vector<BlockStart>* blocks = &piece->blocks;
  BlockSink keep = [blocks](int64_t first_line, int64_t offset) {
    blocks->push_back({first_line, offset});
    return true;
  };
  piece->to = piece->from;
  scan_bytes(&piece->to, piece->bytes, piece->size, keep);
}

// The first pass: the piece that goes on from the scan's state is scanned
// for good; the others are counted from line 0.
void count_piece(Piece* piece) {
  ScanState s = piece->from;
  if (piece->first) {
    record_blocks(piece);
    s = piece->to;
  } else {
    scan_bytes(&s, piece->bytes, piece->size, BlockSink());
  }
  piece->lines = s.line - piece->from.line;
}

// The second pass, once the lines of the pieces before are counted: the
// piece's first line is their sum, and its block starts can be found.
void place_piece(std::vector<Piece>& pieces, size_t i) {
  if (pieces[i].first) return;
  int64_t line = pieces[0].from.line;
  for (size_t j = 0; j < i; j++) line += pieces[j].lines;
  pieces[i].from.line = line;
  record_blocks(&pieces[i]);
}

// Threads that run the two passes over the pieces of one window after
// another, in step with the caller, which takes piece 0 itself.
class Crew {
 public:
  explicit Crew(int threads) : sync_(threads), pieces_(threads) {}
  ~Crew() {
    done_ = true;
    sync_.arrive_and_wait();
    for (std::thread& t : threads_) t.join();
  }
  // Starts the other threads; false when the system has none to give.
  bool start() {
    try {
      for (size_t i = 1; i < pieces_.size(); i++)
        threads_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      for (size_t i = threads_.size() + 1; i < pieces_.size(); i++)
        sync_.arrive_and_drop();
      return false;
    }
    return true;
  }
  std::vector<Piece>& pieces() { return pieces_; }
  // Both passes over the pieces as set out: when it returns, every piece
  // knows its first line, its end and its block starts.
  void run_window() {
    sync_.arrive_and_wait();
    count_piece(&pieces_[0]);
    sync_.arrive_and_wait();
    place_piece(pieces_, 0);
    sync_.arrive_and_wait();
  }

 private:
  void work(size_t i) {
    for (;;) {
      sync_.arrive_and_wait();
      if (done_) return;
      count_piece(&pieces_[i]);
      sync_.arrive_and_wait();
      place_piece(pieces_, i);
      sync_.arrive_and_wait();
    }
  }
  std::barrier<> sync_;
  std::vector<Piece> pieces_;
  std::vector<std::thread> threads_;
  bool done_ = false;  // written before a barrier, read after it
};

// Cuts window [p, p + size) into the crew's pieces, each but the first
// beginning just after a line feed (or empty), the first going on from
// `state`. Runs while the other threads wait, so it may allocate.
void set_out(std::vector<Piece>& pieces, const ScanState& state,
             const unsigned char* p, size_t size, size_t piece_bytes) {
  size_t cut = 0;
  for (size_t i = 0; i < pieces.size(); i++) {
    size_t end = size;
    if (i + 1 < pieces.size()) {
      size_t from = std::min(size, std::max(cut, (i + 1) * piece_bytes));
      const void* lf = std::memchr(p + from, '\n', size - from);
      if (lf) end = static_cast<const unsigned char*>(lf) - p + 1;
    }
    Piece& piece = pieces[i];
    piece.bytes = p + cut;
    piece.size = end - cut;
    piece.first = i == 0;
    piece.from = {i == 0 ? state.line : 0,
                  state.offset + static_cast<int64_t>(cut),
                  i == 0 ? state.column : 0};
    // A display line takes a byte at least, so the blocks stay within this.
    piece.blocks.reserve(piece.size / BUFFER_LINES + 1);
    cut = end;
  }
}

// Passes the blocks of the window to `on_block` in order and moves the
// state to the window's end; false when on_block asked to stop.
bool hand_over(const std::vector<Piece>& pieces, ScanState* state,
               const BlockSink& on_block) {
  for (const Piece& piece : pieces) {
    for (const BlockStart& b : piece.blocks) {
      if (on_block && !on_block(b.first_line, b.offset)) {
        *state = {b.first_line, b.offset, 0};
        return false;
      }
    }
  }
  // Pieces after the last line feed of a window are empty; the first piece
  // never is.
  auto last = std::find_if(pieces.rbegin(), pieces.rend(),
                           [](const Piece& piece) { return piece.size > 0; });
  *state = last->to;
  return true;
}

}  // namespace

bool scan_parallel(ScanState* state, const unsigned char* p, size_t n,
                   const BlockSink& on_block, int threads, size_t piece_bytes) {
  if (piece_bytes == 0) piece_bytes = 1;
  size_t useful = (n + piece_bytes - 1) / piece_bytes;
  int crew_size = static_cast<int>(
      std::min<size_t>({static_cast<size_t>(std::max(threads, 1)),
                        static_cast<size_t>(MAX_THREADS), useful}));
  if (crew_size <= 1) return scan_bytes(state, p, n, on_block);
  Crew crew(crew_size);
  if (!crew.start()) return scan_bytes(state, p, n, on_block);
  const size_t window = piece_bytes * static_cast<size_t>(crew_size);
  for (size_t done = 0; done < n;) {
    size_t size = std::min(window, n - done);
    set_out(crew.pieces(), *state, p + done, size, piece_bytes);
    crew.run_window();
    if (!hand_over(crew.pieces(), state, on_block)) return false;
    done += size;
  }
  return true;
}
