// The line filter. The file is filtered a file line at a time, in order
// from its start, in steps of one block; each step adds the shown display
// lines of the file lines it decided to the counts of the blocks they lie
// in. Which display lines of a block are shown is found again from its
// rows, and from its count for a file line that began in the block
// before, when a page asks.
#include "filter/filter.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "input/input.h"
#include "input/workers.h"
#include "layout/layout.h"
#include "layout/scan.h"
#include "linestore/file_lines.h"
#include "linestore/linestore.h"
#include "present/present.h"
#include "search/prefilter.h"
#include "search/search.h"
#include "state/state.h"

namespace {

// Blocks whose counts one running sum covers.
constexpr int64_t SUM_BLOCKS = 256;
// Blocks whose shown lines are kept worked out at a time: a page and the
// blocks around it.
constexpr int CACHED_BLOCKS = 8;
// Bytes of the file read at a time to pass over blocks without laying them
// out (a larger block is laid out).
constexpr size_t RAW_READ_BYTES = size_t{4} << 20;

struct FilterSetting {
  bool on = false;
  char text[SEARCH_TEXT_MAX + 2] = {};  // as typed, "!" included
  const char* pattern = text;           // the text past a leading "!"
  bool invert = false;
  int fold = 1;
};
FilterSetting setting;

// What one step added, to take it back when the file grows: the step that
// met the end decided the file's last line, which the growth may continue.
struct StepUndo {
  int64_t decided = 0;
  int64_t decided_offset = 0;
  int64_t rows_shown = 0;
  int64_t lines_shown = 0;
  int64_t lines_seen = 0;
  std::vector<std::pair<int64_t, int>> added;  // block, display lines
};

// How far the filter has come in the viewed file.
struct FilterProgress {
  uint64_t resets = 0;         // line_store_resets it was made under
  int32_t colours = 0;         // colour_mode it was made under
  std::vector<uint16_t> rows;  // shown display lines of block g
  std::vector<int64_t> sums;   // shown display lines of blocks [0, 256 k)
  int64_t decided = 0;         // lines before it are filtered; a file
                               // line begins at it
  int64_t decided_offset = 0;  // where it begins, or -1: not known
  int64_t rows_shown = 0;
  int64_t lines_shown = 0;
  int64_t lines_seen = 0;
  bool complete = false;  // decided covers the whole file
  int64_t complete_last_line = 0;
  bool stopped = false;  // Ctrl-C: no filtering until the next key
  StepUndo undo;
};
FilterProgress progress;

// The shown display lines of one block, worked out again from its rows.
struct CachedBlock {
  int64_t block = -1;
  int64_t decided = -1;  // progress.decided when it was worked out
  uint32_t used = 0;
  std::bitset<BUFFER_LINES> shown;
};
CachedBlock cache[CACHED_BLOCKS];
uint32_t cache_clock = 0;

void forget_cache() {
  for (CachedBlock& entry : cache) entry = CachedBlock{};
}

// A stretch of the file's raw bytes read in one piece, forward.
class RawBytes {
 public:
  void forget() { size_ = 0; }
  // Bytes [begin, end), or nullptr when they cannot be had in one piece.
  const unsigned char* bytes(int64_t begin, int64_t end) {
    if (end - begin > static_cast<int64_t>(RAW_READ_BYTES)) return nullptr;
    if (!holds(begin, end)) fill(begin);
    return holds(begin, end) ? buffer_.data() + (begin - begin_) : nullptr;
  }
  // Bytes from `begin` on, at least to `end`, and in `*held` how far they
  // go: read anew from `begin` when they are not held, or when `fresh`.
  const unsigned char* bytes_on(int64_t begin, int64_t end, bool fresh,
                                int64_t* held) {
    if (fresh || !holds(begin, end)) fill(begin);
    if (!holds(begin, end)) return nullptr;
    *held = begin_ + static_cast<int64_t>(size_);
    return buffer_.data() + (begin - begin_);
  }

