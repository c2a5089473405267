// The block scan: where each block of 400 display lines begins and in which
// line the data ends, found by the layout rules without writing any row.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "present/present.h"

// Where a scan stands: always between two bytes of the input.
struct ScanState {
  ScanState() = default;
  ScanState(int64_t at_line, int64_t at_offset, int at_column)
      : line(at_line), offset(at_offset), column(at_column) {}
  int64_t line = 0;    // the display line in progress
  int64_t offset = 0;  // bytes consumed so far: the offset of the next byte
  int column = 0;      // columns filled in the line in progress, 0..80
  // The cells layout: the row in progress, and the bytes before `offset`
  // not yet taken into it, since an item may go on in the next bytes.
  RowFit fit;
  int pending = 0;
  unsigned char held[ITEM_BYTES_MAX];
};

// Told of each block start met: the block's first display line (a multiple
// of 400) and the offset of its first byte. Returns false to stop the scan
// there.
using BlockSink = std::function<bool(int64_t first_line, int64_t offset)>;

// Scans bytes [p, p + n), which continue the input at state->offset, and
// calls `on_block` in order for every block that begins in them, that is,
// for every multiple of 400 above state->line that a line end reaches.
// Returns true when all n bytes were scanned. Returns false when `on_block`
// asked to stop: then *state is the block's start (its first line, its
// offset, column 0), so a later call can go on from byte
// p + (state->offset - the offset at entry).
// The pieces may have any size: scanning the input in one call or in many
// gives the same block starts and the same state.
// At the end of the data the line in progress, even an empty one, is the
// last display line: last_line = state->line, and the end entry is
// (state->line + 1, state->offset).
bool scan_bytes(ScanState* state, const unsigned char* p, size_t n,
                const BlockSink& on_block);

// At the end of the data: takes the bytes the cells layout still held into
// the rows (their items can go on no further). False when `on_block` asked
// to stop, as for scan_bytes. Nothing to do in the byte layout.
bool scan_finish(ScanState* state, const BlockSink& on_block);

// The same, one byte at a time, as plainly as the rules can be written: what
// the vector scan must agree with.
bool scan_bytes_plain(ScanState* state, const unsigned char* p, size_t n,
                      const BlockSink& on_block);

// The vector scan of a given width, for tests and benchmarks: 16 (SSE2), 32
// (AVX2) or 64 (AVX-512BW), each only where the processor has it, else the
// next narrower. scan_bytes calls the widest.
bool scan_bytes_width(int width, ScanState* state, const unsigned char* p,
                      size_t n, const BlockSink& on_block);
// True when the processor runs the 32-byte scan.
bool scan_has_avx2();

// The bytes at the start of [p, p + n) that the cells layout of the present
// mode takes as the byte layout does (no ESC or BS with colours, no byte of
// 0x80 or above with UTF-8): where the byte scan may count rows of cells.
size_t scan_plain_prefix(const unsigned char* p, size_t n);
// The same a byte at a time: what the vector code must agree with.
size_t scan_plain_prefix_plain(const unsigned char* p, size_t n);

// The walk of the cells layout over [p, p + n) from *state, which holds no
// bytes: moves *state over every item whose row the bytes up to n decide,
// as fill_cells_row fills the rows (all of them when the bytes end in a
// line end), and sets *used to the bytes taken. False when on_block asked
// to stop: *state is then the block's start. `vector` false takes the
// items one at a time, as the windows of 64 bytes must count them.
bool scan_cells_lines(ScanState* state, const unsigned char* p, size_t n,
                      const BlockSink& on_block, size_t* used,
                      bool vector = true);

// Bytes a thread of the parallel scan counts at a time. A piece is small
// enough that the threads share the span evenly and large enough that
// taking one costs next to nothing.
inline constexpr size_t SCAN_PIECE_BYTES = size_t{256} << 10;

