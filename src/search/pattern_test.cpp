// Search: the backslash operators, UTF-8 characters and case folding, held
// against explicit answers and against std::regex.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search/pattern_code.h"
#include "search/regex_oracle.h"
#include "search/search.h"
#include "support/fixture.h"

namespace {

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.c_str());
}

// Restores the settings a test changes.
class PatternTest : public StoreTest {
 protected:
  void TearDown() override {
    utf8_mode = saved_utf8_;
    StoreTest::TearDown();
  }
  int saved_utf8_ = utf8_mode;
};

// What a case expects: no match (-1), or the span of the first match.
struct Expected {
  int start = -1, end = -1;
};

// The oracle's answer for the same pattern, when it has one to give: -2 for
// a pattern it cannot judge (ill-formed for it), else 0 or 1 with the span.
int oracle(const std::string& text, const std::string& line, bool utf8,
           bool fold, int from, int* start, int* end, bool* empty_loop) {
  auto t = regex_oracle::translate(text, utf8, fold);
  if (!t) return -2;
  *empty_loop = t->empty_loop;
  return regex_oracle::search(*t, line, from, utf8, fold, start, end);
}

// The answer of a LineStream fed `line` in the pieces that `cuts` (in
// order) make.
int streamed(const std::string& line, int fold,
             const std::vector<size_t>& cuts) {
  LineStream stream(fold);
  size_t from = 0;
  for (size_t cut : cuts) {
    stream.feed(bytes_of(line) + from, cut - from);
    from = cut;
  }
  stream.feed(bytes_of(line) + from, line.size() - from);
  return stream.finish();
}

}  // namespace

// A line given to the matcher in pieces gets match_line's answer for the
// whole, wherever it is cut: anchors on a later piece, a match or a word
// edge across the cut, a UTF-8 character cut in two, a 0 byte ending the
// line, a start passed over.
TEST_F(PatternTest, LineInPiecesMatchesAsWhole) {
  const std::string long_a(300, 'a');
  const struct {
    const char* text;
    std::string line;
    int utf8, fold;
  } cases[] = {
      {"^ab", "xab", 0, 0},
      {"^ab", "abx", 0, 0},
      {"ab$", "abx", 0, 0},
      {"ab$", "xab", 0, 0},
      {"b.*c$", "abxxc", 0, 0},
      {"zz", long_a + "zz" + long_a, 0, 0},
      {"zz", long_a + "z" + long_a + "z", 0, 0},
      {"\\bab\\b", "xab ab", 0, 0},
      {"\\bab\\b", "xabab", 0, 0},
      {"\\<b", "ab b", 0, 0},
      {"a\\{3\\}b", "aab aaab", 0, 0},
      {"\\(ab\\|cd\\)\\{2\\}$", "abcdab", 0, 0},
      {"x*", "", 0, 0},
      {"^$", "", 0, 0},
      {"cd", std::string("ab\0cd", 5), 0, 0},
      {"\xc3\xa9.", "x\xc3\xa9\xce\xb1", 1, 0},
      {"^.$", "\xe6\x9d\xb1", 1, 0},
      {"^...$", "\xe6\x9d\xb1", 1, 0},
      {"^...$", "\xe6\x9d\xb1", 0, 0},
      {"\xce\xb1\xce\xb2", "x\xce\x91\xce\x92", 1, 1},
      {"a.$", "a\xe2\x82", 1, 0},
      {"a..$", "a\xe2\x82", 1, 0},
      {"\\w\\+$", "\xce\xb1\xce\xb2", 1, 0},
      {"ERROR\\|WARN", "xxWARxNxxWARN", 0, 1},
  };
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    std::string row = c.text + std::string(" | ") + shown(c.line) +
                      (c.utf8 ? " utf8" : "") + (c.fold ? " fold" : "");
    ASSERT_TRUE(compile_pattern(c.text)) << row;
    int whole = match_line(bytes_of(c.line), c.fold);
    EXPECT_EQ(whole, streamed(c.line, c.fold, {})) << row;
    std::vector<size_t> every;
    for (size_t cut = 0; cut <= c.line.size(); cut++) {
      EXPECT_EQ(whole, streamed(c.line, c.fold, {cut}))
          << row << " cut " << cut;
      every.push_back(cut);
    }
    EXPECT_EQ(whole, streamed(c.line, c.fold, every)) << row << " bytes";
  }
}

