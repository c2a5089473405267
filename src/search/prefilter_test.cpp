// Prefilter: the literal looked for in raw bytes against the rows the line
// store lays out of them.
#include "search/prefilter.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "linestore/linestore.h"
#include "support/fixture.h"

namespace {

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string shown_bytes(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    out +=
        c >= 0x20 && c < 0x7F ? std::string(1, c) : "\\x" + std::to_string(c);
  return out;
}

}  // namespace

class PrefilterTest : public StoreTest {
 protected:
  // True when a display line of the open file matches the compiled pattern.
  bool some_row_matches(int fold) {
    ignore_case = fold;
    for (int64_t line = 0;; line++) {
      if (line_matches(line)) return true;
      if (line >= last_line) return false;
    }
  }
};

TEST_F(PrefilterTest, RawBytesAgainstRows) {
  const std::string wrapped = std::string(78, 'a') + "xyz\n";
  const struct {
    const char* what;
    std::string file;
    std::string pattern;
    int fold;
    bool row_matches;
    bool may_match;
  } cases[] = {
      {"space in the pattern, tab in the file", "abcdefx\ty\n", "x y", 0, true,
       true},
      {"spaces for a tab at column 0", "\tword\n", "^        word", 0, true,
       true},
      {"tab in the pattern never matches", "a\tb\n", "a\tb", 0, false, true},
      {"literal cut by the wrap", wrapped, "xyz", 0, false, true},
      {"literal after the wrap", std::string(80, 'a') + "xyz\n", "^xyz", 0,
       true, true},
      {"CR LF ends the line", "abc\r\ndef\r\n", "c$", 0, true, true},
      {"literal across CR LF", "abc\r\ndef\r\n", "cd", 0, false, false},
      {"CR inside a word", "ab\rcd\n", "bc", 0, true, true},
      {"CRs inside a word", "a\r\r\rb\n", "ab", 0, true, true},
      {"form feed ends the line", "ab\fcd\n", "bc", 0, false, false},
      {"after a form feed", "ab\fcd\n", "^cd", 0, true, true},
      {"folding leaves bytes above 127", "\xc9t\xc9\n", "\xe9T\xe9", 1, false,
       false},
      {"high bytes as they are", "\xc9t\n", "\xc9T", 1, true, true},
      {"folded letters", "xabcx\n", "ABC", 1, true, true},
      {"case kept", "xabcx\n", "ABC", 0, false, false},
      {"a 0 byte ends the row", std::string("abc\0xyz\n", 8), "xyz", 0, false,
       true},
      {"before a 0 byte", std::string("abc\0xyz\n", 8), "abc", 0, true, true},
      {"no literal", "", ".*", 0, true, true},
      {"starred letters are no literal", "xyz\n", "a*", 0, true, true},
      {"only the plain letter", "ac\n", "a+b*c", 0, true, true},
      {"blank rows hold no literal", "\n\n", "x", 0, false, false},
  };
  for (const auto& c : cases) {
    open(c.file);
    compile_pattern(c.pattern.c_str());
    Prefilter filter = make_prefilter(compiled_pattern, c.fold);
    EXPECT_EQ(c.row_matches, some_row_matches(c.fold)) << c.what;
    EXPECT_EQ(c.may_match,
              prefilter_may_match(filter, bytes_of(c.file), c.file.size()))
        << c.what;
  }
}

// Blocks are where a search will skip: each block's own bytes decide.
TEST_F(PrefilterTest, OnlyTheBlockHoldingTheLiteral) {
  const std::string file = numbered_lines(1000);
  open(file);
  lookup_line(999);  // lays out every block
  compile_pattern("^950$");
  Prefilter filter = make_prefilter(compiled_pattern, 1);
  const bool expected[] = {false, false, true};
  for (int g = 0; g < 3; g++) {
    int64_t begin = global_table[g].offset;
    int64_t end = global_table[g + 1].offset;
    EXPECT_EQ(expected[g],
              prefilter_may_match(filter, bytes_of(file) + begin, end - begin))
        << "block " << g;
  }
}