 private:
  bool holds(int64_t begin, int64_t end) const {
    return begin >= begin_ && end <= begin_ + static_cast<int64_t>(size_);
  }
  // A copy of a pipe is read only as far as it has arrived.
  void fill(int64_t from) {
    if (buffer_.size() < RAW_READ_BYTES) buffer_.resize(RAW_READ_BYTES);
    begin_ = from;
    size_ = 0;
    int64_t want = static_cast<int64_t>(RAW_READ_BYTES);
    if (input_is_spooled(view_fd))
      want = std::clamp<int64_t>(input_length(view_fd) - from, 0, want);
    while (static_cast<int64_t>(size_) < want) {
      ssize_t got = input_read_at(
          view_fd, buffer_.data() + size_, static_cast<size_t>(want) - size_,
          from + static_cast<int64_t>(size_), scan_threads());
      if (got <= 0) return;
      size_ += static_cast<size_t>(got);
    }
  }
  std::vector<unsigned char> buffer_;
  int64_t begin_ = 0;
  size_t size_ = 0;
};
// The filter's reads: of the steps, and of the lines chop mode matches
// from the file (on the calling thread, between steps).
RawBytes raw;

// The text of the file line being matched, joined from its rows: one for
// each thread, since the workers decide lines too.
thread_local std::vector<unsigned char> line_text;
// The prefilter of the filter's pattern, made with it: a file line that
// does not hold its literal is no match, without the matcher.
Prefilter line_prefilter;
// The same that does not let a stretch through for its colours: the raw
// bytes, or the text a line shows, must hold what it looks for.
Prefilter plain_prefilter;
// The pattern as the bytes a line must hold, when it is only that: printable
// ASCII characters other than a space, case not folded, not anchored. A line
// whose text is its bytes then matches where they occur in it, without the
// matcher. Empty when the pattern is more.
std::string plain_literal;

// The bytes of the compiled pattern when it is a plain literal, else "".
std::string literal_of_pattern() {
  std::string bytes;
  if (setting.fold || pattern_anchored) return bytes;
  const unsigned char* code = compiled_pattern;
  for (; code[0] == OP_CHAR; code += 2) {
    if (code[1] <= ' ' || code[1] >= 0x7F) return "";
    bytes.push_back(static_cast<char>(code[1]));
  }
  return code[0] == OP_END ? bytes : "";
}

// Compiles the filter's pattern, which a search may have replaced.
void prepare_pattern() {
  compile_pattern(setting.pattern);
  line_prefilter = make_prefilter(compiled_pattern, setting.fold);
  plain_prefilter = line_prefilter;
  plain_prefilter.colour = false;
  plain_literal = literal_of_pattern();
}

void forget_progress() {
  progress = FilterProgress{};
  progress.resets = line_store_resets;
  progress.colours = colour_mode;
  forget_cache();
  raw.forget();
}

// --- the counts -----------------------------------------------------------

// Makes the counts reach block g.
void reach_block(int64_t g) {
  while (static_cast<int64_t>(progress.rows.size()) <= g) {
    if (progress.rows.size() % SUM_BLOCKS == 0)
      progress.sums.push_back(progress.rows_shown);
    progress.rows.push_back(0);
  }
}

// Adds `n` (may be negative) shown lines to block g.
void add_to_block(int64_t g, int n) {
  reach_block(g);
  progress.rows[static_cast<size_t>(g)] =
      static_cast<uint16_t>(progress.rows[static_cast<size_t>(g)] + n);
  progress.rows_shown += n;
  for (size_t k = static_cast<size_t>(g / SUM_BLOCKS) + 1;
       k < progress.sums.size(); k++)
    progress.sums[k] += n;
}

// Display lines [first, last] are shown.
void add_shown(int64_t first, int64_t last) {
  for (int64_t g = first / BUFFER_LINES; g <= last / BUFFER_LINES; g++) {
    int64_t from = std::max(first, g * BUFFER_LINES);
    int64_t to = std::min(last, g * BUFFER_LINES + BUFFER_LINES - 1);
    int n = static_cast<int>(to - from + 1);
    add_to_block(g, n);
    progress.undo.added.push_back({g, n});
  }
}

// Shown display lines of the blocks before g.
int64_t shown_before_block(int64_t g) {
  size_t k = static_cast<size_t>(g / SUM_BLOCKS);
  if (k >= progress.sums.size()) return progress.rows_shown;
  int64_t sum = progress.sums[k];
  for (int64_t b = static_cast<int64_t>(k) * SUM_BLOCKS; b < g; b++)
    sum += progress.rows[static_cast<size_t>(b)];
  return sum;
}

int block_count(int64_t g) {
  return g < static_cast<int64_t>(progress.rows.size())
             ? progress.rows[static_cast<size_t>(g)]
             : 0;
}

// Takes back the step that met the end, when the file has grown since.
void take_back_last_step() {
  const StepUndo& undo = progress.undo;
  for (const auto& [g, n] : undo.added) add_to_block(g, -n);
  progress.decided = undo.decided;
  progress.decided_offset = undo.decided_offset;
  progress.rows_shown = undo.rows_shown;
  progress.lines_shown = undo.lines_shown;
  progress.lines_seen = undo.lines_seen;
  progress.complete = false;
  progress.undo = StepUndo{};
  forget_cache();
}

// The line store was reset, colours were switched (which changes the
// text a line with escape sequences reads as), or the file grew past the
// end met.
void follow_the_line_store() {
  if (progress.resets != line_store_resets || progress.colours != colour_mode) {
    forget_progress();
    return;
  }
  if (progress.complete && last_line != progress.complete_last_line)
    take_back_last_step();
}

// --- matching file lines --------------------------------------------------

// Bytes of a file line's text held to be matched at once.
size_t text_bytes = FILTER_TEXT_BYTES;

bool text_matches() {
  bool hit =
      prefilter_may_match(line_prefilter, line_text.data(), line_text.size());
  line_text.push_back(0);
  hit = hit && match_line(line_text.data(), setting.fold) != 0;
  line_text.clear();
  return hit;
}

// Cuts the trailing spaces of the joined text.
void cut_trailing_spaces() {
  while (!line_text.empty() && line_text.back() == ' ') line_text.pop_back();
}

// The text of a file line given in pieces (its rows), matched as a whole
// when it ends, trailing spaces cut: held in line_text up to text_bytes and
// matched at once, the prefilter first; a longer one is streamed through
// the matcher from there on, so that "^", "$" and a match across the
// pieces mean what they mean in the whole line, with the spaces at the
// end of what came so far held back as a count until more text follows.
class LineMatch {
 public:
  LineMatch() { line_text.clear(); }
  void add(const unsigned char* p, size_t n) {
    if (stream_) return stream_add(p, n);
    line_text.insert(line_text.end(), p, p + n);
    if (line_text.size() < text_bytes) return;
    stream_.emplace(setting.fold);
    stream_add(line_text.data(), line_text.size());
    line_text.clear();
  }
  bool finish() {
    if (!stream_) {
      cut_trailing_spaces();
      return text_matches();
    }
    return stream_->finish() != 0;
  }

 private:
  void stream_add(const unsigned char* p, size_t n) {
    size_t text = n;
    while (text > 0 && p[text - 1] == ' ') text--;
    if (text == 0) {
      spaces_ += n;
      return;
    }
    static const std::string blanks(256, ' ');
    for (; spaces_ > 0; spaces_ -= std::min(spaces_, blanks.size()))
      stream_->feed(reinterpret_cast<const unsigned char*>(blanks.data()),
                    std::min(spaces_, blanks.size()));
    stream_->feed(p, text);
    spaces_ = n - text;
  }
  std::optional<LineStream> stream_;
  size_t spaces_ = 0;
};

// Adds the text of a stored row, as a search sees it, to `match`.
void add_row_text(const unsigned char* row, LineMatch* match) {
  unsigned char text[MAX_ROW_BYTES];
  size_t n = shown_search_text(row, static_cast<size_t>(row_length(row)), text);
  match->add(text, n);
}

// Appends to `out` the text of bytes [p, p + n) of a file line in chop
// mode from `*column` on (which it moves): tabs to stops of 8, CR and LF
// dropped, every other byte as it is. Columns are bytes in rows of bytes
// and cells in rows of cells, where an item (a character of UTF-8, an
// escape sequence, an overstrike) takes the cells the layout gives it.
void chopped_text(const unsigned char* p, size_t n, int64_t* column,
                  std::vector<unsigned char>* out) {
  const bool cells = cells_layout();
  const PresentOptions options{row_utf8 != 0, row_colour != 0, false};
  RowFit fit;
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    if (b == '\t') {
      int64_t stop = (*column / 8 + 1) * 8;
      out->insert(out->end(), static_cast<size_t>(stop - *column), ' ');
      *column = stop;
      i++;
      continue;
    }
    if (b == '\r' || b == '\n') {
      i++;
      continue;
    }
    size_t length = 1;
    if (!cells) {
      ++*column;
    } else if (b >= 0x20 && b < 0x7F &&
               !(row_colour && i + 1 < n && p[i + 1] == 0x08)) {
      fit_plain(&fit, b);  // printable ASCII, not struck over: one cell
      ++*column;
      fit.cells = fit.bytes = 0;
    } else {
      // The item's bytes reach a tab, a line end or the end of the bytes.
      size_t reach = i;
      while (reach < n && reach - i < static_cast<size_t>(ITEM_BYTES_MAX) &&
             p[reach] != '\t' && p[reach] != '\r' && p[reach] != '\n')
        reach++;
      int taken = fit_item(p + i, static_cast<int>(reach - i), options, INT_MAX,
                           INT_MAX, &fit);
      length = static_cast<size_t>(std::max(taken, 1));
      *column += fit.cells;
      fit.cells = fit.bytes = 0;
    }
    out->insert(out->end(), p + i, p + i + length);
    i += length;
  }
}