// The tricky cases, with the first match each gives; every one also as
// std::regex finds it.
TEST_F(PatternTest, TrickyCases) {
  const struct {
    const char* text;
    std::string line;
    int utf8, fold;
    Expected match;
  } cases[] = {
      // Alternatives, empty ones included; the earlier one is preferred.
      {"ERROR\\|WARN", "a WARN b", 0, 0, {2, 6}},
      {"ERROR\\|WARN", "a warn b", 0, 0, {}},
      {"ERROR\\|WARN", "a warn b", 0, 1, {2, 6}},
      {"a\\|ab", "ab", 0, 0, {0, 1}},
      {"ab\\|a", "ab", 0, 0, {0, 2}},
      {"x\\|", "abx", 0, 0, {0, 0}},
      {"\\|x", "x", 0, 0, {0, 0}},
      {"a\\(\\|b\\)c", "ac abc", 0, 0, {0, 2}},
      {"a\\(\\|b\\)c", "abc", 0, 0, {0, 3}},
      {"\\(\\)", "", 0, 0, {0, 0}},
      // Nested groups and their repetitions.
      {"\\(a\\(bc\\)*\\)+d", "xabcbcad", 0, 0, {1, 8}},
      {"\\(\\(a\\|b\\)\\(c\\|d\\)\\)\\{2\\}", "acbdx", 0, 0, {0, 4}},
      {"\\(ab\\)\\?c", "abc", 0, 0, {0, 3}},
      {"\\(ab\\)\\?c", "ac", 0, 0, {1, 2}},
      {"x\\(a\\|b\\)*y", "xababbay", 0, 0, {0, 8}},
      // Counts at their limits.
      {"a\\{0\\}b", "aab", 0, 0, {2, 3}},
      {"a\\{2\\}", "a", 0, 0, {}},
      {"a\\{2\\}", "aaa", 0, 0, {0, 2}},
      {"a\\{2,\\}", "aaaa", 0, 0, {0, 4}},
      {"a\\{,2\\}b", "aaab", 0, 0, {1, 4}},
      {"a\\{1,3\\}", "aaaaa", 0, 0, {0, 3}},
      {"a\\{3,3\\}", "aa", 0, 0, {}},
      {"^a\\{80\\}$", std::string(80, 'a'), 0, 0, {0, 80}},
      {"^a\\{81\\}", std::string(80, 'a'), 0, 0, {}},
      {"a\\{255\\}", std::string(255, 'a'), 0, 0, {0, 255}},
      {"[0-9]\\{2\\}:[0-9]\\{2\\}", "at 12:34:56", 0, 0, {3, 8}},
      // Anchors inside groups and alternatives.
      {"\\(^a\\|b\\)c", "bc", 0, 0, {0, 2}},
      {"\\(^a\\|b\\)c", "xac", 0, 0, {}},
      {"\\(^a\\|b\\)c", "ac", 0, 0, {0, 2}},
      {"^a\\|b", "xb", 0, 0, {1, 2}},
      {"^a\\|b", "xa", 0, 0, {}},
      {"\\(a$\\)", "ba", 0, 0, {1, 2}},
      {"\\(a$\\|b\\)x", "bx", 0, 0, {0, 2}},
      {"a$\\|^b", "ab", 0, 0, {}},
      {"x^", "x^", 0, 0, {0, 2}},
      {"\\(x\\)^", "x^", 0, 0, {0, 2}},
      // Word edges, at the edges of the row too.
      {"\\bfoo", "foo bar", 0, 0, {0, 3}},
      {"bar\\b", "foo bar", 0, 0, {4, 7}},
      {"\\bo", "foo", 0, 0, {}},
      {"\\<b", "ab b", 0, 0, {3, 4}},
      {"a\\>", "aa a", 0, 0, {1, 2}},
      {"\\<", "  ", 0, 0, {}},
      {"\\b", "", 0, 0, {}},
      {"\\b", "x", 0, 0, {0, 0}},
      {"\\w+@\\w+", "mail bob@example.org now", 0, 0, {5, 16}},
      {"\\w\\+", "a+ b", 0, 0, {0, 2}},
      {"\\W+", "ab, cd", 0, 0, {2, 4}},
      {"\\s\\S", "a  b", 0, 0, {2, 4}},
      {"\\d+\\D", "x 1234y", 0, 0, {2, 7}},
      {"[\\w]", "w", 0, 0, {0, 1}},
      // Escapes that stay what they were.
      {"\\.\\*", "a.*", 0, 0, {1, 3}},
      {"a|b", "a|b", 0, 0, {0, 3}},
      {"(a)", "(a)", 0, 0, {0, 3}},
      {"a?", "a?", 0, 0, {0, 2}},
      {"a{2}", "a{2}", 0, 0, {0, 4}},
      {"a\\}", "a}", 0, 0, {0, 2}},
      // UTF-8: whole characters, classes over code points, folding.
      {"a.b",
       "a\xc3\xa9"
       "b",
       1,
       0,
       {0, 4}},
      {"a.b",
       "a\xc3\xa9"
       "b",
       0,
       0,
       {}},
      {"a..b",
       "a\xc3\xa9"
       "b",
       0,
       0,
       {0, 4}},
      {"[\xce\xb1-\xcf\x89]+",
       "x \xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82",
       1,
       0,
       {2, 4}},
      {"[^a]", "\xc3\xa9", 1, 0, {0, 2}},
      {"\xc3\xa9*x", "\xc3\xa9\xc3\xa9x", 1, 0, {0, 5}},
      {"\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82",
       "\xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3",
       1,
       1,
       {0, 10}},
      {"\xcf\x83", "\xcf\x82", 1, 1, {0, 2}},
      {"\xd0\xbc\xd0\xb8\xd1\x80", "\xd0\x9c\xd0\x98\xd0\xa0", 1, 1, {0, 6}},
      {"\xd0\xbc\xd0\xb8\xd1\x80", "\xd0\x9c\xd0\x98\xd0\xa0", 1, 0, {}},
      {"stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E",
       1,
       1,
       {0, 7}},
      {"k", "\xe2\x84\xaa", 1, 1, {0, 3}},
      {"\xc3\xa9", "\xc3\x89", 0, 1, {}},
      {"[\xd0\x90-\xd0\xaf]", "\xd0\xb6", 1, 1, {0, 2}},
      {"\\w+", "\xce\xb1\xce\xb2 x", 1, 0, {0, 4}},
      {"\\w+", "\xce\xb1\xce\xb2 x", 0, 0, {5, 6}},
      {"\\b\xce\xb2", "\xce\xb1\xce\xb2 \xce\xb2", 1, 0, {5, 7}},
      {".", "\xff", 1, 0, {0, 1}},
      {"\xff", "a\xff", 1, 0, {1, 2}},
      {"\xe9", "\xe9\x80\x80", 1, 0, {}},
      {"\xe9", "\xe9\x80\x80", 0, 0, {0, 1}},
      {"Ab C", "xaB c", 0, 1, {1, 5}},
      {"a.", "a\xe2\x82", 1, 0, {0, 2}},
  };
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    std::string row = c.text + std::string(" | ") + shown(c.line) +
                      (c.utf8 ? " utf8" : "") + (c.fold ? " fold" : "");
    ASSERT_TRUE(compile_pattern(c.text)) << row;
    int start = -1, end = -1;
    int hit = match_span(bytes_of(c.line), c.fold, &start, &end);
    EXPECT_EQ(c.match.start >= 0, match_line(bytes_of(c.line), c.fold)) << row;
    EXPECT_EQ(c.match.start >= 0, hit) << row;
    if (hit) {
      EXPECT_EQ(c.match.start, start) << row;
      EXPECT_EQ(c.match.end, end) << row;
    }
    bool empty_loop = false;
    int o_start = -1, o_end = -1;
    int o = oracle(c.text, c.line, c.utf8, c.fold, 0, &o_start, &o_end,
                   &empty_loop);
    ASSERT_NE(-2, o) << row;
    EXPECT_EQ(o, hit) << "std::regex differs: " << row;
    if (o == 1 && hit && !empty_loop) {
      EXPECT_EQ(o_start, start) << "std::regex differs: " << row;
      EXPECT_EQ(o_end, end) << "std::regex differs: " << row;
    }
  }
}

