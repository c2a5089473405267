// The hex view: its key loop, the dump of a page and its help screen.
#include "hexview/hexview.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "input/input.h"
#include "state/state.h"

namespace {

// Room for a row whose offset column has widened to 16 digits.
constexpr int ROW_TEXT_BYTES = 96;

constexpr const char* HELP_ROWS[] = {
    TITLE_TEXT,
    "  hex mode commands:",
    "CR CurDn      one more line",
    "SP PagDn      one more screen",
    "<n>g          goto a hex address",
    "h F1          this help",
    "q ESC         back to text mode",
    "t HOME        top",
    "z END         bottom",
    "CurUp y       back a line",
    "PagUp u       back a screen",
    "<n>l          switch to Latin-1",
};

// Bytes of one page, kept within disk_buffer however tall the screen.
int64_t page_bytes() {
  int64_t bytes = static_cast<int64_t>(page_rows) * HEX_ROW_BYTES;
  return bytes < DISK_BUFFER_BYTES ? bytes : DISK_BUFFER_BYTES;
}

// Composes the dump row of the `k` bytes at `bytes`, which lie at `offset`,
// into `text`; at least 80 characters (more only when the offset needs
// more than 8 digits), no terminator needed by the caller.
void compose_row(char* text, int64_t offset, const unsigned char* bytes,
                 int k) {
  int at = std::snprintf(text, ROW_TEXT_BYTES, " %08lx  ",
                         static_cast<unsigned long>(offset));
  for (int i = 0; i < HEX_ROW_BYTES; i++)
    at += i < k
              ? std::snprintf(text + at, ROW_TEXT_BYTES - at, "%02x ", bytes[i])
              : std::snprintf(text + at, ROW_TEXT_BYTES - at, "   ");
  text[at++] = ' ';
  // Each byte's own code, 0 and control codes included.
  for (int i = 0; i < HEX_ROW_BYTES; i++)
    text[at++] = i < k ? static_cast<char>(bytes[i]) : ' ';
  std::memset(text + at, ' ', 4);
}

// The bound of the offsets: the length, or none for a device, which
// tells a length of 0 and still gives bytes.
int64_t offset_limit(int fd, int64_t size) {
  struct stat info;
  if (size > 0 || input_is_spooled(fd) || fstat(fd, &info) != 0 ||
      S_ISREG(info.st_mode))
    return size;
  return HEX_LENGTH_UNKNOWN;
}

// At the top of every pass: the offset into the file, the prefix capped.
void clamp_hex_state(HexPosition* at, int64_t limit) {
  if (at->offset < 0) at->offset = 0;
  if (at->offset >= limit) at->offset = limit - 1;
  if (at->prefix > HEX_PREFIX_MAX) at->prefix = HEX_PREFIX_MAX;
}

// Value of a hex digit key (lower case only), or -1.
int hex_digit(int key) {
  if (key >= '0' && key <= '9') return key - '0';
  if (key >= 'a' && key <= 'f') return key - 'a' + 10;
  return -1;
}

// Acts on one reduced key. Returns false when the key leaves the view.
bool hex_key(int key, int64_t size, HexPosition* at) {
  int64_t& offset = at->offset;
  int digit = hex_digit(key);
  if (digit >= 0) {
    at->prefix = at->prefix * 16 + digit;
    return true;
  }
  int64_t page = static_cast<int64_t>(page_rows) * HEX_ROW_BYTES;
  switch (key) {
    case 'g':
      offset = at->prefix;
      break;
    case 'h':
    case KEY_F1:
      show_hex_help();
      break;
    case 'l':
      latin1_mode = static_cast<int32_t>(at->prefix & 1);
      break;
    case 'q':
    case KEY_ESC:
      return false;
    case 't':
    case KEY_HOME:
      offset = 0;
      break;
    case 'z':
    case KEY_END:
      // The row holding the last byte becomes the page's bottom row; a
      // device's length 0 gives a negative offset, which becomes 0.
      offset = ((size - 1) & ~int64_t{0xF}) -
               static_cast<int64_t>(page_rows - 1) * HEX_ROW_BYTES;
      break;
    case 'y':
    case KEY_CUR_UP:
      offset -= HEX_ROW_BYTES;
      break;
    case 'u':
    case KEY_PAG_UP:
      offset -= page;
      break;
    case KEY_CR:
    case KEY_CUR_DN:
      offset += HEX_ROW_BYTES;
      break;
    case KEY_SP:
    case KEY_PAG_DN:
      offset += page;
      break;
    default:
      break;
  }
  at->prefix = 0;
  return true;
}

// Columns a dump row of the offsets up to `size` takes: its offset, 16
// bytes in hexadecimal, and the same as characters.
int dump_row_columns(int64_t size) {
  char digits[32];
  int offset_digits = std::snprintf(digits, sizeof digits, "%08lx",
                                    static_cast<unsigned long>(size));
  return 1 + offset_digits + 2 + 3 * HEX_ROW_BYTES + 1 + HEX_ROW_BYTES;
}

// The status line; where the screen is narrower than a dump row, it says
// first that the rows are cut at the edge, not shortened.
void hex_status_line(const char* name, int64_t size, int64_t prefix) {
  int columns = dump_row_columns(size);
  if (row_width >= columns) {
    print_at(1, status_row, "fer (hex mode) - %s - %ld bytes (0x%lx) [%lx]",
             name, static_cast<long>(size), static_cast<unsigned long>(size),
             static_cast<unsigned long>(prefix));
    return;
  }
  print_at(1, status_row,
           "rows cut at %d of %d columns, 16 bytes each; fer (hex mode) - %s - "
           "%ld bytes (0x%lx) [%lx]",
           row_width, columns, name, static_cast<long>(size),
           static_cast<unsigned long>(size),
           static_cast<unsigned long>(prefix));
}

}  // namespace

