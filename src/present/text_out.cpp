// Presented cells as the text a terminal is sent outside full-screen mode:
// characters and SGR sequences, for a page left on the user's screen.
#include <string>

#include "present/present.h"

namespace {

// Each parameter is appended with its own leading ';', so this only fits after an opened sequence.
// A default colour adds nothing, because the 0 that sgr_of starts with has already reset it.
void add_colour(std::string* out, const Colour& c, bool background) {
  switch (c.kind) {
    case ColourKind::kDefault:
      return;
    // Indexes 0 to 7 give 30 to 37 and 8 to 15 give 90 to 97; index 9 becomes 82 + 9 = 91, or 101
    // as a background.
    case ColourKind::kBasic:
      *out += ';' + std::to_string((c.index < 8 ? 30 : 82) + c.index +
                                   (background ? 10 : 0));
      return;
    case ColourKind::kIndexed:
      *out += (background ? ";48;5;" : ";38;5;") + std::to_string(c.index);
      return;
    case ColourKind::kRgb:
      *out += (background ? ";48;2;" : ";38;2;") + std::to_string(c.red) + ';' +
              std::to_string(c.green) + ';' + std::to_string(c.blue);
      return;
  }
}

// ESC [ 0 ; ... m: from the default style to `style`.
std::string sgr_of(const Style& style) {
  std::string out = "\x1b[0";
  const struct {
    bool on;
    const char* code;
  } flags[] = {{style.bold, ";1"},   {style.dim, ";2"},
               {style.italic, ";3"}, {style.underline, ";4"},
               {style.blink, ";5"},  {style.reverse, ";7"}};
  for (const auto& f : flags)
    if (f.on) out += f.code;
  add_colour(&out, style.foreground, false);
  add_colour(&out, style.background, true);
  return out + 'm';
}

void add_character(std::string* out, char32_t ch, bool utf8) {
  if (!utf8) {
    *out += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    return;
  }
  char bytes[4];
  int length = utf8_encode(ch, bytes);
  out->append(bytes, static_cast<size_t>(length));
}

}  // namespace

std::string cells_as_text(const PresentedCell* cells, int used, bool utf8) {
  // A trailing space is dropped only in the default style, since a background or underline would
  // show on it.
  while (used > 0 && cells[used - 1].ch == ' ' && !cells[used - 1].marks[0] &&
         cells[used - 1].style == Style{})
    used--;
  std::string out;
  // Text in the default style gets no sequence at the start, so the terminal must already be in
  // that style.
  Style current;
  for (int i = 0; i < used; i++) {
    const PresentedCell& cell = cells[i];
    if (cell.ch == 0) continue;  // the right half of a wide character
    // The whole style is sent at each change: the leading 0 clears the old one, so nothing needs
    // switching off singly.
    if (!(cell.style == current)) out += sgr_of(cell.style);
    current = cell.style;
    add_character(&out, cell.ch, utf8);
    // Without UTF-8 the marks are dropped, not turned into '?', which would shift the columns.
    for (char32_t mark : cell.marks)
      if (mark && utf8) add_character(&out, mark, true);
  }
  if (!(current == Style{})) out += "\x1b[0m";
  return out;
}
