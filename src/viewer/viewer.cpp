// Viewing one file: taking the screen, the command loop, the page and the
// status line, and starting over after an abandoned load.
#include "viewer/viewer.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "console/console.h"
#include "filter/filter.h"
#include "index/index.h"
#include "input/decompress.h"
#include "input/input.h"
#include "linestore/file_lines.h"
#include "linestore/linestore.h"
#include "present/present.h"
#include "search/search.h"
#include "state/state.h"
#include "viewer/follow.h"

Viewing viewing;
int64_t start_file_line = 0;
int files_not_opened = 0;
std::string start_command;

namespace {

int saved_video_mode = 3;
// Set while the command loop waits for a key, when a resize may redraw.
bool waiting_for_command = false;
// Between take_screen and give_screen_back.
bool screen_taken = false;

// Told when memory runs out; short enough that the string holds it without
// an allocation of its own.
constexpr char OUT_OF_MEMORY_TEXT[] = "out of memory";
// The end of the text of a compressed input has been acted on.
bool input_end_noted = false;

void take_screen() {
  saved_video_mode = get_video_mode();
  if (saved_video_mode == 3) {
    save_user_screen();
    if (text_attr == -1) text_attr = save_screen ? save_screen[1] : 0x07;
  } else {
    set_video_mode(3);
    if (text_attr == -1) text_attr = 7;
  }
  status_attr = derive_status_attr(text_attr);
  screen_taken = true;
}

void give_screen_back() {
  screen_taken = false;
  if (saved_video_mode == 3)
    restore_user_screen();
  else
    set_video_mode(saved_video_mode);
}

// Makes `opened` the viewed input (a pipe through its temporary file);
// false with the reason in `why` when no temporary file can be had.
bool attach_input(int opened, std::string* why) {
  view_fd = input_attach(opened);
  if (view_fd >= 0) return true;
  *why = std::string("no temporary file: ") + std::strerror(errno);
  return false;
}

// The first screen with `text` on the status row; waits for one key and
// draws the screen again after a resize.
void show_message_and_wait(const std::string& text) {
  show_and_read_key([&text] {
    clear_screen();
    print_at(1, 1, "%s", TITLE_TEXT);
    print_at(1, 2, "%s", NOTICE_TEXT);
    print_at(1, status_row, "%s", text.c_str());
  });
}

// A KeyCode with a character becomes that character.
int reduce_key(int key) { return (key & 0xFF) != 0 ? key & 0xFF : key; }

// The top line of the page drawn last: where Ctrl-C during the work of a
// command goes back to.
int64_t shown_top = 0;

// A width the line store was asked for and could not take (no memory for
// wider buffers): not asked again until the width changes.
int width_refused = 0;

// The rows' width when the grid's asks for another layout, else 0. U and R
// change the layout too: rows of cells or of bytes.
int layout_wanted() {
  int wanted = std::clamp(grid_width(), MIN_ROW_WIDTH, MAX_ROW_WIDTH);
  bool same_layout =
      row_utf8 == (utf8_mode != 0) && row_colour == (colour_mode != 0);
  if (wanted == width_refused || (wanted == row_width && same_layout)) return 0;
  return wanted;
}

// Lays rows out `wanted` wide in the layout the modes ask for; without the
// memory for its buffers, in rows of 80 bytes, and the status row says so.
void take_layout(int wanted) {
  set_row_width(wanted);
  bool taken = row_width == wanted && row_utf8 == (utf8_mode != 0) &&
               row_colour == (colour_mode != 0);
  width_refused = taken ? 0 : wanted;
  if (!taken) viewing.notice = OUT_OF_MEMORY_TEXT;
}

// Lays the page out again at the grid's width, in the layout the modes
// ask for, when that is no longer the rows' one.
void follow_width() {
  int wanted = layout_wanted();
  if (wanted != 0) lay_out_again([wanted] { take_layout(wanted); });
}

// Before a file's rows are laid out: the layout the options for it ask for.
void start_layout() {
  int wanted = layout_wanted();
  if (wanted != 0) take_layout(wanted);
}

}  // namespace

