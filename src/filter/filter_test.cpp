// The line filter against grep on generated logs: the lines it shows, in
// order forward and back, their count, after the file grew, and the
// memory it keeps.
#include "filter/filter.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/input.h"
#include "input/workers.h"
#include "linestore/file_lines.h"
#include "linestore/linestore.h"
#include "search/search.h"
#include "support/fixture.h"

namespace {

// What a generated log holds besides ASCII, and the modes it is viewed in.
struct LogModes {
  const char* name;
  bool utf8_words;   // names in UTF-8 in half of the lines
  bool colours;      // SGR sequences in a third
  int utf8, colour;  // utf8_mode and colour_mode, and the rows: of bytes
                     // with both off, else of cells
};
const LogModes ascii_bytes = {"ASCII, rows of bytes", false, false, 0, 0};
// The viewer's defaults, and each half of them.
const LogModes log_modes[] = {
    {"UTF-8 and colours, rows of cells", true, true, 1, 1},
    {"UTF-8, rows of cells", true, false, 1, 0},
    {"colours, bytes in rows of cells", true, true, 0, 1},
};

// Words of the UTF-8 logs: accents, Greek, Cyrillic, CJK (two cells a
// character), a combining mark, a check mark.
const char* const utf8_words[] = {
    "Jos\xc3\xa9",
    "\xce\x95\xce\xbb\xce\xad\xce\xbd\xce\xb7",
    "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
    "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd",
    "cafe\xcc\x81",
    "\xe2\x9c\x93",
};

// A log of `n` lines: levels, numbers, now and then a line long enough to
// wrap over several display lines (and so over block ends), tabs, CR LF
// and empty lines. A needle "zebra" stands in about one line of `rare`.
// With `modes`, names in UTF-8 after the tab's place, and SGR sequences
// around the level and inside an "ERROR".
std::string generated_log(int n, int rare, unsigned seed,
                          const LogModes& modes = ascii_bytes) {
  static const char* const levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < n; i++) {
    if (random() % 40 == 0) {
      text += "\n";
      continue;
    }
    std::string level = levels[random() % 4];
    if (modes.colours && random() % 3 == 0)
      level =
          random() % 2 ? "\x1b[31m" + level + "\x1b[0m" : "ERR\x1b[1mOR\x1b[m";
    std::string line = "2026-12-25 " + std::to_string(random() % 100000) + " " +
                       level + " worker-" + std::to_string(random() % 16);
    if (random() % 4 == 0) line += "\tqueue";
    if (modes.utf8_words && random() % 2 == 0) {
      line += " ";
      line += utf8_words[random() % std::size(utf8_words)];
    }
    if (random() % rare == 0) line += " zebra";
    int tail = random() % 10 == 0 ? 100 + random() % 400 : random() % 60;
    for (int k = 0; k < tail; k++) {
      if (modes.utf8_words && k % 37 == 36)
        line += utf8_words[random() % std::size(utf8_words)];
      line += static_cast<char>('a' + k % 26);
    }
    text += line + (random() % 3 == 0 ? "\r\n" : "\n");
  }
  return text;
}

// The file as its rows read, as a search sees them: CRs dropped, with
// colours the SGR sequences left out, tabs spaces to stops of 8 (the logs
// have no tab where a row would end, nor after a character of more than
// one byte), trailing spaces cut.
std::string as_rows_read(const std::string& path) {
  std::string strip = colour_mode ? " | sed 's/\\x1b\\[[0-9;:]*[mK]//g'" : "";
  return "tr -d '\\r' < '" + path + "'" + strip +
         " | expand -t 8 | sed 's/ *$//'";
}

// What grep gives for `pattern` (an extended expression) over `path` as
// its rows read: the numbers of the lines it selects with `flags` (-v, -i).
std::vector<int64_t> grep_lines(const std::string& flags,
                                const std::string& pattern,
                                const std::string& path) {
  std::string command = "LC_ALL=C " + as_rows_read(path) + " | grep -n -E " +
                        flags + " -e '" + pattern + "' | cut -d: -f1";
  std::vector<int64_t> lines;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return lines;
  long long n;
  while (std::fscanf(out, "%lld", &n) == 1) lines.push_back(n);
  pclose(out);
  return lines;
}

