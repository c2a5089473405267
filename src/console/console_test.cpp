// Console: cells, rows, printing, the Latin-1 map, keys and resize over the
// in-memory terminal; the translation of curses keys.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/curses_keys.h"
#include "console/with_curses.h"
#include "state/state.h"
#include "support/fixture.h"
#include "viewer/viewer.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_shared_state(&terminal_); }
  void TearDown() override {
    latin1_mode = 0;
    set_resize_handler(nullptr);
    set_terminal(nullptr);
  }
  // The whole grid, to tell that a write changed nothing.
  static std::vector<uint8_t> grid() {
    std::vector<uint8_t> cells;
    for (const FrameRow& row : screen_frame().rows)
      cells.insert(cells.end(), row.cells.begin(), row.cells.end());
    return cells;
  }
  static std::string row_text(int row) {
    return MemoryTerminal::live_row_text(row);
  }
  MemoryTerminal terminal_;
};

// Makes `terminal` `rows` high, as a key read takes a resize.
void resize_to(MemoryTerminal& terminal, int rows) {
  terminal.push_resize(rows);
  terminal.push_key('q');
  read_key();
}

TEST_F(ConsoleTest, PutCellOutsideTheScreenWritesNothing) {
  static const struct {
    int col, row;
  } cases[] = {{80, 0}, {-1, 0}, {0, 25}, {0, -1}, {80, 24}};
  std::vector<uint8_t> before = grid();
  for (const auto& c : cases) {
    put_cell(c.col, c.row, 'x');
    EXPECT_EQ(before, grid()) << c.col << "," << c.row;
  }
}

TEST_F(ConsoleTest, PutRowWritesZeroBytesThroughColumn79) {
  unsigned char line[LINE_WIDTH] = {'a', 'b', 0, 0, 'c'};
  line[79] = 'z';
  put_row(3, line);
  EXPECT_EQ('b', cell_char(1, 3));
  EXPECT_EQ(0, cell_char(2, 3));
  EXPECT_EQ('c', cell_char(4, 3));
  EXPECT_EQ(0, cell_char(78, 3));
  EXPECT_EQ('z', cell_char(79, 3));
  EXPECT_EQ(7, cell_attr(79, 3));
}

TEST_F(ConsoleTest, ClearRowUsesTheRowsAttribute) {
  text_attr = 0x1E;
  status_attr = 0x69;
  static const struct {
    int row, attr;
  } cases[] = {{0, 0x1E}, {23, 0x1E}, {24, 0x69}};
  for (const auto& c : cases) {
    print_at(1, c.row, "leftover");
    clear_row(c.row);
    EXPECT_EQ(std::string(80, ' '), row_text(c.row)) << c.row;
    for (int col = 0; col < LINE_WIDTH; col++)
      ASSERT_EQ(c.attr, cell_attr(col, c.row)) << c.row << " col " << col;
  }
}

TEST_F(ConsoleTest, PrintAtClearsTheRowThenWritesFromTheColumn) {
  static const struct {
    std::string text;
    int length;
  } cases[] = {{"CR to continue", 14},
               {std::string(85, 'L'), 85},
               {std::string(120, 'C'), 120}};
  for (const auto& c : cases) {
    print_at(1, status_row, "%s", std::string(90, 'x').c_str());
    EXPECT_EQ(c.length, print_at(1, status_row, "%s", c.text.c_str()));
    std::string shown = c.text.substr(0, 79);
    EXPECT_EQ(" " + shown + std::string(79 - shown.size(), ' '),
              row_text(status_row))
        << c.length;
    for (int col = 0; col < LINE_WIDTH; col++)
      ASSERT_EQ(0x70, cell_attr(col, status_row)) << c.length << " " << col;
  }
}

TEST_F(ConsoleTest, Latin1ModeMapsEveryWrittenCharacter) {
  static const struct {
    unsigned char byte, mapped;
  } cases[] = {{0x41, 0x41}, {0x80, 0x20}, {0x8F, 0x20}, {0x9F, 0x20},
               {0xE9, 0x82}, {0xDE, 0xE7}, {0xFE, 0xE8}, {0xAF, 0x20},
               {0xB5, 0x20}, {0xB7, 0x20}, {0xB8, 0x20}, {0xA0, 0xFF}};
  unsigned char line[LINE_WIDTH] = {};
  const int count = static_cast<int>(std::size(cases));
  for (int i = 0; i < count; i++) line[i] = cases[i].byte;
  for (int mode : {0, 1}) {
    latin1_mode = mode;
    put_row(0, line);
    print_at(1, status_row, "%c", cases[4].byte);
    for (int i = 0; i < count; i++)
      EXPECT_EQ(mode ? cases[i].mapped : cases[i].byte, cell_char(i, 0))
          << "mode " << mode << " byte " << int{cases[i].byte};
    EXPECT_EQ(mode ? 0x82 : 0xE9, cell_char(1, status_row)) << mode;
  }
}