// Verify the vector scans find what the plain rule finds, at every start
// and length of a stretch, so that no candidate near a 16- or 32-byte
// boundary or at either end of the stretch is missed or read past.
TEST(PrefilterScans, AgreeWithThePlainRule) {
  std::mt19937 random(4711);
  const std::string alphabet = "abAB\r\r\n \xc9\xe9";
  for (int round = 0; round < 60; round++) {
    std::string pattern;
    for (int n = 1 + random() % 4; n > 0; n--)
      pattern += alphabet[random() % 4];
    std::string bytes;
    for (int n = 0; n < 70; n++) bytes += alphabet[random() % alphabet.size()];
    compile_pattern(pattern.c_str());
    for (int fold = 0; fold <= 1; fold++) {
      Prefilter filter = make_prefilter(compiled_pattern, fold);
      for (size_t begin = 0; begin < bytes.size(); begin++) {
        for (size_t n = 0; begin + n <= bytes.size(); n++) {
          const unsigned char* p = bytes_of(bytes) + begin;
          bool plain =
              prefilter_may_match_by(PrefilterScan::plain, filter, p, n);
          for (PrefilterScan scan :
               {PrefilterScan::sse2, PrefilterScan::avx2}) {
            if (!prefilter_scan_supported(scan)) continue;
            ASSERT_EQ(plain, prefilter_may_match_by(scan, filter, p, n))
                << pattern << " fold " << fold << " at " << begin << "+" << n;
          }
          ASSERT_EQ(plain, prefilter_may_match(filter, p, n));
        }
      }
    }
  }
}

// The literals a pattern gives: the rarest set that every match holds one
// of, each as a row holds it.
TEST_F(PrefilterTest, LiteralChoice) {
  using Set = std::vector<std::string>;
  const struct {
    const char* pattern;
    int utf8, fold;
    Set literals;
  } cases[] = {
      {"abc", 0, 0, {"abc"}},
      {"ABC", 0, 1, {"abc"}},
      {"a.c", 0, 0, {"c"}},
      {"ERROR\\|WARN", 0, 0, {"ERROR", "WARN"}},
      {"ERROR\\|WARN", 0, 1, {"error", "warn"}},
      {"[0-9][0-9]:[0-9][0-9]:59 ERROR", 0, 0, {":59 ERROR"}},
      {"[0-9]\\{2\\}:[0-9]\\{2\\} ERROR", 0, 0, {" ERROR"}},
      {"x\\(ab\\|cd\\)y", 0, 0, {"xaby", "xcdy"}},
      {"\\(ERROR.*1\\|WARN.*2\\)", 0, 0, {"ERROR", "WARN"}},
      {"\\(abc\\)\\{2\\}", 0, 0, {"abcabc"}},
      {"\\(abc\\)\\{2,\\}", 0, 0, {"abc"}},
      {"\\w+@\\w+", 0, 0, {"@"}},
      {"foo\\(bar\\)*", 0, 0, {"foo"}},
      {"[Ee]rror", 0, 0, {"Error", "error"}},
      {"colou\\?r", 0, 0, {"colour", "color"}},
      {"a  b", 0, 0, {"b"}},
      {"\\<word\\>", 0, 0, {"word"}},
      {"k", 1, 1, {"k", "\xe2\x84\xaa"}},
      {"\xcf\x83", 1, 1, {"\xcf\x83", "\xce\xa3", "\xcf\x82"}},
      {"\xcf\x83", 0, 1, {"\xcf\x83"}},
      {".*", 0, 0, {}},
      {"a*", 0, 0, {}},
      {"a\\|.*", 0, 0, {}},
      {"\\(ab\\)\\?", 0, 0, {}},
      {"a\\{0\\}", 0, 0, {}},
      {" ", 0, 0, {}},
      {"a\tb", 0, 0, {"b"}},
  };
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    ASSERT_TRUE(compile_pattern(c.pattern)) << c.pattern;
    Prefilter filter = make_prefilter(compiled_pattern, c.fold);
    Set seen = prefilter_literals(filter);
    EXPECT_EQ(c.literals, seen) << c.pattern << (c.fold ? " fold" : "");
  }
  utf8_mode = 0;
}