// Texts the backslash operators make ill-formed: the bell, the empty
// pattern.
TEST_F(PatternTest, IllFormedOperators) {
  const char* cases[] = {
      "\\(a",
      "a\\)",
      "\\)",
      "\\(a\\|b",
      "\\?",
      "a**",
      "a*\\?",
      "a\\?*",
      "\\(a\\)*+",
      "a\\{",
      "a\\{2",
      "a\\{2\\}\\?",
      "a\\{x\\}",
      "a\\{3,2\\}",
      "a\\{256\\}",
      "\\{2\\}",
      "\\|*",
      "\\(*a\\)",
      "\\b*",
      "^*",
      "a$b\\|c",
      "\\($a\\)",
      "\\(\\(\\(a\\{255\\}\\)\\{255\\}\\)\\)",
  };
  for (const char* text : cases) {
    compile_pattern("xyz");
    terminal_.bells_ = 0;
    EXPECT_FALSE(compile_pattern(text)) << text;
    EXPECT_EQ(OP_END, compiled_pattern[0]) << text;
    EXPECT_EQ(1, terminal_.bells_) << text;
    bool empty_loop;
    int s, e;
    if (std::string(text).find("255") == std::string::npos) {
      EXPECT_EQ(-2, oracle(text, "", false, false, 0, &s, &e, &empty_loop))
          << "std::regex takes " << text;
    }
  }
}

