// The text a search sees in a row: with colours drawn, what the row shows.
// The rules are those of the presentation (present.cpp): an SGR sequence
// ESC [ digits ; : ... m, and an erase-in-line ESC [ digits K, show
// nothing; an overstrike of a character by itself, or by "_" on either
// side of the BS (chains too), shows the one character. An item that does
// not end within the row stays as its bytes.
#include <cstring>

#include "present/present.h"
#include "search/pattern_code.h"
#include "search/search.h"

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BS = 0x08;

// The row's bytes, with room for a look past its end that stops at a 0.
struct RowBytes {
  unsigned char bytes[MAX_ROW_WIDTH + 4];
  int width;
};

// Length of the SGR or erase-in-line sequence at `at`, 0 for none.
int escape_length(const RowBytes& r, int at) {
  if (at + 2 >= r.width || r.bytes[at] != ESC || r.bytes[at + 1] != '[')
    return 0;
  for (int i = at + 2; i < r.width; i++) {
    unsigned char c = r.bytes[i];
    if (c == 'm' || c == 'K') return i + 1 - at;
    if ((c < '0' || c > '9') && c != ';' && c != ':') return 0;
  }
  return 0;
}

// Bytes of the character at `at`: a UTF-8 sequence with UTF-8 on, else 1;
// 0 when it cannot take part in an overstrike (BS, ESC, a mark that joins
// the cell before).
int strikable_length(const RowBytes& r, int at) {
  unsigned char b = r.bytes[at];
  if (at >= r.width || b == BS || b == ESC) return 0;
  if (!utf8_mode || b < 0x80) return 1;
  Unit ch;
  int n = utf8_sequence_at(r.bytes + at, &ch);
  if (n == 0 || at + n > r.width) return 1;
  return char_cells(static_cast<char32_t>(ch)) == 0 ? 0 : n;
}

// An overstrike at `at`, as the presentation takes it: the bytes it uses
// (0 for none) and where the character shown lies, *shown and *length.
int overstrike_length(const RowBytes& r, int at, int* shown, int* length) {
  int first = strikable_length(r, at);
  if (first == 0) return 0;
  *shown = at;
  *length = first;
  int pos = at + first, used = 0;
  while (pos + 1 < r.width && r.bytes[pos] == BS) {
    int second = strikable_length(r, pos + 1);
    if (second == 0) break;
    if (second == *length &&
        std::memcmp(r.bytes + *shown, r.bytes + pos + 1, second) == 0) {
      // bold
    } else if (*length == 1 && r.bytes[*shown] == '_') {
      *shown = pos + 1;
      *length = second;
    } else if (!(second == 1 && r.bytes[pos + 1] == '_')) {
      break;
    }
    pos += 1 + second;
    used = pos - at;
  }
  return used;
}

}  // namespace

int row_search_text(const unsigned char* row,
                    unsigned char text[MAX_ROW_WIDTH + 1],
                    int from[MAX_ROW_WIDTH]) {
  RowBytes r;
  r.width = row_width;
  std::memcpy(r.bytes, row, row_width);
  std::memset(r.bytes + row_width, 0, sizeof r.bytes - row_width);
  int n = 0;
  auto put = [&](unsigned char b, int source) {
    if (from) from[n] = source;
    text[n++] = b;
  };
  for (int at = 0; at < r.width;) {
    if (colour_mode) {
      int length = escape_length(r, at);
      if (length > 0) {
        at += length;
        continue;
      }
      int shown, shown_length;
      length = overstrike_length(r, at, &shown, &shown_length);
      if (length > 0) {
        for (int i = 0; i < shown_length; i++) put(r.bytes[shown + i], at);
        at += length;
        continue;
      }
    }
    put(r.bytes[at], at);
    at++;
  }
  while (n > 1 && text[n - 1] == ' ') n--;
  text[n] = 0;
  return n;
}
