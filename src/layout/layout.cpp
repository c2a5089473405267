// The layout of file bytes into 80-column rows, and the reader beneath it.
#include "layout/layout.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/input.h"

namespace {

int32_t disk_cursor = 0;  // next byte of disk_buffer to hand out
int32_t disk_avail = 0;   // bytes of disk_buffer not yet handed out
bool disk_ended = false;  // a read met the end (or failed) since the reset

// The next byte of the read buffer, refilling it when empty; -1 at the end.
inline int next_byte(int fd) {
  if (disk_avail > 0) {
    disk_avail--;
    return disk_buffer[disk_cursor++];
  }
  return read_byte(fd);
}

// Puts back the byte read last, which is still in disk_buffer just before
// the cursor: a byte for which a full line has no room begins the next line.
void unread_byte() {
  disk_cursor--;
  disk_avail++;
}

// Copies the run of ordinary bytes at `p` to `out` and returns its length,
// at most `limit`.
int32_t copy_run(unsigned char* out, const unsigned char* p, int32_t limit) {
  int32_t i = 0;
  for (; i < limit && !is_layout_control(p[i]); i++) out[i] = p[i];
  return i;
}

#if defined(__SSE2__)
// Bit i set where byte i of `v` is TAB, LF, FF or CR (9, 10, 12, 13): the
// bytes whose value less 9 is at most 4 and not 2.
inline uint32_t control_bits(__m128i v) {
  __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
  __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
  __m128i vt = _mm_cmpeq_epi8(t, _mm_set1_epi8(2));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_andnot_si128(vt, low)));
}

// The bytes of `chunk` before column `run` (columns from `first` on), and
// spaces after them.
inline __m128i keep_before(__m128i chunk, int first, __m128i run) {
  const __m128i columns =
      _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i spaces = _mm_set1_epi8(' ');
  __m128i keep = _mm_cmplt_epi8(
      _mm_add_epi8(columns, _mm_set1_epi8(static_cast<char>(first))), run);
  return _mm_xor_si128(spaces,
                       _mm_and_si128(keep, _mm_xor_si128(chunk, spaces)));
}

// Copies the run of ordinary bytes at `p` (at most `limit`) to `out` and
// fills the rest of the 80 bytes from `out` on with spaces, in five 16-byte
// steps without a loop over the run's length. 80 bytes from `p` on must be
// readable, and 80 from `out` on writable. Returns the run's length.
int32_t copy_padded_run(unsigned char* out, const unsigned char* p,
                        int32_t limit) {
  auto load = [p](int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  };
  __m128i c0 = load(0), c1 = load(1), c2 = load(2), c3 = load(3), c4 = load(4);
  uint64_t low = uint64_t{control_bits(c0)} | uint64_t{control_bits(c1)} << 16 |
                 uint64_t{control_bits(c2)} << 32 |
                 uint64_t{control_bits(c3)} << 48;
  int32_t run = low ? __builtin_ctzll(low)
                    : 64 + __builtin_ctz(control_bits(c4) | 0x10000u);
  if (run > limit) run = limit;
  __m128i length = _mm_set1_epi8(static_cast<char>(run));
  auto store = [out](int k, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
  };
  store(0, keep_before(c0, 0, length));
  store(1, keep_before(c1, 16, length));
  store(2, keep_before(c2, 32, length));
  store(3, keep_before(c3, 48, length));
  store(4, keep_before(c4, 64, length));
  return run;
}
constexpr bool HAVE_PADDED_RUN = true;
#else
int32_t copy_padded_run(unsigned char*, const unsigned char*, int32_t) {
  return 0;
}
constexpr bool HAVE_PADDED_RUN = false;
#endif

// A display line being written: row_width columns and room for a padded
// run to spill past them, so runs never need a length test of their own.
struct LineBuilder {
  unsigned char cells[MAX_ROW_WIDTH + LINE_WIDTH];
  int c = 0;            // columns filled, 0..row_width
  bool padded = false;  // every column from c on already holds a space

  // Copies the ordinary bytes at the reader's cursor, as far as the line
  // has room; a shortcut for a series of kStore bytes.
  void take_run(int64_t* counter) {
    if (c >= row_width || disk_avail <= 0) return;
    const unsigned char* from = disk_buffer + disk_cursor;
    int32_t limit = disk_avail < row_width - c ? disk_avail : row_width - c;
    int32_t run;
    // The padded copy fills the 80 columns of the screen's own width.
    if (HAVE_PADDED_RUN && row_width == LINE_WIDTH &&
        disk_cursor + LINE_WIDTH <= DISK_BUFFER_BYTES) {
      run = copy_padded_run(cells + c, from, limit);
      padded = true;
    } else {
      run = copy_run(cells + c, from, limit);
    }
    disk_cursor += run;
    disk_avail -= run;
    *counter += run;
    c += run;
  }

