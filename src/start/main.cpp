// The ferl binary: the real terminal behind the console, then the entry.
#include <clocale>
#include <cstdio>
#include <new>

#include "console/curses_terminal.h"
#include "start/start.h"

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
  return status;
}
