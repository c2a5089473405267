// The walk of the searches over display lines, a block of 400 at a time.
// A block whose raw bytes the prefilter rules out is passed over without
// being laid out: only its extent is counted, and its bytes are read in
// large pieces shared by many blocks. Every other block is laid out and
// matched row by row, as the plain walk does with every line. Between
// blocks the walk polls the keyboard and shows its progress.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "console/console.h"
#include "input/input.h"
#include "input/workers.h"
#include "linestore/linestore.h"
#include "search/prefilter.h"
#include "search/search.h"
#include "state/state.h"

namespace {

// What an empty text gives instead of a search.
int64_t empty_text_result(int64_t from) { return from > 0 ? from - 1 : from; }

// The lowest line whose row is the row of `line` for every line between:
// lines past the end all show the last line, and when the table could not
// grow every line it cannot reach shows the too-big text. A search that
// failed on `line` need not look at the others.
int64_t same_rows_from(int64_t line) {
  if (line > last_line) return last_line;
  if (table_is_full() && line > reachable_lines()) return reachable_lines();
  return line;
}

size_t read_bytes = SEARCH_READ_BYTES;

bool search_running = false;

// A stretch of the viewed file's raw bytes, read in one piece.
class RawWindow {
 public:
  // Forgets what was read: the file may have changed since.
  void forget() { size_ = 0; }
  // Bytes [begin, end) of the file; nullptr when they cannot be had in one
  // piece: the stretch is larger than a read, or a read came back short.
  // A stretch not held is read with what follows it (`forward`) or what
  // comes before it.
  // With `alone`, a stretch not held is read by itself: what follows it is
  // known from the look of the count already.
  const unsigned char* bytes(int64_t begin, int64_t end, bool forward,
                             bool alone = false) {
    size_t n = static_cast<size_t>(end - begin);
    if (n > read_bytes) return nullptr;
    if (!holds(begin, end))
      fill(forward ? begin : std::max<int64_t>(0, end - read_size()),
           alone ? static_cast<int64_t>(n) : read_size());
    return holds(begin, end) ? buffer_.get() + (begin - begin_) : nullptr;
  }

 private:
  static int64_t read_size() { return static_cast<int64_t>(read_bytes); }
  bool holds(int64_t begin, int64_t end) const {
    return begin >= begin_ && end <= begin_ + static_cast<int64_t>(size_);
  }
  // Reads up to `want` bytes (at most read_bytes) from `from`. A copy of a
  // pipe is read only as far as it has arrived, so that the read does not
  // wait for the pipe.
  void fill(int64_t from, int64_t want) {
    if (capacity_ < read_bytes) {
      // Not zero-filled: only the pages a read reaches take memory.
      buffer_.reset(new unsigned char[read_bytes]);
      capacity_ = read_bytes;
    }
    begin_ = from;
    size_ = 0;
    if (input_is_spooled(view_fd))
      want = std::clamp<int64_t>(input_length(view_fd) - from, 0, want);
    while (static_cast<int64_t>(size_) < want) {
      ssize_t got = input_read_at(
          view_fd, buffer_.get() + size_, static_cast<size_t>(want) - size_,
          from + static_cast<int64_t>(size_), scan_threads());
      if (got <= 0) return;
      size_ += static_cast<size_t>(got);
    }
  }

  // Allocated at the first search and kept for the run.
  std::unique_ptr<unsigned char[]> buffer_;
  size_t capacity_ = 0;
  int64_t begin_ = 0;
  size_t size_ = 0;
};

RawWindow window;

// What the count ahead's look found for a forward walk: the stretches of
// whole lines that may hold the literal, within the stretch of the file it
// has looked at. A block inside that stretch needs no read of its own.
class RawHits {
 public:
  void forget() {
    from_ = to_ = 0;
    hits_.clear();
  }
  // A count ahead begins at `origin` and tells everything after it anew.
  void begin(int64_t origin) {
    if (origin < from_ || origin > to_) {
      hits_.clear();
      from_ = origin;
    }
    to_ = origin;
    while (!hits_.empty() && hits_.back().first >= origin) hits_.pop_back();
  }
  void hit(int64_t begin, int64_t end) {
    if (!hits_.empty() && begin <= hits_.back().second)
      hits_.back().second = std::max(hits_.back().second, end);
    else
      hits_.push_back({begin, end});
  }
  void covered(int64_t to) { to_ = std::max(to_, to); }
  // What the look says of the bytes [begin, end): 0 when no stretch that
  // may hold the literal meets them, 1 when one lies inside them (so the
  // literal does); when it cannot tell, NOT_LOOKED_AT or STRADDLES (a
  // stretch reaches over their edge), and the bytes themselves decide. The
  // stretches before `begin` are dropped: the walk does not come back.
  static constexpr int NOT_LOOKED_AT = -1;
  static constexpr int STRADDLES = -2;
  int may_match(int64_t begin, int64_t end) {
    if (begin < from_ || end > to_) return NOT_LOOKED_AT;
    while (!hits_.empty() && hits_.front().second <= begin) hits_.pop_front();
    if (hits_.empty() || hits_.front().first >= end) return 0;
    bool inside = hits_.front().first >= begin && hits_.front().second <= end;
    return inside ? 1 : STRADDLES;
  }

