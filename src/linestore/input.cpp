// Viewed input: plain descriptors, and pipes copied into a temporary file.
#include "linestore/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linestore/linestore.h"

namespace {

struct Spool {
  int pipe = -1;        // the descriptor being copied
  int file = -1;        // the copy; what the viewer reads
  int64_t arrived = 0;  // bytes copied so far
  bool ended = false;   // the pipe has no more to give
};
Spool spool;
unsigned char pull_buffer[65536];

int unnamed_temp_file() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
#ifdef O_TMPFILE
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = std::string(dir) + "/ferl-pipe-XXXXXX";
  fd = mkstemp(path.data());
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// Copies one read's worth of the pipe; waits until something arrives.
// While it waits, the keyboard is polled as a load polls it. A Ctrl-Z then
// also ends the copying: the viewing starts over with what has arrived, so
// a pipe that pauses or never ends cannot hold the viewer. A signal (a
// resize, a stop) only interrupts the wait: a read then would block on a
// pipe, and would end a FIFO that has had no writer yet.
void pull() {
  pollfd ready{spool.pipe, POLLIN, 0};
  for (;;) {
    int polled = poll(&ready, 1, 50);
    if (polled > 0 || (polled < 0 && errno != EINTR)) break;
    try {
      poll_for_abort();
    } catch (const LoadAbort&) {
      spool.ended = true;
      throw;
    }
  }
  ssize_t got;
  do {
    got = ::read(spool.pipe, pull_buffer, sizeof pull_buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    spool.ended = true;
    return;
  }
  ssize_t put = pwrite(spool.file, pull_buffer, got, spool.arrived);
  if (put != got) {  // the disk is full: what did not fit is lost
    spool.ended = true;
    if (put > 0) spool.arrived += put;
    return;
  }
  spool.arrived += got;
}

bool spooled(int fd) { return fd >= 0 && fd == spool.file; }

}  // namespace

int input_attach(int fd) {
  if (lseek(fd, 0, SEEK_CUR) >= 0) return fd;
  int file = unnamed_temp_file();
  if (file < 0) return -1;
  spool = Spool{fd, file, 0, false};
  return file;
}

void input_detach(int view) {
  if (!spooled(view)) return;
  close(spool.file);
  spool = Spool{};
}

bool input_is_spooled(int fd) { return spooled(fd); }

int64_t input_length(int fd) {
  if (spooled(fd)) return spool.arrived;
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  return info.st_size;
}

int64_t input_seek(int fd, int64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

ssize_t input_read(int fd, void* buffer, size_t count) {
  if (spooled(fd)) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    while (position >= spool.arrived && !spool.ended) pull();
  }
  ssize_t got;
  do {
    got = ::read(fd, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got;
}
