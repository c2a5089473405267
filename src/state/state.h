// Settings, geometry and storage shared by the whole viewer: one instance for
// the run, set up by the program entry and never reset between files.
#pragma once

#include <cstdint>
#include <string>

// The row of an 80-column screen: what an index file of the first format
// describes, and the width the screen keeps where nothing says otherwise.
inline constexpr int LINE_WIDTH = 80;
// Rows are as wide as the terminal, within these bounds: a narrower
// terminal is refused, a wider one shows rows of the widest.
inline constexpr int MIN_ROW_WIDTH = 20;
inline constexpr int MAX_ROW_WIDTH = 1024;
// The longest escape sequence or overstrike chain the cells layout takes as
// one item; a longer one is its bytes, each a glyph.
inline constexpr int ITEM_BYTES_MAX = 256;
// Bytes a row of the cells layout holds at most: 4 a cell (the longest
// character, or a placeholder for one) and room for one item more.
inline constexpr int cells_row_bytes(int width) {
  return 4 * width + ITEM_BYTES_MAX;
}
inline constexpr int MAX_ROW_BYTES = cells_row_bytes(MAX_ROW_WIDTH);
inline constexpr int BUFFER_LINES = 400;
inline constexpr int BUFFER_BYTES = BUFFER_LINES * LINE_WIDTH;  // 32000
// Bytes of one screen row of cells: a character and an attribute byte each.
inline constexpr int ROW_CELL_BYTES = 2 * LINE_WIDTH;
inline constexpr int DISK_BUFFER_BYTES = 32768;
inline constexpr int MARK_COUNT = 32;
inline constexpr int MAX_FILES = 1000;
inline constexpr int DEFAULT_BUFFERS = 50;  // line buffers without -m
inline constexpr int MAX_BUFFERS = 1000;    // the most -m may ask for
// last_line until the end of the file has been met: far beyond any line a
// file can have, with room above it for a page of arithmetic.
inline constexpr int64_t LAST_LINE_PENDING = int64_t{1} << 62;

// The program's own title: usage text, first screen, help screens and the
// first line of every index file.
inline constexpr char TITLE_TEXT[] =
    "ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02";
// One line that follows the title in the usage text and on the first screen.
inline constexpr char NOTICE_TEXT[] =
    "free software: a pager for text files of any size";

extern int32_t screen_rows;  // rows of the display, status row included
extern int32_t status_row;   // screen_rows - 1
extern int32_t page_rows;    // text rows: screen_rows - 1
extern int32_t row_width;    // columns of a display row and of the screen
// The layout of the rows: 0 and 0, a row is row_width bytes (a byte a
// column); else rows are filled in cells, with UTF-8 characters taking
// their widths (row_utf8) and escape items and overstrike none
// (row_colour). Set with the width, from utf8_mode and colour_mode.
extern int32_t row_utf8;
extern int32_t row_colour;
// Bytes a stored row holds: row_width, or cells_row_bytes(row_width) in
// the cells layout; a row of the cells layout is followed by two bytes that
// say how many of them it uses (see layout.h).
extern int32_t row_bytes;
// 1: one file line per display line, cut at the width (chop mode), rather
// than wrapped into as many as it takes.
extern int32_t chop_mode;
extern int64_t chop_shift;  // chop mode: columns scrolled off to the left
// The farthest a chopped line is scrolled: columns far past any line.
inline constexpr int64_t CHOP_SHIFT_MAX = int64_t{1} << 40;
extern int32_t text_attr;     // attribute of text rows; -1 until chosen
extern int32_t status_attr;   // attribute of the status row
extern int32_t ignore_case;   // 1: searches fold A-Z onto a-z
extern int32_t latin1_mode;   // 1: cells are shown through latin1_display_map
extern int32_t utf8_mode;     // 1: UTF-8 sequences of text rows are characters
extern int32_t colour_mode;   // 1: SGR sequences of text rows are colours
extern int32_t quit_if_fits;  // 1: a text of one screen is written and left
extern int32_t keep_page;     // 1: a file's last page stays on the screen
extern int32_t step_lines;    // step of the d and u commands
extern int32_t max_buffers;   // entries of local_table (1..1000)
extern int32_t buffer_count;  // line buffers that have storage
// 1: compressed input is viewed as its text (-z)
extern int32_t decompress_mode;

// DISK_BUFFER_BYTES of scratch for sequential reads (loader, offsets, hex).
extern unsigned char* disk_buffer;
// screen_rows x 80 cells of two bytes: the user's screen.
extern unsigned char* save_screen;

// The monotonic clock in nanoseconds: for intervals, not the time of day.
int64_t monotonic_ns();

// `name` with A-Z made a-z: how names are shown and sorted.
std::string lowered_name(const char* name);

// True when rows are laid out in cells (row_utf8 or row_colour).
inline bool cells_layout() { return row_utf8 != 0 || row_colour != 0; }
// Bytes from one stored row to the next: a cells row and its length.
inline int row_stride() { return cells_layout() ? row_bytes + 2 : row_width; }
// Bytes of a stored row that hold its text: row_width in the byte layout
// (the spaces that fill it included); in the cells layout what the two
// bytes after the row say (spaces after them fill it to row_bytes).
inline int row_length(const unsigned char* row) {
  if (!cells_layout()) return row_width;
  int n = row[row_bytes] | row[row_bytes + 1] << 8;
  return n < row_bytes ? n : row_bytes;
}
inline void set_row_length(unsigned char* row, int n) {
  row[row_bytes] = static_cast<unsigned char>(n & 0xFF);
  row[row_bytes + 1] = static_cast<unsigned char>(n >> 8);
}