int64_t grep_count(const std::string& flags, const std::string& pattern,
                   const std::string& path) {
  std::string command = "LC_ALL=C " + as_rows_read(path) + " | grep -c -E " +
                        flags + " -e '" + pattern + "'";
  FILE* out = popen(command.c_str(), "r");
  long long n = -1;
  if (out == nullptr || std::fscanf(out, "%lld", &n) != 1) n = -1;
  if (out) pclose(out);
  return n;
}

// File lines (grep -n numbers) of the display lines of the viewed file,
// which holds no form feed: one more after each display line that does
// not go on in the next. Worked out once a file, and held to file_line_of
// at every block start.
std::vector<int64_t> file_line_table;
uint64_t table_resets = ~uint64_t{0};

int64_t memo_file_line_of(int64_t line) {
  if (table_resets != line_store_resets) {
    file_line_table.clear();
    lookup_line(LAST_LINE_PENDING);
    int64_t n = 1;
    for (int64_t d = 0; d <= last_line; d++) {
      if (d % BUFFER_LINES == 0) {
        EXPECT_EQ(file_line_of(d), n) << "display line " << d;
      }
      file_line_table.push_back(n);
      if (!line_continues(d)) n++;
    }
    table_resets = line_store_resets;
  }
  return file_line_table.at(static_cast<size_t>(line));
}

// The file lines of the shown display lines, walking from the first shown
// line to the last.
std::vector<int64_t> shown_forward() {
  std::vector<int64_t> lines;
  for (int64_t line = next_shown(0); line >= 0; line = next_shown(line + 1)) {
    int64_t file_line = memo_file_line_of(line);
    if (lines.empty() || lines.back() != file_line) lines.push_back(file_line);
  }
  return lines;
}

// The same, walking from the last shown line back to the first.
std::vector<int64_t> shown_backward() {
  std::vector<int64_t> lines;
  for (int64_t line = last_shown(); line >= 0;
       line = previous_shown(line - 1)) {
    int64_t file_line = memo_file_line_of(line);
    if (lines.empty() || lines.front() != file_line)
      lines.insert(lines.begin(), file_line);
  }
  return lines;
}

struct FilterCase {
  const char* text;   // as typed after "&"
  int fold;           // ignore case
  const char* grep;   // the same for grep -E
  const char* flags;  // -v, -i
};

// Filter cases over the logs: literals common and rare, wildcards,
// classes, anchors, folding, and each turned round with "!".
const FilterCase filter_cases[] = {
    {"ERROR", 0, "ERROR", ""},
    {"!ERROR", 0, "ERROR", "-v"},
    {"zebra", 0, "zebra", ""},
    {"!zebra", 0, "zebra", "-v"},
    {"warn.*worker-1[0-5]", 1, "warn.*worker-1[0-5]", "-i"},
    {"^2026-12-25 9", 0, "^2026-12-25 9", ""},
    {"xyz", 0, "xyz", ""},
    {"!xyz", 0, "xyz", "-v"},
    {"mnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs", 0,
     "mnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs", ""},
    {"[0-9]7 DEBUG", 0, "[0-9]7 DEBUG", ""},
    {"[a-e]$", 0, "[a-e]$", ""},
    {"!k$", 0, "k$", "-v"},
    {"[0-9]   *queue", 0, "[0-9]   *queue", ""},
    {"-1[0-5]  *queue", 0, "-1[0-5]  *queue", ""},
    {"ERROR\\|WARN", 0, "ERROR|WARN", ""},
    {"!zebra\\|DEBUG", 1, "zebra|DEBUG", "-v -i"},
};

