// Placeholder backend: size only.
#include "console/curses_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

CursesTerminal::CursesTerminal() { tty_ = open("/dev/tty", O_RDWR); }
CursesTerminal::~CursesTerminal() {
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
void CursesTerminal::enter() {}
void CursesTerminal::leave() {}
void CursesTerminal::paint(const uint8_t*, int, bool) {}
int CursesTerminal::next_key() { return KEYCODE_ESC; }
bool CursesTerminal::key_ready() { return false; }
void CursesTerminal::bell() {}