 private:
  int64_t from_ = 0, to_ = 0;
  std::deque<std::pair<int64_t, int64_t>> hits_;
};

RawHits hits;

// While a forward walk runs: the count ahead looks for the literal in the
// bytes it reads, so that a block is read once, to be counted.
class LookWhileCounting {
 public:
  explicit LookWhileCounting(const Prefilter& filter) {
    hits.forget();
    if (filter.empty()) return;
    look_.may_hold = [&filter](const unsigned char* p, size_t n) {
      return prefilter_may_match_lines(filter, p, n);
    };
    look_.begin = [](int64_t origin) { hits.begin(origin); };
    look_.hit = [](int64_t begin, int64_t end) { hits.hit(begin, end); };
    look_.covered = [](int64_t to) { hits.covered(to); };
    set_count_look(&look_);
  }
  ~LookWhileCounting() {
    set_count_look(nullptr);
    hits.forget();
  }
  LookWhileCounting(const LookWhileCounting&) = delete;
  LookWhileCounting& operator=(const LookWhileCounting&) = delete;

 private:
  RawLook look_;
};

// False only when no row of block `g` can match: its bytes were read
// whole and the prefilter rules them out. A block that cannot be had
// (past the end, beyond a full table) is left to the rows, as the plain
// walk does.
bool block_may_match(int64_t g, const Prefilter& filter, bool forward) {
  if (filter.empty()) return true;
  int64_t begin, end;
  if (!extent_ahead(g, &begin, &end)) return true;
  int looked = hits.may_match(begin, end);
  if (looked >= 0) return looked == 1;
  const unsigned char* bytes =
      window.bytes(begin, end, forward, looked == RawHits::STRADDLES);
  return bytes == nullptr ||
         prefilter_may_match_lines(filter, bytes,
                                   static_cast<size_t>(end - begin));
}

// The keyboard and the status row while a search runs. Ctrl-C stops the
// search, also when the poll of a load the search caused reads it; Ctrl-Z
// still abandons the load (LoadAbort).
class SearchPace {
 public:
  SearchPace() {
    search_running = true;
    search_stop_requested = false;
    set_ctrl_c_flag(&search_stop_requested);
  }
  ~SearchPace() {
    set_ctrl_c_flag(nullptr);
    search_running = false;
  }
  SearchPace(const SearchPace&) = delete;
  SearchPace& operator=(const SearchPace&) = delete;

  // After each block, with the next line to look at: polls after a block
  // matched row by row, and else every few milliseconds and every few
  // blocks passed over; true when the search is to stop.
  bool stop_before(int64_t line, bool matched_rows) {
    int64_t now = monotonic_ns();
    if (matched_rows || ++passed_ % POLL_EVERY_BLOCKS == 0 || now >= poll_at_) {
      poll_at_ = now + POLL_EVERY_NS;
      int64_t g = std::min(line / BUFFER_LINES, global_table.size() - 1);
      progress_.show(line, global_table[g].offset, now);
      poll_for_abort();
    }
    return search_stop_requested;
  }

 private:
  static constexpr int64_t POLL_EVERY_NS = 10'000'000;
  static constexpr int64_t POLL_EVERY_BLOCKS = 16;

