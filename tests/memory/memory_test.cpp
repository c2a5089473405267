// Out of memory while a file is viewed: an allocation made to fail on
// purpose, at every allocation a command makes in turn, must end that
// command with "out of memory", leave the file viewable and give the
// terminal back. A binary of its own, since it replaces the global
// operator new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/memory_terminal.h"
#include "index/index.h"
#include "linestore/linestore.h"
#include "start/start.h"
#include "state/state.h"
#include "support/fixture.h"
#include "viewer/viewer.h"

namespace {

// The allocation that fails: the `countdown`-th from the arming on, and
// while `failing` every one after it too.
std::atomic<long> countdown{0};
std::atomic<bool> persistent{false};
std::atomic<bool> failing{false};
std::atomic<bool> fired{false};

void arm(long nth, bool every_after) {
  fired = false;
  failing = false;
  persistent = every_after;
  countdown = nth;
}

void disarm() {
  countdown = 0;
  failing = false;
}

void* allocate(size_t bytes) {
  if (failing) throw std::bad_alloc();
  if (countdown.load() > 0 && countdown.fetch_sub(1) == 1) {
    fired = true;
    failing = persistent.load();
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t bytes) { return allocate(bytes); }
void* operator new[](size_t bytes) { return allocate(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

namespace {

struct Command {
  const char* what;
  std::vector<int> keys;  // the command, after which the memory is back
  bool at_start;          // the failure is armed before the viewing begins
  // The keys of the command, read as text view keys after a failure, may
  // quit the file (q of the hex view), or the file was never opened.
  bool may_quit = false;
};

// One viewing of `path`: 40 lines down, the failure armed, the command,
// then t (top) and q. The viewing must end by itself with the terminal
// given back, and, with the memory back after a single failure, t must
// show the first line again. Returns whether the failure was met.
bool view_with_failure(const std::string& path, const Command& command,
                       long nth, bool every_after) {
  MemoryTerminal terminal;
  setup_shared_state(&terminal);
  std::string seen;
  seen.reserve(LINE_WIDTH);
  const std::string where = std::string(command.what) + ", allocation " +
                            std::to_string(nth) +
                            (every_after ? " and after" : "");
  for (int i = 0; i < 40; i++) terminal.push_key('j');
  terminal.push_tick([&] {
    if (!command.at_start) arm(nth, every_after);
  });
  for (int key : command.keys) terminal.push_key(key);
  terminal.push_tick([&] { disarm(); });
  terminal.push_key('t');
  terminal.push_tick([&] { seen = terminal.row_text(0); });
  terminal.push_key('q');
  for (int i = 0; i < 4; i++) terminal.push_key(KEYCODE_ESC);
  const char* escaped = nullptr;
  if (command.at_start) arm(nth, every_after);
  try {
    view_file(path.c_str());
  } catch (const std::bad_alloc&) {
    escaped = "out of memory escaped the viewing";
  } catch (const ScriptExhausted&) {
    escaped = "the viewing did not end";
  }
  disarm();
  if (escaped) ADD_FAILURE() << where << ": " << escaped;
  bool met = fired;
  EXPECT_EQ(terminal.entered_, terminal.left_) << where;
  if (met && !every_after) {
    if (!command.may_quit) {
      EXPECT_EQ(padded("1"), seen) << where;
    }
    bool told = false;
    for (const std::string& status : terminal.status_history())
      told |= status.find(" out of memory") == 0;
    EXPECT_TRUE(told) << where;
  }
  set_terminal(nullptr);
  return met;
}

// The first count of a large file starts the worker threads: whichever
// allocation of the start fails, the count goes on with the workers it has
// (or none) or ends with the failure, and no thread is left joinable to
// end the program. Each try runs in a fresh process, whose workers are not
// started yet.
TEST(OutOfMemory, StartingTheWorkers) {
  TempDir dir;
  std::string path = dir.write("large.txt", numbered_lines(1'000'000));
  for (long nth = 1; nth <= 60; nth++) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      MemoryTerminal terminal;
      setup_shared_state(&terminal);
      view_fd = ::open(path.c_str(), O_RDONLY);
      arm(nth, false);
      int status = 0;
      try {
        lookup_line(LAST_LINE_PENDING);
        // A table that could not grow ends the count with the too-big text.
        status = last_line == 1'000'000 || table_is_full() ? 0 : 3;
      } catch (const std::bad_alloc&) {
        status = 0;  // told as out of memory by the command loop
      }
      disarm();
      ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "allocation " << nth << ": status " << status;
  }
}

TEST(OutOfMemory, EveryAllocationOfACommand) {
  TempDir dir;
  std::string path = dir.write("view.txt", numbered_lines(30000));
  {
    // A saved index for the viewings to read at their start.
    MemoryTerminal terminal;
    setup_shared_state(&terminal);
    int fd = ::open(path.c_str(), 0);
    view_fd = fd;
    lookup_line(LAST_LINE_PENDING);
    write_index(fd, path.c_str());
    view_fd = -1;
    ::close(fd);
    set_terminal(nullptr);
  }
  static const Command commands[] = {
      {"start-up", {}, true, true},
      {"End", {KEY_END}, false},
      {"far g", {'2', '9', '0', '0', '0', 'g'}, false},
      {"50%", {'5', '0', '%'}, false},
      {"search", {'/', 'z', 'z', 'z', KEY_CR}, false},
      {"search back", {'?', '1', '2', '3', KEY_CR}, false},
      {"hex view", {'x', KEY_END, 'q'}, false, true},
      {"help", {'h', KEY_CR}, false},
      {"save index", {'s'}, false},
      {"repair", {'r'}, false},
  };
  for (const Command& command : commands) {
    for (bool every_after : {false, true}) {
      long nth = 1;
      while (nth < 5000 && view_with_failure(path, command, nth, every_after))
        nth++;
      EXPECT_LT(nth, 5000) << command.what;
    }
  }
}

}  // namespace
