// The layout of file bytes into 80-column rows, and the reader beneath it.
#include "layout/layout.h"

#include <algorithm>
#include <cstring>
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
  // A chopped row is a byte a column, also where rows are cells.
  if (cells_layout()) {
    std::memset(row, ' ', static_cast<size_t>(row_bytes));
    set_row_length(row, row_width);
  }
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

int lay_out_line(int fd, unsigned char* row, int64_t* counter) {
  if (chop_mode) return lay_out_chopped_line(fd, row, counter);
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
