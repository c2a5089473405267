// Fuzzes the presentation of rows. The first byte chooses the options (bit 0
// UTF-8, bit 1 colour, bit 2 Latin-1); the rest is cut into up to three rows
// of 80 bytes, padded with spaces, which make one file line. Checks that
// every row gives at most 80 cells, each a printable character of Unicode
// that shows (or the right half of the wide one before it), with marks that
// join, and that with both switches off each byte keeps its own glyph.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "present/present.h"

namespace {

constexpr int ROWS_MAX = 3;

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_control(char32_t ch) {
  return ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch <= 0x9F);
}

void check_marks(const PresentedCell& cell) {
  bool ended = false;
  for (char32_t mark : cell.marks) {
    if (mark == 0) {
      ended = true;
      continue;
    }
    check(!ended && char_cells(mark) == 0);
  }
}

void check_cells(const PresentedCell* cells, int count) {
  check(count >= 0 && count <= LINE_WIDTH);
  for (int i = 0; i < count; i++) {
    char32_t ch = cells[i].ch;
    if (ch == 0) {
      // The right half: only ever just after a wide character.
      check(i > 0 && cells[i - 1].ch != 0 && char_cells(cells[i - 1].ch) == 2);
      check(cells[i].marks[0] == 0);
      continue;
    }
    check(!is_control(ch) && ch <= 0x10FFFF);
    int width = char_cells(ch);
    check(width == 1 || width == 2);
    if (width == 2) check(i + 1 < count && cells[i + 1].ch == 0);
    check_marks(cells[i]);
  }
}

// Both switches off: one glyph per byte, up to the line's trailing spaces
// when the row ends it.
void check_byte_glyphs(const unsigned char* row, bool last, bool latin1,
                       const PresentedCell* cells, int count) {
  int end = LINE_WIDTH;
  while (last && end > 0 && row[end - 1] == ' ') end--;
  check(count == end);
  for (int i = 0; i < count; i++)
    check(cells[i].ch == byte_glyph(row[i], latin1) && cells[i].marks[0] == 0 &&
          cells[i].style == Style{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  PresentOptions options{(data[0] & 1) != 0, (data[0] & 2) != 0,
                         (data[0] & 4) != 0};
  data++;
  size--;
  unsigned char rows[ROWS_MAX][LINE_WIDTH];
  int row_count = 0;
  do {
    size_t take = size < LINE_WIDTH ? size : LINE_WIDTH;
    std::memset(rows[row_count], ' ', LINE_WIDTH);
    if (take > 0) std::memcpy(rows[row_count], data, take);
    data += take;
    size -= take;
    row_count++;
  } while (size > 0 && row_count < ROWS_MAX);

  LineState state;
  for (int r = 0; r < row_count; r++) {
    bool last = r + 1 == row_count;
    PresentedCell cells[LINE_WIDTH];
    int count = present_row(rows[r], LINE_WIDTH, !last, options, &state, cells);
    check_cells(cells, count);
    check(count <= LINE_WIDTH);
    if (last) check(state.style == Style{});
    if (!options.utf8 && !options.colour)
      check_byte_glyphs(rows[r], last, options.latin1, cells, count);
  }
  return 0;
}