// Matches the file line of display line `line` in chop mode, where its row
// holds only the columns shown: its text read from the file, whole, as a
// search sees it, in pieces of the bytes read at a time. A piece that the
// line goes on after ends before an escape sequence or overstrike near its
// end, so that one is seen whole.
bool chopped_line_matches(int64_t line) {
  LineMatch match;
  thread_local std::vector<unsigned char> piece, shown;
  int64_t at = line_offset(line), column = 0;
  for (;;) {
    int64_t held;
    const unsigned char* p = raw.bytes_on(at, at + 1, false, &held);
    if (p == nullptr) break;  // the end of the file
    size_t n = static_cast<size_t>(held - at);
    const void* lf = std::memchr(p, '\n', n);
    size_t take =
        lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) + 1
           : n;
    if (!lf && colour_mode)
      for (size_t i = take; i > 0 && i + ITEM_BYTES_MAX > take; i--)
        if (p[i - 1] == 0x1B || p[i - 1] == 0x08) {
          if (i > 8) take = i - 8;  // a character struck over before BS
          break;
        }
    piece.clear();
    chopped_text(p, take, &column, &piece);
    if (colour_mode) {
      shown.resize(piece.size());
      match.add(shown.data(),
                shown_search_text(piece.data(), piece.size(), shown.data()));
    } else {
      match.add(piece.data(), piece.size());
    }
    at += static_cast<int64_t>(take);
    if (lf) break;
  }
  return match.finish();
}

// Matches the file line whose first display line is `start` against the
// compiled pattern, walking its rows; `*end` becomes its last display
// line. False in `*exists` when `start` lies past the end (or beyond what
// a full table reaches). May load blocks.
bool file_line_matches(int64_t start, int64_t* end, bool* exists) {
  *exists = true;
  LineMatch match;
  for (int64_t line = start;; line++) {
    bool continues;
    const unsigned char* row = lookup_line(line, &continues);
    bool beyond =
        line > last_line || (table_is_full() && line >= reachable_lines());
    if (beyond) {
      if (line == start) *exists = false;
      *end = line - 1;
      break;
    }
    *end = line;
    if (chop_mode) return chopped_line_matches(line);
    if (!continues && line == start) {
      // A row holds its text and spaces after it.
      if (!prefilter_may_match(line_prefilter, row,
                               static_cast<size_t>(row_length(row))))
        return false;
      unsigned char work[MAX_ROW_BYTES + 1];
      row_search_text(row, work);
      if (work[0] == ' ' && work[1] == 0) work[0] = 0;  // an empty line
      return match_line(work, setting.fold) != 0;
    }
    add_row_text(row, &match);
    if (!continues) break;
  }
  return *exists && match.finish();
}

// True when display line `line`, the last one, holds no byte: the file
// ended in a line end, and the empty line after it is no file line.
bool is_empty_last_line(int64_t line) {
  return line == last_line &&
         line_offset(line) >= global_table[global_table.size() - 1].offset;
}

bool shows(bool hit) { return hit != setting.invert; }

// --- the steps --------------------------------------------------------------

// In chop mode a form feed is a glyph.
bool is_line_end(unsigned char b) {
  return b == '\n' || (b == '\f' && !chop_mode);
}

int64_t line_ends_in(const unsigned char* p, size_t n) {
  if (n < 256) {  // a line or two: no call is worth its start
    int64_t ends = 0;
    for (size_t i = 0; i < n; i++)
      ends += p[i] == '\n' || (p[i] == '\f' && !chop_mode);
    return ends;
  }
  int64_t ends = count_line_feeds(p, n);
  if (chop_mode) return ends;  // a form feed is a glyph
  for (const unsigned char* at = p; (at = static_cast<const unsigned char*>(
                                         std::memchr(at, '\f', p + n - at)));
       at++)
    ends++;
  return ends;
}

// Records the file line of display lines [first, last]: filtered, and
// shown as `hit` says.
void record_line(int64_t first, int64_t last, bool hit) {
  progress.lines_seen++;
  if (!shows(hit)) return;
  progress.lines_shown++;
  add_shown(first, last);
}

// A stretch of whole file lines in raw bytes, and the display line that a
// scan of them under the layout rules has reached (always at a line's
// first byte, so at column 0).
// A display line that the table of block starts says begins at a byte: a
// scan may go on from there without counting the bytes before.
struct LineMark {
  int64_t offset;
  int64_t line;
};

struct ByteWalk {
  const unsigned char* bytes;  // the byte at offset `base`
  int64_t base;
  ScanState scan;
  // Marks in the order of the file, the next one not passed yet first, in
  // the display lines of the scan.
  const LineMark* mark = nullptr;
  const LineMark* marks_end = nullptr;

  const unsigned char* at(int64_t offset) const {
    return bytes + (offset - base);
  }
  // The display line that the line beginning at `offset` begins in;
  // `offset` lies at or after the scan's.
  int64_t line_at(int64_t offset) {
    static const BlockSink ignore_blocks = [](int64_t, int64_t) {
      return true;
    };
    for (; mark != marks_end && mark->offset <= offset; mark++)
      if (mark->offset > scan.offset) scan = {mark->line, mark->offset, 0};
    if (chop_mode) {  // a display line a file line
      scan.line += count_line_feeds(at(scan.offset),
                                    static_cast<size_t>(offset - scan.offset));
      scan.offset = offset;
      return scan.line;
    }
    scan_bytes(&scan, at(scan.offset),
               static_cast<size_t>(offset - scan.offset), ignore_blocks);
    return scan.line;
  }
};

// How a file line of raw bytes is decided.
enum class LineKind {
  kRaw,    // it reads as its rows do laid out a byte a cell: from its bytes
  kCells,  // laid out in rows of cells from its bytes
  kRows,   // from its rows, on the calling thread
};

