// The console: a grid of character cells standing for the PC text display,
// key input as KeyCodes, and the terminal backend that shows both.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "present/present.h"

// Scan code in the high byte, character in the low byte.
using KeyCode = uint16_t;

inline constexpr int KEY_BS = 0x08;
inline constexpr int KEY_CR = 0x0D;
inline constexpr int KEY_CTRL_C = 0x03;
inline constexpr int KEY_CTRL_G = 0x07;
inline constexpr int KEY_CTRL_R = 0x12;
inline constexpr int KEY_CTRL_S = 0x13;
inline constexpr int KEY_CTRL_Z = 0x1A;
inline constexpr int KEY_ESC = 0x1B;
inline constexpr int KEY_SP = 0x20;
inline constexpr int KEY_F1 = 0x3B00;
inline constexpr int KEY_HOME = 0x4700;
inline constexpr int KEY_CUR_UP = 0x4800;
inline constexpr int KEY_PAG_UP = 0x4900;
inline constexpr int KEY_CUR_LEFT = 0x4B00;
inline constexpr int KEY_CUR_RIGHT = 0x4D00;
inline constexpr int KEY_END = 0x4F00;
inline constexpr int KEY_CUR_DN = 0x5000;
inline constexpr int KEY_PAG_DN = 0x5100;
// Full KeyCodes as the keyboard delivers them.
inline constexpr int KEYCODE_ENTER = 0x1C0D;
inline constexpr int KEYCODE_BACKSPACE = 0x0E08;
inline constexpr int KEYCODE_ESC = 0x011B;

// A row shown as presented cells (characters and colours) instead of its
// character bytes.
struct PresentedRow {
  std::vector<PresentedCell> cells;  // from column 0; the rest is blank
  int attribute = 0;                 // the row's attribute when it was put
  bool operator==(const PresentedRow&) const = default;
};

// One row of the screen: its cells and, where the presentation differs,
// the presented cells it shows instead.
struct FrameRow {
  // The frame's width of cells, two bytes each: the character byte (a
  // display code) and the attribute byte.
  std::vector<uint8_t> cells;
  bool presented = false;     // the row shows `presentation`, not its bytes
  PresentedRow presentation;  // empty unless `presented`
  bool operator==(const FrameRow&) const = default;
};

// What one paint shows: every row of the screen, top to bottom.
struct Frame {
  int width = 0;  // cells of each row
  std::vector<FrameRow> rows;
};

// What a backend offers: its size, the switch to and from full-screen mode,
// painting a frame, and keys. Only backends talk to a real terminal.
struct Terminal {
  virtual ~Terminal() = default;
  virtual int rows() = 0;     // current height; 0 when there is no terminal
  virtual int columns() = 0;  // current width; 0 when there is no terminal
  virtual void enter() = 0;   // take the screen: full-screen mode, raw keys
  virtual void leave() = 0;   // give the screen back as it was found
  // Shows `frame`: each row as its cells (glyph of the character byte in
  // the look of the attribute byte), or as its presented cells where it
  // has them; as many columns as the terminal has. `force` paints now;
  // otherwise a backend may skip to limit the rate. `frame` is the
  // console's own and stays valid: a backend may paint it again (after a
  // resize that kept the height).
  virtual void paint(const Frame& frame, bool force) = 0;
  virtual int next_key() = 0;  // blocks; a KeyCode
  // True when a key is waiting; it stays waiting for next_key. Never waits.
  virtual bool key_ready() = 0;
  // Waits for a key, for `fd` to become readable (-1: none) or for
  // `timeout_ms` (-1: no limit). A KeyCode, or -1 when no key came.
  virtual int wait_key(int fd, int timeout_ms) {
    (void)fd;
    (void)timeout_ms;
    return next_key();
  }
  virtual void bell() = 0;  // rings the terminal's bell
  // Writes `text` on the user's screen, outside full-screen mode: a page
  // left behind there. Nothing while the screen is taken.
  virtual void write_text(const std::string& text) { (void)text; }
  // False when the screen cannot be shown: the terminal cannot address
  // the cursor. Asked before the screen is taken.
  virtual bool usable() { return true; }
};

// Installs the backend used by every operation below; nullptr means none.
// Sizes the grid to the backend's height, blank in text_attr.
void set_terminal(Terminal* terminal);
// The backend set_terminal installed; nullptr when none.
Terminal* current_terminal();

