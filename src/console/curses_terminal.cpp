// The terminal backend: the cell grid painted with ncursesw on /dev/tty.
#include "console/curses_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "console/curses_keys.h"
#include "console/with_curses.h"
#include "state/state.h"

namespace {

// Alternate scroll mode: the wheel scrolls as Up and Down keys.
constexpr char ALTERNATE_SCROLL_ON[] = "\033[?1007h";
constexpr char ALTERNATE_SCROLL_OFF[] = "\033[?1007l";
constexpr int64_t PAINT_INTERVAL_NS = 50'000'000;
// Colour pairs presented cells may hold at a time.
constexpr size_t PRESENTED_PAIRS_MAX = 1024;

// Bytes composed ahead for a signal handler to write.
struct SignalBytes {
  char bytes[512];
  size_t length = 0;
  void add(char byte) {
    if (length < sizeof bytes) bytes[length++] = byte;
  }
};

// What the signal handlers need, set while the screen is taken. Plain data
// only: our handlers use nothing but write, tcsetattr, unlink, signal and
// raise.
volatile sig_atomic_t screen_taken = 0;
volatile sig_atomic_t continued = 0;  // SIGCONT came: the size may differ
int signal_tty = -1;
SignalBytes restore_bytes;  // end full-screen mode
SignalBytes resume_bytes;   // take up again the modes curses does not
termios shell_modes;
CursesTerminal* active_terminal = nullptr;  // for the exit handler

void write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Gives the terminal back as it was found and removes an unfinished file,
// then dies of the same signal.
void restore_and_die(int sig) {
  remove_unfinished_file();
  if (screen_taken) {
    write_all(signal_tty, restore_bytes.bytes, restore_bytes.length);
    tcsetattr(signal_tty, TCSADRAIN, &shell_modes);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// SIGTSTP from outside: curses' own handler gives the screen back, stops,
// and takes the screen again on SIGCONT. Alternate scroll mode goes with
// it; so would keypad transmit mode, which curses sends again only when it
// next reads a key, so the first cursor key after SIGCONT would arrive
// untranslated. We send both again at once, and have the key read follow
// a size that changed while we were stopped.
struct sigaction curses_stop_action;

void stop_with_curses(int sig) {
  int saved_errno = errno;
  if (screen_taken)
    write_all(signal_tty, ALTERNATE_SCROLL_OFF,
              sizeof ALTERNATE_SCROLL_OFF - 1);
  curses_stop_action.sa_handler(sig);
  if (screen_taken) {
    write_all(signal_tty, resume_bytes.bytes, resume_bytes.length);
    continued = 1;
  }
  errno = saved_errno;
}

// After newterm: wraps the SIGTSTP handler curses installed, if it did.
// Without SA_RESTART, a key read that the stop interrupted returns, so the
// reader sees `continued` without waiting for a key.
void wrap_stop_handler() {
  sigaction(SIGTSTP, nullptr, &curses_stop_action);
  if ((curses_stop_action.sa_flags & SA_SIGINFO) ||
      curses_stop_action.sa_handler == SIG_DFL ||
      curses_stop_action.sa_handler == SIG_IGN)
    return;
  struct sigaction action = curses_stop_action;
  action.sa_handler = stop_with_curses;
  action.sa_flags &= ~SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

void leave_at_exit() {
  if (active_terminal) active_terminal->leave();
}

// Installed before newterm, so curses leaves these signals to us. A signal
// the user's shell ignores stays ignored. SIGPIPE and SIGXFSZ are ignored:
// a write to a closed pipe or past the file size limit must fail, not end
// the program with the screen taken.
void install_signal_handlers() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// Appends terminfo capability `name` without its padding ("$<5>"), which
// only tputs understands.
void add_capability(SignalBytes* to, const char* name) {
  char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
  for (const char* p = text; *p; p++) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    to->add(*p);
  }
}

// The bytes that end full-screen mode as endwin would: attributes off,
// keypad local, cursor shown, alternate scroll off, normal screen. And
// those that take up keypad transmit and alternate scroll after SIGCONT.
void compose_signal_bytes() {
  restore_bytes.length = 0;
  add_capability(&restore_bytes, "sgr0");
  add_capability(&restore_bytes, "rmkx");
  add_capability(&restore_bytes, "cnorm");
  for (const char* p = ALTERNATE_SCROLL_OFF; *p; p++) restore_bytes.add(*p);
  add_capability(&restore_bytes, "rmcup");
  resume_bytes.length = 0;
  add_capability(&resume_bytes, "smkx");
  for (const char* p = ALTERNATE_SCROLL_ON; *p; p++) resume_bytes.add(*p);
}

}  // namespace

CursesTerminal::CursesTerminal() {
  tty_ = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty_ < 0) open_failure_ = errno;
}

CursesTerminal::~CursesTerminal() {
  leave();
  if (active_terminal == this) active_terminal = nullptr;
  if (screen_) delscreen(screen_);
  if (in_) fclose(in_);
  if (out_) fclose(out_);
  if (tty_ >= 0) close(tty_);
}

int CursesTerminal::rows() {
  winsize size{};
  if (tty_ < 0 || ioctl(tty_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

int CursesTerminal::columns() {
  winsize size{};
  if (tty_ < 0 || ioctl(tty_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void CursesTerminal::start_curses() {
  install_signal_handlers();
  std::atexit(leave_at_exit);
  errno = 0;
  int in_fd = fcntl(tty_, F_DUPFD_CLOEXEC, 0);
  int out_fd = fcntl(tty_, F_DUPFD_CLOEXEC, 0);
  if (in_fd >= 0) in_ = fdopen(in_fd, "r");
  if (out_fd >= 0) out_ = fdopen(out_fd, "w");
  if (!in_ || !out_) {
    start_failure_ = errno ? errno : ENOTTY;
    return;
  }
  // A terminal type without a terminfo entry here is most likely one that
  // follows xterm; a plain VT100 is the last resort.
  for (const char* type :
       {static_cast<const char*>(nullptr), "xterm-256color", "vt100"}) {
    screen_ = newterm(type, out_, in_);
    if (screen_) break;
  }
  if (!screen_) {
    // curses says nothing of why; its errno is that of the last terminfo
    // file it looked for. A descriptor to spare tells the likely cause.
    int spare = fcntl(tty_, F_DUPFD_CLOEXEC, 0);
    start_failure_ = spare < 0 ? errno : ENOTTY;
    if (spare >= 0) close(spare);
    return;
  }
  set_term(screen_);
  wrap_stop_handler();
  raw();  // no signal keys, no flow control: Ctrl-C, -S, -Z are keys
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  leaveok(stdscr, TRUE);
  set_escdelay(25);
  if (has_colors()) {
    start_color();
    default_colours_ = use_default_colors() == OK;
  }
  utf8_ = locale_is_utf8();
  for (int code = 0; code < 256; code++) {
    wchar_t glyph = static_cast<wchar_t>(cp850_glyphs[code]);
    if (!utf8_) glyph = code >= 0x20 && code < 0x7F ? code : L'?';
    if (utf8_ && wcwidth(glyph) != 1) glyph = L'?';
    glyphs_[code] = code == 0 ? L' ' : glyph;
  }
}

void CursesTerminal::enter() {
  if (taken_ || tty_ < 0) return;
  // The shell's modes, before curses changes them, for the signal handlers.
  tcgetattr(tty_, &shell_modes);
  if (!started_) {
    started_ = true;
    start_curses();
  }
  if (!screen_) return;
  follow_tty_size();
  erase();
  clearok(curscr, TRUE);
  refresh();  // after a leave(), this takes the screen again
  curs_set(0);
  write_all(tty_, ALTERNATE_SCROLL_ON, sizeof ALTERNATE_SCROLL_ON - 1);
  compose_signal_bytes();
  signal_tty = tty_;
  shown_.clear();
  pushback_ = -1;
  queued_at_ = queued_end_ = 0;
  resize_pending_ = true;  // the size may have changed while we were out
  taken_ = true;
  active_terminal = this;
  screen_taken = 1;
}

void CursesTerminal::leave() {
  if (!taken_) return;
  write_all(tty_, ALTERNATE_SCROLL_OFF, sizeof ALTERNATE_SCROLL_OFF - 1);
  endwin();
  screen_taken = 0;
  taken_ = false;
}

void CursesTerminal::style_of(int attribute, unsigned* attrs, int* pair) {
  Style& style = styles_[attribute];
  if (!style.known) {
    style.known = true;
    AttributeLook look = attribute_look(attribute, has_colors() ? COLORS : 0);
    int made = look.coloured ? new_pair() : 0;
    if (look.coloured && made == 0) look = attribute_look(attribute, 0);
    style.attrs = (look.blink ? A_BLINK : A_NORMAL) |
                  (look.reverse ? A_REVERSE : A_NORMAL) |
                  (look.bold ? A_BOLD : A_NORMAL);
    if (made != 0) {
      init_extended_pair(made, look.foreground, look.background);
      style.pair = made;
    }
  }
  *attrs = style.attrs;
  *pair = style.pair;
}

int CursesTerminal::new_pair() {
  if (!free_pairs_.empty()) {
    int pair = free_pairs_.back();
    free_pairs_.pop_back();
    return pair;
  }
  return next_pair_ < COLOR_PAIRS ? next_pair_++ : 0;
}

int CursesTerminal::presented_pair(int fg, int bg) {
  if (!default_colours_) {
    if (fg < 0) fg = COLOR_WHITE;
    if (bg < 0) bg = COLOR_BLACK;
  }
  uint64_t key = uint64_t{static_cast<uint32_t>(fg + 1)} << 32 |
                 static_cast<uint32_t>(bg + 1);
  auto known = presented_pairs_.find(key);
  if (known != presented_pairs_.end()) return known->second;
  int pair = presented_pairs_.size() < PRESENTED_PAIRS_MAX ? new_pair() : 0;
  if (pair == 0 && !pairs_taken_back_) {
    pairs_taken_back_ = true;
    for (const auto& entry : presented_pairs_)
      free_pairs_.push_back(entry.second);
    presented_pairs_.clear();
    pair = new_pair();
  }
  if (pair == 0 || init_extended_pair(pair, fg, bg) != OK) return 0;
  presented_pairs_[key] = pair;
  return pair;
}

void CursesTerminal::look_of(const ::Style& style, int attribute,
                             unsigned* attrs, int* pair) {
  style_of(attribute, attrs, pair);
  if (style.bold) *attrs |= A_BOLD;
  if (style.dim) *attrs |= A_DIM;
#ifdef A_ITALIC
  if (style.italic) *attrs |= A_ITALIC;
#endif
  if (style.underline) *attrs |= A_UNDERLINE;
  if (style.blink) *attrs |= A_BLINK;
  if (style.reverse) *attrs ^= A_REVERSE;
  if (!has_colors() || (style.foreground.kind == ColourKind::kDefault &&
                        style.background.kind == ColourKind::kDefault))
    return;
  // Where the cell leaves a colour to the row, it is the row's.
  int fg = -1, bg = -1;
  if (*pair != 0) extended_pair_content(*pair, &fg, &bg);
  bool bright = false;
  cell_colours(style, COLORS, &fg, &bg, &bright);
  if (bright) *attrs |= A_BOLD;
  *pair = presented_pair(fg, bg);
}

void CursesTerminal::draw_row(const FrameRow& shown, int width, int row) {
  if (shown.presented) {
    draw_presented_row(shown.presentation, width, row);
    return;
  }
  std::vector<cchar_t> line(static_cast<size_t>(width));
  int columns = std::min(COLS, width);
  const uint8_t* cell = shown.cells.data();
  for (int c = 0; c < columns; c++, cell += 2) {
    unsigned attrs;
    int pair;
    style_of(cell[1], &attrs, &pair);
    wchar_t text[2] = {glyphs_[cell[0]], 0};
    setcchar(&line[static_cast<size_t>(c)], text, static_cast<attr_t>(attrs), 0,
             &pair);
  }
  mvwadd_wchnstr(stdscr, row, 0, line.data(), columns);
}

// The characters of a presented cell as curses takes them: the character
// and its marks. Where this terminal's idea of a character's width is not
// ours, the placeholder stands in, so that the columns stay where the page
// has them; in a locale that is not UTF-8 all but ASCII is "?". Returns the
// columns the cell takes.
int CursesTerminal::cell_text(const PresentedCell& cell, bool wide,
                              wchar_t* text) const {
  wchar_t ch = static_cast<wchar_t>(cell.ch == 0 ? U' ' : cell.ch);
  int length = 0, columns = 1;
  if (!utf8_) {
    text[length++] = ch < 0x7F ? ch : L'?';
  } else if (wcwidth(ch) == (wide ? 2 : 1)) {
    text[length++] = ch;
    columns = wide ? 2 : 1;
  } else {
    wchar_t placeholder = static_cast<wchar_t>(PLACEHOLDER);
    text[length++] = wcwidth(placeholder) == 1 ? placeholder : L'?';
  }
  for (char32_t mark : cell.marks)
    if (utf8_ && mark != 0 && columns == 1 + wide &&
        wcwidth(static_cast<wchar_t>(mark)) == 0)
      text[length++] = static_cast<wchar_t>(mark);
  text[length] = 0;
  return columns;
}

// A wide character is one cchar_t that curses spreads over two columns;
// the right half in the row (ch 0) has none of its own.
void CursesTerminal::draw_presented_row(const PresentedRow& shown, int width,
                                        int row) {
  std::vector<cchar_t> line(static_cast<size_t>(width));
  int columns = std::min(COLS, width);
  int used = static_cast<int>(shown.cells.size());
  int count = 0, column = 0;
  bool covered = false;  // the cell is the right half of one drawn wide
  const PresentedCell blank{};
  for (int c = 0; c < width && column < columns; c++) {
    const PresentedCell& cell =
        c < used ? shown.cells[static_cast<size_t>(c)] : blank;
    if (covered) {
      covered = false;
      continue;
    }
    bool wide = c + 1 < used && shown.cells[static_cast<size_t>(c) + 1].ch == 0;
    wchar_t text[CELL_MARKS + 2];
    int taken = cell_text(cell, wide, text);
    if (column + taken > columns) break;
    unsigned attrs;
    int pair;
    look_of(cell.style, shown.attribute, &attrs, &pair);
    setcchar(&line[static_cast<size_t>(count++)], text,
             static_cast<attr_t>(attrs), 0, &pair);
    column += taken;
    covered = taken == 2;
  }
  mvwadd_wchnstr(stdscr, row, 0, line.data(), count);
}

void CursesTerminal::draw_changed_rows(const Frame& frame) {
  for (size_t r = 0; r < frame.rows.size() && r < static_cast<size_t>(LINES);
       r++) {
    if (shown_[r] == frame.rows[r]) continue;
    draw_row(frame.rows[r], frame.width, static_cast<int>(r));
    shown_[r] = frame.rows[r];
  }
}

void CursesTerminal::paint(const Frame& frame, bool force) {
  if (!taken_) return;
  int64_t now = monotonic_ns();
  if (!force && now - last_paint_ns_ < PAINT_INTERVAL_NS) return;
  last_paint_ns_ = now;
  painted_ = &frame;
  if (shown_.size() != frame.rows.size()) shown_.assign(frame.rows.size(), {});
  pairs_taken_back_ = false;
  draw_changed_rows(frame);
  // Rows drawn before the colour pairs were taken back may show pairs
  // that now stand for other colours.
  if (pairs_taken_back_) {
    for (FrameRow& row : shown_) row.cells.clear();
    draw_changed_rows(frame);
  }
  refresh();
}

// A new size, also during long work: the console reshapes its grid and
// calls the viewer's redraw, which knows when it may draw. The console
// paints when the height changed; we paint its frame again when it did not
// (only the width changed).
void CursesTerminal::follow_resize() {
  resize_pending_ = false;
  follow_tty_size();
  erase();
  shown_.clear();
  console_resized();
  if (shown_.empty() && painted_) paint(*painted_, true);
}

// Curses takes the size from the tty as rows() and columns() read it.
void CursesTerminal::follow_tty_size() {
  int height = rows(), width = columns();
  if (height > 0 && width > 0 && is_term_resized(height, width))
    resize_term(height, width);
}

bool CursesTerminal::input_lost() {
  pollfd poll_tty{tty_, POLLIN, 0};
  if (poll(&poll_tty, 1, 0) < 0) return false;
  return poll_tty.revents & (POLLHUP | POLLERR | POLLNVAL);
}

// A key curses has no name for comes as ESC with the rest of its escape
// sequence right behind it; a lone ESC has nothing behind it (curses waited
// for more). Swallows such a sequence, so that the key does not act as Esc.
bool CursesTerminal::skip_unknown_sequence() {
  wtimeout(stdscr, 0);
  wint_t ch = 0;
  int status = wget_wch(stdscr, &ch);
  if (status == ERR) return false;
  if (status == KEY_CODE_YES && ch == KEY_RESIZE) {
    resize_pending_ = true;
    return false;
  }
  if (status == OK && (ch == '[' || ch == 'O')) {
    // CSI: parameters and intermediates up to a final byte; SS3: one byte.
    bool csi = ch == '[';
    while (wget_wch(stdscr, &ch) == OK)
      if (!csi || (ch >= 0x40 && ch <= 0x7E)) break;
  }
  return true;
}

int CursesTerminal::read_one(bool wait) {
  if (queued_at_ < queued_end_) return queued_keys_[queued_at_++];
  for (;;) {
    if (continued) {
      continued = 0;
      resize_pending_ = true;
    }
    if (resize_pending_) follow_resize();
    wtimeout(stdscr, wait ? -1 : 0);
    wint_t ch = 0;
    int status = wget_wch(stdscr, &ch);
    if (status == KEY_CODE_YES && ch == KEY_RESIZE) {
      resize_pending_ = true;
      continue;
    }
    if (status == ERR) {
      if (!wait) return -1;
      if (input_lost()) return KEYCODE_ESC;  // the terminal is gone: stop
      continue;
    }
    if (status == OK && ch == 0x1B && skip_unknown_sequence()) continue;
    int keys[4];
    int count = keycodes_from_curses(status, ch, utf8_mode != 0, keys);
    if (count == 0) continue;
    queued_at_ = 0;
    queued_end_ = count - 1;
    std::copy(keys + 1, keys + count, queued_keys_);
    return keys[0];
  }
}

int CursesTerminal::next_key() {
  if (!taken_) return KEYCODE_ESC;
  if (pushback_ >= 0) {
    int key = pushback_;
    pushback_ = -1;
    return key;
  }
  return read_one(true);
}

bool CursesTerminal::key_ready() {
  if (!taken_) return false;
  if (pushback_ < 0) pushback_ = read_one(false);
  return pushback_ >= 0;
}

// Keys curses holds already come first; then the tty and `fd` are waited
// on together, so waiting costs nothing until one of them has something.
int CursesTerminal::wait_key(int fd, int timeout_ms) {
  if (!taken_) return KEYCODE_ESC;
  if (pushback_ >= 0) return next_key();
  int key = read_one(false);
  if (key >= 0) return key;
  pollfd ready[2] = {{tty_, POLLIN, 0}, {fd, POLLIN, 0}};
  if (poll(ready, fd >= 0 ? 2 : 1, timeout_ms) <= 0) return -1;
  if (ready[0].revents == 0) return -1;
  key = read_one(false);
  if (key >= 0) return key;
  if (ready[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return KEYCODE_ESC;
  return -1;
}

// Reads the description of the terminal type without starting curses,
// which would take the screen. A type without a description is usable:
// start_curses falls back to types that have one.
bool CursesTerminal::usable() {
  if (tty_ < 0) return false;
  if (started_) return screen_ != nullptr;
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0' || tgetent(nullptr, type) != 1)
    return true;
  const char* move = tigetstr("cup");
  return move != nullptr && move != reinterpret_cast<char*>(-1);
}

void CursesTerminal::write_text(const std::string& text) {
  if (tty_ >= 0 && !taken_) write_all(tty_, text.data(), text.size());
}

void CursesTerminal::bell() {
  if (tty_ < 0) return;
  if (taken_)
    beep();
  else
    write_all(tty_, "\a", 1);
}
