// The copy of a pipe: how far ahead of the view it is filled, and what
// happens when the temporary file cannot take more.
#include "input/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "state/state.h"
#include "support/endless_writer.h"
#include "support/fixture.h"

namespace {

// Takes arrivals as the viewer's idle loop does, waiting for the pipe each
// time, until the copy waits for the view. A round may take no more than
// the pipe holds, as little as the writer got written on a busy machine,
// so the rounds are bounded by time (a minute) and by the bytes held (a
// MB past the read-ahead from `from`, more than any check allows), not by
// their number.
void take_while_idle(int view, int64_t from = 0) {
  int64_t give_up = monotonic_ns() + 60'000'000'000;
  int64_t most = from + INPUT_READ_AHEAD_BYTES + (1 << 20);
  while (monotonic_ns() < give_up && input_length(view) < most) {
    int pipe = input_pending(view);
    if (pipe < 0) return;
    pollfd ready{pipe, POLLIN, 0};
    poll(&ready, 1, 1000);
    input_take_arrivals(view, 256 << 10);
  }
}

// An endless writer fills the copy no further than the read-ahead while
// the view reads nothing; a read at the end of the copy then reads on.
TEST(Spool, EndlessPipeIsCopiedOnlyAheadOfTheView) {
  EndlessWriter writer;
  int view = input_attach(writer.read_end());
  ASSERT_TRUE(input_is_spooled(view));
  take_while_idle(view);  // too much unless the copy is held back
  int64_t held = input_length(view);
  EXPECT_GE(held, INPUT_READ_AHEAD_BYTES);
  EXPECT_LE(held, INPUT_READ_AHEAD_BYTES + (64 << 10));
  EXPECT_EQ(-1, input_pending(view));
  EXPECT_TRUE(input_copying(view));
  // The view reads what is held: the copy may run ahead of that again.
  std::string bytes(1 << 20, '\0');
  ASSERT_GT(input_read_at(view, bytes.data(), bytes.size(), held, 1), 0);
  EXPECT_GT(input_length(view), held);
  int64_t read_to = input_length(view);
  take_while_idle(view, read_to);
  EXPECT_LE(input_length(view), read_to + INPUT_READ_AHEAD_BYTES + (64 << 10));
  input_stop(view);
  EXPECT_FALSE(input_copying(view));
  input_detach(view);
}

// A read in parts gives only bytes that run on from its offset: a part
// that came back short (the file ended or shrank under it) is the last
// one taken, and what later parts read lies beyond a gap and is dropped.
TEST(ReadInParts, JoinedLengthStopsAtTheFirstShortPart) {
  const struct {
    const char* what;
    std::vector<ssize_t> got;
    std::vector<size_t> wanted;
    ssize_t joined;
  } cases[] = {
      {"all whole", {4, 4, 2}, {4, 4, 2}, 10},
      {"the last short", {4, 4, 1}, {4, 4, 2}, 9},
      {"a middle part short, later ones whole", {4, 3, 4}, {4, 4, 4}, 7},
      {"a middle part empty, later ones whole", {4, 0, 4}, {4, 4, 4}, 4},
      {"the first short", {2, 4, 4}, {4, 4, 4}, 2},
      {"the first empty", {0, 4, 4}, {4, 4, 4}, 0},
      {"the first failed", {-1, 4, 4}, {4, 4, 4}, -1},
      {"a later one failed", {4, -1, 4}, {4, 4, 4}, 4},
      {"one part", {3}, {3}, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.joined,
              input_joined_length(c.got.data(), c.wanted.data(), c.got.size()))
        << c.what;
}

// A mapping gives the bytes a read would: from an offset anywhere in a
// page, up to the end of the file; nothing at or past the end.
TEST(MappedBytes, GiveWhatAReadGives) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 3 * 4096 + 10; i++) bytes += static_cast<char>(i % 251);
  int fd = ::open(dir.write("map.bin", bytes).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const struct {
    int64_t offset;
    size_t count;
    size_t got;  // 0: nothing mapped
  } cases[] = {
      {0, bytes.size(), bytes.size()},
      {4096 + 7, 100, 100},
      {4095, 2, 2},
      {5000, 1 << 20, bytes.size() - 5000},
      {static_cast<int64_t>(bytes.size()) - 1, 10, 1},
      {static_cast<int64_t>(bytes.size()), 10, 0},
      {1 << 20, 10, 0},
  };
  for (const auto& c : cases) {
    MappedBytes view;
    ASSERT_EQ(c.got > 0, input_map(fd, c.offset, c.count, &view)) << c.offset;
    EXPECT_EQ(c.got, view.count) << c.offset;
    if (c.got > 0) {
      EXPECT_EQ(
          bytes.substr(static_cast<size_t>(c.offset), c.got),
          std::string(reinterpret_cast<const char*>(view.bytes), view.count))
          << c.offset;
    }
    input_unmap(&view);
    EXPECT_EQ(nullptr, view.base);
  }
  ::close(fd);
}

// A file that shrinks under its mapping reads as zeros past its new end,
// where the process would otherwise die of SIGBUS; a SIGBUS elsewhere
// still ends it.
TEST(MappedBytes, FileShrunkUnderTheMappingReadsAsZeros) {
  TempDir dir;
  std::string path = dir.write("shrink.txt", std::string(4 * 4096, 'x'));
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  MappedBytes view;
  ASSERT_TRUE(input_map(fd, 10, 4 * 4096 - 10, &view));
  ASSERT_EQ(0, ftruncate(fd, 100));
  std::string seen(reinterpret_cast<const char*>(view.bytes), view.count);
  EXPECT_EQ(std::string(90, 'x') + std::string(view.count - 90, '\0'), seen);
  input_unmap(&view);
  void* raw = mmap(nullptr, 4 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(MAP_FAILED, raw);
  EXPECT_DEATH(
      {
        (void)*static_cast<volatile const char*>(static_cast<const char*>(raw) +
                                                 3 * 4096);
      },
      "");
  munmap(raw, 4 * 4096);
  ::close(fd);
}

}  // namespace
