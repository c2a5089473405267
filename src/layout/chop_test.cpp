// Chop mode in the cells layout: a row shows its file line from the
// scrolled column on, columns counted in cells, cut at the width in cells,
// with '>' in its last cell when the line goes on past the right edge.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "input/input.h"
#include "layout/layout.h"
#include "linestore/linestore.h"
#include "present/present.h"
#include "support/fixture.h"

#define CSI "\x1b["

namespace {

class ChopCellsTest : public StoreTest {
 protected:
  void TearDown() override {
    set_chop_mode(0);
    set_row_layout(LINE_WIDTH, false, false);
    StoreTest::TearDown();
  }

  // Lays `bytes` out chopped, `width` wide in the layout utf8 and colour
  // say, scrolled `shift` columns.
  void chop(const std::string& bytes, int width, bool utf8, bool colour,
            int64_t shift) {
    ASSERT_EQ(width, set_row_layout(width, utf8, colour));
    set_chop_mode(1);
    chop_shift = shift;
    open(bytes);
  }
};

// The Greek letters from alpha on, `n` of them (one cell each), going
// round the 24.
std::string greek(int from, int n) {
  std::string text;
  for (int i = from; i < from + n; i++) {
    char32_t ch = U'α' + static_cast<char32_t>(i % 24);
    if (ch >= U'ς') ch++;  // the final sigma left out
    char bytes[4];
    text.append(bytes, static_cast<size_t>(utf8_encode(ch, bytes)));
  }
  return text;
}

// At widths 20, 80 and 200: Greek and CJK cut at the columns in cells,
// a wide character cut by the left edge shown as a blank (its marks
// with it) and one that does not fit at the right edge left to the '>',
// combining marks with their base, the style at the left edge carried
// into the row with colours on, tabs after characters of several bytes
// at their stops in cells, and a row whose bytes run out before its width
// ending blank with '>'.
TEST_F(ChopCellsTest, RowsShowTheLineFromTheScrolledColumn) {
  const std::string han = "\xE5\xAD\x97";  // 字, 3 bytes, 2 cells
  const std::string acute = "\xCC\x81";    // a combining mark
  const std::string e = "\xC3\xA9";        // é, 2 bytes, 1 cell
  const std::string red = CSI "31m", off = CSI "0m";
  const std::string white = CSI "38;2;255;255;255m";  // 19 bytes
  const struct {
    int width;
    bool utf8, colour;
    int64_t shift;
    std::string bytes;
    std::vector<std::string> rows;
  } cases[] = {
      // Greek: a letter a cell, two bytes each.
      {20, true, true, 0, greek(0, 30) + "\n", {greek(0, 19) + ">", ""}},
      {20, true, true, 5, greek(0, 30) + "\n", {greek(5, 19) + ">", ""}},
      {20, true, true, 10, greek(0, 30) + "\n", {greek(10, 20), ""}},
      {20, true, false, 29, greek(0, 30), {greek(29, 1)}},
      {20, true, true, 30, greek(0, 30) + "\nab", {"", ""}},
      {80, true, true, 40, greek(0, 200), {greek(40, 79) + ">"}},
      {80, true, true, 120, greek(0, 200), {greek(120, 80)}},
      // CJK: at the left edge the character cut in two is a blank, at the
      // right edge one that does not fit leaves its cells to the '>'.
      {20, true, true, 0, repeat(han, 10), {repeat(han, 10)}},
      {20, true, true, 0, repeat(han, 10) + "x", {repeat(han, 9) + " >"}},
      {20, true, true, 0, "a" + repeat(han, 15), {"a" + repeat(han, 9) + ">"}},
      {20, true, true, 2, repeat(han, 15), {repeat(han, 9) + " >"}},
      {20, true, true, 1, repeat(han, 15), {" " + repeat(han, 9) + ">"}},
      {20, true, true, 1, repeat(han, 10) + "\n", {" " + repeat(han, 9), ""}},
      {20, true, true, 1, han + acute + acute + "b", {" b"}},
      {200, true, true, 100, repeat(han, 200), {repeat(han, 99) + " >"}},
      {200, true, true, 101, repeat(han, 200), {" " + repeat(han, 99) + ">"}},
      {200, true, true, 101, repeat(han, 100), {" " + repeat(han, 49)}},
      // Blanks past the right edge are no text.
      {20, true, true, 0, repeat(han, 10) + "  \t \n", {repeat(han, 10), ""}},
      // Combining marks stay with their base: cut with it at the left
      // edge, kept with it at the right.
      {20, true, true, 1, "e" + acute + "f" + acute + "g", {"f" + acute + "g"}},
      {20, true, true, 1, "e" + acute + acute + "xyz", {"xyz"}},
      {20, true, true, 0, repeat("a", 20) + acute, {repeat("a", 20) + acute}},
      {20,
       true,
       true,
       0,
       repeat("a", 20) + acute + "b",
       {repeat("a", 19) + ">"}},
      {20,
       true,
       true,
       2,
       "ab" + repeat("c" + acute, 21),
       {repeat("c" + acute, 19) + ">"}},
      // With colours on, the style at the left edge begins the row; one
      // ended before it is not carried.
      {20,
       true,
       true,
       3,
       red + "abcdefgh" + off + "ijk",
       {CSI "0;31m"
            "defgh" +
        off + "ijk"}},
      {20, true, true, 10, red + "abcdefgh" + off + "ijklmnop", {"klmnop"}},
      {20,
       false,
       true,
       2,
       CSI "1;4;38;5;200;48;2;1;2;3mabc",
       {CSI "0;1;4;38;5;200;48;2;1;2;3m"
            "c"}},
      {80,
       true,
       true,
       1,
       CSI "7;93m" + han + "x" + CSI "m",
       {CSI "0;7;93m"
            " x" CSI "m"}},
      // With colours off the escape sequence is glyphs, a cell a byte.
      {20, true, false, 2, red + "ab", {"31mab"}},
      // Tabs go to multiples of 8 cells of the line: after é to cell 8;
      // one cut by the left edge leaves the spaces right of it.
      {20, true, true, 0, e + "\tx", {e + "       x"}},
      {20, true, true, 3, e + "\tx", {"     x"}},
      {20, true, true, 9, greek(0, 2) + "\tx\ty", {"       y"}},
      {20, true, true, 8, han + e + "\t" + han, {han}},
      {80, true, true, 4, "字字\t" + e + "\t|", {"    " + e + "       |"}},
      // A tab that reaches past the right edge is blank there.
      {20, true, true, 0, repeat("a", 18) + "\t\n", {repeat("a", 18), ""}},
      {20, true, true, 0, repeat("a", 18) + "\tb", {repeat("a", 18) + " >"}},
      // The row holds 4 x 20 + 256 bytes: 16 characters that each follow
      // a sequence of 19 bytes fill 320 of them, with room left for
      // spaces to the width; then the row ends, blank to its '>'.
      {20,
       true,
       true,
       0,
       repeat(white + "x", 40),
       {repeat(white + "x", 16) + "   >"}},
      // Sequences of 256 and 50 bytes leave room for 10 letters of two
      // bytes and spaces to the width.
      {20,
       true,
       true,
       0,
       CSI + std::string(253, ';') + "m" CSI + std::string(47, ';') + "m" +
           greek(0, 30),
       {CSI + std::string(253, ';') + "m" CSI + std::string(47, ';') + "m" +
        greek(0, 10) + std::string(9, ' ') + ">"}},
      // UTF-8 off, colours on: a byte a cell, SGR sequences none.
      {20,
       false,
       true,
       2,
       e + red + "ab" + off,
       {CSI "0;31m"
            "ab" +
        off}},
      {20, false, true, 1, e + red + "ab" + off, {"\xA9" + red + "ab" + off}},
  };
  for (const auto& c : cases) {
    chop(c.bytes, c.width, c.utf8, c.colour, c.shift);
    EXPECT_EQ(c.rows, row_texts())
        << c.width << " wide from " << c.shift << ", utf8 " << c.utf8
        << ", colour " << c.colour << ": " << shown(c.bytes);
    set_chop_mode(0);
  }
}

// What a chopped row looks like: the style carried into the row is drawn
// from its first cell on, a wide character cut at the left edge is a
// blank in its style, and the '>' takes the last cell of the width.
TEST_F(ChopCellsTest, PresentedRowsTakeTheStyleAtTheLeftEdge) {
  const std::string han = "\xE5\xAD\x97";
  const struct {
    std::string bytes;
    int64_t shift;
    std::u32string text;  // the characters of the cells, 0 a wide one's half
    int foreground;       // of the first cell: a basic colour, -1 default
    bool bold;
  } cases[] = {
      {CSI "1;32m"
           "abcdef" CSI "0m"
           "gh",
       2, U"cdefgh", 2, true},
      {CSI "33m" + han + "b", 1, U" b", 3, false},
      {CSI "34m"
           "x" CSI "39m"
           "yz",
       1, U"yz", -1, false},
      {CSI "35m" + std::string(30, 'q'), 5, std::u32string(19, U'q') + U">", 5,
       false},
  };
  for (const auto& c : cases) {
    chop(c.bytes, 20, true, true, c.shift);
    const unsigned char* row = lookup_line(0);
    LineState state;
    PresentedCell cells[MAX_ROW_WIDTH];
    int used = present_row(row, row_length(row), false, {true, true, false},
                           &state, cells);
    std::u32string text;
    for (int i = 0; i < used; i++) text += cells[i].ch;
    EXPECT_EQ(c.text, text) << shown(c.bytes);
    ASSERT_GT(used, 0);
    const Colour& fg = cells[0].style.foreground;
    EXPECT_EQ(c.foreground, fg.kind == ColourKind::kDefault ? -1 : fg.index)
        << shown(c.bytes);
    EXPECT_EQ(c.bold, cells[0].style.bold) << shown(c.bytes);
    set_chop_mode(0);
  }
}

// The cells a line of `bytes` shows laid out whole (in one row of the
// widest), as the row layout and the presentation draw them.
std::vector<PresentedCell> whole_line_cells(const std::string& bytes, bool utf8,
                                            bool colour) {
  EXPECT_EQ(MAX_ROW_WIDTH, set_row_layout(MAX_ROW_WIDTH, utf8, colour));
  const unsigned char* row = lookup_line(0);
  EXPECT_FALSE(line_continues(0)) << shown(bytes);
  LineState state;
  std::vector<PresentedCell> cells(MAX_ROW_WIDTH);
  int used = present_row(row, row_length(row), false, {utf8, colour, false},
                         &state, cells.data());
  cells.resize(static_cast<size_t>(used));
  return cells;
}

// What a chopped row `width` wide from column `shift` shows of a line whose
// cells are `whole`: its cells from there, the right half of a wide
// character at the left edge a blank, and when a cell that is not blank
// lies past the right edge, the last cell a '>' (a wide character that
// would end in it blank). `loose` gets the cells whose style the row does
// not take from the line: the blank and the '>'.
std::vector<PresentedCell> chopped_cells(
    const std::vector<PresentedCell>& whole, size_t shift, size_t width,
    std::vector<bool>* loose) {
  std::vector<PresentedCell> cells;
  loose->clear();
  size_t i = shift;
  if (i < whole.size() && whole[i].ch == 0) {
    cells.push_back(PresentedCell{});
    loose->push_back(true);
    i++;
  }
  for (; i < whole.size() && cells.size() < width; i++) {
    cells.push_back(whole[i]);
    loose->push_back(false);
  }
  bool beyond = false;
  for (size_t k = shift + width; k < whole.size(); k++)
    beyond = beyond || whole[k].ch != ' ' || whole[k].marks[0] != 0;
  if (beyond) {
    cells.resize(width - 1);
    loose->resize(width - 1);
    if (whole[shift + width - 1].ch == 0) {  // a wide one ending there
      cells.back() = PresentedCell{};
      loose->back() = true;
    }
    PresentedCell marker;
    marker.ch = '>';
    cells.push_back(marker);
    loose->push_back(true);
  }
  while (!cells.empty() && cells.back().ch == ' ' &&
         cells.back().marks[0] == 0) {
    cells.pop_back();
    loose->pop_back();
  }
  return cells;
}

// Lines of characters of every width, marks, tabs, SGR sequences and
// overstrike, each chopped at random columns and widths: the row shows
// the cells of the line laid out whole from that column on, in their
// styles, cut at the width as the rule says.
TEST_F(ChopCellsTest, RowsShowTheCellsOfTheWholeLine) {
  static const char* const parts[] = {
      "a",        "bc",           " ",
      "\t",       "\r",           "\xC3\xA9",
      "\xCE\xB1", "\xE5\xAD\x97", "\xF0\x9F\x98\x80",
      "\xCC\x81", "\xEF\xB8\x8F", "\xC3",
      "\xFF",     "\x01",         CSI "31m",
      CSI "0m",   CSI "1;44m",    CSI "38;5;100m",
      "x\bx",     "_\bx",         "\x1b",
  };
  std::mt19937 random(7);
  for (int round = 0; round < 400; round++) {
    std::string line;
    size_t size = 1 + random() % 300;
    while (line.size() < size)
      line += parts[random() % (sizeof parts / sizeof *parts)];
    bool utf8 = round % 4 != 3, colour = round % 4 != 2;
    open(line + "\n");
    std::vector<PresentedCell> whole = whole_line_cells(line, utf8, colour);
    int width = round % 3 == 0 ? 20 : round % 3 == 1 ? 33 : 80;
    size_t shift = random() % (whole.size() + 3);
    std::vector<bool> loose;
    std::vector<PresentedCell> expected =
        chopped_cells(whole, shift, static_cast<size_t>(width), &loose);
    chop(line + "\n", width, utf8, colour, static_cast<int64_t>(shift));
    const unsigned char* row = lookup_line(0);
    ASSERT_LE(row_length(row), row_bytes);
    LineState state;
    PresentedCell cells[MAX_ROW_WIDTH];
    int used = present_row(row, row_length(row), false, {utf8, colour, false},
                           &state, cells);
    std::vector<PresentedCell> got(cells, cells + used);
    while (!got.empty() && got.back().ch == ' ' && got.back().marks[0] == 0)
      got.pop_back();
    std::string what = std::to_string(width) + " wide from " +
                       std::to_string(shift) + ", utf8 " +
                       std::to_string(utf8) + ", colour " +
                       std::to_string(colour) + ": " + shown(line);
    ASSERT_EQ(expected.size(), got.size()) << what;
    for (size_t k = 0; k < got.size(); k++) {
      EXPECT_EQ(expected[k].ch, got[k].ch) << "cell " << k << ", " << what;
      EXPECT_TRUE(std::equal(expected[k].marks, expected[k].marks + CELL_MARKS,
                             got[k].marks))
          << "cell " << k << ", " << what;
      if (!loose[k]) {
        EXPECT_EQ(expected[k].style, got[k].style)
            << "cell " << k << ", " << what;
      }
    }
    set_chop_mode(0);
  }
}

// A long line of every kind of item (marks, wide characters, tabs, SGR
// sequences, overstrike, broken UTF-8).
std::string long_line(std::mt19937* random, size_t size) {
  static const char* const parts[] = {
      "a",
      "bc ",
      "\t",
      "\r",
      "\f",
      "\xC3\xA9",
      "\xCE\xB1\xCE\xB2",
      "\xE5\xAD\x97",
      "\xF0\x9F\x98\x80",
      "\xCC\x81",
      "\xE2\x80\x8D",
      "\xC3",
      "\xFF",
      CSI "31m",
      CSI "0m",
      CSI "1;44m",
      "\x1b",
      "\b",
      "_\bx",
      "x\bx",
  };
  std::string bytes;
  while (bytes.size() < size) {
    if ((*random)() % 5 == 0)
      bytes += std::string((*random)() % 3000, 'a' + (*random)() % 26);
    else
      bytes += parts[(*random)() % (sizeof parts / sizeof *parts)];
  }
  return bytes;
}

// Lines long enough that the walk remembers points on them and their ends:
// scrolled right, further right, far past their ends and back, every row
// is the row of a walk from the line's start (the style and the cells a
// mark joins carried over the points), and a scroll reads only a little
// of each line again, not the whole of it.
TEST_F(ChopCellsTest, LongLinesScrollAsWalkedFromTheirStart) {
  std::mt19937 random(19);
  std::string bytes;
  std::vector<size_t> sizes{100000, 70000, 10, 200000};
  for (size_t size : sizes) bytes += long_line(&random, size) + "\n";
  // A style set once at the start, and marks after the points.
  bytes += CSI "1;35m" + repeat("e\xCC\x81\xCC\x81\xCC\x81", 20000) +
           repeat("\xE5\xAD\x97x", 5000) + "\n";
  const int64_t shifts[] = {0,     100,   140,  200000, 200040,          20000,
                            60000, 80000, 5000, 3,      int64_t{1} << 40};
  for (int width : {20, 200}) {
    chop(bytes, width, true, true, 0);
    for (int64_t shift : shifts) {
      chop_shift = shift;
      forget_rows();
      int64_t before = input_bytes_read();
      std::vector<std::string> remembered = row_texts();
      int64_t read = input_bytes_read() - before;
      forget_chopped_lines();
      forget_rows();
      EXPECT_EQ(row_texts(), remembered) << width << " wide from " << shift;
      // The first walk of a shift may go far along the lines; a second
      // starts near each left edge and jumps to each line end.
      forget_rows();
      before = input_bytes_read();
      EXPECT_EQ(row_texts(), remembered) << width << " wide from " << shift;
      read = input_bytes_read() - before;
      EXPECT_LT(read, 1 << 20) << width << " wide from " << shift;
    }
    set_chop_mode(0);
  }
}

// A block of long lines, more of them than hold points: their ends are
// all remembered, so a scroll near their starts reads each line's start
// again, not the whole of it; far to the right, where the lines take
// each other's points, the rows are still those of a walk from the start.
TEST_F(ChopCellsTest, EndsOfABlockOfLongLinesAreRemembered) {
  std::string bytes;
  for (int i = 0; i < 70; i++)
    bytes += std::to_string(i) + ":" + repeat("\xCE\xB1 bc", 16000) + "\n";
  chop(bytes, 80, true, true, 0);
  row_texts();  // the lines' ends found
  for (int64_t shift : {40, 2000, 60000}) {
    chop_shift = shift;
    forget_rows();
    int64_t before = input_bytes_read();
    std::vector<std::string> remembered = row_texts();
    int64_t read = input_bytes_read() - before;
    if (shift < 50000) {
      EXPECT_LT(read, static_cast<int64_t>(bytes.size()) / 2) << shift;
    }
    forget_chopped_lines();
    forget_rows();
    EXPECT_EQ(row_texts(), remembered) << shift;
  }
}

}  // namespace
