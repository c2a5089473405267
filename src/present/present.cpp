// The presentation of a display row: UTF-8 characters, byte glyphs, SGR
// colours and overstrike, as cells.
#include "present/present.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "present/width_tables.h"

namespace {

using present_tables::CodeRange;

constexpr unsigned char BS = 0x08;
constexpr unsigned char ESC = 0x1B;
// Larger SGR numbers mean nothing; stopping here keeps the sums in range.
constexpr int SGR_NUMBER_MAX = 100000;

template <size_t N>
bool in_table(const CodeRange (&table)[N], char32_t ch) {
  const CodeRange* after = std::upper_bound(
      std::begin(table), std::end(table), ch,
      [](char32_t c, const CodeRange& r) { return c < r.first; });
  return after != std::begin(table) && ch <= after[-1].last;
}

// U+FDD0-FDEF and the last two code points of every plane.
bool noncharacter(char32_t ch) {
  return (ch >= 0xFDD0 && ch <= 0xFDEF) || (ch & 0xFFFE) == 0xFFFE;
}

// Pictographs that emoji sequences are made of: a zero-width joiner between
// two of them joins the sequence (skin tone modifiers are not among them).
constexpr CodeRange PICTOGRAPHS[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},
    {0x2049, 0x2049},   {0x2122, 0x2122},   {0x2139, 0x2139},
    {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x231A, 0x231B},
    {0x2328, 0x2328},   {0x2388, 0x2388},   {0x23CF, 0x23CF},
    {0x23E9, 0x23F3},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},
    {0x25AA, 0x25AB},   {0x25B6, 0x25B6},   {0x25C0, 0x25C0},
    {0x25FB, 0x25FE},   {0x2600, 0x2605},   {0x2607, 0x2612},
    {0x2614, 0x2685},   {0x2690, 0x2705},   {0x2708, 0x2712},
    {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2728, 0x2728},   {0x2733, 0x2734},
    {0x2744, 0x2744},   {0x2747, 0x2747},   {0x274C, 0x274C},
    {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},
    {0x2763, 0x2767},   {0x2795, 0x2797},   {0x27A1, 0x27A1},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2934, 0x2935},
    {0x2B05, 0x2B07},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},
    {0x2B55, 0x2B55},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F000, 0x1F0FF},
    {0x1F10D, 0x1F10F}, {0x1F12F, 0x1F12F}, {0x1F16C, 0x1F171},
    {0x1F17E, 0x1F17F}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F1AD, 0x1F1E5}, {0x1F201, 0x1F20F}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F23A}, {0x1F23C, 0x1F23F},
    {0x1F249, 0x1F3FA}, {0x1F400, 0x1F53D}, {0x1F546, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F774, 0x1F77F}, {0x1F7D5, 0x1F7FF},
    {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F},
    {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8FF}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1FAFF}, {0x1FC00, 0x1FFFD},
};

constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;
// A flag of a region is the black flag, tag letters, and the cancel tag.
constexpr char32_t BLACK_FLAG = 0x1F3F4;
constexpr char32_t TAG_FIRST = 0xE0020, TAG_LAST = 0xE007E,
                   CANCEL_TAG = 0xE007F;

// The bytes an item is looked for in: items begin before `end` and end at
// or before `limit`, which lies at most ITEM_BYTES_MAX past the item's
// first byte, so that an item is found from the same bytes wherever it
// stands.
struct Window {
  const unsigned char* bytes;
  int end;
  int limit;
  // The bytes go on past `end` in the next row: a joiner that ends the
  // row was taken by the layout with what follows it.
  bool continues = false;
};

// The window of the item at `at` among the `end` bytes at `bytes`.
Window item_window(const unsigned char* bytes, int end, int at,
                   bool continues = false) {
  return {bytes, end, std::min(end, at + ITEM_BYTES_MAX), continues};
}

// One character of the row, as drawn.
struct Glyph {
  char32_t ch;
  int cells;   // 0 joins the cell before
  int length;  // bytes
};

