// The text view: command keys and counts, the status line, the help screen
// and starting over after an abandoned load.
#include "viewer/viewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "filter/filter.h"
#include "index/index.h"
#include "linestore/file_lines.h"
#include "linestore/linestore.h"
#include "search/search.h"
#include "state/state.h"
#include "support/compressed.h"
#include "support/fixture.h"
#include "viewer/follow.h"

namespace {

std::string lowered(const std::string& text) {
  return lowered_name(text.c_str());
}

class ViewerTest : public StoreTest {
 protected:
  void view(const std::string& bytes) {
    open(bytes);
    viewing = Viewing{};
    viewing.name = path_.c_str();
    viewing.shown_name = path_;
    std::snprintf(viewing.display_name, sizeof viewing.display_name, "%s",
                  lowered(path_).c_str());
    viewing.file_length = static_cast<int64_t>(bytes.size());
    step_lines = 10;
    draw_page(0);
  }
  // Hands keys to the dispatch as the command loop does, drawing the page
  // whenever no count is pending.
  void keys(const std::string& typed) {
    for (unsigned char c : typed) key(c);
  }
  void key(int k) {
    dispatch_key(k);
    if (viewing.count_prefix == 0) draw_page(viewing.top_line);
  }
};

// Lines "1" to "1000" and the empty line after the last LF: last_line 1000.
TEST_F(ViewerTest, MovesAndCounts) {
  static const struct {
    const char* keys;
    int32_t top;
  } cases[] = {
      {"j", 1},     {"e\r", 2},      {"25j", 25},    {"5j3k", 2},
      {"k", 0},     {"f", 24},       {"2f ", 72},    {"fb", 0},
      {"3fb", 48},  {"d", 10},       {"7du", 0},     {"3g", 2},
      {"3G", 2},    {"g", 0},        {"0g", 0},      {"0G", 977},
      {"G", 977},   {"5000G", 4999}, {"Gt", 0},      {"p", 0},
      {"50%", 500}, {"100%", 1000},  {"150p", 1000}, {"10p", 100},
      {"5w", 0},    {"5wj", 1},      {"0j", 1},      {"999999999j", 200000000},
      {"Gj", 978},  {"G40j", 1000},  {"9k", 0},      {"Gu", 967},
  };
  for (const auto& c : cases) {
    view(numbered_lines(1000));
    keys(c.keys);
    EXPECT_EQ(c.top, viewing.top_line) << c.keys;
    EXPECT_EQ(0, viewing.count_prefix) << c.keys;
  }
}

TEST_F(ViewerTest, NamedKeysMoveLikeLetters) {
  static const struct {
    std::vector<int> keys;
    int32_t top;
  } cases[] = {
      {{KEY_CUR_DN}, 1},
      {{'4', KEY_CUR_DN}, 4},
      {{KEY_PAG_DN}, 24},
      {{KEY_PAG_DN, KEY_CUR_UP}, 23},
      {{KEY_PAG_DN, KEY_PAG_UP}, 0},
      {{KEY_END}, 977},
      {{'5', KEY_END}, 977},
      {{KEY_END, KEY_HOME}, 0},
      {{'3', KEY_F1 + 1}, 0},
  };
  for (const auto& c : cases) {
    view(numbered_lines(1000));
    for (int k : c.keys) key(k);
    EXPECT_EQ(c.top, viewing.top_line) << c.keys.size();
  }
}

// Past the 1,638,000 display lines a table of 4096 entries reached: End,
// a line number and a percentage all land on lines of the file.
TEST_F(ViewerTest, LinesPastAFixedTableAreReached) {
  view(numbered_lines(2'000'000));
  // Far past 4096 blocks while the end is not known yet.
  keys("1900000g");
  EXPECT_EQ(1'899'999, viewing.top_line);
  EXPECT_EQ(padded("1900000"), MemoryTerminal::live_row_text(0));
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  key(KEY_END);
  EXPECT_EQ(2'000'000, last_line);
  EXPECT_EQ(2'000'000 - page_rows + 1, viewing.top_line);
  EXPECT_EQ(padded("2000000"), MemoryTerminal::live_row_text(page_rows - 2));
  keys("90%");
  EXPECT_EQ(1'800'000, viewing.top_line);
  draw_status_line();
  EXPECT_EQ(padded(" ferl - " + lowered(path_).substr(0, 32) +
                   " line 1800001 of 2000001 (90%) (I1L0) [0]"),
            MemoryTerminal::live_row_text(status_row));
}

// Lines "<i>:" and i % 4 * 60 letters: every fourth line is one row, the
// others wrap into up to 4 rows, so display lines are not file lines.
std::string wrapped_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; i++)
    text += std::to_string(i) + ":" + std::string(i % 4 * 60, 'w') + "\n";
  return text;
}

// <n>L goes to file line n as grep -n numbers it; = tells where the page
// is. The file's 3000 lines take 7500 display lines, and its end follows
// line 3000's line feed: the empty file line 3001.
TEST_F(ViewerTest, FileLineKeys) {
  const std::string text = wrapped_lines(3000);
  static const struct {
    const char* keys;
    const char* top_text;  // the top row begins with it
    int64_t file_line;
  } cases[] = {
      {"L", "1:", 1},      {"2L", "2:", 2},     {"1234L", "1234:", 1234},
      {"G7L", "7:", 7},    {"3Lj", "www", 3},   {"2999L", "2999:", 2999},
      {"4000L", "", 3001}, {"3001L", "", 3001}, {"100gL", "1:", 1},
      {"j", "2:", 2},      {"0L", "1:", 1},
  };
  for (const auto& c : cases) {
    view(text);
    keys(c.keys);
    std::string top = MemoryTerminal::live_row_text(0);
    EXPECT_EQ(c.top_text, top.substr(0, std::strlen(c.top_text))) << c.keys;
    EXPECT_EQ(c.file_line, file_line_of(viewing.top_line)) << c.keys;
    keys("=");
    draw_status_line();
    int64_t offset = line_offset(viewing.top_line);
    std::string where = " line ";
    where.append(std::to_string(c.file_line)).append(", byte ");
    where.append(std::to_string(offset)).append("/");
    where.append(std::to_string(text.size())).append(" ");
    where.append(std::to_string(offset * 100 / text.size()));
    where.append("%, display line ")
        .append(std::to_string(viewing.top_line + 1));
    if (last_line != LAST_LINE_PENDING)
      where.append("/").append(std::to_string(last_line + 1));
    EXPECT_EQ(padded(where), MemoryTerminal::live_row_text(status_row))
        << c.keys;
  }
}

// End with a table that cannot grow to the end (no memory for more
// entries): the last page the table reaches, its last row the too-big
// text, and a line number the status can mean (it was 4611686018427387882).
TEST_F(ViewerTest, EndOnAFullTableStaysWithinReach) {
  static const struct {
    std::vector<int> keys;
    int64_t top;
  } cases[] = {
      {{KEY_END}, 4 * 400 - 23},
      {{'G'}, 4 * 400 - 23},
      {{KEY_END, 'f', 'f'}, 4 * 400},
      {{KEY_END, '9', '9', 'j'}, 4 * 400},
  };
  for (const auto& c : cases) {
    view(numbered_lines(3000));
    global_table.set_limit(5);
    for (int k : c.keys) key(k);
    EXPECT_TRUE(table_is_full());
    EXPECT_EQ(c.top, viewing.top_line) << c.keys.size();
    draw_status_line();
    EXPECT_NE(std::string::npos,
              MemoryTerminal::live_row_text(status_row)
                  .find(" line " + std::to_string(c.top + 1) + " ("))
        << MemoryTerminal::live_row_text(status_row);
    global_table.set_limit(SIZE_MAX);
  }
  view(numbered_lines(3000));
  global_table.set_limit(5);
  key(KEY_END);
  EXPECT_EQ(padded("1600"), MemoryTerminal::live_row_text(page_rows - 2));
  EXPECT_EQ(padded(" File is too big!!"),
            MemoryTerminal::live_row_text(page_rows - 1));
}

TEST_F(ViewerTest, CountIsCappedAndKeptWhilePending) {
  view(numbered_lines(1000));
  keys("999999999");
  EXPECT_EQ(COUNT_PREFIX_MAX, viewing.count_prefix);
  draw_status_line();
  EXPECT_NE(std::string::npos,
            MemoryTerminal::live_row_text(status_row).find("[200000000]"));
  // A huge count times a page does not wrap around.
  keys("f");
  EXPECT_EQ(int64_t{COUNT_PREFIX_MAX} * page_rows, viewing.top_line);
  EXPECT_EQ(1000, last_line);
}

// Before the end is known a forward move is bounded only by the pending
// value; the page then shows the last line alone on row 0.
TEST_F(ViewerTest, ForwardMoveBeyondAnEndNotYetMet) {
  std::string text = numbered_lines(1000);
  view(text.substr(0, text.size() - 1));  // no line end after "1000"
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  keys("2000j");
  EXPECT_EQ(2000, viewing.top_line);
  EXPECT_EQ(999, last_line);
  EXPECT_EQ(padded("1000"), MemoryTerminal::live_row_text(0));
  EXPECT_EQ(padded(""), MemoryTerminal::live_row_text(1));
  draw_status_line();
  EXPECT_EQ(padded(" ferl - " + lowered(path_).substr(0, 32) +
                   " line 2001 of 1000 (200%) (I1L0) [0]"),
            MemoryTerminal::live_row_text(status_row));
  keys("500k");
  EXPECT_EQ(1500, viewing.top_line);
  EXPECT_EQ(padded(""), MemoryTerminal::live_row_text(0));
  keys("j");
  EXPECT_EQ(999, viewing.top_line);
}

