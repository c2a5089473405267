// Display lines of the viewed file, laid out on demand into rows of
// row_width bytes (80 on an 80-column screen) in
// blocks of 400, held in a pool of buffers reused least recently used first.
// Line numbers and offsets are 64-bit: the block table grows as blocks
// become known, limited only by memory.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "layout/scan.h"
#include "state/state.h"

// Where a block of 400 display lines begins. The entry after the last block
// is the end entry: its first line is last_line + 1, its offset the length.
struct GlobalEntry {
  int64_t first_line;
  int64_t offset;
  int32_t slot;  // local_table index holding the block's rows, or -1
};

// The known entries of the block table, a prefix from entry 0 (line 0 at
// offset 0, or at the anchor: see anchor_line_store). Reading past the
// known entries gives the unknown entry 0, 0, -1. The entries are kept in
// chunks of a fixed size, so the table grows without ever copying itself:
// a vector that doubled would hold its old and its new storage at once,
// up to twice the table in memory at the moment it grows.
class BlockTable {
 public:
  const GlobalEntry& operator[](int64_t g) const {
    return g >= 0 && g < size() ? entry(static_cast<size_t>(g)) : unknown_;
  }
  // A known entry, to change it.
  GlobalEntry& at(int64_t g) {
    if (g < 0 || g >= size()) throw std::out_of_range("block table");
    return entry(static_cast<size_t>(g));
  }
  int64_t size() const { return static_cast<int64_t>(size_); }
  // Adds the next entry; false when memory for it cannot be had, or the
  // table has reached its limit.
  bool append(const GlobalEntry& entry);
  // Back to entry 0 alone, display line 0 at byte `origin`.
  void clear(int64_t origin = 0);
  // Trades entries with `other` (the limits stay).
  void swap_entries(BlockTable& other) {
    chunks_.swap(other.chunks_);
    std::swap(size_, other.size_);
  }
  // Keeps the first `entries` entries (at least entry 0).
  void truncate(int64_t entries);
  // Entries the table may hold at most (memory permitting); for a test of
  // the full table.
  void set_limit(size_t entries) { limit_ = entries; }

 private:
  // 192 kB a chunk: few chunks for any file, and each one mapped apart
  // from the heap, so a chunk freed goes back to the system.
  static constexpr size_t CHUNK_ENTRIES = 8192;
  GlobalEntry& entry(size_t g) const {
    return chunks_[g / CHUNK_ENTRIES][g % CHUNK_ENTRIES];
  }
  std::vector<std::unique_ptr<GlobalEntry[]>> chunks_;
  size_t size_ = 0;
  size_t limit_ = SIZE_MAX;
  static constexpr GlobalEntry unknown_{0, 0, -1};
};

// One line buffer: BUFFER_LINES rows of row_stride() bytes.
struct LocalEntry {
  unsigned char* storage;
  int64_t owner;  // global_table index of the block held, or -1
  int32_t stamp;  // lru_clock at the last load or read; 0 after a reset
  // Rows whose file line goes on in the next display line (wrapped).
  std::bitset<BUFFER_LINES> continues;
};

// Thrown by the loader's keyboard poll on Ctrl-Z or Ctrl-C, before it
// changes anything. Ctrl-Z is caught by view_file, which starts the file
// over; Ctrl-C (`stop`) by the command loop, which leaves the page where it
// was before the command.
struct LoadAbort {
  bool stop = false;
};

extern BlockTable global_table;
extern LocalEntry* local_table;  // max_buffers entries
extern int32_t lru_clock;
extern int32_t current_buffer;  // buffer of the last successful lookup, or -1
extern int64_t last_line;       // LAST_LINE_PENDING until the end is met
extern int64_t marks[MARK_COUNT];
extern int view_fd;  // descriptor of the viewed file

