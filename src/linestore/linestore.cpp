// Block tables, buffer replacement, line lookup, and the loader that fills a
// buffer with the rows of one block.
#include "linestore/linestore.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "console/console.h"
#include "input/decompress.h"
#include "input/input.h"
#include "input/workers.h"
#include "layout/layout.h"
#include "layout/scan.h"
#include "linestore/file_lines.h"

BlockTable global_table;
LocalEntry* local_table = nullptr;
int32_t lru_clock = 0;
int32_t current_buffer = -1;
int64_t last_line = LAST_LINE_PENDING;
int64_t marks[MARK_COUNT];
uint64_t line_store_resets = 0;
int view_fd = -1;

bool BlockTable::append(const GlobalEntry& e) {
  if (size_ >= limit_) return false;
  if (size_ == chunks_.size() * CHUNK_ENTRIES) {
    try {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(
          std::make_unique_for_overwrite<GlobalEntry[]>(CHUNK_ENTRIES));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  entry(size_++) = e;
  return true;
}

void BlockTable::clear(int64_t origin) {
  truncate(0);
  size_ = 0;
  // Entry 0 always has its chunk, which truncate keeps.
  if (chunks_.empty())
    chunks_.push_back(
        std::make_unique_for_overwrite<GlobalEntry[]>(CHUNK_ENTRIES));
  entry(size_++) = {0, origin, -1};
}

void BlockTable::truncate(int64_t entries) {
  size_t keep = static_cast<size_t>(entries < 1 ? 1 : entries);
  if (keep > size_) keep = size_;  // a table is never grown by it
  size_ = keep;
  size_t chunks =
      (std::max<size_t>(size_, 1) + CHUNK_ENTRIES - 1) / CHUNK_ENTRIES;
  if (chunks_.size() > chunks) chunks_.resize(chunks);
}

namespace {

constexpr char TOO_BIG_TEXT[] = " File is too big!!   ";

// Stamps at or above this are renumbered before the clock could overflow.
constexpr int32_t CLOCK_LIMIT = INT32_MAX - 16;

// Renumbers the stamps 1, 2, ... in their present order, so the
// replacement order survives a clock that would otherwise run out. A stamp
// of 0 (a buffer freed) stays 0, to be taken first. Stamps other than 0 are
// all different: each came from the clock.
void rebase_clock() {
  int32_t order[MAX_BUFFERS];
  int32_t ranked = 0;
  for (int32_t previous = 0; ranked < buffer_count; ranked++) {
    int32_t next = -1;
    for (int32_t s = 0; s < buffer_count; s++)
      if (local_table[s].stamp > previous &&
          (next < 0 || local_table[s].stamp < local_table[next].stamp))
        next = s;
    if (next < 0) break;
    previous = local_table[next].stamp;
    order[ranked] = next;
  }
  for (int32_t rank = 0; rank < ranked; rank++)
    local_table[order[rank]].stamp = rank + 1;
  lru_clock = ranked;
}

int32_t next_stamp() {
  if (lru_clock >= CLOCK_LIMIT) rebase_clock();
  return ++lru_clock;
}

// The end is unknown and no more entries can be had.
bool table_full = false;

// What runs over the bytes a count ahead reads, if anything.
const RawLook* count_look = nullptr;

// Loads the block of entry `g` and links it to the buffer used.
int load_entry(int64_t g, int64_t* next_line, int64_t* next_offset) {
  int32_t slot;
  int result = load_block(global_table[g].first_line, global_table[g].offset,
                          &slot, next_line, next_offset);
  global_table.at(g).slot = slot;
  local_table[slot].owner = g;
  return result;
}

// The too-big text, filled with spaces to a row of any width.
// (Its length bytes, spaces too, read as more than the row holds: all of
// it.)
constexpr std::array<unsigned char, MAX_ROW_BYTES + 2> too_big_row() {
  std::array<unsigned char, MAX_ROW_BYTES + 2> row{};
  for (int i = 0; i < MAX_ROW_BYTES + 2; i++)
    row[i] =
        i < static_cast<int>(sizeof TOO_BIG_TEXT) - 1 ? TOO_BIG_TEXT[i] : ' ';
  return row;
}
constexpr std::array<unsigned char, MAX_ROW_BYTES + 2> TOO_BIG_ROW =
    too_big_row();

}  // namespace

namespace {

std::function<void(bool)> pending_restore;

// Ends a deferred restore: installs it or drops it.
void end_restore(bool install) {
  if (!pending_restore) return;
  std::function<void(bool)> finish = std::move(pending_restore);
  pending_restore = nullptr;
  finish(install);
}

}  // namespace

void defer_table_restore(std::function<void(bool)> finish) {
  end_restore(false);
  pending_restore = std::move(finish);
}

void settle_line_store() { end_restore(true); }

namespace {

// Display lines numbered from an anchor (see anchor_line_store).
struct Anchor {
  bool on = false;
  int64_t offset = 0;  // where display line 0 begins
  int64_t marks[MARK_COUNT];
  // The table numbered from the start of the file, as far as a count that
  // was stopped got, with its end: the next count goes on from there.
  BlockTable counted;
  int64_t counted_last_line = LAST_LINE_PENDING;
  bool counted_full = false;
} anchor;

int64_t anchor_min_bytes = ANCHOR_MIN_BYTES;

void drop_anchor() {
  anchor.on = false;
  anchor.counted = BlockTable();  // its memory too
}

}  // namespace

namespace {

// reset_line_store but for the file lines counted: a change of layout
// changes the rows, not the file.
void forget_layout() {
  end_restore(false);
  drop_anchor();
  line_store_resets++;
  lru_clock = 0;
  global_table.clear();
  table_full = false;
  for (int i = 0; i < buffer_count; i++) {
    local_table[i].stamp = 0;
    local_table[i].owner = -1;
  }
  for (int64_t& mark : marks) mark = -1;
  last_line = LAST_LINE_PENDING;
  current_buffer = -1;
  forget_chopped_lines();
}

}  // namespace

void reset_line_store() {
  forget_layout();
  forget_file_lines();
}

namespace {

bool* ctrl_c_flag = nullptr;

}  // namespace

void set_ctrl_c_flag(bool* flag) { ctrl_c_flag = flag; }

void poll_for_abort() {
  while (key_waiting()) {
    int key = read_key() & 0xFF;
    if (key == KEY_CTRL_C && ctrl_c_flag)
      *ctrl_c_flag = true;
    else if (key == KEY_CTRL_C && input_copying(view_fd))
      input_stop(view_fd);  // what has arrived is all there is; work goes on
    else if (key == KEY_CTRL_Z || key == KEY_CTRL_C)
      throw LoadAbort{key == KEY_CTRL_C};
  }
}

ProgressLine::ProgressLine(const char* doing)
    : doing_(doing), show_at_(monotonic_ns() + SHOW_AFTER_NS) {}

void ProgressLine::show(int64_t line, int64_t offset, int64_t now) {
  if (now < show_at_) return;
  show_at_ = now + SHOW_EVERY_NS;
  // A pipe still being read has no length yet: what has arrived is none.
  int64_t length = input_copying(view_fd) ? 0 : input_length(view_fd);
  int packed = decompress_percent();  // a compressed file still decompressed
  if (packed >= 0 && input_copying(view_fd))
    print_at(1, status_row, "%s line %lld, %lld bytes, %d%% decompressed",
             doing_, static_cast<long long>(line + 1),
             static_cast<long long>(offset), packed);
  else if (length > 0 && offset <= length)
    print_at(1, status_row, "%s line %lld, %lld%% of the file", doing_,
             static_cast<long long>(line + 1),
             static_cast<long long>(offset * 100 / length));
  else
    print_at(1, status_row, "%s line %lld, %lld bytes", doing_,
             static_cast<long long>(line + 1), static_cast<long long>(offset));
}

const unsigned char* slot_row(int32_t row, int32_t slot) {
  local_table[slot].stamp = next_stamp();
  return local_table[slot].storage + static_cast<size_t>(row_stride()) * row;
}

int32_t claim_buffer() {
  int32_t chosen = 0;
  int32_t smallest = INT32_MAX;
  for (int32_t s = 0; s < buffer_count; s++) {
    if (local_table[s].stamp < smallest) {
      smallest = local_table[s].stamp;
      chosen = s;
    }
  }
  LocalEntry& buffer = local_table[chosen];
  if (buffer.owner != -1) global_table.at(buffer.owner).slot = -1;
  buffer.owner = -1;
  buffer.stamp = next_stamp();
  return chosen;
}

namespace {

// The buffers start-up took hold 400 rows of 80 bytes. Wider rows take
// buffers of their own, as many as the same memory holds (at least one),
// so memory stays the same at any width; start-up's storage is kept for
// the screen's own width and below.
struct WideBuffers {
  int32_t count = 0;                // start-up's buffer_count
  std::vector<unsigned char*> own;  // start-up's storage of each buffer
  std::vector<std::unique_ptr<unsigned char[]>> wide;
} wide_buffers;

void use_start_storage() {
  wide_buffers.wide.clear();
  for (int32_t i = 0; i < wide_buffers.count; i++)
    local_table[i].storage = wide_buffers.own[static_cast<size_t>(i)];
  buffer_count = wide_buffers.count;
}

// Takes buffers of 400 rows of `stride` bytes; false, with start-up's in
// use, when not even one can be had.
bool take_wide_storage(int stride) {
  size_t bytes = static_cast<size_t>(BUFFER_LINES) * stride;
  size_t memory = static_cast<size_t>(wide_buffers.count) * BUFFER_BYTES;
  // Two at least, so that a page across two blocks needs no reload.
  size_t fewest = std::min<size_t>(2, static_cast<size_t>(wide_buffers.count));
  size_t wanted = std::clamp<size_t>(memory / bytes, fewest,
                                     static_cast<size_t>(wide_buffers.count));
  std::vector<std::unique_ptr<unsigned char[]>> taken;
  try {
    taken.reserve(wanted);
    for (size_t i = 0; i < wanted; i++)
      taken.emplace_back(new unsigned char[bytes]);
  } catch (const std::bad_alloc&) {
    taken.clear();  // all or none, so that memory is as start-up took it
  }
  use_start_storage();
  if (taken.empty()) return false;
  wide_buffers.wide = std::move(taken);
  buffer_count = static_cast<int32_t>(wide_buffers.wide.size());
  for (int32_t i = 0; i < buffer_count; i++)
    local_table[i].storage = wide_buffers.wide[static_cast<size_t>(i)].get();
  return true;
}

}  // namespace

void record_start_buffers() {
  wide_buffers.count = buffer_count;
  wide_buffers.wide.clear();
  wide_buffers.own.clear();
  for (int32_t i = 0; i < buffer_count; i++)
    wide_buffers.own.push_back(local_table[i].storage);
  row_width = row_bytes = LINE_WIDTH;
  row_utf8 = row_colour = 0;
}

void set_chop_mode(int chop) {
  chop_mode = chop;
  chop_shift = 0;
  forget_layout();
}

void forget_rows() {
  for (int32_t s = 0; s < buffer_count; s++) {
    LocalEntry& buffer = local_table[s];
    if (buffer.owner >= 0 && buffer.owner < global_table.size())
      global_table.at(buffer.owner).slot = -1;
    buffer.owner = -1;
    buffer.stamp = 0;
  }
  current_buffer = -1;
}

int set_row_width(int width) {
  return set_row_layout(width, utf8_mode != 0, colour_mode != 0);
}

int set_row_layout(int width, bool utf8, bool colour) {
  width = std::clamp(width, MIN_ROW_WIDTH, MAX_ROW_WIDTH);
  row_utf8 = utf8;
  row_colour = colour;
  row_width = width;
  row_bytes = cells_layout() ? cells_row_bytes(width) : width;
  if (row_stride() <= LINE_WIDTH) {
    use_start_storage();
  } else if (!take_wide_storage(row_stride())) {
    // Without memory for more: rows of 80 bytes, as start-up's hold.
    width = row_width = row_bytes = LINE_WIDTH;
    row_utf8 = row_colour = 0;
  }
  forget_layout();
  return width;
}

bool table_is_full() { return table_full; }

void set_count_look(const RawLook* look) { count_look = look; }

int64_t reachable_lines() {
  settle_line_store();
  if (last_line != LAST_LINE_PENDING) return last_line + 1;
  return (global_table.size() - 1) * BUFFER_LINES;
}

namespace {

// Records entry `entry` after the known ones; a table that cannot grow
// leaves the end unknown and the lines past it out of reach.
void append_entry(const GlobalEntry& entry) {
  if (!global_table.append(entry)) table_full = true;
}

// Records the end met in line `line` at offset `length`: last_line and the
// end entry after it.
void record_end(int64_t line, int64_t length) {
  if (!global_table.append({line + 1, length, -1})) {
    table_full = true;
    return;
  }
  last_line = line;
}

// Frees the buffer of entry `g` and every buffer of the entries after it.
void free_buffers_from(int64_t g) {
  for (int32_t s = 0; s < buffer_count; s++) {
    if (local_table[s].owner >= g) {
      if (local_table[s].owner < global_table.size())
        global_table.at(local_table[s].owner).slot = -1;
      local_table[s].owner = -1;
      local_table[s].stamp = 0;
      if (current_buffer == s) current_buffer = -1;
    }
  }
}

// The file ended in block `g`, which was known to go on: it shrank. The
// blocks after `g` are forgotten (and their buffers freed) and the end is
// where the read met it, so no row of the old file beyond it is shown.
// When block `g` itself begins past what the file now holds, every block
// that does is forgotten, and the lookup finds the end where it now is,
// not a block or two back at a time.
void end_met_early(int64_t g, int64_t line, int64_t length) {
  int64_t now = input_length(view_fd);
  if (global_table[g].offset > now && forget_past(now)) return;
  free_buffers_from(g + 1);
  global_table.truncate(g + 1);
  last_line = LAST_LINE_PENDING;
  record_end(line, length);
}

// Lays out the last known block, recording where the next begins or, when
// the file ended in it, the end.
void extend_by_loading() {
  int64_t m = global_table.size() - 1;
  int64_t next_line;
  int64_t next_offset;
  if (load_entry(m, &next_line, &next_offset) < 0)
    record_end(next_line, next_offset);
  else
    append_entry({next_line, next_offset, -1});
}

// Finds the blocks from the last known one on, as long as `more` says of
// each block met, or up to the end, by counting display lines over the
// file's bytes without laying them out. Every block of a chunk read is
// recorded, also past the one `more` stops at, so that the next count goes
// on from the last of them and no byte before it is read again. The
// keyboard is polled before each chunk, so Ctrl-Z or Ctrl-C abandons the
// count between chunks, with the table whole.
// The count of chop mode reads CHOPPED_PARTS parts of CHOPPED_PART_BYTES
// at a time, each read and its line feeds counted by a thread of its own
// (on a plain file; a pipe's copy is read on the calling thread).
constexpr size_t CHOPPED_PART_BYTES = size_t{256} << 10;
constexpr size_t CHOPPED_PARTS = 8;

// One part of a read of the count of chop mode.
struct ChoppedPart {
  ssize_t got = 0;
  int64_t feeds = 0;
  int64_t first_line = 0;       // the display line its first byte is in
  std::vector<int64_t> blocks;  // offsets in the part where blocks begin
};

// Reads and counts the parts of the bytes from `at` into `chunk`; how many
// bytes were read without a gap.
size_t read_chopped_parts(unsigned char* chunk, int64_t at, bool parallel,
                          ChoppedPart* parts) {
  auto job = [&](size_t k) {
    int64_t from = at + static_cast<int64_t>(k * CHOPPED_PART_BYTES);
    unsigned char* into = chunk + k * CHOPPED_PART_BYTES;
    parts[k].got =
        parallel ? input_pread(view_fd, into, CHOPPED_PART_BYTES, from)
                 : input_read_at(view_fd, into, CHOPPED_PART_BYTES, from, 1);
    parts[k].feeds =
        parts[k].got > 0
            ? count_line_feeds(into, static_cast<size_t>(parts[k].got))
            : 0;
  };
  size_t count = parallel ? CHOPPED_PARTS : 1;
  run_parts(count, parallel ? scan_threads() : 1, job);
  size_t total = 0;
  for (size_t k = 0; k < CHOPPED_PARTS; k++) {
    if (k >= count || parts[k].got <= 0) {
      parts[k].got = 0;
      continue;
    }
    total += static_cast<size_t>(parts[k].got);
    if (static_cast<size_t>(parts[k].got) < CHOPPED_PART_BYTES) {
      for (size_t rest = k + 1; rest < CHOPPED_PARTS; rest++)
        parts[rest].got = 0;
      break;
    }
  }
  return total;
}

// Where blocks begin in part `k` of `chunk`, whose first line is known:
// just after each line feed that ends a line of 400 k - 1.
void find_chopped_blocks(const unsigned char* chunk, size_t k,
                         ChoppedPart* part) {
  part->blocks.clear();
  int64_t line = part->first_line;
  int64_t next_block = (line / BUFFER_LINES + 1) * BUFFER_LINES;
  if (line + part->feeds < next_block) return;
  const unsigned char* p = chunk + k * CHOPPED_PART_BYTES;
  const unsigned char* end = p + part->got;
  for (const unsigned char* q = p; q < end; line++) {
    q = static_cast<const unsigned char*>(std::memchr(q, '\n', end - q));
    if (!q) break;
    q++;
    if (line + 1 != next_block) continue;
    part->blocks.push_back(q - p);
    next_block += BUFFER_LINES;
  }
}

// The count of chop mode: every line feed ends a display line, so a block
// begins after every 400th. Threads read and count the line feeds of the
// parts of a read, then find the block starts in the parts that hold any;
// the calling thread records them in order. Stops, as scan_ahead does,
// once `more` says no to a block met.
// The read of the count of chop mode, taken at its first use and kept.
unsigned char* chopped_chunk() {
  static std::vector<unsigned char> chunk(CHOPPED_PARTS * CHOPPED_PART_BYTES);
  return chunk.data();
}
ChoppedPart chopped_parts[CHOPPED_PARTS];

template <typename More>
void scan_ahead_chopped(More more) {
  unsigned char* chunk = chopped_chunk();
  ChoppedPart* parts = chopped_parts;
  const GlobalEntry& last = global_table[global_table.size() - 1];
  int64_t line = last.first_line, at = last.offset;
  // A plain file is read with pread on any thread; a pipe's copy, a device
  // in one piece.
  const bool parallel = input_parallel_length(view_fd, at, 1) >= 0;
  ProgressLine progress("reading");
  poll_for_abort();
  for (;;) {
    size_t got = read_chopped_parts(chunk, at, parallel, parts);
    if (got == 0) {
      record_end(line, at);
      return;
    }
    for (size_t k = 0; k < CHOPPED_PARTS; k++) {
      parts[k].first_line = line;
      line += parts[k].got > 0 ? parts[k].feeds : 0;
    }
    run_parts(parallel ? CHOPPED_PARTS : 1, parallel ? scan_threads() : 1,
              [chunk, parts](size_t k) {
                if (parts[k].got > 0) find_chopped_blocks(chunk, k, &parts[k]);
              });
    for (size_t k = 0; k < CHOPPED_PARTS && parts[k].got > 0; k++) {
      int64_t first = (parts[k].first_line / BUFFER_LINES + 1) * BUFFER_LINES;
      for (int64_t in_part : parts[k].blocks) {
        int64_t offset =
            at + static_cast<int64_t>(k * CHOPPED_PART_BYTES) + in_part;
        append_entry({first, offset, -1});
        if (table_full || !more(first, offset)) return;
        first += BUFFER_LINES;
      }
    }
    at += static_cast<int64_t>(got);
    progress.show(line, at, monotonic_ns());
    poll_for_abort();
  }
}

template <typename More>
void scan_ahead(More more) {
  if (chop_mode) return scan_ahead_chopped(more);
  const GlobalEntry& last = global_table[global_table.size() - 1];
  ScanState state{last.first_line, last.offset, 0};
  ProgressLine progress("reading");
  bool wanted = true;
  auto record_block = [&more, &wanted](int64_t first_line, int64_t offset) {
    append_entry({first_line, offset, -1});
    wanted = wanted && more(first_line, offset);
    return !table_full;
  };
  poll_for_abort();
  for (;;) {
    FileCount count(view_fd, state, scan_threads(), count_look);
    ChunkResult result;
    while ((result = count.next(&state, record_block)) ==
           ChunkResult::scanned) {
      if (!wanted) {  // what the workers read already is counted too
        count.finish(&state, record_block);
        return;
      }
      progress.show(state.line, state.offset, monotonic_ns());
      poll_for_abort();
    }
    if (result == ChunkResult::stopped || !wanted) return;
    if (count.read_nothing()) {
      record_end(state.line, state.offset);
      return;
    }
  }
}

// Up to block `target`, or the end.
void scan_to_block(int64_t target) {
  scan_ahead([target](int64_t first_line, int64_t) {
    return first_line / BUFFER_LINES < target;
  });
}

// Up to the first block that begins after byte `offset`, or the end.
void scan_past_offset(int64_t offset) {
  scan_ahead([offset](int64_t, int64_t at) { return at <= offset; });
}

}  // namespace

const unsigned char* lookup_line(int64_t line) {
  for (;;) {
    // Block 0 needs no restored table: it begins the file.
    if (line >= BUFFER_LINES) settle_line_store();
    if (last_line < line) line = last_line;
    if (line < 0) line = 0;
    int64_t g = line / BUFFER_LINES;
    if (g + 1 < global_table.size()) {
      if (global_table[g].slot == -1) {
        int64_t next_line, next_offset;
        bool expected_end =
            g + 2 == global_table.size() && last_line != LAST_LINE_PENDING;
        if (load_entry(g, &next_line, &next_offset) < 0 &&
            !(expected_end && next_line == last_line)) {
          end_met_early(g, next_line, next_offset);
          continue;
        }
      }
      current_buffer = global_table[g].slot;
      return slot_row(static_cast<int32_t>(line - global_table[g].first_line),
                      current_buffer);
    }
    if (table_full) return TOO_BIG_ROW.data();
    if (g + 1 == global_table.size())
      extend_by_loading();
    else
      scan_to_block(g);
  }
}

int load_block(int64_t first_line, int64_t offset, int32_t* slot,
               int64_t* next_line, int64_t* next_offset) {
  poll_for_abort();
  input_seek(view_fd, offset);
  reset_reader();
  *slot = claim_buffer();
  print_at(1, status_row, "loading buffer %d starting line %lld", *slot,
           static_cast<long long>(first_line));
  unsigned char* rows = local_table[*slot].storage;
  int64_t counter = offset;
  LocalEntry& buffer = local_table[*slot];
  buffer.continues.reset();
  for (int32_t r = 0; r < BUFFER_LINES; r++) {
    int ended = lay_out_line(
        view_fd, rows + static_cast<size_t>(row_stride()) * r, &counter);
    if (ended > 0) buffer.continues.set(static_cast<size_t>(r));
    if (ended < 0) {
      *next_line = first_line + r;
      *next_offset = counter;
      return -1;
    }
  }
  *next_line = first_line + BUFFER_LINES;
  *next_offset = counter;
  return 0;
}

namespace {

// Whether `stored` is a table the lookup could have built for a file of
// `length` bytes (see restore_line_store).
bool table_is_sound(const StoredTable& stored, int64_t length) {
  const std::vector<GlobalEntry>& table = stored.entries;
  int64_t count = static_cast<int64_t>(table.size());
  bool ended = stored.last_line != LAST_LINE_PENDING;
  int64_t blocks = ended ? count - 1 : count;
  if (blocks < 1) return false;
  for (int64_t i = 0; i < blocks; i++) {
    const GlobalEntry& entry = table[i];
    if (entry.first_line != BUFFER_LINES * i || entry.offset > length)
      return false;
    int64_t floor = i == 0 ? 0 : table[i - 1].offset + BUFFER_LINES;
    if (entry.offset < floor || (i == 0 && entry.offset != 0)) return false;
  }
  for (int64_t mark : stored.marks)
    if (mark < -1) return false;
  if (!ended) return true;
  const GlobalEntry& block = table[blocks - 1];
  const GlobalEntry& end = table[blocks];
  return stored.last_line >= block.first_line &&
         stored.last_line < block.first_line + BUFFER_LINES &&
         end.first_line == stored.last_line + 1 && end.offset == length &&
         end.offset >= block.offset + (stored.last_line - block.first_line);
}

}  // namespace

bool restore_line_store(const StoredTable& stored, int64_t length) {
  reset_line_store();
  if (!table_is_sound(stored, length)) return false;
  for (size_t i = 1; i < stored.entries.size(); i++) {
    const GlobalEntry& entry = stored.entries[i];
    if (!global_table.append({entry.first_line, entry.offset, -1})) {
      reset_line_store();
      return false;
    }
  }
  for (int i = 0; i < MARK_COUNT; i++) marks[i] = stored.marks[i];
  last_line = stored.last_line;
  return true;
}

bool reopen_end(int64_t length) {
  settle_line_store();
  if (last_line == LAST_LINE_PENDING) return false;
  if (length <= global_table[global_table.size() - 1].offset) return false;
  global_table.truncate(global_table.size() - 1);
  GlobalEntry& block = global_table.at(global_table.size() - 1);
  if (block.slot >= 0) {
    local_table[block.slot].owner = -1;
    local_table[block.slot].stamp = 0;
    if (current_buffer == block.slot) current_buffer = -1;
    block.slot = -1;
  }
  last_line = LAST_LINE_PENDING;
  return true;
}

bool forget_past(int64_t length) {
  int64_t keep = global_table.size();
  while (keep > 1 && global_table[keep - 1].offset > length) keep--;
  if (keep == global_table.size()) return false;
  line_store_resets++;
  forget_chopped_lines();
  free_buffers_from(keep - 1);
  global_table.truncate(keep);
  last_line = LAST_LINE_PENDING;
  table_full = false;
  return true;
}

bool block_extent(int64_t g, int64_t* begin, int64_t* end) {
  settle_line_store();
  for (;;) {
    if (g < 0) return false;
    if (g + 1 < global_table.size()) {
      *begin = global_table[g].offset;
      *end = global_table[g + 1].offset;
      return true;
    }
    if (table_full || last_line != LAST_LINE_PENDING) return false;
    scan_to_block(g + 1);
  }
}

namespace {

// line_continues for `line`, which the last lookup found in current_buffer.
bool continues_in_current_buffer(int64_t line) {
  if (current_buffer < 0) return false;
  const LocalEntry& buffer = local_table[current_buffer];
  if (buffer.owner < 0) return false;
  int64_t first = global_table[buffer.owner].first_line;
  if (line < first || line >= first + BUFFER_LINES) return false;
  return buffer.continues.test(static_cast<size_t>(line - first));
}

}  // namespace

bool line_continues(int64_t line) {
  if (line < 0 || line >= last_line) return false;
  lookup_line(line);
  return continues_in_current_buffer(line);
}

const unsigned char* lookup_line(int64_t line, bool* continues) {
  bool may_continue = line >= 0 && line < last_line;
  const unsigned char* row = lookup_line(line);
  *continues = may_continue && continues_in_current_buffer(line);
  return row;
}

namespace {

// The known block whose bytes begin at or before `offset`, the last such.
int64_t block_before(int64_t offset) {
  int64_t low = 0, high = global_table.size() - 1;
  if (last_line != LAST_LINE_PENDING) high--;  // the end entry holds no bytes
  while (low < high) {
    int64_t mid = (low + high + 1) / 2;
    if (global_table[mid].offset <= offset)
      low = mid;
    else
      high = mid - 1;
  }
  return low;
}

}  // namespace

int64_t display_line_at(int64_t offset) {
  while (last_line == LAST_LINE_PENDING && !table_full &&
         global_table[global_table.size() - 1].offset <= offset)
    scan_past_offset(offset);
  if (last_line != LAST_LINE_PENDING &&
      offset >= global_table[global_table.size() - 1].offset)
    return last_line;
  int64_t g = block_before(offset);
  int64_t counter = global_table[g].offset;
  int64_t line = global_table[g].first_line;
  int64_t most = std::min(line + BUFFER_LINES, reachable_lines()) - 1;
  input_seek(view_fd, counter);
  reset_reader();
  // After each line the counter is where the next begins.
  while (line < most && skip_line(view_fd, &counter) && counter <= offset)
    line++;
  return std::min(line, most);
}

namespace {

// Bytes read at a time while the anchor's line start is looked for.
constexpr size_t BACK_CHUNK_BYTES = size_t{64} << 10;

// The start of the file line that holds byte `offset`: just after the last
// line feed before it, looked for at most ANCHOR_BACK_BYTES back; 0 when
// the file begins within that; -1 when neither does, or the bytes cannot
// be read.
int64_t line_start_before(int64_t offset) {
  static std::vector<unsigned char> chunk(BACK_CHUNK_BYTES);
  int64_t to = offset;
  while (to > 0 && offset - to < ANCHOR_BACK_BYTES) {
    size_t n = static_cast<size_t>(
        std::min<int64_t>(to, static_cast<int64_t>(BACK_CHUNK_BYTES)));
    int64_t from = to - static_cast<int64_t>(n);
    if (input_read_at(view_fd, chunk.data(), n, from, 1) !=
        static_cast<ssize_t>(n))
      return -1;
    const void* lf = memrchr(chunk.data(), '\n', n);
    if (lf)
      return from + (static_cast<const unsigned char*>(lf) - chunk.data()) + 1;
    to = from;
  }
  return to == 0 ? 0 : -1;
}

// Trades the table numbered from the anchor for the one numbered from the
// start of the file, with their ends; no buffer holds a row of either
// after it.
void swap_counted() {
  forget_rows();
  global_table.swap_entries(anchor.counted);
  std::swap(last_line, anchor.counted_last_line);
  std::swap(table_full, anchor.counted_full);
}

}  // namespace

bool anchor_line_store(int64_t top, const int64_t kept[MARK_COUNT]) {
  forget_layout();
  int64_t farthest = top;
  for (int i = 0; i < MARK_COUNT; i++) farthest = std::max(farthest, kept[i]);
  if (farthest < anchor_min_bytes) return false;
  int64_t start = line_start_before(top);
  if (start < 0) return false;
  global_table.clear(start);
  anchor.on = true;
  anchor.offset = start;
  for (int i = 0; i < MARK_COUNT; i++) anchor.marks[i] = kept[i];
  anchor.counted.clear();
  anchor.counted_last_line = LAST_LINE_PENDING;
  anchor.counted_full = false;
  return true;
}

void set_anchor_min_bytes(int64_t bytes) {
  anchor_min_bytes = bytes < 0 ? ANCHOR_MIN_BYTES : bytes;
}

int64_t line_store_anchor() { return anchor.on ? anchor.offset : -1; }

int64_t anchored_mark(int i) { return anchor.on ? anchor.marks[i] : -1; }

int64_t number_from_start() {
  if (!anchor.on) return 0;
  swap_counted();
  int64_t before;
  int64_t placed[MARK_COUNT];
  try {
    before = anchor.offset > 0 ? display_line_at(anchor.offset) : 0;
    for (int i = 0; i < MARK_COUNT; i++)
      placed[i] = anchor.marks[i] < 0 ? -1 : display_line_at(anchor.marks[i]);
  } catch (...) {
    swap_counted();
    throw;
  }
  drop_anchor();
  for (int i = 0; i < MARK_COUNT; i++) marks[i] = placed[i];
  line_store_resets++;
  return before;
}