// A file cut short after its end was met, without F: every block past the
// new end is forgotten, so a far jump and End show what the file now holds
// (the jump showed blank pages and "line 60000 of 59201", each End stepped
// back two blocks).
TEST_F(ViewerTest, ShrunkFileShowsWhatItNowHolds) {
  static const struct {
    const char* keys;
    int32_t top;  // with the 568 lines the file keeps, the last one cut
  } cases[] = {
      {"60000g", 567},
      {"G", 544},
      {"50%", 283},
      {"3000G", 567},
  };
  std::string text;
  for (int i = 1; i <= 100000; i++) text += "line " + std::to_string(i) + "\n";
  for (const auto& c : cases) {
    view(text);
    key(KEY_END);
    ASSERT_EQ(100000, last_line);
    ASSERT_EQ(0, truncate(path_.c_str(), 5000));
    keys(c.keys);
    EXPECT_EQ(567, last_line) << c.keys;
    EXPECT_EQ(c.top, viewing.top_line) << c.keys;
    EXPECT_LE(global_table.size(), 3) << c.keys;
    key(KEY_END);
    EXPECT_EQ(544, viewing.top_line) << c.keys;
    EXPECT_EQ(padded("line 567"), MemoryTerminal::live_row_text(page_rows - 2))
        << c.keys;
  }
}

TEST_F(ViewerTest, Marks) {
  view(numbered_lines(1000));
  keys("40j");
  terminal_.push_key('a');
  key('m');
  EXPECT_EQ(padded(" set mark > <"), terminal_.status_history().back());
  keys("t");
  terminal_.push_key('A');
  key('\'');
  EXPECT_EQ(40, viewing.top_line);
  EXPECT_EQ(padded(" goto mark > <"), terminal_.status_history().back());
  // Unset marks leave the view; keys without a character share slot 0.
  terminal_.push_key('z');
  key('\'');
  EXPECT_EQ(40, viewing.top_line);
  keys("5j");
  terminal_.push_key(0x3C00);
  key('m');
  keys("t");
  terminal_.push_key(0x3F00);
  key('\'');
  EXPECT_EQ(45, viewing.top_line);
  key('r');
  EXPECT_EQ(-1, marks[0]);
  EXPECT_EQ(-1, marks[1]);
}

// Verify r lays the file out again instead of trusting the buffers: the
// file is rewritten under the viewer with as many bytes but longer lines,
// and after r the page and the end are those of the new bytes.
TEST_F(ViewerTest, RepairReadsTheFileAgain) {
  const std::string numbers = numbered_lines(1000);
  view(numbers);
  keys("Gg");
  ASSERT_EQ(1000, last_line);
  ASSERT_EQ(padded("1"), MemoryTerminal::live_row_text(0));
  // 19 lines of 200 bytes (three rows each), then 74 empty lines.
  std::string rewritten;
  while (rewritten.size() + 201 <= numbers.size())
    rewritten += std::string(200, 'b') + "\n";
  rewritten += std::string(numbers.size() - rewritten.size(), '\n');
  dir_.write("view.txt", rewritten);
  key('r');
  EXPECT_EQ(std::string(LINE_WIDTH, 'b'), MemoryTerminal::live_row_text(0));
  EXPECT_EQ(padded(std::string(40, 'b')), MemoryTerminal::live_row_text(2));
  EXPECT_EQ(19 * 3 + 74, last_line);
}

TEST_F(ViewerTest, ColourSteps) {
  static const struct {
    int32_t from;
    const char* keys;
    int32_t to;
  } cases[] = {
      {0x07, "a", 0x10},    {0x10, "a", 0x11}, {0x17, "a", 0x20},
      {0x77, "a", 0x00},    {0x00, "a", 0x01}, {0x07, "31a", 0x1F},
      {0x07, "287a", 0x1F}, {0x8F, "a", 0x98},
  };
  for (const auto& c : cases) {
    view("x\n");
    text_attr = c.from;
    keys(c.keys);
    EXPECT_EQ(c.to, text_attr) << c.from << " " << c.keys;
    EXPECT_EQ(derive_status_attr(c.to), status_attr);
  }
}

TEST_F(ViewerTest, Switches) {
  static const struct {
    const char* keys;
    int32_t ignore_case;
    int32_t latin1;
  } cases[] = {
      {"i", 0, 0},  {"1i", 1, 0},   {"2i", 0, 0},   {"l", 1, 0},
      {"1l", 1, 1}, {"3l2l", 1, 0}, {"1i1l", 1, 1},
  };
  for (const auto& c : cases) {
    view("x\n");
    ignore_case = 1;
    latin1_mode = 0;
    keys(c.keys);
    EXPECT_EQ(c.ignore_case, ignore_case) << c.keys;
    EXPECT_EQ(c.latin1, latin1_mode) << c.keys;
  }
}

TEST_F(ViewerTest, QuitKeys) {
  static const struct {
    const char* keys;
    int quit;
  } cases[] = {{"q", 1}, {"\x1b", 2}, {"5\x1b", 2}, {"12q", 1}, {"x", 0}};
  for (const auto& c : cases) {
    view("x\n");
    terminal_.push_key('q');  // in case x enters the hex view
    keys(c.keys);
    EXPECT_EQ(c.quit, viewing.quit_code) << c.keys;
  }
}

TEST_F(ViewerTest, StatusLineFormats) {
  view(numbered_lines(1000));
  draw_status_line();
  std::string name = lowered(path_).substr(0, 32);
  EXPECT_EQ(padded(" ferl - " + name + " line 1 (3893 bytes) (I1L0) [0]"),
            MemoryTerminal::live_row_text(status_row));
  keys("G");
  draw_status_line();
  EXPECT_EQ(padded(" ferl - " + name + " line 978 of 1001 (98%) (I1L0) [0]"),
            MemoryTerminal::live_row_text(status_row));
  keys("t");
  draw_status_line();
  EXPECT_EQ(padded(" ferl - " + name + " line 1 of 1001 (0%) (I1L0) [0]"),
            MemoryTerminal::live_row_text(status_row));
  // A single display line keeps the bytes format after its end is met.
  view("one line");
  keys("G");
  draw_status_line();
  EXPECT_EQ(0, last_line);
  EXPECT_EQ(padded(" ferl - " + name + " line 1 (8 bytes) (I1L0) [0]"),
            MemoryTerminal::live_row_text(status_row));
}

TEST_F(ViewerTest, HelpScreen) {
  view("x\n");
  terminal_.push_key('z');
  key('h');
  const auto& seen = terminal_.status_history();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(padded(" CR to continue"), seen.back());
  EXPECT_EQ(padded("x"), MemoryTerminal::live_row_text(0));  // page redrawn
  terminal_.push_key('z');
  dispatch_key(KEY_F1);
  EXPECT_EQ(padded(" ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02"),
            terminal_.row_text(0));
  EXPECT_EQ(padded(" <n>p <n>%     go-to percent into file"),
            terminal_.row_text(14));
  EXPECT_EQ(padded(" /<text>\\r n   search forward, repeat; &<text>\\r show "
                   "only matching lines"),
            terminal_.row_text(17));
  EXPECT_EQ(padded(" (using 50 buffers)"), terminal_.row_text(23));
}

// The search keys: counts, the first-line suppressions, repeats and the
// texts that are no search. Lines 1-1000, every tenth one also says "ten".
TEST_F(ViewerTest, SearchKeys) {
  std::string text;
  for (int i = 1; i <= 1000; i++)
    text += std::to_string(i) + (i % 10 == 0 ? " ten\n" : "\n");
  static const struct {
    const char* keys;  // \r ends a prompt
    int32_t top;
  } cases[] = {
      {"/ten\r", 9},          {"/ten\rn", 19},    {"3/ten\r", 29},
      {"/ten\r3n", 39},       {"50j/ten\r", 59},  {"50j?ten\r", 49},
      {"50j?ten\rN", 39},     {"50j?ten\r,", 39}, {"/ten\r\x13\r", 9},
      {"50j\x12ten\r", 49},   {"/^90 ten\r", 89}, {"/^90 ten\rn", 89},
      {"/^90 ten\r5k3n", 89}, {"/\r", 0},         {"5j/\r", 5},
      {"5j?\r", 3},           {"1j?\r", 0},       {"?ten\r", 0},
      {"5j/[abc\r", 6},       {"5j?[abc\r", 4},   {"5j/[abc\r3n", 9},
      {"G/ten\r", 979},       {"G999jn", 1000},
  };
  for (const auto& c : cases) {
    view(text);
    search_text[0] = 0;
    for (const char* k = c.keys; *k; k++) {
      // Keys after / or ? go to the prompt, up to its Enter.
      if (*k == '/' || *k == '?' || *k == KEY_CTRL_S || *k == KEY_CTRL_R) {
        const char* end = std::strchr(k, '\r');
        for (const char* t = k + 1; t <= end; t++)
          terminal_.push_key(*t == '\r' ? KEYCODE_ENTER : *t);
        key(*k);
        k = end;
      } else {
        key(static_cast<unsigned char>(*k));
      }
    }
    EXPECT_EQ(c.top, viewing.top_line) << c.keys;
  }
}

