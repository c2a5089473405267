// Test support: a pipe whose writer never stops.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

// A thread that fills a pipe with lines until the read end is closed (the
// object going away closes it).
class EndlessWriter {
 public:
  EndlessWriter() {
    previous_ = signal(SIGPIPE, SIG_IGN);
    if (pipe(ends_) != 0) return;
    writer_ = std::thread([this] {
      std::string lines;
      while (lines.size() < 4096) lines += "a log line\n";
      while (write(ends_[1], lines.data(), lines.size()) > 0) {
      }
    });
  }
  ~EndlessWriter() {
    close(ends_[0]);
    if (writer_.joinable()) writer_.join();
    close(ends_[1]);
    signal(SIGPIPE, previous_);
  }
  EndlessWriter(const EndlessWriter&) = delete;
  EndlessWriter& operator=(const EndlessWriter&) = delete;
  int read_end() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
  std::thread writer_;
  sighandler_t previous_;
};
