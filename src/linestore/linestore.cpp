// Block tables, buffer replacement, line lookup, and the loader that fills a
// buffer with the rows of one block.
#include "linestore/linestore.h"

#include <array>

#include "console/console.h"
#include "layout/layout.h"
#include "linestore/input.h"

GlobalEntry* global_table = nullptr;
LocalEntry* local_table = nullptr;
int32_t lru_clock = 0;
int32_t current_buffer = -1;
int32_t last_line = LAST_LINE_PENDING;
int32_t marks[MARK_COUNT];
int view_fd = -1;

namespace {

constexpr char TOO_BIG_TEXT[] = " File is too big!!   ";

// Stamps at or above this are renumbered before the clock could overflow.
constexpr int32_t CLOCK_LIMIT = 0x7ffffff0 - 1;

// Renumbers the stamps 1..buffer_count in their present order, so the
// replacement order survives a clock that would otherwise run out.
void rebase_clock() {
  for (int32_t rank = 1; rank <= buffer_count; rank++) {
    int32_t oldest = -1;
    for (int32_t s = 0; s < buffer_count; s++)
      if (local_table[s].stamp > buffer_count &&
          (oldest < 0 || local_table[s].stamp < local_table[oldest].stamp))
        oldest = s;
    if (oldest < 0) break;
    local_table[oldest].stamp = rank;
  }
  lru_clock = buffer_count;
}

int32_t next_stamp() {
  if (lru_clock >= CLOCK_LIMIT) rebase_clock();
  return ++lru_clock;
}

// Loads the block of entry `g` and links it to the buffer used.
int load_entry(int32_t g, int32_t* next_line, int64_t* next_offset) {
  int32_t slot;
  int result = load_block(global_table[g].first_line, global_table[g].offset,
                          &slot, next_line, next_offset);
  global_table[g].slot = slot;
  local_table[slot].owner = g;
  return result;
}

// The too-big text, filled with spaces to a whole row.
constexpr std::array<unsigned char, LINE_WIDTH> too_big_row() {
  std::array<unsigned char, LINE_WIDTH> row{};
  for (int i = 0; i < LINE_WIDTH; i++)
    row[i] =
        i < static_cast<int>(sizeof TOO_BIG_TEXT) - 1 ? TOO_BIG_TEXT[i] : ' ';
  return row;
}
constexpr std::array<unsigned char, LINE_WIDTH> TOO_BIG_ROW = too_big_row();

}  // namespace

void reset_line_store() {
  lru_clock = 0;
  for (int i = 0; i < GLOBAL_ENTRIES; i++) global_table[i] = {0, 0, -1};
  for (int i = 0; i < buffer_count; i++) {
    local_table[i].stamp = 0;
    local_table[i].owner = -1;
  }
  for (int32_t& mark : marks) mark = -1;
  last_line = LAST_LINE_PENDING;
  current_buffer = -1;
}

void poll_for_abort() {
  while (key_waiting()) {
    int key = read_key() & 0xFF;
    if (key == KEY_CTRL_Z || key == KEY_CTRL_C) throw LoadAbort{};
  }
}

const unsigned char* slot_row(int32_t row, int32_t slot) {
  local_table[slot].stamp = next_stamp();
  return local_table[slot].storage + LINE_WIDTH * row;
}

int32_t claim_buffer() {
  int32_t chosen = 0;
  int32_t smallest = 0x7ffffff0;
  for (int32_t s = 0; s < buffer_count; s++) {
    if (local_table[s].stamp < smallest) {
      smallest = local_table[s].stamp;
      chosen = s;
    }
  }
  LocalEntry& buffer = local_table[chosen];
  if (buffer.owner != -1) global_table[buffer.owner].slot = -1;
  buffer.owner = -1;
  buffer.stamp = next_stamp();
  return chosen;
}

namespace {

// Entry after the block that holds `line`: the first entry whose first line
// lies above it, or -1. `greatest` gets the entry with the greatest first
// line, the last known one. Block i begins at line 400 i, so entry line/400
// + 1 is tried first; the scan from entry 0 decides every other case.
int32_t entry_after(int32_t line, int32_t* greatest) {
  int32_t g = line / BUFFER_LINES;
  if (g + 1 < GLOBAL_ENTRIES && global_table[g].first_line <= line &&
      global_table[g + 1].first_line > line)
    return g + 1;
  // Beyond every known block: the known entries are a prefix, so the last
  // one is found by bisection.
  int32_t known = 0, unknown = GLOBAL_ENTRIES;
  while (unknown - known > 1) {
    int32_t middle = (known + unknown) / 2;
    (global_table[middle].first_line > 0 ? known : unknown) = middle;
  }
  if (known <= g && global_table[known].first_line <= line) {
    *greatest = known;
    return -1;
  }
  *greatest = 0;
  for (int32_t i = 0; i < GLOBAL_ENTRIES; i++) {
    int32_t first = global_table[i].first_line;
    if (first > line) return i;
    if (first > global_table[*greatest].first_line) *greatest = i;
  }
  return -1;
}

// Lays out the block after the last known one, recording where the next
// begins and, when the file ended in it, the last line and the end entry.
void extend_table(int32_t m) {
  int32_t next_line;
  int64_t next_offset;
  int result = load_entry(m, &next_line, &next_offset);
  global_table[m + 1].first_line = next_line;
  global_table[m + 1].offset = next_offset;
  if (result < 0) {
    last_line = next_line;
    global_table[m + 1].first_line = last_line + 1;
  }
}

}  // namespace

const unsigned char* lookup_line(int32_t line) {
  for (;;) {
    if (last_line < line) line = last_line;
    if (line < 0) line = 0;
    int32_t greatest = 0;
    int32_t found = entry_after(line, &greatest);
    if (found > 0) {
      int32_t g = found - 1;
      if (global_table[g].slot == -1) {
        int32_t ignored_line;
        int64_t ignored_offset;
        load_entry(g, &ignored_line, &ignored_offset);
      }
      current_buffer = global_table[g].slot;
      int32_t row = line - global_table[g].first_line;
      // A table that broke the 400-line rule must not reach past a buffer.
      if (row < 0 || row >= BUFFER_LINES) row = row < 0 ? 0 : BUFFER_LINES - 1;
      return slot_row(row, current_buffer);
    }
    if (greatest > GLOBAL_ENTRIES - 2) return TOO_BIG_ROW.data();
    extend_table(greatest);
  }
}

int load_block(int32_t first_line, int64_t offset, int32_t* slot,
               int32_t* next_line, int64_t* next_offset) {
  poll_for_abort();
  input_seek(view_fd, offset);
  reset_reader();
  *slot = claim_buffer();
  print_at(1, status_row, "loading buffer %d starting line %ld", *slot,
           static_cast<long>(first_line));
  unsigned char* rows = local_table[*slot].storage;
  int64_t counter = offset;
  for (int32_t r = 0; r < BUFFER_LINES; r++) {
    if (lay_out_line(view_fd, rows + LINE_WIDTH * r, &counter) < 0) {
      *next_line = first_line + r;
      *next_offset = counter;
      return -1;
    }
  }
  *next_line = first_line + BUFFER_LINES;
  *next_offset = counter;
  return 0;
}