// With colours drawn, escape sequences and overstrike may stand between the
// characters shown: a stretch holding ESC or BS is let through, one without
// is scanned as ever. Over whole lines in rows of cells, such a stretch is
// scanned in the text it shows; in rows of bytes, which may cut an escape
// sequence, it is let through still.
TEST_F(PrefilterTest, ColoursLetEscapesThrough) {
  const struct {
    std::string bytes;
    int colour;
    bool may_match, lines_in_cells;
  } cases[] = {
      {"ab\x1b[1mc\n", 1, true, true},
      {"ab\x1b[1mc\n", 0, false, false},
      {"a\bab\bbc\bc\n", 1, true, true},
      {"a\bab\bbc\bc\n", 0, false, false},
      {"xyz\n", 1, false, false},
      {"abc\n", 1, true, true},
      {"\x1b[31mab\x1b[0mx c\n", 1, true, false},
      {"x\x1b[1;31mabd\n", 1, true, false},
      {"_\ba_\bb_\bc\n", 1, true, true},  // underlined
  };
  compile_pattern("abc");
  for (const auto& c : cases) {
    colour_mode = c.colour;
    Prefilter filter = make_prefilter(compiled_pattern, 0);
    const unsigned char* p = bytes_of(c.bytes);
    EXPECT_EQ(c.may_match, prefilter_may_match(filter, p, c.bytes.size()))
        << shown_bytes(c.bytes) << " colour " << c.colour;
    set_row_layout(80, false, c.colour != 0);
    EXPECT_EQ(c.lines_in_cells,
              prefilter_may_match_lines(filter, p, c.bytes.size()))
        << shown_bytes(c.bytes) << " colour " << c.colour << ", cells";
    set_row_layout(80, false, false);
    EXPECT_EQ(c.may_match, prefilter_may_match_lines(filter, p, c.bytes.size()))
        << shown_bytes(c.bytes) << " colour " << c.colour << ", bytes";
  }
}

