// The pattern compiler: search text to byte code in compiled_pattern.
#include "console/console.h"
#include "search/search.h"

unsigned char compiled_pattern[PATTERN_BYTES];
int pattern_anchored = 0;

namespace {

// One compilation: the text read so far and the write position. Every
// write goes through emit(), which refuses to pass the end of the area.
struct Compiler {
  const unsigned char* text;
  int w = 0;
  int last = -1;  // where the most recent item begins; -1: none yet

  bool emit(unsigned char byte) {
    if (w >= PATTERN_BYTES) return false;
    compiled_pattern[w++] = byte;
    return true;
  }
};

bool is_plain_item(unsigned char op) {
  return op >= OP_CHAR && op <= OP_NCLASS;
}

// A range from the byte stored last to the character after the "-", which
// is the current one when this returns.
bool compile_range(Compiler& k, int* count) {
  unsigned char low = compiled_pattern[--k.w];
  unsigned char high = *++k.text;
  if (high == 0) return false;
  *count += 2;
  return k.emit(RANGE_MARK) && k.emit(low) && k.emit(high);
}

// "[" members "]", with the text at the "["; leaves it at the "]".
bool compile_class(Compiler& k) {
  int opcode_at = k.w;
  if (!k.emit(OP_CLASS) || !k.emit(0)) return false;
  int count = 1;
  if (*++k.text == '^') {
    compiled_pattern[opcode_at] = OP_NCLASS;
    ++k.text;
  }
  do {
    unsigned char c = *k.text;
    if (c == 0 || c == RANGE_MARK) return false;
    if (c == '-' && count > 1) {
      if (!compile_range(k, &count)) return false;
    } else {
      if (!k.emit(c)) return false;
      count++;
    }
    if (k.w >= PATTERN_BYTES) return false;
  } while (*++k.text != ']');
  compiled_pattern[opcode_at + 1] = static_cast<unsigned char>(count);
  return true;
}

// "*" (add 4) or "+" (add 8) applied to the item that was written last.
bool compile_repeat(Compiler& k, unsigned char c) {
  if (k.last < 0 || !is_plain_item(compiled_pattern[k.last])) return false;
  compiled_pattern[k.last] += c == '*' ? 4 : 8;
  return true;
}

// One character of the text (at k.text) and whatever it takes with it.
bool compile_item(Compiler& k) {
  unsigned char c = *k.text;
  if (c != '*' && c != '+') k.last = k.w;
  switch (c) {
    case '$':
      return k.text[1] == 0 && k.emit(OP_EOL);
    case '*':
    case '+':
      return compile_repeat(k, c);
    case '.':
      return k.emit(OP_ANY);
    case '[':
      return compile_class(k);
    case '\\':
      c = *++k.text;
      return c != 0 && k.emit(OP_CHAR) && k.emit(c);
    default:
      return k.emit(OP_CHAR) && k.emit(c);
  }
}

}  // namespace

void pattern_error() {
  ring_bell();
  compiled_pattern[0] = OP_END;
}

bool compile_pattern(const char* text) {
  Compiler k{reinterpret_cast<const unsigned char*>(text)};
  pattern_anchored = 0;
  if (*k.text == '^') {
    pattern_anchored = 1;
    ++k.text;
  }
  for (;; ++k.text) {
    if (k.w >= PATTERN_BYTES) break;
    if (*k.text == 0) {
      compiled_pattern[k.w] = OP_END;
      return true;
    }
    if (!compile_item(k)) break;
  }
  pattern_error();
  return false;
}
