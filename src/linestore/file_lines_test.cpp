// File lines: line feeds counted on demand, the start of a file line, and
// the display line that holds a byte, against the file's own bytes.
#include "linestore/file_lines.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "linestore/linestore.h"
#include "support/fixture.h"

class FileLinesTest : public StoreTest {};

namespace {

// Lines of every kind the layout treats apart: long ones that wrap, CR LF,
// tabs, an FF inside a line (a display line ends there, a file line does
// not), empty lines. Line i begins with "<i>:" so a row shows which it is.
std::string mixed_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; i++) {
    text += std::to_string(i) + ":";
    int length = (i * 37) % 230;
    for (int k = 0; k < length; k++) text += static_cast<char>('a' + k % 26);
    if (i % 7 == 0) text += "\tx\fy";
    text += i % 3 == 0 ? "\r\n" : "\n";
    if (i % 50 == 0) text += "\n";  // an empty line of its own, number i+1
    if (i % 50 == 0) i++;
  }
  return text;
}

// Offsets where each file line begins, as grep -n numbers them (index 0
// is line 1).
std::vector<int64_t> line_starts(const std::string& text) {
  std::vector<int64_t> starts{0};
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == '\n') starts.push_back(static_cast<int64_t>(i) + 1);
  return starts;
}

}  // namespace

// The vector count agrees with the plain one at every length and alignment
// around the 255-round flush of its lanes.
TEST(CountLineFeeds, VectorAgreesWithPlain) {
  std::mt19937 random(5);
  std::vector<unsigned char> bytes(20000);
  for (auto& b : bytes) b = random() % 4 == 0 ? '\n' : random() % 256;
  for (size_t from : {0, 1, 15, 31}) {
    for (size_t n :
         {0, 1, 15, 16, 17, 31, 32, 33, 4079, 4080, 4081, 8161, 8192, 19969}) {
      EXPECT_EQ(count_line_feeds_plain(bytes.data() + from, n),
                count_line_feeds(bytes.data() + from, n))
          << from << " + " << n;
    }
  }
  std::vector<unsigned char> all(10000, '\n');
  EXPECT_EQ(10000, count_line_feeds(all.data(), all.size()));
}

// Every file line's start and every display line's file line, in a file of
// 8000 lines with wraps, FFs and CR LF, asked in an order that uses the
// remembered counts both ways (before and after the offset asked).
TEST_F(FileLinesTest, StartsAndLinesMatchTheBytes) {
  const std::string text = mixed_lines(8000);
  const std::vector<int64_t> starts = line_starts(text);
  open(text);
  std::mt19937 random(7);
  for (int round = 0; round < 300; round++) {
    int64_t n = 1 + static_cast<int64_t>(random() % starts.size());
    ASSERT_EQ(starts[n - 1], file_line_start(n)) << "line " << n;
    int64_t at = random() % static_cast<int64_t>(text.size() + 1);
    int64_t feeds = 0;
    for (int64_t i = 0; i < at; i++) feeds += text[i] == '\n';
    ASSERT_EQ(feeds, line_feeds_before(at)) << "offset " << at;
  }
  // Past the last line: the start of the last one.
  EXPECT_EQ(starts.back(), file_line_start(starts.size() + 1));
  EXPECT_EQ(starts.back(), file_line_start(int64_t{1} << 40));
  EXPECT_EQ(0, file_line_start(0));
  EXPECT_EQ(0, file_line_start(-3));
}

// The display line that holds a byte, with the end of the file not known
// yet and known: the row of a file line's start begins with its number.
TEST_F(FileLinesTest, DisplayLineOfAFileLine) {
  const std::string text = mixed_lines(8000);
  const std::vector<int64_t> starts = line_starts(text);
  for (bool end_known : {false, true}) {
    open(text);
    if (end_known) lookup_line(LAST_LINE_PENDING);
    for (int64_t n : {1, 2, 50, 51, 52, 399, 400, 401, 2345, 7000, 7999}) {
      int64_t line = display_line_at(starts[n - 1]);
      EXPECT_EQ(starts[n - 1], line_offset(line)) << n << " " << end_known;
      // Lines 51, 101, ... are the empty ones.
      std::string label = n > 1 && n % 50 == 1 ? "" : std::to_string(n) + ":";
      EXPECT_EQ(label, row(lookup_line(line)).substr(0, label.size()))
          << n << " " << end_known;
      if (label.empty()) {
        EXPECT_EQ(padded(""), row(lookup_line(line))) << n;
      }
      EXPECT_EQ(n, file_line_of(line)) << n;
    }
    // A byte inside a wrapped line: the display line it lies in.
    int64_t inside = starts[98] + 100;  // line 99 is 99*37%230 = 213 long
    int64_t line = display_line_at(inside);
    EXPECT_LE(line_offset(line), inside);
    EXPECT_GT(line_offset(line + 1), inside);
    EXPECT_EQ(99, file_line_of(line));
  }
  // At or past the end: the last line.
  open("a\nb\n");
  EXPECT_EQ(2, display_line_at(4));
  EXPECT_EQ(2, display_line_at(100));
  EXPECT_EQ(3, file_line_of(2));
  open("");
  EXPECT_EQ(0, display_line_at(0));
  EXPECT_EQ(1, file_line_of(0));
}

// The counts remembered belong to one file: a reset forgets them.
TEST_F(FileLinesTest, ResetForgetsTheCounts) {
  open("a\nb\nc\nd\n");
  EXPECT_EQ(6, file_line_start(4));
  open("aaaa\nb\nc\n");
  EXPECT_EQ(9, file_line_start(4));
  EXPECT_EQ(3, line_feeds_before(9));
}

// line_feeds_near counts only from a count made within `near` bytes (the
// start of the file is one), and a change of layout keeps the counts, the
// file being the same; a reset forgets them.
TEST_F(FileLinesTest, NearCountsAndChangesOfLayout) {
  const std::string text = mixed_lines(3000);
  const std::vector<int64_t> starts = line_starts(text);
  open(text);
  const int64_t far = starts[2500] + 7;
  const int64_t feeds = std::count(text.begin(), text.begin() + far, '\n');
  EXPECT_EQ(-1, line_feeds_near(far, 1000));
  EXPECT_EQ(10, line_feeds_near(starts[10], starts[10]));  // from the start
  EXPECT_EQ(starts[2400], file_line_start(2401));          // a count made there
  const struct {
    std::function<void()> change;
    int64_t feeds;  // -1: not near
  } cases[] = {
      {[] {}, feeds},
      {[] { set_row_layout(60, true, false); }, feeds},
      {[] { set_chop_mode(1); }, feeds},
      {[] { reset_line_store(); }, -1},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(c.feeds, line_feeds_near(far, far - starts[2400])) << c.feeds;
  }
  set_chop_mode(0);
  set_row_layout(LINE_WIDTH, false, false);
}