// The filtered view: every key moves among the shown lines only. Lines
// 1-1000, every tenth one also says "ten"; "&ten" shows lines 10, 20, ...
// (display lines 9, 19, ...), "&!ten" the others.
TEST_F(ViewerTest, FilteredViewKeys) {
  std::string text;
  for (int i = 1; i <= 1000; i++)
    text += std::to_string(i) + (i % 10 == 0 ? " ten\n" : "\n");
  static const struct {
    const char* keys;  // \r ends a prompt
    int64_t top;
  } cases[] = {
      {"&ten\r", 9},        {"&ten\rj", 19},     {"&ten\r3j", 39},
      {"&ten\rf", 249},     {"&ten\rfb", 9},     {"&ten\rk", 9},
      {"&ten\r200j", 999},  {"&ten\rG", 769},    {"&ten\r\x01", 769},
      {"&ten\r5g", 49},     {"&ten\r50p", 499},  {"&ten\r100p", 999},
      {"&ten\r55L", 59},    {"&ten\r/5\r", 49},  {"&ten\rG?5\r", 749},
      {"&ten\r/5\rn", 149}, {"&!ten\r", 0},      {"&!ten\r9j", 10},
      {"&!ten\rG", 973},    {"&ten\r&\r", 9},    {"&ten\r&\rj", 10},
      {"50j&ten\r", 59},    {"&ten\rma5j'a", 9}, {"&ten\r3jmaG'a", 39},
      {"&xyz\r", 0},        {"5j&[abc\r", 5},    {"&TEN\r", 9},
      {"i&TEN\r", 0},       {"&ten\rd", 109},    {"&!ten\r8j1j", 10},
  };
  for (const auto& c : cases) {
    view(text);
    search_text[0] = 0;
    ignore_case = 1;
    for (const char* k = c.keys; *k; k++) {
      if (*k == '&' || *k == '/' || *k == '?') {
        const char* end = std::strchr(k, '\r');
        for (const char* t = k + 1; t <= end; t++)
          terminal_.push_key(*t == '\r' ? KEYCODE_ENTER : *t);
        key(*k);
        k = end;
      } else if (*k == 'm' || *k == '\'') {
        terminal_.push_key(k[1]);  // the mark's name
        key(*k++);
      } else {
        key(*k == '\x01' ? KEY_END : static_cast<unsigned char>(*k));
      }
    }
    EXPECT_EQ(c.top, viewing.top_line) << c.keys;
    clear_filter();
  }
  ignore_case = 1;
}

// The filtered page shows the shown lines one after the other and the
// status line what the filter has found; Ctrl-C while the filter runs
// shows what it found up to there.
TEST_F(ViewerTest, FilteredPageAndStatusLine) {
  std::string text;
  for (int i = 1; i <= 1000; i++)
    text += std::to_string(i) + (i % 10 == 0 ? " ten\n" : "\n");
  view(text);
  terminal_.push_keys({'t', 'e', 'n', KEYCODE_ENTER});
  key('&');
  EXPECT_EQ(padded("10 ten"), MemoryTerminal::live_row_text(0));
  EXPECT_EQ(padded("20 ten"), MemoryTerminal::live_row_text(1));
  EXPECT_EQ(padded("240 ten"), MemoryTerminal::live_row_text(23));
  draw_status_line();
  const std::string status = MemoryTerminal::live_row_text(status_row);
  EXPECT_NE(std::string::npos, status.find("&ten: line 1, 40 lines so far"))
      << status;
  key('G');
  draw_status_line();
  const std::string end = MemoryTerminal::live_row_text(status_row);
  EXPECT_NE(std::string::npos,
            end.find("&ten: line 77 of 100, 100 of 1000 lines"))
      << end;
  EXPECT_EQ(padded("1000 ten"), MemoryTerminal::live_row_text(23));
  terminal_.push_keys({'x', 'y', 'z', KEYCODE_ENTER});
  key('&');
  draw_status_line();
  const std::string none = MemoryTerminal::live_row_text(status_row);
  EXPECT_NE(std::string::npos,
            none.find("&xyz: no line shown, 0 of 1000 lines"))
      << none;
  EXPECT_EQ(padded(""), MemoryTerminal::live_row_text(0));
  clear_filter();

  // Ctrl-C during the first page: the filter stops after the first block,
  // End goes to the last line found, until the next key lets it go on.
  view(text);
  terminal_.push_keys({'t', 'e', 'n', KEYCODE_ENTER});
  terminal_.push_typeahead(KEY_CTRL_C);
  key('&');
  EXPECT_EQ(9, viewing.top_line);
  key('G');
  EXPECT_EQ(169, viewing.top_line);
  draw_status_line();
  const std::string stopped = MemoryTerminal::live_row_text(status_row);
  EXPECT_NE(std::string::npos, stopped.find("40 lines so far, stopped"))
      << stopped;
  filter_go_on();
  key('G');
  EXPECT_EQ(769, viewing.top_line);
  clear_filter();
}

// The last text typed lasts from search to search, and from file to file.
TEST_F(ViewerTest, RepeatBeforeAnyTextStaysPut) {
  view(numbered_lines(100));
  search_text[0] = 0;
  keys("5jn");
  EXPECT_EQ(5, viewing.top_line);
  keys("N");
  EXPECT_EQ(3, viewing.top_line);
}

TEST_F(ViewerTest, SaveKeyWritesTheIndexBesideTheFile) {
  view(numbered_lines(100));
  keys("Gs");
  std::string index = dir_.path() + "/view.ind";
  ASSERT_EQ(0, access(index.c_str(), R_OK));
  reset_line_store();
  read_index(view_fd, viewing.name);
  EXPECT_EQ(100, last_line);
}

class ViewFileTest : public StoreTest {
 protected:
  // Views path_ over and over until the scripted keys run out, ESC after
  // them; every viewing gives the terminal back. Sets up the shared state
  // again after, as the keys may have changed it.
  void view_until_the_script_ends() {
    for (int i = 0; i < 30; i++) terminal_.push_key(KEYCODE_ESC);
    while (terminal_.keys_left() > 0) {
      try {
        view_file(path_.c_str());
      } catch (const ScriptExhausted&) {
        break;
      }
    }
    EXPECT_EQ(terminal_.entered_, terminal_.left_);
    setup_shared_state(&terminal_);
  }
};

// Ctrl-Z during a far jump starts the file over at line 1.
TEST_F(ViewFileTest, CtrlZDuringJumpStartsOver) {
  path_ = dir_.write("long.txt", numbered_lines(3000));
  terminal_.push_key('G');
  terminal_.push_typeahead(KEY_CTRL_Z);
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file(path_.c_str()));
  const auto& seen = terminal_.status_history();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(std::string::npos, seen.back().find(" line 1 (13893 bytes)"))
      << seen.back();
  EXPECT_EQ(LAST_LINE_PENDING, last_line);
  EXPECT_EQ(1, terminal_.entered_);
  EXPECT_EQ(1, terminal_.left_);
}

// Ctrl-C while End, a far g, L or p counts or loads stops the work and
// leaves the page where it was (line 51), with the table whole; Ctrl-Z
// during the same work starts the file over at line 1.
TEST_F(ViewFileTest, CtrlCDuringLongWorkKeepsThePage) {
  path_ = dir_.write("long.txt", numbered_lines(3000));
  static const struct {
    std::vector<int> keys;  // after 50j
    int stop_key;
    const char* status;
  } cases[] = {
      {{KEY_END}, KEY_CTRL_C, " line 51 (13893 bytes)"},
      {{'G'}, KEY_CTRL_C, " line 51 (13893 bytes)"},
      {{'2', '9', '0', '0', 'g'}, KEY_CTRL_C, " line 51 (13893 bytes)"},
      {{'2', '9', '0', '0', 'L'}, KEY_CTRL_C, " line 51 (13893 bytes)"},
      {{'5', '0', 'p'}, KEY_CTRL_C, " line 51 (13893 bytes)"},
      {{KEY_END}, KEY_CTRL_Z, " line 1 (13893 bytes)"},
      {{'2', '9', '0', '0', 'L'}, KEY_CTRL_Z, " line 1 (13893 bytes)"},
  };
  for (const auto& c : cases) {
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    terminal.push_keys({'5', '0', 'j'});
    for (int k : c.keys) terminal.push_key(k);
    terminal.push_typeahead(c.stop_key);
    terminal.push_key('q');
    EXPECT_EQ(0, view_file(path_.c_str()));
    const auto& seen = terminal.status_history();
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(std::string::npos, seen.back().find(c.status))
        << c.keys.size() << " " << c.stop_key << ": " << seen.back();
    EXPECT_EQ(LAST_LINE_PENDING, last_line);
    EXPECT_EQ(0u, terminal.keys_left());
  }
  setup_shared_state(&terminal_);
}

// +N views the file from file line N, once: after a Ctrl-Z start-over the
// viewing begins at line 1 again.
TEST_F(ViewFileTest, StartLineFromTheCommandLine) {
  path_ = dir_.write("w.txt", wrapped_lines(3000));
  start_file_line = 1234;
  terminal_.push_key('q');
  view_file(path_.c_str());
  EXPECT_EQ(0, start_file_line);
  EXPECT_EQ("1234:", terminal_.row_text(0).substr(0, 5));
  EXPECT_EQ(1234, file_line_of(viewing.top_line));
  terminal_.push_key('q');
  view_file(path_.c_str());
  EXPECT_EQ("1:", terminal_.row_text(0).substr(0, 2));
}

// Verify that a resize the loader's poll takes while a redraw lays out
// blocks ends with the page at the last size, its top byte kept: the
// redraw for it comes after the one in progress, not inside it, where the
// new width would replace the table and buffers under that layout.
TEST_F(ViewFileTest, ResizeDuringTheRedrawsLoads) {
  path_ = dir_.write("w.txt", wrapped_lines(3000));
  terminal_.push_keys({'1', '2', '0', '0', 'L'});
  // The resizes come while the next key is waited for, after the jump.
  terminal_.push_tick([] {});
  terminal_.push_resize(25, 200);
  terminal_.push_resize(30, 1000);
  std::string top, status;
  terminal_.push_tick([&] {
    top = MemoryTerminal::live_row_text(0);
    status = MemoryTerminal::live_row_text(status_row);
  });
  terminal_.push_key('q');
  view_file(path_.c_str());
  EXPECT_EQ("1200:", top.substr(0, 5));
  EXPECT_EQ(1000u, top.size());
  EXPECT_EQ(1000u, status.size());
  EXPECT_EQ(29, status_row);
}

