// Line offsets: the layout replayed over a block's preceding lines.
#include <unistd.h>

#include "linestore/linestore.h"
#include "support/fixture.h"

class LineOffsetTest : public StoreTest {};

namespace {

const std::string A80(80, 'a');
// 80 letters, 18 CRs and LF: a block of these spans 400 * 99 bytes.
const std::string CR_HEAVY = A80 + std::string(18, '\r') + "\n";

}  // namespace

TEST_F(LineOffsetTest, Layouts) {
  const struct {
    const char* what;
    std::string bytes;
    int32_t line;
    int64_t offset;
  } cases[] = {
      {"line 0", "abc\ndef\n", 0, 0},
      {"after CR LF", "abc\r\ndef\r\nghi", 1, 5},
      {"CR inside a line", "ab\rcd\nx", 1, 6},
      {"after FF", "ab\fcd", 1, 3},
      {"wrapped continuation", std::string(100, 'w') + "\nx", 1, 80},
      {"third wrapped row", std::string(200, 'w') + "\nx", 2, 160},
      {"after a full line with CR LF", A80 + "\r\nx", 1, 82},
      {"after a full line with LF", A80 + "\nx\ny", 2, 83},
      {"tab reaching column 80", std::string(75, 't') + "\tb", 1, 76},
      {"tab at a full line's column 80", A80 + "\tb", 1, 81},
      {"tab and LF after a full line", A80 + "\t\nc", 1, 82},
      {"tabs fill a line", std::string(10, '\t') + "x", 1, 10},
      {"past the last line", "a\nb\nc", 10, 4},
      {"negative line", "a\nb\n", -5, 0},
      {"empty file", "", 0, 0},
      {"first line of block 1", repeat("x\n", 500), 400, 800},
      {"inside block 1", repeat("x\n", 500), 450, 900},
      {"lines past 32768 bytes", repeat(CR_HEAVY, 500), 399, 399 * 99},
      {"block 1 after long lines", repeat(CR_HEAVY, 500), 450, 450 * 99},
  };
  for (const auto& c : cases) {
    open(c.bytes);
    EXPECT_EQ(c.offset, line_offset(c.line)) << c.what;
  }
}

TEST_F(LineOffsetTest, LinesOf45CharactersAndCrLf) {
  open(repeat(std::string(45, 'c') + "\r\n", 3000));
  for (int32_t n : {0, 1, 2, 399, 400, 401, 1234, 2999, 3000})
    EXPECT_EQ(47 * int64_t{n}, line_offset(n)) << "line " << n;
}

TEST_F(LineOffsetTest, FirstLineOfABlockIsItsRecordedOffset) {
  open(repeat(CR_HEAVY, 1300));
  lookup_line(1299);
  for (int32_t g = 0; g <= 3; g++)
    EXPECT_EQ(global_table[g].offset, line_offset(g * BUFFER_LINES))
        << "block " << g;
}

// Verify we don't walk past the data when the file shrank after its block
// was laid out: the walk ends where the bytes end.
TEST_F(LineOffsetTest, ShrunkFileEndsTheWalk) {
  open("a\nb\nc\nd\ne\nf\n");
  lookup_line(5);
  ASSERT_EQ(0, truncate(path_.c_str(), 3));
  EXPECT_EQ(3, line_offset(5));
}

// The too-big text leaves an earlier block's buffer current; that block
// must not be walked for a line it does not hold.
TEST_F(LineOffsetTest, TooBigLineGivesZero) {
  constexpr int32_t REACHABLE = 4095 * BUFFER_LINES;
  open(std::string(REACHABLE + 10, '\n'));
  global_table.set_limit(4096);
  EXPECT_EQ(REACHABLE - 1, line_offset(REACHABLE - 1));
  EXPECT_EQ(0, line_offset(REACHABLE));
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
}
