// The real terminal: ncursesw on the controlling tty.
#pragma once

#include "console/console.h"

// Opens /dev/tty and reads its size; takes the screen only on enter().
class CursesTerminal : public Terminal {
 public:
  CursesTerminal();
  ~CursesTerminal() override;
  int rows() override;
  int columns() override;
  void enter() override;
  void leave() override;
  void paint(const uint8_t* cells, int rows, bool force) override;
  int next_key() override;
  bool key_ready() override;
  void bell() override;

 private:
  int tty_ = -1;
};
