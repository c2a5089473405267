// The cells walk of the block scan: rows of cells counted over whole lines
// as fill_cells_row fills them, without writing a row. A character that a
// row takes by itself (printable ASCII, a well-formed character of two or
// three bytes of one cell or two that joins nothing) is counted from its
// bytes alone, where the processor has AVX2 in windows of 64 bytes whose
// bytes vector compares and table lookups by the lead's low bits class,
// the line ends and row ends in them found from the masks; every other
// item goes through fit_item, the rule the rows are drawn by, with the
// row's last two cells made up from the bytes before it.
#include <algorithm>
#include <cstring>

#include "layout/layout.h"
#include "layout/scan.h"
#include "present/present.h"
#include "state/state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CELLS_X86 1
#else
#define CELLS_X86 0
#endif

namespace {

#define CELLS_INLINE inline __attribute__((always_inline))

constexpr unsigned char BS = 0x08;
constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;

// What the walk does with the byte an item begins with.
enum Kind : uint8_t {
  kPlain,  // a cell of its own, unless a BS follows (an overstrike)
  kLead2,  // may begin a character of two bytes
  kLead3,  // of three bytes
  kEnd,    // LF, FF: the row ends after it
  kCr,     // dropped
  kTab,
  kItem,  // any other: fit_item decides
};

struct Tables {
  Kind kind[2][2][256];  // [row_utf8][row_colour]
  // Cells a character of two or three bytes takes when a row takes it by
  // itself, as fill_cells_row does: its width, or 1 for one drawn as the
  // placeholder; 0 for one that may join the cell before (a combining
  // mark, the zero-width joiner of an emoji sequence).
  int8_t alone[0x10000];
  // For lead bytes C0..CF and D0..DF, twice (one for each half of a
  // 32-byte vector): 0xFF where every character the byte begins takes one
  // cell alone.
  uint8_t narrow_c[32], narrow_d[32];
  // For lead bytes E0..EF, twice: the least second byte from which on every
  // well-formed character the byte begins takes two cells alone (0xC0:
  // from none).
  uint8_t wide_from[32];
  // The punctuation of CJK text, which a lead and a second byte do not
  // tell from what is not two cells: U+3000..3029 and U+FF01..FF3F, whose
  // lead, second byte and bounds of the third a window looks for, where
  // they are all two cells alone (else never).
  struct Stretch {
    uint8_t lead, second, low, high;
  } punctuation[2] = {{0xE3, 0x80, 0x80, 0xA9}, {0xEF, 0xBC, 0x81, 0xBF}};

  Tables() {
    for (int u = 0; u < 2; u++)
      for (int c = 0; c < 2; c++)
        for (int b = 0; b < 256; b++) kind[u][c][b] = kind_of(b, u, c);
    const int8_t* cells = bmp_cells_table();
    for (char32_t ch = 0; ch < 0x10000; ch++)
      alone[ch] = static_cast<int8_t>(
          cells[ch] > 0 ? cells[ch] : cells[ch] < 0 && ch != ZERO_WIDTH_JOINER);
    for (int lead = 0xC0; lead < 0xE0; lead++) {
      bool narrow = lead >= 0xC2;
      for (int low = 0; low < 64; low++)
        narrow = narrow && alone[(lead & 0x1F) << 6 | low] == 1;
      uint8_t* table = lead < 0xD0 ? narrow_c : narrow_d;
      table[lead & 0x0F] = table[16 + (lead & 0x0F)] = narrow ? 0xFF : 0;
    }
    for (int lead = 0xE0; lead < 0xF0; lead++) {
      int from = 0xC0;
      while (from > 0x80 && wide_after(lead, from - 1)) from--;
      wide_from[lead & 0x0F] = wide_from[16 + (lead & 0x0F)] =
          static_cast<uint8_t>(from);
    }
    for (Stretch& stretch : punctuation)
      for (int third = stretch.low; third <= stretch.high; third++)
        if (alone[(stretch.lead & 0x0F) << 12 | (stretch.second & 0x3F) << 6 |
                  (third & 0x3F)] != 2)
          stretch.lead = 0;  // no lead byte
  }