// The byte code of the new items, as search.h lays it out.
TEST_F(PatternTest, ByteCode) {
  const int R = RANGE_MARK;
  const struct {
    const char* text;
    int utf8;
    std::vector<int> code;
    int anchored;
  } cases[] = {
      {"a\\|b", 0, {OP_CHAR, 'a', OP_ALT, OP_CHAR, 'b', OP_END}, 0},
      {"^a\\|b", 0, {OP_BOL, OP_CHAR, 'a', OP_ALT, OP_CHAR, 'b', OP_END}, 0},
      {"^\\(a\\|b\\)",
       0,
       {OP_OPEN, OP_CHAR, 'a', OP_ALT, OP_CHAR, 'b', OP_CLOSE, 1, 1, OP_END},
       1},
      {"\\(ab\\)*",
       0,
       {OP_OPEN, OP_CHAR, 'a', OP_CHAR, 'b', OP_CLOSE_MORE, 0, OP_END},
       0},
      {"a\\?", 0, {OP_OPEN, OP_CHAR, 'a', OP_CLOSE, 0, 1, OP_END}, 0},
      {"[x]\\{2,5\\}",
       0,
       {OP_OPEN, OP_CLASS, 2, 'x', OP_CLOSE, 2, 5, OP_END},
       0},
      {"a\\{3,\\}", 0, {OP_OPEN, OP_CHAR, 'a', OP_CLOSE_MORE, 3, OP_END}, 0},
      {"\\w\\D",
       0,
       {OP_CLASS, 4, R, 0, CLASS_WORD, OP_NCLASS, 4, R, '0', '9', OP_END},
       0},
      {"\\b\\<\\>", 0, {OP_WORD_EDGE, OP_WORD_START, OP_WORD_END, OP_END}, 0},
      {"\\(^x$\\)",
       0,
       {OP_OPEN, OP_BOL, OP_CHAR, 'x', OP_EOL, OP_CLOSE, 1, 1, OP_END},
       0},
      {"\xce\xb1+", 1, {OP_CHAR_PLUS, 0xce, 0xb1, OP_END}, 0},
      {"\xce\xb1+", 0, {OP_CHAR, 0xce, OP_CHAR_PLUS, 0xb1, OP_END}, 0},
      {"[\xce\xb1-\xcf\x89]",
       1,
       {OP_CLASS, 6, R, 0xce, 0xb1, 0xcf, 0x89, OP_END},
       0},
  };
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    terminal_.bells_ = 0;
    ASSERT_TRUE(compile_pattern(c.text)) << shown(c.text);
    std::vector<int> code;
    for (int i = 0; i < PATTERN_BYTES; i += item_size(compiled_pattern + i)) {
      for (int k = 0; k < item_size(compiled_pattern + i); k++)
        code.push_back(compiled_pattern[i + k]);
      if (compiled_pattern[i] == OP_END) break;
    }
    EXPECT_EQ(c.code, code) << shown(c.text);
    EXPECT_EQ(c.anchored, pattern_anchored) << shown(c.text);
    EXPECT_EQ(c.utf8, pattern_utf8) << shown(c.text);
  }
}