// A change of width lays the page out again at once: the byte that began
// the top row is on the top row (the display line that holds it), marks
// point at the lines that hold their bytes, and the status line and the
// rows take the new width.
TEST_F(ViewFileTest, ResizeKeepsTheTopByteAndTheMarks) {
  const std::string text = wrapped_lines(3000);
  path_ = dir_.write("w.txt", text);
  std::vector<std::string> tops, statuses;
  auto look = [&] {
    terminal_.push_tick([&] {
      tops.push_back(MemoryTerminal::live_row_text(0));
      statuses.push_back(MemoryTerminal::live_row_text(status_row));
    });
  };
  // Line 1235 is 185 bytes: rows from its bytes 0, 80 and 160 at 80
  // columns; j puts the second on top, and mark a there.
  terminal_.push_keys({'1', '2', '3', '5', 'L', 'j', 'm', 'a'});
  terminal_.push_keys({'1', '0', 'L', 'm', 'b', '1', '2', 'L'});
  look();  // 0: 12L at 80 columns
  terminal_.push_resize(20, 60);
  look();  // 1: the same byte on top at 60
  terminal_.push_keys({'\'', 'a'});
  look();  // 2: mark a at 60
  terminal_.push_resize(25, 200);
  look();  // 3: mark a's row's first byte on top at 200
  terminal_.push_keys({'\'', 'b'});
  look();  // 4: mark b at 200
  terminal_.push_resize(25, 80);
  terminal_.push_keys({'\'', 'a'});
  look();  // 5: mark a back at 80 columns
  terminal_.push_key('q');
  view_file(path_.c_str());
  ASSERT_EQ(6u, tops.size());
  EXPECT_EQ("12:", tops[0].substr(0, 3));
  EXPECT_EQ(80u, tops[0].size());
  EXPECT_EQ("12:", tops[1].substr(0, 3));
  EXPECT_EQ(60u, tops[1].size());
  EXPECT_EQ(60u, statuses[1].size());
  // Lines 1-11 take 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4 rows at 60 columns.
  EXPECT_NE(std::string::npos, statuses[1].find(" line 30 (")) << statuses[1];
  // At 60 columns the mark's byte (byte 80 of line 1235) is in the line's
  // second row, which begins at byte 60.
  EXPECT_EQ(std::string(60, 'w'), tops[2]);
  // At 200 columns line 1235 is one row, which holds that row's byte 60.
  EXPECT_EQ("1235:www", tops[3].substr(0, 8));
  EXPECT_EQ(200u, tops[3].size());
  EXPECT_EQ(200u, statuses[3].size());
  EXPECT_EQ("10:", tops[4].substr(0, 3));
  // Mark a came through 200 columns: it holds line 1235's first byte now.
  EXPECT_EQ("1235:www", tops[5].substr(0, 8));
  EXPECT_EQ(80u, tops[5].size());
  setup_shared_state(&terminal_);
}

// After a change of layout in a large file the lines before the page are
// counted only when a command needs them (the store is anchored here on
// any file). Each command then does what it does when they were counted at
// once: the same top row, and once counted the same line numbers, marks
// and status line; the moves and switches that need no count leave the
// lines uncounted. `typed` answers the prompts (marks, the filter).
TEST_F(ViewerTest, CommandsAfterALayoutChangeAsIfCountedAtOnce) {
  const std::string text = wrapped_lines(3000);
  static const struct {
    const char* keys;
    const char* typed;
    const char* search;       // the search text, for n and N
    bool counted;             // the command numbers the lines from the start
    const char* filter = "";  // set before the change: counted at once
    bool follow = false;      // following at the change: counted at once
  } cases[] = {
      {"", "", "", false},       {"j", "", "", false},
      {"5j3k", "", "", false},   {"f", "", "", false},
      {"C", "", "", false},      {"U", "", "", false},
      {"k", "", "", true},       {"b", "", "", true},
      {"3u", "", "", true},      {"t", "", "", true},
      {"g", "", "", true},       {"100g", "", "", true},
      {"G", "", "", true},       {"50p", "", "", true},
      {"2500L", "", "", true},   {"'a", "a", "", true},
      {"'b", "b", "", true},     {"5jmc10j'c", "cc", "", true},
      {"n", "", "2100:", true},  {"N", "", "1600:", true},
      {"N", "", "1999:", true},  {"=", "", "", true},
      {"&", "12\r", "", true},   {"r", "", "", true},
      {"jC", "", "", false},     {"j", "", "", true, "12"},
      {"k", "", "", true, "12"}, {"", "", "", true, "", true},
  };
  for (const auto& c : cases) {
    struct Seen {
      int64_t offset, top;
      std::string status;
      int64_t mark_a, mark_b;
    } seen[2];
    for (int anchored = 0; anchored < 2; anchored++) {
      set_anchor_min_bytes(anchored ? 0 : INT64_MAX);
      set_row_layout(LINE_WIDTH, false, false);
      view(text);
      terminal_.type("ab");
      // Mark a in line 1235's second row, b on line 10, the page at 2000.
      keys("1235Ljma10Lmb2000L");
      if (c.filter[0]) set_filter(c.filter, 1);
      if (c.follow) start_following();
      lay_out_again([] { set_row_layout(60, false, false); });
      if (c.follow) go_to_bottom();  // as the redraw after a resize does
      draw_page(viewing.top_line);
      EXPECT_EQ(anchored == 1 && !c.filter[0] && !c.follow,
                line_store_anchor() > 0)
          << c.keys;
      std::snprintf(search_text, sizeof search_text, "%s", c.search);
      terminal_.type(c.typed);
      keys(c.keys);
      draw_status_line();
      std::string status = MemoryTerminal::live_row_text(status_row);
      number_lines_from_start();
      seen[anchored] = {line_offset(viewing.top_line), viewing.top_line, status,
                        marks[0], marks[1]};
      if (c.counted) {
        EXPECT_EQ(-1, line_store_anchor()) << c.keys;
      }
      clear_filter();
      stop_following();
      set_chop_mode(0);
      utf8_mode = 0;
    }
    EXPECT_EQ(seen[0].offset, seen[1].offset) << c.keys;
    EXPECT_EQ(seen[0].top, seen[1].top) << c.keys;
    EXPECT_EQ(seen[0].mark_a, seen[1].mark_a) << c.keys;
    EXPECT_EQ(seen[0].mark_b, seen[1].mark_b) << c.keys;
    if (c.counted) {
      EXPECT_EQ(seen[0].status, seen[1].status) << c.keys;
    } else {
      // The count of the file line from 2000L's is short.
      std::string told =
          " file line " +
          std::to_string(
              std::count(text.begin(), text.begin() + seen[1].offset, '\n') +
              1) +
          ", byte " + std::to_string(seen[1].offset) + " of ";
      EXPECT_NE(std::string::npos, seen[1].status.find(told))
          << c.keys << ": " << seen[1].status << " / " << told;
    }
  }
  set_row_layout(LINE_WIDTH, false, false);
  search_text[0] = 0;
}

// In a large file (any file here) a resize draws the page without counting
// the rows before it: the status line tells the top row's byte and how far
// into the file it lies, and its file line when a count made before lies
// near (after L), else that the line is not counted yet. Ctrl-C while a
// command then counts them (G here) leaves the page as it was, still
// uncounted; Up past the top's file line counts them and moves up one line.
TEST_F(ViewFileTest, ResizeLeavesTheLinesUncountedUntilACommandCounts) {
  static const struct {
    int lines;
    std::vector<int> keys;
    bool file_line_told;
  } cases[] = {
      {3000, {'1', '2', '3', '5', 'L'}, true},
      {30000, {'2', '5', '0', '0', '0', 'g'}, false},  // 2.9 MB
  };
  for (const auto& c : cases) {
    const std::string text = wrapped_lines(c.lines);
    path_ = dir_.write("w.txt", text);
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    set_anchor_min_bytes(0);
    std::vector<std::string> tops, statuses;
    auto look = [&] {
      terminal.push_tick([&] {
        tops.push_back(MemoryTerminal::live_row_text(0));
        statuses.push_back(MemoryTerminal::live_row_text(status_row));
      });
    };
    for (int k : c.keys) terminal.push_key(k);
    terminal.push_tick([] {});  // the resize comes after the jump
    terminal.push_resize(25, 200);
    look();
    terminal.push_key('G');
    terminal.push_typeahead(KEY_CTRL_C);
    look();
    terminal.push_key('k');
    look();
    terminal.push_key('q');
    view_file(path_.c_str());
    ASSERT_EQ(3u, tops.size());
    // The file line on top at 80 columns, where line i takes (its length
    // + 79) / 80 rows, and its first byte.
    int64_t wanted = 0;
    for (int k : c.keys)
      if (k >= '0' && k <= '9') wanted = wanted * 10 + (k - '0');
    int line = 1;
    size_t start = 0;
    for (int64_t rows = 0; c.keys.back() == 'g'; line++) {
      size_t end = text.find('\n', start);
      rows += static_cast<int64_t>(end - start + 79) / 80;
      if (rows >= wanted) break;
      start = end + 1;
    }
    if (c.keys.back() == 'L') {
      line = static_cast<int>(wanted);
      start = text.find("\n" + std::to_string(line) + ":") + 1;
    }
    const std::string told = c.file_line_told
                                 ? " file line " + std::to_string(line)
                                 : std::string(" line not counted yet");
    const std::string where = told + ", byte " + std::to_string(start) +
                              " of " + std::to_string(text.size()) + " (" +
                              std::to_string(start * 100 / text.size()) + "%) ";
    const std::string first = std::to_string(line) + ":";
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(first, tops[i].substr(0, first.size())) << c.lines << i;
      EXPECT_NE(std::string::npos, statuses[i].find(where))
          << c.lines << " " << i << ": " << statuses[i] << " / " << where;
    }
    // At 200 columns every line is one row.
    const std::string before = std::to_string(line - 1) + ":";
    EXPECT_EQ(before, tops[2].substr(0, before.size())) << c.lines;
    EXPECT_NE(std::string::npos,
              statuses[2].find(" line " + std::to_string(line - 1) + " "))
        << c.lines << ": " << statuses[2];
  }
  setup_shared_state(&terminal_);
}

