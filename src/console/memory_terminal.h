// An in-memory terminal for tests: scripted keys in, a copy of the last
// painted frame out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.h"

// Thrown when a test's key script runs dry, so a test that waits for a key
// it never scripted fails instead of hanging.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("key script exhausted") {}
};

class MemoryTerminal : public Terminal {
 public:
  MemoryTerminal(int rows = 25, int columns = 80)
      : rows_(rows), columns_(columns) {}

  // Queues keys: one KeyCode each, read by blocking reads only; the
  // loader's poll does not see them, as if typed after the work was done.
  void push_key(int key) { script_.push_back({key, 0, false, 0}); }
  // Queues a key typed ahead: a poll during work sees it waiting, after
  // `late` polls that do not see it yet (a key typed while work goes on).
  void push_typeahead(int key, int late = 0) {
    script_.push_back({key, 0, true, late});
  }
  void push_keys(std::initializer_list<int> keys) {
    for (int k : keys) push_key(k);
  }
  // Queues each character of `text` as its KeyCode (Enter as 0x1C0D).
  void type(const std::string& text);
  // Queues a change of height (and of width, when `columns` is not 0),
  // taken when the script reaches it.
  void push_resize(int rows, int columns = 0) {
    script_.push_back({0, rows, false, 0, nullptr, columns});
  }
  size_t keys_left() const { return script_.size(); }

  int rows() override { return rows_; }
  int columns() override { return columns_; }
  void enter() override { entered_++; }
  void leave() override { left_++; }
  void bell() override { bells_++; }
  void write_text(const std::string& text) override { written_ += text; }
  void paint(const Frame& frame, bool force) override;
  int next_key() override;
  bool key_ready() override;
  // A wait for a key or input answers -1 when the script reaches a tick, as
  // when the input became readable first; a blocking read passes over
  // ticks, running their actions: something that happened between keys.
  int wait_key(int fd, int timeout_ms) override;
  // Queues a tick; `action` runs when the wait reaches it, before the wait
  // answers: it may change the input, or look at the screen then painted.
  void push_tick(std::function<void()> action = nullptr) {
    script_.push_back({KEY_TICK, 0, false, 0, std::move(action)});
  }

  // What the user sees: the character bytes of `row` as last painted, one
  // per column (80 before any paint); zero bytes for a row the last paint
  // did not hold.
  std::string row_text(int row) const;
  // Character byte of a painted cell; 0 outside the painted grid.
  int painted_char(int col, int row) const;
  // Row `row` of the live grid, painted or not: for tests of the console
  // operations and of drawing code called without a key read.
  static std::string live_row_text(int row);
  // The presented cells of a painted row as UTF-8, each character with its
  // marks (the right half of a wide character adds nothing), without the
  // blank rest of the row; "" when the row was painted from its bytes.
  std::string presented_text(int row) const;
  // The presented cell at column `col` of a painted row; nullptr when the
  // row was painted from its bytes or the cell is in its blank rest.
  const PresentedCell* presented_cell(int col, int row) const;
  // presented_text of row `row` of the live grid, painted or not.
  static std::string live_presented_text(int row);
  // The painted status row at each blocking key read, oldest first.
  const std::vector<std::string>& status_history() const { return status_; }
  // Every distinct status text painted, including during long work.
  const std::vector<std::string>& painted_status() const { return painted_; }

  int entered_ = 0;
  int left_ = 0;
  int bells_ = 0;
  std::string written_;  // what write_text wrote on the user's screen

 private:
  static constexpr int KEY_TICK = -1;
  struct Step {
    int key;          // KEY_TICK: no key, the wait ended otherwise
    int resize_rows;  // not 0: a resize instead of a key
    bool typed_ahead;
    int late;  // polls still to pass before a typed-ahead key shows
    std::function<void()> action = nullptr;  // a tick's
    int resize_columns = 0;                  // a resize's new width, if any
  };
  void take_resizes();

  int rows_;
  int columns_;
  // The painted row `row`; nullptr outside the last frame painted.
  const FrameRow* painted_row(int row) const;

  Frame frame_;  // the last frame painted
  std::deque<Step> script_;
  std::vector<std::string> status_;
  std::vector<std::string> painted_;
};
