// The row layout at the terminal's width: rows of row_width bytes, tab
// stops every 8 columns up to the row's end, wraps at the width.
#include "layout/layout.h"

#include <random>
#include <string>
#include <vector>

#include "linestore/linestore.h"
#include "support/fixture.h"

namespace {

class RowWidthTest : public StoreTest {
 protected:
  void TearDown() override {
    set_row_layout(LINE_WIDTH, false, false);
    StoreTest::TearDown();
  }
};

// `text` filled with spaces to `width`.
std::string filled(const std::string& text, int width) {
  return text + std::string(width - text.size(), ' ');
}

std::string letters(int n) {
  std::string text;
  for (int i = 0; i < n; i++) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST_F(RowWidthTest, RowsAtEachWidth) {
  static const struct {
    int width;
    std::string bytes;
    std::vector<std::string> rows;  // each filled to the width
  } cases[] = {
      {20, "abc", {"abc"}},
      {20, letters(25) + "\n", {letters(20), letters(25).substr(20), ""}},
      {20, letters(20) + "\r\nx", {letters(20), "x"}},
      // A tab whose stop (24) lies past the row's end ends the row there.
      {20, letters(17) + "\tb", {letters(17), "b"}},
      {20, letters(17) + "\t\nb", {letters(17), "", "b"}},
      {20, "a\tb\tc\td", {"a       b       c", "d"}},
      {79, letters(75) + "\tb", {letters(75), "b"}},
      {79, letters(79) + "\tb\n", {letters(79) + "", "b", ""}},
      {80, letters(75) + "\tb", {letters(75), "b"}},
      {80, letters(80) + "\tb", {letters(80), "b"}},
      {81, letters(80) + "\tb", {letters(80), "b"}},
      {81, letters(80) + "\t\nb", {letters(80), "", "b"}},
      {81, letters(81) + "\n", {letters(81), ""}},
      {81, letters(82), {letters(81), letters(82).substr(81)}},
      {200, letters(300) + "\n", {letters(200), letters(300).substr(200), ""}},
      {200,
       "x\t\ty" + letters(190),
       {"x               y" + letters(183), letters(190).substr(183)}},
      {1000, letters(1500), {letters(1000), letters(1500).substr(1000)}},
      // The tab that reaches the end ends the row; the rest begin the next.
      {1000,
       std::string(130, '\t') + "z",
       {std::string(1000, ' '), std::string(40, ' ') + "z"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.width, set_row_layout(c.width, false, false));
    open(c.bytes);
    for (size_t r = 0; r < c.rows.size(); r++) {
      const unsigned char* row = lookup_line(static_cast<int64_t>(r));
      EXPECT_EQ(filled(c.rows[r], c.width),
                std::string(reinterpret_cast<const char*>(row), c.width))
          << c.width << " wide, row " << r << " of " << c.bytes.size();
    }
    EXPECT_EQ(static_cast<int64_t>(c.rows.size()) - 1, last_line)
        << c.width << " wide, " << c.bytes.size() << " bytes";
  }
}

// Buffers for wide rows come out of the memory start-up's took: fewer of
// them as rows get wider, at least one, and start-up's own again at 80.
TEST_F(RowWidthTest, BuffersAreSizedByTheWidth) {
  static const struct {
    int width, buffers;
  } cases[] = {{20, 50},  {80, 50},           {81, 49}, {200, 20},
               {1000, 4}, {MAX_ROW_WIDTH, 3}, {80, 50}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.width, set_row_layout(c.width, false, false));
    EXPECT_EQ(c.buffers, buffer_count) << c.width;
    std::string lines;
    for (int i = 0; i < 3200; i++) lines += letters(c.width) + "\n";
    open(lines);
    // Every buffer takes a whole block of rows of the width.
    for (int64_t line = 0; line < 3000; line += BUFFER_LINES) {
      std::string row(reinterpret_cast<const char*>(lookup_line(line + 399)),
                      c.width);
      EXPECT_EQ(letters(c.width), row) << c.width << " line " << line;
    }
  }
}

}  // namespace

namespace {

class ChopTest : public RowWidthTest {
 protected:
  void TearDown() override {
    set_chop_mode(0);
    RowWidthTest::TearDown();
  }
};

// Chop mode: a row per file line, cut at the width from the scrolled
// column on; a row whose line goes on past the right edge ends in '>'.
TEST_F(ChopTest, RowsAreFileLinesCut) {
  static const struct {
    int width;
    int64_t shift;
    std::string bytes;
    std::vector<std::string> rows;  // each filled to the width
  } cases[] = {
      {20, 0, "abc\ndef", {"abc", "def"}},
      {20,
       0,
       letters(20) + "\n" + letters(21) + "\n",
       {letters(20), letters(19) + ">", ""}},
      {20,
       5,
       letters(30) + "\nab\n",
       {letters(30).substr(5, 19) + ">", "", ""}},
      {20, 10, letters(30) + "\n", {letters(30).substr(10), ""}},
      // Tabs to multiples of 8, CR dropped, FF a glyph, blanks past the
      // edge are no more text.
      {20,
       0,
       "a\tb\r\n\fx\n" + letters(18) + "\t \n",
       {"a       b", "\fx", letters(18), ""}},
      {20, 4, "a\tb\n", {"    b", ""}},
      {81, 0, letters(200), {letters(80) + ">"}},
      {200,
       100,
       letters(300) + "\n" + letters(301),
       {letters(300).substr(100), letters(301).substr(100, 199) + ">"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.width, set_row_layout(c.width, false, false));
    set_chop_mode(1);
    chop_shift = c.shift;
    open(c.bytes);
    for (size_t r = 0; r < c.rows.size(); r++) {
      const unsigned char* row = lookup_line(static_cast<int64_t>(r));
      EXPECT_EQ(filled(c.rows[r], c.width),
                std::string(reinterpret_cast<const char*>(row), c.width))
          << c.width << " wide from " << c.shift << ", row " << r;
    }
    EXPECT_EQ(static_cast<int64_t>(c.rows.size()) - 1, last_line)
        << c.width << " wide, " << c.bytes.size() << " bytes";
    set_chop_mode(0);
  }
}

// In chop mode the count is a line feed count: blocks begin after every
// 400th line feed, the last display line is the one after the last, and a
// line of any length takes one row; the same for the table found by the
// count (whose threads read parts of the file and find the blocks in them)
// and by laying out block after block.
TEST_F(ChopTest, CountIsALineFeedCount) {
  std::mt19937 random(77);
  for (int file = 0; file < 4; file++) {
    std::string bytes;
    // Over a read of the count (8 parts of 256 KiB) for the last two.
    size_t size = file < 2 ? 300000 : (size_t{5} << 20) / 2;
    while (bytes.size() < size) {
      int length = random() % 5 == 0 ? random() % 5000 : random() % 60;
      bytes += std::string(length, static_cast<char>('a' + random() % 26));
      bytes += random() % 7 == 0 ? "\t\r\f\n" : "\n";
    }
    if (file % 2) bytes += "tail without a line feed";
    std::vector<int64_t> starts{0};
    for (size_t i = 0; i < bytes.size(); i++)
      if (bytes[i] == '\n') starts.push_back(static_cast<int64_t>(i) + 1);
    for (bool by_count : {true, false}) {
      set_chop_mode(1);
      open(bytes);
      if (by_count) {
        lookup_line(LAST_LINE_PENDING);
      } else {
        for (int64_t line = 0; last_line == LAST_LINE_PENDING;
             line += BUFFER_LINES)
          lookup_line(line);
      }
      ASSERT_EQ(static_cast<int64_t>(starts.size()) - 1, last_line);
      for (int64_t g = 0; g + 1 < global_table.size(); g++)
        ASSERT_EQ(starts[static_cast<size_t>(g * BUFFER_LINES)],
                  global_table[g].offset)
            << "block " << g << (by_count ? " counted" : " laid out");
      for (int64_t line :
           {int64_t{0}, int64_t{399}, int64_t{400}, last_line / 2, last_line})
        EXPECT_EQ(starts[static_cast<size_t>(line)], line_offset(line));
    }
  }
}

}  // namespace
