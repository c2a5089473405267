// The cell grid and the console operations over it.
#include "console/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "state/state.h"

namespace {

Terminal* terminal = nullptr;
Frame grid;  // grid_rows rows of grid_columns cells
int grid_rows = 0;
// Columns of the grid: the terminal's width, at most MAX_ROW_WIDTH.
int grid_columns = 0;
std::function<void()> resize_handler;

// save_screen holds screen_rows x ROW_CELL_BYTES bytes; the record start-up
// made has room for the height at start-up. The console changes screen_rows, so
// it keeps the record as tall: a taller screen gets a record of our own.
const unsigned char* known_record = nullptr;  // save_screen as last seen
int known_record_rows = 0;                    // the rows it has room for
std::vector<unsigned char> own_record;

void grow_user_screen_record(int rows) {
  if (save_screen != known_record) {
    known_record = save_screen;
    known_record_rows = screen_rows;
  }
  if (!save_screen || rows <= known_record_rows) return;
  std::vector<unsigned char> taller(static_cast<size_t>(rows) * ROW_CELL_BYTES);
  std::memcpy(taller.data(), save_screen,
              static_cast<size_t>(known_record_rows) * ROW_CELL_BYTES);
  own_record.swap(taller);
  save_screen = own_record.data();
  known_record = save_screen;
  known_record_rows = rows;
}

int columns_of_display() { return std::min(display_columns(), MAX_ROW_WIDTH); }

// Rows of blank cells in text_attr.
void size_grid(int rows) {
  FrameRow blank;
  blank.cells.resize(static_cast<size_t>(grid_columns) * 2);
  for (size_t i = 0; i < blank.cells.size(); i += 2) {
    blank.cells[i] = ' ';
    blank.cells[i + 1] = static_cast<uint8_t>(text_attr);
  }
  grid.width = grid_columns;
  grid.rows.assign(static_cast<size_t>(rows), blank);
  grid_rows = rows;
}

FrameRow& grid_row(int row) { return grid.rows[static_cast<size_t>(row)]; }

void write_cell(int col, int row, int ch, int attr) {
  if (col < 0 || col >= grid_columns || row < 0 || row >= grid_rows) return;
  FrameRow& shown = grid_row(row);
  if (shown.presented) {
    shown.presented = false;
    shown.presentation.cells.clear();  // keeps its storage for the next
    shown.presentation.attribute = 0;
  }
  size_t at = static_cast<size_t>(col) * 2;
  shown.cells[at] = static_cast<uint8_t>(ch);
  shown.cells[at + 1] = static_cast<uint8_t>(attr);
}

int row_attr(int row) { return row == status_row ? status_attr : text_attr; }

// The file set_unfinished_file names, for signal handlers: the name is
// complete whenever `unfinished_kept` is set. PATH_MAX bytes hold any name
// a file can be created under.
char unfinished_path[PATH_MAX];
volatile sig_atomic_t unfinished_kept = 0;

}  // namespace

void set_terminal(Terminal* t) {
  terminal = t;
  grid_columns = columns_of_display();
  size_grid(display_rows());
}

Terminal* current_terminal() { return terminal; }

int display_rows() { return terminal ? terminal->rows() : 0; }

int display_columns() { return terminal ? terminal->columns() : 0; }

int grid_width() { return grid_columns; }

bool display_usable() { return terminal && terminal->usable(); }

int get_video_mode() { return 3; }

void set_video_mode(int) { clear_screen(); }

int read_key() {
  if (!terminal) return KEYCODE_ESC;
  terminal->paint(grid, true);
  return terminal->next_key();
}

int read_key_or_input(int fd, int timeout_ms) {
  if (!terminal) return KEYCODE_ESC;
  terminal->paint(grid, true);
  return terminal->wait_key(fd, timeout_ms);
}

int key_waiting() {
  if (!terminal) return 0;
  terminal->paint(grid, false);
  return terminal->key_ready() ? -1 : 0;
}

namespace {

int display_code(int ch) {
  int code = ch & 0xFF;
  return latin1_mode ? latin1_display_map[code] : code;
}

}  // namespace

void put_cell(int col, int row, int ch) {
  write_cell(col, row, display_code(ch), row_attr(row));
}

void put_row(int row, const unsigned char* line, const bool* marked) {
  int attr = row_attr(row);
  for (int c = 0; c < row_width; c++)
    write_cell(c, row, display_code(line[c]),
               marked && marked[c] ? status_attr : attr);
}

void clear_row(int row) {
  int attr = row_attr(row);
  for (int c = grid_columns - 1; c >= 0; c--) write_cell(c, row, ' ', attr);
}

void put_presented_row(int row, const PresentedCell* cells, int used) {
  if (row < 0 || row >= grid_rows) return;
  FrameRow& shown = grid_row(row);
  shown.presented = true;
  shown.presentation.cells.assign(cells,
                                  cells + std::clamp(used, 0, grid.width));
  shown.presentation.attribute = row_attr(row);
}

