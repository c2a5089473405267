// Test support: the shared state as start-up leaves it, an in-memory
// terminal, and temporary files to view.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/memory_terminal.h"
#include "layout/scan.h"
#include "start/start.h"

// A directory removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes `bytes` to `name` inside the directory; returns the full path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// `text` filled with spaces to a whole row of 80.
std::string padded(const std::string& text);

// Lines "1\n", "2\n", ... "n\n": each line carries its own number.
std::string numbered_lines(int n);

// The viewed file counted by FileCount on `threads` threads from its start,
// as the line store counts it: each block start is handed to `record`, and
// at every 97th the count stops and a new one goes on from that block (a
// stop leaves column 0), as when a search stops to lay a block out. The
// state at the end of the file.
ScanState count_viewed_file(
    int threads, const std::function<void(int64_t, int64_t)>& record);

// `n` copies of `s`.
std::string repeat(const std::string& s, int n);

// Printable form of a text or line holding control bytes or bytes >= 0x80:
// those as \xHH.
std::string shown(const std::string& text);

// A test with shared state, a terminal and a temporary directory; open()
// makes a file the viewed one, with a fresh line store.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes `bytes` to a file, opens it as view_fd, resets the line store.
  void open(const std::string& bytes, const std::string& name = "view.txt");
  // The 80 bytes of a row as a string.
  static std::string row(const unsigned char* r);
  // The bytes of display line `line` as laid out (its row_length of
  // them, spaces at the end cut).
  static std::string row_text(int64_t line);
  // row_text of every display line of the viewed file.
  static std::vector<std::string> row_texts();
  // Buffers to allocate; set before SetUp runs (in a constructor).
  int buffers_ = 50;
  MemoryTerminal terminal_;
  TempDir dir_;
  std::string path_;
};