// Ctrl-C at any moment of a command after a resize (End after the lines
// were counted, or while they are) leaves the page where it was: the same
// top row, numbered from the start once the count was done. (A Ctrl-C
// seen at the fifth poll or later comes after End.)
TEST_F(ViewFileTest, CtrlCAfterAResizeKeepsThePage) {
  const std::string text = wrapped_lines(3000);
  path_ = dir_.write("w.txt", text);
  int counted = 0;
  for (int late = 0; late < 4; late++) {
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    set_anchor_min_bytes(0);
    std::string top, status;
    terminal.push_keys({'1', '2', '3', '5', 'L'});
    terminal.push_resize(25, 200);
    terminal.push_key(KEY_END);
    terminal.push_typeahead(KEY_CTRL_C, late);
    terminal.push_tick([&] {
      top = MemoryTerminal::live_row_text(0);
      status = MemoryTerminal::live_row_text(status_row);
    });
    terminal.push_key('q');
    view_file(path_.c_str());
    EXPECT_EQ("1235:", top.substr(0, 5)) << late;
    // At 200 columns every line is one row: display line 1235.
    bool numbered = status.find(" line 1235 ") != std::string::npos;
    counted += numbered;
    EXPECT_TRUE(numbered ||
                status.find(" file line 1235, byte ") != std::string::npos)
        << late << ": " << status;
  }
  EXPECT_GT(counted, 0);  // some Ctrl-C came after the count
  setup_shared_state(&terminal_);
}

// A file cut short before the lines after a change of layout are counted:
// the count meets the new end, and the page goes no further than it.
TEST_F(ViewerTest, FileCutShortBeforeTheCount) {
  set_anchor_min_bytes(0);
  view(wrapped_lines(3000));
  keys("1235Ljj");  // line 1235's third row at 80 columns, from byte 160
  lay_out_again([] { set_row_layout(60, false, false); });
  draw_page(viewing.top_line);
  ASSERT_EQ(2, viewing.top_line);  // its third row at 60 too
  ASSERT_EQ(0, truncate(path_.c_str(), 1000));
  key('=');  // counts the lines, moves nothing
  EXPECT_EQ(-1, line_store_anchor());
  EXPECT_NE(LAST_LINE_PENDING, last_line);
  EXPECT_LE(viewing.top_line, last_line);
  set_row_layout(LINE_WIDTH, false, false);
}

// C switches chop mode, keeping the top row's first byte on top: display
// lines are then file lines, End is the line feed count, and Right and
// Left scroll the rows sideways (a count of columns, alone half the
// width) without moving down.
TEST_F(ViewerTest, ChopModeAndSidewaysScroll) {
  const std::string text = wrapped_lines(3000);
  static const struct {
    const char* keys;
    std::vector<int> named;  // after `keys`
    const char* top;         // the top row begins with it
    int64_t top_line;        // 0-based display line on top; -1: not asked
    int64_t shift;
  } cases[] = {
      {"C", {}, "1:", 0, 0},
      {"1235LjC", {}, "1235:", 1234, 0},
      {"C1235g", {}, "1235:", 1234, 0},
      {"C1235gC", {}, "1235:", -1, 0},  // wrapped again: its first row
      {"C3g", {KEY_CUR_RIGHT}, "wwww", 2, 40},
      {"C3g", {'5', KEY_CUR_RIGHT}, "wwww", 2, 5},
      {"C3g", {KEY_CUR_RIGHT, KEY_CUR_RIGHT, KEY_CUR_LEFT}, "wwww", 2, 40},
      {"C3g", {KEY_CUR_LEFT}, "3:ww", 2, 0},
      {"C", {KEY_END}, "", 3000 - 23, 0},
      {"3g", {KEY_CUR_RIGHT}, "wwww", 2, 0},  // wrap mode: no scroll
  };
  for (const auto& c : cases) {
    view(text);
    keys(c.keys);
    for (int k : c.named) key(k);
    if (c.top_line >= 0) {
      EXPECT_EQ(c.top_line, viewing.top_line) << c.keys;
    }
    EXPECT_EQ(c.shift, chop_shift) << c.keys;
    std::string top = MemoryTerminal::live_row_text(0);
    EXPECT_EQ(c.top, top.substr(0, std::strlen(c.top))) << c.keys;
    set_chop_mode(0);
  }
  // Chopped: a line of 185 columns ends its row of 80 with '>', its last
  // 25 shown after 160 columns to the right.
  view(text);
  keys("C1235g");
  std::string top = MemoryTerminal::live_row_text(0);
  EXPECT_EQ('>', top[79]);
  keys("160");
  key(KEY_CUR_RIGHT);
  EXPECT_EQ(padded(std::string(25, 'w')), MemoryTerminal::live_row_text(0));
  // The status line counts file lines.
  key(KEY_END);
  draw_status_line();
  EXPECT_NE(
      std::string::npos,
      MemoryTerminal::live_row_text(status_row).find(" line 2978 of 3001 "));
  set_chop_mode(0);
}

TEST_F(ViewFileTest, ResultsAndMessages) {
  std::string file = dir_.write("a.txt", "text\n");
  static const struct {
    std::string name;
    int key;
    int result;
    std::string status;
  } cases[] = {
      {file, 'q', 0, ""},
      {file, KEYCODE_ESC, 1, ""},
      {dir_.path(), 'q', 0,
       " can't open " + lowered(dir_.path()) + ": is a directory"},
      {dir_.path() + "/missing", KEYCODE_ESC, 0,
       " can't open " + lowered(dir_.path()) + "/missing: No such file or " +
           "directory"},
  };
  for (const auto& c : cases) {
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    terminal.push_key(c.key);
    files_not_opened = 0;
    EXPECT_EQ(c.result, view_file(c.name.c_str())) << c.name;
    // A message is the sign of a name that could not be opened.
    EXPECT_EQ(c.status.empty() ? 0 : 1, files_not_opened) << c.name;
    if (!c.status.empty()) {
      EXPECT_EQ(padded(c.status).substr(0, LINE_WIDTH),
                terminal.status_history().back());
    }
    EXPECT_EQ(terminal.entered_, terminal.left_);
  }
  setup_shared_state(&terminal_);
}

TEST_F(ViewFileTest, FirstScreenAndAttributeFromUserScreen) {
  path_ = dir_.write("x.txt", "");
  text_attr = -1;
  terminal_.push_key('q');
  view_file((dir_.path() + "/missing").c_str());
  EXPECT_EQ(0x07, text_attr);
  EXPECT_EQ(0x70, status_attr);
  EXPECT_EQ(padded(" ferl - Velk's fast viewer (32-bit) - qtx 1998-08-02"),
            terminal_.row_text(1));
}

TEST_F(ViewFileTest, NamesAreShownInLowerCase) {
  path_ = dir_.write("README.TXT", "hello\n");
  terminal_.push_key('q');
  view_file(path_.c_str());
  EXPECT_NE(std::string::npos,
            terminal_.status_history()[0].find(lowered(path_).substr(0, 32)));
  EXPECT_EQ(padded("hello"), terminal_.row_text(0));
}

TEST_F(ViewFileTest, ResizeRedrawsAtNewHeight) {
  path_ = dir_.write("r.txt", numbered_lines(100));
  terminal_.push_resize(40);
  terminal_.push_key('f');
  terminal_.push_key('q');
  view_file(path_.c_str());
  EXPECT_EQ(39, page_rows);
  EXPECT_EQ(padded("78"), terminal_.row_text(38));
  EXPECT_NE(std::string::npos, terminal_.status_history()[1].find(" line 40 "));
  setup_shared_state(&terminal_);
}

}  // namespace

namespace {

// Random keys over a file of random bytes, with resizes between them: the
// viewer, the hex view, the searches and the index must never read or
// write out of bounds, whatever the order (the sanitizers watch).
TEST_F(ViewFileTest, RandomKeysOverRandomBytes) {
  std::mt19937 random(11);
  std::string bytes;
  for (int i = 0; i < 300000; i++) {
    int pick = random() % 8;
    bytes += pick < 2 ? '\n' : pick < 3 ? '\t' : static_cast<char>(random());
  }
  path_ = dir_.write("random.bin", bytes);
  // A resize with the page in the second half of the file anchors the
  // store; one in the first half counts the rows before at once.
  set_anchor_min_bytes(static_cast<int64_t>(bytes.size() / 2));
  static const int named[] = {
      KEY_F1,     KEY_HOME,      KEY_CUR_UP,  KEY_PAG_UP, KEY_END, KEY_CUR_DN,
      KEY_PAG_DN, KEYCODE_ENTER, KEYCODE_ESC, 0x3C00,     0x0E08};
  const std::string letters = "0123456789ejfykbdutgGp%m'ailhrsx/?nN,azqt CCL=";
  static const int widths[] = {80, 80, 20, 33, 64, 81, 200, 1100, 10};
  for (int k = 0; k < 3000; k++) {
    int pick = random() % 20;
    if (pick == 0)
      terminal_.push_resize(
          10 + random() % 40,
          widths[random() % (sizeof widths / sizeof *widths)]);
    else if (pick == 19)
      terminal_.push_key(random() % 2 ? KEY_CUR_RIGHT : KEY_CUR_LEFT);
    else if (pick < 3)
      terminal_.push_key(named[random() % (sizeof named / sizeof *named)]);
    else if (pick == 3)
      terminal_.push_typeahead(KEY_CTRL_Z, random() % 3);
    else
      terminal_.push_key(
          static_cast<unsigned char>(letters[random() % letters.size()]));
  }
  // Whatever the keys do, the script ends the viewing: q and ESC come up
  // often, and the last keys quit for sure.
  view_until_the_script_ends();
}

}  // namespace

