// The hex view: a paged hexadecimal and character dump of the viewed file.
#pragma once

#include <cstdint>

inline constexpr int64_t HEX_PREFIX_MAX = 0x7ffffff;
inline constexpr int HEX_ROW_BYTES = 16;
// The size draw_hex_page is given for input that tells no length (a
// device such as /dev/zero): a page shows what one read gives.
inline constexpr int64_t HEX_LENGTH_UNKNOWN = INT64_MAX;

// Where the view stood when it was left.
struct HexPosition {
  int64_t offset;  // first byte of the page
  int64_t prefix;  // the hexadecimal number typed ahead
};

// Runs the hex view on `fd` from byte `start` until q or Esc.
HexPosition hex_view(int fd, int64_t start, const char* name);
// Draws one page from `offset`, or "seek error"/"read error" in its place.
void draw_hex_page(int fd, int64_t offset, int64_t size);
// The hex-mode help screen; returns after one key.
void show_hex_help();
