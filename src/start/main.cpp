// The ferl binary: the real terminal behind the console, then the entry.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>

#include "console/curses_terminal.h"
#include "start/start.h"

namespace {

// What kept the terminal from being had, told after the run: a tty that
// could not be opened for want of descriptors (ferl_main has told that it
// found no terminal), or curses that could not start on it (the run then
// saw only an Esc). True when the run failed for it.
bool told_terminal_failure(const CursesTerminal& terminal, int status) {
  int open = terminal.open_failure();
  if (status != 0 && (open == EMFILE || open == ENFILE)) {
    std::fprintf(stderr, "ferl: cannot open /dev/tty: %s\n",
                 std::strerror(open));
    return true;
  }
  int start = terminal.start_failure();
  if (start == 0) return false;
  std::fprintf(stderr, "ferl: cannot start the terminal: %s\n",
               std::strerror(start));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CursesTerminal terminal;
  set_terminal(&terminal);
  int status;
  try {
    status = ferl_main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Where no viewing could catch it: the terminal first, then the word.
    set_terminal(nullptr);
    terminal.leave();
    std::fputs("ferl: out of memory\n", stderr);
    return 2;
  }
  set_terminal(nullptr);
  if (told_terminal_failure(terminal, status) && status == 0) status = 1;
  return status;
}
