// The command keys of the text view, their counts, and the help screen.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "filter/filter.h"
#include "hexview/hexview.h"
#include "index/index.h"
#include "input/decompress.h"
#include "input/input.h"
#include "linestore/file_lines.h"
#include "linestore/linestore.h"
#include "search/search.h"
#include "state/state.h"
#include "viewer/follow.h"
#include "viewer/viewer.h"

namespace {

int32_t count_or_one() {
  return viewing.count_prefix ? viewing.count_prefix : 1;
}

// Moves the top line by `delta` lines, forward no further than last_line
// and backward no further than line 0.
void move_by(int64_t delta) {
  if (filter_on()) {
    viewing.top_line = shown_line_by(viewing.top_line, delta);
    return;
  }
  // Above an anchor lie lines not counted yet.
  if (viewing.top_line + delta < 0) number_lines_from_start();
  int64_t top = viewing.top_line + delta;
  if (delta > 0 && top > last_line) top = last_line;
  // A table that cannot grow: no further than the first line it cannot
  // reach, which shows the too-big text.
  if (delta > 0 && table_is_full() && top > reachable_lines())
    top = std::max(viewing.top_line, reachable_lines());
  if (delta < 0 && top < 0) top = 0;
  viewing.top_line = top;
}

void add_digit(int digit) {
  int64_t count = int64_t{viewing.count_prefix} * 10 + digit;
  viewing.count_prefix =
      static_cast<int32_t>(std::min<int64_t>(count, COUNT_PREFIX_MAX));
}

// Finds the end of the file, unless the table cannot grow to it.
void find_end() {
  if (last_line == LAST_LINE_PENDING) draw_row(0, LAST_LINE_PENDING);
}

// A jump first forgets what the table knew past the end of a file that
// shrank, so that it is bounded by the end the file now has.
void go_to_line(int32_t c) {
  take_shrink();
  int64_t target = int64_t{c} - 1;
  if (target < 0) return go_to_bottom();
  if (filter_on()) {
    viewing.top_line = shown_line_by(0, target);
    return;
  }
  if (target > last_line) target = last_line;
  viewing.top_line = target;
}

// The filtered view: c percent of the way through the shown lines.
void go_to_shown_percent(int32_t c) {
  filter_to_end();
  int64_t shown = filter_counts().rows_shown;
  if (shown > 0) viewing.top_line = shown_line_by(0, (shown - 1) * c / 100);
}

// When the table could not grow to the end, the percentage is taken of the
// lines it reaches. The product is taken in 128 bits: lines times 100 may
// not fit in 64.
void go_to_percent(int32_t c) {
  if (c > 100) c = 100;
  take_shrink();
  if (filter_on()) return go_to_shown_percent(c);
  find_end();
  __int128 last = reachable_lines() - 1;
  viewing.top_line = static_cast<int64_t>(last * c / 100);
}

// A switch of how text rows look: odd count on, even count off, no count
// the other way round.
int32_t switched(int32_t mode) {
  return viewing.count_prefix ? viewing.count_prefix & 1 : !mode;
}

void change_colour() {
  if (viewing.count_prefix) {
    text_attr = viewing.count_prefix & 0xFF;
  } else if ((text_attr & 7) != 7) {
    text_attr += 1;
  } else if ((text_attr & 0x70) != 0x70) {
    text_attr = (text_attr + 0x10) & 0xF8;
  } else {
    text_attr = 0;
  }
  status_attr = derive_status_attr(text_attr);
  clear_screen();
}

// For a prompt or message on the status row: a resize while its key is
// awaited redraws the page; the console has moved the status row already.
void redraw_page() { draw_page(viewing.top_line); }

void set_mark() {
  print_at(1, status_row, "set mark > <");
  ResizeRedraw redraw(redraw_page);
  marks[read_key() & (MARK_COUNT - 1)] = viewing.top_line;
}

void go_to_mark() {
  print_at(1, status_row, "goto mark > <");
  ResizeRedraw redraw(redraw_page);
  int64_t mark = marks[read_key() & (MARK_COUNT - 1)];
  if (mark != -1) viewing.top_line = mark;
}

// The search prompt reads keys and does nothing else, so the page may be
// redrawn while it waits.
bool prompt_for_search() {
  ResizeRedraw redraw(redraw_page);
  return search_prompt();
}

// A search forward from `from` that, in the filtered view, finds only
// shown lines: a match in a line not shown goes on from the next shown one.
int64_t search_shown_forward(int64_t from) {
  for (;;) {
    int64_t found = search_forward(from, search_text);
    if (found < 0 || !filter_on() || search_text[0] == 0) return found;
    int64_t shown = next_shown(found);
    if (shown == found || shown < 0) return shown;
    from = shown;
  }
}

int64_t search_shown_backward(int64_t from) {
  for (;;) {
    int64_t found = search_backward(from, search_text);
    if (found < 0 || !filter_on() || search_text[0] == 0) return found;
    int64_t shown = previous_shown(found);
    if (shown == found || shown < 0) return shown;
    from = shown;
  }
}

void search_down() {
  int32_t n = last_line <= viewing.top_line ? 0 : count_or_one();
  for (int32_t i = 0; i < n; i++) {
    int64_t found = search_shown_forward(viewing.top_line + 1);
    if (found == -1) break;
    viewing.top_line = found;
  }
}

void search_up() {
  int32_t n = viewing.top_line <= 0 ? 0 : count_or_one();
  for (int32_t i = 0; i < n; i++) {
    int64_t found = search_shown_backward(viewing.top_line - 1);
    if (found == -1) break;
    viewing.top_line = found;
  }
}

// L: file line n as grep -n numbers them (n = count or 1), limited to the
// last line.
void go_to_file_line(int32_t n) {
  viewing.top_line = display_line_at(file_line_start(n));
}

// =: where the page is, until the next key: the file line of the top row,
// its byte offset, the file's length and how far into it the byte is, and
// the display line.
void show_position() {
  int64_t top = std::min(viewing.top_line, last_line);
  int64_t offset = line_offset(top);
  int64_t file_line = line_feeds_before(offset) + 1;
  int64_t length = input_length(view_fd);
  int percent = length > 0 ? static_cast<int>(offset * 100 / length) : 100;
  char text[100];
  int used = std::snprintf(
      text, sizeof text, "line %lld, byte %lld/%lld %d%%, display line %lld",
      static_cast<long long>(file_line), static_cast<long long>(offset),
      static_cast<long long>(length), percent,
      static_cast<long long>(viewing.top_line) + 1);
  if (last_line != LAST_LINE_PENDING && used > 0 &&
      used < static_cast<int>(sizeof text))
    std::snprintf(text + used, sizeof text - used, "/%lld",
                  static_cast<long long>(last_line) + 1);
  viewing.notice = text;
}

// C: one file line per row, or wrapped lines again; the top row's first
// byte stays on top.
void switch_chop_mode(int32_t chop) {
  if (chop != chop_mode) lay_out_again([chop] { set_chop_mode(chop); });
}

// Columns of a sideways scroll: the count, or half the width.
int64_t scroll_columns() {
  return viewing.count_prefix ? viewing.count_prefix : row_width / 2;
}

// Right and Left in chop mode: the rows show their lines from another
// column on; where lines begin does not change.
void scroll_sideways(int64_t columns) {
  if (!chop_mode) return;
  int64_t shift = std::clamp<int64_t>(chop_shift + columns, 0, CHOP_SHIFT_MAX);
  if (shift == chop_shift) return;
  chop_shift = shift;
  forget_rows();
}

// &: the filter prompt; the filter is set (or cleared) with the case rule
// of searches.
void prompt_for_filter() {
  char text[SEARCH_TEXT_MAX + 1];
  {
    ResizeRedraw redraw(redraw_page);
    filter_prompt(text);
  }
  set_filter(text, ignore_case);
}

// In the filtered view the top line is a shown line: the first at or after
// the line a command went to, else the last before it.
void keep_top_shown() {
  int64_t line = next_shown(viewing.top_line);
  if (line < 0) line = previous_shown(viewing.top_line);
  if (line >= 0) viewing.top_line = line;
}

void enter_hex_view() {
  int64_t offset = line_offset(viewing.top_line);
  std::string name = viewing.shown_name;
  if (decompress_status().format != Compression::kNone)
    name += " (decompressed)";  // the dump is of the text, not the file
  hex_view(view_fd, offset, name.c_str());
}

// The keys that need no display line numbered from the start of the file:
// moves from the page, which stay within the lines after an anchor or
// count the lines before it themselves (move_by), the modes and switches,
// the hex view, help and quitting. Every other key has the lines numbered
// from the start first.
bool works_from_anchor(int key) {
  switch (key) {
    case KEY_CR:
    case 'e':
    case 'j':
    case KEY_CUR_DN:
    case KEY_SP:
    case 'f':
    case KEY_PAG_DN:
    case 'y':
    case 'k':
    case KEY_CUR_UP:
    case 'b':
    case KEY_PAG_UP:
    case 'd':
    case 'u':
    case KEY_CTRL_Z:
    case KEY_CTRL_C:
    case 'a':
    case 'i':
    case 'l':
    case 'U':
    case 'R':
    case 'C':
    case KEY_CUR_RIGHT:
    case KEY_CUR_LEFT:
    case 'h':
    case KEY_F1:
    case 'x':
    case 'q':
    case KEY_ESC:
      return true;
    default:
      return false;
  }
}

}  // namespace