class FilterTest : public StoreTest {
 protected:
  void TearDown() override {
    clear_filter();
    set_filter_text_bytes(0);
    utf8_mode = saved_utf8_;
    colour_mode = saved_colour_;
    set_row_layout(LINE_WIDTH, false, false);
    StoreTest::TearDown();
  }
  // Views the next file in `modes`.
  void use_modes(const LogModes& modes) {
    utf8_mode = modes.utf8;
    colour_mode = modes.colour;
    set_row_layout(LINE_WIDTH, modes.utf8 != 0, modes.colour != 0);
  }
  int32_t saved_utf8_ = utf8_mode;
  int32_t saved_colour_ = colour_mode;
  // The filter `c` over the viewed file shows what grep selects, walked
  // forward as it filters and backward after, with the counts of grep -c.
  void expect_grep(const FilterCase& c, const std::string& what) {
    std::vector<int64_t> expected = grep_lines(c.flags, c.grep, path_);
    ASSERT_TRUE(set_filter(c.text, c.fold)) << c.text;
    EXPECT_EQ(expected, shown_forward()) << what << " &" << c.text;
    EXPECT_EQ(expected, shown_backward()) << what << " &" << c.text;
    FilterCounts counts = filter_counts();
    EXPECT_TRUE(counts.complete) << what << " &" << c.text;
    EXPECT_EQ(grep_count(c.flags, c.grep, path_), counts.lines_shown)
        << what << " &" << c.text;
    EXPECT_EQ(grep_count("", "", path_), counts.lines_seen)
        << what << " &" << c.text;
  }
};

}  // namespace

// Every case over logs of a few blocks and of many, in which the rare
// needle leaves most blocks to be passed over unread; and the same walked
// back first, with the file filtered to its end before any line is asked.
TEST_F(FilterTest, ShowsWhatGrepSelects) {
  static const struct {
    int lines;
    int rare;
  } logs[] = {{300, 30}, {4000, 300}, {12000, 2000}};
  for (const auto& log : logs) {
    open(generated_log(log.lines, log.rare, log.lines));
    for (const FilterCase& c : filter_cases)
      expect_grep(c, std::to_string(log.lines) + " lines");
  }
  open(generated_log(4000, 300, 9));
  for (const FilterCase& c : filter_cases) {
    std::vector<int64_t> expected = grep_lines(c.flags, c.grep, path_);
    ASSERT_TRUE(set_filter(c.text, c.fold));
    EXPECT_EQ(expected, shown_backward()) << "back first &" << c.text;
  }
}

// The same over logs with names in UTF-8 and SGR colours, in rows of
// cells: lines decided from their bytes by the cells rule, with colours
// as their text shows, whether they take one display line or several.
TEST_F(FilterTest, UTF8AndColouredLogsShowWhatGrepSelects) {
  for (const LogModes& modes : log_modes) {
    use_modes(modes);
    for (int lines : {300, 2500}) {
      open(generated_log(lines, 30, lines + 1, modes));
      for (const FilterCase& c : filter_cases)
        expect_grep(c, std::to_string(lines) + " lines, " + modes.name);
    }
  }
}

// A file line longer than the text held at once is matched as a whole as
// its rows come: a needle across the edge of what is held, "^" at the
// start of a later row, "$" at the end of an earlier one, spaces at the
// ends of rows inside the line and at its end, and each turned round.
TEST_F(FilterTest, LongLinesMatchAsAWhole) {
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 300; i++) {
    int length = 260 + static_cast<int>(random() % 900);
    std::string line;
    for (int k = 0; k < length; k++)
      line += static_cast<char>('a' + (k * 7 + i) % 26);  // never "zebra"
    // Near an edge: of the rows (80), of the text held (100), of the
    // first rows joined past it (160).
    static const int edges[] = {80, 100, 160, 240};
    int at = edges[random() % 4] - static_cast<int>(random() % 7);
    switch (i % 6) {
      case 0:
        line.replace(static_cast<size_t>(at), 5, "zebra");
        break;
      case 1:
        line.replace(160, 3, "abc");  // a later row begins with it
        break;
      case 2:
        line.replace(0, 3, "abc");
        line.replace(157, 3, "xyz");  // an earlier row ends with it
        break;
      case 3:
        line.replace(line.size() - 3, 3, "xyz");
        break;
      case 4:
        // Spaces across the end of a row, and at the line's end.
        line.replace(i % 12 == 4 ? 76 : 236, 8, "q      r");
        line += "   ";
        break;
    }
    text += line + (i % 5 == 0 ? "\r\n" : "\n");
  }
  static const FilterCase cases[] = {
      {"zebra", 0, "zebra", ""},
      {"!zebra", 0, "zebra", "-v"},
      {"^abc", 0, "^abc", ""},
      {"!^abc", 0, "^abc", "-v"},
      {"xyz$", 0, "xyz$", ""},
      {"q \\{6\\}r", 0, "q {6}r", ""},
      {" $", 0, " $", ""},
      {"^abc.*xyz", 0, "^abc.*xyz", ""},
      {"!b.*zebra", 0, "b.*zebra", "-v"},
  };
  for (const LogModes& modes : {ascii_bytes, log_modes[0]}) {
    use_modes(modes);
    open(text);
    for (size_t held : {size_t{100}, size_t{0}}) {
      set_filter_text_bytes(held);
      for (const FilterCase& c : cases)
        expect_grep(c, std::string(modes.name) + ", " + std::to_string(held) +
                           " bytes held");
    }
  }
}