  static Kind kind_of(int b, bool utf8, bool colour) {
    if (b == '\n' || b == '\f') return kEnd;
    if (b == '\r') return kCr;
    if (b == '\t') return kTab;
    if (colour && (b == 0x1B || b == BS)) return kItem;
    if (b < 0x80 || !utf8) return kPlain;
    if (b >= 0xC2 && b <= 0xDF) return kLead2;
    if (b >= 0xE0 && b <= 0xEF) return kLead3;
    return kItem;
  }

  // True when every character of lead byte `lead` and second byte `second`
  // is well formed and takes two cells alone.
  bool wide_after(int lead, int second) const {
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
      return false;
    for (int low = 0; low < 64; low++)
      if (alone[(lead & 0x0F) << 12 | (second & 0x3F) << 6 | low] != 2)
        return false;
    return true;
  }
};

const Tables& tables() {
  static const Tables made;
  return made;
}

// Bit positions in a window's masks; k of bits_below may be 64.
CELLS_INLINE int lowest_bit(uint64_t x) { return __builtin_ctzll(x); }
CELLS_INLINE int highest_bit(uint64_t x) { return 63 - __builtin_clzll(x); }
CELLS_INLINE int popcount(uint64_t x) { return __builtin_popcountll(x); }
CELLS_INLINE uint64_t bits_below(int k) {
  return (uint64_t{k < 64} << (k & 63)) - 1;
}

// The position of set bit number k (from 0) of `m`, which has more.
CELLS_INLINE int nth_bit(uint64_t m, int k) {
  int at = 0;
  for (int half = 32; half > 0; half /= 2) {
    int low = popcount(m & bits_below(half));
    int up = -static_cast<int>(k >= low);  // all ones or none: no branch
    k -= low & up;
    m >>= half & up;
    at += half & up;
  }
  return at;
}

// The size of a window, and its masks: bit i for byte i.
constexpr int WINDOW = 64;
struct Classes {
  uint64_t cont;  // 80..BF
  uint64_t lead;  // C2..EF: a character of two or three bytes begins
  uint64_t wide;  // E0..EF: of three bytes
  // Printable ASCII, continuation bytes, and the lead bytes of characters
  // a window counts: of one cell (by the lead) or two (by the lead and the
  // second byte).
  uint64_t good;
  // Lead bytes of characters that the window's end cuts.
  uint64_t cut;
};

enum class Step { kGo, kOut, kStop };

// The walk over [p, p + n) and the row in progress, in the walk's own
// variables so that they stay in registers.
struct Walk {
  const unsigned char* p;
  size_t n;
  size_t i = 0;  // the next item
  // The row as `fit` holds it stood at `since`: the bytes from there to i
  // are characters taken alone, and CRs.
  size_t since = 0;
  int64_t origin;  // the offset of p[0]
  int64_t line, next_block;
  int cells, bytes;  // of the row in progress
  RowFit fit;
  const BlockSink* on_block;
  const Kind* kind;
  const int8_t* alone;
  int width, max_bytes;
  bool utf8, colour;

  Walk(const ScanState& s, const unsigned char* bytes, size_t count,
       const BlockSink& sink)
      : p(bytes),
        n(count),
        origin(s.offset),
        line(s.line),
        next_block((s.line / BUFFER_LINES + 1) * BUFFER_LINES),
        cells(s.fit.cells),
        bytes(s.fit.bytes),
        fit(s.fit),
        on_block(&sink),
        kind(tables().kind[row_utf8 != 0][row_colour != 0]),
        alone(tables().alone),
        width(row_width),
        max_bytes(row_bytes),
        utf8(row_utf8 != 0),
        colour(row_colour != 0) {}

  // The row in progress ends; the next one begins at p[at]. False when
  // that row begins a block and on_block asked to stop there.
  CELLS_INLINE bool row_ends(size_t at) {
    line++;
    cells = bytes = 0;
    fit.kept = 0;
    since = at;
    if (line != next_block) return true;
    next_block += BUFFER_LINES;
    if (!*on_block || (*on_block)(line, origin + static_cast<int64_t>(at)))
      return true;
    i = at;
    return false;
  }
  CELLS_INLINE Step end_row(size_t at) {
    return row_ends(at) ? Step::kGo : Step::kStop;
  }

  static constexpr size_t kNone = SIZE_MAX;

  // Where the character taken alone that ends at `at` begins; kNone when
  // none does after `since`.
  size_t item_before(size_t at) const {
    while (at > since && p[at - 1] == '\r') at--;
    if (at == since) return kNone;
    at--;
    if (utf8)
      while (at > since && (p[at] & 0xC0) == 0x80) at--;
    return at;
  }