Glyph glyph_at(const Window& w, int at, const PresentOptions& options) {
  unsigned char b = w.bytes[at];
  char32_t ch = 0;
  int length = options.utf8 && b >= 0x80
                   ? utf8_sequence(w.bytes + at, w.limit - at, &ch)
                   : 0;
  if (length == 0) return {byte_glyph(b, options.latin1), 1, 1};
  int cells = char_cells(ch);
  if (cells < 0) return {PLACEHOLDER, 1, length};
  return {ch, cells, length};
}

// The cells of the row so far, at most `limit`.
struct Cells {
  PresentedCell* out;
  int limit;
  int count = 0;
};

void put(Cells* cells, char32_t ch, int width, const Style& style) {
  for (int i = 0; i < width && cells->count < cells->limit; i++) {
    PresentedCell& cell = cells->out[cells->count++];
    cell = PresentedCell{};
    cell.ch = i == 0 ? ch : 0;
    cell.style = style;
  }
}

// The cell a character of no width joins: the last one, or the left half
// of the wide character it ends; null at the start of the row.
PresentedCell* last_base(Cells* cells) {
  if (cells->count == 0) return nullptr;
  PresentedCell* base = &cells->out[cells->count - 1];
  if (base->ch == 0 && cells->count > 1) base--;
  return base;
}

int free_marks(const PresentedCell& cell) {
  return static_cast<int>(cell.marks + CELL_MARKS -
                          std::find(cell.marks, cell.marks + CELL_MARKS, 0));
}

// A combining mark goes on the cell before (the left half of a wide
// character); at the start of the row, or on a cell full of marks, it gets
// a space of its own to sit on, so that no mark is lost.
void join(Cells* cells, char32_t mark, const Style& style) {
  PresentedCell* base = last_base(cells);
  char32_t* free_mark =
      base ? std::find(base->marks, base->marks + CELL_MARKS, 0) : nullptr;
  if (!base || free_mark == base->marks + CELL_MARKS) {
    if (cells->count == cells->limit) return;
    put(cells, ' ', 1, style);
    base = &cells->out[cells->count - 1];
    free_mark = base->marks;
  }
  *free_mark = mark;
}

// Length of a zero-width joiner at `at` between the pictograph of the last
// cell and one after it: it joins the cell, so that the emoji sequence
// reaches the terminal whole. 0 when there is none (a joiner elsewhere is
// a placeholder, as every invisible character is). Without a free mark the
// joiner is left out: it shows nothing.
int emoji_joiner_at(const Window& w, int at, Cells* cells) {
  char32_t ch = 0, after = 0;
  bool row_end = w.continues && at + 3 == w.end;
  if ((at + 3 >= w.limit && !row_end) ||
      utf8_sequence(w.bytes + at, w.limit - at, &ch) != 3 ||
      ch != ZERO_WIDTH_JOINER ||
      (!row_end &&
       (utf8_sequence(w.bytes + at + 3, w.limit - at - 3, &after) == 0 ||
        !in_table(PICTOGRAPHS, after))))
    return 0;
  PresentedCell* base = last_base(cells);
  if (!base || !in_table(PICTOGRAPHS, base->ch)) return 0;
  if (free_marks(*base) > 0) base->marks[CELL_MARKS - free_marks(*base)] = ch;
  return 3;
}

// Length of the tag letters and cancel tag at `at` that make the black flag
// of the last cell a region's flag, 0 when there are none. They join the
// flag when they all fit its marks; else none does, and the black flag
// shows alone, as a terminal shows a flag it does not know.
int flag_tags_at(const Window& w, int at, Cells* cells) {
  PresentedCell* base = last_base(cells);
  if (!base || base->ch != BLACK_FLAG || base->marks[0] != 0) return 0;
  char32_t tags[CELL_MARKS];
  int count = 0, pos = at;
  for (;;) {
    char32_t ch = 0;
    int length =
        pos < w.limit ? utf8_sequence(w.bytes + pos, w.limit - pos, &ch) : 0;
    if (length == 0) return 0;
    pos += length;
    bool cancel = ch == CANCEL_TAG;
    if (!cancel && (ch < TAG_FIRST || ch > TAG_LAST)) return 0;
    if (count < CELL_MARKS) tags[count] = ch;
    count++;
    if (cancel) break;
  }
  if (count == 1) return 0;  // a cancel tag alone
  if (count <= CELL_MARKS) std::copy(tags, tags + count, base->marks);
  return pos - at;
}

