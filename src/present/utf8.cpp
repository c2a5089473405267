// Reading UTF-8 sequences: what the presentation and the search both take
// as a character.
#include "present/present.h"

int utf8_sequence(const unsigned char* p, int avail, char32_t* ch) {
  unsigned char b = p[0], low = 0x80, high = 0xBF;
  int length;
  // The lead byte bounds the second byte, which rules out overlongs,
  // surrogates and values above U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (avail < length || p[1] < low || p[1] > high) return 0;
  char32_t value = b & (0x7F >> length);
  for (int i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // so no byte past a 0 is read
    value = value << 6 | (p[i] & 0x3F);
  }
  *ch = value;
  return length;
}
