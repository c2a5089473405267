// Block tables, buffer replacement, line lookup, and the loader that lays
// file bytes out into 80-column rows.
#include "linestore/linestore.h"

#include <array>
#include <cstring>

#include "console/console.h"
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

int32_t disk_cursor = 0;  // next byte of disk_buffer to hand out
int32_t disk_avail = 0;   // bytes of disk_buffer not yet handed out

// Bytes that end a run of ordinary characters in the layout.
constexpr bool is_layout_control(unsigned char b) {
  return b == '\r' || b == '\n' || b == '\f' || b == '\t';
}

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

void poll_for_abort() {
  while (key_waiting()) {
    int key = read_key() & 0xFF;
    if (key == KEY_CTRL_Z || key == KEY_CTRL_C) throw LoadAbort{};
  }
}

// One display line into `row`. The pending byte (-1: none) is carried in
// and out; `counter` grows by each consumed byte. Returns -1 when the end
// of the data was met in this line, else 0.
int lay_out_line(unsigned char* row, int* pending, int64_t* counter) {
  int c = 0;
  for (;;) {
    // Fast path: a run of ordinary bytes straight from the read buffer.
    if (*pending < 0 && c < LINE_WIDTH && disk_avail > 0) {
      const unsigned char* from = disk_buffer + disk_cursor;
      int32_t limit = disk_avail < LINE_WIDTH - c ? disk_avail : LINE_WIDTH - c;
      int32_t run = 0;
      while (run < limit && !is_layout_control(from[run])) run++;
      if (run > 0) {
        std::memcpy(row + c, from, run);
        c += run;
        disk_cursor += run;
        disk_avail -= run;
        *counter += run;
        continue;
      }
    }
    int b = *pending >= 0 ? *pending : read_byte(view_fd);
    *pending = -1;
    if (b < 0) {
      std::memset(row + c, ' ', LINE_WIDTH - c);
      return -1;
    }
    switch (b) {
      case '\r':
        ++*counter;
        break;
      case '\n':
      case '\f':
        std::memset(row + c, ' ', LINE_WIDTH - c);
        ++*counter;
        return 0;
      case '\t':
        ++*counter;
        if (c < LINE_WIDTH) {
          do row[c++] = ' ';
          while (c % 8 != 0 && c < LINE_WIDTH);
          if (c == LINE_WIDTH) return 0;
        }
        break;
      default:
        if (c == LINE_WIDTH) {
          *pending = b;
          return 0;
        }
        row[c++] = static_cast<unsigned char>(b);
        ++*counter;
        break;
    }
  }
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
    row[i] = i < static_cast<int>(sizeof TOO_BIG_TEXT) - 1 ? TOO_BIG_TEXT[i]
                                                           : ' ';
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

int read_byte(int fd) {
  if (fd == -1) {
    disk_avail = 0;
    return -1;
  }
  if (disk_avail == 0) {
    ssize_t got = input_read(fd, disk_buffer, DISK_BUFFER_BYTES);
    disk_cursor = 0;
    if (got <= 0) return -1;
    disk_avail = static_cast<int32_t>(got);
  }
  disk_avail--;
  return disk_buffer[disk_cursor++];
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
  int pending = -1;
  int64_t counter = offset;
  for (int32_t r = 0; r < BUFFER_LINES; r++) {
    if (lay_out_line(rows + LINE_WIDTH * r, &pending, &counter) < 0) {
      *next_line = first_line + r;
      *next_offset = counter;
      return -1;
    }
  }
  *next_line = first_line + BUFFER_LINES;
  *next_offset = counter;
  return 0;
}