void go_to_bottom() {
  number_lines_from_start();
  if (filter_on()) {
    take_shrink();
    filter_to_end();
    int64_t shown = filter_counts().rows_shown;
    viewing.top_line =
        shown_line_by(0, std::max<int64_t>(0, shown - page_rows));
    return;
  }
  take_shrink();
  find_end();
  // A table that cannot grow to the end: the last page it reaches, with
  // the too-big text on the bottom row.
  int64_t last = table_is_full() ? reachable_lines() : last_line;
  viewing.top_line = std::max<int64_t>(0, last - page_rows + 1);
}

void dispatch_key(int key) {
  if (key >= '0' && key <= '9') {
    add_digit(key - '0');
    return;
  }
  if (!works_from_anchor(key)) number_lines_from_start();
  switch (key) {
    case KEY_CR:
    case 'e':
    case 'j':
    case KEY_CUR_DN:
      move_by(count_or_one());
      break;
    case KEY_SP:
    case 'f':
    case KEY_PAG_DN:
      move_by(int64_t{count_or_one()} * page_rows);
      break;
    case 'y':
    case 'k':
    case KEY_CUR_UP:
      move_by(-int64_t{count_or_one()});
      break;
    case 'b':
    case KEY_PAG_UP:
      move_by(-int64_t{count_or_one()} * page_rows);
      break;
    case 'd':
      if (viewing.count_prefix) step_lines = viewing.count_prefix;
      move_by(step_lines);
      break;
    case 'u':
      if (viewing.count_prefix) step_lines = viewing.count_prefix;
      move_by(-int64_t{step_lines});
      break;
    case 't':
    case KEY_HOME:
      viewing.top_line = 0;
      break;
    case 'g':
      go_to_line(count_or_one());
      break;
    case 'L':
      go_to_file_line(count_or_one());
      break;
    case '=':
      show_position();
      break;
    case 'G':
      if (viewing.count_prefix == 0) take_growth();
      go_to_line(viewing.count_prefix);
      break;
    case KEY_END:
      take_growth();
      go_to_line(0);
      break;
    case 'F':
      start_following();
      break;
    case KEY_CTRL_Z:
    case KEY_CTRL_C:
      input_stop(view_fd);  // a pipe: view what has arrived as all there is
      break;
    case 'p':
    case '%':
      go_to_percent(viewing.count_prefix);
      break;
    case 'm':
      set_mark();
      break;
    case '\'':
      go_to_mark();
      break;
    case 'a':
      change_colour();
      break;
    case 'i':
      ignore_case = viewing.count_prefix & 1;
      break;
    case 'l':
      latin1_mode = viewing.count_prefix & 1;
      break;
    case 'U':
      utf8_mode = switched(utf8_mode);
      break;
    case 'R':
      colour_mode = switched(colour_mode);
      break;
    case 'C':
      switch_chop_mode(switched(chop_mode));
      break;
    case KEY_CUR_RIGHT:
      scroll_sideways(scroll_columns());
      break;
    case KEY_CUR_LEFT:
      scroll_sideways(-scroll_columns());
      break;
    case 'h':
    case KEY_F1:
      show_help();
      break;
    case 'r':
      reset_line_store();
      break;
    case '/':
    case KEY_CTRL_S:
      if (prompt_for_search()) search_down();
      break;
    case '?':
    case KEY_CTRL_R:
      if (prompt_for_search()) search_up();
      break;
    case 'n':
      search_down();
      break;
    case 'N':
    case ',':
      search_up();
      break;
    case 's': {
      // Writing lays out nothing: only its message may wait for a key.
      ResizeRedraw redraw(redraw_page);
      write_index(view_fd, viewing.name);
      break;
    }
    case 'x':
      enter_hex_view();
      break;
    case '&':
      prompt_for_filter();
      break;
    case 'q':
      viewing.quit_code = 1;
      break;
    case KEY_ESC:
      viewing.quit_code = 2;
      break;
    default:
      break;
  }
  if (filter_on()) keep_top_shown();
  viewing.count_prefix = 0;
}

