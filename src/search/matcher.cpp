// The pattern matcher: the byte code written out as a program of a few
// kinds of instructions (take a character, try two ways in order, go on
// elsewhere, test a position, succeed), and two walks over it that never
// look at a line position with the same instruction twice.
//
// Whether a line matches: every instruction alive at a line position is
// kept in a list, and the lists are stepped one character at a time, so a
// line costs its length times the program's size whatever the pattern.
// Where a match lies: the program is walked as a backtracking walk would,
// the preferred way first, but an instruction already tried at a position
// is not tried again (it failed there, or it is a repetition going round
// without taking a character). That bounds the walk the same way.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "search/pattern_code.h"
#include "search/prefilter.h"
#include "search/search.h"

namespace {

constexpr int MAX_PROGRAM = 1024;
// Copies of group bodies the writing out may make before it gives up, for
// counts of groups that take nothing (which add no instructions).
constexpr int MAX_COPIES = 1 << 16;

enum InstKind : uint8_t { CONSUME, SPLIT, JUMP, TEST, SUCCEED };

// CONSUME: takes a character that consumer `y` accepts, then goes to x.
// SPLIT: tries x, then y. JUMP: goes to x. TEST: goes to x when the
// position passes `test` (an assertion opcode of the byte code).
struct Inst {
  InstKind kind;
  uint8_t test;
  int16_t x, y;
};

// What one CONSUME accepts: the characters below 256 as bits, the others
// by the plain item of the byte code.
struct Consumer {
  uint64_t small[4];
  const unsigned char* item;
};

struct Program {
  int size;
  Inst inst[MAX_PROGRAM];
  int consumers;
  Consumer consumer[MAX_PROGRAM];
  int fold;
  bool utf8;
  // No match is empty before a character outside `first_small`: a start
  // there can be passed over.
  bool may_skip;
  uint64_t first_small[4];
  // Literals one of which every match holds: a line without any is turned
  // away before its characters are stepped through.
  Prefilter required;
  // A pattern that is one string of characters and nothing else: whether
  // a line matches is whether it holds the string (A-Z folded when
  // folding); 0 when the pattern is more.
  int literal_length;
  unsigned char literal[PATTERN_BYTES];
};

thread_local uint64_t steps_ = 0;

bool bit(const uint64_t* bits, Unit u) { return bits[u / 64] >> (u % 64) & 1; }
void set_bit(uint64_t* bits, Unit u) {
  bits[u / 64] |= uint64_t{1} << (u % 64);
}

// True when the plain item accepts the character u (not the end).
bool item_accepts(const unsigned char* item, Unit u, int fold, bool utf8) {
  switch (plain_of(item[0])) {
    case OP_CHAR: {
      int length;
      Unit c = code_unit(item + 1, utf8, &length);
      return fold ? fold_unit(c, utf8) == fold_unit(u, utf8) : c == u;
    }
    case OP_ANY:
      return true;
    case OP_CLASS:
      return class_has_unit(item + 1, u, fold, utf8);
    case OP_NCLASS:
      return !class_has_unit(item + 1, u, fold, utf8);
    default:
      return false;
  }
}

bool accepts(const Consumer& k, Unit u, int fold, bool utf8) {
  if (u < 256) return bit(k.small, u);
  return item_accepts(k.item, u, fold, utf8);
}

// Writes the byte code out as a program. With `count_only` it only
// finds out whether the program fits.
class Builder {
 public:
  Builder(Program& g, const unsigned char* code, bool count_only)
      : g_(g), code_(code), count_only_(count_only) {
    g_.size = 0;
    g_.consumers = 0;
  }

  bool build() {
    alternatives(0, alternatives_end(code_, 0, true));
    emit(SUCCEED);
    return ok_;
  }

