// How the bytes of a display row look on a UTF-8 terminal: characters
// with their widths, colours and styles, as cells of printable characters.
//
// The rows of one file line are presented in order and share a LineState:
// the style the SGR sequences of the rows before left. The layout never
// cuts an item (a UTF-8 sequence, an escape sequence, an overstrike) between
// two rows: it fills a row in cells by the same rules (fit_item), so each
// row is drawn from its own bytes. What begins a row with no width of its
// own (a combining mark past the bytes a row holds) sits on a space.
//
// With colour on, SGR sequences and overstrike are styles, and an erase in
// line (ESC [ K) and the OSC 8 sequences of a hyperlink draw nothing; every
// other escape sequence is glyphs.
//
// Whatever the bytes, the cells hold no control character, no ESC, and no
// character that shows nothing or reorders text (but the joiner and tags
// inside an emoji sequence, carried as marks of its cell): a file cannot
// send the terminal a control sequence, nor hide or reorder what is on the
// page.
#pragma once

#include <cstdint>
#include <string>

#include "state/state.h"

enum class ColourKind : uint8_t {
  kDefault,  // the terminal's own colour
  kBasic,    // index 0-15: 30-37/40-47 are 0-7, 90-97/100-107 are 8-15
  kIndexed,  // index 0-255 of the 256-colour palette
  kRgb,      // direct colour red, green, blue
};

struct Colour {
  ColourKind kind = ColourKind::kDefault;
  uint8_t index = 0;                     // kBasic, kIndexed
  uint8_t red = 0, green = 0, blue = 0;  // kRgb
  bool operator==(const Colour&) const = default;
};

// What an SGR escape sequence or an overstrike selects for a cell.
struct Style {
  Colour foreground, background;
  bool bold = false;
  bool dim = false;
  bool italic = false;
  bool underline = false;
  bool blink = false;
  bool reverse = false;
  bool operator==(const Style&) const = default;
};

// Combining marks one cell carries; more begin a cell of their own.
inline constexpr int CELL_MARKS = 4;

// Drawn for a character that shows nothing or reorders text (zero-width
// and format characters, bidirectional controls, the byte order mark, C1
// controls, noncharacters): the replacement character.
inline constexpr char32_t PLACEHOLDER = 0xFFFD;

struct PresentedCell {
  // The character; 0 for the right half of the wide character before it.
  char32_t ch = ' ';
  // Combining marks drawn over `ch`, the unused ones 0.
  char32_t marks[CELL_MARKS] = {};
  Style style;
  bool operator==(const PresentedCell&) const = default;
};

// What carries from one row of a file line to the next. A default
// LineState begins a line.
struct LineState {
  Style style;  // as the SGR sequences so far left it
};

struct PresentOptions {
  bool utf8 = false;    // well-formed UTF-8 sequences are characters
  bool colour = false;  // SGR sequences and overstrike are styles
  bool latin1 = false;  // other bytes show through latin1_display_map
};

// Presents the `length` bytes of `row` (row_length of a stored row) into `out`
// and returns the cells used, at most row_width (the layout filled the row to
// fit); the rest of the row is blank in the default style. `continues` says
// that the row's file line goes on in the next row; when it does not, trailing
// spaces (the padding of the line) are left to the blank rest of the row.
// `state` comes from the row before in the same line (default for the
// first) and is updated for the next one; at the end of a line it is reset.
// `marked`, when not null, holds a flag for each byte of `row`: the cells
// of an item that begins at a marked byte are drawn with reverse toggled
// (how search matches stand out).
int present_row(const unsigned char* row, int length, bool continues,
                const PresentOptions& options, LineState* state,
                PresentedCell out[MAX_ROW_WIDTH], const bool* marked = nullptr);

// A row of the cells layout being filled: its cells and bytes so far, and
// its last two cells, which a character of no width may join.
struct RowFit {
  int cells = 0;
  int bytes = 0;
  int kept = 0;  // cells of last[] in use
  PresentedCell last[2];
};

// The cells layout's rule for one item, the one present_row draws by: the
// item at p (the `n` bytes there reach a tab, a line end or the end of the
// data, or are at least ITEM_BYTES_MAX) is taken into `fit` when its cells
// fit in `width` and its bytes in `max_bytes`; returns its length, or 0
// when it does not fit (it then begins the next row). `style`, when not
// null, takes what an SGR item selects, as a row drawn so far would.
int fit_item(const unsigned char* p, int n, const PresentOptions& options,
             int width, int max_bytes, RowFit* fit, Style* style = nullptr);