// How the file line of bytes [p, p + n) is decided. A form feed in it ends
// a display line inside it, and with it the file line; a line too long to
// hold is matched from its rows. In rows of cells the rows a line takes and
// its tab stops count the cells of its characters, and colours hide escape
// sequences, which the cells rule (fill_cells_row) tells; in rows of bytes,
// or chop mode, where colours do not hide what they do in a row, a line
// with escape sequences is matched from its rows.
LineKind line_kind(const unsigned char* p, size_t n) {
  if (n > text_bytes) return LineKind::kRows;
  size_t controls = 0;  // counted without a branch a byte, most lines have
  size_t high = 0;      // only their end
  for (size_t i = 0; i < n; i++) {
    controls += p[i] < 0x20;
    high += p[i] >= 0x80;
  }
  bool cells = cells_layout() && !chop_mode;
  bool plain = controls <= 2 && [&] {
    size_t end = n;
    while (end > 0 && (p[end - 1] == '\n' || p[end - 1] == '\r')) end--;
    return controls == n - end;
  }();
  if (plain)
    return high > 0 && cells && row_utf8 ? LineKind::kCells : LineKind::kRaw;
  bool hidden = false;
  for (size_t i = 0; i < n; i++) {
    unsigned char b = p[i];
    if (b >= 0x20) continue;
    if (b == '\f' && !chop_mode) return LineKind::kRows;
    hidden = hidden || b == 0x1B || b == 0x08;
  }
  if (cells && ((high > 0 && row_utf8) || (hidden && row_colour)))
    return LineKind::kCells;
  return hidden && colour_mode && !chop_mode ? LineKind::kRows : LineKind::kRaw;
}

// The length of the text of the file line of bytes [p, p + n) when the
// text is its bytes, line end left out: it holds no control byte but its
// line end (CRs before the line feed included). SIZE_MAX when it holds one.
size_t plain_text_length(const unsigned char* p, size_t n) {
  size_t controls = 0;
  for (size_t i = 0; i < n; i++) controls += p[i] < 0x20;
  size_t text = n;
  while (text > 0 && (p[text - 1] == '\n' || p[text - 1] == '\r')) text--;
  return controls == n - text ? text : SIZE_MAX;
}

// Display lines a text of `length` bytes, one cell each, takes.
int64_t rows_of_text(size_t length) {
  if (chop_mode || length == 0) return 1;
  return static_cast<int64_t>((length + row_width - 1) / row_width);
}

// The text of the file line of bytes [p, p + n) as its rows read joined:
// laid out by the layout's rules (CRs dropped, a tab spaces to its stop, a
// row that a tab fills ended), or in chop mode as one row of any length.
// Returns the display lines it takes.
int64_t raw_line_text(const unsigned char* p, size_t n) {
  line_text.clear();
  // Most lines hold no control byte but their line end: they read as
  // their bytes.
  size_t text = plain_text_length(p, n);
  if (text != SIZE_MAX) {
    line_text.assign(p, p + text);
    cut_trailing_spaces();
    return rows_of_text(text);
  }
  if (chop_mode) {
    int64_t column = 0;
    chopped_text(p, n, &column, &line_text);
    if (colour_mode) {
      thread_local std::vector<unsigned char> shown;
      shown.resize(line_text.size());
      shown.resize(
          shown_search_text(line_text.data(), line_text.size(), shown.data()));
      line_text.swap(shown);
    }
    cut_trailing_spaces();
    return 1;
  }
  int c = 0;  // the column in the row being laid out
  int64_t rows = 1;
  for (size_t i = 0; i < n; i++) {
    unsigned char b = p[i];
    LayoutAction action = layout_action(b, c);
    if (action == LayoutAction::kWrap) {
      c = 0;
      rows++;
      action = layout_action(b, c);
    }
    if (action == LayoutAction::kStore) {
      line_text.push_back(b);
      c++;
    } else if (action == LayoutAction::kTab) {
      int stop = tab_stop(c);
      line_text.insert(line_text.end(), static_cast<size_t>(stop - c), ' ');
      c = stop;
      if (c == row_width) {  // the tab ends the row
        c = 0;
        rows++;
      }
    }
  }
  cut_trailing_spaces();
  return rows;
}

// Decides the file line of bytes [p, p + n), of kind kRaw: true in
// `*hit` when it matches; returns the display lines it takes. A plain
// literal is looked for in the bytes of a line whose text they are.
int64_t decide_raw_line(const unsigned char* p, size_t n, bool* hit) {
  size_t text = plain_literal.empty() ? SIZE_MAX : plain_text_length(p, n);
  if (text == SIZE_MAX) {
    int64_t rows = raw_line_text(p, n);
    *hit = text_matches();
    return rows;
  }
  *hit = memmem(p, text, plain_literal.data(), plain_literal.size()) != nullptr;
  return rows_of_text(text);
}

// The text of the file line of bytes [p, p + n) laid out in rows of cells
// into `match`, each row as a search sees it: what its rows would hold.
// `at_end` says that the data ends after it (the file's last line, without
// a line end). Returns the display lines it takes, or 0 when a line end
// comes before its last byte.
int64_t cells_line_text(const unsigned char* p, size_t n, bool at_end,
                        LineMatch* match) {
  unsigned char row[MAX_ROW_BYTES], text[MAX_ROW_BYTES];
  int64_t rows = 0;
  for (size_t i = 0;;) {
    RowFit fit;
    size_t used;
    RowEnd end = fill_cells_row(&fit, p + i, n - i, at_end, &used, row);
    if (end == RowEnd::kMore) return 0;  // a line end closes every item
    i += used;
    rows++;
    match->add(text,
               shown_search_text(row, static_cast<size_t>(fit.bytes), text));
    if (end == RowEnd::kLineEnd || end == RowEnd::kData)
      return i == n ? rows : 0;
  }
}

// Decides the file line of bytes [s, t) of `walk`, which begins in display
// line `first`, when it is a line of that kind: true in `*hit` when it
// matches; returns the display lines it takes, or 0 when its rows decide
// it. A plain literal is looked for in the bytes of a line whose text they
// are, its display lines counted by the scan.
int64_t decide_line(ByteWalk& walk, int64_t s, int64_t t, int64_t first,
                    bool at_end, bool* hit) {
  const unsigned char* p = walk.at(s);
  size_t n = static_cast<size_t>(t - s);
  switch (line_kind(p, n)) {
    case LineKind::kRaw:
      return decide_raw_line(p, n, hit);
    case LineKind::kRows:
      return 0;
    case LineKind::kCells:
      break;
  }
  size_t text =
      plain_literal.empty() || at_end ? SIZE_MAX : plain_text_length(p, n);
  if (text != SIZE_MAX) {
    *hit =
        memmem(p, text, plain_literal.data(), plain_literal.size()) != nullptr;
    return walk.line_at(t) - first;
  }
  LineMatch match;
  int64_t rows = cells_line_text(p, n, at_end, &match);
  *hit = rows > 0 && match.finish();
  return rows;
}