 private:
  int emit(InstKind kind, int x = -1, int y = -1, uint8_t test = 0) {
    if (g_.size >= MAX_PROGRAM) {
      ok_ = false;
      return MAX_PROGRAM - 1;
    }
    g_.inst[g_.size] = {kind, test, static_cast<int16_t>(x),
                        static_cast<int16_t>(y)};
    return g_.size++;
  }
  void patch_y(int at, int to) {
    if (ok_) g_.inst[at].y = static_cast<int16_t>(to);
  }
  void patch_x(int at, int to) {
    if (ok_) g_.inst[at].x = static_cast<int16_t>(to);
  }

  // The items [begin, end) that lie at the top of this stretch, as a
  // walk over them calls `each(at)` for every item not inside a group.
  template <typename F>
  void top_items(int begin, int end, F each) {
    int depth = 0;
    for (int at = begin; at < end; at += item_size(code_ + at)) {
      unsigned char op = code_[at];
      if (depth == 0) each(at);
      if (op == OP_OPEN) depth++;
      if (op == OP_CLOSE || op == OP_CLOSE_MORE) depth--;
    }
  }

  void alternatives(int begin, int end) {
    if (!ok_) return;
    std::vector<int> cuts;
    top_items(begin, end, [&](int at) {
      if (code_[at] == OP_ALT) cuts.push_back(at);
    });
    std::vector<int> jumps;
    int from = begin;
    for (int cut : cuts) {
      int split = emit(SPLIT, g_.size + 1);
      sequence(from, cut);
      jumps.push_back(emit(JUMP));
      patch_y(split, g_.size);
      from = cut + 1;
    }
    sequence(from, end);
    for (int jump : jumps) patch_x(jump, g_.size);
  }

  void sequence(int begin, int end) {
    for (int at = begin; at < end && ok_;) {
      unsigned char op = code_[at];
      if (op == OP_OPEN) {
        int close = alternatives_end(code_, at + 1, false);
        if (close >= end) {
          ok_ = false;
          return;
        }
        int m = code_[close + 1];
        int n = code_[close] == OP_CLOSE ? code_[close + 2] : -1;
        repeat([&] { alternatives(at + 1, close); }, m, n);
        at = close + item_size(code_ + close);
        continue;
      }
      if (op == OP_EOL || op == OP_BOL || op == OP_WORD_EDGE ||
          op == OP_WORD_START || op == OP_WORD_END) {
        emit(TEST, g_.size + 1, -1, op);
      } else if (op >= OP_CHAR && op <= OP_NCLASS_PLUS) {
        const unsigned char* item = code_ + at;
        int m = op >= OP_CHAR_PLUS ? 1 : op >= OP_CHAR_STAR ? 0 : 1;
        int n = op >= OP_CHAR_STAR ? -1 : 1;
        repeat([&] { consume(item); }, m, n);
      } else {
        ok_ = false;  // no compiler writes this here
        return;
      }
      at += item_size(code_ + at);
    }
  }

  void consume(const unsigned char* item) {
    int k = g_.consumers < MAX_PROGRAM ? g_.consumers++ : MAX_PROGRAM - 1;
    emit(CONSUME, g_.size + 1, k);
    if (count_only_ || !ok_) return;
    Consumer& c = g_.consumer[k];
    std::memset(c.small, 0, sizeof c.small);
    c.item = item;
    for (Unit u = 1; u < 256; u++)
      if (item_accepts(item, u, g_.fold, g_.utf8)) set_bit(c.small, u);
  }

  // `body` m times, then n - m times more if it can, or as often as it can
  // when n is -1; each further time preferred to stopping.
  template <typename F>
  void repeat(F body, int m, int n) {
    if (n < 0 && m > 0) {
      // The last of the m times goes round again: x+ is x, then back.
      for (int i = 1; i < m && ok_; i++) copy(body);
      int again = g_.size;
      copy(body);
      emit(SPLIT, again, g_.size + 1);
      return;
    }
    for (int i = 0; i < m && ok_; i++) copy(body);
    if (n < 0) {
      int loop = emit(SPLIT, g_.size + 1);
      copy(body);
      emit(JUMP, loop);
      patch_y(loop, g_.size);
      return;
    }
    std::vector<int> splits;
    for (int i = m; i < n && ok_; i++) {
      splits.push_back(emit(SPLIT, g_.size + 1));
      copy(body);
    }
    for (int split : splits) patch_y(split, g_.size);
  }