  void tab() {
    int stop = tab_stop(c);
    if (!padded) std::memset(cells + c, ' ', stop - c);
    c = stop;
  }

  // Fills the line with spaces up to the width and hands it out.
  void finish(unsigned char* row) {
    if (!padded && c < row_width) std::memset(cells + c, ' ', row_width - c);
    std::memcpy(row, cells, row_width);
  }
};

}  // namespace

int read_byte(int fd) {
  if (fd == -1) {
    disk_avail = 0;
    disk_ended = false;
    return -1;
  }
  if (disk_avail == 0) {
    ssize_t got = input_read(fd, disk_buffer, DISK_BUFFER_BYTES);
    disk_cursor = 0;
    if (got <= 0) {
      disk_ended = true;
      return -1;
    }
    disk_avail = static_cast<int32_t>(got);
  }
  disk_avail--;
  return disk_buffer[disk_cursor++];
}

namespace {

// Puts column `column` of a chopped line into the row when the row shows it;
// true when it lies past the row's right edge.
bool chopped_column(unsigned char* row, int64_t column, unsigned char b) {
  int64_t at = column - chop_shift;
  if (at >= row_width) return true;
  if (at >= 0) row[at] = b;
  return false;
}

// A file line from the reader's position to its line feed, as one row:
// tabs to the next multiple of 8, CRs dropped, every other byte a column;
// the row shows the columns from chop_shift on. When the line holds more
// than blanks past the right edge, the row's last cell says so with '>'.
int lay_out_chopped_line(int fd, unsigned char* row, int64_t* counter) {
  std::memset(row, ' ', row_width);
  int64_t column = 0;
  bool beyond = false;
  int result = -1;
  for (int b; (b = next_byte(fd)) >= 0;) {
    ++*counter;
    if (b == '\n') {
      result = 0;
      break;
    }
    if (b == '\r') continue;
    if (b == '\t') {
      for (int64_t stop = (column / 8 + 1) * 8; column < stop; column++)
        chopped_column(row, column, ' ');
      continue;
    }
    beyond |= chopped_column(row, column++, static_cast<unsigned char>(b)) &&
              b != ' ';
  }
  if (beyond) row[row_width - 1] = '>';
  return result;
}

// The same walk, storing nothing: to the byte after the next line feed.
bool skip_chopped_line(int fd, int64_t* counter) {
  for (;;) {
    if (disk_avail > 0) {
      const unsigned char* from = disk_buffer + disk_cursor;
      const void* lf = std::memchr(from, '\n', disk_avail);
      int32_t taken = lf ? static_cast<int32_t>(
                               static_cast<const unsigned char*>(lf) - from + 1)
                         : disk_avail;
      disk_cursor += taken;
      disk_avail -= taken;
      *counter += taken;
      if (lf) return true;
    }
    int b = read_byte(fd);
    if (b < 0) return false;
    ++*counter;
    if (b == '\n') return true;
  }
}

// Makes `want` bytes wait at the cursor, moving the ones waiting to the
// start of disk_buffer and reading on after them; fewer when the data ends.
// True when it has ended.
bool read_ahead(int fd, int32_t want) {
  while (disk_avail < want && !disk_ended) {
    std::memmove(disk_buffer, disk_buffer + disk_cursor, disk_avail);
    disk_cursor = 0;
    ssize_t got = input_read(fd, disk_buffer + disk_avail,
                             DISK_BUFFER_BYTES - disk_avail);
    if (got <= 0)
      disk_ended = true;
    else
      disk_avail += static_cast<int32_t>(got);
  }
  return disk_ended && disk_avail < want;
}

// A row of the cells layout from the reader, into `row` when it is not
// null; results as lay_out_line's.
int lay_out_cells_line(int fd, unsigned char* row, int64_t* counter) {
  RowFit fit;
  RowEnd end;
  do {
    bool ended = read_ahead(fd, ITEM_BYTES_MAX + 1);
    size_t used;
    end = fill_cells_row(&fit, disk_buffer + disk_cursor,
                         static_cast<size_t>(disk_avail), ended, &used, row);
    disk_cursor += static_cast<int32_t>(used);
    disk_avail -= static_cast<int32_t>(used);
    *counter += static_cast<int64_t>(used);
  } while (end == RowEnd::kMore);
  if (row) {
    std::memset(row + fit.bytes, ' ',
                static_cast<size_t>(row_bytes - fit.bytes));
    set_row_length(row, fit.bytes);
  }
  return end == RowEnd::kLineEnd ? 0 : end == RowEnd::kData ? -1 : 1;
}

// For each byte, true when it is one cell alone in the present layout:
// below 0x80 or with UTF-8 off, and with colours on neither ESC nor BS.
struct PlainBytes {
  bool table[2][2][256];
  PlainBytes() {
    for (int u = 0; u < 2; u++)
      for (int c = 0; c < 2; c++)
        for (int b = 0; b < 256; b++)
          table[u][c][b] = (b < 0x80 || !u) && !(c && (b == 0x1B || b == 0x08));
  }
};

const bool* plain_bytes() {
  static const PlainBytes plain;
  return plain.table[row_utf8 != 0][row_colour != 0];
}

// The well-formed UTF-8 sequence of two or three bytes at `p` (lead byte
// 0xC2..0xEF), within `n` bytes: its length and *ch; 0 for none.
inline int short_sequence(const unsigned char* p, size_t n, char32_t* ch) {
  unsigned char b = p[0];
  if (b < 0xE0) {
    if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
    *ch = (b & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  unsigned char low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
  if (n < 3 || p[1] < low || p[1] > high || (p[2] & 0xC0) != 0x80) return 0;
  *ch = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  return 3;
}

// The bytes from `i` on to the end of the run of bytes that are no layout
// control, looked for no further than `bound`.
size_t run_end(const unsigned char* p, size_t i, size_t bound) {
  while (i < bound && !is_layout_control(p[i])) i++;
  return i;
}

}  // namespace

RowEnd fill_cells_row(RowFit* fit, const unsigned char* p, size_t n,
                      bool at_end, size_t* used, unsigned char* out) {
  const PresentOptions options{row_utf8 != 0, row_colour != 0, false};
  const int width = row_width, max_bytes = row_bytes;
  const bool* plain = plain_bytes();
  const int8_t* bmp_cells = bmp_cells_table();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b == '\r') {
      i++;
      continue;
    }
    if (b == '\n' || b == '\f') {
      *used = i + 1;
      return RowEnd::kLineEnd;
    }
    if (b == '\t') {
      bool room = fit->cells < width;
      if (room) {
        int stop = tab_stop(fit->cells);
        if (fit->bytes + stop - fit->cells > max_bytes) {
          *used = i;
          return RowEnd::kWrap;
        }
        while (fit->cells < stop) {
          if (out) out[fit->bytes] = ' ';
          fit_plain(fit, ' ');
        }
      }
      i++;
      if (room && fit->cells == width) {
        *used = i;
        return RowEnd::kFull;
      }
      continue;
    }
    // A run of items: the row ends within the bytes it has room for, so
    // the run is looked at no further than that and one item more.
    size_t bound = std::min(n, i + static_cast<size_t>(max_bytes - fit->bytes) +
                                   ITEM_BYTES_MAX + 1);
    size_t end = run_end(p, i, bound);
    bool closed = end < n ? is_layout_control(p[end]) : at_end;
    while (i < end) {
      b = p[i];
      // A byte that is a character of its own (ASCII, or any byte with
      // UTF-8 off) and begins no escape item nor overstrike: a cell. A
      // stretch of them is taken at once, as far as the row has room.
      if (plain[b]) {
        size_t room = static_cast<size_t>(
            std::min(width - fit->cells, max_bytes - fit->bytes));
        size_t limit = std::min(end, i + room);
        size_t j = i;
        while (j < limit && plain[p[j]]) j++;
        // The last one may begin an overstrike: it is looked at alone.
        if (j < end ? row_colour && p[j] == 0x08 : !closed) j--;
        if (j > i + 1) {
          size_t k = j - i;
          if (out) std::memcpy(out + fit->bytes, p + i, k);
          fit_plain(fit, p[j - 2]);
          fit_plain(fit, p[j - 1]);
          fit->cells += static_cast<int>(k - 2);
          fit->bytes += static_cast<int>(k - 2);
          i = j;
          continue;
        }
      }
      if (plain[b] &&
          (i + 1 < end ? !row_colour || p[i + 1] != 0x08 : closed)) {
        if (fit->cells >= width || fit->bytes >= max_bytes) {
          *used = i;
          return RowEnd::kWrap;
        }
        if (out) out[fit->bytes] = b;
        fit_plain(fit, b);
        i++;
        continue;
      }
      // A character of two or three bytes that takes one cell or two and
      // is not struck over: as fit_item would take it, without the look
      // at joiners, escape items and overstrike.
      if (row_utf8 && b >= 0xC2 && b <= 0xEF) {
        char32_t ch;
        int length = short_sequence(p + i, end - i, &ch);
        int cells = length > 0 ? bmp_cells[ch] : 0;
        size_t after = i + static_cast<size_t>(length);
        if (cells > 0 &&
            (after < end ? !row_colour || p[after] != 0x08 : closed)) {
          if (fit->cells + cells > width || fit->bytes + length > max_bytes) {
            *used = i;
            return RowEnd::kWrap;
          }
          if (out) std::memcpy(out + fit->bytes, p + i, length);
          fit_char(fit, ch, cells, length);
          i = after;
          continue;
        }
      }
      size_t avail = end - i;
      if (!closed && avail < ITEM_BYTES_MAX) {
        *used = i;
        return RowEnd::kMore;
      }
      int length = fit_item(
          p + i, static_cast<int>(std::min<size_t>(avail, ITEM_BYTES_MAX)),
          options, width, max_bytes, fit);
      if (length == 0) {
        *used = i;
        return RowEnd::kWrap;
      }
      if (out) std::memcpy(out + fit->bytes - length, p + i, length);
      i += static_cast<size_t>(length);
    }
  }
  *used = n;
  return at_end ? RowEnd::kData : RowEnd::kMore;
}

