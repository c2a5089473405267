// The layout rules: how the bytes of the viewed file become display lines of
// exactly row_width columns (80 on an 80-column screen), laid out into rows or
// only counted, and the sequential reader both take their bytes from.
#pragma once

#include <cstdint>

#include "present/present.h"
#include "state/state.h"

// What one byte does to a display line that has `c` columns filled
// (0..row_width).
enum class LayoutAction {
  kDrop,   // consumed, nothing stored, the line goes on: CR; TAB in a full line
  kStore,  // consumed and stored in column c: every ordinary byte
  kTab,  // consumed; spaces up to the next stop; one at the width ends the line
  kEnd,  // consumed, and the line ends: LF, FF
  kWrap,  // the full line ends; the byte is not consumed but begins the next
};

inline LayoutAction layout_action(int byte, int c) {
  switch (byte) {
    case '\r':
      return LayoutAction::kDrop;
    case '\n':
    case '\f':
      return LayoutAction::kEnd;
    case '\t':
      return c < row_width ? LayoutAction::kTab : LayoutAction::kDrop;
    default:
      return c < row_width ? LayoutAction::kStore : LayoutAction::kWrap;
  }
}

// The column a tab at column `c` (< row_width) reaches: the next multiple
// of 8, or the end of the row when that lies beyond it (a row whose width
// is no multiple of 8 ends at its last stop's width).
inline int tab_stop(int c) {
  int stop = (c / 8 + 1) * 8;
  return stop < row_width ? stop : row_width;
}

// Bytes that end a run of ordinary characters: the ones the rules above
// treat apart from storing.
constexpr bool is_layout_control(unsigned char b) {
  return b == '\r' || b == '\n' || b == '\f' || b == '\t';
}

// How a row of the cells layout ended (fill_cells_row).
enum class RowEnd {
  kMore,     // the bytes ran out before the row's end was known
  kLineEnd,  // an LF or FF was consumed
  kWrap,     // the next item does not fit: it begins the next row
  kFull,     // a tab reached the last cell (consumed)
  kData,     // the data ended in the row
};

// The cells layout (cells_layout()), the one rule for the row layout and
// the block scan: fills the row in progress `fit` from the bytes
// [p, p + n), which follow the bytes it holds; `at_end` says that nothing
// follows them. CR is dropped; LF and FF end the row; a tab fills spaces up
// to the next multiple of 8 cells (to the width at the last stop; in a full
// row it is dropped); every other run of bytes is items as fit_item takes
// them: a character its width, an escape item (with row_colour) none, and
// an item that would take the row past row_width cells or row_bytes bytes
// begins the next row; a row already full keeps taking what takes no
// cells (a combining mark after the edge joins the row before). An item
// is never cut: when it may reach past n, the row stops before it (kMore,
// unless at_end). *used gets the bytes consumed; when `out` is not null
// the bytes kept are written at out[fit->bytes] on.
RowEnd fill_cells_row(RowFit* fit, const unsigned char* p, size_t n,
                      bool at_end, size_t* used, unsigned char* out);

// Next byte of `fd` 0..255 through disk_buffer, or -1 at the end or on a
// read error; fd -1 empties the buffer and returns -1 (the reset).
int read_byte(int fd);
inline void reset_reader() { read_byte(-1); }

// Lays the next display line of `fd` out into the row_stride() bytes of
// `row` (in the cells layout: its bytes, spaces to row_bytes, its length),
// from the reader's position; `counter` grows by every byte consumed. Returns
// -1 when the data ended in this line, 0 when a line end (LF, FF) ended it, and
// 1 when the file's line goes on in the next display line (it wrapped, or a
// tab reached the last column). A byte that wrapped stays in the reader and
// begins the next line. In chop mode the display line is the whole file
// line up to its line feed (FF is then a glyph), cut to the columns from
// chop_shift on (cells in the cells layout, in a row of at most row_bytes
// bytes: see layout.cpp); it never goes on.
int lay_out_line(int fd, unsigned char* row, int64_t* counter);
// Forgets what chop mode remembers of the long lines it walked (where
// their columns lie, where they end): the file or its layout changed.
void forget_chopped_lines();
// The same walk, storing nothing. Returns false when the data ended first.
bool skip_line(int fd, int64_t* counter);
