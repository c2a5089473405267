// Reading the byte code and the characters of a line: what the compiler,
// the matcher and the prefilter share. Inside the search folder only.
#pragma once

#include <cstdint>

#include "present/present.h"
#include "search/search.h"

// A character of a line or of the byte code, as the matcher sees it: a
// byte (UTF-8 off), a code point (UTF-8 on), or with UTF-8 on a byte that
// begins no well-formed sequence, as RAW_UNIT + the byte.
using Unit = uint32_t;
inline constexpr Unit RAW_UNIT = 0x110000;
// The end of the line, and before its start: no character.
inline constexpr Unit NO_UNIT = 0xFFFFFFFF;

// Bytes of the well-formed UTF-8 sequence of 2 to 4 bytes at `p` (a
// 0-terminated string, so no byte past a 0 is read) and its code point in
// *ch; 0 (and *ch 0) when there is none.
inline int utf8_sequence_at(const unsigned char* p, Unit* ch) {
  char32_t value = 0;
  int n = utf8_sequence(p, 4, &value);
  *ch = value;
  return n;
}

// The character at `p` (not at the end of the line) and its length.
inline Unit unit_at(const unsigned char* p, bool utf8, int* length) {
  *length = 1;
  if (!utf8 || p[0] < 0x80) return p[0];
  Unit ch;
  int n = utf8_sequence_at(p, &ch);
  if (n == 0) return RAW_UNIT + p[0];
  *length = n;
  return ch;
}

// Unicode simple case folding for Latin, Greek and Cyrillic (UTF-8 on), or
// A-Z onto a-z only.
Unit fold_unit(Unit u, bool utf8);
// Letters, digits and "_": ASCII ones, or with UTF-8 on also those of the
// scripts the tables know.
bool word_unit(Unit u, bool utf8);
// ASCII white space.
inline bool space_unit(Unit u) { return u == ' ' || (u >= '\t' && u <= '\r'); }
// Every character that folds to the same as `u` (itself included), at most
// `max`; returns how many it wrote.
int fold_variants(Unit u, bool utf8, Unit* out, int max);

// The character of a class member or range end at `p`, and its length.
inline Unit code_unit(const unsigned char* p, bool utf8, int* length) {
  if (!utf8) {
    *length = 1;
    return p[0];
  }
  return unit_at(p, true, length);
}

// True when `u` (not the end of the line) is a member of the class whose
// body (length byte first) is at `body`. With folding, u, the members and
// the range ends are all folded before they are compared.
bool class_has_unit(const unsigned char* body, Unit u, int fold, bool utf8);

// Where the alternatives from `at` in the byte code `code` end: the OP_CLOSE
// or OP_CLOSE_MORE of their group, or OP_END at the top (`top`). A byte code
// cut short ends at PATTERN_BYTES.
int alternatives_end(const unsigned char* code, int at, bool top);

// True when the matcher can run the pattern at `code` (an OP_END-terminated
// byte code): written out, its counts stay within the matcher's program.
bool pattern_fits_matcher(const unsigned char* code);
