// The viewer's search: the prompt and the text matched for a display line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "linestore/linestore.h"
#include "present/present.h"
#include "search/search.h"
#include "state/state.h"

char search_text[SEARCH_TEXT_MAX + 1];

namespace {

// The prompt on the status row. With UTF-8 on, the text typed so far
// shows as the characters its bytes encode.
void draw_search_prompt() {
  print_at(1, status_row, "search for: >%s<", search_text);
  if (!utf8_mode) return;
  char text[MAX_ROW_WIDTH + 1];
  std::snprintf(text, sizeof text, " search for: >%s<", search_text);
  unsigned char row[MAX_ROW_WIDTH];
  std::memset(row, ' ', row_width);
  std::memcpy(row, text, std::min<size_t>(std::strlen(text), row_width));
  LineState state;
  // Kept from prompt to prompt: present_row sets each cell it uses.
  static PresentedCell cells[MAX_ROW_WIDTH];
  int used = present_row(row, row_width, false, {true, false, latin1_mode != 0},
                         &state, cells);
  put_presented_row(status_row, cells, used);
}

}  // namespace

int last_character_start(const char* text, int length) {
  auto byte = [text](int at) { return static_cast<unsigned char>(text[at]); };
  int start = length - 1;
  if (!utf8_mode) return start;
  while (start > 0 && length - start < 4 && (byte(start) & 0xC0) == 0x80)
    start--;
  return byte(start) >= 0xC0 && start < length - 1 ? start : length - 1;
}

bool search_prompt() {
  char before[sizeof search_text];
  std::memcpy(before, search_text, sizeof search_text);
  int i = 0;
  search_text[0] = 0;
  for (;;) {
    draw_search_prompt();
    int c = read_key() & 0xFF;
    if (c == KEY_CR || i == SEARCH_TEXT_MAX) return true;
    // Ctrl-C and Ctrl-G leave the prompt as a shell's line editor does.
    if (c == KEY_CTRL_C || c == KEY_CTRL_G) {
      std::memcpy(search_text, before, sizeof search_text);
      return false;
    }
    if (c == KEY_BS && i > 0) {
      i = last_character_start(search_text, i);
      search_text[i] = 0;
    } else {
      search_text[i++] = static_cast<char>(c);
      search_text[i] = 0;
    }
  }
}

int line_matches(int64_t line) {
  unsigned char work[MAX_ROW_BYTES + 1];
  row_search_text(lookup_line(line), work);
  return match_line(work, ignore_case);
}
