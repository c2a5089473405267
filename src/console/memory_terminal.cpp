// In-memory terminal.
#include "console/memory_terminal.h"

#include "state/state.h"

// Replays a queue of scripted steps as keyboard input and keeps a copy of the last painted frame
// to look at. Each read or poll first applies the resizes at the front of the queue, so a key is
// handed out under the size scripted before it. The painted readers use the frame copy and the
// live ones the console's grid, so the two can differ until the next paint.
void MemoryTerminal::type(const std::string& text) {
  // Unsigned, because a byte 0xFF taken as a signed char would be -1, which is KEY_TICK.
  for (unsigned char c : text) push_key(c == '\n' ? KEYCODE_ENTER : c);
}

// Every paint is taken, forced or not: the copy is what a terminal that
// never skips would show.
void MemoryTerminal::paint(const Frame& frame, bool) {
  frame_ = frame;
  std::string status = row_text(status_row);
  // Only a repeat of the latest text is dropped: paints of A, A, B, A leave A, B, A.
  if (painted_.empty() || painted_.back() != status) painted_.push_back(status);
}

void MemoryTerminal::take_resizes() {
  while (!script_.empty() && script_.front().resize_rows != 0) {
    rows_ = script_.front().resize_rows;
    if (script_.front().resize_columns > 0)
      columns_ = script_.front().resize_columns;
    script_.pop_front();
    console_resized();
  }
}

int MemoryTerminal::next_key() {
  take_resizes();
  while (!script_.empty() && script_.front().key == KEY_TICK) {
    // Moved out and popped before it runs, so the action may itself queue steps.
    std::function<void()> action = std::move(script_.front().action);
    script_.pop_front();
    if (action) action();
    // A resize step has key 0, so one left here would be returned as a key.
    take_resizes();
  }
  // Recorded before the script is checked, so a read that throws leaves its entry too.
  status_.push_back(row_text(status_row));
  if (script_.empty()) throw ScriptExhausted();
  int key = script_.front().key;
  script_.pop_front();
  return key;
}

int MemoryTerminal::wait_key(int, int) {
  take_resizes();
  if (!script_.empty() && script_.front().key == KEY_TICK) {
    std::function<void()> action = std::move(script_.front().action);
    script_.pop_front();
    if (action) action();
    return -1;
  }
  return next_key();
}

bool MemoryTerminal::key_ready() {
  take_resizes();
  if (script_.empty() || !script_.front().typed_ahead) return false;
  // With `late` 2, two polls answer false and the third true; the key stays queued until a read
  // takes it.
  if (script_.front().late > 0) {
    script_.front().late--;
    return false;
  }
  return true;
}

const FrameRow* MemoryTerminal::painted_row(int row) const {
  if (row < 0 || row >= static_cast<int>(frame_.rows.size())) return nullptr;
  return &frame_.rows[static_cast<size_t>(row)];
}

int MemoryTerminal::painted_char(int col, int row) const {
  const FrameRow* shown = painted_row(row);
  if (!shown || col < 0 || col >= frame_.width) return 0;
  // A column takes two bytes, character first: column 3 is read at index 6.
  return shown->cells[static_cast<size_t>(col) * 2];
}

std::string MemoryTerminal::row_text(int row) const {
  std::string text;
  int width = frame_.width > 0 ? frame_.width : LINE_WIDTH;
  for (int c = 0; c < width; c++)
    text += static_cast<char>(painted_char(c, row));
  return text;
}

std::string MemoryTerminal::live_row_text(int row) {
  std::string text;
  for (int c = 0; c < grid_width(); c++)
    text += static_cast<char>(cell_char(c, row));
  return text;
}

const PresentedCell* MemoryTerminal::presented_cell(int col, int row) const {
  const FrameRow* shown = painted_row(row);
  if (!shown || !shown->presented) return nullptr;
  const std::vector<PresentedCell>& cells = shown->presentation.cells;
  // The pointer leads into frame_, so the next paint may invalidate it.
  return col >= 0 && col < static_cast<int>(cells.size())
             ? &cells[static_cast<size_t>(col)]
             : nullptr;
}

namespace {

std::string text_of(const PresentedRow* shown) {
  std::string text;
  char bytes[4];
  if (!shown) return text;
  for (const PresentedCell& cell : shown->cells) {
    if (cell.ch != 0) text.append(bytes, utf8_encode(cell.ch, bytes));
    for (char32_t mark : cell.marks)
      if (mark != 0) text.append(bytes, utf8_encode(mark, bytes));
  }
  return text;
}

}  // namespace

std::string MemoryTerminal::presented_text(int row) const {
  const FrameRow* shown = painted_row(row);
  return shown && shown->presented ? text_of(&shown->presentation) : "";
}

std::string MemoryTerminal::live_presented_text(int row) {
  return text_of(presented_row(row));
}