// Length of the item at `at` that has no width and joins the last cell: a
// combining mark (or variation selector), a joiner inside an emoji
// sequence, the tags of a flag. 0 for none.
int joining_item(const Window& w, int at, const PresentOptions& options,
                 const Style& style, Cells* cells) {
  if (!options.utf8 || at >= w.limit) return 0;
  Glyph glyph = glyph_at(w, at, options);
  if (glyph.cells == 0) {
    join(cells, glyph.ch, style);
    return glyph.length;
  }
  int length = emoji_joiner_at(w, at, cells);
  return length > 0 ? length : flag_tags_at(w, at, cells);
}

// Draws `glyph`; a wide one without room left is not drawn (the layout
// began the next row with it).
void draw(const Glyph& glyph, const Style& style, Cells* cells) {
  if (glyph.cells == 0) {
    join(cells, glyph.ch, style);
  } else if (cells->count + glyph.cells <= cells->limit) {
    put(cells, glyph.ch, glyph.cells, style);
  }
}

// Length of the SGR sequence ESC [ digits ; : ... m at `at`, 0 when there is
// none there or it does not end within the window.
int sgr_length(const Window& w, int at) {
  if (at + 2 >= w.limit || w.bytes[at] != ESC || w.bytes[at + 1] != '[')
    return 0;
  for (int i = at + 2; i < w.limit; i++) {
    unsigned char c = w.bytes[i];
    if (c == 'm') return i + 1 - at;
    if ((c < '0' || c > '9') && c != ';' && c != ':') return 0;
  }
  return 0;
}

// Length of an erase in line at `at`, ESC [ K with no number or 0, 1, 2:
// it draws nothing, since the rest of a row is blank anyway. 0 for none.
int erase_in_line_length(const Window& w, int at) {
  if (at + 2 >= w.limit || w.bytes[at] != ESC || w.bytes[at + 1] != '[')
    return 0;
  int k = at + 2;
  if (w.bytes[k] >= '0' && w.bytes[k] <= '2') k++;
  return k < w.limit && w.bytes[k] == 'K' ? k + 1 - at : 0;
}

// Length of the OSC 8 sequence of a hyperlink at `at`: ESC ] 8 ; params ;
// URI, ended by BEL or ESC \, in printable ASCII. The link's text then
// shows as text; the link itself is not drawn. 0 when there is none or it
// does not end within the window.
int hyperlink_length(const Window& w, int at) {
  if (at + 4 >= w.limit || std::memcmp(w.bytes + at, "\x1b]8;", 4) != 0)
    return 0;
  int separators = 1;
  for (int i = at + 4; i < w.limit; i++) {
    unsigned char c = w.bytes[i];
    if (c == 0x07) return separators >= 2 ? i + 1 - at : 0;
    if (c == ESC)
      return separators >= 2 && i + 1 < w.limit && w.bytes[i + 1] == '\\'
                 ? i + 2 - at
                 : 0;
    if (c < 0x20 || c > 0x7E) return 0;
    if (c == ';') separators++;
  }
  return 0;
}

// The numbers of an SGR sequence: -1 for an empty one; `sub` marks a number
// joined to the one before by a colon.
struct SgrNumbers {
  int value[ITEM_BYTES_MAX];
  bool sub[ITEM_BYTES_MAX];
  int count = 0;
};