namespace {

// --- chopped lines in cells --------------------------------------------------
//
// With cells on, a chopped row shows its file line from column chop_shift
// on, columns counted in cells by the rule of the cells layout: the line
// is walked from its start item by item (a character its width, a tab to
// the next multiple of 8, with colours an escape item none) up to the
// left edge, the row takes the items from there on as far as the width,
// and the rest of the line is looked at only for text past the right
// edge, then passed over to its line feed. A wide character cut by the
// left edge shows as a blank and the marks on it go with it; a tab cut by
// it as the spaces right of the edge. With colours on, the row begins with
// an SGR sequence that selects the style in effect at the left edge, so a
// scrolled line keeps its colours.
//
// A row holds at most row_bytes bytes (4 a cell and 256 more): where the
// items of its width need more than that (escape sequences between most
// characters), the row ends at the last item that fits, blank after it,
// and says '>' in its last cell. However long the line, the walk holds
// only the reader's buffer and one point (below); its work is linear in
// the bytes from where it starts to the left edge, plus a look for the
// line feed at memory speed.
//
// So that scrolling a long line does not walk it from its start again for
// every row at every scroll, the walk remembers what it met on the lines of
// more than LONG_LINE_BYTES: for each of the last LONG_LINES (512) such
// lines, more than a block holds, its end once its line feed was found,
// and for the last POINTED_LINES (64) of them whose walk went that far, up
// to LINE_POINTS (16) points on it, one every `spacing` bytes
// (LONG_LINE_BYTES at first; when the points run out every other one is
// dropped and the spacing doubles). A row of such a line is walked from
// the nearest point at or before the left edge, and its line feed is not
// looked for again. All of it takes under 160 kB whatever the file, and is
// forgotten with the rows' layout (forget_chopped_lines).

// Where a walk over a chopped line stands: before the item at `offset`,
// `column` cells into the line, with the style and the last cells (which
// an item of no width joins) the items before it left.
struct ChopPoint {
  int64_t offset = 0;
  int64_t column = 0;
  Style style;
  RowFit fit;  // its cells and bytes stay 0
};

constexpr int64_t LONG_LINE_BYTES = int64_t{64} << 10;
constexpr size_t LONG_LINES = 512;    // more than a block's lines
constexpr size_t POINTED_LINES = 64;  // of them, those that hold points
constexpr size_t LINE_POINTS = 16;

struct LongLine {
  int64_t start = -1;  // the offset of the line's first byte
  int64_t end = -1;    // the offset after its line feed; -1 until met
  int64_t spacing = LONG_LINE_BYTES;
  uint64_t used = 0;
  // By offset, and so by column; room for LINE_POINTS, or none.
  std::vector<ChopPoint> points;
};

struct LongLines {
  std::vector<LongLine> lines;
  uint64_t clock = 0;