// The text of coloured lines is made a few kB at a time, so that its memory
// stays small: a line too long to be made whole (over 16 kB) may hold
// anything; shorter ones, many together, are ruled out or in by their text.
TEST_F(PrefilterTest, LongColouredLinesLetThrough) {
  colour_mode = 1;
  set_row_layout(80, false, true);
  compile_pattern("needle");
  Prefilter filter = make_prefilter(compiled_pattern, 0);
  std::string lines;
  while (lines.size() < 40000) lines += "\x1b[1mneed\x1b[0mle no\n";
  const std::string cut = "ne\x1b[1medle";
  std::string many = lines;
  for (char& c : many)
    if (c == 'l') c = 'L';
  const struct {
    const char* what;
    std::string bytes;
    bool may_match;
  } cases[] = {
      {"one line of 10 kB", std::string(10000, 'x') + "\x1b[1m\n", false},
      {"one line of 20 kB", std::string(20000, 'x') + "\x1b[1m\n", true},
      {"many lines, each cut by colours", lines, true},
      {"many lines, none holding it", many, false},
      {"many lines, the last holding it", many + cut + "\n", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.may_match, prefilter_may_match_lines(filter, bytes_of(c.bytes),
                                                     c.bytes.size()))
        << c.what;
  set_row_layout(80, false, false);
}

// A coloured log in rows of cells: each block of lines in SGR colours is
// ruled out by its text when it holds no needle, also one cut by colours
// or struck over, and the search finds every needle.
TEST_F(PrefilterTest, ColouredBlocksRuledOutByTheirText) {
  const std::vector<std::string> needles = {
      "x \x1b[1mERROR\x1b[0m", "ER\x1b[31mROR", "E\bER\bRR\bRO\bOR\bR"};
  colour_mode = 1;
  set_row_layout(80, false, true);
  std::mt19937 random(7);
  std::string file;
  std::vector<bool> planted;
  for (int block = 0; block < 10; block++) {
    bool plant = random() % 3 == 0 || block == 9;
    planted.push_back(plant);
    int at = static_cast<int>(random() % BUFFER_LINES);
    for (int line = 0; line < BUFFER_LINES; line++)
      file += (plant && line == at ? needles[random() % needles.size()]
                                   : "\x1b[32mINFO\x1b[0m ERR OR") +
              std::string("\n");
  }
  open(file);
  lookup_line(10 * BUFFER_LINES);  // lays out every block
  ASSERT_TRUE(compile_pattern("ERROR"));
  Prefilter filter = make_prefilter(compiled_pattern, 0);
  ignore_case = 0;
  for (int g = 0; g < 10; g++) {
    int64_t begin = global_table[g].offset;
    int64_t end = global_table[g + 1].offset;
    EXPECT_EQ(planted[g],
              prefilter_may_match_lines(filter, bytes_of(file) + begin,
                                        static_cast<size_t>(end - begin)))
        << "block " << g;
  }
  int64_t found = -1, count = 0;
  while ((found = search_forward(found + 1, "ERROR")) >= 0) count++;
  EXPECT_EQ(std::count(planted.begin(), planted.end(), true), count);
  ignore_case = 1;
  set_row_layout(80, false, false);
}

// A second set, of another part every match goes through, must be there
// too: the next rarest; none where alternatives are at the top.
TEST_F(PrefilterTest, SecondLiteralSet) {
  using Set = std::vector<std::string>;
  const struct {
    const char* pattern;
    Set first, second;
  } cases[] = {
      {"ERROR.*timeout", {"ERROR"}, {"timeout"}},
      {"x.*y.*z", {"z"}, {"x"}},
      {"[0-9][0-9]:[0-9][0-9]:59 ERROR", {":59 ERROR"}, {":"}},
      {"q\\(ab\\|cd\\)*j", {"q"}, {"j"}},
      {"abc", {"abc"}, {}},
      {"ERROR\\|WARN", {"ERROR", "WARN"}, {}},
      {"\\(a.*b\\)", {"b"}, {}},
  };
  for (const auto& c : cases) {
    utf8_mode = 0;
    ASSERT_TRUE(compile_pattern(c.pattern)) << c.pattern;
    Prefilter filter = make_prefilter(compiled_pattern, 0);
    EXPECT_EQ(c.first, prefilter_literals(filter)) << c.pattern;
    EXPECT_EQ(c.second, prefilter_literals(filter, true)) << c.pattern;
  }
  compile_pattern("ERROR.*timeout");
  Prefilter filter = make_prefilter(compiled_pattern, 0);
  const std::string only_one = "ERROR here\nno time out\n";
  const std::string both = "ERROR\nthen a timeout\n";
  EXPECT_FALSE(
      prefilter_may_match(filter, bytes_of(only_one), only_one.size()));
  EXPECT_TRUE(prefilter_may_match(filter, bytes_of(both), both.size()));
}

// Verify that a block that holds a match is never ruled out: needles
// planted in some blocks of filler, each found by the search and its block
// let through, while the blocks without one are ruled out.
TEST_F(PrefilterTest, PlantedNeedlesAmongRuledOutBlocks) {
  const struct {
    const char* pattern;
    int utf8, fold;
    std::vector<std::string> needles;
  } cases[] = {
      {"ERROR\\|WARN", 0, 0, {"x ERROR y", "WARN", "aWARNb"}},
      {"\\(ERROR.*1\\|WARN.*2\\)", 0, 0, {"ERROR 1", "aWARN b 2"}},
      {"ERROR.*timeout", 0, 0, {"ERROR timeout", "x ERROR, timeout"}},
      {"[0-9][0-9]:[0-9][0-9]:59 ERROR",
       0,
       0,
       {"12:00:59 ERROR", "abcdef 10:00:59\tERROR", "x 99:99:59 ERROR\r"}},
      {"\\(fo\\|ba\\)\\{2\\}x", 0, 1, {"FOBAX", "bafox", "xxfofoxx"}},
      {"\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82",
       1,
       1,
       {"\xce\x9b\xce\x8c\xce\x93\xce\x9f\xce\xa3",
        "\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x83 x"}},
      {"ok\\b", 1, 1, {"O\xe2\x84\xaa", "OK.", "is ok"}},
  };
  std::mt19937 random(99);
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    std::string file;
    std::vector<bool> planted;
    for (int block = 0; block < 12; block++) {
      bool plant = random() % 3 == 0 || block == 11;
      planted.push_back(plant);
      int at = static_cast<int>(random() % BUFFER_LINES);
      for (int line = 0; line < BUFFER_LINES; line++) {
        if (plant && line == at)
          file += c.needles[random() % c.needles.size()];
        else
          file += "filler 12:34:56 lorem ipsum";
        file += "\n";
      }
    }
    open(file);
    lookup_line(12 * BUFFER_LINES);  // lays out every block
    ASSERT_TRUE(compile_pattern(c.pattern)) << c.pattern;
    Prefilter filter = make_prefilter(compiled_pattern, c.fold);
    ASSERT_FALSE(filter.empty()) << c.pattern;
    ignore_case = c.fold;
    for (int g = 0; g < 12; g++) {
      int64_t begin = global_table[g].offset;
      int64_t end = global_table[g + 1].offset;
      bool may = prefilter_may_match(filter, bytes_of(file) + begin,
                                     static_cast<size_t>(end - begin));
      bool holds = false;
      for (int64_t line = g * BUFFER_LINES; line < (g + 1) * BUFFER_LINES;
           line++)
        holds |= line_matches(line) != 0;
      EXPECT_EQ(planted[g], holds) << c.pattern << " block " << g;
      EXPECT_EQ(planted[g], may) << c.pattern << " block " << g;
    }
    int64_t found = -1, count = 0;
    while ((found = search_forward(found + 1, c.pattern)) >= 0) count++;
    EXPECT_EQ(std::count(planted.begin(), planted.end(), true), count)
        << c.pattern;
  }
  utf8_mode = 0;
  ignore_case = 1;
}