  // Takes the character at p[at] into fit as fill_cells_row takes it.
  void replay(size_t at) {
    unsigned char b = p[at];
    if (b < 0x80 || !utf8) return fit_plain(&fit, b);
    char32_t ch = b < 0xE0 ? (b & 0x1F) << 6 | (p[at + 1] & 0x3F)
                           : (b & 0x0F) << 12 | (p[at + 1] & 0x3F) << 6 |
                                 (p[at + 2] & 0x3F);
    int drawn = bmp_cells_table()[ch];
    fit_char(&fit, drawn > 0 ? ch : PLACEHOLDER, drawn > 0 ? drawn : 1,
             b < 0xE0 ? 2 : 3);
  }

  // Brings fit up to i. Only the last two cells of a row matter to what
  // follows, so only the last two characters are taken into it.
  void sync() {
    size_t last = since < i ? item_before(i) : kNone;
    if (last != kNone) {
      size_t before = item_before(last);
      if (before != kNone) replay(before);
      replay(last);
    }
    fit.cells = cells;
    fit.bytes = bytes;
    since = i;
  }

  // The item at i by fit_item.
  Step item() {
    sync();
    size_t limit = std::min(n, i + ITEM_BYTES_MAX);
    size_t end = i;
    while (end < limit && !is_layout_control(p[end])) end++;
    // Without a layout control after it, the item may go on past n.
    if (end == limit && limit - i < ITEM_BYTES_MAX) return Step::kOut;
    const PresentOptions options{utf8, colour, false};
    int length = fit_item(p + i, static_cast<int>(end - i), options, width,
                          max_bytes, &fit);
    if (length == 0) return end_row(i);
    i += static_cast<size_t>(length);
    cells = fit.cells;
    bytes = fit.bytes;
    since = i;
    return Step::kGo;
  }

  // A tab at i: spaces to the next stop, the row ended when they reach
  // the width; dropped in a full row.
  Step tab() {
    sync();
    if (cells >= width) {
      since = ++i;
      return Step::kGo;
    }
    int stop = std::min((cells / 8 + 1) * 8, width);
    if (bytes + stop - cells > max_bytes) return end_row(i);
    for (int k = 0; k < std::min(stop - cells, 2); k++) fit_plain(&fit, ' ');
    fit.bytes = bytes += stop - cells;
    fit.cells = cells = stop;
    since = ++i;
    return cells == width ? end_row(i) : Step::kGo;
  }

  // One item at i.
  CELLS_INLINE Step step() {
    unsigned char x = p[i];
    int w, length;
    switch (kind[x]) {
      case kPlain:
        if (i + 1 >= n) return Step::kOut;
        if (colour && p[i + 1] == BS) return item();
        w = length = 1;
        break;
      case kLead2: {
        if (i + 2 >= n) return Step::kOut;
        unsigned char y = p[i + 1];
        if ((y & 0xC0) != 0x80) return item();
        w = alone[(x & 0x1F) << 6 | (y & 0x3F)];
        if (w == 0 || (colour && p[i + 2] == BS)) return item();
        length = 2;
        break;
      }
      case kLead3: {
        if (i + 3 >= n) return Step::kOut;
        unsigned char y = p[i + 1], z = p[i + 2];
        unsigned char low = x == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = x == 0xED ? 0x9F : 0xBF;
        if (y < low || y > high || (z & 0xC0) != 0x80) return item();
        w = alone[(x & 0x0F) << 12 | (y & 0x3F) << 6 | (z & 0x3F)];
        if (w == 0 || (colour && p[i + 3] == BS)) return item();
        length = 3;
        break;
      }
      case kEnd:
        i++;
        return end_row(i);
      case kCr:
        i++;
        return Step::kGo;
      case kTab:
        return tab();
      default:
        return item();
    }
    if (cells + w > width || bytes + length > max_bytes) return end_row(i);
    cells += w;
    bytes += length;
    i += static_cast<size_t>(length);
    return Step::kGo;
  }

