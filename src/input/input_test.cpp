// The copy of a pipe: how far ahead of the view it is filled, and what
// happens when the temporary file cannot take more.
#include "input/input.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "support/endless_writer.h"

namespace {

// Takes arrivals as the viewer's idle loop does, `rounds` times at most,
// waiting for the pipe each time; stops once the copy waits for the view.
void take_while_idle(int view, int rounds) {
  for (int i = 0; i < rounds; i++) {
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
  take_while_idle(view, 64);  // 16 MB unless the copy is held back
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
  take_while_idle(view, 64);
  EXPECT_LE(input_length(view), read_to + INPUT_READ_AHEAD_BYTES + (64 << 10));
  input_stop(view);
  EXPECT_FALSE(input_copying(view));
  input_detach(view);
}

}  // namespace
