// Search: pattern compiler, matcher, prompt and line search.
#include "search/search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input/input.h"
#include "linestore/linestore.h"
#include "search/plain_matcher.h"
#include "support/fixture.h"

namespace {

// The compiled bytes up to and including OP_END.
std::vector<int> compiled_bytes() {
  std::vector<int> bytes;
  for (int i = 0; i < PATTERN_BYTES; i++) {
    bytes.push_back(compiled_pattern[i]);
    if (compiled_pattern[i] == OP_END) break;
  }
  return bytes;
}

int matches(const std::string& pattern, const std::string& line, int fold) {
  compile_pattern(pattern.c_str());
  return match_line(reinterpret_cast<const unsigned char*>(line.c_str()), fold);
}

std::vector<int> literals(int n) {
  std::vector<int> code;
  for (int i = 0; i < n; i++) code.insert(code.end(), {OP_CHAR, 'a'});
  return code;
}

std::vector<int> with_end(std::vector<int> code, std::vector<int> tail) {
  code.insert(code.end(), tail.begin(), tail.end());
  code.push_back(OP_END);
  return code;
}

}  // namespace

class PatternCompiler : public StoreTest {};

TEST_F(PatternCompiler, ByteCode) {
  const int R = RANGE_MARK;
  const struct {
    std::string text;
    std::vector<int> code;
    int anchored;
  } cases[] = {
      {"abc", {1, 'a', 1, 'b', 1, 'c', 14}, 0},
      {"^a.b$", {1, 'a', 2, 1, 'b', 13, 14}, 1},
      {"a*b+", {5, 'a', 9, 'b', 14}, 0},
      {".*", {6, 14}, 0},
      {".+x", {10, 1, 'x', 14}, 0},
      {"[ab]+", {11, 3, 'a', 'b', 14}, 0},
      {"[ab]*c", {7, 3, 'a', 'b', 1, 'c', 14}, 0},
      {"[^a]+", {12, 2, 'a', 14}, 0},
      {"^", {14}, 1},
      {"\\^a", {1, '^', 1, 'a', 14}, 0},
      {"\\$", {1, '$', 14}, 0},
      {"\\\\", {1, '\\', 14}, 0},
      {"\\*", {1, '*', 14}, 0},
      {"^^", {1, '^', 14}, 1},
      {"a^", {1, 'a', 1, '^', 14}, 0},
      {"[a-]x]", {3, 5, R, 'a', ']', 'x', 14}, 0},
      {"[x-b]", {3, 4, R, 'x', 'b', 14}, 0},
      {"[^a-cx]", {4, 5, R, 'a', 'c', 'x', 14}, 0},
      {"[]x]", {3, 3, ']', 'x', 14}, 0},
      {"[-x]", {3, 3, '-', 'x', 14}, 0},
      {"[^]]", {4, 2, ']', 14}, 0},
      {"[^^]", {4, 2, '^', 14}, 0},
      {"[.*+$\\[]", {3, 7, '.', '*', '+', '$', '\\', '[', 14}, 0},
      // A second "-" takes the high end of the range before it as its low.
      {"[a-m-z]", {3, 6, R, 'a', R, 'm', 'z', 14}, 0},
      {"[a-\x7f]", {3, 4, R, 'a', 127, 14}, 0},
      {"[\x01-\x7f]", {3, 4, R, 1, 127, 14}, 0},
      {"\xe9+", {9, 0xe9, 14}, 0},
      {std::string(63, 'a'), with_end(literals(63), {}), 0},
      {std::string(63, 'a') + "$", with_end(literals(63), {13}), 0},
      {std::string(62, 'a') + "[b]", with_end(literals(62), {3, 2, 'b'}), 0},
  };
  for (const auto& c : cases) {
    terminal_.bells_ = 0;
    compile_pattern(c.text.c_str());
    EXPECT_EQ(c.code, compiled_bytes()) << shown(c.text);
    EXPECT_EQ(c.anchored, pattern_anchored) << shown(c.text);
    EXPECT_EQ(0, terminal_.bells_) << shown(c.text);
  }
}

TEST_F(PatternCompiler, IllFormedRingsOnceAndLeavesEmptyPattern) {
  const struct {
    std::string text;
    int anchored;
  } cases[] = {
      {"*a", 0},
      {"+", 0},
      {"^+a", 1},
      {"^*", 1},
      {"a**", 0},
      {"a*+", 0},
      {"[ab]+*", 0},
      {"a$b", 0},
      {"$*", 0},
      {"$$", 0},
      {"ab\\", 0},
      {"[abc", 0},
      {"[^", 0},
      {"[]", 0},
      {"[a-", 0},
      {"[a-]", 0},
      {"[a\x7f]", 0},
      {"[\x7f]", 0},
      {std::string(64, 'a'), 0},
      {std::string(62, 'a') + "[ab]", 0},
      {std::string(62, 'a') + "[a-c]", 0},
      {std::string(60, 'a') + "[abcdefgh]", 0},
      {"^" + std::string(63, 'a') + "b", 1},
  };
  for (const auto& c : cases) {
    compile_pattern("xyz");  // a pattern the failure must replace
    terminal_.bells_ = 0;
    compile_pattern(c.text.c_str());
    EXPECT_EQ(OP_END, compiled_pattern[0]) << shown(c.text);
    EXPECT_EQ(1, terminal_.bells_) << shown(c.text);
    EXPECT_EQ(c.anchored, pattern_anchored) << shown(c.text);
  }
}

