// The pattern matcher: a backtracking walk over compiled_pattern.
//
// Greedy repetitions backing off one character at a time make the plain
// walk exponential in the number of repeated items (".*.*.*.*.*.*x" on a
// line of 80 characters). The result of matching from a line position at a
// pattern position depends on nothing else, so each pair that failed once
// is remembered for the rest of the line and never walked again: the
// results stay the same and the work stays polynomial in the lengths of
// line and pattern.
#include <cstdint>
#include <cstring>
#include <vector>

#include "search/search.h"

namespace {

constexpr int MEMO_WORDS = PATTERN_BYTES / 64;

// The pattern positions that failed from one line position. A row counts
// only when its generation is the current one, so a new line clears nothing.
struct MemoRow {
  uint32_t generation;
  uint64_t failed[MEMO_WORDS];
};

// The viewer's rows (80 characters and the end) fit the fixed rows; a longer
// line, which only a direct caller can pass, grows the spare rows once to
// the longest line seen.
constexpr size_t FIXED_ROWS = 256;
MemoRow fixed_rows_[FIXED_ROWS];
std::vector<MemoRow> long_rows_;
MemoRow* memo_rows_ = fixed_rows_;
uint32_t generation_ = 0;

// The line and pattern of the match under way and the fold setting.
struct Match {
  const unsigned char* line;
  const unsigned char* code;
  int fold;
};

// A fresh memo for the line from `s` to its terminating 0.
void start_memo(const unsigned char* s) {
  size_t positions = std::strlen(reinterpret_cast<const char*>(s)) + 1;
  if (positions > long_rows_.size() && positions > FIXED_ROWS)
    long_rows_.resize(positions);
  memo_rows_ = positions > FIXED_ROWS ? long_rows_.data() : fixed_rows_;
  if (++generation_ != 0) return;
  for (MemoRow& row : fixed_rows_) row.generation = 0;
  for (MemoRow& row : long_rows_) row.generation = 0;
  generation_ = 1;
}

// The memo bit of (s, code); nullptr for code outside a pattern's area.
uint64_t* memo_word(const Match& m, const unsigned char* s,
                    const unsigned char* code, uint64_t* bit) {
  auto offset = code - m.code;
  if (offset >= PATTERN_BYTES) return nullptr;
  MemoRow& row = memo_rows_[s - m.line];
  if (row.generation != generation_) {
    row.generation = generation_;
    for (uint64_t& word : row.failed) word = 0;
  }
  *bit = uint64_t{1} << (offset % 64);
  return &row.failed[offset / 64];
}

unsigned char fold_if(unsigned char c, int fold) {
  return fold ? fold_case(c) : c;
}

// Bytes of an item: opcode and operands.
int item_size(const unsigned char* code) {
  switch (code[0]) {
    case OP_CHAR:
    case OP_CHAR_STAR:
    case OP_CHAR_PLUS:
      return 2;
    case OP_CLASS:
    case OP_NCLASS:
    case OP_CLASS_STAR:
    case OP_NCLASS_STAR:
    case OP_CLASS_PLUS:
    case OP_NCLASS_PLUS:
      return 1 + code[1];
    default:
      return 1;
  }
}

// 1 when the byte c matches the plain item `op` whose operands follow
// code[0]; the end of the line (0) matches none.
int matches_once(unsigned char op, const unsigned char* code, unsigned char c,
                 int fold) {
  if (c == 0) return 0;
  switch (op) {
    case OP_CHAR:
      return fold_if(c, fold) == fold_if(code[1], fold);
    case OP_ANY:
      return 1;
    case OP_CLASS:
      return in_class(code + 1, c, fold);
    case OP_NCLASS:
      return !in_class(code + 1, c, fold);
    default:
      return 0;
  }
}

int match_from(const Match& m, const unsigned char* s,
               const unsigned char* code);

// Remembers the failures of match_from for the pairs the memo covers.
int match_memoised(const Match& m, const unsigned char* s,
                   const unsigned char* code) {
  uint64_t bit = 0;
  uint64_t* word = memo_word(m, s, code, &bit);
  if (word && (*word & bit)) return 0;
  if (match_from(m, s, code)) return 1;
  if (word) *word |= bit;
  return 0;
}

// A repeated item at `code`: the longest run first, then one less each try.
int match_repeat(const Match& m, const unsigned char* s,
                 const unsigned char* code) {
  unsigned char op = code[0];
  unsigned char plain = op >= OP_CHAR_PLUS ? op - 8 : op - 4;
  int fewest = op >= OP_CHAR_PLUS ? 1 : 0;
  int n = 0;
  while (matches_once(plain, code, s[n], m.fold)) n++;
  const unsigned char* rest = code + item_size(code);
  for (int k = n; k >= fewest; k--)
    if (match_memoised(m, s + k, rest)) return 1;
  return 0;
}

int match_from(const Match& m, const unsigned char* s,
               const unsigned char* code) {
  for (;;) {
    unsigned char op = code[0];
    if (op == OP_END) return 1;
    if (op == OP_EOL) {
      if (*s != 0) return 0;
    } else if (op >= OP_CHAR && op <= OP_NCLASS) {
      if (!matches_once(op, code, *s, m.fold)) return 0;
      s++;
    } else if (op >= OP_CHAR_STAR && op <= OP_NCLASS_PLUS) {
      return match_repeat(m, s, code);
    } else {
      return 0;  // no compiled pattern holds another opcode
    }
    code += item_size(code);
  }
}

// Tries every start position of the line, the end included.
int match_anywhere(const Match& m) {
  for (const unsigned char* s = m.line;; s++) {
    if (match_from(m, s, m.code)) return 1;
    if (*s == 0) return 0;
  }
}

// Tries only the positions holding the pattern's first literal.
int match_at_literal(const Match& m) {
  unsigned char first = fold_if(m.code[1], m.fold);
  for (const unsigned char* s = m.line; *s != 0; s++)
    if (fold_if(*s, m.fold) == first && match_from(m, s, m.code)) return 1;
  return 0;
}

}  // namespace

int in_class(const unsigned char* body, unsigned char c, int fold) {
  if (c == 0) return 0;
  c = fold_if(c, fold);
  const unsigned char* member = body + 1;
  const unsigned char* end = body + body[0];
  while (member < end) {
    if (*member != RANGE_MARK) {
      if (fold_if(*member++, fold) == c) return 1;
      continue;
    }
    // A range whose ends would lie past the body is no member.
    if (end - member < 3) return 0;
    if (fold_if(member[1], fold) <= c && c <= fold_if(member[2], fold))
      return 1;
    member += 3;
  }
  return 0;
}

int match_here(const unsigned char* s, const unsigned char* code, int fold) {
  start_memo(s);
  return match_from({s, code, fold}, s, code);
}

int match_line(const unsigned char* line, int fold) {
  start_memo(line);
  Match m{line, compiled_pattern, fold};
  if (pattern_anchored == 1) return match_from(m, line, m.code);
  if (m.code[0] == OP_CHAR) return match_at_literal(m);
  return match_anywhere(m);
}