// Bytes of the SGR sequence sgr_for_style writes at most.
inline constexpr int SGR_STYLE_BYTES = 64;
// Writes to `out` an SGR sequence that selects `style` from the default
// style, as present_row reads it, and returns its length; 0 for the
// default style itself.
int sgr_for_style(const Style& style, unsigned char out[SGR_STYLE_BYTES]);
// Takes printable ASCII byte `b` (not struck over) into `fit`: one cell, one
// byte. The caller checks the room.
void fit_plain(RowFit* fit, unsigned char b);
// Takes character `ch` of `length` bytes and `cells` (1 or 2) cells, as
// fit_item takes one that is neither struck over nor joins the cell before
// (char_cells of 1 or 2). The caller checks the room. Only the characters
// and marks of the last cells matter to what follows, so only they are set.
inline void fit_char(RowFit* fit, char32_t ch, int cells, int length) {
  auto set = [](PresentedCell* cell, char32_t c) {
    cell->ch = c;
    for (char32_t& mark : cell->marks) mark = 0;
  };
  if (cells == 2) {
    set(&fit->last[0], ch);
    set(&fit->last[1], 0);
    fit->kept = 2;
  } else if (fit->kept == 2) {
    fit->last[0] = fit->last[1];
    set(&fit->last[1], ch);
  } else {
    set(&fit->last[fit->kept++], ch);
  }
  fit->cells += cells;
  fit->bytes += length;
}
// char_cells of each code point below U+10000, from a table made once.
const int8_t* bmp_cells_table();

// Cells a character takes: 2 wide, 1, 0 for one that joins the cell before
// (combining marks), -1 for one drawn as PLACEHOLDER. From tables of the
// program's own, the same whatever the locale. For code points >= 0x80;
// surrogates and values above 0x10FFFF answer -1.
int char_cells(char32_t ch);

// The glyph today's console shows for byte `b`: the code page 850 glyph of
// the byte, or of its latin1_display_map code when `latin1` is on.
char32_t byte_glyph(unsigned char b, bool latin1);

// Code page 850 display codes for Latin-1 text.
extern const unsigned char latin1_display_map[256];
// The Unicode character of each code page 850 display code (0 shows blank).
extern const char32_t cp850_glyphs[256];

// The first `used` cells as a terminal's text outside full-screen mode:
// their characters (UTF-8, or ? outside printable ASCII when `utf8` is
// off) with SGR sequences where the style changes, back in the default
// style at the end; blank cells at the end left out. No control character
// but those ESC [ ... m.
std::string cells_as_text(const PresentedCell* cells, int used, bool utf8);

// Bytes of the well-formed UTF-8 sequence of 2 to 4 bytes at `p`, within
// `avail` bytes, and its code point in *ch; 0 when there is none. No byte is
// read past the first that cannot continue the sequence (such as a 0).
int utf8_sequence(const unsigned char* p, int avail, char32_t* ch);

// Writes the UTF-8 bytes of `ch` (at most 4) to `out` and returns how many;
// 0 for a surrogate or a value above U+10FFFF.
int utf8_encode(char32_t ch, char out[4]);

// A terminal of this many colours or more takes red << 16 | green << 8 |
// blue as the colour number, 8 and up; 0-7 are the basic colours.
inline constexpr int DIRECT_COLOURS = 1 << 24;

// The colour number of `colour` on a terminal of `colours` colours: -1 for
// the default colour, or for fewer than 8. With 256 (and fewer than
// DIRECT_COLOURS), direct colours go to the nearest of the 256-colour
// palette; with fewer, every colour goes to the nearest of the first
// `colours` (16 or 8) as a terminal's default palette has them. On 8
// colours a bright one (8-15) comes out as its dark twin and sets *bright,
// so that a foreground can be drawn bold instead.
int terminal_colour(const Colour& colour, int colours, bool* bright);

// How a cell's attribute byte is drawn on a terminal. The attribute is the
// PC's: foreground in bits 0-2 and background in bits 4-6, each with the
// colour bits blue 1, green 2, red 4; bit 3 bright, bit 7 blink.
struct AttributeLook {
  // Draw in `foreground` on `background`, terminal colour numbers (red 1,
  // green 2, blue 4; 8-15 the bright ones); else in the terminal's own.
  bool coloured = false;
  int foreground = 0, background = 0;
  bool reverse = false, bold = false, blink = false;
  bool operator==(const AttributeLook&) const = default;
};
// The look of `attribute` on a terminal of `colours` colours (0: none, or
// none that can be given to a cell now). 0x07 is the terminal's own
// colours and 0x70 their reverse, whatever the terminal has. Without
// colours, reverse stands for a background above the foreground, bold for
// bright; with fewer than 16 a bright foreground is bold.
AttributeLook attribute_look(int attribute, int colours);

// The colour numbers a cell of `style` is drawn in on a terminal of
// `colours` colours: *fg and *bg come in as the row's (-1: the terminal's
// own) and are replaced where the style sets a colour. Text that would come
// out in its background's colour, and so not show, is drawn in the
// terminal's own colours instead (both -1). *bright as terminal_colour.
void cell_colours(const Style& style, int colours, int* fg, int* bg,
                  bool* bright);