  template <typename F>
  void copy(F body) {
    if (++copies_ > MAX_COPIES) ok_ = false;
    if (ok_) body();
  }

  Program& g_;
  const unsigned char* code_;
  bool count_only_;
  bool ok_ = true;
  int copies_ = 0;
};

bool word(Unit u, bool utf8) { return u != NO_UNIT && word_unit(u, utf8); }

// True when a position between the characters `before` and `after` (either
// NO_UNIT at an edge of the line) passes the test `op`.
bool passes(uint8_t op, Unit before, Unit after, bool utf8) {
  switch (op) {
    case OP_BOL:
      return before == NO_UNIT;
    case OP_EOL:
      return after == NO_UNIT;
    case OP_WORD_EDGE:
      return word(before, utf8) != word(after, utf8);
    case OP_WORD_START:
      return !word(before, utf8) && word(after, utf8);
    case OP_WORD_END:
      return word(before, utf8) && !word(after, utf8);
    default:
      return false;
  }
}

// The characters a match can begin with, and whether a match can be
// empty, from the instructions reached from the start without a character
// (every test taken as passed).
void find_first(Program& g) {
  std::memset(g.first_small, 0, sizeof g.first_small);
  std::vector<bool> seen(g.size);
  std::vector<int> stack{0};
  g.may_skip = true;
  while (!stack.empty()) {
    int pc = stack.back();
    stack.pop_back();
    if (pc < 0 || pc >= g.size || seen[pc]) continue;
    seen[pc] = true;
    const Inst& in = g.inst[pc];
    switch (in.kind) {
      case CONSUME:
        for (int w = 0; w < 4; w++)
          g.first_small[w] |= g.consumer[in.y].small[w];
        break;
      case SUCCEED:
        g.may_skip = false;
        break;
      case SPLIT:
        stack.push_back(in.y);
        stack.push_back(in.x);
        break;
      default:
        stack.push_back(in.x);
    }
  }
}

// The programs prepared last, found again by their bytes and settings.
struct Prepared {
  unsigned char code[PATTERN_BYTES];
  int length;
  uint32_t used;
  Program program;
};
// Taken at a thread's first match, not with the thread: the workers of a
// count, which never match, keep no pages of it (it is 100 kB).
thread_local std::unique_ptr<Prepared[]> prepared_;
constexpr int PREPARED_COUNT = 2;
thread_local uint32_t use_clock_ = 0;

// Bytes of the pattern at `code`, its OP_END included (or the area's size
// for code that never ends).
int code_length(const unsigned char* code) {
  int at = 0;
  while (at < PATTERN_BYTES && code[at] != OP_END) at += item_size(code + at);
  return at < PATTERN_BYTES ? at + 1 : PATTERN_BYTES;
}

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

// The string the pattern is, when it is one (see Program::literal): plain
// characters only, and with UTF-8 on none that a byte search could find
// where no character of the line begins (a lone byte of 128 or more), nor
// with folding one that has a fold outside ASCII (k and s have: the Kelvin
// sign, the long s).
void find_literal(Program& g, const unsigned char* code) {
  g.literal_length = 0;
  int n = 0;
  for (int at = 0; code[at] != OP_END; at += item_size(code + at)) {
    if (code[at] != OP_CHAR) return;
    int length = item_size(code + at) - 1;
    const unsigned char* c = code + at + 1;
    if (g.utf8 && length == 1 && c[0] >= 0x80) return;
    if (g.utf8 && g.fold &&
        (length > 1 || fold_case(c[0]) == 'k' || fold_case(c[0]) == 's'))
      return;
    for (int i = 0; i < length; i++)
      g.literal[n++] = g.fold ? fold_case(c[i]) : c[i];
  }
  g.literal_length = n;
}

// True when the line of `n` bytes holds the program's string.
bool holds_literal(const Program& g, const unsigned char* line, size_t n) {
  size_t length = static_cast<size_t>(g.literal_length);
  if (!g.fold) return memmem(line, n, g.literal, length) != nullptr;
  unsigned char first = g.literal[0];
  unsigned char other = first >= 'a' && first <= 'z' ? first - 32 : first;
  for (size_t i = 0; i + length <= n; i++) {
    if (line[i] != first && line[i] != other) continue;
    size_t k = 1;
    while (k < length && fold_case(line[i + k]) == g.literal[k]) k++;
    if (k == length) return true;
  }
  return false;
}

// A program that matches nothing: for byte code no compiler writes.
void fail_program(Program& g) {
  g.size = 1;
  g.inst[0] = {JUMP, 0, 0, -1};
  g.consumers = 0;
  g.may_skip = true;
  std::memset(g.first_small, 0, sizeof g.first_small);
}

const Program& program_for(const unsigned char* code, int fold) {
  fold = fold != 0;
  bool utf8 = pattern_utf8 != 0;
  if (!prepared_) prepared_.reset(new Prepared[PREPARED_COUNT]());
  Prepared* oldest = &prepared_[0];
  for (Prepared& p : std::span(prepared_.get(), PREPARED_COUNT)) {
    if (p.used != 0 && p.program.fold == fold && p.program.utf8 == utf8 &&
        holds(p, code)) {
      p.used = ++use_clock_;
      return p.program;
    }
    if (p.used < oldest->used) oldest = &p;
  }
  int length = code_length(code);
  std::memset(oldest->code, OP_END, PATTERN_BYTES);
  std::memcpy(oldest->code, code, length);
  oldest->length = length;
  oldest->used = ++use_clock_;
  Program& g = oldest->program;
  g.fold = fold;
  g.utf8 = utf8;
  if (!Builder(g, oldest->code, false).build()) fail_program(g);
  find_first(g);
  g.required = make_prefilter(oldest->code, fold);
  g.required.colour = false;  // the line is the text matched, as it is
  find_literal(g, oldest->code);
  return g;
}

// The instructions alive at one line position, each once.
struct List {
  int count;
  int16_t pc[MAX_PROGRAM];
};
thread_local uint32_t mark_[MAX_PROGRAM];
thread_local uint32_t generation_ = 0;
thread_local int stack_[2 * MAX_PROGRAM + 2];

// Starts the list of a new line position.
void begin_list(List& list) {
  list.count = 0;
  if (++generation_ != 0) return;
  std::memset(mark_, 0, sizeof mark_);
  generation_ = 1;
}

// Adds `pc` and what it reaches without a character between `before` and
// `after` to the list of that position; true when that is a success.
bool add(List& list, const Program& g, int pc, Unit before, Unit after) {
  int top = 0;
  stack_[top++] = pc;
  while (top > 0) {
    pc = stack_[--top];
    if (pc < 0 || mark_[pc] == generation_) continue;
    mark_[pc] = generation_;
    steps_++;
    const Inst& in = g.inst[pc];
    switch (in.kind) {
      case CONSUME:
        list.pc[list.count++] = static_cast<int16_t>(pc);
        break;
      case SUCCEED:
        return true;
      case SPLIT:
        stack_[top++] = in.y;
        stack_[top++] = in.x;
        break;
      case JUMP:
        stack_[top++] = in.x;
        break;
      case TEST:
        if (passes(in.test, before, after, g.utf8)) stack_[top++] = in.x;
        break;
    }
  }
  return false;
}

// The character at `p` of the line, NO_UNIT at its end.
Unit unit_or_end(const unsigned char* p, bool utf8, int* length) {
  if (*p == 0) {
    *length = 0;
    return NO_UNIT;
  }
  return unit_at(p, utf8, length);
}

thread_local List lists_[2];

// 1 when the program matches the line with a start at its first position
// or (not `anchored`) any later one.
int match_lists(const Program& g, const unsigned char* line, bool anchored) {
  List* now = &lists_[0];
  List* next = &lists_[1];
  int length;
  Unit before = NO_UNIT;
  Unit at = unit_or_end(line, g.utf8, &length);
  begin_list(*now);
  for (bool first = true;; first = false) {
    if (first || !anchored) {
      if (!first && now->count == 0 && g.may_skip && at != NO_UNIT &&
          at < 256 && !bit(g.first_small, at)) {
        while (at != NO_UNIT && at < 256 && !bit(g.first_small, at)) {
          steps_++;
          line += length;
          before = at;
          at = unit_or_end(line, g.utf8, &length);
        }
        begin_list(*now);  // what was tried where the skip began is stale
      }
      if (add(*now, g, 0, before, at)) return 1;
    }
    if (at == NO_UNIT || (anchored && now->count == 0)) return 0;
    int next_length;
    Unit after = unit_or_end(line + length, g.utf8, &next_length);
    begin_list(*next);
    for (int k = 0; k < now->count; k++) {
      const Inst& in = g.inst[now->pc[k]];
      steps_++;
      if (accepts(g.consumer[in.y], at, g.fold, g.utf8) &&
          add(*next, g, in.x, at, after))
        return 1;
    }
    line += length;
    length = next_length;
    before = at;
    at = after;
    List* swap = now;
    now = next;
    next = swap;
  }
}

// The characters of a line, by the byte position each begins at.
struct Decoded {
  std::vector<Unit> unit;    // NO_UNIT at the end and inside a character
  std::vector<Unit> before;  // the character before, NO_UNIT at the start
  std::vector<uint8_t> length;
  int end;
};

void decode(const unsigned char* line, bool utf8, Decoded& d) {
  int end = static_cast<int>(std::strlen(reinterpret_cast<const char*>(line)));
  d.end = end;
  d.unit.assign(end + 1, NO_UNIT);
  d.before.assign(end + 1, NO_UNIT);
  d.length.assign(end + 1, 0);
  Unit before = NO_UNIT;
  for (int p = 0; p < end;) {
    int length;
    Unit u = unit_at(line + p, utf8, &length);
    d.unit[p] = u;
    d.before[p] = before;
    d.length[p] = static_cast<uint8_t>(length);
    before = u;
    p += length;
  }
  d.before[end] = before;
}

thread_local Decoded decoded_;
thread_local std::vector<uint64_t> tried_;
// Where the walk goes on: a line position and an instruction, as
// position * MAX_PROGRAM + instruction.
thread_local std::vector<int64_t> walk_;

int64_t walk_entry(int p, int pc) { return int64_t{p} * MAX_PROGRAM + pc; }

// The first match that starts at `from` or later (at `from` only when
// anchored), the preferred way first, in *start and *end.
int walk_spans(const Program& g, const unsigned char* line, int from,
               bool anchored, int* start, int* end) {
  Decoded& d = decoded_;
  decode(line, g.utf8, d);
  while (from < d.end && d.length[from] == 0) from++;  // inside a character
  size_t cells = static_cast<size_t>(d.end + 1) * g.size;
  tried_.assign((cells + 63) / 64, 0);
  for (int s = from; s <= d.end; s += d.length[s]) {
    Unit first = d.unit[s];
    bool passed = g.may_skip && (first == NO_UNIT ||
                                 (first < 256 && !bit(g.first_small, first)));
    if (!passed) {
      walk_.clear();
      walk_.push_back(walk_entry(s, 0));
      while (!walk_.empty()) {
        int p = static_cast<int>(walk_.back() / MAX_PROGRAM);
        int pc = static_cast<int>(walk_.back() % MAX_PROGRAM);
        walk_.pop_back();
        size_t cell = static_cast<size_t>(p) * g.size + pc;
        if (tried_[cell / 64] >> (cell % 64) & 1) continue;
        tried_[cell / 64] |= uint64_t{1} << (cell % 64);
        steps_++;
        const Inst& in = g.inst[pc];
        switch (in.kind) {
          case SUCCEED:
            *start = s;
            *end = p;
            return 1;
          case CONSUME:
            if (p < d.end &&
                accepts(g.consumer[in.y], d.unit[p], g.fold, g.utf8))
              walk_.push_back(walk_entry(p + d.length[p], in.x));
            break;
          case SPLIT:
            walk_.push_back(walk_entry(p, in.y));
            walk_.push_back(walk_entry(p, in.x));
            break;
          case JUMP:
            walk_.push_back(walk_entry(p, in.x));
            break;
          case TEST:
            if (passes(in.test, d.before[p], d.unit[p], g.utf8))
              walk_.push_back(walk_entry(p, in.x));
            break;
        }
      }
    }
    if (anchored || s == d.end) break;
  }
  return 0;
}

Program fit_check_;

}  // namespace

