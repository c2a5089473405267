// Test support.
#include "support/fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "layout/layout.h"
#include "linestore/linestore.h"
#include "state/state.h"

// Builds the surroundings a line store test runs in: a temporary directory, process-wide state and
// a viewed file. SetUp() runs first, then open() writes the file and puts its descriptor in the
// global view_fd. Row lookups and count_viewed_file() depend on that global state, so TearDown()
// resets it between tests.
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
  // `text` must not exceed LINE_WIDTH: the subtraction is unsigned and would wrap to a huge count.
  return text + std::string(LINE_WIDTH - text.size(), ' ');
}

std::string numbered_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; i++) text += std::to_string(i) + "\n";
  return text;
}

std::string shown(const std::string& text) {
  std::string out;
  // Unsigned, so that 0x80 and up compare as 128 to 255 and print as two hex digits: a newline
  // gives \x0a, byte 0xFF gives \xff.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

void StoreTest::SetUp() { setup_shared_state(&terminal_, buffers_); }

void StoreTest::TearDown() {
  global_table.set_limit(SIZE_MAX);
  set_anchor_min_bytes(-1);
  if (view_fd >= 0) close(view_fd);
  view_fd = -1;
  // terminal_ dies with the test object, so the global pointer to it must go first.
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

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

std::string StoreTest::row_text(int64_t line) {
  const unsigned char* r = lookup_line(line);
  std::string text(reinterpret_cast<const char*>(r), row_length(r));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> StoreTest::row_texts() {
  std::vector<std::string> found;
  for (int64_t line = 0;; line++) {
    std::string text = row_text(line);
    // Checked after the lookup, because last_line may change as lines are laid out; the text
    // fetched past the end is dropped.
    if (line > last_line) break;
    found.push_back(text);
  }
  return found;
}

ScanState count_viewed_file(
    int threads, const std::function<void(int64_t, int64_t)>& record) {
  ScanState state;
  int64_t blocks = 0;
  BlockSink keep = [&](int64_t line, int64_t offset) {
    record(line, offset);
    // `blocks` outlives each FileCount, so stops fall at blocks 97, 194 and so on across restarts.
    return ++blocks % 97 != 0;
  };
  for (;;) {
    FileCount count(view_fd, state, threads);
    ChunkResult result;
    while ((result = count.next(&state, keep)) == ChunkResult::scanned) {
    }
    if (result == ChunkResult::stopped) {
      EXPECT_EQ(0, state.column);
      continue;
    }
    // A count that read something is followed by another from `state`; only one that finds nothing
    // more ends the loop.
    if (count.read_nothing()) return state;
  }
}