// Files at the edges: empty, one line without a line end, only empty
// lines, a single line of many display lines, and the last block ending
// just at a line end. And a literal where the bytes of a line and its text
// differ or nearly hold it: a CR inside it (the rows drop it), a tab
// before it, at the end of a line of CR LF or of the file, across the end
// of a row, a part of it only, and shifted by one in a run of its letters.
TEST_F(FilterTest, EdgesOfTheFile) {
  std::string wide(2000, 'w');
  std::string literals = "a IN\rFO b\n\tINFO\nx INFO\r\n" +
                         std::string(78, 'r') +
                         "INFO\nINF\nNFO\nIINFOO\nINFINFO\n\nINFO";
  std::string full_block;
  for (int i = 0; i < 800; i++) full_block += i % 2 ? "odd\n" : "even\n";
  static const struct {
    std::string text;
    FilterCase filter;
  } cases[] = {
      {"", {"a", 0, "a", ""}},
      {"", {"!a", 0, "a", "-v"}},
      {"abc", {"b", 0, "b", ""}},
      {"abc", {"!b", 0, "b", "-v"}},
      {"\n\n\n", {"!x", 0, "x", "-v"}},
      {"\n\n\n", {"^$", 0, "^$", ""}},
      {wide + "zebra" + wide + "\nx\n", {"zebra", 0, "zebra", ""}},
      {wide + "zebra" + wide + "\nx\n", {"!zebra", 0, "zebra", "-v"}},
      {"x\n" + wide + "\n" + wide, {"^w", 0, "^w", ""}},
      {full_block, {"odd", 0, "odd", ""}},
      {full_block, {"!odd", 0, "odd", "-v"}},
      {literals, {"INFO", 0, "INFO", ""}},
      {literals, {"!INFO", 0, "INFO", "-v"}},
  };
  for (const auto& c : cases) {
    open(c.text);
    expect_grep(c.filter, "edge of " + std::to_string(c.text.size()));
  }
}

// A file that grows while it is filtered (as F sees it): what was added
// is filtered on from the line the file ended in, which the growth may
// continue, and the result is grep's on the file as it now is.
TEST_F(FilterTest, GrowthIsFilteredOn) {
  static const struct {
    const char* added;  // to a log ending in "... end", with or without LF
    bool line_end;
  } cases[] = {
      {"\nERROR new line\n", true},
      {" ERROR on the same line\nmore\n", false},
      {" on the same line\nERROR\n", false},
      {"ERROR\n", true},
      {"", false},
  };
  for (const LogModes& modes : {ascii_bytes, log_modes[0]})
    for (const auto& c : cases) {
      use_modes(modes);
      std::string before =
          generated_log(3000, 200, 3, modes) + "ERROR at the end";
      if (c.line_end) before += "\n";
      open(before);
      for (const char* text : {"ERROR", "!ERROR"}) {
        const FilterCase filter = {text, 0, "ERROR",
                                   text[0] == '!' ? "-v" : ""};
        expect_grep(filter, "before");
        path_ = dir_.write("view.txt", before + c.added);
        reopen_end(static_cast<int64_t>(before.size() + strlen(c.added)));
        table_resets = ~uint64_t{0};  // the display lines grew
        std::vector<int64_t> expected =
            grep_lines(filter.flags, filter.grep, path_);
        std::string what = std::string(modes.name) + ", added " + c.added;
        EXPECT_EQ(expected, shown_backward()) << what;
        EXPECT_EQ(expected, shown_forward()) << what;
        EXPECT_EQ(grep_count(filter.flags, filter.grep, path_),
                  filter_counts().lines_shown)
            << what;
        // Back as it was, for the next text.
        path_ = dir_.write("view.txt", before);
        reset_line_store();
      }
    }
}

