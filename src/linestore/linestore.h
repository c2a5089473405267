// Display lines of the viewed file, laid out on demand into 80-byte rows in
// blocks of 400, held in a pool of buffers reused least recently used first.
#pragma once

#include <cstdint>

#include "state/state.h"

// Lines the block table can reach before the end of the file is met: every
// line from here on gives the too-big text while the end is unknown.
inline constexpr int32_t REACHABLE_LINES = (GLOBAL_ENTRIES - 1) * BUFFER_LINES;

// Where a block of 400 display lines begins; 0, 0, -1 while unknown.
struct GlobalEntry {
  int32_t first_line;
  int64_t offset;
  int32_t slot;  // local_table index holding the block's rows, or -1
};

// One line buffer of BUFFER_BYTES.
struct LocalEntry {
  unsigned char* storage;
  int32_t owner;  // global_table index of the block held, or -1
  int32_t stamp;  // lru_clock at the last load or read; 0 after a reset
};

// Thrown by the loader's keyboard poll on Ctrl-Z (or Ctrl-C), before it
// changes anything; caught by view_file, which starts the file over.
struct LoadAbort {};

extern GlobalEntry* global_table;  // GLOBAL_ENTRIES entries
extern LocalEntry* local_table;    // max_buffers entries
extern int32_t lru_clock;
extern int32_t current_buffer;  // buffer of the last successful lookup, or -1
extern int32_t last_line;       // LAST_LINE_PENDING until the end is met
extern int32_t marks[MARK_COUNT];
extern int view_fd;  // descriptor of the viewed file

// Forgets every block, the marks and the end; buffers keep their storage.
void reset_line_store();
// Row holding display line `line` (clamped to 0..last_line), or the
// too-big text when the table cannot reach it. Read-only; valid until the
// next lookup or load. May load blocks and throw LoadAbort.
const unsigned char* lookup_line(int32_t line);
// Row `row` of buffer `slot`, stamping the buffer as used.
const unsigned char* slot_row(int32_t row, int32_t slot);
// The least recently used buffer (lowest index on a tie), unlinked from its
// block and stamped.
int32_t claim_buffer();

// The loader's keyboard poll: reads every waiting key and throws LoadAbort
// on Ctrl-Z or Ctrl-C; other keys are discarded.
void poll_for_abort();

// Lays out the 400 lines from `first_line` at `offset` into a claimed buffer.
// Returns 0 when all 400 lines were complete, -1 when the end was met, with
// the buffer used, the next block's first line (or the line in which the end
// was met) and the next block's offset. Polls the keyboard first.
int load_block(int32_t first_line, int64_t offset, int32_t* slot,
               int32_t* next_line, int64_t* next_offset);

// File offset of the first byte of display line `line`; 0 when no buffer
// holds it after the lookup.
int64_t line_offset(int32_t line);
