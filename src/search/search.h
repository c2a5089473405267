// Searching display lines with the viewer's small pattern language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "state/state.h"

inline constexpr int PATTERN_BYTES = 128;
inline constexpr unsigned char RANGE_MARK = 127;
inline constexpr int SEARCH_TEXT_MAX = 80;

// The byte code in compiled_pattern, written by the compiler (pattern.cpp)
// and read by the matcher (matcher.cpp), the plain matcher of the tests
// (plain_matcher.h) and the prefilter (prefilter.cpp).
//
// A pattern is a sequence of items ending in OP_END; each item is an opcode
// byte and its operands. A sequence of items must match one after the
// other; OP_ALT splits a sequence into alternatives, and OP_OPEN ... OP_CLOSE
// makes a group of the items between them, itself one item of the sequence
// around it.
//
//   OP_CHAR c        one character: the byte c, never 0. With UTF-8 on
//                    (pattern_utf8) the operand is the whole character, a
//                    well-formed sequence of 2 to 4 bytes, or a single byte
//                    that begins none. A single byte is always followed by
//                    an opcode (below 0x80), so the operand's length can be
//                    read off its bytes in either setting.
//   OP_ANY           any one character but the end of the line
//   OP_CLASS body    one character that is a member of the class
//   OP_NCLASS body   one character, not the end of the line, that is none
//   OP_EOL           the end of the line; consumes nothing. Only ever the
//                    last item of a sequence (before OP_END, OP_ALT or
//                    OP_CLOSE)
//   OP_END           the match has succeeded
//   OP_OPEN          a group begins; its alternatives follow
//   OP_ALT           the alternative before ends, the next begins: of the
//                    innermost open group, or of the whole pattern
//   OP_CLOSE m n     the group ends; it matches m to n times (0 <= m <= n),
//                    a plain group 1 1
//   OP_CLOSE_MORE m  the group ends; it matches m or more times
//   OP_BOL           the start of the line; consumes nothing
//   OP_WORD_EDGE     between a word character and one that is none, the
//                    edges of the line counting as none (\b)
//   OP_WORD_START    a word character follows, none comes before (\<)
//   OP_WORD_END      a word character comes before, none follows (\>)
//
// "*" after a plain item (OP_CHAR to OP_NCLASS) adds 4 to its opcode, "+"
// adds 8; the operands stay as they were. So OP_CHAR_STAR c is zero or
// more c, OP_CLASS_PLUS body one or more members. Every other repetition
// (of a group, and "\?" or a count of a plain item, which is put in a group
// of its own) is in the OP_CLOSE that ends the group: "*" is OP_CLOSE_MORE
// 0, "+" OP_CLOSE_MORE 1, "\?" OP_CLOSE 0 1, "\{2,5\}" OP_CLOSE 2 5.
//
// A class body is a length byte L, then L - 1 member bytes, so the next
// item begins L bytes after the length byte. A member is a single
// character (never 0 or RANGE_MARK) or RANGE_MARK, the low end, the high
// end (each a character as for OP_CHAR, never 0; the high end may be
// RANGE_MARK itself). RANGE_MARK 0 k is the named set k: CLASS_WORD the
// word characters (letters, digits and "_"; with UTF-8 on, those of every
// script the matcher knows), CLASS_SPACE white space. Ranges compare bytes
// unsigned, or code points with UTF-8 on. "[^a-cx]" is OP_NCLASS 5
// RANGE_MARK 'a' 'c' 'x'; "\w" is OP_CLASS 4 RANGE_MARK 0 CLASS_WORD, "\d"
// OP_CLASS 4 RANGE_MARK '0' '9'.
//
// The empty pattern is OP_END alone; it matches every line, anchored or not.
// A leading "^" compiles to nothing: it sets pattern_anchored instead,
// unless the pattern has alternatives at its top, where it is OP_BOL.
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
  OP_OPEN = 15,
  OP_ALT = 16,
  OP_CLOSE = 17,
  OP_CLOSE_MORE = 18,
  OP_BOL = 19,
  OP_WORD_EDGE = 20,
  OP_WORD_START = 21,
  OP_WORD_END = 22,
};
inline constexpr unsigned char CLASS_WORD = 1;
inline constexpr unsigned char CLASS_SPACE = 2;
// Counts of "\{m,n\}" go up to this.
inline constexpr int COUNT_MAX = 255;

extern unsigned char compiled_pattern[PATTERN_BYTES];
extern int pattern_anchored;  // 1 when the text began with ^
// 1 when the pattern was compiled with UTF-8 on: its characters and those
// of the lines it is matched with are whole UTF-8 characters.
extern int pattern_utf8;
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
// Bytes of the character operand at `p` of the byte code: a well-formed
// UTF-8 sequence of 2 to 4 bytes, or 1.
int code_char_length(const unsigned char* p);
// Bytes of the item at `code`: its opcode and operands.
inline int item_size(const unsigned char* code) {
  if (code[0] == OP_CLOSE) return 3;
  if (code[0] == OP_CLOSE_MORE) return 2;
  unsigned char plain = plain_of(code[0]);
  if (plain == OP_CHAR) return 1 + code_char_length(code + 1);
  if (plain == OP_CLASS || plain == OP_NCLASS) return 1 + code[1];
  return 1;
}