class PatternMatcher : public StoreTest {};

TEST_F(PatternMatcher, Lines) {
  const struct {
    std::string pattern;
    std::string line;
    int fold;
    int hit;
  } cases[] = {
      {"abc", "xxabcxx", 0, 1},
      {"abc", "xxABCxx", 0, 0},
      {"abc", "xxABCxx", 1, 1},
      {"ABC", "xxabcxx", 1, 1},  // the first-literal shortcut folds too
      {"abc", "ab", 0, 0},
      {"[A-Z]", "hello", 1, 1},
      {"[A-Z]", "hello", 0, 0},
      {"[A-Z]", "heLlo", 0, 1},
      {"[a-z]", "HELLO", 1, 1},
      {"[Z-a]", "_", 0, 1},
      {"[Z-a]", "_", 1, 0},  // folded ends z-a contain nothing
      {"\xc9", "\xc9", 1, 1},
      {"\xc9", "\xe9", 1, 0},
      {"[\xe9]", "\xe9", 0, 1},
      {"[\xe9]", "\xe9", 1, 1},
      {"[\xe9]", "\xc9", 1, 0},
      {"[a-\xe9]", "\xc0", 0, 1},  // ranges compare bytes unsigned
      {"[\xe9-a]", "b", 0, 0},
      {"[\xe9-a]", "\xf0", 0, 0},
      {"a+a", "a", 0, 0},
      {"a+a", "aa", 0, 1},
      {".+x", "x", 0, 0},
      {".+x", "ax", 0, 1},
      {"a*", "", 0, 1},
      {"x*", "abc", 0, 1},
      {"a*ab", "aaab", 0, 1},
      {"x*y", "xxxz", 0, 0},
      {"$", "abc", 0, 1},
      {"$", "", 0, 1},
      {"^$", "", 0, 1},
      {"^$", "a", 0, 0},
      {"^ $", " ", 0, 1},
      {"abc$", "xabc", 0, 1},
      {"abc$", "abcx", 0, 0},
      {"^b", "ab", 0, 0},
      {"b", "ab", 0, 1},
      {"^a*$", "aaa", 0, 1},
      {"^a*$", "aab", 0, 0},
      {"[^a]", "", 0, 0},
      {"[^a]", "b", 0, 1},
      {"[^a]", "aaa", 0, 0},
      {"[^a]*$", "aaa", 0, 1},
      {".*b", "abab", 0, 1},
      {"a.c", "ac", 0, 0},
      {"a\\.c", "abc", 0, 0},
      {"a\\.c", "a.c", 0, 1},
      {"[]x]", "]", 0, 1},
      {"[a-m-z]", "~", 0, 1},  // the chained range runs a to 127
      {"[a-\x7f]", "\x7f", 0, 1},
      {"^", "", 0, 1},
      {"^", "abc", 1, 1},
      {"a$b", "", 0, 1},  // ill-formed: the empty pattern matches all
      {"^*a", "xyz", 0, 1},
      // Leading wildcards the matcher skips keep their meaning.
      {".*x", "abx", 0, 1},
      {".*x", "", 0, 0},
      {".+x", "x", 0, 0},
      {".+x", "ax", 0, 1},
      {"..x", "ax", 0, 0},
      {"..x", "zabx", 0, 1},
      {"^..x", "abx", 0, 1},
      {"^..x", "abcx", 0, 0},
      {"^.*.x", "x", 0, 0},
      {"^.*.x", "abcx", 0, 1},
      {"^.+.+x", "abx", 0, 1},
      {"^.+.+x", "ax", 0, 0},
      {"^..", "a", 0, 0},
      {"^..", "ab", 0, 1},
      {".+", "", 0, 0},
      {".*", "", 0, 1},
      {".*$", "abc", 0, 1},
      {"^.*X", "abx", 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.hit, matches(c.pattern, c.line, c.fold))
        << shown(c.pattern) << " | " << shown(c.line) << " | " << c.fold;
}

// Verify the class walk stays inside the class body when a chained range
// leaves a range mark among its last two member bytes.
TEST_F(PatternMatcher, ClassWalkStaysInsideBody) {
  compile_pattern("[a-a-\x7f]x");
  EXPECT_EQ(1, match_line(reinterpret_cast<const unsigned char*>("ax"), 0));
  EXPECT_EQ(1, match_line(reinterpret_cast<const unsigned char*>("bx"), 0));
  EXPECT_EQ(0, match_line(reinterpret_cast<const unsigned char*>("\x05x"), 0));
}

// Patterns of many repeated items that fail on a full row, and on a line
// longer than any row.
TEST_F(PatternMatcher, ManyRepeatsAnswer) {
  std::string row(80, 'a');
  const unsigned char* line =
      reinterpret_cast<const unsigned char*>(row.c_str());
  compile_pattern(".*.*.*.*.*.*.*.*.*.*.*x");
  EXPECT_EQ(0, match_line(line, 1));
  std::string many;
  for (int i = 0; i < 39; i++) many += ".*";
  compile_pattern((many + "x").c_str());
  EXPECT_EQ(0, match_line(line, 0));
  compile_pattern("^a*a*a*a*a*a*a*a*a*a*a*a*b$");
  EXPECT_EQ(0, match_line(line, 0));
  std::string longer(400, 'a');  // longer than any row: the spare memo
  compile_pattern(".*.*.*.*.*.*.*.*.*.*.*x");
  EXPECT_EQ(
      0, match_line(reinterpret_cast<const unsigned char*>(longer.c_str()), 0));
}

TEST_F(PatternMatcher, Spans) {
  const struct {
    std::string pattern;
    std::string line;
    int fold;
    int start, end;  // -1, -1: no match
  } cases[] = {
      {"abc", "xxabcxx", 0, 2, 5},
      {"ABC", "xabc", 1, 1, 4},
      {"x", "abc", 0, -1, -1},
      // Repetitions are greedy: the walk keeps the longest run that lets
      // the rest match.
      {".*x", "axbxc", 0, 0, 4},
      {"x.*", "axbxc", 0, 1, 5},
      {"a.*b", "a1b2b3", 0, 0, 5},
      {"a[^b]*b", "xa12b3b", 0, 1, 5},
      {".*.*x", "xx", 0, 0, 2},
      {"a*ab", "aaab", 0, 0, 4},
      {"a+a", "aaa", 0, 0, 3},
      {"[A-Z]+", "abCDe", 1, 0, 5},
      // The leftmost start wins, even with an empty match.
      {"a*", "baa", 0, 0, 0},
      {"a+", "baa", 0, 1, 3},
      {"b*$", "abb", 0, 1, 3},
      {"$", "abc", 0, 3, 3},
      {"^$", "", 0, 0, 0},
      {"^a*", "aab", 0, 0, 2},
      {"^b", "ab", 0, -1, -1},
      {".+", "", 0, -1, -1},
      {"a$b", "xyz", 0, 0, 0},  // ill-formed: the empty pattern
  };
  for (const auto& c : cases) {
    compile_pattern(c.pattern.c_str());
    int start = -1, end = -1;
    int hit = match_span(reinterpret_cast<const unsigned char*>(c.line.c_str()),
                         c.fold, &start, &end);
    EXPECT_EQ(c.start >= 0, hit == 1) << shown(c.pattern) << " | " << c.line;
    if (hit != 1) continue;
    EXPECT_EQ(c.start, start) << shown(c.pattern) << " | " << c.line;
    EXPECT_EQ(c.end, end) << shown(c.pattern) << " | " << c.line;
  }
}

TEST_F(PatternMatcher, AllMatchesOfALine) {
  using Spans = std::vector<std::pair<int, int>>;
  const struct {
    const char* pattern;
    const char* line;
    Spans spans;
  } cases[] = {
      {"a", "banana", {{1, 2}, {3, 4}, {5, 6}}},
      {"an", "banana", {{1, 3}, {3, 5}}},
      {"aa", "aaaaa", {{0, 2}, {2, 4}}},
      {"q", "abc", {}},
      // An empty match moves the next search on by one.
      {"x*", "ab", {{0, 0}, {1, 1}, {2, 2}}},
      {"a*", "baac", {{0, 0}, {1, 3}, {3, 3}, {4, 4}}},
      {".*", "abc", {{0, 3}, {3, 3}}},
      // "^" and "$" keep meaning the ends of the line.
      {"^a", "aaa", {{0, 1}}},
      {"a$", "aaa", {{2, 3}}},
  };
  for (const auto& c : cases) {
    compile_pattern(c.pattern);
    MatchSpan spans[LINE_WIDTH + 1];
    int n = match_all(reinterpret_cast<const unsigned char*>(c.line), 0, spans,
                      LINE_WIDTH + 1);
    Spans found;
    for (int i = 0; i < n; i++)
      found.emplace_back(spans[i].start, spans[i].end);
    EXPECT_EQ(c.spans, found) << c.pattern << " | " << c.line;
  }
  compile_pattern("a");
  MatchSpan two[2];
  EXPECT_EQ(2, match_all(reinterpret_cast<const unsigned char*>("banana"), 0,
                         two, 2));
  EXPECT_EQ(3, two[1].start);
}

// Verify the work of a match grows with the line's length times the
// pattern's and no faster, for patterns on which a backtracking walk tries
// a number of choices that grows with a high power of the line's length.
TEST_F(PatternMatcher, WorkGrowsWithLineTimesPattern) {
  auto repeated = [](const std::string& item, int n) {
    std::string text;
    for (int i = 0; i < n; i++) text += item;
    return text;
  };
  const std::string patterns[] = {
      repeated(".*", 39) + "x",        repeated("a*", 39) + "x",
      repeated(".+", 39) + "x",        repeated("[ab]*", 16) + "x",
      "^" + repeated("a*", 12) + "b$", repeated("a*", 30) + "$",
      repeated("a*a", 20) + "b",
  };
  for (const std::string& text : patterns) {
    compile_pattern(text.c_str());
    uint64_t pattern_length = compiled_bytes().size();
    for (int length : {80, 800}) {
      std::string row(length, 'a');
      auto line = reinterpret_cast<const unsigned char*>(row.c_str());
      int start = 0, end = 0;
      uint64_t before = match_steps();
      match_line(line, 0);
      match_span(line, 0, &start, &end);
      uint64_t steps = match_steps() - before;
      EXPECT_LE(steps, 8 * (length + 1) * pattern_length)
          << text << " on " << length;
    }
  }
}

// The matcher must give the backtracking walk's answers and spans: compare
// with a plain backtracker over random well-formed patterns and lines, some
// of them longer than any row.
TEST_F(PatternMatcher, SameAnswersAsPlainBacktracking) {
  std::mt19937 random(1998);
  auto pick = [&](const char* from) {
    std::string all(from);
    return all[random() % all.size()];
  };
  auto pattern = [&] {
    std::string text = random() % 4 == 0 ? "^" : "";
    for (int items = random() % 7; items > 0; items--) {
      switch (random() % 4) {
        case 0:
          text += ".";
          break;
        case 1:
          text += std::string("[") + (random() % 3 ? "" : "^") + pick("abA]") +
                  "-" + pick("abZ") +
                  (random() % 2 ? std::string("-") + pick("ab")
                                : std::string(1, pick("bB"))) +
                  "]";
          break;
        default:
          text += pick("abAB-\xe9");
      }
      if (random() % 2) text += pick("*+");
    }
    return random() % 4 == 0 || text.empty() ? text + "$" : text;
  };
  for (int i = 0; i < 20000; i++) {
    std::string text = pattern();
    std::string line;
    for (int n = random() % (i % 50 == 0 ? 300 : 14); n > 0; n--)
      line += pick("abAB-]\xe9");
    int fold = random() % 2;
    compile_pattern(text.c_str());
    auto bytes = reinterpret_cast<const unsigned char*>(line.c_str());
    int expected = plain_matcher::line(bytes, fold, 2000000);
    if (expected < 0) continue;
    ASSERT_EQ(expected, match_line(bytes, fold))
        << shown(text) << " | " << shown(line) << " | " << fold;
    plain_matcher::Budget budget{2000000};
    int here = plain_matcher::here(bytes, compiled_pattern, fold, budget);
    if (here >= 0) {
      ASSERT_EQ(here, match_here(bytes, compiled_pattern, fold))
          << shown(text) << " | " << shown(line) << " | " << fold;
    }
    int from = static_cast<int>(random() % (line.size() + 1));
    for (int at : {0, from}) {
      int start = -1, end = -1, plain_start = -1, plain_end = -1;
      int plain = plain_matcher::span_from(bytes, at, fold, &plain_start,
                                           &plain_end, 2000000);
      if (plain < 0) continue;
      ASSERT_EQ(plain, match_span_from(bytes, at, fold, &start, &end))
          << shown(text) << " | " << shown(line) << " | " << fold << " " << at;
      if (plain == 0) continue;
      ASSERT_EQ(plain_start, start) << shown(text) << " | " << shown(line);
      ASSERT_EQ(plain_end, end) << shown(text) << " | " << shown(line);
    }
  }
  EXPECT_EQ(0, terminal_.bells_);
}

class SearchPrompt : public StoreTest {};

TEST_F(SearchPrompt, Keys) {
  const int enter = KEYCODE_ENTER, backspace = KEYCODE_BACKSPACE;
  std::vector<int> eighty(80, 'x');
  auto keys = [&](std::vector<int> head, std::vector<int> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const struct {
    const char* name;
    std::vector<int> keys;
    std::string text;      // the bytes stored, up to the final 0
    size_t left;           // keys the prompt did not read
    bool searched = true;  // false: left without a search, "old" kept
  } cases[] = {
      {"enter at once", {enter}, "", 0},
      {"typed", {'a', 'b', 'c', enter, 'z'}, "abc", 1},
      {"backspace at empty", {backspace, enter}, "\x08", 0},
      {"backspace after text", {'a', 'b', backspace, enter}, "a", 0},
      {"esc is stored", {KEYCODE_ESC, enter}, "\x1b", 0},
      {"tab is stored", {0x0F09, enter}, "\t", 0},
      {"cursor key stores 0",
       {'a', KEY_CUR_UP, 'b', enter},
       std::string("a\0b", 3),
       0},
      {"backspaces remove it",
       {'a', KEY_CUR_UP, 'b', backspace, backspace, 'c', enter},
       "ac",
       0},
      {"80 then enter", keys(eighty, {enter}), std::string(80, 'x'), 0},
      {"80 then backspace", keys(eighty, {backspace, enter}),
       std::string(80, 'x'), 1},
      {"80 then a key", keys(eighty, {'y', enter}), std::string(80, 'x'), 1},
      {"ctrl-c leaves", {'a', 0x2E03, 'z'}, "old", 1, false},
      {"ctrl-g leaves", {'a', 'b', 0x2207}, "old", 0, false},
      {"ctrl-c at once", {KEY_CTRL_C, enter}, "old", 1, false},
  };
  for (const auto& c : cases) {
    terminal_ = MemoryTerminal();
    for (int k : c.keys) terminal_.push_key(k);
    std::strcpy(search_text, "old");
    EXPECT_EQ(c.searched, search_prompt()) << c.name;
    EXPECT_EQ(c.text, std::string(search_text, c.text.size())) << c.name;
    EXPECT_EQ(0, search_text[c.text.size()]) << c.name;
    EXPECT_EQ(c.left, terminal_.keys_left()) << c.name;
  }
}

TEST_F(SearchPrompt, ShowsTextBeforeEachKey) {
  terminal_.type("ab\n");
  search_prompt();
  const std::vector<std::string>& shown_rows = terminal_.status_history();
  ASSERT_EQ(3u, shown_rows.size());
  EXPECT_EQ(" search for: ><", shown_rows[0].substr(0, 15));
  EXPECT_EQ(" search for: >a<", shown_rows[1].substr(0, 16));
  EXPECT_EQ(" search for: >ab<", shown_rows[2].substr(0, 17));
}

class SearchLines : public StoreTest {};

TEST_F(SearchLines, Results) {
  const std::string numbers = numbered_lines(20);  // line k holds k + 1
  const std::string long_line = std::string(80, 'x') + "yz\n";
  const struct {
    std::string file;
    bool forward;
    int32_t from;
    std::string text;
    int fold;
    int32_t found;
  } cases[] = {
      {numbers, true, 0, "5", 1, 4},
      {numbers, true, 5, "5", 1, 14},
      {numbers, true, 1, "1", 1, 9},
      {numbers, true, 15, "^5$", 1, -1},
      {numbers, true, 20, "^$", 1, -1},  // the last line is a single space
      {numbers, true, 20, "^ $", 1, 20},
      {numbers, false, 19, "^1", 1, 18},
      {numbers, false, 3, "^9", 1, -1},
      {numbers, false, 8, "^9$", 1, 8},
      {numbers, false, -1, "1", 1, -1},
      {numbers, true, 5, "", 1, 4},
      {numbers, true, 0, "", 1, 0},
      {numbers, false, 5, "", 1, 4},
      {numbers, false, 0, "", 1, 0},
      {numbers, true, 5, "[abc", 1, 5},
      {numbers, false, 5, "[abc", 1, 5},
      {"one\nHELLO\n", true, 0, "hello", 1, 1},
      {"one\nHELLO\n", true, 0, "hello", 0, -1},
      {"abc  \nx\n", true, 0, "abc$", 1, 0},
      {std::string("0123456789\0abc", 14), true, 0, "abc", 1, -1},
      {std::string("0123456789\0abc", 14), true, 0, "9$", 1, 0},
      {long_line, true, 0, "^y", 1, 1},
      {long_line, true, 0, "x$", 1, 0},
      {"a\tb\n", true, 0, "a\tb", 1, -1},
      {"a\tb\n", true, 0, "^a  *b$", 1, 0},
  };
  for (const auto& c : cases) {
    open(c.file);
    ignore_case = c.fold;
    int32_t found = c.forward ? search_forward(c.from, c.text.c_str())
                              : search_backward(c.from, c.text.c_str());
    EXPECT_EQ(c.found, found)
        << shown(c.file) << " | " << c.forward << " " << c.from << " "
        << shown(c.text) << " " << c.fold;
  }
}

TEST_F(SearchLines, Messages) {
  const struct {
    bool forward;
    const char* text;
    const char* status;  // what the status row begins with afterwards
  } cases[] = {
      {true, "4", " searching \\/ for >4<"},
      {false, "4", " searching /\\ for >4<"},
      {true, "", "      "},
      {false, "", "      "},
  };
  for (const auto& c : cases) {
    open(numbered_lines(5));
    lookup_line(0);
    clear_row(status_row);
    if (c.forward)
      search_forward(2, c.text);
    else
      search_backward(2, c.text);
    EXPECT_EQ(c.status, MemoryTerminal::live_row_text(status_row)
                            .substr(0, std::string(c.status).size()))
        << c.forward << " " << c.text;
  }
}

TEST_F(SearchLines, IllFormedTextRingsOnce) {
  open(numbered_lines(10));
  EXPECT_EQ(5, search_forward(5, "[abc"));
  EXPECT_EQ(1, terminal_.bells_);
}

TEST_F(SearchLines, PastLastLineReadsNothing) {
  open(numbered_lines(5));
  lookup_line(0);  // meets the end: last_line is 5
  int32_t clock = lru_clock;
  EXPECT_EQ(-1, search_forward(6, "1"));
  EXPECT_EQ(clock, lru_clock);
  EXPECT_EQ(" searching \\/ for >1<",
            MemoryTerminal::live_row_text(status_row).substr(0, 21));
}

// A search lays out the block it starts in and after that only the
// blocks whose bytes may hold a match: lines 401-800 never hold "900".
TEST_F(SearchLines, IntoUnreadBlocksLaysOutOnlyThoseThatMayMatch) {
  open(numbered_lines(1000));
  EXPECT_EQ(899, search_forward(1, "^900$"));
  const std::vector<std::string>& painted = terminal_.painted_status();
  auto seen = [&](const std::string& text) {
    for (const std::string& row : painted)
      if (row.compare(0, text.size(), text) == 0) return true;
    return false;
  };
  EXPECT_TRUE(seen(" searching \\/ for >^900$<"));
  EXPECT_TRUE(seen(" loading buffer 0 starting line 0"));
  EXPECT_FALSE(seen(" loading buffer 1 starting line 400"));
  EXPECT_EQ(" loading buffer 1 starting line 800",
            MemoryTerminal::live_row_text(status_row).substr(0, 35));
}

// The search that passes over blocks gives the plain walk's result for
// any file, pattern, start and direction: files of a few blocks made of
// the pattern's bytes, CRs, tabs, form feeds, 0 bytes and lines long
// enough to wrap, read in pieces smaller than a block and larger, with the
// end of the file known beforehand and not.
TEST_F(SearchLines, PassingOverBlocksGivesThePlainResults) {
  std::mt19937 random(19980802);
  const std::string bytes("abAB \t\r\n\n\n\n\f\0", 13);
  const std::string pattern_bytes = "abAB.*^$[]+ ";
  const size_t reads[] = {16, 700, SEARCH_READ_BYTES};
  for (int round = 0; round < 24; round++) {
    std::string file;
    for (int n = 400 + random() % 4000; n > 0; n--) {
      bool long_run = random() % 200 == 0;
      file += long_run ? std::string(80 + random() % 200, 'a')
                       : std::string(1, bytes[random() % bytes.size()]);
    }
    std::string text;
    for (int n = 1 + random() % 4; n > 0; n--)
      text += pattern_bytes[random() % pattern_bytes.size()];
    open(file);
    lookup_line(LAST_LINE_PENDING);
    const int64_t last = last_line;
    const int64_t starts[] = {0, 1, 399, 400, 401, last / 2, last, last + 3};
    set_search_read_bytes(reads[round % 3]);
    ignore_case = round % 2;
    for (int64_t from : starts) {
      if (round % 4 >= 2) reset_line_store();
      int64_t plain = search_forward_by_rows(from, text.c_str());
      if (round % 4 >= 2) reset_line_store();
      EXPECT_EQ(plain, search_forward(from, text.c_str()))
          << shown(text) << " forward from " << from << " | " << shown(file);
      plain = search_backward_by_rows(from, text.c_str());
      EXPECT_EQ(plain, search_backward(from, text.c_str()))
          << shown(text) << " backward from " << from << " | " << shown(file);
    }
  }
  set_search_read_bytes(SEARCH_READ_BYTES);
}

// Ctrl-C stops a search where it is, with -1, whether the search's own
// poll between blocks reads it (every block in memory: no load polls) or
// the poll of a load the search caused; the file is not started over.
// Ctrl-Z still abandons the load. Without a key the same search finds
// its line.
TEST_F(SearchLines, CtrlCStopsTheSearchCtrlZStartsOver) {
  const std::string file = numbered_lines(8000);  // 21 blocks
  const struct {
    const char* what;
    int key;
    bool forward;
    bool in_memory;
    int late;  // polls that do not see the key yet
  } cases[] = {
      {"during the first load", KEY_CTRL_C, true, false, 0},
      {"during a later load", KEY_CTRL_C, true, false, 3},
      {"between blocks in memory", KEY_CTRL_C, true, true, 3},
      {"backward between blocks in memory", KEY_CTRL_C, false, true, 3},
      {"Ctrl-Z between blocks in memory", KEY_CTRL_Z, true, true, 3},
  };
  for (const auto& c : cases) {
    open(file);
    if (c.in_memory)
      for (int64_t line = 0; line <= 8000; line += BUFFER_LINES)
        lookup_line(line);
    // No literal: no block can be passed over.
    const char* text = c.forward ? "^[8-8][0-0][0-0][0-0]$" : "^[1]$";
    auto search = [&] {
      return c.forward ? search_forward(0, text) : search_backward(8000, text);
    };
    terminal_.push_typeahead(c.key, c.late);
    if (c.key == KEY_CTRL_Z) {
      EXPECT_THROW(search(), LoadAbort) << c.what;
    } else {
      EXPECT_EQ(-1, search()) << c.what;
    }
    EXPECT_EQ(0u, terminal_.keys_left()) << c.what;
    EXPECT_FALSE(search_is_running()) << c.what;
    EXPECT_EQ(c.forward ? 7999 : 0, search()) << c.what;
  }
}

// Numbered lines 1..n with `needle` in place of the number of line `at`
// (counted from 0): every block but the needle's holds digits only, so the
// prefilter rules it out.
std::string lines_with_needle(int n, int at, const std::string& needle) {
  std::string text;
  for (int i = 1; i <= n; i++)
    text += (i == at + 1 ? needle : std::to_string(i)) + "\n";
  return text;
}

// A needle among blocks the prefilter rules out is found in both
// directions, whether the blocks are known yet or not: a walk that passes
// over one block too many after a ruled-out block misses the needle in
// the block after it.
TEST_F(SearchLines, NeedleAmongRuledOutBlocks) {
  const struct {
    int needle;
    bool forward;
    int64_t from;
    int64_t found;
  } cases[] = {
      {500, false, 1599, 500},   {900, false, 1599, 900},
      {1300, false, 1599, 1300}, {100, false, 1599, 100},
      {500, true, 1, 500},       {900, true, 1, 900},
      {1100, true, 1, 1100},     {1500, true, 1, 1500},
      {1500, true, 401, 1500},   {100, false, 1199, 100},
  };
  for (const auto& c : cases) {
    for (bool known : {false, true}) {
      open(lines_with_needle(1600, c.needle, "zebra"));
      if (known) lookup_line(LAST_LINE_PENDING);
      ignore_case = 0;
      int64_t found = c.forward ? search_forward(c.from, "zebra")
                                : search_backward(c.from, "zebra");
      EXPECT_EQ(c.found, found)
          << "needle " << c.needle << (c.forward ? " forward" : " backward")
          << " from " << c.from << (known ? ", blocks known" : "");
    }
  }
  ignore_case = 1;
}

// A search to the last line of a file whose blocks are not known yet reads
// each byte once: the count ahead looks for the literal in the bytes it
// counts, and only the blocks that may hold it are read again, to be laid
// out. A search that read the blocks for the prefilter after counting them
// reads the file twice; one whose count ahead threw away what its workers
// had read ahead when it stopped reads some MB again at every stop. So does
// a search of a log in SGR colours, in rows of cells, whose lines the look
// rules out by the text they show.
TEST_F(SearchLines, ReadsEachByteOnceToTheLastLine) {
  // Lines of one length, so that the count ahead stops now and then
  // before the end: at 16 MB.
  const int32_t saved_colour = colour_mode;
  for (bool coloured : {false, true}) {
    colour_mode = coloured;
    set_row_layout(LINE_WIDTH, false, coloured);
    const std::string line = coloured ? "\x1b[32mxxxx\x1b[0m xxxxxxxxxx\n"
                                      : std::string(19, 'x') + "\n";
    for (int lines : {20000, 1200000}) {  // counted alone, and on the workers
      std::string file;
      file.reserve(static_cast<size_t>(lines) * line.size());
      for (int i = 1; i < lines; i++) file += line;
      file += "zebra-quartz-4711\n";
      open(file);
      ignore_case = 0;
      int64_t before = input_bytes_read();
      EXPECT_EQ(lines - 1, search_forward(1, "zebra-quartz-4711")) << lines;
      int64_t read = input_bytes_read() - before;
      EXPECT_GE(read, static_cast<int64_t>(file.size())) << lines;
      EXPECT_LE(read, static_cast<int64_t>(file.size()) + (64 << 10))
          << lines << (coloured ? ", coloured" : "");
      ignore_case = 1;
    }
  }
  colour_mode = saved_colour;
  set_row_layout(LINE_WIDTH, false, false);
}

// The literal looked for in the pass of the count is found where it lies
// across the edge of two parts read by different threads, with CRs between
// its bytes, and in a line longer than the stretch put together at an edge:
// every needle is found as the plain walk finds it.
TEST_F(SearchLines, NeedlesAcrossThePartsOfTheCount) {
  constexpr size_t PART = size_t{128} << 10;
  std::string file;
  while (file.size() < (size_t{7} << 20)) file += std::string(50, 'a') + "\n";
  const std::string needles[] = {"zebra", "ze\r\r\rbra"};
  std::vector<size_t> edges;
  for (size_t k = 3; k * PART < file.size(); k += 5) edges.push_back(k * PART);
  for (size_t i = 0; i < edges.size(); i++) {
    const std::string& needle = needles[i % 2];
    file.replace(edges[i] - 2, needle.size(), needle);
  }
  // A line of 100 kB across an edge, the needle at its end.
  size_t edge = 46 * PART;
  std::string long_line = std::string(100 << 10, 'b') + "zebra";
  file.replace(edge - (90 << 10), long_line.size(), long_line);
  open(file);
  ignore_case = 0;
  std::vector<int64_t> plain;
  for (int64_t at = search_forward_by_rows(1, "zebra"); at >= 0;
       at = search_forward_by_rows(at + 1, "zebra"))
    plain.push_back(at);
  ASSERT_EQ(edges.size() + 1, plain.size());
  for (size_t i = 0; i < plain.size(); i++) {
    reset_line_store();  // the blocks after the start are not known
    EXPECT_EQ(plain[i], search_forward(i == 0 ? 1 : plain[i - 1] + 1, "zebra"))
        << "needle " << i;
  }
  ignore_case = 1;
}

// Ctrl-C stops a search for a literal that the prefilter rules out block
// after block, where no row is matched and no block is laid out: the
// search's own poll reads it (the blocks known), or the poll of the count
// ahead. The blocks the search starts and ends in are in memory (where
// the blocks are known), and the poll after the first rows does not see
// the key yet, so only the polls over the ruled-out blocks can.
TEST_F(SearchLines, CtrlCStopsASearchOverRuledOutBlocks) {
  constexpr int LINES = 40000;  // 100 blocks
  for (bool known : {false, true}) {
    for (bool forward : {true, false}) {
      const int needle = forward ? LINES - 10 : 10;
      open(lines_with_needle(LINES, needle, "zebra"));
      if (known || !forward) lookup_line(LAST_LINE_PENDING);
      if (known) lookup_line(needle);
      lookup_line(forward ? 1 : LINES - 1);
      auto search = [&] {
        return forward ? search_forward(1, "zebra")
                       : search_backward(LINES - 1, "zebra");
      };
      terminal_.push_typeahead(KEY_CTRL_C, 1);
      const std::string what = std::string(forward ? "forward" : "backward") +
                               (known ? ", blocks known" : "");
      EXPECT_EQ(-1, search()) << what;
      EXPECT_EQ(0u, terminal_.keys_left()) << what;
      EXPECT_FALSE(search_is_running()) << what;
      EXPECT_EQ(needle, search()) << what;
    }
  }
}

TEST_F(SearchLines, CtrlZAbandonsAtTheNextLoad) {
  open(numbered_lines(1000));
  lookup_line(0);
  terminal_.push_typeahead(KEY_CTRL_Z);
  EXPECT_THROW(search_forward(0, "^900$"), LoadAbort);
  EXPECT_EQ(0u, terminal_.keys_left());
}

// A block table that can grow no further: past the lines it reaches, every
// row is the too-big text, and a search that fails there gives up at once
// instead of walking the identical rows.
class TooBigSearchTest : public StoreTest {};

TEST_F(TooBigSearchTest, FailingSearchesStopAtTheTooBigText) {
  constexpr int64_t REACHABLE_LINES = 4095 * BUFFER_LINES;
  open(std::string(REACHABLE_LINES + 10, '\n'));
  global_table.set_limit(4096);
  EXPECT_EQ(-1, search_forward(REACHABLE_LINES - 5, "x"));
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(REACHABLE_LINES, search_forward(REACHABLE_LINES - 5, "big"));
  EXPECT_EQ(LAST_LINE_PENDING - 3,
            search_backward(LAST_LINE_PENDING - 3, "big"));
  EXPECT_EQ(REACHABLE_LINES - 1, search_backward(LAST_LINE_PENDING - 3, "^ $"));
}

// The bytes of a row that the matches shown cover: every match as
// match_all finds it in the row's search text, nothing for empty matches,
// and nothing at all once search_text has changed, even back again.
TEST(MatchMarks, BytesOfEveryMatchUntilTheTextChanges) {
  const struct {
    const char* text;
    int fold;
    std::string row;
    const char* marks;  // '^' under each marked byte
  } cases[] = {
      {"ab", 0, "xabyab", " ^^ ^^"},
      {"AB", 1, "xabyAb", " ^^ ^^"},
      {"AB", 0, "xabyAB", "    ^^"},
      {"^ab", 0, "abab", "^^"},
      {"b*", 0, "abba", " ^^"},
      {"a.*b", 0, "aXbYb", "^^^^^"},
      {"c$", 0, "abc", "  ^"},
      {" $", 0, "ab ", ""},
      {"x", 0, std::string("abc\0x", 5), ""},
      {"^", 0, "abc", ""},
  };
  for (const auto& c : cases) {
    std::string row = c.row + std::string(LINE_WIDTH - c.row.size(), ' ');
    auto row_bytes = reinterpret_cast<const unsigned char*>(row.data());
    ASSERT_TRUE(compile_pattern(c.text));
    show_matches_of(c.text, c.fold);
    std::snprintf(search_text, sizeof search_text, "%s", c.text);
    bool marks[LINE_WIDTH];
    int marked = match_marks(row_bytes, marks);
    std::string expected = std::string(c.marks) +
                           std::string(LINE_WIDTH - std::strlen(c.marks), ' ');
    std::string seen;
    for (bool m : marks) seen += m ? '^' : ' ';
    EXPECT_EQ(expected, seen) << c.text << " | " << shown(c.row);
    EXPECT_EQ(static_cast<int>(std::count(seen.begin(), seen.end(), '^')),
              marked)
        << c.text;
    search_text[0] = 0;
    EXPECT_EQ(0, match_marks(row_bytes, marks)) << c.text;
    std::snprintf(search_text, sizeof search_text, "%s", c.text);
    EXPECT_EQ(0, match_marks(row_bytes, marks)) << c.text;
  }
}
