// The file offset of a display line: the line's block is re-read from its
// recorded offset and the layout is replayed over the lines before it.
#include "input/input.h"
#include "layout/layout.h"
#include "linestore/linestore.h"

namespace {

// True when block `g` is the one the last lookup placed `line` in. After
// the too-big text, the current buffer still holds an earlier block, and
// no known entry lies beyond `line`.
bool block_holds(int64_t g, int64_t line) {
  return g >= 0 && g + 1 < global_table.size() &&
         global_table[g].first_line <= line &&
         global_table[g + 1].first_line > line;
}

}  // namespace

int64_t line_offset(int64_t line) {
  lookup_line(line);
  if (last_line < line) line = last_line;
  if (line < 0) line = 0;
  if (current_buffer < 0) return 0;
  int64_t g = local_table[current_buffer].owner;
  if (!block_holds(g, line)) return 0;
  int64_t counter = global_table[g].offset;
  int64_t preceding = line - global_table[g].first_line;
  input_seek(view_fd, counter);
  reset_reader();
  // The reader reads on past its first 32768 bytes when the lines are long;
  // a file that shrank ends the walk where its data ends.
  for (int64_t k = 0; k < preceding; k++)
    if (!skip_line(view_fd, &counter)) break;
  return counter;
}