  LongLine* find(int64_t start) {
    for (LongLine& line : lines)
      if (line.start == start) {
        line.used = ++clock;
        return &line;
      }
    return nullptr;
  }
  // A line to remember, in place of the one used longest ago when all are
  // taken; null without the memory (nothing is then remembered).
  LongLine* make(int64_t start) {
    LongLine* line = nullptr;
    if (lines.size() < LONG_LINES) {
      try {
        // Reserved whole, so that no entry moves while a walk holds one.
        if (lines.capacity() < LONG_LINES) lines.reserve(LONG_LINES);
        lines.emplace_back();
        line = &lines.back();
      } catch (const std::bad_alloc&) {
        if (lines.empty()) return nullptr;
      }
    }
    if (!line) {
      line = &lines.front();
      for (LongLine& other : lines)
        if (other.used < line->used) line = &other;
    }
    line->start = start;
    line->end = -1;
    line->spacing = LONG_LINE_BYTES;
    line->used = ++clock;
    line->points.clear();
    return line;
  }
  // Gives `line` room for its points: new room while fewer than
  // POINTED_LINES lines have it, else the room of the one of them used
  // longest ago, whose points are dropped. False without the memory.
  bool give_points(LongLine* line) {
    LongLine* oldest = nullptr;
    size_t pointed = 0;
    for (LongLine& other : lines) {
      if (other.points.capacity() == 0) continue;
      pointed++;
      if (&other != line && (!oldest || other.used < oldest->used))
        oldest = &other;
    }
    if (pointed < POINTED_LINES || !oldest) {
      try {
        line->points.reserve(LINE_POINTS);
        return true;
      } catch (const std::bad_alloc&) {
        if (!oldest) return false;
      }
    }
    line->points.clear();
    line->points.swap(oldest->points);
    line->points.clear();
    oldest->spacing = LONG_LINE_BYTES;
    return true;
  }
  void forget() {
    lines.clear();
    clock = 0;
  }
};

LongLines long_lines;

// Adds `at` to the points of `line` when it lies a spacing past the last.
void remember_point(LongLine* line, const ChopPoint& at) {
  int64_t last =
      line->points.empty() ? line->start : line->points.back().offset;
  if (at.offset - last < line->spacing) return;
  if (line->points.capacity() < LINE_POINTS && !long_lines.give_points(line))
    return;
  if (line->points.size() == LINE_POINTS) {
    size_t kept = 0;
    for (size_t i = 1; i < line->points.size(); i += 2)
      line->points[kept++] = line->points[i];
    line->points.resize(kept);
    line->spacing *= 2;
    last = line->points.back().offset;
    if (at.offset - last < line->spacing) return;
  }
  line->points.push_back(at);  // within the capacity reserved
}

// The last point of `line` at or before column `column`; null for none.
const ChopPoint* point_before(const LongLine& line, int64_t column) {
  const ChopPoint* best = nullptr;
  for (const ChopPoint& point : line.points)
    if (point.column <= column) best = &point;
  return best;
}

bool is_chop_control(unsigned char b) {
  return b == '\t' || b == '\r' || b == '\n';
}

// Takes the item at `p` of a chopped line into `at` (its column, style
// and last cells): `n` bytes are held there, up to a tab, CR or line
// feed when `closed`. Returns its length and its cells in *cells; 0 when
// the bytes held do not tell the item yet.
int take_chop_item(const unsigned char* p, size_t n, bool closed, ChopPoint* at,
                   int* cells) {
  const unsigned char b = p[0];
  int length = 0;
  if (plain_bytes()[b] && (n > 1 ? !row_colour || p[1] != 0x08 : closed)) {
    fit_plain(&at->fit, b);
    length = 1;
  } else if (char32_t ch;
             row_utf8 && b >= 0xC2 && b <= 0xEF &&
             (length = short_sequence(p, n, &ch)) > 0 &&
             bmp_cells_table()[ch] > 0 &&
             (static_cast<size_t>(length) < n ? !row_colour || p[length] != 0x08
                                              : closed)) {
    fit_char(&at->fit, ch, bmp_cells_table()[ch], length);
  } else {
    if (!closed && n < static_cast<size_t>(ITEM_BYTES_MAX)) return 0;
    const PresentOptions options{row_utf8 != 0, row_colour != 0, false};
    length = fit_item(p, static_cast<int>(std::min<size_t>(n, ITEM_BYTES_MAX)),
                      options, INT_MAX, INT_MAX, &at->fit, &at->style);
  }
  *cells = at->fit.cells;
  at->fit.cells = at->fit.bytes = 0;
  at->column += *cells;
  at->offset += length;
  return length;
}

// Takes a stretch of plain bytes at `p` (no control, none that begins an
// escape item or an overstrike; `n` held, up to a control when `closed`)
// into `at`, as far as they end at or before column `target`; returns how
// many, 0 when fewer than two can be taken so.
size_t take_plain_stretch(const unsigned char* p, size_t n, bool closed,
                          int64_t target, ChopPoint* at) {
  const bool* plain = plain_bytes();
  size_t limit = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(n), target - at->column));
  size_t j = 0;
  while (j < limit && plain[p[j]] && !is_chop_control(p[j])) j++;
  // The last one may begin an overstrike: it is looked at alone.
  if (j < n ? row_colour && p[j] == 0x08 : !closed) j = j > 0 ? j - 1 : 0;
  if (j < 2) return 0;
  fit_plain(&at->fit, p[j - 2]);
  fit_plain(&at->fit, p[j - 1]);
  at->fit.cells = at->fit.bytes = 0;
  at->column += static_cast<int64_t>(j);
  at->offset += static_cast<int64_t>(j);
  return j;
}