namespace {

#define CSI "\x1b["

// With UTF-8 or colour on, rows are laid out in cells and show characters
// and colours; the byte grid keeps the first bytes of the rows as laid out.
// `fg` is the basic foreground of the first cell of the last row listed
// (-1 for none).
TEST_F(ViewerTest, PresentedRows) {
  const std::string x79(79, 'x');
  const struct {
    std::string bytes;
    int32_t utf8, colour;
    int64_t top;
    std::vector<std::string> rows;
    int fg;
  } cases[] = {
      {"Voilà, où est le café?\n", 1, 0, 0, {"Voilà, où est le café?"}, -1},
      {"字 wide\n", 1, 0, 0, {"字 wide"}, -1},
      {CSI "31mred" CSI "0m\n", 0, 1, 0, {"red"}, 1},
      {CSI "31mred" CSI "0m\n", 1, 0, 0, {"←[31mred←[0m"}, -1},
      // The colour of a wrapped line goes on in its next row, and ends
      // with the line; the escape sequence takes no cell.
      {CSI "32m" + x79 + "yy\nplain\n", 1, 1, 0, {x79 + "y", "y"}, 2},
      {CSI "32m" + x79 + "yy\nplain\n", 1, 1, 0, {x79 + "y", "y", "plain"}, -1},
      // A page that begins inside the line takes the colour set above it.
      {CSI "32m" + x79 + "yy\nplain\n", 1, 1, 1, {"y", "plain"}, -1},
      {CSI "32m" + x79 + "yy\nplain\n", 1, 1, 1, {"y"}, 2},
      // A character is not cut by the wrap: the row holds its bytes.
      {x79 + "éz\n", 1, 0, 0, {x79 + "é", "z"}, -1},
      {x79 + "éz\n", 1, 0, 1, {"z"}, -1},
  };
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    colour_mode = c.colour;
    set_row_width(LINE_WIDTH);
    view(c.bytes);
    viewing.top_line = c.top;
    draw_page(c.top);
    // The grid shows the first bytes of the top row: of the first file
    // line, or (below it) the plain text of that row.
    std::string bytes = c.top == 0 ? c.bytes.substr(0, LINE_WIDTH) : c.rows[0];
    bytes = bytes.substr(0, bytes.find('\n'));
    EXPECT_EQ(padded(bytes), MemoryTerminal::live_row_text(0)) << c.bytes;
    for (size_t i = 0; i < c.rows.size(); i++)
      EXPECT_EQ(c.rows[i], MemoryTerminal::live_presented_text(i))
          << c.bytes << " row " << i;
    const PresentedRow* last = presented_row(int(c.rows.size()) - 1);
    ASSERT_NE(nullptr, last) << c.bytes;
    const Colour& fg = last->cells[0].style.foreground;
    EXPECT_EQ(c.fg, fg.kind == ColourKind::kDefault ? -1 : fg.index) << c.bytes;
  }
  // A wide character takes two cells: the right one is its other half.
  utf8_mode = 1;
  view("字x\n");
  ASSERT_NE(nullptr, presented_row(0));
  EXPECT_EQ(3u, presented_row(0)->cells.size());
  EXPECT_EQ(U'字', presented_row(0)->cells[0].ch);
  EXPECT_EQ(0u, presented_row(0)->cells[1].ch);
  EXPECT_EQ(U'x', presented_row(0)->cells[2].ch);
  // Both off: the rows show their bytes, as ever.
  utf8_mode = colour_mode = 0;
  view("Voilà\n");
  EXPECT_EQ(nullptr, presented_row(0));
}

// The matches of the last search stand out in a presented row as in its
// bytes: the bytes in the status row's attribute, the cells drawn from
// them with reverse toggled (so a match in reverse video shows plain),
// and no other cell changed.
TEST_F(ViewerTest, MatchesStandOutInPresentedRows) {
  const struct {
    std::string bytes;
    int32_t utf8, colour;
    const char* text;
    const char* marked;    // '^' under each byte of the match
    const char* reversed;  // '^' under each presented cell in reverse
  } cases[] = {
      {"Voilà où\n", 1, 0, "où", "       ^^^", "      ^^"},
      {"字x字\n", 1, 0, "x", "   ^", "  ^"},
      {"a字b\n", 1, 0, "字", " ^^^", " ^^"},
      {CSI "31mred" CSI "0m plain\n", 0, 1, "ed", "      ^^", " ^^"},
      {CSI "31mred" CSI "0m plain\n", 0, 1, "plain", "             ^^^^^",
       "    ^^^^^"},
      {CSI "7mrev" CSI "0m x\n", 0, 1, "ev", "     ^^", "^"},
      {CSI "32mcafé" CSI "0m\n", 1, 1, "é", "        ^^", "   ^"},
      {"no match here\n", 1, 1, "zz", "", ""},
  };
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    colour_mode = c.colour;
    view(c.bytes);
    ASSERT_TRUE(compile_pattern(c.text));
    show_matches_of(c.text, 0);
    std::snprintf(search_text, sizeof search_text, "%s", c.text);
    draw_page(0);
    std::string marked, reversed;
    for (int col = 0; col < LINE_WIDTH; col++)
      marked += cell_attr(col, 0) == status_attr ? '^' : ' ';
    const PresentedRow* shown = presented_row(0);
    ASSERT_NE(nullptr, shown) << c.bytes;
    for (const PresentedCell& cell : shown->cells)
      reversed += cell.style.reverse ? '^' : ' ';
    reversed.erase(reversed.find_last_not_of(' ') + 1);
    EXPECT_EQ(padded(c.marked), marked) << c.bytes;
    EXPECT_EQ(c.reversed, reversed) << c.bytes;
  }
  // A match keeps the colour of its text.
  colour_mode = 1;
  view(CSI "31mred" CSI "0m\n");
  ASSERT_TRUE(compile_pattern("ed"));
  show_matches_of("ed", 0);
  std::snprintf(search_text, sizeof search_text, "%s", "ed");
  draw_page(0);
  ASSERT_NE(nullptr, presented_row(0));
  EXPECT_EQ((Colour{ColourKind::kBasic, 1}),
            presented_row(0)->cells[1].style.foreground);
  search_text[0] = 0;
  utf8_mode = colour_mode = 0;
}

// In chop mode with rows in cells, the matches of a search stand out on
// the cells of a scrolled row that show them (after a wide character cut
// by the left edge, a blank), also among the lines the filter shows; a
// match cut by the edge is no match of the row.
TEST_F(ViewerTest, MatchesStandOutInScrolledChoppedRows) {
  utf8_mode = colour_mode = 1;
  set_row_width(LINE_WIDTH);
  std::string wide;
  for (int i = 0; i < 50; i++) wide += "字";
  const std::string text = "αβγ" + wide + "needle ωω\nplain\n" CSI "31m" +
                           std::string(100, 'x') + "needle" CSI "0m\n";
  for (bool filtered : {false, true}) {
    view(text);
    keys("C102");
    key(KEY_CUR_RIGHT);
    ASSERT_EQ(102, chop_shift);
    if (filtered) {
      ASSERT_TRUE(set_filter("needle", 1));
    }
    ASSERT_TRUE(compile_pattern("needle"));
    show_matches_of("needle", 0);
    std::snprintf(search_text, sizeof search_text, "%s", "needle");
    draw_page(viewing.top_line);
    EXPECT_EQ(" needle ωω", MemoryTerminal::live_presented_text(0)) << filtered;
    const int rows = filtered ? 1 : 3;
    const char* const reversed[] = {" ^^^^^^", "", ""};
    for (int r = 0; r < rows; r++) {
      const PresentedRow* shown = presented_row(r);
      ASSERT_NE(nullptr, shown) << r;
      std::string marks;
      for (const PresentedCell& cell : shown->cells)
        marks += cell.style.reverse ? '^' : ' ';
      marks.erase(marks.find_last_not_of(' ') + 1);
      EXPECT_EQ(reversed[r], marks) << "row " << r << ", filtered " << filtered;
    }
    if (!filtered) {
      EXPECT_EQ("", MemoryTerminal::live_presented_text(1));
      EXPECT_EQ("edle", MemoryTerminal::live_presented_text(2));
      EXPECT_EQ((Colour{ColourKind::kBasic, 1}),
                presented_row(2)->cells[0].style.foreground);
    }
    clear_filter();
    set_chop_mode(0);
  }
  search_text[0] = 0;
  utf8_mode = colour_mode = 0;
  set_row_width(LINE_WIDTH);
}

TEST_F(ViewerTest, Utf8AndColourKeys) {
  static const struct {
    const char* keys;
    int32_t utf8, colour;
  } cases[] = {
      {"U", 1, 0},  {"UU", 0, 0}, {"3U", 1, 0},  {"3U3U", 1, 0},
      {"4U", 0, 0}, {"R", 0, 1},  {"RR", 0, 0},  {"5R", 0, 1},
      {"2R", 0, 0}, {"UR", 1, 1}, {"URU", 0, 1}, {"0U", 1, 0},
  };
  for (const auto& c : cases) {
    utf8_mode = colour_mode = 0;
    view("é\n");
    keys(c.keys);
    EXPECT_EQ(c.utf8, utf8_mode) << c.keys;
    EXPECT_EQ(c.colour, colour_mode) << c.keys;
    EXPECT_EQ(c.utf8 || c.colour, presented_row(0) != nullptr) << c.keys;
    EXPECT_EQ(0, viewing.count_prefix) << c.keys;
  }
  utf8_mode = colour_mode = 0;
}