// scan_bytes over a large span in memory with `threads` threads: the span
// is cut into pieces; each thread counts pieces of its own from just after
// their first line feed, where the column is 0, and the calling thread
// joins the counts in order. Same results as scan_bytes for any thread
// count, also when no thread can be started. `on_block` is called on the
// calling thread only, in order; the other threads only read bytes. Memory
// use does not grow with the span. `piece_bytes` is for tests that want
// many small pieces.
bool scan_parallel(ScanState* state, const unsigned char* p, size_t n,
                   const BlockSink& on_block, int threads,
                   size_t piece_bytes = SCAN_PIECE_BYTES);

enum class ChunkResult {
  scanned,  // a chunk was scanned: call again for the next
  stopped,  // on_block asked to stop: *state is that block's start
  ended,    // nothing more to read in this count
};

// A test of raw bytes that a count runs beside its own over the same bytes,
// so that they are read once: a search's prefilter.
struct RawLook {
  // True when the bytes may hold what is looked for; called on any thread,
  // over whole lines (or a line that holds no line feed at all), so what
  // is looked for must not hold a line feed.
  std::function<bool(const unsigned char* p, size_t n)> may_hold;
  // On the calling thread, in this order: the count begins at file offset
  // `origin`; then, in the order of the file, each stretch [begin, end) of
  // whole lines that may hold it, and how far the look has come: every
  // stretch below `to` has been told.
  std::function<void(int64_t origin)> begin;
  std::function<void(int64_t begin, int64_t end)> hit;
  std::function<void(int64_t to)> covered;
};

// A count of the input `fd` from a state on, chunk by chunk, as scan_bytes
// would count its bytes. On a large file the workers read parts of the
// file and count them, running a few MB ahead, while the calling thread
// joins the counts in order and calls on_block: one job of the workers for
// the whole count, each byte read once. A small rest of the file, one
// thread, or input that cannot be read in parts is read and scanned on the
// calling thread alone. The memory is a few MB, kept for the run. One count
// at a time, and no other job of the workers while it lives; they stop
// when it goes away.
class FileCount {
 public:
  // `look`, when given, runs over the bytes the count reads.
  FileCount(int fd, const ScanState& start, int threads,
            const RawLook* look = nullptr);
  ~FileCount();
  FileCount(const FileCount&) = delete;
  FileCount& operator=(const FileCount&) = delete;
  // Moves *state (where the last call left it, `start` at first) over the
  // next chunk of a few MB.
  ChunkResult next(ScanState* state, const BlockSink& on_block);
  // Joins the parts the workers have read or are reading, and has them
  // read no more: the count stops without a byte read for nothing.
  ChunkResult finish(ScanState* state, const BlockSink& on_block);
  // After `ended`: true when the count met the end before reading a byte,
  // so that state->offset is the end of the input.
  bool read_nothing() const { return read_nothing_; }

 private:
  bool take(int64_t* k, int64_t below);
  void produce(int64_t k);
  ChunkResult end_met();
  void add_pending(const unsigned char* p, size_t n);
  void close_pending(int64_t end);
  void join_look(const unsigned char* p, size_t slot, int64_t at);
  void look_alone(const unsigned char* p, size_t n, int64_t at);
  ChunkResult next_alone(ScanState* state, const BlockSink& on_block);

  const int fd_;
  const int64_t origin_;
  const int column_;
  const RawLook* const look_;
  int64_t pending_begin_;  // the line in progress between parts, for look_
  size_t pending_size_ = 0;
  int64_t length_ = 0;  // bytes the parts cover
  int64_t parts_ = 0;
  int64_t joined_ = 0;
  bool threaded_ = false;
  bool ended_ = false;
  bool read_any_ = false;
  bool read_nothing_ = false;
  std::atomic<int64_t> next_{0};  // the next part no thread has taken
  std::atomic<bool> stopping_{false};
  std::atomic<bool> no_more_{false};  // take no more parts
  int64_t limit_ = INT64_MAX;         // the parts next() may join
  std::function<void(size_t)> work_;
};
