// Presentation of rows: UTF-8 characters and their widths, byte glyphs,
// placeholders, SGR colours, overstrike, and what carries across the wrap.
#include "present/present.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "layout/layout.h"
#include "linestore/linestore.h"
#include "support/fixture.h"

// Kept apart from the text after them, which might read as more hex digits.
#define CSI "\x1b["

namespace {

constexpr PresentOptions UTF8{true, false, false};
constexpr PresentOptions UTF8_COLOUR{true, true, false};

std::string utf8(char32_t ch) {
  std::string s;
  if (ch < 0x80) {
    s += static_cast<char>(ch);
  } else if (ch < 0x800) {
    s += static_cast<char>(0xC0 | ch >> 6);
    s += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    s += static_cast<char>(0xE0 | ch >> 12);
    s += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | ch >> 18);
    s += static_cast<char>(0x80 | (ch >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (ch & 0x3F));
  }
  return s;
}

std::string colour_name(const char* layer, const Colour& c) {
  std::string name = layer;
  switch (c.kind) {
    case ColourKind::kDefault:
      return "";
    case ColourKind::kBasic:
      return name + std::to_string(c.index);
    case ColourKind::kIndexed:
      return name + "#" + std::to_string(c.index);
    case ColourKind::kRgb:
      return name + "(" + std::to_string(c.red) + "," +
             std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
  }
  return "?";
}

// "{fg1,bg#17,b,u}": colours, then b bold, d dim, i italic, u underline,
// k blink, r reverse; "{}" is the default style.
std::string style_name(const Style& s) {
  std::vector<std::string> parts = {colour_name("fg", s.foreground),
                                    colour_name("bg", s.background)};
  const struct {
    bool on;
    const char* name;
  } flags[] = {{s.bold, "b"},      {s.dim, "d"},   {s.italic, "i"},
               {s.underline, "u"}, {s.blink, "k"}, {s.reverse, "r"}};
  for (const auto& f : flags)
    if (f.on) parts.push_back(f.name);
  std::string name;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!name.empty()) name += ",";
    name += p;
  }
  return "{" + name + "}";
}

// The cells as UTF-8: each character with its marks after it, "~" for the
// right half of a wide character, the style in braces where it changes.
std::string shown(const PresentedCell* cells, int count) {
  std::string text;
  Style style;
  for (int i = 0; i < count; i++) {
    if (!(cells[i].style == style)) text += style_name(cells[i].style);
    style = cells[i].style;
    text += cells[i].ch == 0 ? "~" : utf8(cells[i].ch);
    for (char32_t mark : cells[i].marks)
      if (mark) text += utf8(mark);
  }
  return text;
}

// Presents the rows of one file line in order, each padded to 80 bytes;
// every row but the last continues into the next.
std::vector<std::string> present_line(const std::vector<std::string>& rows,
                                      const PresentOptions& options) {
  std::vector<std::string> bytes;
  for (const auto& r : rows) bytes.push_back(padded(r));
  std::vector<std::string> out;
  LineState state;
  for (size_t i = 0; i < bytes.size(); i++) {
    auto row = reinterpret_cast<const unsigned char*>(bytes[i].data());
    PresentedCell cells[LINE_WIDTH];
    int count = present_row(row, static_cast<int>(bytes[i].size()),
                            i + 1 < bytes.size(), options, &state, cells);
    out.push_back(shown(cells, count));
  }
  return out;
}

std::string present_one(const std::string& row, const PresentOptions& options) {
  return present_line({row}, options)[0];
}

std::string text_of(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& r : rows) text += "[" + r + "]";
  return text;
}

struct RowCase {
  const char* row;
  const char* cells;
};

void expect_rows(const RowCase* cases, size_t n, const PresentOptions& o) {
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(cases[i].cells, present_one(cases[i].row, o)) << cases[i].row;
}

template <size_t N>
void expect_rows(const RowCase (&cases)[N], const PresentOptions& o) {
  expect_rows(cases, N, o);
}

std::string repeated(char c, int n) { return std::string(n, c); }