// What the walk over the arguments hands each file: the two switches.
std::vector<std::pair<int32_t, int32_t>> switches_seen;
int record_switches(const char*) {
  switches_seen.push_back({utf8_mode, colour_mode});
  return 0;
}

TEST_F(ViewerTest, Utf8AndColourOptions) {
  std::vector<std::string> args = {"ferl", "-r0",  "a",  "-u1", "b",
                                   "-r1",  "c",    "-u", "-r2", "d",
                                   "-U3",  "-R-1", "e"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  switches_seen.clear();
  clear_file_list();
  EXPECT_EQ(0, ferl_main(int(argv.size()), argv.data(),
                         {record_switches, std::malloc, std::free}));
  clear_file_list();
  // The test runs in the C locale: UTF-8 is off to begin with.
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{
                {0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}}),
            switches_seen);
  setup_shared_state(&terminal_);
}

// The prompt shows typed UTF-8 as characters; the text keeps the bytes,
// and Backspace takes a whole character when UTF-8 is on.
TEST_F(ViewerTest, SearchPromptTakesUtf8) {
  static const struct {
    int32_t utf8;
    const char* typed;
    const char* text;
    const char* prompt;  // as presented; "" when the prompt shows bytes
  } cases[] = {
      {1, "thé\n", "thé", " search for: >thé<"},
      {1, "théé\b\n", "thé", " search for: >thé<"},
      {1, "字\n", "字", " search for: >字<"},
      {1, "a\xa9\b\n", "a", " search for: >a<"},
      {0, "thé\b\n", "th\xc3", ""},
  };
  for (const auto& c : cases) {
    utf8_mode = c.utf8;
    view("café\nthé\n字\n");
    terminal_.type(c.typed);
    key('/');
    EXPECT_STREQ(c.text, search_text) << c.typed;
    EXPECT_EQ(c.prompt, terminal_.presented_text(status_row)) << c.typed;
  }
  utf8_mode = 1;
  view("café\nthé\n字\n");
  terminal_.type("thé\n");
  key('/');
  EXPECT_EQ(1, viewing.top_line);
  utf8_mode = 0;
}

// Random keys, the two switches among them, over random bytes rich in
// UTF-8 and escape sequences: presenting rows must never read or write out
// of bounds (the sanitizers watch).
TEST_F(ViewFileTest, RandomKeysOverPresentedRows) {
  std::mt19937 random(5);
  static const char* const pieces[] = {
      "\n",
      "\t",
      "\b",
      "_\b",
      "\x1b[1;31m",
      "\x1b[38;5;200m",
      "\x1b[48;2;1;2;3m",
      "\x1b[0m",
      "é",
      "字",
      "\xcc\x81",
      "\xe2\x80\xae",
      "\xf0\x9f\x98\x80",
      "\x1b",
      "\xc3",
      "\x1b[",
      "x",
  };
  std::string bytes;
  while (bytes.size() < 100000) {
    bytes += pieces[random() % (sizeof pieces / sizeof *pieces)];
    if (random() % 4 == 0) bytes += static_cast<char>(random());
  }
  path_ = dir_.write("present.bin", bytes);
  const std::string letters = "0123456789UURRCjfkbgGp%l/?nNxq \r\r\r";
  static const int widths[] = {80, 80, 20, 57, 81, 200, 1000};
  for (int k = 0; k < 1500; k++) {
    if (random() % 25 == 0)
      terminal_.push_resize(
          10 + random() % 40,
          widths[random() % (sizeof widths / sizeof *widths)]);
    else
      terminal_.push_key(
          static_cast<unsigned char>(letters[random() % letters.size()]));
  }
  // Enter ends a prompt that may be open; then the viewing ends for sure.
  terminal_.push_key(KEYCODE_ENTER);
  view_until_the_script_ends();
  utf8_mode = colour_mode = 0;
}

#undef CSI

}  // namespace

namespace {

TEST(FollowTest, ClassifiesWhatBecameOfTheFile) {
  static const struct {
    int64_t known, now;
    bool replaced;
    InputChange change;
  } cases[] = {
      {100, 100, false, InputChange::kNone},
      {100, 150, false, InputChange::kGrew},
      {100, 0, false, InputChange::kShrank},
      {100, 99, false, InputChange::kShrank},
      {100, 100, true, InputChange::kReplaced},
      {100, 150, true, InputChange::kReplaced},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.change, classify_change(c.known, c.now, c.replaced))
        << c.known << " " << c.now << " " << c.replaced;
}

void append(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(nullptr, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// F on a file: each tick of the wait looks at the file, as an inotify
// event or the look after 100 ms would. Lines appended come in at the
// bottom; a truncated file starts over; a new file under the name is
// opened again; a key stops following.
TEST_F(ViewFileTest, FollowsAGrowingTruncatedAndReplacedFile) {
  path_ = dir_.write("log", numbered_lines(30));
  const std::string name = lowered(path_);
  struct Seen {
    std::string status, top, second, bottom;
  };
  std::vector<Seen> seen;
  auto look = [&] {
    seen.push_back({terminal_.row_text(status_row), terminal_.row_text(0),
                    terminal_.row_text(1), terminal_.row_text(22)});
  };
  terminal_.push_key('F');
  terminal_.push_tick(look);
  terminal_.push_tick([&] { append(path_, "31\n32\n"); });
  terminal_.push_tick(look);
  terminal_.push_tick([&] { dir_.write("log", "fresh\n"); });
  terminal_.push_tick(look);
  terminal_.push_tick([&] {
    ASSERT_EQ(0, std::rename(path_.c_str(), (path_ + ".1").c_str()));
    dir_.write("log", "rotated\n");
  });
  terminal_.push_tick(look);
  terminal_.push_tick([&] { append(path_, "after\n"); });
  terminal_.push_tick(look);
  terminal_.push_key('k');
  terminal_.push_tick([&] { append(path_, "unseen\n"); });
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file(path_.c_str()));
  ASSERT_EQ(5u, seen.size());
  EXPECT_EQ(padded(" following " + name + ": line 8 of 31 (81 bytes)"),
            seen[0].status);
  EXPECT_EQ(padded("32"), seen[1].bottom);
  EXPECT_EQ(padded(" following " + name + ": line 10 of 33 (87 bytes)"),
            seen[1].status);
  EXPECT_EQ(padded(" file truncated: viewed again from its first line"),
            seen[2].status);
  EXPECT_EQ(padded("fresh"), seen[2].top);
  EXPECT_EQ(padded(" file replaced: the new file under its name is viewed"),
            seen[3].status);
  EXPECT_EQ(padded("rotated"), seen[3].top);
  // The notice stays until a key, the following goes on under it.
  EXPECT_EQ(seen[3].status, seen[4].status);
  EXPECT_EQ(padded("after"), seen[4].second);
  // Not following: what is appended waits for End.
  EXPECT_NE(std::string::npos,
            terminal_.status_history().back().find(" line 1 of 3 "))
      << terminal_.status_history().back();
}

// Following, a terminal made shorter, taller or narrower keeps the end of
// the file on the bottom row (a shorter one left the end off the screen).
TEST_F(ViewFileTest, FollowingAfterAResizeKeepsTheEnd) {
  path_ = dir_.write("log", numbered_lines(100));
  set_anchor_min_bytes(0);  // a large file, as far as the store can tell
  const std::string name = lowered(path_);
  std::vector<std::string> seen;
  auto look = [&] {
    seen.push_back(terminal_.row_text(page_rows - 2));
    seen.push_back(terminal_.row_text(status_row));
  };
  terminal_.push_key('F');
  terminal_.push_tick(look);
  terminal_.push_resize(10);
  terminal_.push_tick(look);
  terminal_.push_resize(40);
  terminal_.push_tick(look);
  // A change of width lays the page out again, the end still at the bottom.
  terminal_.push_resize(40, 30);
  terminal_.push_tick(look);
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file(path_.c_str()));
  const std::vector<std::string> expected = {
      padded("100"),
      padded(" following " + name + ": line 78 of 101 (292 bytes)"),
      padded("100"),
      padded(" following " + name + ": line 93 of 101 (292 bytes)"),
      padded("100"),
      padded(" following " + name + ": line 63 of 101 (292 bytes)"),
      "100" + std::string(27, ' '),
      (" following " + name + ": line 63 of 101 (292 bytes)").substr(0, 30),
  };
  EXPECT_EQ(expected, seen);
  setup_shared_state(&terminal_);
}

// Following, a narrower terminal lays the page out again and then keeps
// the end on the bottom row, though every line now takes two rows.
TEST_F(ViewFileTest, FollowingAfterANarrowerTerminalKeepsTheEnd) {
  std::string text;
  for (int i = 1; i <= 100; i++)
    text += std::to_string(i) + std::string(40, 'x') + "\n";
  path_ = dir_.write("log", text);
  set_anchor_min_bytes(0);
  std::vector<std::string> seen;
  terminal_.push_key('F');
  terminal_.push_resize(25, 30);
  terminal_.push_tick([&] {
    seen.push_back(terminal_.row_text(page_rows - 3));
    seen.push_back(terminal_.row_text(page_rows - 2));
  });
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file(path_.c_str()));
  const std::vector<std::string> expected = {
      "100" + std::string(27, 'x'),
      std::string(13, 'x') + std::string(17, ' ')};
  EXPECT_EQ(expected, seen);
  setup_shared_state(&terminal_);
}

