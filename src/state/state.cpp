// The shared state, with the values it has before start-up sets it.
#include "state/state.h"

#include <time.h>

// The three agree: 25 rows put the status row at 24, counted from 0, below 24 text rows.
int32_t screen_rows = 25;
int32_t status_row = 24;
int32_t page_rows = 24;
int32_t row_width = LINE_WIDTH;
int32_t row_utf8 = 0;
int32_t row_colour = 0;
// Equals row_width only while both layout flags are 0; cells would need 4 * 80 + 256 = 576.
int32_t row_bytes = LINE_WIDTH;
int32_t chop_mode = 0;
int64_t chop_shift = 0;
int32_t text_attr = -1;
int32_t status_attr = 0x70;
int32_t ignore_case = 1;
int32_t latin1_mode = 0;
int32_t utf8_mode = 0;
int32_t colour_mode = 1;
int32_t decompress_mode = 1;
int32_t quit_if_fits = 0;
int32_t keep_page = 0;
int32_t step_lines = 10;
int32_t max_buffers = 50;
int32_t buffer_count = 0;
unsigned char* disk_buffer = nullptr;
unsigned char* save_screen = nullptr;

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened first, since a 32-bit product would overflow from 3 seconds on.
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::string lowered_name(const char* name) {
  std::string text(name);
  // Folds ASCII letters only, whatever the locale, so UTF-8 multibyte characters stay intact.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