// Compiles a non-empty text into compiled_pattern, with UTF-8 characters
// when utf8_mode is on; an ill-formed text rings the bell, leaves the empty
// pattern and gives false.
bool compile_pattern(const char* text);
// Rings the bell and makes compiled_pattern the empty pattern.
void pattern_error();

// The matcher gives the answers of a backtracking walk (greedy repetitions
// backing off one character at a time, the earlier alternative first, the
// first success wins; a repetition does not go round again where it
// matched nothing) in work that grows with the line's length times the
// pattern's, counts written out. With folding on, letters match their other
// case: A-Z only, or with UTF-8 on the letters of the Latin, Greek and
// Cyrillic scripts (Unicode's simple case folding). Each thread keeps the
// last patterns it prepared and its own work space, so threads may match
// lines at once while compiled_pattern stays as it is.

// 1 when the compiled pattern matches somewhere in the 0-terminated line.
int match_line(const unsigned char* line, int fold);
// 1 when the pattern from `code` on matches the line from `s` on (the rest
// of the line does not matter).
int match_here(const unsigned char* s, const unsigned char* code, int fold);
// 1 when `c` is a member of the class whose body (length byte first) is at
// `body`. The end of the line (0) is a member of none; ranges compare
// bytes unsigned.
int in_class(const unsigned char* body, unsigned char c, int fold);

// A match of the compiled pattern over a line that comes in pieces, for a
// line too long to hold: the answer match_line gives for the pieces
// joined (the line ending at its first 0 byte, as there), with what the
// matcher has found carried from one piece to the next in memory that does
// not grow with the line. A piece may end inside a UTF-8 character. The
// compiled pattern must stay the same while a stream lives.
class LineStream {
 public:
  explicit LineStream(int fold);
  // Takes the next `n` bytes of the line.
  void feed(const unsigned char* p, size_t n);
  // The line has ended: 1 when the pattern matches it.
  int finish();

 private:
  void step(uint32_t at);
  void feed_held(const unsigned char* p, size_t n, size_t* used);
  const unsigned char* code_;
  int fold_;
  bool anchored_;
  bool started_ = false;  // the first position has been stepped
  bool ended_ = false;    // the answer is known
  int matched_ = 0;
  uint32_t before_;               // the character before the position
  std::vector<int16_t> pending_;  // where the threads that took it go on
  unsigned char held_[4] = {};    // a character cut by the piece's end
  size_t held_size_ = 0;
};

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
// match ended, one character further after an empty match. Fills at most
// `max` spans and returns how many it filled.
int match_all(const unsigned char* line, int fold, MatchSpan* spans, int max);
// Work the matcher has done in this thread, for tests of its bound: one
// step for each pattern instruction it visits at a line position.
uint64_t match_steps();

// Reads a new search_text on the status row. False when Ctrl-C or Ctrl-G
// left the prompt: then search_text is as it was, and nothing is searched.
bool search_prompt();
// Where the last character of the first `length` bytes of a typed `text`
// begins: with UTF-8 on, Backspace takes a whole character.
int last_character_start(const char* text, int length);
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
// The extent of block `g`, as block_extent gives it; a block beyond the
// known ones has the count of block starts run on for a good stretch past
// it, so that the count reads large pieces as a forward walk goes on.
bool extent_ahead(int64_t g, int64_t* begin, int64_t* end);

// The text matched for a stored row (row_length(row) bytes): the row with its
// trailing spaces cut (column 0 always stays) and a terminating 0. With colours
// drawn (colour_mode) it is the text shown: SGR sequences and erase-in-line
// sequences are left out, and of an overstrike pair (x BS x, _ BS x,
// x BS _) only the character shown stays. `from`, when not null, gets for
// each byte of the text the byte of the row where the item it shows begins.
// Returns the text's length.
int row_search_text(const unsigned char* row,
                    unsigned char text[MAX_ROW_BYTES + 1],
                    int from[MAX_ROW_BYTES] = nullptr);
// The text shown of `n` bytes, such as a whole line of the file, as
// row_search_text takes a row (nothing cut, no 0 written) into `text`,
// which has room for n bytes; returns its length. With colours off, the
// bytes as they are.
size_t shown_search_text(const unsigned char* bytes, size_t n,
                         unsigned char* text);
// 1 when display line `line`, trailing spaces cut, matches the pattern.
int line_matches(int64_t line);

// The matches on the page: after a search for `text` (compiled last) has
// found a line, every match of it in the rows drawn stands out, until
// search_text changes. The searches call this; the byte code is kept, so
// drawing compiles nothing.
void show_matches_of(const char* text, int fold);
// Marks the bytes of `row` (a stored row, as lookup_line gives it) that the
// matches shown cover, each match as match_all finds it in the row's
// search text: the bytes where the items showing its characters begin;
// returns how many bytes it marked. All false, 0, when no
// matches are shown.
int match_marks(const unsigned char* row, bool marks[MAX_ROW_BYTES]);