// Simple case folding of the three scripts, and what it leaves alone.
TEST_F(PatternTest, FoldTable) {
  const struct {
    Unit from, to;
  } cases[] = {
      {'A', 'a'},       {'z', 'z'},       {0xC9, 0xE9},
      {0xE9, 0xE9},     {0x178, 0xFF},    {0x17F, 's'},
      {0x1E9E, 0xDF},   {0xDF, 0xDF},     {0x391, 0x3B1},
      {0x3A3, 0x3C3},   {0x3C2, 0x3C3},   {0x386, 0x3AC},
      {0x3F4, 0x3B8},   {0x1F08, 0x1F00}, {0x1F88, 0x1F80},
      {0x410, 0x430},   {0x42F, 0x44F},   {0x401, 0x451},
      {0x460, 0x461},   {0x212A, 'k'},    {0x2126, 0x3C9},
      {0xB5, 0x3BC},    {0x130, 0x130},   {0x131, 0x131},
      {0x4E00, 0x4E00}, {0x3B1, 0x3B1},   {RAW_UNIT + 0xC9, RAW_UNIT + 0xC9},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.to, fold_unit(c.from, true)) << std::hex << c.from;
  EXPECT_EQ(0xC9u, fold_unit(0xC9, false));
  EXPECT_EQ('a', static_cast<int>(fold_unit('A', false)));
  Unit variants[8];
  int n = fold_variants(0x3C3, true, variants, 8);
  EXPECT_EQ((std::vector<Unit>{0x3C3, 0x3A3, 0x3C2}),
            std::vector<Unit>(variants, variants + n));
  n = fold_variants('k', true, variants, 8);
  EXPECT_EQ((std::vector<Unit>{'k', 'K', 0x212A}),
            std::vector<Unit>(variants, variants + n));
}