// Decides the file lines of display lines [first, last_row] from their
// rows.
void decide_by_rows(int64_t first, int64_t last_row) {
  for (int64_t start = first; start <= last_row;) {
    int64_t end;
    bool exists;
    bool hit = file_line_matches(start, &end, &exists);
    if (!exists) break;
    record_line(start, end, hit);
    start = end + 1;
  }
}

// A line feed in [from, to) near its middle, or -1.
int64_t split_point(const ByteWalk& walk, int64_t from, int64_t to) {
  int64_t mid = from + (to - from) / 2;
  const void* q =
      std::memchr(walk.at(mid), '\n', static_cast<size_t>(to - mid));
  if (!q) q = memrchr(walk.at(from), '\n', static_cast<size_t>(mid - from));
  if (!q) return -1;
  return static_cast<const unsigned char*>(q) - walk.bytes + walk.base;
}

// The first ESC or BS of bytes [p, p + n), or n.
size_t colour_byte(const unsigned char* p, size_t n) {
  const void* esc = std::memchr(p, 0x1B, n);
  size_t at =
      esc ? static_cast<size_t>(static_cast<const unsigned char*>(esc) - p) : n;
  const void* bs = std::memchr(p, 0x08, at);
  return bs ? static_cast<size_t>(static_cast<const unsigned char*>(bs) - p)
            : at;
}

// True when the whole file lines of bytes [p, p + n) may hold a match as
// `filter` says: their bytes hold what it looks for, or with colours drawn
// the text of one of them as a search sees it does. A stretch with escape
// sequences is so ruled out as one without, not let through whole: the
// lines from the first with an ESC or a BS on are looked at again, in the
// text they show, which is theirs one after the other.
bool may_hold(const Prefilter& filter, const unsigned char* p, size_t n) {
  if (prefilter_may_match(plain_prefilter, p, n)) return true;
  if (!filter.colour) return false;
  size_t at = colour_byte(p, n);
  if (at == n) return false;
  while (at > 0 && p[at - 1] != '\n') at--;
  return prefilter_may_match_shown(plain_prefilter, p + at, n - at);
}

// Calls `each(s, t)` in order for the file lines [s, t) (line end
// included) of the whole lines [from, to) that the prefilter lets
// through; no other line can match. Halves the stretch at a line feed
// until a stretch the prefilter rules out or a single line is left.
template <class Each>
void halve_for_candidates(const ByteWalk& walk, int64_t from, int64_t to,
                          const Prefilter& filter, const Each& each) {
  if (from >= to ||
      !may_hold(filter, walk.at(from), static_cast<size_t>(to - from)))
    return;
  // The last byte may be the line's end: only a line feed before it splits.
  int64_t split = to - from > 1 ? split_point(walk, from, to - 1) : -1;
  if (split < 0) return each(from, to);
  halve_for_candidates(walk, from, split + 1, filter, each);
  halve_for_candidates(walk, split + 1, to, filter, each);
}

// The end of the line that holds the byte at `at` (after its line feed),
// at most `to`.
int64_t end_of_line(const ByteWalk& walk, int64_t at, int64_t to) {
  const void* q = std::memchr(walk.at(at), '\n', static_cast<size_t>(to - at));
  return q ? static_cast<const unsigned char*>(q) - walk.bytes + walk.base + 1
           : to;
}

// halve_for_candidates over [from, to) a piece at a time: pieces the
// prefilter rules out grow twice as long each time, so a stretch with few
// candidates is passed over in a few looks, and one with many is looked
// at a line or two at a time.
template <class Each>
void candidates(const ByteWalk& walk, int64_t from, int64_t to,
                const Prefilter& filter, const Each& each) {
  constexpr int64_t FIRST_PIECE = 128;
  int64_t piece = FIRST_PIECE;
  for (int64_t at = from; at < to;) {
    int64_t stop = end_of_line(walk, std::min(at + piece, to) - 1, to);
    if (may_hold(filter, walk.at(at), static_cast<size_t>(stop - at))) {
      halve_for_candidates(walk, at, stop, filter, each);
      piece = FIRST_PIECE;
    } else {
      piece = std::min<int64_t>(piece * 2, int64_t{1} << 22);
    }
    at = stop;
  }
}

// --- stretches of lines decided from their bytes -----------------------------

// What decide_part found in a part of whole file lines (a worker's, or a
// step's on one thread): display lines counted from the part's first one.
struct PartResult {
  // Display lines [first, last] shown, or (rows true) to be decided from
  // their rows on the calling thread.
  struct Run {
    int64_t first;
    int64_t last;
    bool rows;
  };
  std::vector<Run> runs;
  int64_t lines_seen = 0;   // file lines decided here, rows runs aside
  int64_t lines_shown = 0;  // of them, shown
  int64_t rows = 0;         // display lines of the part
};

void add_run(PartResult* result, int64_t first, int64_t last, bool rows) {
  if (last < first) return;
  if (!rows && !result->runs.empty() && !result->runs.back().rows &&
      result->runs.back().last + 1 == first) {
    result->runs.back().last = last;
    return;
  }
  result->runs.push_back({first, last, rows});
}

