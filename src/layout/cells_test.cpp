// The cells layout: rows filled up to the width in cells (UTF-8 characters
// their widths, tabs to stops of 8 cells, escape items and overstrike none),
// an item never cut, and the block scan that counts the same rows.
#include <random>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "layout/scan.h"
#include "linestore/linestore.h"
#include "support/fixture.h"

#define CSI "\x1b["

namespace {

class CellsTest : public StoreTest {
 protected:
  void TearDown() override {
    set_row_layout(LINE_WIDTH, false, false);
    StoreTest::TearDown();
  }

  // The text of each display line of `bytes` (its row_length bytes, spaces
  // at the end cut), laid out `width` wide as utf8 and colour say.
  std::vector<std::string> rows_of(const std::string& bytes, int width,
                                   bool utf8, bool colour) {
    EXPECT_EQ(width, set_row_layout(width, utf8, colour));
    open(bytes);
    return row_texts();
  }
};

// At each width: ASCII fills the width, a tab after a character of two
// bytes lands on the cell a terminal puts it on, a wide character without
// room goes to the next row, a combining mark after the edge joins the row
// before, and SGR sequences and overstrike take no cells.
TEST_F(CellsTest, RowsFilledInCellsAtEachWidth) {
  const std::string e = "\xC3\xA9";        // é, 2 bytes, 1 cell
  const std::string han = "\xE5\xAD\x97";  // 字, 3 bytes, 2 cells
  const std::string acute = "\xCC\x81";    // a combining mark
  const std::string red = CSI "31m", off = CSI "0m";
  const struct {
    int width;
    bool utf8, colour;
    std::string bytes;
    std::vector<std::string> rows;
  } cases[] = {
      // ASCII: a byte a cell, as in rows of bytes.
      {20, true, true, repeat("a", 25), {repeat("a", 20), repeat("a", 5)}},
      {79, true, true, repeat("a", 80) + "\n", {repeat("a", 79), "a", ""}},
      {80, true, true, repeat("a", 80) + "\n", {repeat("a", 80), ""}},
      {81, true, true, repeat("a", 82), {repeat("a", 81), "a"}},
      {200, true, true, repeat("a", 201), {repeat("a", 200), "a"}},
      {1000, true, true, repeat("a", 1001), {repeat("a", 1000), "a"}},
      // After é the tab reaches cell 8, with 7 spaces (6 in bytes).
      {20, true, false, e + "\tx", {e + "       x"}},
      {80, true, true, e + e + "\tx", {e + e + "      x"}},
      {80, false, false, e + "\tx", {e + "      x"}},
      // Greek fills 80 cells with 160 bytes; 1000 cells with 2000.
      {80,
       true,
       true,
       repeat("\xCE\xB1", 81),
       {repeat("\xCE\xB1", 80), "\xCE\xB1"}},
      {1000,
       true,
       false,
       repeat("\xCE\xB1", 1001),
       {repeat("\xCE\xB1", 1000), "\xCE\xB1"}},
      // A wide character at the edge: it fits in the last two cells, or
      // begins the next row.
      {20,
       true,
       true,
       repeat("a", 18) + han + "b",
       {repeat("a", 18) + han, "b"}},
      {20,
       true,
       true,
       repeat("a", 19) + han + "b",
       {repeat("a", 19), han + "b"}},
      {81, true, true, repeat("a", 80) + han, {repeat("a", 80), han}},
      {200, true, true, repeat(han, 101), {repeat(han, 100), han}},
      // Combining marks after the edge join the row before.
      {20,
       true,
       true,
       repeat("a", 20) + acute + acute + "b",
       {repeat("a", 20) + acute + acute, "b"}},
      {79,
       true,
       false,
       repeat("a", 79) + acute + "b",
       {repeat("a", 79) + acute, "b"}},
      // SGR sequences take no cells, also at the edge; with colours off
      // they are glyphs, a cell a byte.
      {80,
       true,
       true,
       red + repeat("x", 80) + off + "y",
       {red + repeat("x", 80) + off, "y"}},
      {20,
       false,
       true,
       red + repeat("x", 20) + "y",
       {red + repeat("x", 20), "y"}},
      {20,
       true,
       false,
       red + repeat("x", 20),
       {red + repeat("x", 15), repeat("x", 5)}},
      // Overstrike takes the cells of the character shown.
      {20, true, true, repeat("x\bx", 21), {repeat("x\bx", 20), "x\bx"}},
      {20, false, true, repeat("_\bx", 20) + "y", {repeat("_\bx", 20), "y"}},
      // A cell carries 4 marks; the next one takes a cell of its own.
      {20,
       true,
       true,
       "a" + repeat(acute, 100),
       {"a" + repeat(acute, 80), repeat(acute, 20)}},
      // A row holds 4 x 20 + 256 bytes at most: the escape items past that
      // begin the next row.
      {20,
       true,
       true,
       repeat("x", 20) + repeat(off, 100) + "y",
       {repeat("x", 20) + repeat(off, 79), repeat(off, 21) + "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows = rows_of(c.bytes, c.width, c.utf8, c.colour);
    EXPECT_EQ(c.rows, rows) << c.width << " wide, utf8 " << c.utf8
                            << ", colour " << c.colour << ": " << c.bytes;
  }
}

// The row a run of bytes fills by fit_item alone, item by item: the rule
// the shortcuts of fill_cells_row (ASCII, characters of two and three bytes)
// must keep. Returns the bytes taken.
size_t fitted_by_items(const std::string& run, RowFit* fit) {
  const PresentOptions options{row_utf8 != 0, row_colour != 0, false};
  auto p = reinterpret_cast<const unsigned char*>(run.data());
  size_t i = 0;
  while (i < run.size()) {
    int length = fit_item(p + i, static_cast<int>(run.size() - i), options,
                          row_width, row_bytes, fit);
    if (length == 0) break;
    i += static_cast<size_t>(length);
  }
  return i;
}

// For every character of two and three bytes, and every byte below 0x80,
// a run of them after a letter fills the row as fit_item fills it.
TEST_F(CellsTest, ShortcutsTakeWhatTheItemsTake) {
  for (int mode : {1, 3}) {
    ASSERT_EQ(20, set_row_layout(20, true, mode == 3));
    for (char32_t ch = 1; ch < 0x10000; ch++) {
      if ((ch >= 0xD800 && ch <= 0xDFFF) || ch == '\n' || ch == '\r' ||
          ch == '\t' || ch == '\f')
        continue;
      char bytes[4];
      std::string one(bytes, utf8_encode(ch, bytes));
      std::string run = "a" + repeat(one, 25) + "\n";
      RowFit fast, items;
      size_t used;
      fill_cells_row(&fast, reinterpret_cast<const unsigned char*>(run.data()),
                     run.size(), true, &used, nullptr);
      size_t fitted = fitted_by_items(run.substr(0, run.size() - 1), &items);
      ASSERT_EQ(fitted == run.size() - 1 ? run.size() : fitted, used)
          << std::hex << uint32_t{ch} << " mode " << mode;
      ASSERT_EQ(items.cells, fast.cells) << std::hex << uint32_t{ch};
      ASSERT_EQ(items.bytes, fast.bytes) << std::hex << uint32_t{ch};
    }
  }
}

// Bytes that hold much of what the cells layout looks at: UTF-8 of every
// length (and broken), marks, joiners, escape items whole and cut, BS.
std::string cell_bytes(std::mt19937* random, size_t size) {
  static const char* const parts[] = {
      "a",
      "bc ",
      "\n",
      "\r\n",
      "\t",
      "\f",
      "\xC3\xA9",
      "\xCE\xB1\xCE\xB2",
      "\xE5\xAD\x97",
      "\xF0\x9F\x98\x80",
      "\xCC\x81",
      "\xE2\x80\x8D",
      "\xEF\xB8\x8F",
      "\xC3",
      "\xE5\xAD",
      "\xFF",
      CSI "31m",
      CSI "0m",
      CSI "K",
      "\x1b]8;;http://e.org/\x07",
      "\x1b",
      "\b",
      "_\bx",
      "x\bx",
      "\x1b[",
      CSI "1;",
      "\x00",
  };
  std::string bytes;
  while (bytes.size() < size) {
    if ((*random)() % 6 == 0) {
      bytes += std::string((*random)() % 120, 'a' + (*random)() % 26);
    } else {
      const char* part = parts[(*random)() % (sizeof parts / sizeof *parts)];
      bytes += part[0] == 0 ? std::string(1, '\0') : std::string(part);
    }
  }
  return bytes;
}

struct Counted {
  std::vector<std::pair<int64_t, int64_t>> blocks;
  int64_t last_line = 0, length = 0;
  bool operator==(const Counted&) const = default;
  // A sink that records every block start in `blocks`.
  BlockSink recorder() {
    return [this](int64_t line, int64_t offset) {
      blocks.push_back({line, offset});
      return true;
    };
  }
  // Takes the end where `state` stands.
  void end_at(const ScanState& state) {
    last_line = state.line;
    length = state.offset;
  }
};

// The blocks and the end as the loader lays out every row.
Counted by_rows() {
  Counted found;
  int64_t line = 0, offset = 0, next_line = 0, next_offset = 0;
  int32_t slot;
  while (load_block(line, offset, &slot, &next_line, &next_offset) == 0) {
    found.blocks.push_back({next_line, next_offset});
    line = next_line;
    offset = next_offset;
  }
  found.last_line = next_line;
  found.length = next_offset;
  return found;
}

// The same from the block scan, fed `bytes` in pieces cut at random (some
// of a byte, so that items are cut between pieces).
Counted by_scan(const std::string& bytes, std::mt19937* random) {
  Counted found;
  ScanState state;
  BlockSink keep = found.recorder();
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    size_t longest = (*random)() % 4 == 0 ? 30000 : 700;
    size_t n = std::min(bytes.size() - at, size_t{1} + (*random)() % longest);
    EXPECT_TRUE(scan_bytes(&state, p + at, n, keep));
    at += n;
  }
  EXPECT_TRUE(scan_finish(&state, keep));
  found.end_at(state);
  return found;
}

// Lines of plain bytes, `size` of them or a line more: ASCII of every kind
// but ESC and BS (tabs, CRs, FFs, other controls, DEL), lines of any length,
// some far longer than a row.
std::string plain_lines(std::mt19937* random, size_t size) {
  static const char extra[] = {'\t', '\r', '\f', '\x01', '\x7F', '\0'};
  std::string bytes;
  while (bytes.size() < size) {
    size_t length =
        (*random)() % 8 == 0 ? (*random)() % 3000 : (*random)() % 120;
    for (size_t i = 0; i < length; i++)
      bytes += (*random)() % 10 == 0
                   ? extra[(*random)() % sizeof extra]
                   : static_cast<char>(' ' + (*random)() % 95);
    bytes += '\n';
  }
  return bytes;
}

// Long stretches of plain lines between stretches of every kind of item, so
// that the count switches from the byte layout's scan to the cells layout's
// and back, in the middle of lines too.
std::string mixed_bytes(std::mt19937* random, size_t size) {
  std::string bytes;
  while (bytes.size() < size) {
    bytes += plain_lines(random, (*random)() % 20000);
    if ((*random)() % 2 == 0) {
      bytes += cell_bytes(random, (*random)() % 400);
      continue;
    }
    // A long line whose only item of its own kind sits among plain bytes.
    static const char* const items[] = {CSI "31m",  "\x1b",     "_\bx",
                                        "x\b",      "\xC3\xA9", "\xE5\xAD\x97",
                                        "\xCC\x81", "\xFF"};
    std::string line = plain_lines(random, 1);
    line.pop_back();
    line += std::string((*random)() % 300, 'q');
    line.insert((*random)() % (line.size() + 1),
                items[(*random)() % (sizeof items / sizeof *items)]);
    bytes += line + "\n";
  }
  return bytes;
}

// Lines of UTF-8 text, `size` bytes of them or a line more: Greek and
// Cyrillic (two bytes, one cell), CJK (three bytes, two cells, often
// meeting a row's edge), combining marks, ASCII, a tab now and then, and
// lines of any length, some many rows long.
std::string utf8_lines(std::mt19937* random, size_t size) {
  static const char* const pieces[] = {
      "\xCE\xB1",         "\xCE\xA9", "\xD0\x96", "\xD1\x8F", "\xE5\xAD\x97",
      "\xE4\xB8\xAD",     "\xCC\x81", "a",        " ",        "\t",
      "\xF0\x9F\x98\x80", "\xFF"};
  std::string bytes;
  while (bytes.size() < size) {
    size_t length =
        (*random)() % 8 == 0 ? (*random)() % 2000 : (*random)() % 120;
    for (size_t i = 0; i < length; i++) {
      unsigned r = (*random)() % 100;
      // Mostly Greek and CJK; the rest of the kinds rarely.
      size_t k = r < 45 ? r % 4 : r < 75 ? 4 + r % 2 : 6 + r % 6;
      bytes += pieces[k];
    }
    bytes += (*random)() % 50 == 0 ? '\f' : '\n';
  }
  return bytes;
}

// The same from the parallel scan, in pieces of random size that cut lines
// and items anywhere.
Counted by_parallel(const std::string& bytes, std::mt19937* random) {
  Counted found;
  ScanState state;
  BlockSink keep = found.recorder();
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t piece = 1 + (*random)() % 9000;
  EXPECT_TRUE(scan_parallel(&state, p, bytes.size(), keep, 4, piece));
  EXPECT_TRUE(scan_finish(&state, keep));
  found.end_at(state);
  return found;
}

// The block scan follows the row layout's rules in cells at every width and
// in each mode, however the bytes are cut, also where plain stretches are
// counted by the byte layout's scan, alone or on threads.
TEST_F(CellsTest, ScanAgreesWithTheRowLayout) {
  std::mt19937 random(19);
  std::vector<std::string> files;
  for (int file = 0; file < 3; file++)
    files.push_back(cell_bytes(&random, 20000 + random() % 60000));
  files.push_back(repeat("\xCE\xB1\xCE\xB2 \xE5\xAD\x97\t", 9000));
  files.push_back(repeat("\xCC\x81", 20000));
  for (int file = 0; file < 3; file++)
    files.push_back(mixed_bytes(&random, 60000 + random() % 60000));
  files.push_back(plain_lines(&random, 50000));
  files.push_back(utf8_lines(&random, 120000));
  files.push_back(utf8_lines(&random, 60000) + plain_lines(&random, 30000) +
                  utf8_lines(&random, 30000));
  for (int width : {20, 63, 64, 79, 80, 81, 200, 1000}) {
    for (int mode : {1, 2, 3}) {
      bool utf8 = mode & 1, colour = mode & 2;
      for (const std::string& bytes : files) {
        ASSERT_EQ(width, set_row_layout(width, utf8, colour));
        open(bytes);
        Counted rows = by_rows();
        EXPECT_EQ(rows, by_scan(bytes, &random))
            << width << " wide, mode " << mode << ", " << bytes.size()
            << " bytes";
        EXPECT_EQ(rows, by_parallel(bytes, &random))
            << width << " wide, mode " << mode << ", " << bytes.size()
            << " bytes, on threads";
      }
    }
  }
}

// A count of a file of some MB whose workers count its whole lines, plain
// or UTF-8 text, gives the scan's blocks and end, with any thread count,
// also when the sink stops it now and then and a new count goes on from
// there.
TEST_F(CellsTest, FileCountAgreesWithTheScan) {
  std::mt19937 random(33);
  const std::string mixed = mixed_bytes(&random, size_t{5} << 20);
  const std::string text = utf8_lines(&random, size_t{5} << 20);
  for (int mode : {1, 2, 3})
    for (const std::string* file : {&mixed, &text}) {
      const std::string& bytes = *file;
      ASSERT_EQ(80, set_row_layout(80, mode & 1, mode & 2));
      open(bytes);
      const Counted scanned = by_scan(bytes, &random);
      for (int threads : {1, 4}) {
        Counted found;
        found.end_at(count_viewed_file(threads, [&](int64_t l, int64_t o) {
          found.blocks.push_back({l, o});
        }));
        EXPECT_EQ(scanned, found)
            << "mode " << mode << ", " << threads << " threads, "
            << (file == &text ? "UTF-8 text" : "mixed bytes");
      }
    }
}

// Display lines ended and the cells of the last one, as fill_cells_row
// lays out the whole of `bytes` with nothing after them: the rule itself.
std::pair<int64_t, int> by_rule(const std::string& bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  RowFit fit;
  int64_t rows = 0;
  for (size_t i = 0;;) {
    size_t used;
    RowEnd end =
        fill_cells_row(&fit, p + i, bytes.size() - i, true, &used, nullptr);
    i += used;
    if (end == RowEnd::kData) return {rows, fit.cells};
    rows++;
    fit = RowFit{};
  }
}

// The same from the cells walk: with its vector windows, through the scan
// in two pieces cut at `cut`; or item by item over the whole, then the
// scan over what it left.
std::pair<int64_t, int> by_walk(const std::string& bytes, bool vector,
                                size_t cut) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  ScanState state;
  if (vector) {
    EXPECT_TRUE(scan_bytes(&state, p, cut, BlockSink()));
    EXPECT_TRUE(scan_bytes(&state, p + cut, bytes.size() - cut, BlockSink()));
  } else {
    size_t used;
    EXPECT_TRUE(
        scan_cells_lines(&state, p, bytes.size(), BlockSink(), &used, false));
    EXPECT_TRUE(scan_bytes(&state, p + used, bytes.size() - used, BlockSink()));
  }
  EXPECT_TRUE(scan_finish(&state, BlockSink()));
  return {state.line, state.column};
}

// Where the walk counts characters by themselves and where it leaves them
// to the item rule: each odd item after runs of Greek, Cyrillic and CJK of
// every length (so that it falls at every place of a 32-byte window and
// at the row's edge, a wide character with one cell left, a mark just
// past a full row), before more of the run, counts as the row rule lays it
// out, with the windows and item by item, at widths of every kind.
TEST_F(CellsTest, WalkCountsOddItemsInRunsAsTheRule) {
  static const char* const runs[] = {
      "\xCE\xB1",               // α, two bytes, one cell
      "\xD0\x96\xCE\xA9",       // ЖΩ
      "\xE5\xAD\x97",           // 字, three bytes, two cells
      "\xE4\xB8\xAD\xCE\xB1 ",  // 中α and a space
  };
  static const char* const odd[] = {
      "",              // the run alone
      "\xCC\x81",      // a combining mark
      "\xE3\x82\x99",  // a combining mark of three bytes
      "\xE1\x85\xA0",  // a Hangul vowel, no width
      "\xEF\xB8\x8F",  // a variation selector
      "\xE2\x80\x8D",  // a joiner outside an emoji sequence
      "\xE2\x98\x80\xE2\x80\x8D\xE2\x98\x80",  // ... and inside one
      "\xC2\xAD",                              // drawn as the placeholder
      "\xE2\x80\x8B",                          // the same, three bytes
      "\xF0\x9F\x98\x80",                      // four bytes, wide
      "\xE3\x80\x82\xEF\xBC\x8C",              // wide punctuation
      "\xED\x95\x9C",                          // Hangul, wide
      "\xCE",                                  // a lead byte cut short
      "\xE5\xAD",                              // the same, three bytes
      "\xB1",                                  // a continuation byte alone
      "\xE0\x80\x80",                          // too long
      "\xED\xA0\x80",                          // a surrogate
      "\xC0\xAF\xFF",                          // never in UTF-8
      "\t",
      "\r",
      "\x01",
      "\x1b[31m",
      "\b",
      "\b\xCE\xB1",  // an overstrike of the character before
      "\b\xE5\xAD\x97",
  };
  const int widths[] = {20, 63, 80, 81, 200};
  for (int width : widths) {
    std::vector<int> lengths;
    for (int k = 0; k <= 40; k++) lengths.push_back(k);
    for (int k = width / 2 - 2; k <= width + 2; k++)
      if (k > 40 && (k <= width / 2 + 1 || k >= width - 2))
        lengths.push_back(k);
    for (int mode : {1, 3}) {
      ASSERT_EQ(width, set_row_layout(width, true, mode == 3));
      for (const char* run : runs)
        for (const char* item : odd) {
          std::string bytes;
          for (int shift = 0; shift < 2; shift++)
            for (int k : lengths)
              bytes += std::string(shift, 'a') + repeat(run, k) + item +
                       repeat(run, 20) + "\n";
          auto rule = by_rule(bytes);
          for (bool vector : {true, false})
            EXPECT_EQ(rule, by_walk(bytes, vector, bytes.size() / 3))
                << width << " wide, mode " << mode << ", run " << run
                << ", item " << item << (vector ? "" : ", item by item");
        }
    }
  }
}

// Every character of two and three bytes, in a run long enough for whole
// windows after a letter, so that wide ones meet the edge with one cell
// left: the walk counts its rows as the rule does.
TEST_F(CellsTest, WalkTakesEveryCharacterAsTheRule) {
  for (int mode : {1, 3}) {
    ASSERT_EQ(20, set_row_layout(20, true, mode == 3));
    for (char32_t ch = 0x80; ch < 0x10000; ch++) {
      if (ch >= 0xD800 && ch <= 0xDFFF) continue;
      char bytes[4];
      std::string one(bytes, utf8_encode(ch, bytes));
      std::string run = "a" + repeat(one, 24) + "\n";
      auto rule = by_rule(run);
      ASSERT_EQ(rule, by_walk(run, true, run.size()))
          << std::hex << uint32_t{ch} << " mode " << mode;
      ASSERT_EQ(rule, by_walk(run, false, run.size()))
          << std::hex << uint32_t{ch} << " mode " << mode << ", item by item";
    }
  }
}

// The vector test for plain bytes stops where the byte-at-a-time one does,
// in each mode, wherever the first byte that is not plain lies.
TEST_F(CellsTest, PlainPrefixAgreesWithThePlainRule) {
  std::mt19937 random(8);
  for (int mode : {1, 2, 3}) {
    ASSERT_EQ(80, set_row_layout(80, mode & 1, mode & 2));
    for (int round = 0; round < 2000; round++) {
      std::string bytes = plain_lines(&random, 1 + random() % 200);
      static const char odd[] = {'\x1b', '\b', '\x80', '\xC3', '\xFF'};
      if (random() % 4 != 0)
        bytes[random() % bytes.size()] = odd[random() % sizeof odd];
      auto p = reinterpret_cast<const unsigned char*>(bytes.data());
      size_t from = random() % bytes.size();
      EXPECT_EQ(scan_plain_prefix_plain(p + from, bytes.size() - from),
                scan_plain_prefix(p + from, bytes.size() - from))
          << "mode " << mode << ", round " << round;
    }
  }
}

}  // namespace