// Rows laid out in cells by the layout (at 80 columns, as `options` say)
// and presented in order: what the viewer shows of a file.
class CellRowsTest : public StoreTest {
 protected:
  void TearDown() override {
    set_row_layout(LINE_WIDTH, false, false);
    StoreTest::TearDown();
  }
  std::vector<std::string> laid_out(const std::string& bytes,
                                    const PresentOptions& options) {
    set_row_layout(LINE_WIDTH, options.utf8, options.colour);
    open(bytes);
    std::vector<std::string> out;
    LineState state;
    for (int64_t line = 0;; line++) {
      bool continues;
      const unsigned char* row = lookup_line(line, &continues);
      if (line > last_line) break;
      PresentedCell cells[LINE_WIDTH];
      int count =
          present_row(row, row_length(row), continues, options, &state, cells);
      out.push_back(shown(cells, count));
    }
    return out;
  }
};

}  // namespace

// With both switches off, and for any lone byte in any mode, a byte keeps
// the glyph the console shows for it today.
TEST(Present, LoneBytesKeepTheirConsoleGlyphs) {
  for (int mode = 0; mode < 8; mode++) {
    PresentOptions o{(mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0};
    for (int b = 0; b < 256; b++) {
      std::string row = padded(std::string(1, static_cast<char>(b)));
      LineState state;
      PresentedCell cells[LINE_WIDTH];
      int count =
          present_row(reinterpret_cast<const unsigned char*>(row.data()),
                      LINE_WIDTH, false, o, &state, cells);
      ASSERT_EQ(b == ' ' ? 0 : 1, count) << "mode " << mode << " byte " << b;
      unsigned char code = o.latin1 ? latin1_display_map[b] : b;
      EXPECT_EQ(cp850_glyphs[code], cells[0].ch)
          << "mode " << mode << " byte " << b;
    }
  }
}

TEST(Present, SwitchesOffShowOneGlyphPerByte) {
  const RowCase cases[] = {
      {"caf\xC3\xA9", "caf├®"},
      {"字", "Õ¡ù"},
      {CSI "31mx", "←[31mx"},
      {"a\ba", "a◘a"},
      {"\x01\x7F\xFE\xFF", "☺⌂■\u00A0"},
  };
  expect_rows(cases, PresentOptions{});
}

TEST(Present, Utf8Characters) {
  const RowCase cases[] = {
      {"café naïve über", "café naïve über"},
      {"字x", "字~x"},
      {"a😀b", "a😀~b"},
      {"ｆｕｌｌ", "ｆ~ｕ~ｌ~ｌ~"},
      // Combining marks join the cell before, a wide one's left half too.
      {"e\xCC\x81t", "e\xCC\x81t"},
      {"字\xCC\x81", "字\xCC\x81~"},
      {"\xE1\x84\x80\xE1\x85\xA1", "ᄀ\xE1\x85\xA1~"},
      // A mark with no base gets a space to sit on.
      {"\xCC\x81"
       "a",
       " \xCC\x81"
       "a"},
      // Controls below 0x80 keep their pictographs; only decoded text
      // changes.
      {"\x01\x7F", "☺⌂"},
  };
  expect_rows(cases, UTF8);
}

// Verify a stack of marks deeper than a cell holds loses none of them.
TEST(Present, MarksBeyondACellTakeANewOne) {
  std::string acute = "\xCC\x81";
  std::string row = "a";
  for (int i = 0; i < CELL_MARKS + 1; i++) row += acute;
  std::string expected = "a";
  for (int i = 0; i < CELL_MARKS; i++) expected += acute;
  EXPECT_EQ(expected + " " + acute, present_one(row, UTF8));
}

TEST(Present, IllFormedBytesKeepTheirGlyphs) {
  const RowCase cases[] = {
      {"\xC3(", "├("},               // lead byte without continuation
      {"\xC0\xAF", "└»"},            // overlong '/'
      {"\xE0\x80\xAF", "ÓÇ»"},       // overlong '/' in three bytes
      {"\xF0\x80\x80\xAF", "-ÇÇ»"},  // and in four
      {"a\x80"
       "b",
       "aÇb"},                            // lone continuation byte
      {"\xED\xA0\x80", "ÝáÇ"},            // surrogate U+D800
      {"\xF4\x90\x80\x80", "¶ÉÇÇ"},       // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", "°êÇÇÇ"},  // five-byte form
      {"ab\xE5\xAD", "abÕ¡"},             // cut short by the end of the line
      {"\xE5\xAD"
       "x",
       "Õ¡x"},  // cut short by another byte
  };
  expect_rows(cases, UTF8);
}

TEST(Present, InvisibleAndReorderingCharactersShowThePlaceholder) {
  const RowCase cases[] = {
      {"a\xE2\x80\x8B"
       "b",
       "a\uFFFDb"},  // zero-width space
      {"\xE2\x80\xAE"
       "abc",
       "\uFFFDabc"},               // right-to-left override
      {"\xE2\x80\x8E", "\uFFFD"},  // left-to-right mark
      {"\xD8\x9C", "\uFFFD"},      // Arabic letter mark
      {"\xE2\x81\xA6"
       "x"
       "\xE2\x81\xA9",
       "\uFFFDx\uFFFD"},  // isolates
      {"\xEF\xBB\xBF"
       "x",
       "\uFFFDx"},             // byte order mark
      {"\xC2\x85", "\uFFFD"},  // C1 control NEL
      {"\xC2\x9B"
       "31m",
       "\uFFFD31m"},                   // C1 CSI
      {"\xC2\xAD", "\uFFFD"},          // soft hyphen
      {"\xEF\xBF\xBE", "\uFFFD"},      // noncharacter U+FFFE
      {"\xEF\xB7\x90", "\uFFFD"},      // noncharacter U+FDD0
      {"\xF3\xA0\x81\x81", "\uFFFD"},  // tag character
      {"\xE2\x80\xA8", "\uFFFD"},      // line separator
  };
  expect_rows(cases, UTF8);
}

TEST(Present, Latin1MapForBytesOutsideSequences) {
  const RowCase cases[] = {
      {"caf\xE9", "café"},      // through latin1_display_map
      {"caf\xC3\xA9", "café"},  // decoded
      {"\x85"
       "x",
       " x"},  // 0x80-0x9F show as spaces
  };
  expect_rows(cases, PresentOptions{true, false, true});
}

TEST(Present, CharacterCells) {
  const struct {
    char32_t ch;
    int cells;
  } cases[] = {
      {U'a', 1},    {0x00E9, 1},  {0x0903, 1},  {0x00A0, 1},    {0x1F1E6, 1},
      {0x0301, 0},  {0x20DD, 0},  {0x1160, 0},  {0x11A8, 0},    {0xD7B0, 0},
      {0xFE0F, 0},  {0xE0100, 0}, {0x1100, 2},  {0x4E00, 2},    {0x3000, 2},
      {0xAC00, 2},  {0xFF21, 2},  {0x1F600, 2}, {0x1F3FB, 2},   {0x20000, 2},
      {0x3FFFD, 2}, {0x200B, -1}, {0x200D, -1}, {0x200E, -1},   {0x202A, -1},
      {0x202E, -1}, {0x2066, -1}, {0x2069, -1}, {0x061C, -1},   {0xFEFF, -1},
      {0x0080, -1}, {0x009F, -1}, {0x115F, -1}, {0x3164, -1},   {0xD800, -1},
      {0xDFFF, -1}, {0xFDD0, -1}, {0xFFFF, -1}, {0x10FFFE, -1}, {0x110000, -1},
      {0x1F, -1},   {0x7F, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.cells, char_cells(c.ch)) << std::hex << uint32_t(c.ch);
}

// The layout never cuts a character: the row that it begins in holds it,
// or it begins the next row.
TEST_F(CellRowsTest, CharactersAreNotCutByTheWrap) {
  const std::string a78 = repeated('a', 78), a79 = repeated('a', 79);
  const struct {
    std::string line;
    std::vector<std::string> cells;
  } cases[] = {
      {a79 + "\xC3\xA9x", {a79 + "é", "x"}},
      {a78 + "\xE5\xAD\x97x", {a78 + "字~", "x"}},
      {"字" + repeated('a', 76) + "\xE5\xAD\x97x",
       {"字~" + repeated('a', 76) + "字~", "x"}},
      // A wide character with one column left goes to the next row.
      {a79 + "\xE5\xAD\x97x", {a79, "字~x"}},
      {a79 + "\xF0\x9F\x98\x80x", {a79, "😀~x"}},
      // Not a sequence: byte glyphs, a cell each.
      {a79 + "\xC3x", {a79 + "├", "x"}},
      {a78 + "\xE5\xADxx", {a78 + "Õ¡", "xx"}},
      // A mark after the edge joins the character before it.
      {a79 + "e\xCC\x81x", {a79 + "e\xCC\x81", "x"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.cells, laid_out(c.line, UTF8)) << c.line;
}

TEST(Present, SgrColoursAndStyles) {
  const RowCase cases[] = {
      {CSI "31mred" CSI "0m plain", "{fg1}red{} plain"},
      {CSI "37;40mX", "{fg7,bg0}X"},
      {CSI "91;104mX" CSI "39mY" CSI "49mZ", "{fg9,bg12}X{bg12}Y{}Z"},
      {CSI "38;5;208mX" CSI "48;5;17mY", "{fg#208}X{fg#208,bg#17}Y"},
      {CSI "38;2;10;20;30mX", "{fg(10,20,30)}X"},
      {CSI "48;2;1;2;3;1mX", "{bg(1,2,3),b}X"},
      {CSI "38:5:208mX", "{fg#208}X"},
      {CSI "38:2::1:2:3mX", "{fg(1,2,3)}X"},
      {CSI "48:2:1:2:3mX", "{bg(1,2,3)}X"},
      {CSI "1;4mX" CSI "22mY" CSI "24mZ", "{b,u}X{u}Y{}Z"},
      {CSI "2mX" CSI "22mY", "{d}X{}Y"},
      {CSI "3mX" CSI "23mY", "{i}X{}Y"},
      {CSI "5mX" CSI "25mY", "{k}X{}Y"},
      {CSI "7mX" CSI "27mY", "{r}X{}Y"},
      {CSI "4mX" CSI "4:0mY", "{u}X{}Y"},
      {CSI "1;31mX" CSI "mY", "{fg1,b}X{}Y"},
      // Wide characters and marks in a colour: both halves, one cell.
      {CSI "41m字e\xCC\x81", "{bg1}字~e\xCC\x81"},
      // The padding of the line is not underlined; inner spaces are.
      {CSI "4ma b", "{u}a b"},
  };
  expect_rows(cases, UTF8_COLOUR);
}

// The sequence sgr_for_style writes for a style selects that style from
// the default one, for every colour kind and every flag, and is no longer
// than SGR_STYLE_BYTES; the default style needs none.
TEST(Present, SgrForStyleSelectsTheStyle) {
  const char* const selected[] = {
      CSI "31m",
      CSI "97;100m",
      CSI "38;5;208;48;5;17m",
      CSI "38;2;255;255;255;48;2;255;255;255;1;2;3;4;5;7m",
      CSI "1;4m",
      CSI "2;3m",
      CSI "5;7;39;49m",
      CSI "90;47m",
      CSI "0m",
  };
  for (const char* sgr : selected) {
    std::string bytes = std::string(sgr) + "x";
    auto style_of = [](const std::string& row) {
      LineState state;
      PresentedCell cells[MAX_ROW_WIDTH];
      present_row(reinterpret_cast<const unsigned char*>(row.data()),
                  static_cast<int>(row.size()), false, UTF8_COLOUR, &state,
                  cells);
      return cells[0].style;
    };
    Style style = style_of(bytes);
    unsigned char out[SGR_STYLE_BYTES];
    int length = sgr_for_style(style, out);
    ASSERT_LE(length, SGR_STYLE_BYTES) << sgr;
    EXPECT_EQ(style == Style{}, length == 0) << sgr;
    std::string again(reinterpret_cast<const char*>(out), length);
    EXPECT_EQ(style, style_of(again + "x")) << sgr << " as " << again.substr(1);
  }
}

TEST(Present, SgrNumbersThatSelectNothing) {
  const RowCase cases[] = {
      {CSI "38;5;300mX", "X"},
      {CSI "38;5mX", "X"},
      {CSI "38;2;1;2mX", "X"},
      {CSI "38;7mX", "X"},
      {CSI "8mX", "X"},  // conceal: text never hides
      {CSI "99999999999999999999mX", "X"},
      {CSI ";;;mX", "X"},
  };
  expect_rows(cases, UTF8_COLOUR);
}

TEST(Present, OtherEscapesShowAsGlyphs) {
  const RowCase cases[] = {
      {CSI "31", "←[31"},  // unterminated at the end of the line
      {"\x1b", "←"},
      {CSI "?25h", "←[?25h"},
      {CSI "2J", "←[2J"},
      {CSI "31 m", "←[31 m"},
      {"\x1b]0;t\x07", "←]0;t•"},
      {"\x1b"
       "(B",
       "←(B"},
      {"\x1b\x1b[1mX", "←{b}X"},
  };
  expect_rows(cases, UTF8_COLOUR);
}

// What tools write for a pager: grep's and git's erase in line, the
// hyperlinks of ls and gcc, an underlined underscore of a manual page, and
// the marks and joiners of text cut by the wrap.
TEST_F(CellRowsTest, WhatToolsWriteForAPager) {
  const std::string a79 = repeated('a', 79), a78 = repeated('a', 78);
  const std::string man = "m\bma\ban\bn";
  const struct {
    std::vector<std::string> rows, cells;  // rows: the line's bytes in parts
  } cases[] = {
      // Erase in line draws nothing, in each of its forms.
      {{CSI "01;31m" CSI "Kmatch" CSI "m" CSI "K:rest"},
       {"{fg1,b}match{}:rest"}},
      {{"a" CSI "0Kb" CSI "1Kc" CSI "2Kd"}, {"abcd"}},
      {{"a" CSI "3Kb"}, {"a←[3Kb"}},
      {{"a" CSI "12Kb"}, {"a←[12Kb"}},
      // A hyperlink shows its text; its ends are BEL or ESC backslash.
      {{"\x1b]8;;file:///etc/hosts\x1b\\hosts\x1b]8;;\x1b\\ x"}, {"hosts x"}},
      {{"\x1b]8;id=1;https://e.org/a;b\x07link\x1b]8;;\x07"}, {"link"}},
      // Not a hyperlink: glyphs, so that nothing is hidden.
      {{"\x1b]8;nourl\x07t"}, {"←]8;nourl•t"}},
      {{"\x1b]8;;http://e.org/\x1b(t"}, {"←]8;;http://e.org/←(t"}},
      {{"\x1b]8;;unended"}, {"←]8;;unended"}},
      {{"\x1b]8;;http://e.org/\x01x\x07t"}, {"←]8;;http://e.org/☺x•t"}},
      // A hyperlink at the edge takes no cell: its text fills the row.
      {{a78 + "\x1b]", "8;;http://e.org/\x07link"}, {a78 + "li", "nk"}},
      // Overstrike of a manual page: bold, and underlined underscores.
      {{man + " _\b_x\bx _\b_"}, {"{b}man{} {u}_{b}x{} {u}_"}},
      // A mark or a variation selector after the edge joins the character
      // that ends the row, a wide one too.
      {{a79 + "e", "\xCC\x81\xCC\x82x"}, {a79 + "e\xCC\x81\xCC\x82", "x"}},
      {{a79 + "\xE2", "\x9D\xA4\xEF\xB8\x8Fx"}, {a79 + "❤\uFE0F", "x"}},
      {{a78 + "\xE5\xAD\x97", "\xCC\x81x"}, {a78 + "字\xCC\x81~", "x"}},
      // ... but not a wide character carried into that row itself.
      {{a79 + "\xE5", "\xAD\x97\xCC\x81x"}, {a79, "字\xCC\x81~x"}},
      // A zero-width joiner between pictographs joins their sequence.
      {{"\U0001F468\u200D\U0001F469\u200D\U0001F467!"},
       {"\U0001F468\u200D~\U0001F469\u200D~\U0001F467~!"}},
      {{"\u2764\uFE0F\u200D\U0001F525"}, {"\u2764\uFE0F\u200D\U0001F525~"}},
      {{a78 + "\xF0\x9F", "\x98\x80\u200D\U0001F525"},
       {a78 + "\U0001F600\u200D~", "\U0001F525~"}},
      // Elsewhere it stays a placeholder.
      {{"a\u200Db"}, {"a\uFFFDb"}},
      {{"\U0001F600\u200Db"}, {"\U0001F600~\uFFFDb"}},
      {{"\U0001F600\u200D"}, {"\U0001F600~\uFFFD"}},
      // The tags of a region's flag join the black flag.
      {{"\U0001F3F4\U000E0067\U000E0062\U000E007F!"},
       {"\U0001F3F4\U000E0067\U000E0062\U000E007F~!"}},
      // Too many for its marks: the black flag alone, no tag shown.
      {{"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067"
        "\U000E007F!"},
       {"\U0001F3F4~!"}},
      // Unended, or without a flag: placeholders, as before.
      {{"\U0001F3F4\U000E0067x"}, {"\U0001F3F4~\uFFFDx"}},
      {{"a\U000E0067\U000E007F"}, {"a\uFFFD\uFFFD"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& r : c.rows) line += r;
    EXPECT_EQ(c.cells, laid_out(line, UTF8_COLOUR)) << text_of(c.rows);
  }
}

// With colours off, what tools write keeps its glyphs: nothing is left out.
TEST(Present, WhatToolsWriteKeepsItsGlyphsWithColoursOff) {
  const RowCase cases[] = {
      {CSI "K", "←[K"},
      {"\x1b]8;;u\x07t\x1b]8;;\x07", "←]8;;u•t←]8;;•"},
      {"_\b_", "_◘_"},
  };
  expect_rows(cases, UTF8);
}

TEST(Present, Overstrike) {
  const RowCase cases[] = {
      {"a\bab\bb", "{b}ab"},
      {"_\bx", "{u}x"},
      {"x\b_", "{u}x"},
      {"_\bx\bx", "{b,u}x"},
      {"_\b_", "{u}_"},
      {"é\bé", "{b}é"},
      {"字\b字", "{b}字~"},
      {"_\b字", "{u}字~"},
      {CSI "31ma\ba", "{fg1,b}a"},
      // Not an overstrike: the BS is a glyph.
      {"a\bb", "a◘b"},
      {"\bx", "◘x"},
      {"x\b", "x◘"},
      {"\xCC\x81\b\xCC\x81", " \xCC\x81◘\xCC\x81"},
  };
  expect_rows(cases, UTF8_COLOUR);
}

TEST_F(CellRowsTest, StyleCarriesIntoTheWrappedRowsOfALine) {
  const std::string x79 = repeated('x', 79), x80 = repeated('x', 80);
  const struct {
    std::string bytes;
    std::vector<std::string> cells;
  } cases[] = {
      // The colour goes on into the next row and ends with the line.
      {CSI "32m" + x79 + "yy\nz", {"{fg2}" + x79 + "y", "{fg2}y", "z"}},
      {CSI "1m" + x80 + "y", {"{b}" + x80, "{b}y"}},
      // An SGR at the edge takes no cell.
      {x79 + CSI "31mred", {x79 + "{fg1}r", "{fg1}ed"}},
      // One longer than a row is still one item, up to ITEM_BYTES_MAX
      // bytes; a longer one is glyphs.
      {CSI + repeated(';', 150) + "mx", {"x"}},
      {CSI + repeated(';', 300) + "m",
       {"←[" + repeated(';', 78), repeated(';', 80), repeated(';', 80),
        repeated(';', 62) + "m"}},
      // An overstrike at the edge.
      {x79 + "a\bab", {x79 + "{b}a", "b"}},
      {x79 + "_\b字", {x79, "{u}字~"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.cells, laid_out(c.bytes, UTF8_COLOUR)) << c.bytes;
}

// The cells of an item that begins at a marked byte are reversed; the
// mark of a later byte of the same item changes nothing.
TEST(Present, MarkedBytesAreReversed) {
  const struct {
    const char* row;
    const char* marks;  // 'x' marks the byte below it
    PresentOptions options;
    const char* cells;
  } cases[] = {
      {"abcd", " xx ", UTF8, "a{r}bc{}d"},
      {"ab\xe5\xad\x97"
       "cd",
       "  x    ", UTF8, "ab{r}字~{}cd"},
      {"ab\xe5\xad\x97"
       "cd",
       "   xx  ", UTF8, "ab字~cd"},
      {"ab\xe5\xad\x97"
       "cd",
       "  x    ", PresentOptions{}, "ab{r}Õ{}¡ùcd"},
      {CSI "31mab", "     x ", UTF8_COLOUR, "{fg1,r}a{fg1}b"},
      {CSI "7mab", "     x ", UTF8_COLOUR, "{r}a{}b"},
  };
  for (const auto& c : cases) {
    std::string row = padded(c.row);
    bool marked[LINE_WIDTH] = {};
    for (size_t i = 0; c.marks[i]; i++) marked[i] = c.marks[i] == 'x';
    PresentedCell cells[LINE_WIDTH];
    LineState state;
    int count =
        present_row(reinterpret_cast<const unsigned char*>(row.data()),
                    LINE_WIDTH, false, c.options, &state, cells, marked);
    EXPECT_EQ(c.cells, shown(cells, count)) << c.row << " | " << c.marks;
  }
}

TEST(Present, Utf8Encode) {
  for (char32_t ch : {0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x5B57, 0xFFFD,
                      0xFFFF, 0x10000, 0x1F600, 0x10FFFF}) {
    char bytes[4];
    int length = utf8_encode(ch, bytes);
    EXPECT_EQ(utf8(ch), std::string(bytes, length)) << std::hex << uint32_t{ch};
  }
  for (char32_t ch : {0xD800, 0xDFFF, 0x110000}) {
    char bytes[4];
    EXPECT_EQ(0, utf8_encode(ch, bytes)) << std::hex << uint32_t{ch};
  }
}

TEST(Present, TerminalColours) {
  const Colour none{}, red{ColourKind::kBasic, 1},
      bright_red{ColourKind::kBasic, 9};
  const Colour i196{ColourKind::kIndexed, 196}, i3{ColourKind::kIndexed, 3};
  const Colour pure_red{ColourKind::kRgb, 0, 255, 0, 0};
  const Colour grey{ColourKind::kRgb, 0, 128, 128, 128};
  const Colour black{ColourKind::kRgb, 0, 0, 0, 0};
  const Colour dark{ColourKind::kRgb, 0, 1, 2, 3};
  const struct {
    Colour colour;
    int colours;
    int number;
    bool bright;
  } cases[] = {
      {none, 256, -1, false},
      {red, 0, -1, false},
      {red, 8, 1, false},
      {bright_red, 8, 1, true},
      {bright_red, 16, 9, false},
      {bright_red, 256, 9, false},
      {i196, 256, 196, false},
      {i196, 16, 9, false},
      {i196, 8, 1, true},
      {pure_red, 256, 196, false},
      {pure_red, 16, 9, false},
      {grey, 256, 244, false},
      {grey, 16, 8, false},
      {black, 256, 16, false},
      {black, 8, 0, false},
      {i3, DIRECT_COLOURS, 3, false},
      {bright_red, DIRECT_COLOURS, 0xFF0000, false},
      {dark, DIRECT_COLOURS, 0x010203, false},
      {black, DIRECT_COLOURS, 8, false},
  };
  for (const auto& c : cases) {
    bool bright = false;
    EXPECT_EQ(c.number, terminal_colour(c.colour, c.colours, &bright))
        << int(c.colour.kind) << " " << int(c.colour.index) << " on "
        << c.colours;
    EXPECT_EQ(c.bright, bright) << c.number;
  }
}

// The PC's attribute byte as the terminal draws it. The PC numbers its
// colours blue 1, green 2, red 4, the terminal red 1, green 2, blue 4:
// every colour as foreground and as background, so that no two of them
// can trade places unseen.
TEST(Present, AttributeLooks) {
  const struct {
    int attribute;
    int colours;
    AttributeLook look;  // coloured, fg, bg, reverse, bold, blink
  } cases[] = {
      // Foregrounds on black: black, blue, green, cyan, red, magenta,
      // brown, white (0x07 is the terminal's own colours).
      {0x00, 256, {true, 0, 0, false, false, false}},
      {0x01, 256, {true, 4, 0, false, false, false}},
      {0x02, 256, {true, 2, 0, false, false, false}},
      {0x03, 256, {true, 6, 0, false, false, false}},
      {0x04, 256, {true, 1, 0, false, false, false}},
      {0x05, 256, {true, 5, 0, false, false, false}},
      {0x06, 256, {true, 3, 0, false, false, false}},
      {0x07, 256, {false, 0, 0, false, false, false}},
      // Backgrounds under white (0x70 is the reverse of the own colours).
      {0x17, 256, {true, 7, 4, false, false, false}},
      {0x27, 256, {true, 7, 2, false, false, false}},
      {0x37, 256, {true, 7, 6, false, false, false}},
      {0x47, 256, {true, 7, 1, false, false, false}},
      {0x57, 256, {true, 7, 5, false, false, false}},
      {0x67, 256, {true, 7, 3, false, false, false}},
      {0x70, 256, {false, 0, 0, true, false, false}},
      {0x71, 256, {true, 4, 7, false, false, false}},
      // Bright: the bright colour from 16 colours on, else bold.
      {0x0E, 256, {true, 11, 0, false, false, false}},
      {0x1F, 16, {true, 15, 4, false, false, false}},
      {0x1F, 8, {true, 7, 4, false, true, false}},
      {0x0F, 8, {true, 7, 0, false, true, false}},
      // Blink, over every kind of look.
      {0x87, 256, {false, 0, 0, false, false, true}},
      {0xF0, 256, {false, 0, 0, true, false, true}},
      {0x9E, 256, {true, 11, 4, false, false, true}},
      {0xC1, 0, {false, 0, 0, true, false, true}},
      // No colours: reverse when the background is above the foreground.
      {0x1E, 0, {false, 0, 0, false, true, false}},
      {0x41, 0, {false, 0, 0, true, false, false}},
      {0x14, 0, {false, 0, 0, false, false, false}},
      {0x00, 0, {false, 0, 0, false, false, false}},
  };
  for (const auto& c : cases) {
    AttributeLook seen = attribute_look(c.attribute, c.colours);
    EXPECT_TRUE(c.look == seen)
        << std::hex << "0x" << c.attribute << std::dec << " on " << c.colours
        << " colours: coloured " << seen.coloured << " fg " << seen.foreground
        << " bg " << seen.background << " reverse " << seen.reverse << " bold "
        << seen.bold << " blink " << seen.blink;
  }
}

// A file could hide text by giving it its background's colour (30;40,
// 38;5;232 on 48;5;232, white on white, or a colour equal to the row's
// own): such a cell is drawn in the terminal's own colours instead.
TEST(Present, TextNeverTakesItsBackgroundsColour) {
  auto basic = [](int i) { return Colour{ColourKind::kBasic, uint8_t(i)}; };
  auto indexed = [](int i) { return Colour{ColourKind::kIndexed, uint8_t(i)}; };
  auto rgb = [](int r, int g, int b) {
    return Colour{ColourKind::kRgb, 0, uint8_t(r), uint8_t(g), uint8_t(b)};
  };
  const struct {
    const char* what;
    Colour foreground, background;
    int colours, row_fg, row_bg;  // the row's colours, -1 the terminal's
    int fg, bg;
    bool bright;
  } cases[] = {
      {"30;40", basic(0), basic(0), 256, -1, -1, -1, -1, false},
      {"37;47", basic(7), basic(7), 8, -1, -1, -1, -1, false},
      {"97;107", basic(15), basic(15), 256, -1, -1, -1, -1, false},
      {"232 on 232", indexed(232), indexed(232), 256, -1, -1, -1, -1, false},
      {"rgb near black", rgb(1, 1, 1), rgb(0, 0, 0), 256, -1, -1, -1, -1,
       false},
      {"rgb equal", rgb(9, 9, 9), rgb(9, 9, 9), DIRECT_COLOURS, -1, -1, -1, -1,
       false},
      {"bg as the row's fg", Colour{}, basic(3), 256, 3, 4, -1, -1, false},
      {"fg as the row's bg", basic(4), Colour{}, 256, 3, 4, -1, -1, false},
      {"31;40", basic(1), basic(0), 256, -1, -1, 1, 0, false},
      {"bright on 8", basic(9), basic(1), 8, -1, -1, 1, 1, true},
      {"fg only", basic(2), Colour{}, 256, -1, -1, 2, -1, false},
      {"bg only", Colour{}, basic(2), 256, 3, 4, 3, 2, false},
  };
  for (const auto& c : cases) {
    Style style;
    style.foreground = c.foreground;
    style.background = c.background;
    int fg = c.row_fg, bg = c.row_bg;
    bool bright = false;
    cell_colours(style, c.colours, &fg, &bg, &bright);
    EXPECT_EQ(c.fg, fg) << c.what;
    EXPECT_EQ(c.bg, bg) << c.what;
    EXPECT_EQ(c.bright, bright) << c.what;
  }
}
