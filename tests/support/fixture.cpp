// Test support.
#include "support/fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "linestore/linestore.h"
#include "state/state.h"

void setup_shared_state(MemoryTerminal* terminal, int buffers) {
  static std::vector<GlobalEntry> globals(GLOBAL_ENTRIES);
  static std::vector<LocalEntry> locals(1000);
  static std::vector<unsigned char> disk(DISK_BUFFER_BYTES);
  static std::vector<unsigned char> saved(200 * 160);
  static std::vector<std::vector<unsigned char>> storage(
      1000, std::vector<unsigned char>(BUFFER_BYTES));
  global_table = globals.data();
  local_table = locals.data();
  disk_buffer = disk.data();
  save_screen = saved.data();
  max_buffers = buffers;
  buffer_count = buffers;
  for (int i = 0; i < buffers; i++) local_table[i] = {storage[i].data(), -1, 0};
  text_attr = 7;
  status_attr = 0x70;
  ignore_case = 1;
  latin1_mode = 0;
  step_lines = 10;
  set_terminal(terminal);
  screen_rows = display_rows();
  status_row = page_rows = screen_rows - 1;
  set_terminal(terminal);  // size the grid in the attributes just set
  view_fd = -1;
  reset_line_store();
}

TempDir::TempDir() {
  char pattern[] = "/tmp/ferl-test-XXXXXX";
  path_ = mkdtemp(pattern);
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

std::string TempDir::write(const std::string& name,
                           const std::string& bytes) const {
  std::string full = path_ + "/" + name;
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << bytes;
  return full;
}

std::string padded(const std::string& text) {
  return text + std::string(LINE_WIDTH - text.size(), ' ');
}

std::string numbered_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; i++) text += std::to_string(i) + "\n";
  return text;
}

void StoreTest::SetUp() { setup_shared_state(&terminal_, buffers_); }

void StoreTest::TearDown() {
  if (view_fd >= 0) close(view_fd);
  view_fd = -1;
  set_terminal(nullptr);
}

void StoreTest::open(const std::string& bytes, const std::string& name) {
  if (view_fd >= 0) close(view_fd);
  path_ = dir_.write(name, bytes);
  view_fd = ::open(path_.c_str(), O_RDONLY);
  reset_line_store();
}

std::string StoreTest::row(const unsigned char* r) {
  return std::string(reinterpret_cast<const char*>(r), LINE_WIDTH);
}