void lay_out_again(const std::function<void()>& change) {
  int64_t top = line_offset(std::min(viewing.top_line, last_line));
  bool was_anchored = line_store_anchor() >= 0;
  int64_t kept[MARK_COUNT];
  for (int i = 0; i < MARK_COUNT; i++)
    kept[i] = was_anchored   ? anchored_mark(i)
              : marks[i] < 0 ? -1
                             : line_offset(marks[i]);
  change();
  viewing.top_line = shown_top = 0;
  try {
    bool anchored =
        !filter_on() && !viewing.following && anchor_line_store(top, kept);
    viewing.top_line = display_line_at(top);
    for (int i = 0; i < MARK_COUNT && !anchored; i++)
      if (kept[i] >= 0) marks[i] = display_line_at(kept[i]);
  } catch (const LoadAbort& abort) {
    if (!abort.stop) throw;
    viewing.top_line = 0;
  }
  shown_top = viewing.top_line;
}

namespace {

// The lines number_lines_from_start has moved the page's numbers by, in
// all: a command stopped after the count goes back to the page it began
// at, numbered as the lines now are.
int64_t lines_renumbered = 0;

}  // namespace

void number_lines_from_start() {
  if (line_store_anchor() < 0) return;
  int64_t before = number_from_start();
  viewing.top_line += before;
  shown_top += before;
  lines_renumbered += before;
  // A file cut short since: its end, not a page past it.
  if (viewing.top_line > last_line) viewing.top_line = last_line;
}