// The filter keeps a count a block, not a mark a line: on a file where
// every line is shown, what it holds stays within a few bytes a block,
// far below a bit a line, while every line is still reached.
TEST_F(FilterTest, MemoryIsBoundedWithEveryLineShown) {
  const int64_t lines = 300000;
  std::string text;
  for (int64_t i = 0; i < lines; i++)
    text += "line " + std::to_string(i) + "\n";
  open(text);
  ASSERT_TRUE(set_filter("line", 0));
  ASSERT_TRUE(filter_to_end());
  FilterCounts counts = filter_counts();
  EXPECT_EQ(lines, counts.lines_shown);
  EXPECT_EQ(lines, counts.rows_shown);
  const size_t blocks = lines / BUFFER_LINES + 1;
  const size_t held = filter_memory_bytes();
  EXPECT_LE(held, blocks * 8 + 8192) << blocks << " blocks";
  EXPECT_LT(held, static_cast<size_t>(lines / 8));
  EXPECT_EQ(123456, shown_line(123456));
  EXPECT_EQ(lines - 1, last_shown());
  EXPECT_EQ(held, filter_memory_bytes()) << "lines found again hold nothing";
}

// With colours drawn a line is matched as it shows, its escape sequences
// left out; switching colours off filters again, the sequences then part
// of the text.
TEST_F(FilterTest, ColoursSwitchedFilterAgain) {
  open("plain ERROR\nsplit ERR\x1b[1mOR\nnone\n\x1b[31mERROR\x1b[0m red\n");
  static const struct {
    int colours;
    std::vector<int64_t> lines;
  } cases[] = {{1, {1, 2, 4}}, {0, {1, 4}}, {1, {1, 2, 4}}};
  int saved = colour_mode;
  ASSERT_TRUE(set_filter("ERROR", 0));
  for (const auto& c : cases) {
    colour_mode = c.colours;
    EXPECT_EQ(c.lines, shown_forward()) << "colours " << c.colours;
    EXPECT_EQ(static_cast<int64_t>(c.lines.size()), filter_counts().lines_shown)
        << "colours " << c.colours;
  }
  colour_mode = saved;
}

// On a file large enough that the count of block starts runs on the
// workers, ahead of the filter, the lines shown and their count are grep's,
// and the file is read twice at most: by the count, and by the filter's
// own reads, each byte once (no piece read again as the filter goes on).
TEST_F(FilterTest, LargeFileIsReadTwiceAtMost) {
  std::string text;
  for (int i = 1; i <= 600000; i++) {
    text += "line " + std::to_string(i);
    if (i % 97001 == 0) text += " zebra";
    if (i == 300000) text += std::string(300, 'w') + " zebra";
    text += "\n";
  }
  open(text);
  for (const FilterCase& c : {FilterCase{"zebra", 0, "zebra", ""},
                              FilterCase{"ze.ra$", 0, "ze.ra$", ""}}) {
    reset_line_store();  // no block known: the count runs ahead
    int64_t before = input_bytes_read();
    ASSERT_TRUE(set_filter(c.text, c.fold));
    ASSERT_TRUE(filter_to_end());
    int64_t read = input_bytes_read() - before;
    EXPECT_LE(read, static_cast<int64_t>(text.size()) * 2 + (1 << 20))
        << c.text;
    expect_grep(c, "large");
  }
}

