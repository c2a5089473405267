// Searching display lines with the viewer's small pattern language.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/state.h"

inline constexpr int PATTERN_BYTES = 128;
inline constexpr unsigned char RANGE_MARK = 127;
inline constexpr int SEARCH_TEXT_MAX = 80;

// The byte code in compiled_pattern, written by the compiler (pattern.cpp)
// and read by the matcher (matcher.cpp), the plain matcher of the tests
// (plain_matcher.h) and the prefilter (prefilter.cpp).
//
// A pattern is a sequence of items ending in OP_END; each item is an opcode
// byte and its operands. There are no alternatives or groups: every item
// must match, in order, one after the other.
//
//   OP_CHAR c        the byte c once (c is never 0)
//   OP_ANY           any one byte but the end of the line
//   OP_CLASS body    one byte that is a member of the class
//   OP_NCLASS body   one byte, not the end of the line, that is no member
//   OP_EOL           the end of the line; consumes nothing. Only ever the
//                    last item before OP_END
//   OP_END           the match has succeeded
//
// "*" after a plain item (OP_CHAR to OP_NCLASS) adds 4 to its opcode, "+"
// adds 8; the operands stay as they were. So OP_CHAR_STAR c is zero or
// more c, OP_CLASS_PLUS body one or more members.
//
// A class body is a length byte L, then L - 1 member bytes, so the next
// item begins L bytes after the length byte. A member is a single byte
// (never 0 or RANGE_MARK) or three bytes: RANGE_MARK, the low end, the high
// end (any byte but 0; the high end may be RANGE_MARK itself). Ranges
// compare bytes unsigned. "[^a-cx]" is OP_NCLASS 5 RANGE_MARK 'a' 'c' 'x'.
//
// The empty pattern is OP_END alone; it matches every line, anchored or not.
// A leading "^" compiles to nothing: it sets pattern_anchored instead.
enum : unsigned char {
  OP_CHAR = 1,
  OP_ANY = 2,
  OP_CLASS = 3,
  OP_NCLASS = 4,
  OP_CHAR_STAR = 5,
  OP_ANY_STAR = 6,
  OP_CLASS_STAR = 7,
  OP_NCLASS_STAR = 8,
  OP_CHAR_PLUS = 9,
  OP_ANY_PLUS = 10,
  OP_CLASS_PLUS = 11,
  OP_NCLASS_PLUS = 12,
  OP_EOL = 13,
  OP_END = 14,
};

extern unsigned char compiled_pattern[PATTERN_BYTES];
extern int pattern_anchored;  // 1 when the text began with ^
// The text of the last search prompt of the run; empty at start.
extern char search_text[SEARCH_TEXT_MAX + 1];

// The ASCII lower-case mapping: A-Z to a-z, every other byte to itself.
inline unsigned char fold_case(unsigned char b) {
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
}
// fold_case(b) when `fold` is set, else b itself.
inline unsigned char fold_if(unsigned char b, int fold) {
  return fold ? fold_case(b) : b;
}

// The plain opcode (OP_CHAR to OP_NCLASS) of a starred or plussed one; any
// other opcode as it is.
inline unsigned char plain_of(unsigned char op) {
  if (op < OP_CHAR_STAR || op > OP_NCLASS_PLUS) return op;
  return op >= OP_CHAR_PLUS ? op - 8 : op - 4;
}
// Bytes of the item at `code`: its opcode and operands.
inline int item_size(const unsigned char* code) {
  unsigned char plain = plain_of(code[0]);
  if (plain == OP_CHAR) return 2;
  if (plain == OP_CLASS || plain == OP_NCLASS) return 1 + code[1];
  return 1;
}

// Compiles a non-empty text into compiled_pattern; an ill-formed text rings
// the bell, leaves the empty pattern and gives false.
bool compile_pattern(const char* text);
// Rings the bell and makes compiled_pattern the empty pattern.
void pattern_error();