// Takes a stretch of characters at `p` into `at` as take_plain_stretch
// does: plain bytes and UTF-8 characters of two or three bytes that take
// one cell or two, none struck over, as far as they end at or before
// column `target` and take no more than `slack` bytes more than cells.
// Returns the bytes taken and in *cells the cells; 0 for none.
size_t take_char_stretch(const unsigned char* p, size_t n, bool closed,
                         int64_t target, int64_t slack, ChopPoint* at,
                         int64_t* cells) {
  const bool* plain = plain_bytes();
  const int8_t* bmp_cells = bmp_cells_table();
  struct Char {
    char32_t ch;
    int cells, length;
  } last[2] = {};
  size_t j = 0;
  int64_t column = at->column, taken = 0;
  for (int seen = 0;; seen++) {
    if (j >= n) break;
    Char c{p[j], 1, 1};
    if (!plain[p[j]] || is_chop_control(p[j])) {
      if (!row_utf8 || p[j] < 0xC2 || p[j] > 0xEF) break;
      c.length = short_sequence(p + j, n - j, &c.ch);
      c.cells = c.length > 0 ? bmp_cells[c.ch] : 0;
      if (c.cells <= 0) break;
    }
    size_t after = j + static_cast<size_t>(c.length);
    if (column + c.cells > target || slack < c.length - c.cells ||
        (after < n ? row_colour && p[after] == 0x08 : !closed))
      break;
    slack -= c.length - c.cells;
    column += c.cells;
    j = after;
    last[0] = last[1];
    last[1] = c;
    taken = seen + 1;
  }
  if (j == 0) return 0;
  for (int k = taken >= 2 ? 0 : 1; k < 2; k++) {
    if (last[k].length == 1)
      fit_plain(&at->fit, static_cast<unsigned char>(last[k].ch));
    else
      fit_char(&at->fit, last[k].ch, last[k].cells, last[k].length);
  }
  at->fit.cells = at->fit.bytes = 0;
  *cells = column - at->column;
  at->column = column;
  at->offset += static_cast<int64_t>(j);
  return j;
}