// On a log of a few MB the lines are decided on the workers, in parts cut
// at line feeds, and joined in order: what is shown, and its counts, are
// grep's, for literals, patterns and each turned round, with lines that
// wrap and tabs on both sides of the parts' edges; also in rows of cells,
// with UTF-8 names and colours, which the workers lay out by the cells rule.
TEST_F(FilterTest, ParallelDecisionIsGrepsAcrossPartEdges) {
  for (const LogModes& modes : {ascii_bytes, log_modes[0]}) {
    use_modes(modes);
    open(generated_log(25000, 50, 21, modes));
    for (const FilterCase& c :
         {FilterCase{"ERROR", 0, "ERROR", ""},
          FilterCase{"!INFO", 0, "INFO", "-v"},
          FilterCase{"zebra", 0, "zebra", ""},
          FilterCase{"[a-e]$", 0, "[a-e]$", ""},
          FilterCase{"!zebra\\|DEBUG", 1, "zebra|DEBUG", "-v -i"}}) {
      int64_t jobs = parallel_jobs();
      expect_grep(c, std::string("parallel, ") + modes.name);
      EXPECT_GT(parallel_jobs(), jobs) << "no parallel step &" << c.text;
    }
  }
}

// In chop mode a file line is one row, which shows only some of its
// columns: the line is matched whole however far it is scrolled, with a
// match past the columns shown, tabs before it, colours left out of its
// text, a form feed as a glyph; its rows and its bytes agree.
TEST_F(FilterTest, ChopModeMatchesWholeLines) {
  std::mt19937 random(5);
  std::string text;
  for (int i = 0; i < 900; i++) {
    std::string line = "line " + std::to_string(i);
    if (i % 3 == 0) line += "\tqueue";
    line += std::string(random() % 150, 'a');
    if (i % 4 == 0) line += "\x1b[31mWARN\x1b[0m";
    if (i % 7 == 0) line += "\fform";
    if (i % 5 == 0) line += " zebra";
    text += line + (i % 6 == 0 ? "\r\n" : "\n");
  }
  static const FilterCase cases[] = {
      {"zebra", 0, "zebra", ""},
      {"!zebra", 0, "zebra", "-v"},
      {"WARN", 0, "WARN", ""},
      {"a zebra$", 0, "a zebra$", ""},
      {"^line [0-9]*3 ", 0, "^line [0-9]*3 ", ""},
      {"e   *queue", 0, "e   *queue", ""},
  };
  for (const LogModes& modes : {ascii_bytes, log_modes[0]}) {
    for (int64_t shift : {0, 100}) {
      use_modes(modes);
      open(text);
      set_chop_mode(1);
      chop_shift = shift;
      for (const FilterCase& c : cases)
        expect_grep(c, std::string("chop mode, ") + modes.name + ", shift " +
                           std::to_string(shift));
      chop_shift = 0;
      set_chop_mode(0);
    }
  }
}

// In rows of cells a tab of a chopped line stops where it does on the
// screen, at a multiple of 8 cells: a character of several bytes, one of
// two cells or an SGR sequence before it leaves it the spaces it shows.
TEST_F(FilterTest, ChopModeTabsStopAtCells) {
  use_modes(log_modes[0]);
  open("\xc3\xa9\tX\n\x1b[31mR\x1b[0m\tX\n\xe6\xbc\xa2\tX\nab\tX\n");
  set_chop_mode(1);
  const std::string seven(7, ' '), six(6, ' ');
  const struct {
    std::string pattern;
    std::vector<int64_t> lines;
  } cases[] = {
      {"^\xc3\xa9" + seven + "X$", {1}},    // two bytes, one cell
      {"^R" + seven + "X$", {2}},           // coloured
      {"^\xe6\xbc\xa2" + six + "X$", {3}},  // three bytes, two cells
      {"^ab" + six + "X$", {4}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_filter(c.pattern.c_str(), 0)) << c.pattern;
    EXPECT_EQ(c.lines, shown_forward()) << c.pattern;
  }
  set_chop_mode(0);
}
