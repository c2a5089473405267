// The viewer's search: the prompt and the walk over display lines.
#include <cstring>

#include "console/console.h"
#include "linestore/linestore.h"
#include "search/search.h"
#include "state/state.h"

char search_text[SEARCH_TEXT_MAX + 1];

namespace {

// What an empty text gives instead of a search.
int32_t empty_text_result(int32_t from) { return from > 0 ? from - 1 : from; }

// The lowest line whose row is the row of `line` for every line between:
// lines past the end all show the last line, and while the end is unknown
// every line the table cannot reach shows the too-big text. A search that
// failed on `line` need not look at the others, which keeps a search in a
// file too big for the table from walking two billion identical rows.
int32_t same_rows_from(int32_t line) {
  if (line > last_line) return last_line;
  if (last_line == LAST_LINE_PENDING && line > REACHABLE_LINES)
    return REACHABLE_LINES;
  return line;
}

}  // namespace

void search_prompt() {
  int i = 0;
  search_text[0] = 0;
  for (;;) {
    print_at(1, status_row, "search for: >%s<", search_text);
    int c = read_key() & 0xFF;
    if (c == KEY_CR || i == SEARCH_TEXT_MAX) return;
    if (c == KEY_BS && i > 0) {
      search_text[--i] = 0;
    } else {
      search_text[i++] = static_cast<char>(c);
      search_text[i] = 0;
    }
  }
}

int line_matches(int32_t line) {
  unsigned char work[LINE_WIDTH + 1];
  std::memcpy(work, lookup_line(line), LINE_WIDTH);
  work[LINE_WIDTH] = 0;
  for (int k = LINE_WIDTH - 1; k >= 1 && work[k] == ' '; k--) work[k] = 0;
  return match_line(work, ignore_case);
}

int32_t search_forward(int32_t from, const char* text) {
  if (text[0] == 0) return empty_text_result(from);
  print_at(1, status_row, "searching \\/ for >%s<", text);
  compile_pattern(text);
  // last_line is read for every line: a lookup may meet the end of the file.
  for (int32_t line = from; line <= last_line; line++) {
    if (line_matches(line)) return line;
    if (last_line == LAST_LINE_PENDING && line >= REACHABLE_LINES) return -1;
  }
  return -1;
}

int32_t search_backward(int32_t from, const char* text) {
  if (text[0] == 0) return empty_text_result(from);
  print_at(1, status_row, "searching /\\ for >%s<", text);
  compile_pattern(text);
  for (int32_t line = from; line >= 0; line--) {
    if (line_matches(line)) return line;
    line = same_rows_from(line);
  }
  return -1;
}