// Word characters with UTF-8 on: letters, marks and digits of every script
// the table knows and "_"; not other numbers, signs or punctuation. With
// UTF-8 off, ASCII letters, digits and "_" only.
TEST_F(PatternTest, WordTable) {
  const struct {
    Unit u;
    bool word;
  } cases[] = {
      {'a', true},     {'Z', true},   {'5', true},
      {'_', true},     {'-', false},  {' ', false},
      {0xE9, true},    {0x3B1, true}, {0x436, true},
      {0x4E2D, true},  {0x332, true}, {0x660, true},
      {0xB2, false},   {0xBD, false}, {0xD7, false},
      {0x20AC, false}, {0xB7, false}, {RAW_UNIT + 0xE9, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.word, word_unit(c.u, true)) << std::hex << c.u;
  EXPECT_FALSE(word_unit(0xE9, false));
  EXPECT_TRUE(word_unit('q', false));
}

// The matcher against std::regex over random patterns of every operator
// and random lines, with UTF-8 on and off and folding on and off.
TEST_F(PatternTest, SameAsStdRegex) {
  std::mt19937 random(2112);
  const std::vector<std::string> letters = {
      "a",        "b",        "A",        "B",        "_",        "1",
      " ",        "-",        "\xc3\xa9", "\xc3\x89", "\xce\xb1", "\xce\x91",
      "\xcf\x82", "\xcf\x83", "\xd0\xb6", "\xd0\x96", "\xc3\x97"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  std::function<std::string(int)> pattern = [&](int depth) {
    std::string text;
    for (int items = random() % 4; items > 0; items--) {
      int kind = random() % 14;
      if (kind < 5) {
        text += pick(letters);
      } else if (kind == 5) {
        text += ".";
      } else if (kind == 6) {
        text.append("[").append(random() % 3 ? "" : "^");
        text.append(pick(letters)).append(random() % 2 ? "-" : "");
        text.append(pick(letters)).append("]");
      } else if (kind == 7) {
        text += pick({"\\w", "\\W", "\\s", "\\S", "\\d", "\\D"});
      } else if (kind == 8) {
        text += pick({"\\b", "\\<", "\\>", "$", "^"});
        continue;
      } else if (kind <= 11 && depth < 2) {
        text += "\\(" + pattern(depth + 1);
        for (int alt = random() % 3; alt > 0; alt--)
          text += "\\|" + pattern(depth + 1);
        text += "\\)";
      } else {
        text += pick(letters);
      }
      if (random() % 3 == 0)
        text += pick({"*", "+", "\\?", "\\{2\\}", "\\{0,2\\}", "\\{1,\\}"});
    }
    return text;
  };
  int compared = 0;
  for (int i = 0; i < 4000; i++) {
    std::string text = random() % 5 == 0 ? "^" : "";
    text.append(pattern(0));
    if (random() % 6 == 0) text += "\\|" + pattern(1);
    if (text.empty() || text.size() > SEARCH_TEXT_MAX) continue;
    std::string line;
    for (int n = random() % 9; n > 0; n--) line += pick(letters);
    bool utf8 = random() % 2, fold = random() % 2;
    auto t = regex_oracle::translate(text, utf8, fold);
    utf8_mode = utf8;
    terminal_.bells_ = 0;
    bool ok = compile_pattern(text.c_str());
    std::string row = shown(text) + " | " + shown(line) +
                      (utf8 ? " utf8" : "") + (fold ? " fold" : "");
    if (!t) {
      EXPECT_FALSE(ok) << "only std::regex refuses " << row;
      continue;
    }
    if (!ok) continue;  // too big for the area or the program
    int from = static_cast<int>(random() % (line.size() + 1));
    for (int at : {0, from}) {
      int start = -1, end = -1, o_start = -1, o_end = -1;
      int hit = match_span_from(bytes_of(line), at, fold, &start, &end);
      int o = regex_oracle::search(*t, line, at, utf8, fold, &o_start, &o_end);
      if (at == 0) {
        ASSERT_EQ(o, match_line(bytes_of(line), fold)) << row;
        size_t cut = random() % (line.size() + 1);
        ASSERT_EQ(o, streamed(line, fold, {cut})) << row << " cut " << cut;
      }
      ASSERT_EQ(o, hit) << row << " from " << at;
      if (o == 1 && !t->empty_loop) {
        ASSERT_EQ(o_start, start) << row << " from " << at;
        ASSERT_EQ(o_end, end) << row << " from " << at;
      }
      compared++;
    }
  }
  EXPECT_GT(compared, 2000);
}

// With colours drawn a search sees the text shown: escape sequences and
// the struck-over halves of overstrike are not part of it, and a match
// marks the byte where each item showing it begins. With colours off the
// bytes are the text, as ever.
TEST_F(PatternTest, SearchesTheTextShown) {
  const struct {
    std::string row;
    int colour, utf8;
    const char* text;     // what the search sees
    const char* pattern;  // and where its matches mark the row
    const char* marks;
  } cases[] = {
      {"DEBUG \x1b[1m[worker", 1, 0, "DEBUG [worker", "G \\[w", "    ^^    ^^"},
      {"DEBUG \x1b[1m[worker", 0, 0, "DEBUG \x1b[1m[worker", "G \\[w", ""},
      {"a\x1b[31;1mb\x1b[0mc\x1b[K", 1, 0, "abc", "abc", "^       ^    ^"},
      {"\x1b[38:5:1mx", 1, 0, "x", "x", "         ^"},
      {"b\bbo\bol\bld", 1, 0, "bold", "bold", "^  ^  ^  ^"},
      {"_\bu_\bn", 1, 0, "un", "un", "^  ^"},
      {"u\b_n\b_", 1, 0, "un", "n", "   ^"},
      {"\xc3\xa9\b\xc3\xa9x", 1, 1, "\xc3\xa9x", "\xc3\xa9x", "^    ^"},
      {"a\bbc", 1, 0, "a\bbc", "bc", "  ^^"},
      {"ab\x1b[1", 1, 0, "ab\x1b[1", "b", " ^"},
      {"\x1b[1m  \x1b[0m", 1, 0, " ", " ", "    ^"},
  };
  for (const auto& c : cases) {
    colour_mode = c.colour;
    utf8_mode = c.utf8;
    std::string row = c.row + std::string(row_width - c.row.size(), ' ');
    auto row_bytes = reinterpret_cast<const unsigned char*>(row.data());
    unsigned char text[MAX_ROW_WIDTH + 1];
    row_search_text(row_bytes, text);
    EXPECT_EQ(std::string(c.text), reinterpret_cast<const char*>(text))
        << shown(c.row);
    ASSERT_TRUE(compile_pattern(c.pattern)) << c.pattern;
    show_matches_of(c.pattern, 0);
    std::snprintf(search_text, sizeof search_text, "%s", c.pattern);
    bool marks[MAX_ROW_WIDTH];
    match_marks(row_bytes, marks);
    std::string seen;
    for (int i = 0; i < row_width; i++) seen += marks[i] ? '^' : ' ';
    while (!seen.empty() && seen.back() == ' ') seen.pop_back();
    EXPECT_EQ(std::string(c.marks), seen) << shown(c.row) << " " << c.pattern;
    search_text[0] = 0;
  }
}

// A search over a file finds the line whose text shown matches, though
// an escape sequence stands in its bytes; with colours off it does not.
TEST_F(PatternTest, SearchFindsTheTextShownInAFile) {
  open("plain\nDEBUG \x1b[1m[worker 3\x1b[0m\n");
  for (int colour : {1, 0}) {
    colour_mode = colour;
    EXPECT_EQ(colour ? 1 : -1, search_forward(0, "DEBUG \\[worker"))
        << "colour " << colour;
    EXPECT_EQ(colour ? 1 : -1, search_backward(2, "r 3$")) << colour;
  }
}

// Whole lines of the file, longer than any row, are shown text the same
// way; with colours off they stay as they are.
TEST_F(PatternTest, ShownTextOfALongLine) {
  std::string line, shown_line;
  for (int i = 0; i < 300; i++) {
    line += "\x1b[1mword\x1b[0m b\bbo\bo_\bx ";
    shown_line += "word box ";
  }
  line += "\xce\xb1\b\xce\xb1";
  shown_line += "\xce\xb1";
  utf8_mode = 1;
  std::vector<unsigned char> text(line.size());
  for (int colour : {1, 0}) {
    colour_mode = colour;
    size_t n = shown_search_text(bytes_of(line), line.size(), text.data());
    EXPECT_EQ(colour ? shown_line : line,
              std::string(text.begin(), text.begin() + n))
        << "colour " << colour;
  }
}

// The text shown of lines taken together is theirs one after the other,
// as their rows show it: no overstrike or escape sequence goes on over a
// line end. Characters of 2, 3 and 4 bytes struck over after a long run of
// plain bytes, which the text copies at once, are taken as one.
TEST_F(PatternTest, ShownTextOfLinesTakenTogether) {
  utf8_mode = colour_mode = 1;
  const std::string run(40, 'x');
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {run + "\xce\xb1\b\xce\xb1", run + "\xce\xb1"},
      {run + "\xe6\xbc\xa2\b\xe6\xbc\xa2", run + "\xe6\xbc\xa2"},
      {run + "\xf0\x9f\x98\x80\b\xf0\x9f\x98\x80", run + "\xf0\x9f\x98\x80"},
      {run + "_\b\xe6\xbc\xa2y", run + "\xe6\xbc\xa2y"},
      {"a\n\b\nb", "a\n\b\nb"},
      {"a\f\b\fb", "a\f\b\fb"},
      {"\x1b[31\nm", "\x1b[31\nm"},
  };
  std::vector<unsigned char> text(256);
  for (const auto& c : cases) {
    size_t n =
        shown_search_text(bytes_of(c.bytes), c.bytes.size(), text.data());
    EXPECT_EQ(c.shown, std::string(text.begin(), text.begin() + n));
  }
  static const char* const pieces[] = {"a",  "bc", "_", "\b",       "\x1b",
                                       "[",  "1",  "m", "\x1b[31m", "\x1b[0K",
                                       "\n", "\f", " ", "\xce\xb1", "\r"};
  std::mt19937 random(17);
  for (int round = 0; round < 300; round++) {
    std::string all;
    for (int k = random() % 60; k > 0; k--) all += pieces[random() % 15];
    std::string joined;
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find_first_of("\n\f", at);
      end = end == std::string::npos ? all.size() : end + 1;
      std::string line = all.substr(at, end - at);
      std::vector<unsigned char> one(line.size() + 1);
      joined.append(reinterpret_cast<const char*>(one.data()),
                    shown_search_text(bytes_of(line), line.size(), one.data()));
      at = end;
    }
    std::vector<unsigned char> whole(all.size() + 1);
    size_t n = shown_search_text(bytes_of(all), all.size(), whole.data());
    EXPECT_EQ(joined, std::string(whole.begin(), whole.begin() + n))
        << "round " << round;
  }
}

// Threads match lines at once with the same compiled pattern, each with
// its own prepared programs: the answers of one thread alone.
TEST_F(PatternTest, ThreadsMatchAtOnce) {
  utf8_mode = 1;
  ASSERT_TRUE(compile_pattern("\\(ab\\|c\\)\\{2\\}\\w*x"));
  std::vector<std::string> lines;
  std::mt19937 random(5);
  for (int i = 0; i < 2000; i++) {
    std::string line;
    for (int n = random() % 20; n > 0; n--) line += "abcx "[random() % 5];
    lines.push_back(line);
  }
  std::vector<int> alone;
  for (const std::string& line : lines)
    alone.push_back(match_line(bytes_of(line), 1));
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      for (const std::string& line : lines)
        seen[t].push_back(match_line(bytes_of(line), t % 2));
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; t++) {
    std::vector<int> expected = alone;
    if (t % 2 == 0)
      for (size_t i = 0; i < lines.size(); i++)
        expected[i] = match_line(bytes_of(lines[i]), 0);
    EXPECT_EQ(expected, seen[t]) << "thread " << t;
  }
}
