// Fuzzes the pattern compiler and matcher. The input is a search text, a 0
// byte, then a line (up to the next 0 or the end). Checks that every
// compilation leaves well-formed byte code or rings the bell once with the
// empty pattern, and that match_line agrees with a plain backtracker
// wherever that one answers within its budget.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/memory_terminal.h"
#include "search/plain_matcher.h"
#include "search/search.h"

namespace {

constexpr size_t LINE_MAX = 320;  // past the fixed rows of the failure memo
constexpr long PLAIN_STEPS = 20000;

void check(bool ok) {
  if (!ok) std::abort();
}

// Every item's opcode is one of 1-14 and the code ends within the area.
void check_byte_code() {
  int at = 0;
  while (at < PATTERN_BYTES && compiled_pattern[at] != OP_END) {
    unsigned char op = compiled_pattern[at];
    check(op >= OP_CHAR && op <= OP_EOL);
    at += plain_matcher::item_size(compiled_pattern + at);
  }
  check(at < PATTERN_BYTES);
}

void check_matches(const unsigned char* line, int fold) {
  int memoised = match_line(line, fold);
  check(memoised == 0 || memoised == 1);
  int plain = plain_matcher::line(line, fold, PLAIN_STEPS);
  check(plain < 0 || plain == memoised);
}

}  // namespace

// libFuzzer only: keeps the bell's BEL off the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryTerminal terminal;
  if (current_terminal() != &terminal) set_terminal(&terminal);
  const uint8_t* split =
      static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t text_length = split ? split - data : size;
  if (text_length == 0 || text_length > SEARCH_TEXT_MAX) return 0;
  char text[SEARCH_TEXT_MAX + 1] = {};
  std::memcpy(text, data, text_length);

  unsigned char line[LINE_MAX + 1] = {};
  if (split) {
    size_t rest = size - text_length - 1;
    const uint8_t* end =
        static_cast<const uint8_t*>(std::memchr(split + 1, 0, rest));
    size_t length = end ? end - split - 1 : rest;
    std::memcpy(line, split + 1, length < LINE_MAX ? length : LINE_MAX);
  }

  terminal.bells_ = 0;
  compile_pattern(text);
  check(terminal.bells_ <= 1);
  if (terminal.bells_ == 1) check(compiled_pattern[0] == OP_END);
  if (terminal.bells_ == 0 && compiled_pattern[0] == OP_END)
    check(std::strcmp(text, "^") == 0);
  check(pattern_anchored == (text[0] == '^'));
  check_byte_code();
  check_matches(line, 0);
  check_matches(line, 1);
  return 0;
}