SgrNumbers sgr_numbers(const unsigned char* p, int length) {
  SgrNumbers n;
  n.value[0] = -1;
  n.sub[0] = false;
  n.count = 1;
  for (int i = 0; i < length; i++) {
    if (p[i] == ';' || p[i] == ':') {
      n.value[n.count] = -1;
      n.sub[n.count++] = p[i] == ':';
    } else {
      int& v = n.value[n.count - 1];
      v = std::min((v < 0 ? 0 : v) * 10 + (p[i] - '0'), SGR_NUMBER_MAX);
    }
  }
  return n;
}

int byte_value(int v) { return v < 0 ? 0 : v; }

// The colour after 38 or 48: 5 n, or 2 r g b (with a colour space number
// first when the colon form has five numbers). `v` holds the `n` numbers
// that follow. Sets *colour when they are valid; returns how many it reads,
// all of them when they end too soon.
int extended_colour(const int* v, int n, bool colon, Colour* colour) {
  if (v[0] == 5) {
    if (n < 2) return n;
    if (v[1] <= 255)
      *colour = {ColourKind::kIndexed, uint8_t(byte_value(v[1]))};
    return 2;
  }
  if (v[0] == 2) {
    if (n < 4) return n;
    int first = colon && n >= 5 ? 2 : 1;
    if (v[first] <= 255 && v[first + 1] <= 255 && v[first + 2] <= 255)
      *colour = {ColourKind::kRgb, 0, uint8_t(byte_value(v[first])),
                 uint8_t(byte_value(v[first + 1])),
                 uint8_t(byte_value(v[first + 2]))};
    return first + 3;
  }
  return 1;
}

Colour basic(int index) { return {ColourKind::kBasic, uint8_t(index)}; }

// One SGR number without sub-numbers, or 4 with its underline style.
void apply_sgr_code(int code, int underline_style, Style* s) {
  if (code >= 30 && code <= 37) s->foreground = basic(code - 30);
  if (code >= 40 && code <= 47) s->background = basic(code - 40);
  if (code >= 90 && code <= 97) s->foreground = basic(code - 90 + 8);
  if (code >= 100 && code <= 107) s->background = basic(code - 100 + 8);
  switch (code) {
    case 0:
      *s = Style{};
      break;
    case 1:
      s->bold = true;
      break;
    case 2:
      s->dim = true;
      break;
    case 3:
      s->italic = true;
      break;
    case 4:
      s->underline = underline_style != 0;
      break;
    case 5:
    case 6:
      s->blink = true;
      break;
    case 7:
      s->reverse = true;
      break;
    case 22:
      s->bold = s->dim = false;
      break;
    case 23:
      s->italic = false;
      break;
    case 24:
      s->underline = false;
      break;
    case 25:
      s->blink = false;
      break;
    case 27:
      s->reverse = false;
      break;
    case 39:
      s->foreground = Colour{};
      break;
    case 49:
      s->background = Colour{};
      break;
    default:
      break;  // 8 (conceal) among them: nothing may hide text
  }
}

// The parameters of an SGR sequence, `length` bytes at `p`, applied to `s`.
void apply_sgr(const unsigned char* p, int length, Style* s) {
  SgrNumbers n = sgr_numbers(p, length);
  int i = 0;
  while (i < n.count) {
    int code = byte_value(n.value[i]);
    int group_end = i + 1;
    while (group_end < n.count && n.sub[group_end]) group_end++;
    bool colon = group_end > i + 1;
    if (code == 38 || code == 48) {
      Colour* colour = code == 38 ? &s->foreground : &s->background;
      int rest = colon ? group_end - i - 1 : n.count - i - 1;
      int used =
          rest > 0 ? extended_colour(n.value + i + 1, rest, colon, colour) : 0;
      i = colon ? group_end : i + 1 + used;
      continue;
    }
    apply_sgr_code(code, colon ? n.value[i + 1] : 1, s);
    i = group_end;
  }
}

// A character that can take part in an overstrike.
bool strikable(const Window& w, int at, const Glyph& g) {
  return g.cells > 0 && w.bytes[at] != BS && w.bytes[at] != ESC;
}

