// The ferl binary: the real terminal behind the console, then the entry.
#include <clocale>

#include "console/curses_terminal.h"
#include "start/start.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CursesTerminal terminal;
  set_terminal(&terminal);
  int status = ferl_main(argc, argv);
  set_terminal(nullptr);
  return status;
}