// The row being made of a chopped line: its bytes and cells so far, and
// where it stands one cell short of the width (what a '>' in its last cell
// keeps). Every item it takes leaves room for spaces to the width.
struct ChopRow {
  unsigned char* out;
  int bytes = 0, cells = 0;
  int cut_bytes = 0, cut_cells = 0;
  bool shut = false;      // an item did not fit: the row takes no more
  bool beyond = false;    // text follows past what the row shows
  bool marks_go = false;  // the marks after a wide character cut at the left

  // The SGR sequence of the style in effect at the left edge.
  void begin(const Style& style) {
    if (row_colour) bytes = cut_bytes = sgr_for_style(style, out);
  }
  void note_cut() {
    if (cells < row_width) {
      cut_bytes = bytes;
      cut_cells = cells;
    }
  }
  // `k` spaces, as far as the width.
  void spaces(int64_t k) {
    if (shut) return;
    int n = static_cast<int>(std::min<int64_t>(k, row_width - cells));
    if (n <= 0) return;
    std::memset(out + bytes, ' ', static_cast<size_t>(n));
    single_cells(n);
  }
  // The `n` plain bytes at `p`, a cell each, within the width.
  void plain(const unsigned char* p, int n) {
    std::memcpy(out + bytes, p, static_cast<size_t>(n));
    marks_go = false;
    single_cells(n);
  }
  // The `n` bytes at `p` of characters that take `w` cells, which leave
  // the last cell of the width free, and room for spaces to it.
  void characters(const unsigned char* p, int n, int w) {
    std::memcpy(out + bytes, p, static_cast<size_t>(n));
    marks_go = false;
    bytes += n;
    cells += w;
    note_cut();
  }
  // Counts `n` bytes of a cell each just written.
  void single_cells(int n) {
    bytes += n;
    cells += n;
    if (cells < row_width) {
      note_cut();
    } else {
      cut_cells = row_width - 1;
      cut_bytes = bytes - 1;
    }
  }
  // The item of `length` bytes at `p` taking `w` cells. One that does not
  // fit (in the width, or in the bytes with room for spaces to the width)
  // shuts the row; a visible one is text beyond it.
  void take(const unsigned char* p, int length, int w) {
    if (marks_go && w == 0 && p[0] != 0x1B) return;
    if (w > 0) marks_go = false;
    if (!shut && cells + w <= row_width &&
        bytes + length + row_width - cells - w <= row_bytes) {
      std::memcpy(out + bytes, p, static_cast<size_t>(length));
      bytes += length;
      cells += w;
      note_cut();
      return;
    }
    // Nothing is taken after an item left out, so that no item shows in
    // another column or style than its own.
    shut = true;
    beyond = w > 0 && !(length == 1 && p[0] == ' ');
  }
  // Blanks after the bytes; with text beyond, a '>' in the last cell.
  void finish() {
    if (beyond) {
      bytes = cut_bytes;
      std::memset(out + bytes, ' ',
                  static_cast<size_t>(row_width - 1 - cut_cells));
      bytes += row_width - 1 - cut_cells;
      out[bytes++] = '>';
    }
    std::memset(out + bytes, ' ', static_cast<size_t>(row_bytes - bytes));
    set_row_length(out, bytes);
  }
};

