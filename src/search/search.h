// Searching display lines with the viewer's small pattern language.
#pragma once

#include <cstdint>

inline constexpr int PATTERN_BYTES = 128;
inline constexpr unsigned char RANGE_MARK = 127;
inline constexpr int SEARCH_TEXT_MAX = 80;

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

// Compiles a non-empty text into compiled_pattern; an ill-formed text rings
// the bell and leaves the empty pattern.
void compile_pattern(const char* text);
// Rings the bell and makes compiled_pattern the empty pattern.
void pattern_error();
// 1 when the compiled pattern matches somewhere in the 0-terminated line.
int match_line(const unsigned char* line, int fold);
// 1 when the pattern from `code` on matches the line from `s` on (the rest
// of the line does not matter).
int match_here(const unsigned char* s, const unsigned char* code, int fold);
// 1 when `c` is a member of the class whose body (length byte first) is at
// `body`. The end of the line (0) is a member of none; ranges compare
// bytes unsigned.
int in_class(const unsigned char* body, unsigned char c, int fold);

// Reads a new search_text on the status row.
void search_prompt();
// First line from `from` up to last_line that matches `text`, or -1. An
// empty text searches nothing: from - 1 when from > 0, else from. May load
// blocks and so throw LoadAbort.
int32_t search_forward(int32_t from, const char* text);
// First line from `from` down to 0 that matches `text`, or -1; an empty
// text as above.
int32_t search_backward(int32_t from, const char* text);
// 1 when display line `line`, trailing spaces cut, matches the pattern.
int line_matches(int32_t line);
