// The file offset of a display line: the line's block is re-read from its
// recorded offset and the layout is replayed over the lines before it.
#include "linestore/input.h"
#include "linestore/linestore.h"

namespace {

// Consumes the bytes of one display line as the loader lays it out, storing
// nothing. The pending byte (-1: none) is carried in and out; `counter`
// grows by each consumed byte. Returns false when the data ended first.
bool skip_line(int* pending, int64_t* counter) {
  int c = 0;  // columns filled
  for (;;) {
    int b = *pending >= 0 ? *pending : read_byte(view_fd);
    *pending = -1;
    if (b < 0) return false;
    switch (b) {
      case '\r':
        break;
      case '\n':
      case '\f':
        ++*counter;
        return true;
      case '\t':
        if (c < LINE_WIDTH) {
          c = (c / 8 + 1) * 8;  // 80 is a multiple of 8: never past it
          if (c == LINE_WIDTH) {
            ++*counter;
            return true;
          }
        }
        break;
      default:
        if (c == LINE_WIDTH) {
          *pending = b;  // wraps: begins the next line
          return true;
        }
        c++;
        break;
    }
    ++*counter;  // every byte that gets here was consumed
  }
}

// True when block `g` is the one the last lookup placed `line` in. After
// the too-big text, the current buffer still holds an earlier block, and
// no known entry lies beyond `line`.
bool block_holds(int32_t g, int32_t line) {
  return g >= 0 && g + 1 < GLOBAL_ENTRIES &&
         global_table[g].first_line <= line &&
         global_table[g + 1].first_line > line;
}

}  // namespace

int64_t line_offset(int32_t line) {
  lookup_line(line);
  if (last_line < line) line = last_line;
  if (line < 0) line = 0;
  if (current_buffer < 0) return 0;
  int32_t g = local_table[current_buffer].owner;
  if (!block_holds(g, line)) return 0;
  int64_t counter = global_table[g].offset;
  // As the lookup does, a table that broke the 400-line rule stops at the
  // block's last row.
  int32_t preceding = line - global_table[g].first_line;
  if (preceding >= BUFFER_LINES) preceding = BUFFER_LINES - 1;
  input_seek(view_fd, counter);
  reset_reader();
  // read_byte reads on past its first 32768 bytes when the lines are long;
  // a file that shrank ends the walk where its data ends.
  int pending = -1;
  for (int32_t k = 0; k < preceding; k++)
    if (!skip_line(&pending, &counter)) break;
  return counter;
}
