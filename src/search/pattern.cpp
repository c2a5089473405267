// The pattern compiler: search text to byte code in compiled_pattern.
#include <cstring>

#include "console/console.h"
#include "search/pattern_code.h"
#include "search/search.h"

unsigned char compiled_pattern[PATTERN_BYTES];
int pattern_anchored = 0;
int pattern_utf8 = 0;

namespace {

constexpr int MAX_DEPTH = SEARCH_TEXT_MAX / 2;

// One compilation: the text read so far and the write position. Every
// write goes through emit(), which refuses to pass the end of the area.
struct Compiler {
  const unsigned char* text;
  bool utf8;
  int w = 0;
  int last = -1;  // where the most recent item begins; -1: none
  // The item at `last` is a group (OP_OPEN ... OP_CLOSE 1 1), or has taken
  // a repetition already.
  bool last_is_group = false;
  bool last_repeated = false;
  // Right after the start, "\(" or "\|": a "^" there is an anchor.
  bool at_branch_start = true;
  int depth = 0;

  bool emit(unsigned char byte) {
    if (w >= PATTERN_BYTES) return false;
    compiled_pattern[w++] = byte;
    return true;
  }
  // The bytes of one character of the text, which is left on its last byte.
  bool emit_char() {
    int length = utf8 ? code_char_length(text) : 1;
    for (int i = 0; i < length; i++)
      if (!emit(text[i])) return false;
    text += length - 1;
    return true;
  }
  void begin_item(bool group) {
    last = w;
    last_is_group = group;
    last_repeated = false;
    at_branch_start = false;
  }
  void no_item() {
    last = -1;
    at_branch_start = false;
  }
  // Makes room for one byte at `at`.
  bool insert_at(int at, unsigned char byte) {
    if (w >= PATTERN_BYTES) return false;
    std::memmove(compiled_pattern + at + 1, compiled_pattern + at, w - at);
    compiled_pattern[at] = byte;
    w++;
    return true;
  }
};

bool is_plain_item(unsigned char op) {
  return op >= OP_CHAR && op <= OP_NCLASS;
}

// The start of the character stored last in a class that began at
// `members` (UTF-8 on: the lead byte of a sequence).
int last_char_start(const Compiler& k, int members) {
  int at = k.w - 1;
  if (!k.utf8) return at;
  for (int back = 1; back < 4 && at - back >= members; back++) {
    int start = at - back;
    if (compiled_pattern[start] >= 0xC0 &&
        code_char_length(compiled_pattern + start) == back + 1)
      return start;
  }
  return at;
}

// A range from the character stored last to the character after the "-",
// which is the current one when this returns.
bool compile_range(Compiler& k, int members, int* count) {
  int low_at = last_char_start(k, members);
  unsigned char low[4];
  int low_length = k.w - low_at;
  std::memcpy(low, compiled_pattern + low_at, low_length);
  k.w = low_at;
  if (*++k.text == 0) return false;
  if (!k.emit(RANGE_MARK)) return false;
  for (int i = 0; i < low_length; i++)
    if (!k.emit(low[i])) return false;
  int before = k.w;
  if (!k.emit_char()) return false;
  *count += 1 + (k.w - before);
  return true;
}

// "[" members "]", with the text at the "["; leaves it at the "]".
bool compile_class(Compiler& k) {
  int opcode_at = k.w;
  if (!k.emit(OP_CLASS) || !k.emit(0)) return false;
  int members = k.w;
  int count = 1;
  if (*++k.text == '^') {
    compiled_pattern[opcode_at] = OP_NCLASS;
    ++k.text;
  }
  do {
    unsigned char c = *k.text;
    if (c == 0 || c == RANGE_MARK) return false;
    if (c == '-' && count > 1) {
      if (!compile_range(k, members, &count)) return false;
    } else {
      int before = k.w;
      if (!k.emit_char()) return false;
      count += k.w - before;
    }
    if (k.w >= PATTERN_BYTES || count > 255) return false;
  } while (*++k.text != ']');
  compiled_pattern[opcode_at + 1] = static_cast<unsigned char>(count);
  return true;
}

// A class of its own for "\w", "\d" and the like.
bool compile_named(Compiler& k, unsigned char letter) {
  bool negated = letter >= 'A' && letter <= 'Z';
  unsigned char low = 0, high = letter == 'w' || letter == 'W' ? CLASS_WORD
                                                               : CLASS_SPACE;
  if (letter == 'd' || letter == 'D') {
    low = '0';
    high = '9';
  }
  return k.emit(negated ? OP_NCLASS : OP_CLASS) && k.emit(4) &&
         k.emit(RANGE_MARK) && k.emit(low) && k.emit(high);
}

// Ends the item at `last` with OP_CLOSE m n, or OP_CLOSE_MORE m when n is
// -1: a group has its OP_CLOSE 1 1 replaced, a plain item is put in a
// group first.
bool repeat_group(Compiler& k, int m, int n) {
  if (k.last_is_group) {
    k.w -= 3;  // the plain group's OP_CLOSE 1 1
  } else if (!k.insert_at(k.last, OP_OPEN)) {
    return false;
  }
  bool ok = n < 0 ? k.emit(OP_CLOSE_MORE) && k.emit(m)
                  : k.emit(OP_CLOSE) && k.emit(m) && k.emit(n);
  k.last_repeated = true;
  return ok;
}

// "*" (add 4) or "+" (add 8) applied to the item that was written last.
bool compile_repeat(Compiler& k, unsigned char c) {
  if (k.last < 0 || k.last_repeated) return false;
  if (k.last_is_group) return repeat_group(k, c == '*' ? 0 : 1, -1);
  if (!is_plain_item(compiled_pattern[k.last])) return false;
  compiled_pattern[k.last] += c == '*' ? 4 : 8;
  k.last_repeated = true;
  return true;
}

// A number of a count, at most COUNT_MAX; -1 when there is none.
int count_number(Compiler& k) {
  if (k.text[1] < '0' || k.text[1] > '9') return -1;
  int n = 0;
  while (k.text[1] >= '0' && k.text[1] <= '9') {
    n = n * 10 + (*++k.text - '0');
    if (n > COUNT_MAX) return -2;
  }
  return n;
}

// "\{m\}", "\{m,\}", "\{m,n\}" or "\{,n\}", with the text at the "{".
bool compile_count(Compiler& k) {
  if (k.last < 0 || k.last_repeated) return false;
  int m = count_number(k);
  int n = m;
  if (m == -2) return false;
  if (k.text[1] == ',') {
    ++k.text;
    n = count_number(k);
    if (n == -2) return false;
    if (m < 0) m = 0;
  } else if (m < 0) {
    return false;
  }
  if (k.text[1] != '\\' || k.text[2] != '}') return false;
  k.text += 2;
  if (n >= 0 && n < m) return false;
  return repeat_group(k, m, n);
}

// "^" after "\(" or "\|", or a leading one where the pattern turns out to
// have alternatives at its top: the start of the line.
bool compile_alternative(Compiler& k) {
  if (k.depth == 0 && pattern_anchored == 1) {
    pattern_anchored = 0;
    if (!k.insert_at(0, OP_BOL)) return false;
  }
  k.no_item();
  k.at_branch_start = true;
  return k.emit(OP_ALT);
}

// A backslash and the character after it.
bool compile_escape(Compiler& k) {
  unsigned char c = *++k.text;
  switch (c) {
    case 0:
      return false;
    case '|':
      return compile_alternative(k);
    case '(':
      if (++k.depth > MAX_DEPTH) return false;
      k.no_item();
      k.at_branch_start = true;
      return k.emit(OP_OPEN);
    case ')': {
      if (k.depth-- == 0) return false;
      // The group's OP_OPEN: the innermost one not closed yet.
      int open = k.w - 1, inner = 0;
      for (int at = 0; at < k.w; at += item_size(compiled_pattern + at)) {
        unsigned char op = compiled_pattern[at];
        if (op == OP_OPEN) inner++;
        if (op == OP_CLOSE || op == OP_CLOSE_MORE) inner--;
        if (op == OP_OPEN && inner == k.depth + 1) open = at;
      }
      if (!k.emit(OP_CLOSE) || !k.emit(1) || !k.emit(1)) return false;
      k.begin_item(true);
      k.last = open;
      return true;
    }
    case '?':
      return k.last >= 0 && !k.last_repeated && repeat_group(k, 0, 1);
    case '{':
      return compile_count(k);
    case 'w':
    case 'W':
    case 's':
    case 'S':
    case 'd':
    case 'D':
      k.begin_item(false);
      return compile_named(k, c);
    case 'b':
      k.no_item();
      return k.emit(OP_WORD_EDGE);
    case '<':
      k.no_item();
      return k.emit(OP_WORD_START);
    case '>':
      k.no_item();
      return k.emit(OP_WORD_END);
    default:
      k.begin_item(false);
      return k.emit(OP_CHAR) && k.emit_char();
  }
}

// True when the text after a "$" at `p` ends the branch: the end, "\)" or
// "\|".
bool ends_branch(const unsigned char* p) {
  return p[0] == 0 || (p[0] == '\\' && (p[1] == ')' || p[1] == '|'));
}

// One character of the text (at k.text) and whatever it takes with it.
bool compile_item(Compiler& k) {
  unsigned char c = *k.text;
  switch (c) {
    case '$':
      k.no_item();
      return ends_branch(k.text + 1) && k.emit(OP_EOL);
    case '*':
    case '+':
      return compile_repeat(k, c);
    case '\\':
      return compile_escape(k);
    case '^':
      if (k.at_branch_start) {
        k.no_item();
        return k.emit(OP_BOL);
      }
      break;
    default:
      break;
  }
  k.begin_item(false);
  if (c == '.') return k.emit(OP_ANY);
  if (c == '[') return compile_class(k);
  return k.emit(OP_CHAR) && k.emit_char();
}

}  // namespace

void pattern_error() {
  ring_bell();
  compiled_pattern[0] = OP_END;
}

bool compile_pattern(const char* text) {
  Compiler k{reinterpret_cast<const unsigned char*>(text), utf8_mode != 0};
  pattern_anchored = 0;
  pattern_utf8 = k.utf8 ? 1 : 0;
  if (*k.text == '^') {
    pattern_anchored = 1;
    ++k.text;
  }
  // A leading "^" is the anchor itself; after it a "^" is a character.
  k.at_branch_start = pattern_anchored == 0;
  for (;; ++k.text) {
    if (k.w >= PATTERN_BYTES) break;
    if (*k.text == 0) {
      if (k.depth != 0) break;
      compiled_pattern[k.w] = OP_END;
      if (!pattern_fits_matcher(compiled_pattern)) break;
      return true;
    }
    if (!compile_item(k)) break;
  }
  pattern_error();
  return false;
}