bool same_bytes(const Window& w, int a, int b, int length) {
  return std::memcmp(w.bytes + a, w.bytes + b, length) == 0;
}

// Overstrike as formatted manual pages have it: a character, BS, the same
// character is bold; an underscore on either side of the BS underlines; a
// chain (_ BS x BS x) is both. Returns the bytes used, 0 for none.
int overstrike_at(const Window& w, int at, const PresentOptions& options,
                  Glyph* glyph, Style* style) {
  int shown = at;
  Glyph first = glyph_at(w, at, options);
  if (!strikable(w, at, first)) return 0;
  int pos = at + first.length, used = 0;
  while (pos + 1 < w.limit && w.bytes[pos] == BS) {
    Glyph second = glyph_at(w, pos + 1, options);
    if (!strikable(w, pos + 1, second)) break;
    // An underscore struck over with one is underlined, as a formatted
    // manual page underlines it.
    bool underscores = first.length == 1 && w.bytes[shown] == '_' &&
                       second.length == 1 && w.bytes[pos + 1] == '_';
    if (!underscores && second.length == first.length &&
        same_bytes(w, shown, pos + 1, first.length)) {
      style->bold = true;
    } else if (first.length == 1 && w.bytes[shown] == '_') {
      style->underline = true;
      first = second;
      shown = pos + 1;
    } else if (second.length == 1 && w.bytes[pos + 1] == '_') {
      style->underline = true;
    } else {
      break;
    }
    pos += 1 + second.length;
    used = pos - at;
  }
  *glyph = first;
  return used;
}

Style marked_style(Style style, bool marked) {
  if (marked) style.reverse = !style.reverse;
  return style;
}

// Draws the item that begins at `at` and returns its length in bytes.
int draw_item(const Window& w, int at, const PresentOptions& options,
              bool marked, Style* style, Cells* cells) {
  int joined =
      joining_item(w, at, options, marked_style(*style, marked), cells);
  if (joined > 0) return joined;
  if (options.colour) {
    int length = sgr_length(w, at);
    if (length > 0) {
      apply_sgr(w.bytes + at + 2, length - 3, style);
      return length;
    }
    length = erase_in_line_length(w, at);
    if (length == 0) length = hyperlink_length(w, at);
    if (length > 0) return length;
    Glyph glyph;
    Style struck = *style;
    length = overstrike_at(w, at, options, &glyph, &struck);
    if (length > 0) {
      draw(glyph, marked_style(struck, marked), cells);
      return length;
    }
  }
  Glyph glyph = glyph_at(w, at, options);
  draw(glyph, marked_style(*style, marked), cells);
  return glyph.length;
}