int alternatives_end(const unsigned char* code, int at, bool top) {
  int depth = 0;
  while (at < PATTERN_BYTES && code[at] != OP_END) {
    unsigned char op = code[at];
    if (op == OP_OPEN) depth++;
    if (op == OP_CLOSE || op == OP_CLOSE_MORE) {
      if (depth == 0 && !top) return at;
      depth--;
    }
    at += item_size(code + at);
  }
  return at < PATTERN_BYTES ? at : PATTERN_BYTES;
}

bool pattern_fits_matcher(const unsigned char* code) {
  return Builder(fit_check_, code, true).build();
}

int in_class(const unsigned char* body, unsigned char c, int fold) {
  if (c == 0) return 0;
  return class_has_unit(body, c, fold, false) ? 1 : 0;
}

int match_here(const unsigned char* s, const unsigned char* code, int fold) {
  return match_lists(program_for(code, fold), s, true);
}

namespace {

// Leading ".*" items match whatever comes first, so whether a line matches
// anywhere is whether the rest matches anywhere: ".*x" matches the lines
// that hold an x. Skips them (unless alternatives at the top would lose
// them), so that they cost nothing.
const unsigned char* skip_leading_any(const unsigned char* code) {
  int depth = 0;
  for (int at = 0; at < PATTERN_BYTES && code[at] != OP_END;
       at += item_size(code + at)) {
    if (code[at] == OP_OPEN) depth++;
    if (code[at] == OP_CLOSE || code[at] == OP_CLOSE_MORE) depth--;
    if (code[at] == OP_ALT && depth == 0) return code;
  }
  while (*code == OP_ANY_STAR) code++;
  return code;
}

}  // namespace

