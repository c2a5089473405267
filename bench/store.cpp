// Shared state and viewer actions for the benchmarks.
#include "store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "console/console.h"
#include "input/input.h"
#include "linestore/linestore.h"
#include "start/start.h"
#include "state/state.h"
#include "viewer/viewer.h"

void setup_bench_state(Terminal* terminal, int buffers) {
  setup_shared_state(terminal, buffers);
}

int open_view(const std::string& path) {
  // Close-on-exec keeps the descriptor out of the child that prefilter_peak_kb execs, which opens
  // the path itself.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void start_viewing(int fd, const std::string& path) {
  view_fd = fd;
  viewing.name = path.c_str();
  viewing.file_length = input_length(fd);
  // A path longer than the field is cut to fit, still null-terminated.
  std::snprintf(viewing.display_name, sizeof viewing.display_name, "%s",
                path.c_str());
  viewing.top_line = 0;
  viewing.count_prefix = 0;
  viewing.quit_code = 0;
  reset_line_store();
}

// Leaves the line store alone, so only a start_viewing beforehand makes the end unknown again.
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
  // For "VmHWM:  1234 kB", atol starts after the six-character label, skips the blanks and stops
  // at " kB", giving 1234.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