namespace {

// A resize met while the redraw loads blocks (the loader's poll takes it)
// must not lay the page out again under the layout in progress, whose
// table and buffers a new width replaces: the redraw is not entered twice,
// and goes round again while the size it drew for is no longer the grid's.
void redraw_after_resize() {
  if (!waiting_for_command) return;
  waiting_for_command = false;
  struct Restore {
    ~Restore() { waiting_for_command = true; }
  } restore;
  int laid_out_for, rows_for;
  do {
    laid_out_for = grid_width();
    rows_for = display_rows();
    follow_width();
    if (viewing.following) go_to_bottom();  // the end stays on the bottom row
    if (viewing.count_prefix == 0) draw_page(viewing.top_line);
    draw_status_line();
  } while (grid_width() != laid_out_for || display_rows() != rows_for);
}

// Draws the page, or, when Ctrl-C stopped the loads it needed, goes back to
// the line `before` and returns false.
bool draw_page_or_stop(int64_t before) {
  try {
    if (viewing.count_prefix == 0) draw_page(viewing.top_line);
    return true;
  } catch (const LoadAbort& abort) {
    if (!abort.stop) throw;
    viewing.top_line = before;
    viewing.count_prefix = 0;
    return false;
  }
}

// Hands `key` to the dispatch; a Ctrl-C that stopped the work it caused
// (the count of End, a far jump) leaves the page where it was.
void dispatch_or_stop(int key) {
  int64_t before = viewing.top_line;
  int64_t renumbered = lines_renumbered;
  try {
    dispatch_key(key);
  } catch (const LoadAbort& abort) {
    if (!abort.stop) throw;
    viewing.top_line = before + (lines_renumbered - renumbered);
    viewing.count_prefix = 0;
  }
}

// One pass of the command loop: the page, the status line, a key and its
// command.
void command_pass(int64_t* before) {
  note_input_failure();
  note_input_end();
  follow_width();
  if (!draw_page_or_stop(*before)) return;
  *before = viewing.top_line;
  draw_status_line();
  waiting_for_command = true;
  int key = wait_for_command_key();
  waiting_for_command = false;
  viewing.notice.clear();
  if (viewing.following) stop_following();  // any key stops following
  filter_go_on();
  dispatch_or_stop(reduce_key(key));
}

// Memory ran out in a pass of the command loop: the command ends with
// "out of memory" and the page goes back to where it was before it. A page
// that cannot be drawn even there goes back to the first line, and when
// not even that can be drawn the viewing ends. Nothing here allocates: the
// notice is short enough to live inside the string.
void out_of_memory(int64_t before, int* failures) {
  waiting_for_command = false;
  stop_following();
  viewing.count_prefix = 0;
  viewing.notice = OUT_OF_MEMORY_TEXT;
  ++*failures;
  viewing.top_line = *failures == 1 ? before : 0;
  if (*failures > 2) viewing.quit_code = 1;
}

void command_loop() {
  shown_top = viewing.top_line;  // the page shown before the last key
  int failures = 0;              // passes in a row out of memory
  while (viewing.quit_code == 0) {
    try {
      command_pass(&shown_top);
      failures = 0;
    } catch (const std::bad_alloc&) {
      out_of_memory(shown_top, &failures);
    }
  }
}

// The file line given with +N for the next file to view: the viewing
// begins there, once (an abort starts over from the first line).
void go_to_start_line() {
  int64_t line = start_file_line;
  start_file_line = 0;
  if (line > 1) viewing.top_line = display_line_at(file_line_start(line));
}

// A start command: G goes to the end, /text to the first line that
// matches (the search text becomes the text), F follows.
void run_start_command(const std::string& command) {
  if (command == "G") {
    take_growth();
    go_to_bottom();
  } else if (command == "F") {
    start_following();
  } else if (command[0] == '/') {
    std::snprintf(search_text, sizeof search_text, "%s", command.c_str() + 1);
    int64_t found = search_forward(0, search_text);
    if (found >= 0) viewing.top_line = found;
  }
}

// Ends the reading of the viewed input. A followed name opened again has
// replaced the descriptor view_file opened; that one is closed too.
void end_input() {
  stop_following();
  input_detach(view_fd);
  view_fd = -1;
  if (viewing.opened_fd > 0) close(viewing.opened_fd);
  viewing.opened_fd = -1;
}

// The display lines up to the end found so far, but for the empty line
// after the line end that ends the file: no text is there.
int64_t lines_of_text() {
  if (last_line == LAST_LINE_PENDING) return last_line;
  const unsigned char* row = lookup_line(last_line);
  bool blank = std::all_of(row, row + row_length(row),
                           [](unsigned char b) { return b == ' '; });
  bool after_line_end = last_line > 0 && !line_continues(last_line - 1);
  return last_line + 1 - (blank && after_line_end ? 1 : 0);
}

// The text rows of the page that show lines of the file.
int rows_of_text() {
  int64_t lines = lines_of_text() - viewing.top_line;
  return static_cast<int>(std::clamp<int64_t>(lines, 0, page_rows));
}

// With -k: the rows of the last page to leave on the user's screen. A
// Ctrl-Z that abandons finding them leaves the whole page.
int rows_to_keep() {
  try {
    return rows_of_text();
  } catch (const LoadAbort&) {
    return page_rows;
  }
}

// Whether the input has more display lines than a page: a pipe is waited
// for until it ends or has more.
bool longer_than_a_page() {
  for (;;) {
    lookup_line(page_rows);
    if (lines_of_text() > page_rows) return true;
    if (!input_copying(view_fd)) return false;
    // A copy as far ahead as it may go holds more than a page would show.
    int pipe = input_pending(view_fd);
    if (pipe < 0) return true;
    pollfd ready{pipe, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return true;
    input_take_arrivals(view_fd, size_t{1} << 20);
    reopen_end(input_length(view_fd));
  }
}

// With -q: an input of a page or less is drawn into the grid and written
// on the user's screen, without taking the screen. False when it is
// longer (the page is then viewed as ever).
bool written_when_it_fits() {
  if (text_attr == -1) text_attr = 0x07;  // the user's screen, as taken
  status_attr = derive_status_attr(text_attr);
  try {
    start_layout();
    reset_line_store();
    if (!input_is_spooled(view_fd)) read_index(view_fd, viewing.name);
    if (longer_than_a_page()) return false;
    viewing.top_line = 0;
    draw_page(0);
  } catch (const LoadAbort&) {
    return false;
  }
  // An empty input writes nothing, not one blank line.
  write_rows_to_user_screen(input_length(view_fd) > 0 ? rows_of_text() : 0);
  return true;
}

// The saved index, the start line and the start command (once: it is
// taken from `command`); without the memory for them the file is viewed
// from its first line, as if it had no index file.
void prepare_viewing(const char* name, std::string* command) {
  try {
    if (!input_is_spooled(view_fd)) start_reading_index(view_fd, name);
    go_to_start_line();
    if (!command->empty()) {
      std::string once;
      once.swap(*command);
      run_start_command(once);
    }
  } catch (const std::bad_alloc&) {
    reset_line_store();
    viewing.top_line = 0;
    viewing.notice = OUT_OF_MEMORY_TEXT;
  }
}

// Prepares the viewing and runs it; starts over after an abandoned load.
// The start command runs once, not again after a start over.
void run_viewing(const char* name) {
  std::string command;
  command.swap(start_command);
  for (;;) {
    try {
      start_layout();
      reset_line_store();
      chop_shift = 0;
      stop_following();
      viewing.quit_code = 0;
      viewing.top_line = 0;
      viewing.count_prefix = 0;
      prepare_viewing(name, &command);
      command_loop();
      return;
    } catch (const LoadAbort&) {
      waiting_for_command = false;
    }
  }
}

PresentOptions present_options() {
  return {utf8_mode != 0, colour_mode != 0, latin1_mode != 0};
}

// The rows of a file line above a page that the state of its first row is
// found from, at most: a line longer than that starts in the default style.
constexpr int STATE_ROWS_BACK = 400;

// Presents `row`, the bytes of display line `line`, whose row in the line
// before left `state`; `continues` says that the file line goes on in
// line + 1.
int present_line_row(int64_t line, const unsigned char* row, bool continues,
                     LineState* state, PresentedCell* cells,
                     const bool* marked) {
  (void)line;
  return present_row(row, row_length(row), continues, present_options(), state,
                     cells, marked);
}

// Cells for a presented row, kept from row to row (the screen is drawn on
// one thread): present_row sets each cell it uses, and a new array of
// MAX_ROW_WIDTH cells would be 45 kB to fill for every row drawn. Two, for
// the row drawn and the rows above it that state_before presents.
PresentedCell* row_cells(int which) {
  static PresentedCell cells[2][MAX_ROW_WIDTH];
  return cells[which];
}

// The state a row starts in when its file line began in rows above it: a
// colour set there.
LineState state_before(int64_t line) {
  int64_t first = line;
  while (first > 0 && line - first < STATE_ROWS_BACK &&
         line_continues(first - 1))
    first--;
  LineState state;
  PresentedCell* unused = row_cells(1);
  for (int64_t l = first; l < line; l++) {
    unsigned char row[MAX_ROW_BYTES + 2];
    bool continues;
    std::memcpy(row, lookup_line(l, &continues), row_stride());
    present_line_row(l, row, continues, &state, unused, nullptr);
  }
  return state;
}

// What one row of a page hands to the next while the page is drawn: the
// state the row of `line` starts in, so that only the first row of a page
// looks at the rows above it.
struct PageCarry {
  int64_t line = -1;
  LineState state;
};

// Shows `row`, the bytes of display line `line` that put_row wrote on
// screen row `screen_row`, as characters and colours, the bytes `marked`
// (or none) reversed.
void present_text_row(int screen_row, int64_t line, const unsigned char* row,
                      bool continues, const bool* marked, PageCarry* carry) {
  LineState state = carry->line == line ? carry->state : state_before(line);
  PresentedCell* cells = row_cells(0);
  int used = present_line_row(line, row, continues, &state, cells, marked);
  *carry = {line + 1, state};
  put_presented_row(screen_row, cells, used);
}

// Draws display line `line` on screen row `screen_row`: its bytes, the
// matches of the last search on it in the status row's attribute (the
// reverse of the text's), and, with UTF-8 or colours on, its presentation
// with the same matches reversed.
void draw_line(int screen_row, int64_t line, PageCarry* carry) {
  if (last_line < line) {
    clear_row(screen_row);
    return;
  }
  unsigned char row[MAX_ROW_BYTES + 2];
  bool continues;
  std::memcpy(row, lookup_line(line, &continues), row_stride());
  bool marks[MAX_ROW_BYTES];
  const bool* marked = match_marks(row, marks) > 0 ? marks : nullptr;
  put_row(screen_row, row, marked);
  if (!utf8_mode && !colour_mode) return;
  if (line > last_line) {  // the lookup met the end: the row is the last
    line = last_line;
    continues = false;
  }
  present_text_row(screen_row, line, row, continues, marked, carry);
}

// The shown lines from the first one at or after `top` on; rows past the
// last shown line are blank.
void draw_filtered_page(int64_t top, PageCarry* carry) {
  int64_t line = next_shown(top);
  for (int32_t i = 0; i < page_rows; i++) {
    if (line < 0) {
      clear_row(i);
      continue;
    }
    draw_line(i, line, carry);
    if (i + 1 < page_rows) line = next_shown(line + 1);
  }
}

// The status line of the filtered view: where the top line is among the
// shown lines, and how many file lines are shown of how many filtered.
void draw_filtered_status_line() {
  FilterCounts counts = filter_counts();
  long long place = shown_before(viewing.top_line) + 1;
  char where[64];
  if (counts.rows_shown == 0)
    std::snprintf(where, sizeof where, "no line shown");
  else if (counts.complete)
    std::snprintf(where, sizeof where, "line %lld of %lld", place,
                  static_cast<long long>(counts.rows_shown));
  else
    std::snprintf(where, sizeof where, "line %lld", place);
  char lines[80];
  if (counts.complete)
    std::snprintf(lines, sizeof lines, "%lld of %lld lines",
                  static_cast<long long>(counts.lines_shown),
                  static_cast<long long>(counts.lines_seen));
  else
    std::snprintf(lines, sizeof lines, "%lld lines so far%s",
                  static_cast<long long>(counts.lines_shown),
                  counts.stopped ? ", stopped" : "");
  print_at(1, status_row, "%s %s &%.16s: %s, %s (I%dL%d) [%ld]",
           viewing.following ? "following" : "ferl -", viewing.display_name,
           filter_text(), where, lines, ignore_case, latin1_mode,
           static_cast<long>(viewing.count_prefix));
}

}  // namespace

namespace {

// view_file but for running out of memory.
int view_named(const char* name) {
  viewing.quit_code = 0;
  // Names are opened as typed and shown in lower case.
  viewing.shown_name = lowered_name(name);
  const std::string& shown = viewing.shown_name;
  std::string why;
  int opened = input_open_named(name, &why);
  viewing.opened_fd = opened;
  bool terminal = opened >= 0 && isatty(opened);
  bool usable = opened >= 0 && !terminal && attach_input(opened, &why);
  if (usable) {
    viewing.name = name;
    viewing.failure_told = false;
    viewing.file_length = input_length(view_fd);
    input_end_noted = false;
    std::snprintf(viewing.display_name, sizeof viewing.display_name, "%s",
                  shown.c_str());
  }
  if (usable && quit_if_fits && written_when_it_fits()) {
    end_input();
    return 0;
  }
  take_screen();
  clear_screen();
  print_at(1, 1, "%s", TITLE_TEXT);
  print_at(1, 2, "%s", NOTICE_TEXT);
  if (terminal) {
    show_message_and_wait("cannot read from a terminal, use '-h' for help");
  } else if (!usable) {
    files_not_opened++;
    show_message_and_wait("can't open " + shown + (why.empty() ? "" : ": ") +
                          why);
  } else {
    set_resize_handler(redraw_after_resize);
    run_viewing(name);
    set_resize_handler(nullptr);
  }
  int rows_kept = usable && keep_page ? rows_to_keep() : 0;
  if (usable) end_input();
  if (viewing.opened_fd > 0) close(viewing.opened_fd);
  viewing.opened_fd = -1;
  start_file_line = 0;
  give_screen_back();
  write_rows_to_user_screen(rows_kept);
  return viewing.quit_code == 2 ? 1 : 0;
}

// Memory ran out outside the command loop (opening the file, taking the
// screen): the viewing is undone, said to have failed on the first screen
// (taken for it if need be), and the screen given back.
int leave_out_of_memory() {
  waiting_for_command = false;
  set_resize_handler(nullptr);
  end_input();
  start_file_line = 0;
  try {
    if (!screen_taken) take_screen();
    show_message_and_wait(OUT_OF_MEMORY_TEXT);
  } catch (const std::bad_alloc&) {
    // Not even the message: the screen is given back all the same.
  }
  if (screen_taken) give_screen_back();
  return 0;
}

}  // namespace

int view_file(const char* name) {
  try {
    return view_named(name);
  } catch (const std::bad_alloc&) {
    return leave_out_of_memory();
  }
}

void draw_row(int row, int64_t line) {
  PageCarry carry;
  draw_line(row, line, &carry);
}

void draw_page(int64_t top) {
  PageCarry carry;
  if (filter_on()) return draw_filtered_page(top, &carry);
  for (int32_t i = 0; i < page_rows; i++)
    draw_line(i, std::min<int64_t>(top + i, LAST_LINE_PENDING), &carry);
}

namespace {

// ", 12%" while a compressed file is still being decompressed: how much of
// it has been read (short, so that the status line keeps within 80 columns).
std::string decompression_progress() {
  int percent = decompress_percent();
  if (percent < 0 || !input_copying(view_fd)) return "";
  return ", " + std::to_string(percent) + "%";
}

// Bytes a status line counts line feeds over at most, from a count made
// before, to tell the top row's file line.
constexpr int64_t STATUS_COUNT_BYTES = int64_t{1} << 20;

// The file line of the top row when a count made before (L, =, +N) lies
// near it: "file line N", else "line not counted yet". Ctrl-C during that
// little count gives the second.
std::string uncounted_place(int64_t offset) {
  int64_t feeds = -1;
  try {
    feeds = line_feeds_near(offset, STATUS_COUNT_BYTES);
  } catch (const LoadAbort& abort) {
    if (!abort.stop) throw;
  }
  if (feeds < 0) return "line not counted yet";
  return "file line " + std::to_string(feeds + 1);
}

// The status line while display lines are numbered from an anchor: the
// top row's byte offset and how far into the file it is, since its line
// number is not known until a command counts the lines before it.
void draw_uncounted_status_line() {
  long long offset = line_offset(std::min(viewing.top_line, last_line));
  std::string place = uncounted_place(offset);
  if (input_copying(view_fd) || viewing.file_length <= 0)
    print_at(1, status_row,
             "ferl - %s %s, byte %lld (%lld bytes%s) (I%dL%d) [%ld]",
             viewing.display_name, place.c_str(), offset,
             static_cast<long long>(viewing.file_length),
             decompression_progress().c_str(), ignore_case, latin1_mode,
             static_cast<long>(viewing.count_prefix));
  else
    print_at(1, status_row,
             "ferl - %s %s, byte %lld of %lld (%lld%%) (I%dL%d) [%ld]",
             viewing.display_name, place.c_str(), offset,
             static_cast<long long>(viewing.file_length),
             offset * 100 / viewing.file_length, ignore_case, latin1_mode,
             static_cast<long>(viewing.count_prefix));
}

bool marks_set() {
  for (int64_t mark : marks)
    if (mark >= 0) return true;
  return false;
}

}  // namespace

void note_input_end() {
  if (input_end_noted || !input_is_spooled(view_fd) || input_copying(view_fd) ||
      decompress_status().format == Compression::kNone)
    return;
  std::string problem = decompress_take_problem();
  // The index's table is numbered from the start of the file: it is read
  // once the lines are.
  if (problem.empty() && line_store_anchor() >= 0) return;
  input_end_noted = true;
  if (!problem.empty()) {
    viewing.notice = problem + ": shown up to there";
  } else if (decompress_text_whole(input_length(view_fd)) && !marks_set()) {
    // The text is now what its index file describes, if it has one.
    read_index(view_fd, viewing.name);
  }
}

void draw_status_line() {
  if (input_is_spooled(view_fd)) viewing.file_length = input_length(view_fd);
  if (!viewing.notice.empty()) {
    print_at(1, status_row, "%s", viewing.notice.c_str());
    return;
  }
  if (filter_on()) return draw_filtered_status_line();
  if (viewing.following) {
    print_at(1, status_row, "following %s: line %lld of %lld (%lld bytes%s)",
             viewing.display_name, static_cast<long long>(viewing.top_line) + 1,
             static_cast<long long>(last_line) + 1,
             static_cast<long long>(viewing.file_length),
             decompression_progress().c_str());
    return;
  }
  if (line_store_anchor() > 0) return draw_uncounted_status_line();
  // While a pipe is still copied, its end is not known: what has arrived
  // is counted in bytes.
  if (last_line == LAST_LINE_PENDING || last_line == 0 ||
      input_copying(view_fd)) {
    print_at(1, status_row, "ferl - %s line %lld (%lld bytes%s) (I%dL%d) [%ld]",
             viewing.display_name, static_cast<long long>(viewing.top_line) + 1,
             static_cast<long long>(viewing.file_length),
             decompression_progress().c_str(), ignore_case, latin1_mode,
             static_cast<long>(viewing.count_prefix));
  } else {
    print_at(1, status_row,
             "ferl - %s line %lld of %lld (%.0f%%) (I%dL%d) [%ld]",
             viewing.display_name, static_cast<long long>(viewing.top_line) + 1,
             static_cast<long long>(last_line) + 1,
             static_cast<double>(viewing.top_line) * 100.0 /
                 static_cast<double>(last_line),
             ignore_case, latin1_mode, static_cast<long>(viewing.count_prefix));
  }
}