  // Takes the characters of the window that begins at p[at] (its masks
  // `k`) from i on, with the line ends and row ends among them, to the
  // window's end or to an item that no window takes (*blocked).
  CELLS_INLINE Step window(const Classes& k, size_t at, bool* blocked) {
    for (;;) {
      int from = static_cast<int>(i - at), left = WINDOW - from;
      *blocked = false;
      if (left <= 0) return Step::kGo;
      // The bytes from i on, up to the first one not taken or a character
      // cut by the window's end.
      // (Byte 63 is left to the next window when all are taken.)
      uint64_t bad = ~k.good >> from;
      int take = lowest_bit(bad | k.cut >> from | ~bits_below(left) |
                            uint64_t{1} << 63);
      *blocked = bad >> take & 1;
      uint64_t in = bits_below(take);
      uint64_t leads = k.lead >> from & in, wide = k.wide >> from & in;
      uint64_t cont = k.cont >> from & in;
      // Continuation bytes where the leads do not want them, or missing.
      if (uint64_t wrong = ((leads << 1) | (wide << 2)) ^ cont) {
        int bit = lowest_bit(wrong);
        take = (cont >> bit & 1) ? bit : highest_bit(leads & bits_below(bit));
        *blocked = true;
        in = bits_below(take);
        wide &= in;
      }
      // The character before a BS may be struck over: fit_item's to decide.
      if (colour && p[i + static_cast<size_t>(take)] == BS) {
        uint64_t starts = in & ~cont;
        take = starts ? highest_bit(starts) : 0;
        in = bits_below(take);
        wide &= in;
      }
      if (bytes + take > max_bytes) {
        *blocked = true;
        return Step::kGo;
      }
      uint64_t starts = in & ~cont;
      int count = popcount(starts) + popcount(wide);
      if (cells + count <= width) {
        cells += count;
        bytes += take;
        i += static_cast<size_t>(take);
        if (!*blocked) return Step::kGo;
        // A line end that stops it ends the row, a CR before it dropped.
        size_t end = i + (p[i] == '\r');
        if (p[end] != '\n') return Step::kGo;
        i = end + 1;
        if (!row_ends(i)) return Step::kStop;
        continue;
      }
      // The row ends before the first character that has no room in it:
      // the one that holds cell number room + 1, a bit a cell.
      int room = width - cells;
      int bit = nth_bit(starts | wide << 1, room);
      bit -= static_cast<int>(~starts >> bit & 1);
      uint64_t before = bits_below(bit);
      cells += popcount(starts & before) + popcount(wide & before);
      bytes += bit;
      i += static_cast<size_t>(bit);
      if (!row_ends(i)) return Step::kStop;
    }
  }
};

// The walk item by item.
Step walk_items(Walk* w) {
  while (w->i < w->n) {
    Step s = w->step();
    if (s != Step::kGo) return s;
  }
  return Step::kGo;
}

#if CELLS_X86
#define CELLS_AVX2 __attribute__((target("avx2,popcnt,bmi")))

CELLS_AVX2 CELLS_INLINE uint64_t bits_of(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

CELLS_AVX2 CELLS_INLINE __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
CELLS_AVX2 CELLS_INLINE __m256i all(int b) {
  return _mm256_set1_epi8(static_cast<char>(b));
}

// What the classes of a window are found with, made once a walk.
struct Vectors {
  __m256i narrow_c, narrow_d, wide_from;
  __m256i low_nibble;
  // Bounds of the ranges, compared as signed bytes (80..FF are the
  // negative ones).
  __m256i below_space, tilde_up, lead_up, below_c2, below_f0, above_df;
  // Of each stretch of punctuation: the lead, the second byte, the bounds
  // of the third.
  __m256i lead[2], second[2], low[2], high[2];
};

// The classes of the 32 bytes at p, bit i for byte i; p[32] and p[33]
// must be readable too.
struct Halves {
  __m256i cont, lead, wide, good;
};
CELLS_AVX2 CELLS_INLINE Halves classify32(const unsigned char* p,
                                          const Vectors& c) {
  __m256i v = load32(p), next = load32(p + 1), third = load32(p + 2);
  __m256i ascii = _mm256_and_si256(_mm256_cmpgt_epi8(v, c.below_space),
                                   _mm256_cmpgt_epi8(c.tilde_up, v));
  __m256i cont = _mm256_cmpgt_epi8(c.lead_up, v);
  __m256i lead = _mm256_and_si256(_mm256_cmpgt_epi8(v, c.below_c2),
                                  _mm256_cmpgt_epi8(c.below_f0, v));
  __m256i wide = _mm256_and_si256(lead, _mm256_cmpgt_epi8(v, c.above_df));
  // By the lead's low four bits, the C or D table as its bit 4 says.
  __m256i low = _mm256_and_si256(v, c.low_nibble);
  __m256i narrow = _mm256_blendv_epi8(_mm256_shuffle_epi8(c.narrow_c, low),
                                      _mm256_shuffle_epi8(c.narrow_d, low),
                                      _mm256_slli_epi16(v, 3));
  __m256i from = _mm256_shuffle_epi8(c.wide_from, low);
  __m256i second = _mm256_cmpeq_epi8(_mm256_max_epu8(next, from), next);
  for (int k = 0; k < 2; k++) {
    __m256i in = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_max_epu8(third, c.low[k]), third),
        _mm256_cmpeq_epi8(_mm256_min_epu8(third, c.high[k]), third));
    in = _mm256_and_si256(
        in, _mm256_and_si256(_mm256_cmpeq_epi8(v, c.lead[k]),
                             _mm256_cmpeq_epi8(next, c.second[k])));
    second = _mm256_or_si256(second, in);
  }
  __m256i good = _mm256_or_si256(
      _mm256_or_si256(ascii, cont),
      _mm256_and_si256(lead, _mm256_blendv_epi8(narrow, second, wide)));
  return {cont, lead, wide, good};
}

