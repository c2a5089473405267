// A plain backtracking matcher over compiled_pattern, trying every start and
// every choice in turn: the yardstick the tests and the fuzz targets hold
// the matcher's answers and spans against, for the patterns of single
// bytes without groups, alternatives or tests of word edges (it answers -1
// for the others, which the tests hold against std::regex instead). Header
// only; not part of the program.
#pragma once

#include "search/search.h"

namespace plain_matcher {

// Steps a walk may take before it gives up; -1 then means "no answer".
struct Budget {
  long steps;
};

// True when the byte code at compiled_pattern is one this walk knows.
inline bool knows_pattern() {
  if (pattern_utf8) return false;
  for (int at = 0; at < PATTERN_BYTES; at += item_size(compiled_pattern + at)) {
    unsigned char op = compiled_pattern[at];
    if (op == OP_END) return true;
    if (op > OP_END) return false;
    unsigned char plain = plain_of(op);
    if (plain == OP_CLASS || plain == OP_NCLASS)
      for (int i = 2; i < compiled_pattern[at + 1]; i++)
        if (compiled_pattern[at + i] == RANGE_MARK &&
            compiled_pattern[at + i + 1] == 0)
          return false;  // a named set
  }
  return false;
}

inline int once(unsigned char plain, const unsigned char* code, unsigned char c,
                int fold) {
  if (c == 0) return 0;
  if (plain == OP_CHAR) return fold_if(c, fold) == fold_if(code[1], fold);
  if (plain == OP_ANY) return 1;
  if (plain == OP_CLASS) return in_class(code + 1, c, fold);
  return !in_class(code + 1, c, fold);
}

// 1, 0, or -1 when the budget ran out. On 1, `end` (when given) is where
// the successful walk left the line.
inline int here(const unsigned char* s, const unsigned char* code, int fold,
                Budget& budget, const unsigned char** end = nullptr) {
  for (;; code += item_size(code)) {
    if (--budget.steps < 0) return -1;
    unsigned char op = code[0];
    if (op == OP_END) {
      if (end) *end = s;
      return 1;
    }
    if (op == OP_EOL) {
      if (*s != 0) return 0;
      continue;
    }
    if (op <= OP_NCLASS) {
      if (!once(op, code, *s++, fold)) return 0;
      continue;
    }
    int n = 0;
    while (once(plain_of(op), code, s[n], fold)) n++;
    for (int k = n; k >= (op >= OP_CHAR_PLUS ? 1 : 0); k--) {
      int r = here(s + k, code + item_size(code), fold, budget, end);
      if (r != 0) return r;
    }
    return 0;
  }
}

// match_line's answer the long way: every start position, end included.
inline int line(const unsigned char* text, int fold, long steps = 1L << 40) {
  if (!knows_pattern()) return -1;
  Budget budget{steps};
  for (const unsigned char* s = text;; s++) {
    int r = here(s, compiled_pattern, fold, budget);
    if (r != 0 || pattern_anchored == 1) return r;
    if (*s == 0) return 0;
  }
}

// match_span_from's answer the long way: the first start from `from` on
// (0 only when anchored) at which `here` succeeds, and where it ended.
inline int span_from(const unsigned char* text, int from, int fold, int* start,
                     int* end, long steps = 1L << 40) {
  if (!knows_pattern()) return -1;
  Budget budget{steps};
  if (pattern_anchored == 1 && from > 0) return 0;
  for (const unsigned char* s = text + from;; s++) {
    const unsigned char* stop = nullptr;
    int r = here(s, compiled_pattern, fold, budget, &stop);
    if (r == 1) {
      *start = static_cast<int>(s - text);
      *end = static_cast<int>(stop - text);
    }
    if (r != 0 || pattern_anchored == 1) return r;
    if (*s == 0) return 0;
  }
}

}  // namespace plain_matcher