const PresentedRow* presented_row(int row) {
  if (row < 0 || row >= grid_rows || !grid_row(row).presented) return nullptr;
  return &grid_row(row).presentation;
}

void clear_screen() {
  for (int r = 0; r < screen_rows; r++) clear_row(r);
}

int print_at(int col, int row, const char* format, ...) {
  // As wide as the widest row, so a text fills any row; at 80 columns the
  // 79 shown are the same.
  char text[MAX_ROW_WIDTH + 1];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  clear_row(row);
  int room = static_cast<int>(sizeof text) - 1;
  int shown = length < 0 ? 0 : (length < room ? length : room);
  for (int i = 0; i < shown; i++) put_cell(col + i, row, text[i]);
  return length;
}

// Never on standard output: that may be a closed pipe or a file, and the
// user would not hear it there anyway.
void ring_bell() {
  if (terminal) terminal->bell();
}

void write_rows_to_user_screen(int rows) {
  if (!terminal) return;
  std::string text;
  bool utf8 = locale_is_utf8();
  for (int r = 0; r < rows && r < grid_rows; r++) {
    if (const PresentedRow* shown = presented_row(r)) {
      text += cells_as_text(shown->cells.data(),
                            static_cast<int>(shown->cells.size()), utf8);
    } else {
      std::vector<PresentedCell> cells(static_cast<size_t>(grid.width));
      for (int c = 0; c < grid.width; c++)
        cells[static_cast<size_t>(c)].ch = cp850_glyphs[cell_char(c, r)];
      text += cells_as_text(cells.data(), grid.width, utf8);
    }
    text += '\n';
  }
  terminal->write_text(text);
}

// The user's shell screen cannot be read back from a terminal; the
// alternate screen keeps it. save_screen records it as blank cells of 0x07,
// which is what the first file's text attribute is taken from.
void save_user_screen() {
  if (terminal) terminal->enter();
  if (!save_screen) return;
  for (int i = 0; i < screen_rows * LINE_WIDTH; i++) {
    save_screen[2 * i] = ' ';
    save_screen[2 * i + 1] = 0x07;
  }
}

void restore_user_screen() {
  if (terminal) terminal->leave();
}

void console_resized() {
  int rows = display_rows();
  int columns = columns_of_display();
  if (rows < 2 || (rows == grid_rows && columns == grid_columns)) return;
  std::vector<FrameRow> old = std::move(grid.rows);
  int old_rows = grid_rows;
  int old_status = status_row;
  grow_user_screen_record(rows);
  screen_rows = rows;
  status_row = page_rows = rows - 1;
  grid_columns = columns;
  size_grid(rows);
  // Row `from` of the old grid as row `to`, cut to the new width or filled
  // out with blank cells of its own attribute.
  auto keep_row = [&](int from, int to) {
    FrameRow& row = grid_row(to);
    row = std::move(old[static_cast<size_t>(from)]);
    size_t old_size = row.cells.size();
    uint8_t attr = old_size >= 2 ? row.cells[1] : uint8_t(row_attr(to));
    row.cells.resize(static_cast<size_t>(grid_columns) * 2);
    for (size_t i = old_size; i < row.cells.size(); i += 2) {
      row.cells[i] = ' ';
      row.cells[i + 1] = attr;
    }
    std::vector<PresentedCell>& shown = row.presentation.cells;
    if (shown.size() > static_cast<size_t>(grid_columns))
      shown.resize(static_cast<size_t>(grid_columns));
  };
  int keep = old_rows - 1 < page_rows ? old_rows - 1 : page_rows;
  for (int r = 0; r < keep; r++) keep_row(r, r);
  if (old_status >= 0 && old_status < old_rows)
    keep_row(old_status, status_row);
  if (resize_handler) resize_handler();
  if (terminal) terminal->paint(grid, true);
}

std::function<void()> set_resize_handler(std::function<void()> handler) {
  std::swap(resize_handler, handler);
  return handler;
}

int show_and_read_key(const std::function<void()>& draw) {
  draw();
  ResizeRedraw redraw(draw);
  return read_key();
}

void set_unfinished_file(const char* path) {
  unfinished_kept = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!path || std::strlen(path) >= sizeof unfinished_path) return;
  std::memcpy(unfinished_path, path, std::strlen(path) + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unfinished_kept = 1;
}

void remove_unfinished_file() {
  if (unfinished_kept) unlink(unfinished_path);
}

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0;
}

const Frame& screen_frame() { return grid; }

int cell_char(int col, int row) {
  if (col < 0 || col >= grid.width || row < 0 || row >= grid_rows) return 0;
  return grid_row(row).cells[static_cast<size_t>(col) * 2];
}

int cell_attr(int col, int row) {
  if (col < 0 || col >= grid.width || row < 0 || row >= grid_rows) return 0;
  return grid_row(row).cells[static_cast<size_t>(col) * 2 + 1];
}

int derive_status_attr(int t) {
  return (t & 0x88) | ((t >> 4) & 7) | ((t << 4) & 0x70);
}
