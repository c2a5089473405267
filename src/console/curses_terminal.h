// The real terminal: ncursesw on the controlling terminal, /dev/tty.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "console/console.h"

struct screen;

// Opens /dev/tty and reads its size; curses starts, and the screen is taken,
// only on the first enter(). Only one instance at a time: signal handlers
// restore the terminal through it.
class CursesTerminal : public Terminal {
 public:
  CursesTerminal();
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  int rows() override;
  int columns() override;
  void enter() override;
  void leave() override;
  void paint(const uint8_t* cells, int rows, bool force) override;
  int next_key() override;
  bool key_ready() override;
  void bell() override;
  bool usable() override;

 private:
  struct Style {
    bool known = false;
    unsigned attrs = 0;  // curses attributes
    short pair = 0;      // colour pair; 0 is the terminal's own colours
  };
  void start_curses();  // newterm on the tty; screen_ stays null on failure
  void follow_resize();
  void follow_tty_size();
  // Reads one key: blocking, or not (then -1 when none is waiting).
  int read_one(bool wait);
  bool skip_unknown_sequence();  // after ESC: true when it began a sequence
  bool input_lost();             // the tty hung up: no key will ever come
  void draw_row(const uint8_t* cells, int row);
  // Curses look of a cell attribute; allocates its colour pair once.
  void style_of(int attribute, unsigned* attrs, short* pair);

  int tty_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  screen* screen_ = nullptr;
  bool started_ = false;  // newterm tried
  bool taken_ = false;    // between enter() and leave()
  bool resize_pending_ = false;
  int pushback_ = -1;         // a key seen by key_ready, for next_key
  wchar_t glyphs_[256] = {};  // what each display code is drawn as
  Style styles_[256];
  short next_pair_ = 1;
  std::vector<uint8_t> shown_;  // the grid as last drawn, row by row
  std::vector<bool> shown_valid_;
  const uint8_t* painted_cells_ = nullptr;  // the grid of the last paint
  int painted_rows_ = 0;
  timespec last_paint_{};
};
