// The row layout at the terminal's width: rows of row_width bytes, tab
// stops every 8 columns up to the row's end, wraps at the width.
#include "layout/layout.h"

#include <string>
#include <vector>

#include "linestore/linestore.h"
#include "support/fixture.h"

namespace {

class RowWidthTest : public StoreTest {
 protected:
  void TearDown() override {
    set_row_width(LINE_WIDTH);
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
    ASSERT_EQ(c.width, set_row_width(c.width));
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
    ASSERT_EQ(c.width, set_row_width(c.width));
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