// Decides the whole file lines of bytes [from, to) into `result`: the file
// lines the prefilter rules out as no match, the others as decide_line
// does, the rest left to their rows. Display lines are counted from the
// part's first; `rows`, when not -1, is how many the part takes, known from
// the table: then its last line ends with the part, and may have no line
// end (the file's last). `marks`, in those display lines, are where the
// count of display lines may go on from. Touches no table: a worker runs
// it.
void decide_part(const unsigned char* bytes, int64_t from, int64_t to,
                 int64_t rows, const std::vector<LineMark>& marks,
                 const Prefilter& filter, PartResult* result) {
  ByteWalk walk{
      bytes, from, {0, from, 0}, marks.data(), marks.data() + marks.size()};
  bool open_end = to > from && !is_line_end(*walk.at(to - 1));
  int64_t done = from, done_line = 0;
  auto no_match = [&](int64_t first, int64_t last, int64_t lines) {
    result->lines_seen += lines;
    if (!setting.invert || last < first) return;
    result->lines_shown += lines;
    add_run(result, first, last, false);
  };
  candidates(walk, from, to, filter, [&](int64_t s, int64_t t) {
    int64_t first = walk.line_at(s);
    if (s > done)
      no_match(done_line, first - 1,
               line_ends_in(walk.at(done), static_cast<size_t>(s - done)));
    bool hit;
    bool last = t == to && rows >= 0;
    int64_t taken = decide_line(walk, s, t, first, last && open_end, &hit);
    int64_t last_row = last        ? rows - 1
                       : taken > 0 ? first + taken - 1
                                   : walk.line_at(t) - 1;
    if (taken > 0) {
      result->lines_seen++;
      if (shows(hit)) {
        result->lines_shown++;
        add_run(result, first, last_row, false);
      }
    } else {
      add_run(result, first, last_row, true);
    }
    walk.scan = {last_row + 1, t, 0};
    done = t;
    done_line = last_row + 1;
  });
  result->rows = rows >= 0 ? rows : walk.line_at(to);
  if (done < to)
    no_match(done_line, result->rows - 1,
             line_ends_in(walk.at(done), static_cast<size_t>(to - done)) +
                 (open_end ? 1 : 0));
}

// Records what decide_part found in a part whose first display line is
// `base`, deciding the lines it left to their rows.
void record_part(const PartResult& result, int64_t base) {
  for (const PartResult::Run& run : result.runs) {
    if (run.rows)
      decide_by_rows(base + run.first, base + run.last);
    else
      add_shown(base + run.first, base + run.last);
  }
  progress.lines_seen += result.lines_seen;
  progress.lines_shown += result.lines_shown;
}

// The file lines from progress.decided, whose first byte is at `offset`, to
// the end of its block (or of the file line that goes on past it), decided
// from the raw bytes on this thread, as one part. False, with nothing
// done, when the bytes cannot be had in one piece; then the rows are
// walked.
bool byte_step(int64_t offset, const Prefilter& filter) {
  int64_t start = progress.decided;
  int64_t g = start / BUFFER_LINES;
  int64_t begin, end;
  if (!extent_ahead(g, &begin, &end) || offset < begin || offset > end)
    return false;
  bool last =
      last_line != LAST_LINE_PENDING && last_line < (g + 1) * BUFFER_LINES;
  if (last && offset == end && start == last_line) {
    progress.decided = last_line + 1;  // the empty line after the last end
    return true;
  }
  int64_t reach;
  const unsigned char* bytes = raw.bytes_on(offset, end, false, &reach);
  if (bytes == nullptr) return false;
  ByteWalk walk{bytes, offset, {}};
  // The stretch ends with a line end: the block's, or that of the line
  // that goes on into the next block.
  int64_t stretch_end = end;
  if (!last && (end == offset || !is_line_end(*walk.at(end - 1)))) {
    const unsigned char* e = walk.at(end);
    while (e < walk.at(reach) && !is_line_end(*e)) e++;
    if (e == walk.at(reach) &&
        reach < offset + static_cast<int64_t>(RAW_READ_BYTES)) {
      // The line goes on past the bytes held: read from the stretch on.
      walk.bytes = bytes = raw.bytes_on(offset, end, true, &reach);
      if (bytes == nullptr) return false;
      e = walk.at(end);
      while (e < walk.at(reach) && !is_line_end(*e)) e++;
    }
    if (e == walk.at(reach)) return false;
    stretch_end = (e - bytes) + offset + 1;
  }
  bool ends_in_line_end =
      stretch_end > offset && is_line_end(*walk.at(stretch_end - 1));
  // The display line after the stretch.
  int64_t next;
  if (last)
    next = ends_in_line_end ? last_line : last_line + 1;
  else if (stretch_end == end)
    next = (g + 1) * BUFFER_LINES;
  else
    next =
        ByteWalk{walk.at(end), end, {(g + 1) * BUFFER_LINES, end, 0}}.line_at(
            stretch_end);
  PartResult result;
  decide_part(bytes, offset, stretch_end, next - start, {}, filter, &result);
  record_part(result, start);
  progress.decided = next;
  progress.decided_offset = stretch_end;
  return true;
}

// --- the parallel step ------------------------------------------------------

// Bytes a parallel step takes at least, and a part at least: below that
// the workers cost more than they save.
constexpr int64_t PARALLEL_MIN_BYTES = int64_t{512} << 10;
constexpr int64_t PART_MIN_BYTES = int64_t{64} << 10;

// Cuts the stretch from `from` (display line `first`) to the last of the
// block starts `marks` into about `parts` parts at block starts that begin
// a file line, so that each part's first display line is known: their
// offsets and lines, the end last.
std::vector<LineMark> mark_edges(const unsigned char* bytes, int64_t from,
                                 int64_t first,
                                 const std::vector<LineMark>& marks,
                                 int64_t parts) {
  std::vector<LineMark> edges{{from, first}};
  int64_t to = marks.back().offset;
  int64_t size = std::max((to - from) / parts, PART_MIN_BYTES);
  for (const LineMark& m : marks)
    if (m.offset < to && m.offset - edges.back().offset >= size &&
        bytes[m.offset - 1 - from] == '\n')
      edges.push_back(m);
  edges.push_back(marks.back());
  return edges;
}

// Cuts [from, to) into about `parts` parts at line feeds: the offsets
// where parts begin, `to` last.
std::vector<int64_t> part_edges(const unsigned char* bytes, int64_t from,
                                int64_t to, int64_t parts) {
  std::vector<int64_t> edges{from};
  int64_t size = std::max((to - from) / parts, PART_MIN_BYTES);
  for (int64_t at = from + size; at < to; at = edges.back() + size) {
    const void* q =
        std::memchr(bytes + (at - from), '\n', static_cast<size_t>(to - at));
    if (q == nullptr) break;
    int64_t edge = static_cast<const unsigned char*>(q) - bytes + from + 1;
    if (edge >= to) break;
    edges.push_back(edge);
  }
  edges.push_back(to);
  return edges;
}