  ProgressLine progress_{"searching"};
  int64_t poll_at_ = 0;
  int64_t passed_ = 0;  // blocks passed over
};

// What a run of rows gave when it found nothing and the walk goes on.
constexpr int64_t GO_ON = -2;

// Lines *line up to `end` (excluded) and last_line, one by one as the plain
// walk takes them; *line is left at the first line not looked at.
int64_t rows_forward(int64_t* line, int64_t end) {
  // last_line is read for every line: a lookup may meet the end of the file.
  for (; *line < end && *line <= last_line; ++*line) {
    bool hit = line_matches(*line);
    if (search_stop_requested) return -1;
    if (hit) return *line;
    if (table_is_full() && *line >= reachable_lines()) return -1;
  }
  return *line <= last_line ? GO_ON : -1;
}

// Lines *line down to `first`, one by one as the plain walk takes them.
int64_t rows_backward(int64_t* line, int64_t first) {
  for (; *line >= first; --*line) {
    bool hit = line_matches(*line);
    if (search_stop_requested) return -1;
    if (hit) return *line;
    *line = same_rows_from(*line);
  }
  return GO_ON;
}

int64_t walk_forward(int64_t from, const Prefilter& filter) {
  SearchPace pace;
  LookWhileCounting look(filter);
  window.forget();
  // The first line is looked up before any count ahead can meet the end, as
  // the plain walk does: past an end not met yet, it shows the last line.
  int64_t line = from;
  int64_t found = rows_forward(&line, from + 1);
  if (found != GO_ON) return found;
  for (;;) {
    int64_t g = line / BUFFER_LINES;
    bool rows = line % BUFFER_LINES != 0 || block_may_match(g, filter, true);
    if (rows) {
      found = rows_forward(&line, (g + 1) * BUFFER_LINES);
      if (found != GO_ON) return found;
    } else {
      line = (g + 1) * BUFFER_LINES;
    }
    if (line > last_line || pace.stop_before(line, rows)) return -1;
  }
}

int64_t walk_backward(int64_t from, const Prefilter& filter) {
  if (from < 0) return -1;
  SearchPace pace;
  window.forget();
  // The first row may stand for many lines, past the end or the table.
  int64_t line = from;
  int64_t found = rows_backward(&line, from);
  if (found != GO_ON) return found;
  while (line >= 0) {
    int64_t g = line / BUFFER_LINES;
    int64_t first = g * BUFFER_LINES;
    bool rows =
        line != first + BUFFER_LINES - 1 || block_may_match(g, filter, false);
    if (rows) {
      found = rows_backward(&line, first);
      if (found != GO_ON) return found;
    } else {
      line = first - 1;
    }
    if (line < 0 || pace.stop_before(line, rows)) return -1;
  }
  return -1;
}

// Bytes of the file the count of block starts is asked to run ahead at a
// time: each call of the count reads a piece of about this size, so asking
// for one block at a time would read each piece again and again.
constexpr int64_t COUNT_AHEAD_BYTES = int64_t{16} << 20;

// Blocks of the file's average size that make up COUNT_AHEAD_BYTES.
int64_t blocks_ahead() {
  int64_t known = global_table.size() - 1;
  int64_t average = known > 0 ? global_table[known].offset / known : 0;
  return std::clamp<int64_t>(COUNT_AHEAD_BYTES / std::max<int64_t>(average, 1),
                             1, int64_t{1} << 20);
}

}  // namespace

bool extent_ahead(int64_t g, int64_t* begin, int64_t* end) {
  if (g + 1 >= global_table.size() && last_line == LAST_LINE_PENDING &&
      !table_is_full())
    block_extent(g + blocks_ahead(), begin, end);
  return block_extent(g, begin, end);
}

bool search_stop_requested = false;

bool search_is_running() { return search_running; }

void set_search_read_bytes(size_t bytes) {
  read_bytes = std::max<size_t>(bytes, 1);
}

namespace {

// A search over the walk `walk`, with the status text `status`; shows the
// matches of a well-formed text that found its line.
int64_t search_by(int64_t (*walk)(int64_t, const Prefilter&),
                  const char* status, int64_t from, const char* text) {
  if (text[0] == 0) return empty_text_result(from);
  print_at(1, status_row, status, text);
  bool well_formed = compile_pattern(text);
  int64_t found = walk(from, make_prefilter(compiled_pattern, ignore_case));
  if (found >= 0 && well_formed) show_matches_of(text, ignore_case);
  return found;
}

}  // namespace

int64_t search_forward(int64_t from, const char* text) {
  return search_by(walk_forward, "searching \\/ for >%s<", from, text);
}

int64_t search_backward(int64_t from, const char* text) {
  return search_by(walk_backward, "searching /\\ for >%s<", from, text);
}

int64_t search_forward_by_rows(int64_t from, const char* text) {
  if (text[0] == 0) return empty_text_result(from);
  print_at(1, status_row, "searching \\/ for >%s<", text);
  compile_pattern(text);
  for (int64_t line = from; line <= last_line; line++) {
    if (line_matches(line)) return line;
    if (table_is_full() && line >= reachable_lines()) return -1;
  }
  return -1;
}

int64_t search_backward_by_rows(int64_t from, const char* text) {
  if (text[0] == 0) return empty_text_result(from);
  print_at(1, status_row, "searching /\\ for >%s<", text);
  compile_pattern(text);
  for (int64_t line = from; line >= 0; line--) {
    if (line_matches(line)) return line;
    line = same_rows_from(line);
  }
  return -1;
}