// The classes of the 64 bytes at p; p[64] and p[65] must be readable too.
CELLS_AVX2 CELLS_INLINE Classes classify64(const unsigned char* p,
                                           const Vectors& c) {
  Halves low = classify32(p, c), high = classify32(p + 32, c);
  Classes k;
  k.cont = bits_of(low.cont, high.cont);
  k.lead = bits_of(low.lead, high.lead);
  k.wide = bits_of(low.wide, high.wide);
  k.good = bits_of(low.good, high.good);
  k.cut = (k.lead & uint64_t{1} << 63) | (k.wide & uint64_t{1} << 62);
  return k;
}

// The walk with windows of 64 bytes; item by item where they take nothing,
// and over the last 64 bytes.
CELLS_AVX2 Step walk_windows(Walk* w) {
  const Tables& t = tables();
  Vectors c;
  c.narrow_c = load32(t.narrow_c);
  c.narrow_d = load32(t.narrow_d);
  c.wide_from = load32(t.wide_from);
  c.low_nibble = all(0x0F);
  c.below_space = all(0x1F);
  c.tilde_up = all(0x7F);
  c.lead_up = all(0xC0);
  c.below_c2 = all(0xC1);
  c.below_f0 = all(0xF0);
  c.above_df = all(0xDF);
  for (int k = 0; k < 2; k++) {
    c.lead[k] = all(t.punctuation[k].lead);
    c.second[k] = all(t.punctuation[k].second);
    c.low[k] = all(t.punctuation[k].low);
    c.high[k] = all(t.punctuation[k].high);
  }
  while (w->i < w->n) {
    size_t until = w->n;
    if (w->i + WINDOW + 2 <= w->n) {
      size_t at = w->i;
      bool blocked;
      Step s = w->window(classify64(w->p + at, c), at, &blocked);
      if (s != Step::kGo) return s;
      if (!blocked) continue;
      // One item after the characters taken; a stretch where none was.
      until = w->i > at ? w->i + 1 : std::min(w->n, at + 16);
    }
    while (w->i < until) {
      Step s = w->step();
      if (s != Step::kGo) return s;
    }
  }
  return Step::kGo;
}

bool have_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
         __builtin_cpu_supports("bmi");
}
#else
Step walk_windows(Walk* w) { return walk_items(w); }
bool have_avx2() { return false; }
#endif

}  // namespace

bool scan_cells_lines(ScanState* state, const unsigned char* p, size_t n,
                      const BlockSink& on_block, size_t* used, bool vector) {
  static const bool windows = have_avx2();
  Walk w(*state, p, n, on_block);
  Step s = vector && windows && w.utf8 ? walk_windows(&w) : walk_items(&w);
  *used = w.i;
  state->line = w.line;
  state->offset = w.origin + static_cast<int64_t>(w.i);
  if (s == Step::kStop) {
    state->column = 0;
    state->fit = RowFit{};
    return false;
  }
  w.sync();
  state->column = w.cells;
  state->fit = w.fit;
  return true;
}
