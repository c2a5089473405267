// Block tables, buffer replacement, line lookup, and the loader that lays
// file bytes out into 80-column rows.
#include "linestore/linestore.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Copies the run of ordinary bytes at `p` to `out` and returns its length,
// at most `limit`. Only for where copy_padded_run cannot serve: the last 80
// bytes of the read buffer, or a build without SSE2.
int32_t copy_run(unsigned char* out, const unsigned char* p, int32_t limit) {
  int32_t i = 0;
  for (; i < limit && !is_layout_control(p[i]); i++) out[i] = p[i];
  return i;
}

// Fills columns `c` to 79 of `row` with spaces.
void pad_row(unsigned char* row, int c) {
  std::memset(row + c, ' ', LINE_WIDTH - c);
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

// Puts back the byte read last: a byte for which a full line has no room
// begins the next line. It is still in disk_buffer, just before the cursor.
void unread_byte() {
  disk_cursor--;
  disk_avail++;
}

void consume(int32_t bytes, int64_t* counter) {
  disk_cursor += bytes;
  disk_avail -= bytes;
  *counter += bytes;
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
// readable. Returns the run's length.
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

// The next byte of the read buffer, refilling it when empty; -1 at the end.
inline int next_byte() {
  if (disk_avail > 0) {
    disk_avail--;
    return disk_buffer[disk_cursor++];
  }
  return read_byte(view_fd);
}

// Copies the ordinary bytes at the cursor into `line` from column `c` on,
// as far as the row has room. Returns the number copied. Once `padded` is
// set, every column from `c` on already holds a space.
int32_t take_run(unsigned char* line, int c, bool* padded, int64_t* counter) {
  if (c >= LINE_WIDTH || disk_avail <= 0) return 0;
  const unsigned char* from = disk_buffer + disk_cursor;
  int32_t limit = disk_avail < LINE_WIDTH - c ? disk_avail : LINE_WIDTH - c;
  int32_t run;
  if (HAVE_PADDED_RUN && disk_cursor + LINE_WIDTH <= DISK_BUFFER_BYTES) {
    run = copy_padded_run(line + c, from, limit);
    *padded = true;
  } else {
    run = copy_run(line + c, from, limit);
  }
  consume(run, counter);
  return run;
}

// One display line into `row`; `counter` grows by each consumed byte.
// Returns -1 when the end of the data was met in this line, else 0. Runs
// are copied and padded 80 bytes at a time from any column, so they may
// spill up to 80 bytes past the row: into the next row, which is laid out
// after this one, when `may_spill`, else into a scratch area copied back.
int lay_out_line(unsigned char* row, bool may_spill, int64_t* counter) {
  unsigned char scratch[2 * LINE_WIDTH];
  unsigned char* line = row;
  bool padded = false;
  int c = take_run(row, 0, &padded, counter);
  int result = 0;
  for (bool ended = false; !ended;) {
    int b = next_byte();
    switch (b) {
      case -1:
        result = -1;
        ended = true;
        break;
      case '\r':
        ++*counter;
        break;
      case '\n':
      case '\f':
        ++*counter;
        ended = true;
        break;
      case '\t':
        ++*counter;
        if (c < LINE_WIDTH) {
          // Once padded, the columns up to the next stop are spaces already.
          if (padded)
            c = (c / 8 + 1) * 8;
          else
            do line[c++] = ' ';
            while (c % 8 != 0);
          ended = c == LINE_WIDTH;  // 80 is a stop: never past it
        }
        break;
      default:
        if (c == LINE_WIDTH) {
          unread_byte();
          ended = true;
        } else {
          line[c++] = static_cast<unsigned char>(b);
          ++*counter;
        }
        break;
    }
    // Another run only where one begins: CR LF and a run of tabs need none.
    if (ended || c >= LINE_WIDTH || disk_avail <= 0 ||
        is_layout_control(disk_buffer[disk_cursor]))
      continue;
    if (!may_spill && line == row) {
      std::memcpy(scratch, row, LINE_WIDTH);
      line = scratch;
    }
    c += take_run(line, c, &padded, counter);
  }
  if (!padded) pad_row(line, c);
  if (line != row) std::memcpy(row, line, LINE_WIDTH);
  return result;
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
  int64_t counter = offset;
  for (int32_t r = 0; r < BUFFER_LINES; r++) {
    bool may_spill = r < BUFFER_LINES - 1;
    if (lay_out_line(rows + LINE_WIDTH * r, may_spill, &counter) < 0) {
      *next_line = first_line + r;
      *next_offset = counter;
      return -1;
    }
  }
  *next_line = first_line + BUFFER_LINES;
  *next_offset = counter;
  return 0;
}