TEST(Console, DeriveStatusAttrSwapsColoursKeepsBrightAndBlink) {
  static const struct {
    int text, status;
  } cases[] = {{0x07, 0x70}, {0x1E, 0x69}, {0x70, 0x07}, {0x8F, 0xF8}};
  for (const auto& c : cases)
    EXPECT_EQ(c.status, derive_status_attr(c.text)) << c.text;
}

TEST_F(ConsoleTest, KeyWaitingSeesTypedAheadKeysAndLeavesThem) {
  terminal_.push_typeahead(KEY_CTRL_Z);
  terminal_.push_key('q');
  EXPECT_EQ(-1, key_waiting());
  EXPECT_EQ(-1, key_waiting());
  EXPECT_EQ(KEY_CTRL_Z, read_key());
  EXPECT_EQ(0, key_waiting());  // q is typed after the work
  EXPECT_EQ('q', read_key());
}

TEST_F(ConsoleTest, ResizeMovesTheStatusRowToTheNewBottom) {
  int redraws = 0;
  set_resize_handler([&redraws] { redraws++; });
  unsigned char line[LINE_WIDTH] = {'t', 'o', 'p'};
  for (int rows : {30, 20}) {
    put_row(0, line);
    print_at(1, status_row, "status");
    terminal_.push_resize(rows);
    terminal_.push_key('q');
    EXPECT_EQ('q', read_key());
    EXPECT_EQ(rows, screen_rows);
    EXPECT_EQ(rows - 1, status_row);
    EXPECT_EQ(rows - 1, page_rows);
    EXPECT_EQ(" status", row_text(status_row).substr(0, 7)) << rows;
    EXPECT_EQ("top", row_text(0).substr(0, 3)) << rows;
  }
  EXPECT_EQ(2, redraws);
}

// Verify the record of the user's screen fits when the next file is viewed
// on a terminal that grew: the record made at start-up has room for the
// height at start-up only (a file given twice from standard input too).
TEST_F(ConsoleTest, NextFileAfterTheTerminalGrew) {
  TempDir dir;
  std::string first = dir.write("a.txt", numbered_lines(1000));
  std::string second = dir.write("b.txt", numbered_lines(500));
  MemoryTerminal short_terminal(10);
  setup_shared_state(&short_terminal);
  std::vector<unsigned char> start_up_record(screen_rows * 160);
  save_screen = start_up_record.data();
  short_terminal.push_resize(60);
  short_terminal.push_keys({'q', 'q'});
  view_file(first.c_str());
  view_file(second.c_str());
  EXPECT_EQ(60, screen_rows);
  EXPECT_EQ(padded("59"), row_text(58));
  EXPECT_EQ(0x07, save_screen[1]);
  EXPECT_EQ(0x07, save_screen[60 * 160 - 1]);
  setup_shared_state(&terminal_);
}

// Verify the bell rings on the terminal and never on standard output, which
// may be a pipe that was closed (a write there would end the program).
TEST_F(ConsoleTest, BellRingsOnTheTerminalOnly) {
  testing::internal::CaptureStdout();
  ring_bell();
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, terminal_.bells_);
}