void show_help() {
  static const char* const rows[] = {
      TITLE_TEXT,
      "  commands:",
      "CR CurDn e j  one more line",
      "SP PagDn f    one more screen",
      "<n>G <n>g     goto a line; <n>L file line n (as grep -n), = where",
      "h F1          this help",
      "q             quit this file, read next if any",
      "ESC           quit all files",
      "g t HOME      top",
      "G END         bottom",
      "CurUp y k     back a line",
      "PagUp b       back a screen",
      "d u           down, up <n> lines, default 10",
      "m<a> '<a>     set, go-to a mark",
      "<n>p <n>%%     go-to percent into file",
      "<n>a          change colour",
      "s r F         save index, repair buffers, follow the end as it grows",
      "/<text>\\r n   search forward, repeat; &<text>\\r show only matching "
      "lines",
      "?<text>\\r N   search backward, repeat; &!<text>\\r only the others, & "
      "all",
      "x             switch to hex mode",
      "<n>i <n>l     odd <n>: case insensitive; Latin-1, else codepage 850",
      "<n>U <n>R <n>C odd <n>: UTF-8, colours, chop on; even: off; alone: "
      "switch",
      "most move commands will take prefix <n>; Left Right scroll chopped "
      "lines",
      "(using %d buffers)",
  };
  show_and_read_key([] {
    clear_screen();
    for (int row = 0; row < 24; row++) {
      // The texts are formats: "%%" shows one percent sign.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
      print_at(1, row, rows[row], buffer_count);
#pragma GCC diagnostic pop
    }
    print_at(1, status_row, "CR to continue");
  });
}