// Moves the reader to `offset`, at or after the byte it hands out next
// (*counter).
void move_reader(int fd, int64_t offset, int64_t* counter) {
  int64_t skip = offset - *counter;
  if (skip <= disk_avail) {
    disk_cursor += static_cast<int32_t>(skip);
    disk_avail -= static_cast<int32_t>(skip);
  } else {
    input_seek(fd, offset);
    reset_reader();
  }
  *counter = offset;
}

// A walk over one chopped line: the items before the left edge passed
// over, the ones from there on taken into the row.
struct ChopWalk {
  int64_t start;  // the line's first byte
  ChopPoint at;
  ChopRow row;
  bool started;        // the row has begun: the left edge is behind
  LongLine* known;     // the points of this line, if it is a long one
  int64_t next_point;  // where a point is due (or the line becomes long)

  // A point of the walk before the left edge, when one is due.
  void point_due() {
    if (at.offset < next_point) return;
    if (!known) known = long_lines.make(start);
    if (!known) {
      next_point = INT64_MAX;
      return;
    }
    remember_point(known, at);
    point_after_known();
  }

  // The next point of a known line: a spacing after its last one.
  void point_after_known() {
    next_point = (known->points.empty() ? start : known->points.back().offset) +
                 known->spacing;
  }

  // Begins the walk of the line at the reader's position (*counter): from
  // its start, or from the nearest point remembered before the left edge.
  void begin(int fd, unsigned char* out, int64_t* counter) {
    start = at.offset = *counter;
    row.out = out;
    started = chop_shift == 0;
    known = long_lines.find(start);
    next_point = start + LONG_LINE_BYTES;
    if (!known) return;
    const ChopPoint* point = point_before(*known, chop_shift);
    if (point && !started) {
      at = *point;
      move_reader(fd, point->offset, counter);
    }
    point_after_known();
  }

  // The tab at column at.column.
  void tab() {
    int64_t stop = (at.column / 8 + 1) * 8;
    fit_plain(&at.fit, ' ');  // a mark after it joins a space
    at.fit.cells = at.fit.bytes = 0;
    if (started) {
      row.spaces(stop - at.column);
    } else if (stop > chop_shift) {
      start_row();
      row.spaces(stop - chop_shift);
    }
    at.column = stop;
    at.offset++;
  }

  void start_row() {
    started = true;
    row.begin(at.style);
  }

  // Takes the item or the stretch of plain bytes at `p`: `n` bytes up to
  // the next control, which follows them when `closed`. Returns the bytes
  // taken, 0 when more must be read to tell the item.
  size_t take(const unsigned char* p, size_t n, bool closed) {
    if (!started && chop_shift - at.column > 1) {
      int64_t w;
      size_t k = p[0] < 0x80 ? take_plain_stretch(p, n, closed, chop_shift, &at)
                             : take_char_stretch(p, n, closed, chop_shift,
                                                 INT64_MAX, &at, &w);
      if (k > 0) return k;
    }
    // Plain bytes the row has room for go in at once, and characters of
    // two and three bytes as far as the cell before the last.
    if (started && !row.shut && row_width - row.cells > 1) {
      size_t k = take_plain_stretch(p, n, closed,
                                    at.column + row_width - row.cells, &at);
      if (k > 0) {
        row.plain(p, static_cast<int>(k));
        return k;
      }
      int64_t w;
      k = p[0] < 0x80
              ? 0
              : take_char_stretch(
                    p, n, closed, at.column + row_width - 1 - row.cells,
                    row_bytes - row.bytes - (row_width - row.cells), &at, &w);
      if (k > 0) {
        row.characters(p, static_cast<int>(k), static_cast<int>(w));
        return k;
      }
    }
    int64_t column = at.column;
    int w;
    int length = take_chop_item(p, n, closed, &at, &w);
    if (length == 0) return 0;
    if (started) {
      row.take(p, length, w);
    } else if (w > 0 && column + w > chop_shift) {
      start_row();
      if (column < chop_shift) {
        row.spaces(column + w - chop_shift);  // a wide character cut
        row.marks_go = true;
      } else {
        row.take(p, length, w);
      }
    }
    return static_cast<size_t>(length);
  }

