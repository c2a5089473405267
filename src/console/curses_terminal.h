// The real terminal: ncursesw on the controlling terminal, /dev/tty.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>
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
  void paint(const Frame& frame, bool force) override;
  int next_key() override;
  bool key_ready() override;
  int wait_key(int fd, int timeout_ms) override;
  void bell() override;
  void write_text(const std::string& text) override;
  bool usable() override;
  // Why /dev/tty could not be opened (an errno; 0 when it was).
  int open_failure() const { return open_failure_; }
  // Why curses could not start on the tty, so that the screen was never
  // taken (an errno, or ENOTTY when curses gave no reason); 0 when it did.
  int start_failure() const { return start_failure_; }

 private:
  struct Style {
    bool known = false;
    unsigned attrs = 0;  // curses attributes
    int pair = 0;        // colour pair; 0 is the terminal's own colours
  };
  void start_curses();  // newterm on the tty; screen_ stays null on failure
  void follow_resize();
  void follow_tty_size();
  // Reads one key: blocking, or not (then -1 when none is waiting).
  int read_one(bool wait);
  bool skip_unknown_sequence();  // after ESC: true when it began a sequence
  bool input_lost();             // the tty hung up: no key will ever come
  // Draws the rows that changed since they were last drawn.
  void draw_changed_rows(const Frame& frame);
  void draw_row(const FrameRow& shown, int width, int row);
  void draw_presented_row(const PresentedRow& shown, int width, int row);
  // Curses look of a cell attribute; allocates its colour pair once.
  void style_of(int attribute, unsigned* attrs, int* pair);
  // Curses look of a presented cell on a row of `attribute`.
  void look_of(const ::Style& style, int attribute, unsigned* attrs, int* pair);
  // The characters of a presented cell; returns the columns it takes.
  int cell_text(const PresentedCell& cell, bool wide, wchar_t* text) const;
  // A colour pair not in use; 0 when the pair table is full.
  int new_pair();
  // The pair of foreground `fg` and background `bg` (-1: the terminal's
  // own) for presented cells, made on first use. When the table is full,
  // the pairs of presented cells are taken back once per paint (the paint
  // then draws every row again); after that, 0.
  int presented_pair(int fg, int bg);

  int tty_ = -1;
  int open_failure_ = 0;
  int start_failure_ = 0;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  screen* screen_ = nullptr;
  bool started_ = false;  // newterm tried
  bool taken_ = false;    // between enter() and leave()
  bool resize_pending_ = false;
  int pushback_ = -1;         // a key seen by key_ready, for next_key
  wchar_t glyphs_[256] = {};  // what each display code is drawn as
  Style styles_[256];
  int next_pair_ = 1;
  bool utf8_ = false;             // the locale writes UTF-8
  bool default_colours_ = false;  // colour -1 is the terminal's own
  std::vector<int> free_pairs_;   // pairs taken back from presented cells
  std::unordered_map<uint64_t, int> presented_pairs_;  // colours to pair
  bool pairs_taken_back_ = false;                      // in this paint
  // The rows as last drawn; a row without cells is to be drawn again.
  std::vector<FrameRow> shown_;
  int queued_keys_[4] = {};  // the rest of a character's UTF-8 bytes
  int queued_at_ = 0, queued_end_ = 0;
  const Frame* painted_ = nullptr;  // the frame of the last paint
  int64_t last_paint_ns_ = 0;       // monotonic_ns() of the last paint
};
