// Hex view: dump rows, errors, the keys and the help screen.
#include "hexview/hexview.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "console/console.h"
#include "input/input.h"
#include "linestore/linestore.h"
#include "support/fixture.h"

namespace {

// The first `n` bytes counting up from `first`.
std::string counting(int n, int first = 0) {
  // The mask wraps the count at 256, so counting(16, 0xf0) ends at 0xff and counting(256) holds
  // each byte value once, in order.
  std::string bytes;
  for (int i = 0; i < n; i++) bytes += static_cast<char>((first + i) & 0xFF);
  return bytes;
}

// The letters a, b, c, ... repeated: printable bytes with a known value at
// every offset.
std::string letters(int n) {
  std::string bytes;
  // The letter follows from the offset alone: at offset 99, 99 % 26 is 21, which gives 'v' or
  // 0x76, the byte the "last byte alone" row expects.
  for (int i = 0; i < n; i++) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

// Builds a full row as the screen holds it: a blank in column 0, the text, then blanks up to
// LINE_WIDTH. The text may be at most LINE_WIDTH - 1 characters long; beyond that the unsigned
// subtraction wraps and the padding string cannot be made.
std::string status_text(const std::string& text) {
  std::string row = " " + text;
  return row + std::string(LINE_WIDTH - row.size(), ' ');
}

const std::string BLANK_ROW(LINE_WIDTH, ' ');

// Runs `on_key_` before every blocking key read.
class HookTerminal : public MemoryTerminal {
 public:
  int next_key() override {
    // The hook runs before the key is taken, so it sees the screen as the previous key left it. An
    // unset hook is skipped, because calling an empty std::function throws.
    if (on_key_) on_key_();
    return MemoryTerminal::next_key();
  }
  std::function<void()> on_key_;
};

// The grid's rows as they stand when each key is taken, after the resizes
// scripted before it.
class KeyWatchTerminal : public MemoryTerminal {
 public:
  int next_key() override {
    int key = MemoryTerminal::next_key();
    std::vector<std::string> rows;
    // screen_rows is read after the base call, so the copy has the height that holds once the
    // resizes before this key are done.
    for (int r = 0; r < screen_rows; r++) {
      std::string text;
      for (int c = 0; c < LINE_WIDTH; c++)
        text += static_cast<char>(cell_char(c, r));
      rows.push_back(text);
    }
    rows_at_key_.push_back(rows);
    return key;
  }
  // Indexed by key, then by row: entry 0 is the screen at the first key taken, entry 1 the screen
  // at the second.
  std::vector<std::vector<std::string>> rows_at_key_;
};

}  // namespace

class HexViewTest : public StoreTest {
 protected:
  // Runs the hex view over `bytes` from `start` with `keys`, then q.
  HexPosition run(const std::string& bytes, std::initializer_list<int> keys,
                  int64_t start = 0) {
    open(bytes);
    // The keys are queued before the call because hex_view returns only after it has read q or
    // Esc.
    terminal_.push_keys(keys);
    terminal_.push_key('q');
    return hex_view(view_fd, start, "view.txt");
  }
};

// Checks single rows of a page drawn without the key loop. Rows count from the page's own offset
// and are not rounded down to a multiple of 16: with offset 0x123, row 1 starts at 0x133. Each
// byte missing from a row leaves three blanks in the hexadecimal part and one in the character
// part, so 4 bytes of 16 leave 36 and 12, and 4 more blanks fill the row to its width.
TEST_F(HexViewTest, DumpRows) {
  const std::string sixteen =
      "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ";
  const struct {
    const char* what;
    std::string bytes;
    int64_t offset;
    int row;
    // A std::string and not a C string, since the row of control bytes holds a NUL among its
    // characters.
    std::string text;
  } cases[] = {
      {"20 bytes, full row", letters(20), 0, 0,
       " 00000000  61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  "
       "abcdefghijklmnop    "},
      {"20 bytes, partial row", letters(20), 0, 1,
       " 00000010  71 72 73 74 " + std::string(36, ' ') + " qrst" +
           std::string(12 + 4, ' ')},
      {"20 bytes, past the end", letters(20), 0, 2, BLANK_ROW},
      {"unaligned offset", letters(0x200), 0x123, 1,
       " 00000133  76 77 78 79 7a 61 62 63 64 65 66 67 68 69 6a 6b  "
       "vwxyzabcdefghijk    "},
      {"last byte alone", letters(100), 99, 0,
       " 00000063  76 " + std::string(45, ' ') + " v" +
           std::string(15 + 4, ' ')},
      {"bytes 0x80 and up", counting(16, 0xf0), 0, 0,
       " 00000000  f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff  " +
           counting(16, 0xf0) + "    "},
      {"control bytes as their codes", counting(16), 0, 0,
       " 00000000  " + sixteen + " " + counting(16) + "    "},
  };
  for (const auto& c : cases) {
    open(c.bytes);
    draw_hex_page(view_fd, c.offset, static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(c.text, MemoryTerminal::live_row_text(c.row)) << c.what;
  }
}

// The 256 bytes fill 16 rows. The characters start at column 60, after a blank, 8 offset digits, 2
// blanks, 48 columns of hexadecimal and a blank, so byte 233 is found in row 14 at column 69.
TEST_F(HexViewTest, Latin1MapAppliesToTheDump) {
  open(counting(256));
  latin1_mode = 1;
  draw_hex_page(view_fd, 0, 256);
  for (int b = 0; b < 256; b++)
    EXPECT_EQ(latin1_display_map[b], cell_char(60 + b % 16, b / 16))
        << "byte " << b;
}

TEST_F(HexViewTest, Errors) {
  open("");
  terminal_.push_key('q');
  // The view keeps its offset at or below size - 1, as the case "start past the end" shows with
  // 999; for an empty file the offset expected is -1.
  EXPECT_EQ(-1, hex_view(view_fd, 0, "empty.txt").offset);
  EXPECT_EQ(" seek error", terminal_.row_text(2).substr(0, 11));
  EXPECT_EQ(status_text("fer (hex mode) - empty.txt - 0 bytes (0x0) [0]"),
            terminal_.status_history().back());

  // Verify a file that shrinks while shown says so and the keys keep
  // working.
  HookTerminal shrinking;
  setup_shared_state(&shrinking);
  open(letters(1000));
  // The cut to 10 bytes happens before the first key is taken, after the view has measured 1000
  // bytes and drawn its first page.
  shrinking.on_key_ = [this] { ASSERT_EQ(0, truncate(path_.c_str(), 10)); };
  shrinking.push_keys({'z', '1', 'g', 'q'});
  // Nine bytes can still be read from offset 1, but the page expects as many as the measured size
  // promises, so the short read gives the error and not a partial dump.
  EXPECT_EQ(1, hex_view(view_fd, 0, "view.txt").offset);
  EXPECT_EQ(" read error", shrinking.row_text(2).substr(0, 11));
  EXPECT_EQ(status_text("fer (hex mode) - view.txt - 1000 bytes (0x3e8) [0]"),
            shrinking.status_history().back());
  // The shared terminal pointer must not outlive the local terminal it points to.
  set_terminal(nullptr);
}

// A page is 24 rows of 16 bytes, or 384. The last page starts on a multiple of 16 and has the end
// of the file in its bottom row: 1000 rounds up to 1008, less 384 is 624 or 0x270. Moves are held
// between 0 and the last byte, so three pages down from 0 would reach 1152 and stop at 999.
TEST_F(HexViewTest, Keys) {
  const struct {
    const char* what;
    int64_t size;
    std::vector<int> keys;
    int64_t start;
    int64_t offset;
  } cases[] = {
      {"z", 1000, {'z'}, 0, 0x270},
      {"End", 1000, {KEY_END}, 0, 0x270},
      {"z on a file shorter than a page", 100, {'z'}, 50, 0},
      {"y at 0", 1000, {'y'}, 0, 0},
      {"Up at 0", 1000, {KEY_CUR_UP}, 0, 0},
      {"u at 0", 1000, {'u'}, 0, 0},
      {"PgUp at 0", 1000, {KEY_PAG_UP}, 0, 0},
      {"1 2 3 g", 1000, {'1', '2', '3', 'g'}, 0, 0x123},
      {"1 2 3 g y", 1000, {'1', '2', '3', 'g', 'y'}, 0, 0x113},
      {"hex letters", 0x10000, {'a', 'b', 'c', 'd', 'g'}, 0, 0xabcd},
      {"g alone", 1000, {'g'}, 500, 0},
      {"nine f digits",
       1000,
       {'f', 'f', 'f', 'f', 'f', 'f', 'f', 'f', 'f', 'g'},
       0,
       999},
      {"upper case A clears the prefix", 1000, {'1', 'A', 'g'}, 500, 0},
      {"other keys clear the prefix", 1000, {'1', 'x', 'g'}, 500, 0},
      {"Enter", 1000, {KEYCODE_ENTER}, 0, 16},
      {"Down", 1000, {KEY_CUR_DN}, 0, 16},
      {"a prefix is no count", 1000, {'5', KEYCODE_ENTER}, 0, 16},
      {"Space", 1000, {' '}, 0, 384},
      {"PgDn", 1000, {KEY_PAG_DN}, 0, 384},
      {"paging past the end", 1000, {' ', ' ', ' '}, 0, 999},
      {"y", 1000, {'y'}, 100, 84},
      {"u", 1000, {'u'}, 500, 116},
      {"t", 1000, {'t'}, 500, 0},
      {"Home", 1000, {KEY_HOME}, 500, 0},
      {"start past the end", 1000, {}, 5000, 999},
      {"negative start", 1000, {}, -5, 0},
      {"help returns", 1000, {'h', 'x'}, 32, 32},
  };
  for (const auto& c : cases) {
    open(letters(static_cast<int>(c.size)));
    for (int k : c.keys) terminal_.push_key(k);
    // Esc ends these runs, where most other tests use q, so both ways out are exercised.
    terminal_.push_key(KEYCODE_ESC);
    EXPECT_EQ(c.offset, hex_view(view_fd, c.start, "view.txt").offset)
        << c.what;
    // No key left over means the view went on to the final Esc and did not end at an earlier key.
    EXPECT_EQ(0u, terminal_.keys_left()) << c.what;
  }
}

// Ten status lines are expected for nine digits: one at the start and one after each digit. The
// seventh digit gives 123ffff; an eighth would pass HEX_PREFIX_MAX, so the number stops at
// 7ffffff. The ninth leaves it unchanged, yet the line is written again.
TEST_F(HexViewTest, StatusLineShowsThePrefix) {
  HexPosition left =
      run(letters(1000), {'1', '2', '3', 'f', 'f', 'f', 'f', 'f', 'f'});
  const char* line = "fer (hex mode) - view.txt - 1000 bytes (0x3e8) [%s]";
  std::vector<std::string> expected;
  for (const char* prefix : {"0", "1", "12", "123", "123f", "123ff", "123fff",
                             "123ffff", "7ffffff", "7ffffff"}) {
    char text[100];
    std::snprintf(text, sizeof text, line, prefix);
    expected.push_back(status_text(text));
  }
  EXPECT_EQ(expected, terminal_.status_history());
  EXPECT_EQ(HEX_PREFIX_MAX, left.prefix);
}

// While a number is typed the page stays as it is: each key read marks the
// top-left cell, and only a redraw wipes the mark.
TEST_F(HexViewTest, DigitsDoNotRedraw) {
  HookTerminal probe;
  setup_shared_state(&probe);
  std::string marks;
  probe.on_key_ = [&marks, &probe] {
    marks += static_cast<char>(probe.painted_char(0, 0));
    put_cell(0, 0, '#');
  };
  open(letters(1000));
  probe.push_keys({'1', '2', 'A', '3', 'g', 'q'});
  hex_view(view_fd, 0, "view.txt");
  // One character per key, read before that key acts. The blanks are at the first key, after A and
  // after g, which redraw; the marks follow the digits 1, 2 and 3.
  EXPECT_EQ(" ## # ", marks);
  // The mark set before q is still there, as leaving does not redraw. The offset is 3 and not
  // 0x123 because A cleared the digits typed before it.
  EXPECT_EQ("#00000003  ", MemoryTerminal::live_row_text(0).substr(0, 11));
  set_terminal(nullptr);
}

// The low bit of the number typed ahead chooses the mode: 1 and f turn it on, 2 and no number turn
// it off. The number is used up by l, so a second l counts as 0.
TEST_F(HexViewTest, LatinSwitch) {
  const struct {
    std::vector<int> keys;
    int32_t mode;
  } cases[] = {
      {{'1', 'l'}, 1}, {{'l'}, 0},           {{'2', 'l'}, 0},
      {{'f', 'l'}, 1}, {{'1', 'l', 'l'}, 0},
  };
  for (const auto& c : cases) {
    // Starts from the opposite mode, so a key that changed nothing would fail the case.
    latin1_mode = 1 - c.mode;
    open(letters(100));
    for (int k : c.keys) terminal_.push_key(k);
    terminal_.push_key('q');
    hex_view(view_fd, 0, "view.txt");
    EXPECT_EQ(c.mode, latin1_mode) << c.keys.size() << " keys";
  }
}

TEST_F(HexViewTest, HelpScreen) {
  terminal_.push_key('x');
  show_hex_help();
  const char* rows[] = {
      "",
      "ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02",
      "  hex mode commands:",
      "CR CurDn      one more line",
      "SP PagDn      one more screen",
      "<n>g          goto a hex address",
      "h F1          this help",
      "q ESC         back to text mode",
      "t HOME        top",
      "z END         bottom",
      "CurUp y       back a line",
      "PagUp u       back a screen",
      "<n>l          switch to Latin-1",
  };
  for (int r = 0; r < 13; r++)
    EXPECT_EQ(r == 0 ? BLANK_ROW : status_text(rows[r]), terminal_.row_text(r))
        << "row " << r;
  EXPECT_EQ(BLANK_ROW, terminal_.row_text(13));
  EXPECT_EQ(status_text("CR to continue"), terminal_.status_history().back());
  EXPECT_EQ(0u, terminal_.keys_left());

  // Leaving the help redraws the page.
  run(letters(100), {KEY_F1, KEY_HOME});
  EXPECT_EQ(" 00000000  61", terminal_.row_text(0).substr(0, 13));
  // The 100 bytes fill rows 0 to 6, while the help writes down to row 12; a blank there shows that
  // the help was wiped.
  EXPECT_EQ(BLANK_ROW, terminal_.row_text(12));
}

// Verify a resize while the help waits redraws the help at the new height,
// not the page behind it, so the key that ends the help is not taken for
// lost.
TEST_F(HexViewTest, ResizeWhileTheHelpWaits) {
  KeyWatchTerminal watch;
  setup_shared_state(&watch);
  open(letters(1000));
  watch.push_key('h');
  // Five rows are too few for the help, so its lower rows have to be back after the second resize.
  watch.push_resize(5);
  watch.push_resize(25);
  watch.push_keys({'x', 'q'});
  hex_view(view_fd, 0, "view.txt");
  // Stops here unless h, x and q were each taken, since the checks below index the copies by key.
  ASSERT_EQ(3u, watch.rows_at_key_.size());
  const std::vector<std::string>& help = watch.rows_at_key_[1];
  EXPECT_EQ(status_text("  hex mode commands:"), help[2]);
  EXPECT_EQ(status_text("<n>l          switch to Latin-1"), help[12]);
  EXPECT_EQ(status_text("CR to continue"), help[24]);
  EXPECT_EQ(" 00000000  61", watch.rows_at_key_[2][0].substr(0, 13));
  set_terminal(nullptr);
}

// Verify a device that tells no length (/dev/zero) shows its bytes from
// offset 0 as they are read, with End and the clamps never going below 0.
TEST_F(HexViewTest, DeviceWithoutALength) {
  // Unqualified open in these tests takes the contents of a file, so the system call is named with
  // ::.
  int fd = ::open("/dev/zero", O_RDONLY);
  ASSERT_LE(0, fd);
  const struct {
    const char* what;
    std::vector<int> keys;
    int64_t offset;
  } cases[] = {
      {"first page", {}, 0},        {"z", {'z'}, 0},
      {"End", {KEY_END}, 0},        {"Down", {KEY_CUR_DN}, 16},
      {"Space", {' '}, 384},        {"1 0 0 g", {'1', '0', '0', 'g'}, 0x100},
      {"Up at 0", {KEY_CUR_UP}, 0},
  };
  std::string zeros;
  for (int i = 0; i < HEX_ROW_BYTES; i++) zeros += "00 ";
  for (const auto& c : cases) {
    for (int k : c.keys) terminal_.push_key(k);
    terminal_.push_key('q');
    // One descriptor serves all the cases, so hex_view must leave it open. The size shown is 0,
    // yet offsets are not held to it as they are for an empty file.
    EXPECT_EQ(c.offset, hex_view(fd, 0, "zero").offset) << c.what;
    char offset[16];
    std::snprintf(offset, sizeof offset, " %08lx  ",
                  static_cast<unsigned long>(c.offset));
    EXPECT_EQ(offset + zeros + " " + std::string(HEX_ROW_BYTES, '\0') + "    ",
              terminal_.row_text(0))
        << c.what;
    EXPECT_EQ(status_text("fer (hex mode) - zero - 0 bytes (0x0) [0]"),
              terminal_.status_history().back())
        << c.what;
  }
  close(fd);
}

// Offsets past 4 GiB: a sparse file of 5 GiB and 16 bytes.
TEST_F(HexViewTest, FileOver4GiB) {
  constexpr int64_t SIZE = 0x140000010;
  std::string path = dir_.path() + "/big";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_LE(0, fd);
  // Extending the file this way makes it read as zeros without writing 5 GiB; the last 16 bytes
  // are then written in place.
  ASSERT_EQ(0, ftruncate(fd, SIZE));
  ASSERT_EQ(16, pwrite(fd, "0123456789abcdef", 16, SIZE - 16));
  terminal_.push_keys({'z', 'q'});
  // 0x140000010 less one page of 0x180 is 0x13ffffe90, which puts the final 16 bytes in row 23.
  EXPECT_EQ(0x13ffffe90, hex_view(fd, 0, "big").offset);
  close(fd);
  EXPECT_EQ(" 13ffffe90  00 00", terminal_.row_text(0).substr(0, 17));
  // The offset takes nine digits here, which moves the row one column right and leaves three
  // blanks at its end in place of four.
  EXPECT_EQ(
      " 140000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  "
      "0123456789abcdef   ",
      terminal_.row_text(23));
  EXPECT_EQ(status_text("fer (hex mode) - big - 5368709136 bytes "
                        "(0x140000010) [0]"),
            terminal_.status_history().back());
}

// Input from a pipe: the size is what has arrived when the view begins.
TEST_F(HexViewTest, PipeSizeIsWhatHasArrived) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(100, write(ends[1], letters(100).data(), 100));
  // With the write end closed, a reader meets the end of the input after 100 bytes and does not
  // wait for more.
  close(ends[1]);
  int fd = input_attach(ends[0]);
  unsigned char first[10];
  input_seek(fd, 0);
  // Ten bytes are asked for, but the status line must give 100, the amount that was in the pipe.
  ASSERT_EQ(10, input_read(fd, first, sizeof first));
  terminal_.push_key('q');
  hex_view(fd, 0, "stdin");
  EXPECT_EQ(status_text("fer (hex mode) - stdin - 100 bytes (0x64) [0]"),
            terminal_.status_history().back());
  EXPECT_EQ(" 00000060  73 74 75 76" + std::string(37, ' '),
            terminal_.row_text(6).substr(0, 59));
  // The input layer lets go of the pipe before its read end is closed.
  input_detach(fd);
  close(ends[0]);
}

// The dump keeps its rows of 16 bytes at any width: a wider screen shows
// blanks after them, a narrower one their first columns, and the status
// line then says first that the rows are cut at the edge.
TEST_F(HexViewTest, RowsAtOtherWidths) {
  const std::string full =
      " 00000000  61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  "
      "abcdefghijklmnop";
  static const struct {
    int width;
    const char* status;  // the status line begins with it
  } cases[] = {
      {76, " fer (hex mode) - view.txt - 20 bytes"},
      {200, " fer (hex mode) - view.txt - 20 bytes"},
      {MAX_ROW_WIDTH, " fer (hex mode) - view.txt - 20 bytes"},
      {75, " rows cut at 75 of 76 columns, 16 bytes each; fer (hex mode)"},
      {20, " rows cut at 20 of "},
  };
  for (const auto& c : cases) {
    MemoryTerminal terminal(25, c.width);
    setup_shared_state(&terminal);
    open(letters(20));
    terminal.push_key('q');
    hex_view(view_fd, 0, "view.txt");
    std::string top = terminal.row_text(0);
    ASSERT_EQ(static_cast<size_t>(c.width), top.size());
    // Padding to the greatest width and then cutting gives the expected row for either case: 124
    // blanks after the dump at 200 columns, or its first 20 characters at 20.
    std::string shown =
        (full + std::string(MAX_ROW_WIDTH, ' ')).substr(0, c.width);
    EXPECT_EQ(shown, top) << c.width;
    std::string status = terminal.row_text(status_row);
    EXPECT_EQ(std::string(c.status).substr(0, c.width),
              status.substr(0, std::strlen(c.status)))
        << c.width;
  }
  // Each pass's terminal is gone when the pass ends, so the shared state is pointed back at the
  // fixture's own.
  setup_shared_state(&terminal_);
}