  // Walks the `n` bytes held at `p` (the data ends after them when
  // `ended`). Returns the bytes used; *line_end says a line feed ended the
  // line, after the bytes used.
  size_t walk(const unsigned char* p, size_t n, bool ended, bool* line_end) {
    // The first tab, CR or line feed at or after `at`, or n.
    auto control_from = [p, n](size_t at) {
      while (at < n && !is_chop_control(p[at])) at++;
      return at;
    };
    size_t i = 0, control = control_from(0);
    while (i < n && !row.beyond) {
      if (p[i] == '\n') {
        *line_end = true;
        return i + 1;
      }
      if (p[i] == '\t') {
        tab();
      } else if (p[i] == '\r') {
        at.offset++;
      } else {
        if (!started) point_due();
        if (control < i) control = control_from(i);
        size_t k = take(p + i, control - i, control < n || ended);
        if (k == 0) return i;
        i += k;
        continue;
      }
      i++;
    }
    return i;
  }
};

// Remembers `end`, after the line feed, of the line that began at
// `start`, when it is a long one.
void remember_end(int64_t start, int64_t end, LongLine* known) {
  if (!known && end - start > LONG_LINE_BYTES) known = long_lines.make(start);
  if (known) known->end = end;
}

// Passes over the rest of the line that began at `start` to its line feed:
// at once when `known` holds its end.
bool pass_chopped_rest(int fd, int64_t start, LongLine* known,
                       int64_t* counter) {
  if (known && known->end >= 0) {
    move_reader(fd, known->end, counter);
    return true;
  }
  if (!skip_chopped_line(fd, counter)) return false;
  remember_end(start, *counter, known);
  return true;
}

// A chopped row of the cells layout from the reader's position, which is
// the start of a file line; results as lay_out_line's (0 or -1).
int lay_out_chopped_cells_line(int fd, unsigned char* row, int64_t* counter) {
  const int64_t start = *counter;
  ChopWalk walk{};
  walk.begin(fd, row, counter);
  int result = -1;
  for (;;) {
    bool ended = read_ahead(fd, ITEM_BYTES_MAX + 1);
    if (disk_avail == 0) break;
    bool line_end = false;
    size_t used = walk.walk(disk_buffer + disk_cursor,
                            static_cast<size_t>(disk_avail), ended, &line_end);
    disk_cursor += static_cast<int32_t>(used);
    disk_avail -= static_cast<int32_t>(used);
    *counter += static_cast<int64_t>(used);
    if (line_end) {
      result = 0;
      remember_end(start, *counter, walk.known);
      break;
    }
    if (walk.row.beyond) {
      result = pass_chopped_rest(fd, start, walk.known, counter) ? 0 : -1;
      break;
    }
  }
  walk.row.finish();
  return result;
}

}  // namespace

void forget_chopped_lines() { long_lines.forget(); }

int lay_out_line(int fd, unsigned char* row, int64_t* counter) {
  if (chop_mode)
    return cells_layout() ? lay_out_chopped_cells_line(fd, row, counter)
                          : lay_out_chopped_line(fd, row, counter);
  if (cells_layout()) return lay_out_cells_line(fd, row, counter);
  LineBuilder line;
  for (;;) {
    line.take_run(counter);
    int b = next_byte(fd);
    if (b < 0) {
      line.finish(row);
      return -1;
    }
    switch (layout_action(b, line.c)) {
      case LayoutAction::kDrop:
        ++*counter;
        break;
      case LayoutAction::kStore:
        line.cells[line.c++] = static_cast<unsigned char>(b);
        ++*counter;
        break;
      case LayoutAction::kTab:
        ++*counter;
        line.tab();
        if (line.c == row_width) {
          line.finish(row);
          return 1;
        }
        break;
      case LayoutAction::kEnd:
        ++*counter;
        line.finish(row);
        return 0;
      case LayoutAction::kWrap:
        unread_byte();
        line.finish(row);
        return 1;
    }
  }
}

bool skip_line(int fd, int64_t* counter) {
  if (chop_mode) return skip_chopped_line(fd, counter);
  if (cells_layout()) return lay_out_cells_line(fd, nullptr, counter) >= 0;
  int c = 0;
  for (;;) {
    int b = next_byte(fd);
    if (b < 0) return false;
    switch (layout_action(b, c)) {
      case LayoutAction::kDrop:
        ++*counter;
        break;
      case LayoutAction::kStore:
        c++;
        ++*counter;
        break;
      case LayoutAction::kTab:
        ++*counter;
        c = tab_stop(c);
        if (c == row_width) return true;
        break;
      case LayoutAction::kEnd:
        ++*counter;
        return true;
      case LayoutAction::kWrap:
        unread_byte();
        return true;
    }
  }
}