// Standard input that is a file, followed: a file named "stdin" in the
// directory is none of its business (it was taken as the followed file
// replaced under its name).
TEST_F(ViewFileTest, FollowedStandardInputIsNotTheFileNamedStdin) {
  std::string input = dir_.write("input", numbered_lines(30));
  dir_.write("stdin", "impostor\n");
  int saved_cwd = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  int saved = dup(0);
  int fd = ::open(input.c_str(), O_RDONLY);
  ASSERT_EQ(0, dup2(fd, 0));
  close(fd);
  std::vector<std::string> seen;
  auto look = [&] {
    seen.push_back(terminal_.row_text(22));
    seen.push_back(terminal_.row_text(status_row));
  };
  terminal_.push_key('F');
  terminal_.push_tick(look);
  terminal_.push_tick([&] { append(dir_.path() + "/stdin", "more\n"); });
  terminal_.push_tick(look);
  terminal_.push_tick([&] { append(input, "31\n"); });
  terminal_.push_tick(look);
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file("stdin"));
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(0, fchdir(saved_cwd));
  close(saved_cwd);
  const std::vector<std::string> expected = {
      padded("30"), padded(" following stdin: line 8 of 31 (81 bytes)"),
      padded("30"), padded(" following stdin: line 8 of 31 (81 bytes)"),
      padded("31"), padded(" following stdin: line 9 of 32 (84 bytes)"),
  };
  EXPECT_EQ(expected, seen);
}

// End after the file grew lays out what was added; lines before the old
// end keep their rows.
TEST_F(ViewFileTest, EndTakesWhatTheFileGained) {
  path_ = dir_.write("grow", numbered_lines(1000));
  terminal_.push_key(KEY_END);
  terminal_.push_tick([&] { append(path_, "1001\n1002\n"); });
  terminal_.push_key(KEY_END);
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file(path_.c_str()));
  const auto& status = terminal_.status_history();
  ASSERT_EQ(3u, status.size());
  EXPECT_NE(std::string::npos, status[1].find(" line 978 of 1001 "))
      << status[1];
  EXPECT_NE(std::string::npos, status[2].find(" line 980 of 1003 "))
      << status[2];
  EXPECT_EQ(padded("1002"), terminal_.row_text(22));
}

// -q1: an input of a page or less is written on the user's screen as it
// is shown, and the screen is never taken; a longer one is viewed.
TEST_F(ViewFileTest, QuitWhenItFits) {
  const std::string page = numbered_lines(24), more = numbered_lines(25);
  const struct {
    std::string bytes;
    bool viewed;
    std::string written;
  } cases[] = {
      {"a\nb\nc\n", false, "a\nb\nc\n"},
      {"no line end", false, "no line end\n"},
      {"", false, ""},
      {"\x1b[31mred\x1b[m \x1b[Kx\n_\bu\n", false,
       "\x1b[0;31mred\x1b[0m x\n\x1b[0;4mu\x1b[0m\n"},
      {"\x1b[1;91;104mA\x1b[38;5;208;48;2;1;2;3mB\x1b[0;2;3;5;7mC\x1b[m\n",
       false,
       "\x1b[0;1;91;104mA\x1b[0;1;38;5;208;48;2;1;2;3mB\x1b[0;2;3;5;7mC"
       "\x1b[0m\n"},
      {"\x01\xe9\n", false, "??\n"},  // the C locale: ASCII only
      {page, false, page},
      {more, true, ""},
      {std::string(24 * 80, 'x') + "\n", false,
       [] {
         std::string rows;
         for (int i = 0; i < 24; i++) rows += std::string(80, 'x') + "\n";
         return rows;
       }()},
      {std::string(24 * 80 + 1, 'x') + "\n", true, ""},
  };
  for (const auto& c : cases) {
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    quit_if_fits = 1;
    path_ = dir_.write("fits.txt", c.bytes);
    terminal.push_key('q');
    EXPECT_EQ(0, view_file(path_.c_str())) << c.bytes;
    EXPECT_EQ(c.viewed ? 1 : 0, terminal.entered_) << c.bytes;
    EXPECT_EQ(terminal.entered_, terminal.left_) << c.bytes;
    EXPECT_EQ(c.written, terminal.written_) << c.bytes;
    EXPECT_EQ(-1, view_fd) << c.bytes;
  }
  setup_shared_state(&terminal_);
}

// A start command acts once the file is open; it is used up by the file.
TEST_F(ViewFileTest, StartCommands) {
  const struct {
    const char* command;
    const char* status;  // in the status line before q
    const char* search;  // search_text after
  } cases[] = {
      {"G", "view.txt line 78 of 101 ", "old"},
      {"/^5", "view.txt line 5 of 101 ", "^5"},
      {"/nowhere", "view.txt line 1 of 101 ", "nowhere"},
      {"F", "view.txt: line 78 of 101 ", "old"},
  };
  for (const auto& c : cases) {
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    path_ = dir_.write("view.txt", numbered_lines(100));
    std::strcpy(search_text, "old");
    start_command = c.command;
    terminal.push_key('q');
    view_file(path_.c_str());
    const auto& status = terminal.status_history();
    ASSERT_FALSE(status.empty()) << c.command;
    EXPECT_NE(std::string::npos, status.back().find(c.status))
        << c.command << ": " << status.back();
    EXPECT_STREQ(c.search, search_text) << c.command;
    EXPECT_EQ("", start_command) << c.command;
  }
  search_text[0] = 0;
  setup_shared_state(&terminal_);
}

// -k1: the last page shown stays on the user's screen, its lines only.
TEST_F(ViewFileTest, KeepTheLastPage) {
  std::string lines;
  for (int i = 25; i <= 30; i++) lines += std::to_string(i) + "\n";
  const struct {
    int32_t keep;
    std::vector<int> keys;
    std::string written;
  } cases[] = {
      {1, {' ', 'q'}, lines},
      {1, {' ', KEYCODE_ESC}, lines},
      {0, {' ', 'q'}, ""},
      {1, {'q'}, numbered_lines(24)},
  };
  for (const auto& c : cases) {
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    keep_page = c.keep;
    path_ = dir_.write("keep.txt", numbered_lines(30));
    for (int key : c.keys) terminal.push_key(key);
    view_file(path_.c_str());
    EXPECT_EQ(1, terminal.left_);
    EXPECT_EQ(c.written, terminal.written_) << c.keep << " " << c.keys.size();
  }
  setup_shared_state(&terminal_);
}

// A pipe shown as it arrives: each tick stands for the pipe becoming
// readable; the page fills in and End goes to what has arrived.
TEST_F(ViewFileTest, PipeFillsInAsItArrives) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(2, write(ends[1], "a\n", 2));
  std::vector<std::string> rows;
  terminal_.push_tick([&] { ASSERT_EQ(2, write(ends[1], "b\n", 2)); });
  terminal_.push_tick([&] { rows.push_back(terminal_.row_text(1)); });
  terminal_.push_key(KEY_END);
  terminal_.push_tick([&] { close(ends[1]); });
  terminal_.push_key('q');
  int saved = dup(0);
  ASSERT_EQ(0, dup2(ends[0], 0));
  EXPECT_EQ(0, view_file("stdin"));
  dup2(saved, 0);
  close(saved);
  close(ends[0]);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(padded("b"), rows[0]);
  const auto& status = terminal_.status_history();
  ASSERT_EQ(2u, status.size());
  // While the pipe is open, the bytes so far; its lines once it ended.
  EXPECT_NE(std::string::npos, status[0].find(" line 1 (4 bytes) "))
      << status[0];
  EXPECT_NE(std::string::npos, status[1].find(" line 1 of 3 (0%)"))
      << status[1];
}

// A compressed file: its first page while the rest waits to be
// decompressed, the progress on the status line, the hex view of the text,
// which says so, and End, which counts all of it.
TEST_F(ViewFileTest, CompressedFileShowsItsText) {
  // More text than the pipe between the decompression and the spool holds.
  path_ = dir_.write("log.gz", gzip_bytes(numbered_lines(1500000)));
  std::string row0;
  terminal_.push_tick([&] { row0 = terminal_.row_text(0); });
  terminal_.push_key('x');
  terminal_.push_key('q');
  terminal_.push_key(KEY_END);  // threads count what has arrived
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file(path_.c_str()));
  EXPECT_EQ(padded("1"), row0);
  EXPECT_EQ(1500000, last_line);
  EXPECT_EQ(padded("1500000"), terminal_.row_text(page_rows - 2));
  const auto& status = terminal_.status_history();
  ASSERT_FALSE(status.empty());
  EXPECT_NE(std::string::npos, status[0].find(" line 1 (")) << status[0];
  EXPECT_NE(std::string::npos, status[0].find("%) (I1L0) [0]")) << status[0];
  bool hex_said_so = false;
  for (const std::string& line : status)
    hex_said_so |= line.find("fer (hex mode) - " + lowered(path_) +
                             " (decompressed) - ") != std::string::npos;
  EXPECT_TRUE(hex_said_so);
}

// A compressed file cut short: End shows the text up to the break, and the
// status row says where it broke.
TEST_F(ViewFileTest, CutCompressedFileSaysWhereItBroke) {
  std::string whole = gzip_bytes(numbered_lines(20000));
  path_ = dir_.write("cut.gz", whole.substr(0, whole.size() / 2));
  terminal_.push_key(KEY_END);
  terminal_.push_key('q');
  EXPECT_EQ(0, view_file(path_.c_str()));
  std::string told = " gzip data ends early at compressed byte " +
                     std::to_string(whole.size() / 2) + ": shown up to there";
  const auto& status = terminal_.status_history();
  EXPECT_NE(status.end(), std::find(status.begin(), status.end(), padded(told)))
      << status.back();
  EXPECT_GT(last_line, 1000);
}

}  // namespace
