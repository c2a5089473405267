// The pattern matcher: the answers of a backtracking walk over the byte
// code, found by walking the line once with every pattern position alive at
// each line position.
//
// A pattern is a chain of positions, each consuming one byte or (a starred
// one) looping on itself; "+" is the item once, then starred. Whether a line
// matches does not depend on the order in which a backtracking walk tries
// its choices, so the yes/no answer keeps the set of live positions as bits
// and steps all of them at once per byte. Where a match lies does depend on
// that order: the span walk keeps the live positions as a list in the order
// the backtracking walk would try them, and a position reached twice keeps
// only its first, preferred, arrival. Either way a line costs its length
// times the pattern's positions, whatever the pattern.
#include <cstdint>
#include <cstring>

#include "search/search.h"

namespace {

// Positions: an item each, "+" two; OP_END is the position after the last.
constexpr int MAX_POSITIONS = 2 * PATTERN_BYTES - 1;
constexpr int WORDS = (MAX_POSITIONS + 1 + 63) / 64;

enum PositionKind : unsigned char { CONSUME_ONCE, CONSUME_LOOP, AT_EOL };

struct Bits {
  uint64_t word[WORDS];
};

// A pattern prepared for one fold setting.
struct Program {
  int positions;  // the position of OP_END
  int words;      // words of Bits in use
  PositionKind kind[MAX_POSITIONS];
  Bits accepts[256];  // bit i of accepts[c]: position i consumes the byte c
  Bits loops;         // positions that may be left out (starred)
  Bits at_eol;        // OP_EOL: left out at the end of the line only
  Bits first;         // position 0 and what follows it without a byte
  bool starts[256];   // bytes a match can begin with, from `first`
};

uint64_t steps_ = 0;

// Bytes of the pattern at `code`, its OP_END included (or the area's size
// for code that never ends).
int code_length(const unsigned char* code) {
  int at = 0;
  while (at < PATTERN_BYTES && code[at] != OP_END) at += item_size(code + at);
  return at < PATTERN_BYTES ? at + 1 : PATTERN_BYTES;
}

// 1 when the byte c matches the plain item `plain` whose operands follow
// code[0]; the end of the line (0) matches none.
int matches_once(unsigned char plain, const unsigned char* code,
                 unsigned char c, int fold) {
  if (c == 0) return 0;
  switch (plain) {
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

bool has(const Bits& b, int i) { return b.word[i / 64] >> (i % 64) & 1; }
void put(Bits& b, int i) { b.word[i / 64] |= uint64_t{1} << (i % 64); }

// Adds what `live` reaches without a byte: the position after each live
// one that may be left out. Adding `skippable` to the live ones among them
// carries through each run of skippable positions from its lowest live one
// to the position after the run, so `skippable` xor the sum is that stretch.
void close_over(Bits& live, const Bits& skippable, int words) {
  uint64_t carry = 0;
  for (int w = 0; w < words; w++) {
    uint64_t s = skippable.word[w];
    uint64_t sum = s + (live.word[w] & s);
    uint64_t out = sum < s;
    uint64_t total = sum + carry;
    carry = out | (total < sum);
    live.word[w] |= s ^ total;
  }
}

// The live positions after a byte: each that consumes it moves on, or
// stays when it loops.
void advance(Bits& live, const Bits& accepting, const Program& g) {
  uint64_t carry = 0;
  for (int w = 0; w < g.words; w++) {
    uint64_t moved = live.word[w] & accepting.word[w];
    uint64_t stay = moved & g.loops.word[w];
    uint64_t on = moved & ~g.loops.word[w];
    live.word[w] = stay | on << 1 | carry;
    carry = on >> 63;
  }
}

void add_position(Program& g, PositionKind kind, const uint8_t* members) {
  int i = g.positions++;
  g.kind[i] = kind;
  if (kind == CONSUME_LOOP) put(g.loops, i);
  if (kind == AT_EOL) put(g.at_eol, i);
  if (!members) return;
  for (int c = 1; c < 256; c++)
    if (members[c]) put(g.accepts[c], i);
}

// The byte code from `code` on as positions. An opcode no compiler writes
// leaves a position that consumes nothing, so nothing after it matches.
void build(Program& g, const unsigned char* code, int fold) {
  std::memset(&g, 0, sizeof g);
  for (int at = 0; at < PATTERN_BYTES && code[at] != OP_END;) {
    const unsigned char* item = code + at;
    unsigned char op = item[0];
    if (op == OP_EOL) {
      add_position(g, AT_EOL, nullptr);
    } else if (op < OP_CHAR || op > OP_EOL) {
      add_position(g, CONSUME_ONCE, nullptr);
      break;
    } else {
      uint8_t members[256] = {};
      for (int c = 1; c < 256; c++)
        members[c] = matches_once(plain_of(op), item, c, fold);
      if (op <= OP_NCLASS || op >= OP_CHAR_PLUS)
        add_position(g, CONSUME_ONCE, members);
      if (op >= OP_CHAR_STAR) add_position(g, CONSUME_LOOP, members);
    }
    at += item_size(item);
  }
  g.words = g.positions / 64 + 1;
  put(g.first, 0);
  close_over(g.first, g.loops, g.words);
  for (int c = 1; c < 256; c++)
    for (int w = 0; w < g.words; w++)
      if (g.first.word[w] & g.accepts[c].word[w]) g.starts[c] = true;
}

// The programs prepared last, found again by their bytes and fold setting.
struct Prepared {
  unsigned char code[PATTERN_BYTES];
  int length;
  int fold;
  uint32_t used;
  Program program;
};
Prepared prepared_[2];
uint32_t use_clock_ = 0;

// True when `code` holds the pattern prepared in `p`. Inside
// compiled_pattern its bytes can be compared at once: equal bytes up to the
// prepared OP_END are the same pattern. Elsewhere the pattern's own length
// comes first, so that nothing past its end is read.
bool holds(const Prepared& p, const unsigned char* code) {
  auto at = reinterpret_cast<uintptr_t>(code);
  auto area = reinterpret_cast<uintptr_t>(compiled_pattern);
  bool inside = at >= area && at - area + p.length <= PATTERN_BYTES;
  if (!inside && code_length(code) != p.length) return false;
  return std::memcmp(p.code, code, p.length) == 0;
}

const Program& program_for(const unsigned char* code, int fold) {
  fold = fold != 0;
  Prepared* oldest = &prepared_[0];
  for (Prepared& p : prepared_) {
    if (p.used != 0 && p.fold == fold && holds(p, code)) {
      p.used = ++use_clock_;
      return p.program;
    }
    if (p.used < oldest->used) oldest = &p;
  }
  int length = code_length(code);
  std::memcpy(oldest->code, code, length);
  oldest->length = length;
  oldest->fold = fold;
  oldest->used = ++use_clock_;
  build(oldest->program, code, fold);
  return oldest->program;
}

// Where a match may start: at `lowest` or later, or at `lowest` only.
struct Starts {
  int lowest;
  bool only_lowest;
};

// Leading ".", ".*" and ".+" items match whatever comes first, so a match
// of the rest of the pattern anywhere far enough in is a match of the
// whole: ".*x" matches the lines that hold an x, ".+x" those with an x
// after column 0. Skips them, so that they cost nothing.
const unsigned char* skip_leading_any(const unsigned char* code,
                                      Starts* starts) {
  bool repeated = false;
  for (;; code++) {
    if (*code == OP_ANY || *code == OP_ANY_PLUS) {
      starts->lowest++;
    } else if (*code != OP_ANY_STAR) {
      break;
    }
    repeated |= *code != OP_ANY;
  }
  if (repeated) starts->only_lowest = false;
  return code;
}

// The positions that may be left out before the byte c: the starred ones,
// and OP_EOL too when c is the end of the line.
const Bits& skippable_at(const Program& g, unsigned char c, Bits* at_end) {
  if (c != 0) return g.loops;
  for (int w = 0; w < g.words; w++)
    at_end->word[w] = g.loops.word[w] | g.at_eol.word[w];
  return *at_end;
}

// Adds a fresh start of a match at a line position whose byte is c.
void start_at(Bits& live, const Program& g, unsigned char c) {
  Bits at_end;
  put(live, 0);
  close_over(live, skippable_at(g, c, &at_end), g.words);
}

bool same(const Bits& a, const Bits& b, int words) {
  for (int w = 0; w < words; w++)
    if (a.word[w] != b.word[w]) return false;
  return true;
}

bool any(const Bits& a, int words) {
  for (int w = 0; w < words; w++)
    if (a.word[w]) return true;
  return false;
}

// 1 when the program matches the line with a start that `starts` allows.
int match_bits(const Program& g, const unsigned char* line, Starts starts) {
  int p = 0;
  for (; p < starts.lowest; p++, steps_++)
    if (line[p] == 0) return 0;
  Bits live{};
  start_at(live, g, line[p]);
  for (;; p++) {
    if (has(live, g.positions)) return 1;
    if (!starts.only_lowest && same(live, g.first, g.words)) {
      // Nothing but a fresh start is alive: skip the bytes none can take.
      for (; line[p] != 0 && !g.starts[line[p]]; p++) steps_++;
      if (line[p] == 0) {
        start_at(live, g, 0);
        return has(live, g.positions);
      }
    }
    if (line[p] == 0) return 0;
    steps_ += g.words;
    advance(live, g.accepts[line[p]], g);
    if (starts.only_lowest) {
      Bits at_end;
      close_over(live, skippable_at(g, line[p + 1], &at_end), g.words);
      if (!any(live, g.words)) return 0;
    } else {
      start_at(live, g, line[p + 1]);
    }
  }
}

int match_with(const unsigned char* line, const unsigned char* code,
               Starts starts, int fold) {
  code = skip_leading_any(code, &starts);
  return match_bits(program_for(code, fold), line, starts);
}

// The live positions of the span walk at one line position, in the order
// the backtracking walk tries them, each with the start of its match.
struct Threads {
  int count;
  int position[MAX_POSITIONS + 1];
  int start[MAX_POSITIONS + 1];
  uint32_t seen[MAX_POSITIONS + 1];  // == mark: already in the list
  uint32_t mark;
};

// Adds position i and what follows it without a byte, for the line
// position whose byte is c: a starred position first (it takes one more
// byte before it lets go), then the position after it.
void add_thread(Threads& t, const Program& g, int i, int start,
                unsigned char c) {
  for (;; i++) {
    steps_++;
    if (t.seen[i] == t.mark) return;
    t.seen[i] = t.mark;
    if (i == g.positions || g.kind[i] != AT_EOL) {
      t.position[t.count] = i;
      t.start[t.count++] = start;
    }
    if (i == g.positions || g.kind[i] == CONSUME_ONCE) return;
    if (g.kind[i] == AT_EOL && c != 0) return;
  }
}

void clear_threads(Threads& t) {
  t.count = 0;
  if (++t.mark != 0) return;
  std::memset(t.seen, 0, sizeof t.seen);
  t.mark = 1;
}

Threads threads_[2];

// The span of the first match starting at `from` or later (at 0 only when
// anchored). A thread that reaches the end of the pattern ends the walk of
// every thread after it, which the backtracking walk would only try later.
int span_walk(const Program& g, const unsigned char* line, int from,
              bool anchored, int* start, int* end) {
  Threads* now = &threads_[0];
  Threads* next = &threads_[1];
  clear_threads(*now);
  add_thread(*now, g, 0, from, line[from]);
  bool found = false;
  for (int p = from;; p++) {
    unsigned char c = line[p];
    clear_threads(*next);
    for (int k = 0; k < now->count; k++) {
      int i = now->position[k];
      steps_++;
      if (i == g.positions) {
        found = true;
        *start = now->start[k];
        *end = p;
        break;
      }
      if (c != 0 && has(g.accepts[c], i))
        add_thread(*next, g, g.kind[i] == CONSUME_LOOP ? i : i + 1,
                   now->start[k], line[p + 1]);
    }
    if (c == 0) break;
    bool more_starts = !found && !anchored;
    if (more_starts) add_thread(*next, g, 0, p + 1, line[p + 1]);
    if (next->count == 0 && !more_starts) break;
    Threads* swap = now;
    now = next;
    next = swap;
  }
  return found ? 1 : 0;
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
  return match_with(s, code, {0, true}, fold);
}

int match_line(const unsigned char* line, int fold) {
  return match_with(line, compiled_pattern, {0, pattern_anchored == 1}, fold);
}

int match_span_from(const unsigned char* line, int from, int fold, int* start,
                    int* end) {
  bool anchored = pattern_anchored == 1;
  if (anchored && from > 0) return 0;
  // The bit walk turns lines without a match away at less cost.
  if (!match_with(line, compiled_pattern, {from, anchored}, fold)) return 0;
  return span_walk(program_for(compiled_pattern, fold), line, from, anchored,
                   start, end);
}

int match_span(const unsigned char* line, int fold, int* start, int* end) {
  return match_span_from(line, 0, fold, start, end);
}

int match_all(const unsigned char* line, int fold, MatchSpan* spans, int max) {
  int length =
      static_cast<int>(std::strlen(reinterpret_cast<const char*>(line)));
  int count = 0;
  for (int from = 0; count < max && from <= length;) {
    MatchSpan& span = spans[count];
    if (!match_span_from(line, from, fold, &span.start, &span.end)) break;
    count++;
    from = span.end > span.start ? span.end : span.start + 1;
  }
  return count;
}

uint64_t match_steps() { return steps_; }
