// The text a search sees in a row: with colours drawn, what the row shows.
// The rules are those of the presentation (present.cpp): an SGR sequence
// ESC [ digits ; : ... m, and an erase-in-line ESC [ digits K, show
// nothing; an overstrike of a character by itself, or by "_" on either
// side of the BS (chains too), shows the one character. An item that does
// not end within the row stays as its bytes.
#include <algorithm>
#include <cstring>

#include "present/present.h"
#include "search/pattern_code.h"
#include "search/search.h"
#include "state/state.h"

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BS = 0x08;

// The bytes looked at; nothing at or past `width` is read.
struct Bytes {
  const unsigned char* bytes;
  size_t width;
};

// Length of the SGR or erase-in-line sequence at `at`, 0 for none.
size_t escape_length(const Bytes& r, size_t at) {
  if (at + 2 >= r.width || r.bytes[at] != ESC || r.bytes[at + 1] != '[')
    return 0;
  for (size_t i = at + 2; i < r.width; i++) {
    unsigned char c = r.bytes[i];
    if (c == 'm' || c == 'K') return i + 1 - at;
    if ((c < '0' || c > '9') && c != ';' && c != ':') return 0;
  }
  return 0;
}

// Bytes of the character at `at`: a UTF-8 sequence with UTF-8 on, else 1;
// 0 when it cannot take part in an overstrike (BS, ESC, a mark that joins
// the cell before, a line end: a row ends there, so the text of lines
// taken together is their rows' texts one after the other).
size_t strikable_length(const Bytes& r, size_t at) {
  if (at >= r.width) return 0;
  unsigned char b = r.bytes[at];
  if (b == BS || b == ESC || b == '\n' || (b == '\f' && !chop_mode)) return 0;
  if (!utf8_mode || b < 0x80) return 1;
  unsigned char piece[5] = {};
  for (size_t i = 0; i < 4 && at + i < r.width; i++) piece[i] = r.bytes[at + i];
  Unit ch;
  int n = utf8_sequence_at(piece, &ch);
  if (n == 0) return 1;
  return char_cells(static_cast<char32_t>(ch)) == 0 ? 0 : n;
}

// An overstrike at `at`, as the presentation takes it: the bytes it uses
// (0 for none) and where the character shown lies, *shown and *length.
size_t overstrike_length(const Bytes& r, size_t at, size_t* shown,
                         size_t* length) {
  size_t first = strikable_length(r, at);
  if (first == 0) return 0;
  *shown = at;
  *length = first;
  size_t pos = at + first, used = 0;
  while (pos + 1 < r.width && r.bytes[pos] == BS) {
    size_t second = strikable_length(r, pos + 1);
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

// The offset of the first `b` at or after `at`, the width when none.
size_t next_of(const Bytes& r, unsigned char b, size_t at) {
  const void* hit = std::memchr(r.bytes + at, b, r.width - at);
  return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) -
                                   r.bytes)
             : r.width;
}

// The text shown of the bytes into `text`, and where each of its bytes
// came from into `from` when not null; returns its length.
size_t shown_bytes(const Bytes& r, unsigned char* text, int* from) {
  size_t n = 0;
  auto put = [&](unsigned char b, size_t source) {
    if (from) from[n] = static_cast<int>(source);
    text[n++] = b;
  };
  // Where the next ESC and BS lie: the bytes before an ESC, and before the
  // character (at most 4 bytes) that a BS may strike over, show as they are
  // and are copied at once, a long line's worth at a time.
  const bool copy_runs = colour_mode && !from;
  size_t next_escape = copy_runs ? next_of(r, ESC, 0) : r.width;
  size_t next_bs = copy_runs ? next_of(r, BS, 0) : r.width;
  for (size_t at = 0; at < r.width;) {
    if (copy_runs) {
      if (next_escape < at) next_escape = next_of(r, ESC, at);
      if (next_bs < at) next_bs = next_of(r, BS, at);
      size_t unstruck = next_bs == r.width  ? r.width
                        : next_bs >= at + 4 ? next_bs - 4
                                            : at;
      size_t plain = std::min(next_escape, unstruck);
      if (plain > at) {
        std::memcpy(text + n, r.bytes + at, plain - at);
        n += plain - at;
        at = plain;
        continue;
      }
    }
    if (colour_mode) {
      size_t length = escape_length(r, at);
      if (length > 0) {
        at += length;
        continue;
      }
      size_t shown, shown_length;
      length = overstrike_length(r, at, &shown, &shown_length);
      if (length > 0) {
        for (size_t i = 0; i < shown_length; i++) put(r.bytes[shown + i], at);
        at += length;
        continue;
      }
    }
    put(r.bytes[at], at);
    at++;
  }
  return n;
}

}  // namespace

int row_search_text(const unsigned char* row,
                    unsigned char text[MAX_ROW_BYTES + 1],
                    int from[MAX_ROW_BYTES]) {
  int n = static_cast<int>(
      shown_bytes({row, static_cast<size_t>(row_length(row))}, text, from));
  while (n > 1 && text[n - 1] == ' ') n--;
  text[n] = 0;
  return n;
}

size_t shown_search_text(const unsigned char* bytes, size_t n,
                         unsigned char* text) {
  return shown_bytes({bytes, n}, text, nullptr);
}