// A presented row shows until the row is written in any other way; a
// resize keeps it with the row it belongs to.
TEST_F(ConsoleTest, PresentedRowsGiveWayToEveryOtherWrite) {
  static const unsigned char line[LINE_WIDTH] = {'r', 'o', 'w'};
  const struct {
    const char* write;
    void (*act)(MemoryTerminal&);
    bool kept;
  } cases[] = {
      {"nothing", [](MemoryTerminal&) {}, true},
      {"another row", [](MemoryTerminal&) { put_cell(0, 4, 'x'); }, true},
      {"put_cell", [](MemoryTerminal&) { put_cell(79, 3, 'x'); }, false},
      {"put_row", [](MemoryTerminal&) { put_row(3, line); }, false},
      {"clear_row", [](MemoryTerminal&) { clear_row(3); }, false},
      {"print_at", [](MemoryTerminal&) { print_at(70, 3, "x"); }, false},
      {"clear_screen", [](MemoryTerminal&) { clear_screen(); }, false},
      {"a resize", [](MemoryTerminal& t) { resize_to(t, 30); }, true},
  };
  PresentedCell cells[2];
  cells[0].ch = U'字';
  cells[1].ch = 0;
  for (const auto& c : cases) {
    setup_shared_state(&terminal_);
    put_presented_row(3, cells, 2);
    c.act(terminal_);
    EXPECT_EQ(c.kept, presented_row(3) != nullptr) << c.write;
    if (c.kept) {
      EXPECT_EQ("字", MemoryTerminal::live_presented_text(3)) << c.write;
    }
  }
  // The status row's presentation moves with it to the new bottom row.
  setup_shared_state(&terminal_);
  put_presented_row(status_row, cells, 2);
  EXPECT_EQ(0x70, presented_row(status_row)->attribute);
  resize_to(terminal_, 20);
  EXPECT_EQ("字", MemoryTerminal::live_presented_text(19));
  EXPECT_EQ(nullptr, presented_row(18));
}

TEST(Keys, NamedKeysGetTheirScanCodes) {
  static const struct {
    int curses_key, keycode;
  } cases[] = {
      {KEY_F(1), 0x3B00},  {KEY_F(2), 0x3C00},       {KEY_F(10), 0x4400},
      {KEY_F(11), 0x8500}, {KEY_F(12), 0x8600},      {CURSES_KEY_HOME, 0x4700},
      {KEY_UP, 0x4800},    {KEY_PPAGE, 0x4900},      {KEY_LEFT, 0x4B00},
      {KEY_RIGHT, 0x4D00}, {CURSES_KEY_END, 0x4F00}, {KEY_DOWN, 0x5000},
      {KEY_NPAGE, 0x5100}, {KEY_IC, 0x5200},         {KEY_DC, 0x5300},
      {KEY_ENTER, 0x1C0D}, {KEY_BACKSPACE, 0x0E08},  {KEY_MOUSE, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(c.keycode, keycode_from_curses(KEY_CODE_YES, c.curses_key))
        << c.curses_key;
  EXPECT_EQ(-1, keycode_from_curses(ERR, 0));
}

TEST(Keys, CharactersGiveTheirByte) {
  static const struct {
    wint_t ch;
    int keycode;
  } cases[] = {{'\r', 0x1C0D}, {'\n', 0x1C0D}, {0x08, 0x0E08}, {0x7F, 0x0E08},
               {0x1B, 0x011B}, {'q', 'q'},     {' ', ' '},     {0x13, 0x13},
               {0x12, 0x12},   {0x1A, 0x1A},   {0x03, 0x03},   {L'é', 0x82},
               {L'¶', 0xF4},   {L'ß', 0xE1},   {0x263A, 0x01}, {L'Ω', -1}};
  for (const auto& c : cases)
    EXPECT_EQ(c.keycode, keycode_from_curses(OK, c.ch)) << c.ch;
}

// With UTF-8 on, a typed character is its UTF-8 bytes, one key each;
// other keys come as one KeyCode either way.
TEST(Keys, Utf8CharactersGiveTheirBytes) {
  static const struct {
    int status;
    wint_t ch;
    bool utf8;
    std::vector<int> keys;
  } cases[] = {
      {OK, L'é', true, {0xC3, 0xA9}},
      {OK, L'é', false, {0x82}},
      {OK, L'字', true, {0xE5, 0xAD, 0x97}},
      {OK, 0x1F600, true, {0xF0, 0x9F, 0x98, 0x80}},
      {OK, L'Ω', false, {}},
      {OK, 'q', true, {'q'}},
      {OK, 0x1B, true, {0x011B}},
      {KEY_CODE_YES, KEY_UP, true, {0x4800}},
      {KEY_CODE_YES, KEY_MOUSE, true, {}},
  };
  for (const auto& c : cases) {
    int keys[4];
    int count = keycodes_from_curses(c.status, c.ch, c.utf8, keys);
    EXPECT_EQ(c.keys, std::vector<int>(keys, keys + count)) << c.ch;
  }
}

// Every glyph leads back to its own code, except where two codes share one.
TEST(Keys, Cp850GlyphsLeadBackToTheirCodes) {
  for (int code = 1; code < 256; code++) {
    if (code == 0x14 || code == 0x15 || code == 0xF0) continue;
    EXPECT_EQ(code, cp850_from_unicode(cp850_glyphs[code]));
  }
  EXPECT_EQ(0xF4, cp850_from_unicode(cp850_glyphs[0x14]));
}

}  // namespace
