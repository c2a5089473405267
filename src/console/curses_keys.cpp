// Key translation for the terminal backend.
#include "console/curses_keys.h"

#include "console/console.h"
#include "console/with_curses.h"
#include "present/present.h"

namespace {

struct NamedKey {
  int curses_key;
  int keycode;
};

// Keys without a character: the PC scan code x 256. Terminals that send
// Find and Select for the keys labelled Home and End get those too, and the
// keypad corners count as the paging keys they stand on.
constexpr NamedKey named_keys[] = {
    {KEY_F(1), 0x3B00},
    {KEY_F(2), 0x3C00},
    {KEY_F(3), 0x3D00},
    {KEY_F(4), 0x3E00},
    {KEY_F(5), 0x3F00},
    {KEY_F(6), 0x4000},
    {KEY_F(7), 0x4100},
    {KEY_F(8), 0x4200},
    {KEY_F(9), 0x4300},
    {KEY_F(10), 0x4400},
    {KEY_F(11), 0x8500},
    {KEY_F(12), 0x8600},
    {CURSES_KEY_HOME, 0x4700},
    {KEY_FIND, 0x4700},
    {KEY_A1, 0x4700},
    {KEY_UP, 0x4800},
    {KEY_PPAGE, 0x4900},
    {KEY_A3, 0x4900},
    {KEY_LEFT, 0x4B00},
    {KEY_B2, 0x4C00},
    {KEY_RIGHT, 0x4D00},
    {CURSES_KEY_END, 0x4F00},
    {KEY_SELECT, 0x4F00},
    {KEY_C1, 0x4F00},
    {KEY_DOWN, 0x5000},
    {KEY_NPAGE, 0x5100},
    {KEY_C3, 0x5100},
    {KEY_IC, 0x5200},
    {KEY_DC, 0x5300},
    {KEY_ENTER, KEYCODE_ENTER},
    {KEY_BACKSPACE, KEYCODE_BACKSPACE},
};

int character_keycode(wint_t ch) {
  switch (ch) {
    case '\r':
    case '\n':
      return KEYCODE_ENTER;
    case 0x08:
    case 0x7F:
      return KEYCODE_BACKSPACE;
    case 0x1B:
      return KEYCODE_ESC;
    case 0x00:
      return -1;
  }
  if (ch < 0x80) return static_cast<int>(ch);
  return cp850_from_unicode(static_cast<char32_t>(ch));
}

}  // namespace

// Where two codes share a glyph (the pilcrow, the section sign) the one at
// or above 0x80 wins: that is the character a keyboard means.
int cp850_from_unicode(char32_t ch) {
  if (ch < 0x80) return static_cast<int>(ch);
  for (int code = 0x80; code < 0x100; code++)
    if (cp850_glyphs[code] == ch) return code;
  for (int code = 0x01; code < 0x20; code++)
    if (cp850_glyphs[code] == ch) return code;
  return cp850_glyphs[0x7F] == ch ? 0x7F : -1;
}

int keycode_from_curses(int status, wint_t ch) {
  if (status == OK) return character_keycode(ch);
  if (status != KEY_CODE_YES) return -1;
  for (const NamedKey& key : named_keys)
    if (static_cast<wint_t>(key.curses_key) == ch) return key.keycode;
  return -1;
}

int keycodes_from_curses(int status, wint_t ch, bool utf8, int out[4]) {
  if (status == OK && utf8 && ch >= 0x80) {
    char bytes[4];
    int length = utf8_encode(static_cast<char32_t>(ch), bytes);
    for (int i = 0; i < length; i++)
      out[i] = static_cast<unsigned char>(bytes[i]);
    return length;
  }
  out[0] = keycode_from_curses(status, ch);
  return out[0] >= 0 ? 1 : 0;
}