// Forgets every block, the marks, the end and the anchor; buffers keep
// their storage.
void reset_line_store();
// Lays rows out `width` columns wide from now on (limited to MIN_ROW_WIDTH
// ..MAX_ROW_WIDTH), in the layout utf8_mode and colour_mode call for (rows
// of bytes with both off, else of cells: see row_bytes), and forgets every
// block, the marks and the end (not the file lines counted: file_lines.h). Rows
// of more than 80 bytes take buffers of their own, as many as the memory of the
// buffers start-up took holds (at least two), so buffer_count may change.
// Returns the width taken: 80 (in bytes) when not even one larger buffer can be
// had.
int set_row_width(int width);
// The same in the layout `utf8` and `colour` call for.
int set_row_layout(int width, bool utf8, bool colour);
// Lays out one file line per display line (chop mode, 1) or wraps them (0)
// from now on, scrolled to the left edge, and forgets every block, the marks
// and the end (not the file lines counted).
void set_chop_mode(int chop);
// Forgets the rows laid out, keeping the block table, the marks and the
// end: after a scroll of chop mode, which changes what rows show but not
// where lines begin.
void forget_rows();
// Takes the buffers start-up has just taken as the ones for rows up to 80
// wide; rows are 80 wide again.
void record_start_buffers();
// Grows by one at every reset and at every forget_past: whatever was
// worked out from display lines before may no longer hold.
extern uint64_t line_store_resets;
// True when the end is unknown and the table can grow no further (memory):
// lines past the known blocks give the too-big text.
bool table_is_full();
// The lines the table reaches: last_line + 1 once the end is known.
int64_t reachable_lines();
// Row holding display line `line` (clamped to 0..last_line), or the
// too-big text when the table cannot reach it. Read-only; valid until the
// next lookup or load. May load blocks and throw LoadAbort.
const unsigned char* lookup_line(int64_t line);
// True when the file line of display line `line` goes on in line + 1 (the
// line wrapped, or a tab reached column 80): the two are one line of the
// file. Looks the line up as lookup_line does.
bool line_continues(int64_t line);
// lookup_line and line_continues of `line` from one lookup: the row, and
// in `continues` whether its file line goes on in line + 1.
const unsigned char* lookup_line(int64_t line, bool* continues);
// Row `row` of buffer `slot`, stamping the buffer as used.
const unsigned char* slot_row(int32_t row, int32_t slot);
// The least recently used buffer (lowest index on a tie), unlinked from its
// block and stamped.
int32_t claim_buffer();

// Makes `look` run over the bytes every count ahead reads, until it is set
// to nullptr: a search looks for its literal in the same pass.
void set_count_look(const RawLook* look);

// The bytes [begin, end) of block `g`, made known without laying the block
// out (counting ahead when needed; may throw LoadAbort). False when the
// file has no block g, or the table cannot grow to it.
bool block_extent(int64_t g, int64_t* begin, int64_t* end);

// The loader's keyboard poll: reads every waiting key and throws LoadAbort
// on Ctrl-Z, or on Ctrl-C with `stop` set; other keys are discarded. While
// a Ctrl-C flag is set (see set_ctrl_c_flag), Ctrl-C instead sets the flag
// and the work goes on. Otherwise, while a pipe is still being read, Ctrl-C
// stops reading it and the work goes on to the end of what arrived.
void poll_for_abort();
// Makes `flag` the one Ctrl-C sets (nullptr: none, Ctrl-C abandons the
// load). A search sets its stop flag while it runs, so that a Ctrl-C during
// a load the search caused stops the search rather than starting the file
// over.
void set_ctrl_c_flag(bool* flag);

// How far a long count or search has come, on the status row: from a fifth
// of a second after it began on, a few times a second, "<doing> line N, P%
// of the file" (or "N bytes" where the length is not known).
class ProgressLine {
 public:
  explicit ProgressLine(const char* doing);
  // Shows display line `line` (from 0), at or near file offset `offset`,
  // when it is time; `now` is monotonic_ns().
  void show(int64_t line, int64_t offset, int64_t now);

 private:
  static constexpr int64_t SHOW_AFTER_NS = 200'000'000;
  static constexpr int64_t SHOW_EVERY_NS = 250'000'000;
  const char* doing_;
  int64_t show_at_;
};

// Lays out the 400 lines from `first_line` at `offset` into a claimed buffer.
// Returns 0 when all 400 lines were complete, -1 when the end was met, with
// the buffer used, the next block's first line (or the line in which the end
// was met) and the next block's offset. Polls the keyboard first.
int load_block(int64_t first_line, int64_t offset, int32_t* slot,
               int64_t* next_line, int64_t* next_offset);