// The file lines from progress.decided, whose first byte is at `offset`,
// over as many whole blocks as one read holds, decided on the workers and
// recorded in order here. False, with nothing done, when that is too
// little to be worth it (or the end of the file is in reach): then
// byte_step goes on.
bool parallel_step(int64_t offset, const Prefilter& filter) {
  int threads = scan_threads();
  if (threads < 2) return false;
  int64_t start = progress.decided;
  int64_t g = start / BUFFER_LINES;
  int64_t begin, end;
  if (!extent_ahead(g, &begin, &end) || offset < begin || offset > end)
    return false;
  int64_t reach;
  const unsigned char* bytes = raw.bytes_on(offset, end, false, &reach);
  if (bytes != nullptr &&
      reach - offset < static_cast<int64_t>(RAW_READ_BYTES) / 2)
    bytes = raw.bytes_on(offset, end, true, &reach);
  if (bytes == nullptr) return false;
  // The last block whose end the read holds, that ends in a line end and
  // is not the file's last; and the block starts up to there.
  int64_t stretch_end = -1, next = -1;
  std::vector<LineMark> marks;
  for (int64_t b = g;; b++) {
    int64_t b_begin, b_end;
    if (!extent_ahead(b, &b_begin, &b_end) || b_end > reach) break;
    if (last_line != LAST_LINE_PENDING && last_line < (b + 1) * BUFFER_LINES)
      break;
    if (b_end <= offset) continue;
    marks.push_back({b_end, (b + 1) * BUFFER_LINES});
    if (is_line_end(bytes[b_end - 1 - offset])) {
      stretch_end = b_end;
      next = (b + 1) * BUFFER_LINES;
    }
  }
  if (stretch_end - offset < PARALLEL_MIN_BYTES) return false;
  while (!marks.empty() && marks.back().offset > stretch_end) marks.pop_back();
  std::vector<LineMark> edges =
      mark_edges(bytes, offset, start, marks, int64_t{threads} * 4);
  bool marked = edges.size() > static_cast<size_t>(threads);
  if (!marked) {
    edges.clear();
    for (int64_t edge :
         part_edges(bytes, offset, stretch_end, int64_t{threads} * 4))
      edges.push_back({edge, -1});
  }
  size_t parts = edges.size() - 1;
  std::vector<PartResult> results(parts);
  run_parts(parts, threads, [&](size_t k) {
    // The block starts inside the part, counted from its first line.
    std::vector<LineMark> inside;
    for (const LineMark& m : marks)
      if (marked && m.offset > edges[k].offset &&
          m.offset <= edges[k + 1].offset)
        inside.push_back({m.offset, m.line - edges[k].line});
    decide_part(bytes + (edges[k].offset - offset), edges[k].offset,
                edges[k + 1].offset, -1, inside, filter, &results[k]);
  });
  int64_t rows = 0;
  for (const PartResult& r : results) rows += r.rows;
  if (start + rows != next) return false;  // the counts disagree: never
  int64_t base = start;
  for (const PartResult& r : results) {
    record_part(r, base);
    base += r.rows;
  }
  progress.decided = next;
  progress.decided_offset = stretch_end;
  return true;
}

void note_complete() {
  progress.complete = true;
  progress.complete_last_line = last_line;
}

// The offset of progress.decided's first byte where it is known without a
// layout; -1 when not.
int64_t decided_offset() {
  if (progress.decided_offset >= 0) return progress.decided_offset;
  int64_t g = progress.decided / BUFFER_LINES;
  if (progress.decided % BUFFER_LINES == 0 && g + 1 < global_table.size())
    return global_table[g].offset;
  return -1;
}

// Filters the file lines that begin in the block of progress.decided.
// True when it laid out rows.
bool step(const Prefilter& filter) {
  progress.undo = StepUndo{progress.decided,    progress.decided_offset,
                           progress.rows_shown, progress.lines_shown,
                           progress.lines_seen, {}};
  int64_t g = progress.decided / BUFFER_LINES;
  int64_t offset = decided_offset();
  progress.decided_offset = -1;
  if (offset >= 0 &&
      (parallel_step(offset, filter) || byte_step(offset, filter))) {
    if (progress.decided > last_line) note_complete();
    reach_block((progress.decided - 1) / BUFFER_LINES);
    return false;
  }
  while (progress.decided < (g + 1) * BUFFER_LINES) {
    int64_t start = progress.decided, end;
    bool exists;
    bool hit = file_line_matches(start, &end, &exists);
    if (!exists) {
      note_complete();
      break;
    }
    progress.decided = end + 1;
    if (start == end && is_empty_last_line(end)) {
      note_complete();
      break;
    }
    record_line(start, end, hit);
    if (end >= last_line || (table_is_full() && end + 1 >= reachable_lines())) {
      note_complete();
      break;
    }
  }
  reach_block((progress.decided - 1) / BUFFER_LINES);
  return true;
}

// The keyboard and the status row while the filter runs: Ctrl-C stops
// it, also when the poll of a load it caused reads it.
bool stop_requested = false;

class FilterPace {
 public:
  FilterPace() {
    stop_requested = false;
    set_ctrl_c_flag(&stop_requested);
  }
  ~FilterPace() { set_ctrl_c_flag(nullptr); }
  FilterPace(const FilterPace&) = delete;
  FilterPace& operator=(const FilterPace&) = delete;

  // After each step: polls after rows were laid out, and else every few
  // milliseconds and every few blocks passed over.
  bool stop_after(bool laid_out) {
    int64_t now = monotonic_ns();
    if (laid_out || ++passed_ % 16 == 0 || now >= poll_at_) {
      poll_at_ = now + 10'000'000;
      int64_t line = progress.decided;
      int64_t g = std::min(line / BUFFER_LINES, global_table.size() - 1);
      progress_line_.show(line, global_table[g].offset, now);
      poll_for_abort();
    }
    return stop_requested;
  }

 private:
  ProgressLine progress_line_{"filtering"};
  int64_t poll_at_ = 0;
  int64_t passed_ = 0;
};

// Filters on until `done` holds, the end is met, or Ctrl-C stops it.
template <class Done>
void filter_until(Done done) {
  follow_the_line_store();
  if (!setting.on || progress.complete || progress.stopped || done()) return;
  prepare_pattern();
  FilterPace pace;
  while (!progress.complete && !done()) {
    bool laid_out = step(line_prefilter);
    if (pace.stop_after(laid_out)) {
      progress.stopped = true;
      return;
    }
  }
}

void filter_past(int64_t line) {
  filter_until([line] { return progress.decided > line; });
}

// --- shown lines of one block ---------------------------------------------

