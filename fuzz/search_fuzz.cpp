// Fuzzes the pattern compiler and matcher. The input is a search text, a 0
// byte, then a line (up to the next 0 or the end). Checks that every
// compilation leaves well-formed byte code or rings the bell once with the
// empty pattern, and that match_line, the spans and the list of every match
// of the line agree with a plain backtracker wherever that one answers
// within its budget.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/memory_terminal.h"
#include "fuzz_support.h"
#include "search/plain_matcher.h"
#include "search/search.h"

namespace {

constexpr size_t LINE_MAX = 320;  // longer than any row
constexpr long PLAIN_STEPS = 20000;

// Every item's opcode is one of 1-22 and the code ends within the area.
void check_byte_code() {
  int at = 0;
  while (at < PATTERN_BYTES && compiled_pattern[at] != OP_END) {
    unsigned char op = compiled_pattern[at];
    check(op >= OP_CHAR && op <= OP_WORD_END);
    at += item_size(compiled_pattern + at);
  }
  check(at < PATTERN_BYTES);
}

void check_matches(const unsigned char* line, int fold) {
  int found = match_line(line, fold);
  check(found == 0 || found == 1);
  int plain = plain_matcher::line(line, fold, PLAIN_STEPS);
  check(plain < 0 || plain == found);
}

// The span from `from` on, and where the plain walk puts it.
void check_span(const unsigned char* line, int from, int fold) {
  int start = -1, end = -1, plain_start = -1, plain_end = -1;
  int found = match_span_from(line, from, fold, &start, &end);
  int plain = plain_matcher::span_from(line, from, fold, &plain_start,
                                       &plain_end, PLAIN_STEPS);
  if (plain < 0) return;
  check(plain == found);
  if (found == 1)
    check(start == plain_start && end == plain_end && from <= start &&
          start <= end);
}

// Every match of the line follows the one before, as the plain walk finds
// them one after the other.
void check_all(const unsigned char* line, int fold) {
  MatchSpan spans[LINE_MAX + 2];
  int n = match_all(line, fold, spans, LINE_MAX + 2);
  int length =
      static_cast<int>(std::strlen(reinterpret_cast<const char*>(line)));
  int from = 0, i = 0;
  for (; from <= length; i++) {
    int start = -1, end = -1;
    int plain =
        plain_matcher::span_from(line, from, fold, &start, &end, PLAIN_STEPS);
    if (plain < 0) return;
    if (plain == 0) break;
    check(i < n && spans[i].start == start && spans[i].end == end);
    from = end > start ? end : start + 1;
  }
  check(i == n);
}

}  // namespace

// libFuzzer only: keeps the bell's BEL off the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return quiet_output(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryTerminal& terminal = fuzz_terminal();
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
  // A leading "^" anchors, or is OP_BOL first when alternatives follow.
  check(pattern_anchored == 0 || text[0] == '^');
  if (text[0] == '^' && terminal.bells_ == 0 && pattern_anchored == 0)
    check(compiled_pattern[0] == OP_BOL);
  check_byte_code();
  int length = static_cast<int>(std::strlen(reinterpret_cast<char*>(line)));
  for (int fold = 0; fold <= 1; fold++) {
    check_matches(line, fold);
    check_span(line, 0, fold);
    check_span(line, length / 2, fold);
    check_span(line, length, fold);
    check_all(line, fold);
  }
  return 0;
}