// Rows of the display (the terminal's height; 0: none).
int display_rows();
// The terminal's width (0: none).
int display_columns();
// Columns of the cell grid: the terminal's width, at most MAX_ROW_WIDTH.
int grid_width();
// False when there is no terminal or it cannot show the screen.
bool display_usable();
// Always 3: the display is an 80-column text screen.
int get_video_mode();
// Blanks the grid, as setting a mode blanks the screen.
void set_video_mode(int mode);
// Paints the frame, then waits for and returns one KeyCode. Without a
// terminal: Esc at once, so that a viewing without a screen ends.
int read_key();
// Paints the frame, then waits for a key, for `fd` to become readable or
// for `timeout_ms` to pass (-1 for either: not that). -1 when no key came;
// Esc without a terminal.
int read_key_or_input(int fd, int timeout_ms);
// -1 when a key is waiting (it stays waiting), else 0 (also without a
// terminal). Paints at a limited rate, so long work shows its progress.
int key_waiting();

// Writes one cell in the row's attribute, through the Latin-1 map when on.
void put_cell(int col, int row, int ch);
// Writes the row_width bytes of `line` on `row`; 0 bytes are cells of code
// 0.
// `marked`, when not null, holds a flag per byte: marked bytes are written
// in status_attr, the reverse of the text's (how search matches stand out).
void put_row(int row, const unsigned char* line, const bool* marked = nullptr);
// Fills `row` with spaces in its attribute, its last column down to 0.
void clear_row(int row);
// Has `row` shown as the first `used` of `cells` (the rest blank) in place
// of its character bytes, which stay in the grid as they are. The row's
// attribute is the look of cells in the default style. Any later write to
// the row (a cell, the row, clearing, printing) shows its bytes again.
void put_presented_row(int row, const PresentedCell* cells, int used);
// Clears every row of the screen, the status row included.
void clear_screen();
// Composes printf-style into 100 bytes, clears `row`, writes from `col`.
// Returns the length of the whole composed text.
int print_at(int col, int row, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Whether the locale the program runs in (set by main) writes UTF-8.
bool locale_is_utf8();

// Rings the bell of the terminal the grid is shown on.
void ring_bell();
// Writes rows 0..rows-1 of the grid on the user's screen, each as it is
// shown (its presented cells, or its bytes' glyphs without their
// attributes) on a line of its own: a page left on the screen.
void write_rows_to_user_screen(int rows);

// Takes the screen and records the user's screen in save_screen.
void save_user_screen();
// Gives the user's screen back.
void restore_user_screen();

// Follows a new terminal size: screen_rows, status_row and page_rows, the
// grid (the status row's content moves to the new bottom row; rows are cut
// or filled out to the new width), save_screen (made taller when the screen
// grows), then the handler below, which lays the page out at a new width.
// Called by backends when they learn of a resize.
void console_resized();
// Redraws what the current screen shows after a resize; nullptr for none.
// Returns the handler it replaces.
std::function<void()> set_resize_handler(std::function<void()> handler);
// Installs a resize handler for its own lifetime, then puts back the one
// before: for a screen that waits for a key (help, prompt, message).
class ResizeRedraw {
 public:
  explicit ResizeRedraw(std::function<void()> redraw)
      : previous_(set_resize_handler(std::move(redraw))) {}
  ~ResizeRedraw() { set_resize_handler(std::move(previous_)); }
  ResizeRedraw(const ResizeRedraw&) = delete;
  ResizeRedraw& operator=(const ResizeRedraw&) = delete;

 private:
  std::function<void()> previous_;
};

// Draws with `draw`, then waits for and returns one KeyCode as read_key
// does; a resize meanwhile draws again: a screen that waits for a key
// (help, a message).
int show_and_read_key(const std::function<void()>& draw);

// Names a file being written that must not outlive an unfinished write: a
// signal that ends the program removes it. nullptr: none. The name is kept
// in a fixed buffer a signal handler can read; one too long for a path is
// not kept.
void set_unfinished_file(const char* path);
// Removes that file, if any. Async-signal-safe: for signal handlers.
void remove_unfinished_file();

// The grid as the next paint shows it: display_rows() rows of grid_width()
// cells.
const Frame& screen_frame();
// Character byte of a cell, and its attribute; 0 outside the grid.
int cell_char(int col, int row);
int cell_attr(int col, int row);

// The presented cells `row` shows; nullptr when it shows its bytes. Valid
// until the next write to the row or change of the grid's height.
const PresentedRow* presented_row(int row);

// status_attr from text_attr: colours swapped, bits 3 and 7 kept.
int derive_status_attr(int text_attribute);