// The 16 colours as a terminal's default palette has them, then the
// levels of the 6 x 6 x 6 colour cube of the 256-colour palette.
constexpr uint8_t PALETTE_16[16][3] = {
    {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
    {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
    {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};
constexpr int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

struct Rgb {
  int red, green, blue;
};

Rgb palette_rgb(int index) {
  if (index < 16)
    return {PALETTE_16[index][0], PALETTE_16[index][1], PALETTE_16[index][2]};
  if (index >= 232) {
    int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
  }
  int cube = index - 16;
  return {CUBE_LEVELS[cube / 36], CUBE_LEVELS[cube / 6 % 6],
          CUBE_LEVELS[cube % 6]};
}

int distance(const Rgb& a, const Rgb& b) {
  int r = a.red - b.red, g = a.green - b.green, l = a.blue - b.blue;
  return r * r + g * g + l * l;
}

int nearest_level(int value) {
  int best = 0;
  for (int i = 1; i < 6; i++)
    if (std::abs(CUBE_LEVELS[i] - value) < std::abs(CUBE_LEVELS[best] - value))
      best = i;
  return best;
}

// The nearest of the cube and the grey ramp: the first 16 are left out,
// since terminals change them with their colour scheme.
int nearest_of_256(const Rgb& c) {
  int cube = 16 + 36 * nearest_level(c.red) + 6 * nearest_level(c.green) +
             nearest_level(c.blue);
  int average = (c.red + c.green + c.blue) / 3;
  int step = std::clamp((average - 8 + 5) / 10, 0, 23);
  int grey = 232 + step;
  return distance(palette_rgb(grey), c) < distance(palette_rgb(cube), c) ? grey
                                                                         : cube;
}

int nearest_of_16(const Rgb& c) {
  int best = 0;
  for (int i = 1; i < 16; i++)
    if (distance(palette_rgb(i), c) < distance(palette_rgb(best), c)) best = i;
  return best;
}

// Keeps the last two of the `count` cells at `cells` as the row's last.
void fit_keep_last(RowFit* fit, const PresentedCell* cells, int count) {
  int from = std::max(count - 2, 0);
  std::copy(cells + from, cells + count, fit->last);
  fit->kept = count - from;
}

}  // namespace

int present_row(const unsigned char* row, int length, bool continues,
                const PresentOptions& options, LineState* state,
                PresentedCell out[MAX_ROW_WIDTH], const bool* marked) {
  int end = length;
  // The spaces that end a line are left to the blank rest of the row.
  if (!continues)
    while (end > 0 && row[end - 1] == ' ') end--;
  Cells cells{out, row_width};
  Style style = state->style;
  for (int at = 0; at < end;)
    at += draw_item(item_window(row, end, at, continues), at, options,
                    marked && marked[at], &style, &cells);
  state->style = continues ? style : Style{};
  return cells.count;
}

int fit_item(const unsigned char* p, int n, const PresentOptions& options,
             int width, int max_bytes, RowFit* fit, Style* style) {
  // The item is drawn after the last two cells of the row, which are all
  // that it may join.
  PresentedCell work[2 * CELL_MARKS];
  std::copy(fit->last, fit->last + fit->kept, work);
  Cells cells{work, 2 * CELL_MARKS, fit->kept};
  Style drawn = style ? *style : Style{};
  int length =
      draw_item(item_window(p, n, 0), 0, options, false, &drawn, &cells);
  int added = cells.count - fit->kept;
  if (fit->cells + added > width || fit->bytes + length > max_bytes) return 0;
  fit->cells += added;
  fit->bytes += length;
  fit_keep_last(fit, work, cells.count);
  if (style) *style = drawn;
  return length;
}

namespace {

// Appends the SGR numbers that select `colour` as a foreground (`base`
// 30) or a background (40) to `text`.
void append_colour(const Colour& colour, int base, std::string* text) {
  switch (colour.kind) {
    case ColourKind::kDefault:
      return;
    case ColourKind::kBasic:
      text->append(";");
      text->append(std::to_string(colour.index < 8
                                      ? base + colour.index
                                      : base + 60 + colour.index - 8));
      return;
    case ColourKind::kIndexed:
      text->append(";");
      text->append(std::to_string(base + 8));
      text->append(";5;");
      text->append(std::to_string(colour.index));
      return;
    case ColourKind::kRgb:
      text->append(";");
      text->append(std::to_string(base + 8));
      text->append(";2;");
      text->append(std::to_string(colour.red));
      text->append(";");
      text->append(std::to_string(colour.green));
      text->append(";");
      text->append(std::to_string(colour.blue));
      return;
  }
}

}  // namespace

int sgr_for_style(const Style& style, unsigned char out[SGR_STYLE_BYTES]) {
  if (style == Style{}) return 0;
  std::string text = "\x1b[0";
  const std::pair<bool, const char*> flags[] = {
      {style.bold, ";1"},      {style.dim, ";2"},   {style.italic, ";3"},
      {style.underline, ";4"}, {style.blink, ";5"}, {style.reverse, ";7"}};
  for (const auto& [on, code] : flags)
    if (on) text.append(code);
  append_colour(style.foreground, 30, &text);
  append_colour(style.background, 40, &text);
  text.append("m");
  std::memcpy(out, text.data(), text.size());
  return static_cast<int>(text.size());
}

const int8_t* bmp_cells_table() {
  struct Table {
    int8_t cells[0x10000];
    Table() {
      for (char32_t c = 0; c < 0x10000; c++)
        cells[c] = static_cast<int8_t>(char_cells(c));
    }
  };
  static const Table table;
  return table.cells;
}

void fit_plain(RowFit* fit, unsigned char b) {
  PresentedCell cell;
  cell.ch = b;
  if (fit->kept == 2) fit->last[0] = fit->last[1];
  fit->last[fit->kept == 2 ? 1 : fit->kept++] = cell;
  fit->cells++;
  fit->bytes++;
}

int char_cells(char32_t ch) {
  if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF ||
      (ch >= 0xD800 && ch <= 0xDFFF) || noncharacter(ch) ||
      in_table(present_tables::HIDDEN, ch))
    return -1;
  if (in_table(present_tables::JOINING, ch)) return 0;
  return in_table(present_tables::WIDE, ch) ? 2 : 1;
}

char32_t byte_glyph(unsigned char b, bool latin1) {
  return cp850_glyphs[latin1 ? latin1_display_map[b] : b];
}

AttributeLook attribute_look(int attribute, int colours) {
  // The PC's colour number to the terminal's: the bits for red and blue
  // trade places.
  static constexpr int terminal_number[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  AttributeLook look;
  look.blink = attribute & 0x80;
  int foreground = attribute & 7, background = (attribute >> 4) & 7;
  bool bright = attribute & 8;
  if ((attribute & 0x7F) == 0x07) return look;
  if ((attribute & 0x7F) == 0x70) {
    look.reverse = true;
  } else if (colours > 0) {
    look.coloured = true;
    look.foreground =
        terminal_number[foreground] + (bright && colours >= 16 ? 8 : 0);
    look.background = terminal_number[background];
    look.bold = bright && colours < 16;
  } else {
    // The status row swaps the colours of the text rows, so exactly one of
    // the two is reverse whenever they differ.
    look.reverse = background > foreground;
    look.bold = bright;
  }
  return look;
}

int utf8_encode(char32_t ch, char out[4]) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  static constexpr unsigned char LEAD[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  int length = ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
  for (int i = length - 1; i > 0; i--, ch >>= 6)
    out[i] = static_cast<char>(0x80 | (ch & 0x3F));
  out[0] = static_cast<char>(LEAD[length] | ch);
  return length;
}

int terminal_colour(const Colour& colour, int colours, bool* bright) {
  *bright = false;
  if (colour.kind == ColourKind::kDefault || colours < 8) return -1;
  Rgb rgb{colour.red, colour.green, colour.blue};
  bool direct = colours >= DIRECT_COLOURS;
  if (colour.kind != ColourKind::kRgb) {
    if (colour.index < (direct ? 8 : colours)) return colour.index;
    rgb = palette_rgb(colour.index);
  }
  // Direct colour numbers below 8 are the first 8 of the palette instead.
  if (direct) return std::max(rgb.red << 16 | rgb.green << 8 | rgb.blue, 8);
  if (colours >= 256) return nearest_of_256(rgb);
  int index = colour.kind != ColourKind::kRgb && colour.index < 16
                  ? colour.index
                  : nearest_of_16(rgb);
  if (index < colours) return index;
  *bright = true;
  return index - 8;
}

void cell_colours(const Style& style, int colours, int* fg, int* bg,
                  bool* bright) {
  bool background_bright = false;
  int foreground = terminal_colour(style.foreground, colours, bright);
  int background =
      terminal_colour(style.background, colours, &background_bright);
  if (foreground >= 0) *fg = foreground;
  if (background >= 0) *bg = background;
  // On 8 colours a bright foreground is drawn bold, which shows.
  if (*fg >= 0 && *fg == *bg && !*bright) *fg = *bg = -1;
}
