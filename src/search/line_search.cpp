// The viewer's search: the prompt and the walk over display lines.
#include <cstring>

#include "console/console.h"
#include "linestore/linestore.h"
#include "search/search.h"
#include "state/state.h"

char search_text[SEARCH_TEXT_MAX + 1];

namespace {

// What an empty text gives instead of a search.
int64_t empty_text_result(int64_t from) { return from > 0 ? from - 1 : from; }

// The lowest line whose row is the row of `line` for every line between:
// lines past the end all show the last line, and when the table could not
// grow every line it cannot reach shows the too-big text. A search that
// failed on `line` need not look at the others.
int64_t same_rows_from(int64_t line) {
  if (line > last_line) return last_line;
  if (table_is_full() && line > reachable_lines()) return reachable_lines();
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

int line_matches(int64_t line) {
  unsigned char work[LINE_WIDTH + 1];
  std::memcpy(work, lookup_line(line), LINE_WIDTH);
  work[LINE_WIDTH] = 0;
  for (int k = LINE_WIDTH - 1; k >= 1 && work[k] == ' '; k--) work[k] = 0;
  return match_line(work, ignore_case);
}

int64_t search_forward(int64_t from, const char* text) {
  if (text[0] == 0) return empty_text_result(from);
  print_at(1, status_row, "searching \\/ for >%s<", text);
  compile_pattern(text);
  // last_line is read for every line: a lookup may meet the end of the file.
  for (int64_t line = from; line <= last_line; line++) {
    if (line_matches(line)) return line;
    if (table_is_full() && line >= reachable_lines()) return -1;
  }
  return -1;
}

int64_t search_backward(int64_t from, const char* text) {
  if (text[0] == 0) return empty_text_result(from);
  print_at(1, status_row, "searching /\\ for >%s<", text);
  compile_pattern(text);
  for (int64_t line = from; line >= 0; line--) {
    if (line_matches(line)) return line;
    line = same_rows_from(line);
  }
  return -1;
}
