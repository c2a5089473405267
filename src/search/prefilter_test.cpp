// Prefilter: the literal looked for in raw bytes against the rows the line
// store lays out of them.
#include "search/prefilter.h"

#include <random>
#include <string>

#include "linestore/linestore.h"
#include "support/fixture.h"

namespace {

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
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