int match_line(const unsigned char* line, int fold) {
  bool anchored = pattern_anchored == 1;
  const Program& g = program_for(
      anchored ? compiled_pattern : skip_leading_any(compiled_pattern), fold);
  size_t n = std::strlen(reinterpret_cast<const char*>(line));
  if (!anchored && g.literal_length > 0) return holds_literal(g, line, n);
  if (!g.required.empty() && !prefilter_may_match(g.required, line, n))
    return 0;
  return match_lists(g, line, anchored);
}

int match_span_from(const unsigned char* line, int from, int fold, int* start,
                    int* end) {
  bool anchored = pattern_anchored == 1;
  if (anchored && from > 0) return 0;
  return walk_spans(program_for(compiled_pattern, fold), line, from, anchored,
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

namespace {

// Bytes the character led by `b` takes when it is well formed.
size_t sequence_bytes(unsigned char b) {
  return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
}

// The character at `p`, of `avail` bytes, and its length; NO_UNIT at a 0.
// `*cut` is set when the bytes end inside what may be one character.
Unit unit_within(const unsigned char* p, size_t avail, bool utf8, int* length,
                 bool* cut) {
  *length = 1;
  *cut = false;
  if (p[0] == 0) return NO_UNIT;
  if (!utf8 || p[0] < 0x80) return p[0];
  size_t need = sequence_bytes(p[0]);
  if (avail < need) {
    *cut = true;
    for (size_t i = 1; i < avail; i++) *cut = *cut && (p[i] & 0xC0) == 0x80;
  }
  char32_t ch = 0;
  int n = utf8_sequence(p, static_cast<int>(std::min<size_t>(avail, 4)), &ch);
  if (n == 0) return RAW_UNIT + p[0];
  *length = n;
  return ch;
}

}  // namespace

LineStream::LineStream(int fold)
    : code_(pattern_anchored == 1 ? compiled_pattern
                                  : skip_leading_any(compiled_pattern)),
      fold_(fold),
      anchored_(pattern_anchored == 1),
      before_(NO_UNIT) {}

// One line position, whose character is `at` (NO_UNIT at the end): the
// threads that took the character before go on, a match may start here,
// and those that take `at` are kept for the next position.
void LineStream::step(Unit at) {
  const Program& g = program_for(code_, fold_);
  bool start = !anchored_ || !started_;
  if (pending_.empty()) {
    if (!start) {
      ended_ = true;
      return;
    }
    // As match_lists, a start where no match can begin is passed over.
    if (started_ && g.may_skip && at != NO_UNIT && at < 256 &&
        !bit(g.first_small, at)) {
      steps_++;
      before_ = at;
      return;
    }
  }
  List& now = lists_[0];
  begin_list(now);
  for (int16_t pc : pending_)
    if (add(now, g, pc, before_, at)) matched_ = 1;
  if (start && !matched_ && add(now, g, 0, before_, at)) matched_ = 1;
  started_ = true;
  if (matched_ || at == NO_UNIT) {
    ended_ = true;
    return;
  }
  pending_.clear();
  for (int k = 0; k < now.count; k++) {
    const Inst& in = g.inst[now.pc[k]];
    steps_++;
    if (accepts(g.consumer[in.y], at, g.fold, g.utf8)) pending_.push_back(in.x);
  }
  before_ = at;
}

// Takes the character held from the last piece with the first bytes of
// this one: *used gets the bytes of `p` it took.
void LineStream::feed_held(const unsigned char* p, size_t n, size_t* used) {
  *used = 0;
  while (held_size_ > 0 && !ended_) {
    unsigned char joined[8];
    size_t more = std::min(n - *used, sizeof joined - held_size_);
    std::memcpy(joined, held_, held_size_);
    std::memcpy(joined + held_size_, p + *used, more);
    size_t avail = held_size_ + more;
    int length;
    bool cut;
    Unit u = unit_within(joined, avail, pattern_utf8 != 0, &length, &cut);
    if (cut) {  // still cut: all of p is held
      std::memcpy(held_ + held_size_, p + *used, more);
      held_size_ += more;
      *used += more;
      return;
    }
    step(u);
    if (u == NO_UNIT) return;
    size_t taken = static_cast<size_t>(length);
    if (taken >= held_size_) {
      *used += taken - held_size_;
      held_size_ = 0;
    } else {
      std::memmove(held_, held_ + taken, held_size_ - taken);
      held_size_ -= taken;
    }
  }
}

void LineStream::feed(const unsigned char* p, size_t n) {
  size_t i;
  feed_held(p, n, &i);
  bool utf8 = pattern_utf8 != 0;
  while (i < n && !ended_) {
    int length;
    bool cut;
    Unit u = unit_within(p + i, n - i, utf8, &length, &cut);
    if (cut) {
      held_size_ = n - i;
      std::memcpy(held_, p + i, held_size_);
      return;
    }
    step(u);
    i += static_cast<size_t>(length);
  }
}

int LineStream::finish() {
  // What is held is no whole character: before the end, its bytes stand
  // alone.
  static const unsigned char end = 0;
  size_t used;
  feed_held(&end, 1, &used);
  if (!ended_) step(NO_UNIT);
  return matched_;
}