// The matcher gives the answers of a backtracking walk (greedy repetitions
// backing off one character at a time, the first success wins) in work that
// grows with the line's length times the pattern's. It keeps the last
// patterns it prepared, so it is for one thread only.

// 1 when the compiled pattern matches somewhere in the 0-terminated line.
int match_line(const unsigned char* line, int fold);
// 1 when the pattern from `code` on matches the line from `s` on (the rest
// of the line does not matter).
int match_here(const unsigned char* s, const unsigned char* code, int fold);
// 1 when `c` is a member of the class whose body (length byte first) is at
// `body`. The end of the line (0) is a member of none; ranges compare
// bytes unsigned.
int in_class(const unsigned char* body, unsigned char c, int fold);

// Where a match lies in its line: bytes [start, end).
struct MatchSpan {
  int start;
  int end;
};
// 1 when the compiled pattern matches the line, with the leftmost start of
// a match and the end the backtracking walk reaches from there; else 0.
int match_span(const unsigned char* line, int fold, int* start, int* end);
// match_span for the first match that starts at `from` or later; `from`
// lies within the line or on its terminating 0. "^" still means column 0.
int match_span_from(const unsigned char* line, int from, int fold, int* start,
                    int* end);
// Every match of the line in order: each search begins where the previous
// match ended, one further after an empty match. Fills at most `max` spans
// and returns how many it filled.
int match_all(const unsigned char* line, int fold, MatchSpan* spans, int max);
// Work the matcher has done in this process, for tests of its bound: each
// line position costs one step per 64 pattern positions, and the span walk
// one step per pattern position it visits.
uint64_t match_steps();

// Reads a new search_text on the status row. False when Ctrl-C or Ctrl-G
// left the prompt: then search_text is as it was, and nothing is searched.
bool search_prompt();
// First line from `from` up to last_line that matches `text`, or -1. An
// empty text searches nothing: from - 1 when from > 0, else from. Blocks
// whose raw bytes cannot hold a match are not laid out. After a fifth of a
// second the status row shows how far the search has come; Ctrl-C stops it
// with -1. May load blocks and so throw LoadAbort (Ctrl-Z).
int64_t search_forward(int64_t from, const char* text);
// First line from `from` down to 0 that matches `text`, or -1; an empty
// text, the skipping, the progress and Ctrl-C as above.
int64_t search_backward(int64_t from, const char* text);
// Set by Ctrl-C while a search runs, also when the poll of a load the
// search caused reads it: the search then stops with -1.
extern bool search_stop_requested;
// True while a search runs.
bool search_is_running();
// The same searches the plain way, every line laid out and matched in turn,
// without progress or Ctrl-C: the rule the searches above keep, for tests.
int64_t search_forward_by_rows(int64_t from, const char* text);
int64_t search_backward_by_rows(int64_t from, const char* text);
// Bytes the searches read of the file at a time (a block larger than that
// is searched row by row); for tests of small reads.
inline constexpr size_t SEARCH_READ_BYTES = size_t{1} << 20;
void set_search_read_bytes(size_t bytes);

// The text matched for a row of row_width bytes: the row with its trailing
// spaces cut (column 0 always stays) and a terminating 0.
void row_search_text(const unsigned char* row,
                     unsigned char text[MAX_ROW_WIDTH + 1]);
// 1 when display line `line`, trailing spaces cut, matches the pattern.
int line_matches(int64_t line);

// The matches on the page: after a search for `text` (compiled last) has
// found a line, every match of it in the rows drawn stands out, until
// search_text changes. The searches call this; the byte code is kept, so
// drawing compiles nothing.
void show_matches_of(const char* text, int fold);
// Marks the bytes of `row` (row_width bytes, as lookup_line gives it) that the
// matches shown cover, each match as match_all finds it in the row's
// search text; returns how many bytes it marked. All false, 0, when no
// matches are shown.
int match_marks(const unsigned char* row, bool marks[MAX_ROW_WIDTH]);