HexPosition hex_view(int fd, int64_t start, const char* name) {
  int64_t size = input_length(fd);
  int64_t limit = offset_limit(fd, size);
  HexPosition at{start, 0};
  // A resize while a key is awaited redraws the page at the new height.
  ResizeRedraw redraw([&] {
    draw_hex_page(fd, at.offset, limit);
    hex_status_line(name, size, at.prefix);
  });
  for (;;) {
    clamp_hex_state(&at, limit);
    if (at.prefix == 0) draw_hex_page(fd, at.offset, limit);
    hex_status_line(name, size, at.prefix);
    int key = read_key();
    if ((key & 0xFF) != 0) key &= 0xFF;
    if (!hex_key(key, size, &at)) return at;
  }
}

void draw_hex_page(int fd, int64_t offset, int64_t size) {
  if (input_seek(fd, offset) < 0) {
    clear_screen();
    print_at(1, 2, "seek error");
    return;
  }
  int64_t n = size - offset < page_bytes() ? size - offset : page_bytes();
  if (n < 0) n = 0;
  // A read of nothing is not attempted: a pipe's copy would wait for more.
  int64_t got = n > 0 ? input_read(fd, disk_buffer, n) : 0;
  clear_screen();
  if (got < 0 || (got != n && size != HEX_LENGTH_UNKNOWN)) {
    print_at(1, 2, "read error");
    return;
  }
  n = got;
  // A row of the screen's width: the dump row, then blanks.
  char text[MAX_ROW_WIDTH + ROW_TEXT_BYTES];
  std::memset(text, ' ', sizeof text);
  for (int64_t r = 0, at = 0; r < page_rows && at < n; r++) {
    int k = n - at < HEX_ROW_BYTES ? static_cast<int>(n - at) : HEX_ROW_BYTES;
    compose_row(text, offset + at, disk_buffer + at, k);
    put_row(static_cast<int>(r), reinterpret_cast<unsigned char*>(text));
    at += k;
  }
}

void show_hex_help() {
  show_and_read_key([] {
    clear_screen();
    int row = 1;
    for (const char* text : HELP_ROWS) print_at(1, row++, "%s", text);
    print_at(1, status_row, "CR to continue");
  });
}
