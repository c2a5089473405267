// In-memory terminal.
#include "console/memory_terminal.h"

#include "state/state.h"

void MemoryTerminal::type(const std::string& text) {
  for (unsigned char c : text) push_key(c == '\n' ? KEYCODE_ENTER : c);
}

void MemoryTerminal::paint(const uint8_t*, int, bool) {
  std::string status = row_text(status_row);
  if (painted_.empty() || painted_.back() != status) painted_.push_back(status);
}

void MemoryTerminal::take_resizes() {
  while (!script_.empty() && script_.front().resize_rows != 0) {
    rows_ = script_.front().resize_rows;
    script_.pop_front();
    console_resized();
  }
}

int MemoryTerminal::next_key() {
  take_resizes();
  status_.push_back(row_text(status_row));
  if (script_.empty()) throw ScriptExhausted();
  int key = script_.front().key;
  script_.pop_front();
  return key;
}

bool MemoryTerminal::key_ready() {
  take_resizes();
  if (script_.empty() || !script_.front().typed_ahead) return false;
  if (script_.front().late > 0) {
    script_.front().late--;
    return false;
  }
  return true;
}

std::string MemoryTerminal::row_text(int row) {
  std::string text;
  for (int c = 0; c < LINE_WIDTH; c++)
    text += static_cast<char>(cell_char(c, row));
  return text;
}