// File offset of the first byte of display line `line`; 0 when no buffer
// holds it after the lookup.
int64_t line_offset(int64_t line);
// The display line that holds the byte at `offset`: the blocks are found as
// far as needed (counting ahead, may throw LoadAbort) and the one that
// holds it is walked line by line. The last line for an offset at or past
// the end; the last reachable line when the table cannot grow to it; line
// 0 for an offset before the anchor.
int64_t display_line_at(int64_t offset);

// The file now holds `length` bytes, more than when its end was met: the
// end is forgotten, so that the lookup lays out the block that held it
// again and goes on into what was added. Nothing before that block changes.
// False (and no change) when the end is not known or nothing was added.
bool reopen_end(int64_t length);

// The file now holds `length` bytes, fewer than the table knew of: every
// entry past them is forgotten, with the end and the buffers of the block
// that holds the new end and after, so the lookup finds the end where it
// now is. False (and no change) when no entry lies past `length`.
bool forget_past(int64_t length);

// Display lines numbered from an anchor. After a change of layout the
// rows before the top one need not be counted for the page to be drawn:
// display line 0 is then the file line that holds the old top byte (a
// line start begins a row in every layout), and the lookup, the counts and
// the end work from there as from the start of the file. Line numbers got
// while anchored are the lines after the anchor; number_from_start turns
// them into the lines of the file.
//
// Forgets every block, the end and the marks (not the file lines
// counted), and anchors display line 0
// at the start of the file line that holds byte `top`, with the marks
// kept as the bytes `kept` (-1: none) until number_from_start. False, and
// nothing anchored (the store reset), when counting from the start of the
// file costs next to nothing (the anchor and the marks lie within the
// first ANCHOR_MIN_BYTES), or when no line start lies within
// ANCHOR_BACK_BYTES before `top`.
bool anchor_line_store(int64_t top, const int64_t kept[MARK_COUNT]);
inline constexpr int64_t ANCHOR_BACK_BYTES = int64_t{1} << 20;
inline constexpr int64_t ANCHOR_MIN_BYTES = int64_t{4} << 20;
// For tests of the anchor on small files: anchors from `bytes` on instead
// of ANCHOR_MIN_BYTES (a negative value: ANCHOR_MIN_BYTES again).
void set_anchor_min_bytes(int64_t bytes);
// The anchor's byte offset while display lines are numbered from one,
// else -1.
int64_t line_store_anchor();
// While anchored: the byte mark `i` keeps (-1: none). marks[] are all -1.
int64_t anchored_mark(int i);
// Numbers display lines from the start of the file again: counts the
// display lines before the anchor (a count ahead, with its progress line)
// and places each mark at the line that holds its byte. Returns the lines
// before the anchor, by which every line number got while anchored grows;
// 0 when not anchored. May throw LoadAbort (or std::bad_alloc): then the
// store is anchored as it was, and the blocks the count found are kept for
// the next call to go on from.
int64_t number_from_start();

// A restore of the table left for later (the entries of an index file),
// while last_line and the marks already hold what it will give: finish
// (true) reads and installs it (restore_line_store; it may throw
// std::bad_alloc), finish(false) drops it. The line store calls it once,
// before it next needs more of its table than block 0, and with false when
// it is reset.
void defer_table_restore(std::function<void(bool install)> finish);
// Finishes a deferred restore now, if there is one, installing it.
void settle_line_store();

// A block table, marks and end as an index file holds them.
struct StoredTable {
  std::vector<GlobalEntry> entries;  // first line and offset; slots ignored
  int64_t marks[MARK_COUNT];
  int64_t last_line;
};
// Takes `stored` as the line store's state when it is a table the lookup
// could have built for a file of `length` bytes: entry i at line 400 i, each
// block at least a byte a line past the one before and inside the file, and,
// once the end is known, an end entry just after last_line at the length.
// Otherwise resets the line store and returns false.
bool restore_line_store(const StoredTable& stored, int64_t length);
