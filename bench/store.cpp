// Shared state and viewer actions for the benchmarks.
#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "console/console.h"
#include "linestore/input.h"
#include "linestore/linestore.h"
#include "state/state.h"
#include "viewer/viewer.h"

namespace {

template <typename T>
T* allocate(size_t count) {
  void* block = std::malloc(sizeof(T) * count);
  if (!block) {
    std::fputs("ferl_bench: out of memory\n", stderr);
    std::exit(2);
  }
  return static_cast<T*>(block);
}

}  // namespace

void setup_bench_state(Terminal* terminal, int buffers) {
  set_terminal(terminal);
  screen_rows = display_rows();
  status_row = page_rows = screen_rows - 1;
  global_table = allocate<GlobalEntry>(GLOBAL_ENTRIES);
  local_table = allocate<LocalEntry>(static_cast<size_t>(buffers));
  disk_buffer = allocate<unsigned char>(DISK_BUFFER_BYTES);
  save_screen = allocate<unsigned char>(static_cast<size_t>(screen_rows) * 160);
  max_buffers = buffer_count = buffers;
  for (int i = 0; i < buffers; i++)
    local_table[i] = {allocate<unsigned char>(BUFFER_BYTES), -1, 0};
  text_attr = 7;
  status_attr = derive_status_attr(text_attr);
  ignore_case = 1;
  latin1_mode = 0;
  step_lines = 10;
  set_terminal(terminal);  // size the grid in the attributes just set
  reset_line_store();
}

int open_view(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void start_viewing(int fd, const std::string& path) {
  view_fd = fd;
  viewing.name = path.c_str();
  viewing.file_length = input_length(fd);
  std::snprintf(viewing.display_name, sizeof viewing.display_name, "%s",
                path.c_str());
  viewing.top_line = 0;
  viewing.count_prefix = 0;
  viewing.quit_code = 0;
  reset_line_store();
}

void draw_first_page() {
  viewing.top_line = 0;
  draw_page(viewing.top_line);
  draw_status_line();
}

void press_end() {
  viewing.top_line = 0;
  viewing.count_prefix = 0;
  dispatch_key(KEY_END);
  draw_page(viewing.top_line);
  draw_status_line();
}

long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