// The display lines of block g (decided up to progress.decided) that are
// shown, found again from its rows.
std::bitset<BUFFER_LINES> work_out_block(int64_t g) {
  std::bitset<BUFFER_LINES> shown;
  int64_t first = g * BUFFER_LINES;
  int64_t stop = std::min(first + BUFFER_LINES, progress.decided);
  prepare_pattern();
  // A file line that began in the block before: its rows here are shown
  // or not as a whole; which, the block's count tells once the others are
  // known.
  int64_t start = first;
  if (g > 0 && line_continues(first - 1)) {
    while (start < stop && line_continues(start)) start++;
    start++;
  }
  int64_t carried = start - first;
  int local = 0;
  while (start < stop) {
    int64_t end;
    bool exists;
    bool hit = file_line_matches(start, &end, &exists);
    if (!exists || (start == end && is_empty_last_line(end))) break;
    if (shows(hit))
      for (int64_t l = start; l <= end && l < first + BUFFER_LINES;
           l++, local++)
        shown.set(static_cast<size_t>(l - first));
    start = end + 1;
  }
  if (carried > 0 && block_count(g) - local > 0)
    for (int64_t l = 0; l < std::min<int64_t>(carried, BUFFER_LINES); l++)
      shown.set(static_cast<size_t>(l));
  return shown;
}

const std::bitset<BUFFER_LINES>& shown_in_block(int64_t g) {
  CachedBlock* oldest = &cache[0];
  for (CachedBlock& entry : cache) {
    if (entry.block == g && (entry.decided == progress.decided ||
                             entry.decided >= (g + 1) * BUFFER_LINES)) {
      entry.used = ++cache_clock;
      return entry.shown;
    }
    if (entry.used < oldest->used) oldest = &entry;
  }
  oldest->shown = work_out_block(g);
  oldest->block = g;
  oldest->decided = progress.decided;
  oldest->used = ++cache_clock;
  return oldest->shown;
}

int lines_of_block(int64_t g) {
  if (last_line == LAST_LINE_PENDING) return BUFFER_LINES;
  return static_cast<int>(
      std::clamp<int64_t>(last_line + 1 - g * BUFFER_LINES, 0, BUFFER_LINES));
}

// Shown lines of block g before its line `r`.
int64_t shown_in_block_before(int64_t g, int r) {
  int count = block_count(g);
  if (count == 0) return 0;
  if (count == lines_of_block(g)) return r;
  const std::bitset<BUFFER_LINES>& shown = shown_in_block(g);
  int64_t n = 0;
  for (int i = 0; i < r; i++) n += shown[static_cast<size_t>(i)];
  return n;
}

// Line of block g that is its `k`th shown line (from 0).
int64_t kth_shown_in_block(int64_t g, int64_t k) {
  if (block_count(g) == lines_of_block(g)) return g * BUFFER_LINES + k;
  const std::bitset<BUFFER_LINES>& shown = shown_in_block(g);
  for (int i = 0; i < BUFFER_LINES; i++)
    if (shown[static_cast<size_t>(i)] && k-- == 0) return g * BUFFER_LINES + i;
  return g * BUFFER_LINES + BUFFER_LINES - 1;  // the counts disagree: never
}

int64_t filtered_place_of(int64_t line) {
  if (line >= progress.decided) return progress.rows_shown;
  int64_t g = line / BUFFER_LINES;
  return shown_before_block(g) +
         shown_in_block_before(g, static_cast<int>(line % BUFFER_LINES));
}

int64_t filtered_line_at(int64_t place) {
  if (place < 0 || place >= progress.rows_shown) return -1;
  // The last running sum at or below the place, then block by block.
  auto after =
      std::upper_bound(progress.sums.begin(), progress.sums.end(), place);
  int64_t g = (after - progress.sums.begin() - 1) * SUM_BLOCKS;
  int64_t before = progress.sums[static_cast<size_t>(g / SUM_BLOCKS)];
  while (before + block_count(g) <= place) before += block_count(g++);
  return kth_shown_in_block(g, place - before);
}

}  // namespace

bool set_filter(const char* text, int fold) {
  clear_filter();
  bool invert = text[0] == '!';
  const char* pattern = invert ? text + 1 : text;
  if (pattern[0] == 0) return true;
  if (!compile_pattern(pattern)) return false;
  std::snprintf(setting.text, sizeof setting.text, "%s", text);
  setting.pattern = setting.text + (invert ? 1 : 0);
  setting.invert = invert;
  setting.fold = fold;
  setting.on = true;
  return true;
}

void clear_filter() {
  setting = FilterSetting{};
  setting.pattern = setting.text;
  forget_progress();
}

void set_filter_text_bytes(size_t bytes) {
  text_bytes = bytes > 0 ? bytes : FILTER_TEXT_BYTES;
}

bool filter_on() { return setting.on; }

const char* filter_text() { return setting.text; }

int64_t shown_before(int64_t line) {
  filter_past(line);
  return filtered_place_of(std::max<int64_t>(line, 0));
}

int64_t shown_line(int64_t place) {
  filter_until([place] { return progress.rows_shown > place; });
  return filtered_line_at(place);
}

int64_t next_shown(int64_t line) { return shown_line(shown_before(line)); }

int64_t previous_shown(int64_t line) {
  if (line < 0) return -1;
  int64_t place = shown_before(line + 1);
  return place > 0 ? shown_line(place - 1) : -1;
}

int64_t last_shown() {
  filter_to_end();
  return filtered_line_at(progress.rows_shown - 1);
}

int64_t shown_line_by(int64_t line, int64_t delta) {
  int64_t place = std::max<int64_t>(0, shown_before(line) + delta);
  int64_t found = shown_line(place);
  if (found >= 0) return found;
  found = filtered_line_at(progress.rows_shown - 1);
  return found >= 0 ? found : line;
}

bool filter_to_end() {
  filter_until([] { return false; });
  return progress.complete;
}

FilterCounts filter_counts() {
  follow_the_line_store();
  return {progress.lines_shown, progress.lines_seen, progress.rows_shown,
          progress.complete, progress.stopped};
}

void filter_go_on() { progress.stopped = false; }

void filter_prompt(char* text) {
  int i = 0;
  text[0] = 0;
  for (;;) {
    print_at(1, status_row, "filter lines (!: those without): &%s", text);
    int c = read_key() & 0xFF;
    if (c == KEY_CR || i == SEARCH_TEXT_MAX) return;
    if (c == KEY_BS && i > 0) {
      i = last_character_start(text, i);
      text[i] = 0;
    } else {
      text[i++] = static_cast<char>(c);
      text[i] = 0;
    }
  }
}

size_t filter_memory_bytes() {
  return progress.rows.capacity() * sizeof(uint16_t) +
         progress.sums.capacity() * sizeof(int64_t) +
         progress.undo.added.capacity() * sizeof(std::pair<int64_t, int>) +
         sizeof cache + line_text.capacity();
}
